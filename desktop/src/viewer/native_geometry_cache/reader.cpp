/*
 * Replays a cache file in order while checking it. CacheReader::open vets size, magic and trailer
 * and decodes the header record; next_record then hands out packet groups until the tail. Both go
 * through read_framed_record, which pulls bytes from Source, verifies the record's own digest and
 * extends the running body digest. That body digest is compared only at the tail, so groups reach
 * the caller before the file as a whole is confirmed, and a load is complete only once the tail
 * has been returned.
 */
#include "viewer/native_geometry_cache/reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quovix::native_geometry_cache {

namespace {

// Reads exactly `out.size()` bytes at `offset`; a file shorter than that is the end-of-file error.
Status read_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    // pread may return fewer bytes than asked, so the loop continues with the rest at the advanced
    // offset; an interrupted call is simply repeated.
    while (!out.empty()) {
        const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(unexpected_eof());
        out = out.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Copies instead of casting because the source may be unaligned, as the length at byte 1 of a
// record head is. The bytes are taken in host order, which matches the file on a little-endian
// host.
template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// The records region of the file (bytes 8 to size - 40), read in order through one buffer.
struct CacheReader::Source {
    UniqueFd fd;
    std::uint64_t next = MAGIC_SIZE; // the file offset the buffer refills from
    std::uint64_t end = 0;           // the region's end
    std::vector<std::uint8_t> buffer;
    std::size_t pos = 0; // next unread byte of the buffer
    std::size_t len = 0; // bytes held by the buffer

    // Unread buffered bytes plus those not yet fetched. It relies on pos <= len and next <= end,
    // which read_exact maintains.
    std::uint64_t left() const { return (len - pos) + (end - next); }

    Status read_exact(std::span<std::uint8_t> out) {
        // Checked before anything is consumed, so a refused read leaves the position unchanged and
        // no read can run into the trailer.
        if (out.size() > left()) return std::unexpected(unexpected_eof());
        const std::size_t from_buffer = std::min(out.size(), len - pos);
        std::memcpy(out.data(), buffer.data() + pos, from_buffer);
        pos += from_buffer;
        out = out.subspan(from_buffer);
        if (out.empty()) return {};
        // The buffer is drained at this point (pos == len), so reading straight from next keeps
        // the bytes in order.
        if (out.size() >= buffer.size()) { // large payloads bypass the buffer
            if (auto s = read_at(fd.get(), out, next); !s) return s;
            next += out.size();
            return {};
        }
        // Capped at the region's end. The remainder is smaller than the buffer and within left(),
        // so one fill covers it: with 4 bytes buffered and 6 wanted, 4 are copied, the buffer is
        // refilled, 2 more follow and pos becomes 2.
        const std::size_t fill =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - next));
        if (auto s = read_at(fd.get(), std::span(buffer.data(), fill), next); !s) return s;
        next += fill;
        len = fill;
        std::memcpy(out.data(), buffer.data(), out.size());
        pos = out.size();
        return {};
    }
};

// These are defaulted here, where Source is a complete type, because destroying the owned Source
// requires its definition.
CacheReader::CacheReader() = default;
CacheReader::CacheReader(CacheReader&&) noexcept = default;
CacheReader& CacheReader::operator=(CacheReader&&) noexcept = default;
CacheReader::~CacheReader() = default;

Result<CacheReader> CacheReader::open(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe under the key's name cannot stall the load; it is refused
    // below as anything but a regular file is.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The lower bound also keeps the trailer offset, size - TRAILER_SIZE, from wrapping below
    // zero.
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || size < MIN_FILE_SIZE || size > MAX_FILE_SIZE)
        return std::unexpected(invalid_data());

    std::array<std::uint8_t, MAGIC_SIZE> magic{};
    if (auto s = read_at(fd.get(), magic, 0); !s) return std::unexpected(std::move(s.error()));
    if (std::memcmp(magic.data(), MAGIC.data(), MAGIC_SIZE) != 0)
        return std::unexpected(invalid_data());

    std::array<std::uint8_t, TRAILER_SIZE> trailer{};
    if (auto s = read_at(fd.get(), trailer, size - TRAILER_SIZE); !s)
        return std::unexpected(std::move(s.error()));
    if (std::memcmp(trailer.data(), TRAILER_MAGIC.data(), 8) != 0)
        return std::unexpected(invalid_data());
    const auto count = load<std::uint64_t>(trailer.data() + 8);
    const auto body = load<std::uint64_t>(trailer.data() + 16);
    // Two records is the least possible, a header and a tail. The body length counts the magic, so
    // a file of 1000 bytes must declare 960.
    if (count < 2 || body != size - TRAILER_SIZE) return std::unexpected(invalid_data());

    CacheReader reader;
    reader.source_ = std::make_unique<Source>();
    reader.source_->fd = std::move(fd);
    // The body starts at offset 0, so its length is also the offset where the records stop and the
    // trailer begins.
    reader.source_->end = body;
    reader.source_->buffer.resize(READ_BUFFER_SIZE);
    reader.record_count_ = count;
    reader.body_length_ = body;
    // The low half is stored first, at byte 24, and the high half at byte 32.
    reader.expected_digest_ = (uint128{load<std::uint64_t>(trailer.data() + 32)} << 64) |
                              load<std::uint64_t>(trailer.data() + 24);
    // The body digest and length cover the magic, but Source starts after it, so both are seeded
    // with it here.
    reader.digest_.update(magic);
    reader.consumed_ = MAGIC_SIZE;

    auto first = reader.read_framed_record();
    if (!first) return std::unexpected(std::move(first.error()));
    if (first->kind != static_cast<std::uint8_t>(RecordKind::Header))
        return std::unexpected(invalid_data());
    auto header = decode_header(first->payload);
    if (!header) return std::unexpected(std::move(header.error()));
    auto frame = native_renderer::WorldFrame::from_basis(header->world_frame);
    if (!frame) return std::unexpected(Error{ErrorKind::InvalidData, 0, std::move(frame.error())});
    reader.header_ = *header;
    reader.frame_ = *frame;
    // The header counts towards the trailer's record count, which next_record compares against.
    reader.records_read_ = 1;
    return reader;
}

