// quovix-cli: drives a running Quovix Desktop over its loopback control protocol.

#include <cstdio>
#include <unistd.h>

#include "cli.hpp"

int main(int argc, char** argv) {
    cli::Words words(argv + 1, argv + argc);
    std::string out;
    int code = cli::run_command_line(std::move(words), out);
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::write(1, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    return code;
}
