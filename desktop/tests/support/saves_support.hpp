// Helpers of the save tests: a scratch folder, whole-file reads, and SHA-256 digests (by the
// system's sha256sum) for comparing large files without keeping a second copy in the test.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quovix::saves_test {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quovix-saves-XXXXXX");
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path path_;
};

// A path as the save dialog answers it: a file URI with every byte outside [A-Za-z0-9/._-]
// percent-escaped.
inline std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == '_';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// SHA-256 by the system's sha256sum, fed incrementally through a pipe.
class Sha256 {
public:
    Sha256() : pipe_(::popen(("sha256sum > " + out_path()).c_str(), "w")) {}
    ~Sha256() {
        if (pipe_) ::pclose(pipe_);
        std::remove(out_path().c_str());
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> data) {
        if (pipe_) std::fwrite(data.data(), 1, data.size(), pipe_);
    }
    // The digest in hex; ends the input.
    std::string hex() {
        if (pipe_) ::pclose(std::exchange(pipe_, nullptr));
        std::ifstream in(out_path());
        std::string digest;
        in >> digest;
        return digest;
    }

private:
    std::string out_path() const {
        return (std::filesystem::temp_directory_path() /
                ("quovix-sha-" + std::to_string(::getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt"))
            .string();
    }
    FILE* pipe_;
};

inline std::string sha256_of_file(const std::filesystem::path& path) {
    Sha256 sha;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> buffer(1 << 20);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()),
                static_cast<std::streamsize>(buffer.size()));
        sha.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
    }
    return sha.hex();
}

} // namespace quovix::saves_test