Result<CacheReader::Framed> CacheReader::read_framed_record() {
    std::array<std::uint8_t, 9> head{};
    if (auto s = source_->read_exact(head); !s) return std::unexpected(std::move(s.error()));
    const std::uint64_t length = load<std::uint64_t>(head.data() + 1);
    // This limit also keeps length + 8 below from overflowing.
    if (length > MAX_PAYLOAD || length > body_length_) return std::unexpected(invalid_data());
    // A length beyond the file's end is known before anything is allocated for it.
    if (length + 8 > source_->left()) return std::unexpected(unexpected_eof());
    // One buffer serves successive records, so a payload has to be decoded before the next record
    // is read.
    payload_.resize(static_cast<std::size_t>(length));
    if (auto s = source_->read_exact(payload_); !s) return std::unexpected(std::move(s.error()));
    std::array<std::uint8_t, 8> stored{};
    if (auto s = source_->read_exact(stored); !s) return std::unexpected(std::move(s.error()));
    // The kind byte and length are part of this digest, so a damaged head is refused here too,
    // before any decoder sees the payload.
    if (load<std::uint64_t>(stored.data()) != record_digest(head[0], payload_))
        return std::unexpected(invalid_data());
    // The body digest takes the whole record in file order, framing included. A header payload of
    // 153 bytes adds 170 to consumed_, bringing it from 8 to 178.
    digest_.update(head);
    digest_.update(payload_);
    digest_.update(stored);
    consumed_ += RECORD_FRAMING + length;
    return Framed{head[0], payload_};
}

Result<CacheRecord> CacheReader::next_record() {
    // Failure is sticky: after one error, or after the tail, further calls return invalid data
    // without reading.
    auto fail = [this](Error e) -> Result<CacheRecord> {
        failed_ = true;
        return std::unexpected(std::move(e));
    };
    if (failed_ || finished_ || records_read_ >= record_count_) return fail(invalid_data());
    auto framed = read_framed_record();
    if (!framed) return fail(std::move(framed.error()));
    ++records_read_;

    if (framed->kind == static_cast<std::uint8_t>(RecordKind::PacketGroup)) {
        // records_read_ already includes this record. With a count of 3, a group may be the second
        // record but not the third.
        if (records_read_ >= record_count_) return fail(invalid_data()); // the last is the tail
        auto groups = decode_packet_group(framed->payload);
        if (!groups) return fail(std::move(groups.error()));
        return Result<CacheRecord>(std::in_place, std::in_place_index<0>, std::move(*groups));
    }
    if (framed->kind == static_cast<std::uint8_t>(RecordKind::Tail)) {
        // The tail must be the last declared record and end exactly where the body does; a tail
        // that comes early fails the count.
        if (records_read_ != record_count_ || consumed_ != body_length_)
            return fail(invalid_data());
        if (source_->left() != 0) return fail(invalid_data()); // nothing may follow the tail
        // This comes before the tail is decoded, so its contents are interpreted only when the
        // whole body matches the trailer.
        if (digest_.digest() != expected_digest_) return fail(invalid_data());
        finished_ = true;
        auto tail = decode_tail(framed->payload);
        if (!tail) return fail(std::move(tail.error()));
        return Result<CacheRecord>(std::in_place, std::in_place_index<1>, std::move(*tail));
    }
    // A second header or an unknown kind ends up here, even if its record digest matched.
    return fail(invalid_data());
}

} // namespace quovix::native_geometry_cache
