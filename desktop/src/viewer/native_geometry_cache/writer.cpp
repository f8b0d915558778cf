/*
 * Builds a cache file along one path: an encoder yields a payload, write_record frames it,
 * buffered_write gathers small pieces, and HashingWriter hashes what the file accepts. The header
 * must come first and finish last, as finish adds the tail, drains the buffer and only then reads
 * the digest for the trailer. An error kept in failure_ stops further records. Ownership of the
 * pending path passes from CacheWriter, which holds it while out_ is set, to FinishedCache, which
 * holds it until done_ is set; the holder unlinks the file on destruction.
 */
#include "viewer/native_geometry_cache/writer.hpp"

#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::native_geometry_cache {

std::atomic<std::uint64_t> SERIAL{0};

namespace {

std::atomic<bool> FORCE_LINK_COMMIT{false};
constexpr int PENDING_ATTEMPTS = 16;

Status os_failure(int errno_value) {
    return std::unexpected(os_error(errno_value));
}

// fsync, retried when a signal interrupts it.
int sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Makes the directory entries of `directory` durable. Best effort: the file it names is already
// complete and synced, and losing the entry in a crash only costs a cache miss.
void sync_directory(const std::filesystem::path& directory) {
    // A final path with no folder part has an empty parent, which open would refuse; "." names the
    // same place.
    const std::filesystem::path dir = directory.empty() ? "." : directory;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)sync_fd(fd.get());
}

// The final name for `pending`, which must not exist yet. Returns 0 when `pending` now has it,
// EEXIST when another file already had it (`pending` untouched), else the errno.
int place_without_replacing(const std::filesystem::path& pending,
                            const std::filesystem::path& final_path) {
    // Rename and link both fail with EEXIST on a taken name, so commit can treat the two ways
    // alike.
    if (!FORCE_LINK_COMMIT.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, pending.c_str(), AT_FDCWD, final_path.c_str(),
                        RENAME_NOREPLACE) == 0)
            return 0;
        // File systems without the flag refuse it; a hard link is just as exclusive there.
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    if (::link(pending.c_str(), final_path.c_str()) != 0) return errno;
    ::unlink(pending.c_str()); // the final name holds the file now; the pending one is spare
    return 0;
}

} // namespace

std::string pending_name(std::uint32_t pid, std::uint64_t serial) {
    return std::to_string(pid) + "." + std::to_string(serial) + ".pending";
}

std::uint64_t default_size_limit() {
    const std::uint64_t gib = renderer_settings::stored_settings().geometry_cache_gib;
    return std::min(gib * GIB, MAX_FILE_SIZE);
}

Status create_private_directories(const std::filesystem::path& directory) {
    std::filesystem::path prefix;
    // For a/b/c this tries a, then a/b, then a/b/c, so each parent exists before its child is
    // made. EEXIST is accepted, which also covers another process making the same folder
    // meanwhile.
    for (const auto& part : directory) {
        if (part.empty()) continue; // a trailing separator
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            if (::chmod(prefix.c_str(), 0700) != 0) return os_failure(errno);
        } else if (errno != EEXIST) {
            return os_failure(errno);
        }
    }
    struct stat st {};
    // EEXIST is also what mkdir reports for a plain file of that name, so the full path is checked
    // here. stat follows links, so a link to a folder passes.
    if (::stat(directory.c_str(), &st) != 0) return os_failure(errno);
    if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
    return {};
}

// ---- HashingWriter ---------------------------------------------------------------------------

Status HashingWriter::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return std::unexpected(write_zero());
        // Only the accepted part is hashed: if 100 of 300 bytes go out, the digest takes those 100
        // and the loop goes on with the other 200.
        digest_.update(bytes.first(static_cast<std::size_t>(n)));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// ---- FinishedCache ---------------------------------------------------------------------------

FinishedCache::FinishedCache(FinishedCache&& other) noexcept
    : pending_(std::move(other.pending_)), file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

FinishedCache& FinishedCache::operator=(FinishedCache&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed and deleted first, since its path is about to be
        // overwritten. Marking other as done keeps its destructor from unlinking the path taken
        // over.
        file_.reset();
        if (!done_) ::unlink(pending_.c_str());
        pending_ = std::move(other.pending_);
        file_ = std::move(other.file_);
        done_ = std::exchange(other.done_, true);
    }
    return *this;
}

FinishedCache::~FinishedCache() {
    file_.reset();
    if (!done_) ::unlink(pending_.c_str());
}

