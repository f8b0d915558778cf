// The benchmarks' model files: a file read whole, and the 20 MB synthetic building, generated
// once into the temporary folder (the generator is in tools/; the model is never committed).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quovix::bench {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when the generator fails.
inline std::filesystem::path generated_building() {
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path out = fs::path(tmp && *tmp ? tmp : "/tmp") / "quovix-packing-bench-20mb.ifc";
    if (fs::exists(out)) return out;
    const std::string command =
        std::string("python3 '") + QUOVIX_SOURCE_DIR +
        "/tools/synthetic_building/synthetic_building.py' --target-mb 20 '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    return out;
}

} // namespace quovix::bench
