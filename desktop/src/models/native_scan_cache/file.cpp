/*
 * Writes and reads a scan cache file: a magic, framed records of kind, length, payload and digest,
 * and a trailer with the record count, the trailer's offset and a digest of all bytes before it. A
 * writer takes the header, then chunks, then finish, all into a pending file; the object finish
 * returns syncs and renames that file on commit, and an unfinished writer or uncommitted result
 * removes it. The reader checks trailer and header on opening and then hands out records one by
 * one. Only the end record confirms the whole digest; until then each chunk rests on its own.
 */
#include "models/native_scan_cache/file.hpp"

#include "state/renderer_settings/store.hpp"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::native_scan_cache {

namespace fs = std::filesystem;

// Keeps the pending names of one process apart; the process id in the name does the same between
// processes.
std::atomic<std::uint64_t> SERIAL{0};

namespace {

// The one answer for content or call order that breaks the format; failures of system calls carry
// their own text through os_failure.
std::unexpected<std::string> invalid() { return std::unexpected(std::string(INVALID)); }
std::unexpected<std::string> os_failure(int e) { return std::unexpected(os_error_text(e)); }

// Little-endian on any host: 0x0102 is stored as 02 01 and six zero bytes.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Stores the bit pattern, so that get_u64 and a bit_cast give back exactly the same double.
void put_f64(std::vector<std::uint8_t>& out, double v) { put_u64(out, std::bit_cast<std::uint64_t>(v)); }

std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The nine bytes that open a record and also begin the input of its digest. A length of 300 puts
// 2C 01 and six zero bytes after the kind.
std::array<std::uint8_t, 9> frame_head(std::uint8_t kind, std::uint64_t n) {
    std::array<std::uint8_t, 9> head{kind};
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return head;
}

// Writes all of `bytes`, retrying interrupted and partial writes; a write that takes nothing
// is an error.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, Xxh3Stream* digest) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        // Only the bytes the kernel accepted are hashed, so the digest follows the file through
        // partial writes.
        if (digest) digest->update(bytes.first(static_cast<std::size_t>(n)));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

std::string os_error_text(int e) {
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// ---- digests --------------------------------------------------------------------------------

struct Xxh3Stream::State {
    XXH3_state_t state;
};
Xxh3Stream::Xxh3Stream() : state_(std::make_unique<State>()) {
    XXH3_INITSTATE(&state_->state);
    XXH3_128bits_reset(&state_->state);
}
Xxh3Stream::Xxh3Stream(Xxh3Stream&&) noexcept = default;
Xxh3Stream& Xxh3Stream::operator=(Xxh3Stream&&) noexcept = default;
Xxh3Stream::~Xxh3Stream() = default;
void Xxh3Stream::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer, so it is not passed on.
    if (!bytes.empty()) XXH3_128bits_update(&state_->state, bytes.data(), bytes.size());
}
// Reading the digest leaves the state usable for further updates. The low half comes first, which
// is also its order in the trailer.
std::array<std::uint64_t, 2> Xxh3Stream::digest() const {
    const XXH128_hash_t h = XXH3_128bits_digest(&state_->state);
    return {h.low64, h.high64};
}

// The low 64 bits of the hash over frame head and payload. With the head included, a changed kind
// or length is noticed as well as a changed payload.
std::uint64_t record_digest(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    Xxh3Stream s;
    const auto head = frame_head(kind, payload.size());
    s.update(head);
    s.update(payload);
    return s.digest()[0];
}

// ---- header ---------------------------------------------------------------------------------

std::vector<std::uint8_t> encode_header(const ScanCacheHeader& h) {
    // The order here fixes the offsets decode_header reads: count at 0, stride at 8, minimum at
    // 16, maximum at 40 and the flags at 64, 65 and 66.
    std::vector<std::uint8_t> out;
    out.reserve(HEADER_PAYLOAD);
    put_u64(out, h.declared_count);
    put_u64(out, h.stride);
    for (double v : h.min) put_f64(out, v);
    for (double v : h.max) put_f64(out, v);
    out.push_back(h.has_colour ? 1 : 0);
    out.push_back(h.has_intensity ? 1 : 0);
    out.push_back(h.has_classification ? 1 : 0);
    return out;
}

// The exact size is tested first, because the fixed offsets below rely on it. A zero count or
// stride and bounds that are not finite are refused, so a header that comes back has none of
// these.
Result<ScanCacheHeader> decode_header(std::span<const std::uint8_t> p) {
    if (p.size() != HEADER_PAYLOAD) return invalid();
    ScanCacheHeader h;
    h.declared_count = get_u64(p.data());
    h.stride = get_u64(p.data() + 8);
    if (h.declared_count == 0 || h.stride == 0) return invalid();
    for (int i = 0; i < 3; ++i) {
        h.min[i] = std::bit_cast<double>(get_u64(p.data() + 16 + 8 * i));
        h.max[i] = std::bit_cast<double>(get_u64(p.data() + 40 + 8 * i));
        if (!std::isfinite(h.min[i]) || !std::isfinite(h.max[i])) return invalid();
    }
    // A flag byte other than 0 or 1 is an error, not another way to write true.
    for (std::size_t i = 64; i < 67; ++i)
        if (p[i] > 1) return invalid();
    h.has_colour = p[64] == 1;
    h.has_intensity = p[65] == 1;
    h.has_classification = p[66] == 1;
    return h;
}

// Clamped before the shift, which could otherwise push high bits out: a setting of 4 gives
// 4294967296 bytes, and anything above 64 counts as 64. A setting of 0 gives a limit of 0, under
// which write_record refuses every record.
std::uint64_t byte_limit_for(std::uint64_t gib) { return std::min<std::uint64_t>(gib, 64) << 30; }

// ---- descriptors ----------------------------------------------------------------------------

Fd& Fd::operator=(Fd&& o) noexcept {
    // Assigning to itself must be skipped, since reset would close the descriptor before it is
    // taken over.
    if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}
Fd::~Fd() { reset(); }
// The -1 marks the descriptor as closed, so the destructor does nothing after an explicit reset.
void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- writer ---------------------------------------------------------------------------------

FinishedScanCache::~FinishedScanCache() {
    // Nothing is left to remove after a completed commit. A commit that failed leaves done_ false,
    // so the pending file goes here.
    if (done_ || pending_.empty()) return;
    fd_.reset();
    ::unlink(pending_.c_str());
}

Result<void> FinishedScanCache::commit(const fs::path& target) && {
    // The contents are synced before the rename, so that the target name does not appear ahead of
    // its data.
    if (::fsync(fd_.get()) != 0) return os_failure(errno);
    fd_.reset();
    std::error_code ec;
    // An error while looking for the target counts as absent, and the rename then decides.
    if (fs::exists(target, ec)) { // the file already in place stays; ours goes
        ::unlink(pending_.c_str());
        done_ = true;
        return {};
    }
    if (::rename(pending_.c_str(), target.c_str()) != 0) return os_failure(errno);
    done_ = true;
    return {};
}

// The counter in bytes includes what still waits in the buffer, while the digest covers only what
// has reached the file. finish therefore has to flush before it reads the digest.
struct ScanCacheWriter::State {
    fs::path pending;
    Fd fd;
    Xxh3Stream digest;
    std::vector<std::uint8_t> buffer;
    std::uint64_t records = 0;
    // The magic, which create puts into the buffer, is already counted.
    std::uint64_t bytes = 8;
    std::uint64_t limit = 0;
    bool header = false;
    // Set by finish: the returned object then looks after the pending file, and the writer's
    // destructor leaves it alone.
    bool handed_over = false;

