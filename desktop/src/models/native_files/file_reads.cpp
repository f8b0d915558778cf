#include "models/native_files/file_reads.hpp"

#include "base/regular_file/regular_file.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/ifczip/ifczip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

namespace quovix::native_files {
namespace {

// Reads at most this much per system call, so a huge `len` never becomes one huge allocation.
constexpr std::size_t READ_STEP = std::size_t{1} << 20;

std::string reason(int error) {
    return std::system_category().message(error);
}

std::string read_error(int error) {
    return "read error: " + reason(error);
}

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::expected<void, std::string> allowed(const std::string& path) {
    if (!PathRegistry::global().allows(path)) return std::unexpected(path_not_allowed(path));
    return {};
}

// A FIFO or device named as a model is refused at once rather than waited on.
std::expected<int, std::string> open_read(const std::string& path) {
    auto file = regular_file::open_for_read(path);
    if (!file) return std::unexpected("read error: " + file.error().text(path));
    return file->release();
}

// Appends up to `len` bytes from the descriptor's position until the file ends.
std::expected<void, std::string> read_into(int fd, ipc::Bytes& out, std::uint64_t len) {
    std::uint64_t left = len;
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, READ_STEP));
        const std::size_t at = out.size();
        out.resize(at + step);
        const ssize_t got = ::read(fd, out.data() + at, step);
        if (got < 0) {
            const int error = errno;
            out.resize(at);
            if (error == EINTR) continue;
            return std::unexpected(read_error(error));
        }
        out.resize(at + static_cast<std::size_t>(got));
        if (got == 0) break; // the end of the file
        left -= static_cast<std::uint64_t>(got);
    }
    return {};
}

// The bytes the file holds from `offset` on, as a first guess of what a read will bring.
std::uint64_t remaining(int fd, std::uint64_t offset) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return size > offset ? size - offset : 0;
}

} // namespace

std::expected<std::uint64_t, std::string> ifc_file_size(const std::string& path) {
    if (auto ok = allowed(path); !ok) return std::unexpected(std::move(ok.error()));
    auto resolved = ifczip::resolve_path(path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(*resolved, ec);
    if (ec) return std::unexpected("stat error: " + ec.message());
    return static_cast<std::uint64_t>(size);
}

std::expected<ipc::Bytes, std::string> read_ifc_bytes(const std::string& path) {
    if (auto ok = allowed(path); !ok) return std::unexpected(std::move(ok.error()));
    auto fd = open_read(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    Fd file(*fd);
    ipc::Bytes out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        remaining(file.get(), 0), std::numeric_limits<std::size_t>::max())));
    // The file may grow while it is read: whatever is there until its end is the reply.
    if (auto read = read_into(file.get(), out, std::numeric_limits<std::uint64_t>::max()); !read)
        return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<ipc::Bytes, std::string> read_ifc_chunk(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t len) {
    if (auto ok = allowed(path); !ok) return std::unexpected(std::move(ok.error()));
    auto fd = open_read(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    Fd file(*fd);
    ipc::Bytes out;
    if (len == 0) return out;
    // No file reaches an offset the system's file positions cannot name: that is past its end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return out;
    if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected("seek error: " + reason(errno));
    out.reserve(static_cast<std::size_t>(std::min(len, remaining(file.get(), offset))));
    if (auto read = read_into(file.get(), out, len); !read)
        return std::unexpected(std::move(read.error()));
    return out;
}

void register_file_commands(ipc::Dispatcher& dispatcher) {
    dispatcher.register_body("ifc_file_size",
                             [](const ipc::Args& a, const ipc::CallContext&) -> ipc::BodyResult {
                                 auto size = ifc_file_size(a.get<std::string>("path"));
                                 if (!size) return std::unexpected(std::move(size.error()));
                                 return ipc::Reply::json(std::to_string(*size));
                             });
}

} // namespace quovix::native_files
