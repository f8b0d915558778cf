// Opening a file that came from outside for reading, without waiting on it. A path a user or a
// page names may be a FIFO, a device or a folder: a plain open of a FIFO waits for a writer
// forever and holds the worker that asked. Here the open never waits, and anything but a regular
// file is refused at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::regular_file {

// After the path in the refusal's text.
inline constexpr std::string_view NOT_REGULAR = "is not a regular file";

// Why a file could not be opened: the system's error, or 0 when it is there but is no regular
// file.
struct OpenError {
    int code = 0;
    // The system's message ("No such file or directory"), or "PATH is not a regular file".
    std::string text(const std::filesystem::path& path) const;
};

// An open read-only descriptor on a regular file and the file's size when it was opened; the
// descriptor is closed with its owner.
class File {
public:
    File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // Hands the descriptor over (to a stdio stream, say); the File then owns none.
    int release();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Opens `path` read-only and close-on-exec, without waiting (O_NONBLOCK), checks with fstat that
// what was opened is a regular file, then clears the flag so reads behave as usual. Links are
// followed.
std::expected<File, OpenError> open_for_read(const std::filesystem::path& path);

} // namespace quovix::regular_file