    Result<void> flush() {
        auto done = write_all(fd.get(), buffer, &digest);
        buffer.clear();
        return done;
    }
    // A span larger than the buffer always triggers the flush first, so it can go straight to the
    // file without overtaking earlier bytes.
    Result<void> put(std::span<const std::uint8_t> bytes) {
        if (buffer.size() + bytes.size() > IO_BUFFER)
            if (auto f = flush(); !f) return f;
        if (bytes.size() > IO_BUFFER) return write_all(fd.get(), bytes, &digest);
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        return {};
    }
};

ScanCacheWriter::ScanCacheWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
ScanCacheWriter::ScanCacheWriter(ScanCacheWriter&&) noexcept = default;
ScanCacheWriter& ScanCacheWriter::operator=(ScanCacheWriter&&) noexcept = default;
ScanCacheWriter::~ScanCacheWriter() {
    // The state pointer is null in a writer that was moved from. A writer that ends without a
    // successful finish removes its pending file.
    if (!s_ || s_->handed_over) return;
    s_->fd.reset();
    ::unlink(s_->pending.c_str());
}

Result<ScanCacheWriter> ScanCacheWriter::create(const fs::path& directory) {
    return create(directory,
                  byte_limit_for(renderer_settings::stored_settings().geometry_cache_gib));
}

Result<ScanCacheWriter> ScanCacheWriter::create(const fs::path& directory,
                                                std::uint64_t byte_limit) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    const std::uint64_t serial = SERIAL.fetch_add(1);
    // The first file of process 4321 is named 4321.0.pending. O_EXCL below makes an existing file
    // of that name an error, so its contents are not overwritten.
    fs::path pending =
        directory / (std::to_string(::getpid()) + "." + std::to_string(serial) + ".pending");
    Fd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return os_failure(errno);
    auto s = std::make_unique<State>();
    s->pending = std::move(pending);
    s->fd = std::move(fd);
    s->limit = byte_limit;
    s->buffer.reserve(IO_BUFFER);
    // The magic goes through the buffer so that the stream digest covers it; the reader feeds it
    // to its own digest too.
    s->buffer.insert(s->buffer.end(), MAGIC.begin(), MAGIC.end());
    return ScanCacheWriter(std::move(s));
}

