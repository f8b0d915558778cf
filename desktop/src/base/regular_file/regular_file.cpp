/*
 * Opens a path, vets the open descriptor and hands it out in a File that closes it. The test is on
 * the descriptor, not the path, so the file checked is the file read. Failures after the open
 * return through the local File, which closes the descriptor after errno has been copied into the
 * result.
 */
#include "base/regular_file/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quovix::regular_file {

std::string OpenError::text(const std::filesystem::path& path) const {
    if (code != 0) return std::system_category().message(code);
    return path.native() + " " + std::string(NOT_REGULAR);
}

// The source is left with -1, so the descriptor is closed only once.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

int File::release() {
    return std::exchange(fd_, -1);
}

std::expected<File, OpenError> open_for_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(OpenError{errno});
    File file(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(OpenError{errno});
    // A folder opens too; reading it would fail later with this very error.
    if (S_ISDIR(st.st_mode)) return std::unexpected(OpenError{EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OpenError{0});
    // Clears only O_NONBLOCK, keeping the other status flags.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(OpenError{errno});
    return File(file.release(), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

} // namespace quovix::regular_file
