// tessik-bench: measures the engine on real files and prints `name: value` lines.
#include "bench_registry.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessik::bench {

std::vector<BenchCommand>& bench_commands() {
    static std::vector<BenchCommand> commands;
    return commands;
}

bool read_whole_file(const std::string& path, std::string& out) {
    // A directory opens as a stream whose end lies beyond any size that could be read.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::fprintf(stderr, "tessik-bench: cannot read %s: it is a directory\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tessik-bench: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Read to the size the file has: grown by doubling, the text took two and a half times the
    // file while it was read, and what it let go of stayed with the process into the run.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size >= 0 && in) {
        out.resize(static_cast<std::size_t>(size));
        in.read(out.data(), size);
        if (in.gcount() == size && in.peek() == std::char_traits<char>::eof()) return true;
        // The file changed while it was read: take it as it is now.
        in.clear();
        in.seekg(0, std::ios::beg);
    } else {
        in.clear();
    }
    // A stream without a size (a pipe) is read to its end.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace tessik::bench

static void usage() {
    std::fprintf(stderr, "usage: tessik-bench COMMAND [ARGS...]\ncommands:\n");
    auto commands = tessik::bench::bench_commands();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& c : commands)
        std::fprintf(stderr, "  %s %s\n", c.name.c_str(), c.usage.c_str());
}

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : tessik::bench::bench_commands())
        if (c.name == name) return c.run(args);
    std::fprintf(stderr, "tessik-bench: unknown command '%s'\n", name.c_str());
    usage();
    return 2;
}