const fs::path& ScanCacheWriter::pending_path() const { return s_->pending; }
// Includes bytes still in the buffer, so it can be ahead of the size of the file on disk.
std::uint64_t ScanCacheWriter::bytes_written() const { return s_->bytes; }

// Every limit is tested before anything changes, so a record refused for its size leaves count,
// digest and buffer as they were.
Result<void> ScanCacheWriter::write_record(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    const std::uint64_t n = payload.size();
    if (n > MAX_PAYLOAD) return invalid();
    std::uint64_t next = 0;
    // The framing takes 17 bytes: 1 for the kind, 8 for the length and 8 for the digest. A payload
    // of 100 bytes thus moves the count on by 117.
    if (__builtin_add_overflow(s_->bytes, n + 17, &next)) return invalid();
    // Each record leaves room for the trailer, so that finish can still add it within the limit.
    // The first comparison keeps the subtraction from wrapping.
    if (next > s_->limit || s_->limit - next < TRAILER_BYTES) return invalid();
    s_->bytes = next;
    const std::uint64_t digest = record_digest(kind, payload);
    std::array<std::uint8_t, 8> tail{};
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(digest >> (8 * i));
    const auto head = frame_head(kind, n);
    if (auto r = s_->put(head); !r) return r;
    if (auto r = s_->put(payload); !r) return r;
    if (auto r = s_->put(tail); !r) return r;
    ++s_->records;
    return {};
}

// A file has exactly one header, and it comes first: write_chunk and finish refuse to work until
// the flag is set, which happens only after the record was written.
Result<void> ScanCacheWriter::write_header(const ScanCacheHeader& header) {
    if (s_->header) return invalid();
    const std::vector<std::uint8_t> payload = encode_header(header);
    if (auto r = write_record(HEADER, payload); !r) return r;
    s_->header = true;
    return {};
}

// The payload is the two counts, then the points at 20 bytes and the nodes at 36 bytes each: 1000
// points and 10 nodes make 8 + 20000 + 360 = 20368 bytes. next_record computes the same sum from
// the counts and accepts no other size.
Result<void> ScanCacheWriter::write_chunk(std::span<const native_points::Point> points,
                                          std::span<const native_points::DiskNode> nodes) {
    if (!s_->header) return invalid();
    // With both counts within 32 bits, the size below cannot wrap in 64 bits and the casts lose
    // nothing.
    if (points.size() > UINT32_MAX || nodes.size() > UINT32_MAX) return invalid();
    const std::uint64_t size = 8 + 20 * std::uint64_t(points.size()) + 36 * std::uint64_t(nodes.size());
    if (size > MAX_PAYLOAD) return invalid();
    std::vector<std::uint8_t> payload;
    payload.reserve(size);
    put_u32(payload, static_cast<std::uint32_t>(points.size()));
    put_u32(payload, static_cast<std::uint32_t>(nodes.size()));
    // Points and nodes are stored as they lie in memory, so changing the layout of either struct
    // changes the file format.
    const auto* pb = reinterpret_cast<const std::uint8_t*>(points.data());
    payload.insert(payload.end(), pb, pb + points.size_bytes());
    const auto* nb = reinterpret_cast<const std::uint8_t*>(nodes.data());
    payload.insert(payload.end(), nb, nb + nodes.size_bytes());
    return write_record(CHUNK, payload);
}

