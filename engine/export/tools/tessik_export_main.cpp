// tessik-export: the developer's front to the STEP writers.
//   tessik-export step SRC OUT [--schema S] [--roots ID,ID,...]
//   tessik-export merge OUT SRC...
// Prints the statistics as "name: value" lines, then the warnings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge_command.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) {
        return tessik::exporter::tools::run_merge_command(
            std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "usage: tessik-export step SRC OUT [--schema S] [--roots IDS]\n"
                         "       tessik-export merge OUT SRC...\n");
    return 2;
}
