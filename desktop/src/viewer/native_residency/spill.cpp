/*
 * Keeps byte records in one scratch file that has no name on disk and is opened on first use. A
 * write sums the sizes of its parts, reserves that range by advancing `SPILL_NEXT`, and fills it
 * with positional writes. A read fetches a range by its offset, and `cut_record` then slices the
 * bytes by the counts in a `SpillRef`. Both directions share the descriptor from `spill_file`, and
 * I/O failures come back as empty results.
 */
#include "viewer/native_residency/spill.hpp"

#include "base/logging/logging.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace quovix::native_residency {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::residency";

std::string errno_text(int code) {
    return std::strerror(code);
}

std::filesystem::path temporary_directory() {
    // A TMPDIR that is set but empty counts as unset.
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

// An empty section may carry a null pointer; nothing is read or written for it anyway.
bool write_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        // A signal can interrupt the call before it writes anything; `done` is unchanged, so the
        // same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero is a failure too, since a call that makes no progress would keep this loop running.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::atomic<std::uint64_t> SPILL_NEXT{0};

std::expected<int, SpillOpenError> open_spill_file(const std::filesystem::path& dir,
                                                   bool allow_tmpfile) {
    if (allow_tmpfile) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Only a file system (or kernel) without O_TMPFILE falls back to a named file; any other
        // failure (no such folder, no permission) would fail the same way there.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return std::unexpected(SpillOpenError{.text = errno_text(errno)});
    }
    // mkostemp creates with O_EXCL and mode 0600 under a random name, so nothing another user
    // made beforehand (a file or a symlink) is opened; the name goes at once.
    std::string name = (dir / "quovix-native-renderer-XXXXXX").string();
    // mkostemp replaces the X characters inside `name` itself, so the unlink below gets the name
    // that was really created.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(SpillOpenError{.text = errno_text(errno)});
    if (::unlink(name.c_str()) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return std::unexpected(SpillOpenError{.unlink = true, .text = errno_text(code)});
    }
    return fd;
}

std::optional<int> spill_file() {
    static std::once_flag once;
    static std::optional<int> file;
    // A logged failure also counts as done, so `file` stays empty and later calls don't try again;
    // concurrent first callers wait here until the outcome is known.
    std::call_once(once, [] {
        auto opened = open_spill_file(temporary_directory());
        if (!opened) {
            logging::error(LOG_TARGET, std::string(opened.error().unlink
                                                       ? "native residency: unlink spill file: "
                                                       : "native residency: spill file: ") +
                                           opened.error().text);
            return;
        }
        file = *opened;
    });
    return file;
}

std::optional<std::uint64_t> spill_write(std::span<const std::span<const std::uint8_t>> parts) {
    const std::optional<int> fd = spill_file();
    if (!fd) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& part : parts) total += part.size();
    // Relaxed order is enough, since the add only has to hand out separate ranges. With
    // `SPILL_NEXT` at 100 and parts of 40 and 20 bytes, this record gets 100 to 159 and the next
    // starts at 160. A write that fails later leaves its range unused.
    const std::uint64_t offset = SPILL_NEXT.fetch_add(total, std::memory_order_relaxed);
    std::uint64_t at = offset;
    for (const auto& part : parts) {
        if (!write_all(*fd, part, at)) return std::nullopt;
        at += part.size();
    }
    return offset;
}

std::optional<std::vector<std::uint8_t>> spill_read(std::uint64_t offset, std::uint64_t len) {
    const std::optional<int> fd = spill_file();
    if (!fd) return std::nullopt;
    std::vector<std::uint8_t> bytes(len);
    std::uint64_t done = 0;
    while (done < len) {
        const ssize_t n =
            ::pread(*fd, bytes.data() + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `len` bytes, so a partial record is not returned.
        if (n <= 0) return std::nullopt;
        done += static_cast<std::uint64_t>(n);
    }
    return bytes;
}

std::uint64_t index_section_bytes(std::uint32_t count, IndexFormat format) {
    const std::uint64_t width = format == IndexFormat::uint32 ? 4 : 2;
    // Rounds up to a multiple of 4: three uint16 indices take 6 bytes and give 8.
    return (std::uint64_t{count} * width + 3) / 4 * 4;
}

std::optional<RecordSections> cut_record(std::span<const std::uint8_t> record,
                                         const SpillRef& ref) {
    std::uint64_t at = 0;
    bool fits = true;
    // Each length is checked against what is left before it is taken, so no sum can wrap.
    const auto take = [&](std::uint64_t len) -> std::span<const std::uint8_t> {
        // `at` never exceeds the record's size, so the subtraction can't wrap. After one misfit
        // `fits` stays false and later cuts yield empty views: in a 10-byte record, taking 8 and
        // then 4 fails because only 2 are left.
        if (!fits || len > record.size() - at) {
            fits = false;
            return {};
        }
        const auto part = record.subspan(at, len);
        at += len;
        return part;
    };
    RecordSections s;
    s.vertices = take(ref.vertex_bytes);
    s.opaque_indices = take(index_section_bytes(ref.opaque_index_count, ref.index_format));
    s.blended_indices = take(index_section_bytes(ref.blended_index_count, ref.index_format));
    s.edge_indices = take(index_section_bytes(ref.edge_index_count, ref.index_format));
    s.positions = take(ref.position_bytes);
    s.opaque_instances = take(std::uint64_t{ref.opaque_instance_count} * INSTANCE_RECORD_BYTES);
    if (!fits) return std::nullopt;
    s.blended_instances = record.subspan(at);
    if (s.blended_instances.size() <
        std::uint64_t{ref.blended_instance_count} * INSTANCE_RECORD_BYTES)
        return std::nullopt;
    return s;
}

} // namespace quovix::native_residency