Status FinishedCache::commit(const std::filesystem::path& final_path) && {
    if (done_) return std::unexpected(invalid_data());
    // The data is synced before the file gets its final name, so that a crash does not leave that
    // name on half-written content. Closing comes before the rename too, so a close error still
    // stops the commit.
    if (const int e = sync_fd(file_.get()); e != 0) return os_failure(e);
    if (const int e = file_.close(); e != 0) return os_failure(e);
    const int placed = place_without_replacing(pending_, final_path);
    if (placed == EEXIST) {
        // Another writer committed this content first; its file stays as it is.
        ::unlink(pending_.c_str());
    } else if (placed != 0) {
        return os_failure(placed); // the destructor deletes the pending file
    }
    // Set when the name was already taken as well, as the pending name is given up in both cases.
    // From here the outcome is success, so the folder sync reports nothing.
    done_ = true;
    sync_directory(final_path.parent_path());
    return {};
}

// ---- CacheWriter -----------------------------------------------------------------------------

CacheWriter::CacheWriter(std::filesystem::path pending, UniqueFd file, std::uint64_t size_limit)
    : pending_(std::move(pending)), out_(std::make_unique<HashingWriter>(std::move(file))),
      size_limit_(size_limit) {
    buffer_.reserve(WRITE_BUFFER_SIZE);
    // The magic goes through the buffer like a record, so the stream digest covers it; bytes_
    // starts at MAGIC_SIZE to match.
    buffer_.insert(buffer_.end(), MAGIC.begin(), MAGIC.end());
}

Result<CacheWriter> CacheWriter::create(const std::filesystem::path& directory) {
    return create(directory, default_size_limit());
}

Result<CacheWriter> CacheWriter::create(const std::filesystem::path& directory,
                                        std::uint64_t size_limit) {
    if (auto made = create_private_directories(directory); !made)
        return std::unexpected(std::move(made.error()));
    // A name of this form can only exist already when a dead process had this process id and
    // left it behind (cleanup keeps the files of live ids): the next serials are tried then.
    std::filesystem::path pending;
    UniqueFd fd;
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t serial = SERIAL.fetch_add(1, std::memory_order_relaxed);
        pending = directory / pending_name(static_cast<std::uint32_t>(::getpid()), serial);
        fd = UniqueFd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd) break;
        if (errno != EEXIST || attempt == PENDING_ATTEMPTS - 1)
            return std::unexpected(os_error(errno));
    }
    // A umask can clear bits of the mode given to open, so the mode is set again here.
    if (::fchmod(fd.get(), 0600) != 0) {
        // Saved first, because closing and unlinking may change errno.
        const int e = errno;
        fd.reset();
        ::unlink(pending.c_str());
        return std::unexpected(os_error(e));
    }
    return CacheWriter(std::move(pending), std::move(fd), size_limit);
}

