/*
 * Maps a regular file into memory for reading and ties the mapping to one owner. The descriptor is
 * closed on every path, since a mapping outlives it. A null data_ means there is nothing to unmap,
 * as for an empty file or a moved-from object.
 */
#include "models/scan_native/mapping.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quovix::scan_native {

std::string system_error_text(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

std::expected<Mapping, std::string> Mapping::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_error_text(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    Mapping mapping;
    // mmap refuses a length of zero, so an empty file skips it and still succeeds.
    if (st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                            fd, 0);
        if (data == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(system_error_text(error));
        }
        mapping.data_ = static_cast<const std::uint8_t*>(data);
        mapping.size_ = static_cast<std::size_t>(st.st_size);
    }
    ::close(fd);
    return mapping;
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    // Self-assignment must skip this block, which unmaps the object's own bytes before it takes
    // over the other's.
    if (this != &other) {
        this->~Mapping();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Mapping::~Mapping() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

} // namespace quovix::scan_native
