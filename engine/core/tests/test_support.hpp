// Helpers shared by the engine core tests: fixture and sample-model paths, file reading.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessik::test {

// Defined in the test program's generated paths source.
namespace paths {
extern const char* const shared_ifc_dir;
extern const char* const shared_schema_dir;
extern const char* const source_dir;
} // namespace paths

// ../shared/ifc beside the project; absent in a fresh clone.
inline std::filesystem::path shared_ifc_dir() { return paths::shared_ifc_dir; }
inline std::filesystem::path shared_schema_dir() { return paths::shared_schema_dir; }
inline std::filesystem::path source_dir() { return paths::source_dir; }
inline std::filesystem::path core_fixtures_dir() { return source_dir() / "engine/core/tests/fixtures"; }

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every *.ifc file (sorted) in one folder of ../shared/ifc, empty when the folder is absent.
inline std::vector<std::filesystem::path> shared_ifc_files(const std::string& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    auto dir = shared_ifc_dir() / folder;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        auto ext = entry.path().extension().string();
        if (ext == ".ifc" || ext == ".IFC") out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The offsets a scanner's note kept, to compare as a vector: a fixture's notes must all be kept.
template <class NotedStarts>
std::vector<std::size_t> kept(const NotedStarts& noted) {
    EXPECT_EQ(noted.first().size(), noted.size());
    return std::vector<std::size_t>(noted.first().begin(), noted.first().end());
}

} // namespace tessik::test

// Skips the current test when the sample models are not beside the project.
#define TESSIK_REQUIRE_SHARED_IFC()                                                                \
    do {                                                                                           \
        if (!std::filesystem::is_directory(::tessik::test::shared_ifc_dir()))                      \
            GTEST_SKIP() << "sample models not present: " << ::tessik::test::shared_ifc_dir();     \
    } while (0)