CacheWriter& CacheWriter::operator=(CacheWriter&& other) noexcept {
    if (this != &other) {
        discard();
        pending_ = std::move(other.pending_);
        out_ = std::move(other.out_);
        buffer_ = std::move(other.buffer_);
        scratch_ = std::move(other.scratch_);
        records_ = other.records_;
        bytes_ = other.bytes_;
        size_limit_ = other.size_limit_;
        header_written_ = other.header_written_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

CacheWriter::~CacheWriter() {
    discard();
}

void CacheWriter::discard() {
    // out_ doubles as the mark of ownership: finish and a move leave it empty, so the unlink below
    // does not hit a file that another object now owns.
    if (!out_) return;
    out_.reset(); // closes the file
    ::unlink(pending_.c_str());
}

Status CacheWriter::fail(Error error) {
    if (!failure_) failure_ = error;
    return std::unexpected(std::move(error));
}

Status CacheWriter::flush() {
    if (!out_) return std::unexpected(invalid_data());
    if (buffer_.empty()) return {};
    auto written = out_->write_all(buffer_);
    // Cleared whether or not the write worked, because part of the bytes may be in the file
    // already and must not be sent twice.
    buffer_.clear();
    if (!written) return fail(std::move(written.error()));
    return {};
}

Status CacheWriter::buffered_write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() <= WRITE_BUFFER_SIZE) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    // Older bytes must leave first to keep file order. With 262,100 bytes held, a 9-byte head
    // still fits (262,109), while a 100-byte payload after it forces a flush and then starts the
    // new buffer; a payload of 262,144 bytes or more skips the buffer.
    if (auto flushed = flush(); !flushed) return flushed;
    if (bytes.size() >= WRITE_BUFFER_SIZE) {
        if (auto written = out_->write_all(bytes); !written)
            return fail(std::move(written.error()));
        return {};
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status CacheWriter::write_record(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    if (failure_) return std::unexpected(*failure_);
    if (!out_) return std::unexpected(invalid_data());
    if (payload.size() > MAX_PAYLOAD) return fail(invalid_data());
    // A frame is the kind byte, an 8-byte length, the payload and an 8-byte digest, so 100 payload
    // bytes cost 117.
    const std::uint64_t framed = RECORD_FRAMING + payload.size();
    if (bytes_ > std::numeric_limits<std::uint64_t>::max() - framed) return fail(invalid_data());
    bytes_ += framed;
    // The first test keeps the subtraction from wrapping. With a limit of 1,000 and a 40-byte
    // trailer, magic and records together may reach 960. The checks come before the first buffered
    // byte, so a refusal leaves no partial record.
    if (bytes_ > size_limit_ || size_limit_ - bytes_ < TRAILER_SIZE) return fail(invalid_data());

    std::array<std::uint8_t, 9> head{kind};
    const std::uint64_t length = payload.size();
    std::memcpy(head.data() + 1, &length, sizeof length);
    std::array<std::uint8_t, 8> digest{};
    const std::uint64_t d = record_digest(kind, payload);
    std::memcpy(digest.data(), &d, sizeof d);
    if (auto s = buffered_write(head); !s) return s;
    if (auto s = buffered_write(payload); !s) return s;
    if (auto s = buffered_write(digest); !s) return s;
    ++records_;
    return {};
}

Status CacheWriter::write_header(const CachedHeader& header) {
    if (failure_) return std::unexpected(*failure_);
    if (header_written_) return fail(invalid_data());
    auto payload = encode_header(header);
    if (!payload) return fail(std::move(payload.error()));
    if (auto s = write_record(static_cast<std::uint8_t>(RecordKind::Header), *payload); !s)
        return s;
    header_written_ = true;
    return {};
}

Status CacheWriter::write_packet_group(const CachedPacketGroup& groups) {
    if (failure_) return std::unexpected(*failure_);
    if (!header_written_) return fail(invalid_data());
    if (auto encoded = encode_packet_group_into(groups, scratch_); !encoded)
        return fail(std::move(encoded.error()));
    return write_record(static_cast<std::uint8_t>(RecordKind::PacketGroup), scratch_);
}

Result<FinishedCache> CacheWriter::finish(const CachedTail& tail) && {
    if (failure_) return std::unexpected(*failure_);
    if (!header_written_) {
        (void)fail(invalid_data());
        return std::unexpected(invalid_data());
    }
    auto payload = encode_tail(tail);
    if (!payload) {
        (void)fail(payload.error());
        return std::unexpected(std::move(payload.error()));
    }
    if (auto s = write_record(static_cast<std::uint8_t>(RecordKind::Tail), *payload); !s)
        return std::unexpected(std::move(s.error()));
    // The digest counts bytes handed to the file, so anything still buffered would be missing from
    // it, and would also be missing from the body before the trailer.
    if (auto s = flush(); !s) return std::unexpected(std::move(s.error()));

    // The trailer goes to the file directly: the stream digest covers the body only.
    std::array<std::uint8_t, TRAILER_SIZE> trailer{};
    const uint128 digest = out_->digest();
    const std::uint64_t low = static_cast<std::uint64_t>(digest);
    const std::uint64_t high = static_cast<std::uint64_t>(digest >> 64);
    std::memcpy(trailer.data(), TRAILER_MAGIC.data(), 8);
    // The count takes in the header and the tail: a header, three groups and a tail give 5. The
    // length is the magic plus the frames, without the trailer.
    std::memcpy(trailer.data() + 8, &records_, 8);
    std::memcpy(trailer.data() + 16, &bytes_, 8);
    std::memcpy(trailer.data() + 24, &low, 8);
    std::memcpy(trailer.data() + 32, &high, 8);
    std::span<const std::uint8_t> rest(trailer);
    const int fd = out_->file().get();
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const Error e = n == 0 ? write_zero() : os_error(errno);
            (void)fail(e);
            return std::unexpected(e); // the destructor closes and deletes the file
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
    }

    // The descriptor is taken out before out_ is dropped, which would close it. With out_ empty,
    // this writer's destructor no longer deletes the file that FinishedCache now owns.
    UniqueFd file = std::move(out_->file());
    out_.reset();
    return FinishedCache(std::move(pending_), std::move(file));
}

namespace testing {
void force_link_commit(bool on) {
    FORCE_LINK_COMMIT.store(on, std::memory_order_relaxed);
}
} // namespace testing

} // namespace quovix::native_geometry_cache