Result<FinishedScanCache> ScanCacheWriter::finish(std::uint64_t total_points) && {
    if (!s_->header) return invalid();
    std::vector<std::uint8_t> payload;
    put_u64(payload, total_points);
    if (auto r = write_record(END, payload); !r) return std::unexpected(r.error());
    if (auto r = s_->flush(); !r) return std::unexpected(r.error());
    // The trailer is written past the digest, as it carries the digest itself. The record count
    // includes header and end record, and the byte count is the offset at which the trailer
    // begins.
    std::vector<std::uint8_t> trailer(TRAILER_MAGIC.begin(), TRAILER_MAGIC.end());
    put_u64(trailer, s_->records);
    put_u64(trailer, s_->bytes);
    const auto digest = s_->digest.digest();
    put_u64(trailer, digest[0]);
    put_u64(trailer, digest[1]);
    if (auto r = write_all(s_->fd.get(), trailer, nullptr); !r) return std::unexpected(r.error());
    // From here the returned object is responsible for the file; an earlier error return leaves
    // its removal to the writer's destructor.
    s_->handed_over = true;
    return FinishedScanCache(s_->pending, std::move(s_->fd));
}

// ---- reader ---------------------------------------------------------------------------------

struct ScanCacheReader::State {
    Fd fd;
    // The stream digest from the trailer, compared only when the end record arrives.
    std::array<std::uint64_t, 2> expected{};
    // Offset at which the records stop and the trailer begins.
    std::uint64_t records_end = 0;
    std::uint64_t record_count = 0;
    std::uint64_t records_read = 0;
    // Offset just past the last complete record. The file descriptor itself may be further on, by
    // what lies in the buffer.
    std::uint64_t position = 0;
    ScanCacheHeader header;
    bool finished = false;
    std::uint64_t remaining = 0; // bytes of the record region not yet taken into the buffer
    std::vector<std::uint8_t> buffer;
    std::size_t buffered_at = 0;
    Xxh3Stream stream;

    // Exactly `out.size()` bytes of the record region, or an error.
    Result<void> read(std::span<std::uint8_t> out) {
        while (!out.empty()) {
            if (buffered_at == buffer.size()) {
                // A record running past the record region is a framing fault, not a short file.
                if (remaining == 0) return invalid();
                // A refill never asks for more than the record region still holds, so trailer
                // bytes cannot be taken for a record.
                buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(IO_BUFFER, remaining)));
                std::size_t got = 0;
                while (got < buffer.size()) {
                    const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        return os_failure(errno);
                    }
                    if (n == 0) break;
                    got += static_cast<std::size_t>(n);
                }
                // A file that shrank after opening shows up here: a partial refill is still used,
                // and the error comes when a refill brings nothing at all.
                if (got == 0) return std::unexpected(std::string("unexpected end of file"));
                buffer.resize(got);
                remaining -= got;
                buffered_at = 0;
            }
            const std::size_t take = std::min(out.size(), buffer.size() - buffered_at);
            std::memcpy(out.data(), buffer.data() + buffered_at, take);
            buffered_at += take;
            out = out.subspan(take);
        }
        return {};
    }
    bool drained() const { return remaining == 0 && buffered_at == buffer.size(); }

    // One framed record with its digest checked; fed to the stream digest whole.
    Result<std::pair<std::uint8_t, std::vector<std::uint8_t>>> framed() {
        std::array<std::uint8_t, 9> head{};
        if (auto r = read(head); !r) return std::unexpected(r.error());
        const std::uint64_t n = get_u64(head.data() + 1);
        // Tested before the allocation, so that a damaged length cannot ask for more memory than a
        // record or the record region could hold.
        if (n > MAX_PAYLOAD || n > records_end) return invalid();
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(n));
        if (auto r = read(payload); !r) return std::unexpected(r.error());
        std::array<std::uint8_t, 8> tail{};
        if (auto r = read(tail); !r) return std::unexpected(r.error());
        if (get_u64(tail.data()) != record_digest(head[0], payload)) return invalid();
        // Fed in file order with the record's own digest included, just as the writer hashed the
        // bytes it wrote.
        stream.update(head);
        stream.update(payload);
        stream.update(tail);
        if (__builtin_add_overflow(position, n + 17, &position)) return invalid();
        return std::pair{head[0], std::move(payload)};
    }
};

ScanCacheReader::ScanCacheReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ScanCacheReader::ScanCacheReader(ScanCacheReader&&) noexcept = default;
ScanCacheReader& ScanCacheReader::operator=(ScanCacheReader&&) noexcept = default;
ScanCacheReader::~ScanCacheReader() = default;
const ScanCacheHeader& ScanCacheReader::header() const { return s_->header; }

