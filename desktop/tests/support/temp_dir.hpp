// A folder of the test's own under the system temp folder, removed with everything in it when
// the test ends. The prefix tells whose leftovers they are if a run is killed.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quovix::test_support {

template <const char* Prefix>
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                (std::string(Prefix) + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quovix::test_support
