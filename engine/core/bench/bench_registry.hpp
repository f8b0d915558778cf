// Sub-commands of tessik-bench. Each bench source registers its sub-commands with a static
// `BenchRegistration`; every figure is printed as a `name: value` line.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::bench {

using BenchMain = std::function<int(std::span<const std::string> args)>;

struct BenchCommand {
    std::string name;
    std::string usage;
    BenchMain run;
};

std::vector<BenchCommand>& bench_commands();

struct BenchRegistration {
    BenchRegistration(std::string name, std::string usage, BenchMain run) {
        bench_commands().push_back({std::move(name), std::move(usage), std::move(run)});
    }
};

// Reads a whole file; false with a message on standard error when it cannot be read.
bool read_whole_file(const std::string& path, std::string& out);

} // namespace tessik::bench