namespace {
// Reads at a given offset without moving the descriptor's position, and treats a file that ends
// before the span is full as an error.
Result<void> pread_all(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return std::unexpected(std::string("unexpected end of file"));
        got += static_cast<std::size_t>(n);
    }
    return {};
}
} // namespace

Result<ScanCacheReader> ScanCacheReader::open(const fs::path& path) {
    auto s = std::make_unique<State>();
    s->fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!s->fd) return os_failure(errno);
    struct stat st {};
    if (::fstat(s->fd.get(), &st) != 0) return os_failure(errno);
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    // Checked first, so that taking the minimum size from the length further down cannot wrap.
    if (length < MIN_FILE_BYTES || length > MAX_FILE_BYTES) return invalid();

    std::array<std::uint8_t, 8> magic{};
    if (auto r = pread_all(s->fd.get(), magic, 0); !r) return std::unexpected(r.error());
    if (!std::equal(magic.begin(), magic.end(), MAGIC.begin())) return invalid();
    std::array<std::uint8_t, TRAILER_BYTES> trailer{};
    if (auto r = pread_all(s->fd.get(), trailer, length - TRAILER_BYTES); !r)
        return std::unexpected(r.error());
    if (!std::equal(trailer.begin(), trailer.begin() + 8, TRAILER_MAGIC.begin())) return invalid();
    // A complete file has at least a header and an end record. The stored offset must agree with
    // the actual length, which exposes a file that was cut short or grew.
    s->record_count = get_u64(trailer.data() + 8);
    if (s->record_count < 2 || get_u64(trailer.data() + 16) != length - TRAILER_BYTES)
        return invalid();
    s->expected = {get_u64(trailer.data() + 24), get_u64(trailer.data() + 32)};

    // Sequential reading starts after the magic. That was fetched with pread, so it is added to
    // the digest by hand and the position starts at 8.
    if (::lseek(s->fd.get(), 8, SEEK_SET) < 0) return os_failure(errno);
    s->records_end = length - TRAILER_BYTES;
    s->remaining = length - MIN_FILE_BYTES;
    s->stream.update(magic);
    s->position = 8;

    // The header is consumed here, so next_record hands out only chunks and the end record.
    auto first = s->framed();
    if (!first) return std::unexpected(first.error());
    if (first->first != HEADER) return invalid();
    auto header = decode_header(first->second);
    if (!header) return std::unexpected(header.error());
    s->header = *header;
    s->records_read = 1;
    return ScanCacheReader(std::move(s));
}

// A call after the end record gives an error, not an empty result, so the caller has to stop at
// the EndRecord.
Result<ScanCacheRecord> ScanCacheReader::next_record() {
    State& s = *s_;
    if (s.finished || s.records_read >= s.record_count) return invalid();
    auto record = s.framed();
    if (!record) return std::unexpected(record.error());
    ++s.records_read;
    const auto& [kind, payload] = *record;
    if (kind == CHUNK) {
        // The last counted record must be the end record: with a count of 3, a chunk is accepted
        // as the second record but not as the third.
        if (s.records_read >= s.record_count || payload.size() < 8) return invalid();
        const std::uint64_t n = get_u32(payload.data());
        const std::uint64_t m = get_u32(payload.data() + 4);
        // The counts come from the payload, so they must account for its exact size before
        // anything is resized or copied: 4 points and no nodes need 88 bytes.
        if (payload.size() != 8 + 20 * n + 36 * m) return invalid();
        ChunkRecord chunk;
        chunk.points.resize(n);
        chunk.nodes.resize(m);
        // The tests for zero keep the possibly null pointer of an empty vector away from memcpy.
        if (n) std::memcpy(chunk.points.data(), payload.data() + 8, 20 * n);
        if (m) std::memcpy(chunk.nodes.data(), payload.data() + 8 + 20 * n, 36 * m);
        return chunk;
    }
    if (kind == END) {
        // The end counts only if everything agrees: the number of records, the offset of the
        // trailer, no bytes left over, the digest of the whole stream with this record included,
        // and a payload of eight bytes.
        if (s.records_read != s.record_count || s.position != s.records_end || !s.drained() ||
            s.stream.digest() != s.expected || payload.size() != 8)
            return invalid();
        s.finished = true;
        return EndRecord{get_u64(payload.data())};
    }
    return invalid();
}

} // namespace quovix::native_scan_cache
