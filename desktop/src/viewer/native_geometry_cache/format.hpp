// The native geometry cache file, byte for byte, and every check a reader applies to it. The
// writer (writer.hpp), the reader (reader.hpp) and the loader that fills and replays the
// records share these types, encoders and decoders.
//
// Layout (little-endian throughout, no padding):
//   "QVXNGC04" | records | trailer (40 B)
//   record:  kind u8 (1 header, 2 packet group, 3 tail) | payload length u64 | payload |
//            record digest u64 (low half of XXH3-128 over kind, length and payload)
//   trailer: "ENDNGC04" | record count u64 | body length u64 (file size - 40) |
//            XXH3-128 of the body as a little-endian u128 (low 64 bits first)
// A file holds one header record first, any number of packet-group records, and one tail last.
//
// Errors are values: invalid data (every refused check: "invalid native geometry cache", or
// "invalid IFC mesh world frame" for a header the frame builder refuses), a file that ends early,
// a write that accepts nothing, and the file system's own errors with their errno.
#pragma once

#include "viewer/native_renderer/packing/vertex.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct XXH3_state_s;

namespace quovix::native_geometry_cache {

__extension__ using uint128 = unsigned __int128;

inline constexpr std::string_view MAGIC = "QVXNGC04";
inline constexpr std::string_view TRAILER_MAGIC = "ENDNGC04";
inline constexpr std::string_view INVALID_CACHE = "invalid native geometry cache";
inline constexpr std::string_view INVALID_WORLD_FRAME = "invalid IFC mesh world frame";

inline constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGIC_SIZE = 8;
inline constexpr std::uint64_t TRAILER_SIZE = 40;
inline constexpr std::uint64_t RECORD_FRAMING = 17; // kind, length and digest around a payload
inline constexpr std::uint64_t MAX_PAYLOAD = 536'870'912;
inline constexpr std::uint64_t MIN_FILE_SIZE = MAGIC_SIZE + TRAILER_SIZE;
inline constexpr std::uint64_t MAX_FILE_SIZE = 68'719'476'736;
inline constexpr std::size_t HEADER_PAYLOAD_SIZE = 153;
inline constexpr std::size_t MIN_TAIL_CHECKED = 40; // shorter tails are refused unread
inline constexpr std::uint32_t MAX_GROUPS_PER_RECORD = 100'000;
inline constexpr std::uint32_t MAX_PACKETS_PER_GROUP = 32;
inline constexpr std::uint32_t MAX_TYPE_NAMES = 100'000;
inline constexpr std::uint32_t MAX_TEMPLATES = 1'000'000;
inline constexpr std::size_t OCCURRENCE_SIZE = 111;
// The least an occurrence list must have left per declared occurrence before it is read.
inline constexpr std::size_t OCCURRENCE_MIN_REMAINING = 91;
inline constexpr std::uint32_t MAX_U16_VERTICES = 65'536;

enum class RecordKind : std::uint8_t { Header = 1, PacketGroup = 2, Tail = 3 };

// ---- errors ----------------------------------------------------------------------------------

enum class ErrorKind : std::uint8_t {
    InvalidData,   // a check of the format refused the bytes
    UnexpectedEof, // the file ended before what it declared
    WriteZero,     // a write accepted none of a non-empty remainder
    Os,            // the file system's error, `os_error` holds its errno
};

struct Error {
    ErrorKind kind = ErrorKind::InvalidData;
    int os_error = 0;
    std::string message;
    bool operator==(const Error&) const = default;
};

Error invalid_data();        // INVALID_CACHE
Error invalid_world_frame(); // INVALID_WORLD_FRAME
Error unexpected_eof();
Error write_zero();
Error os_error(int errno_value);

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// ---- records ---------------------------------------------------------------------------------

// The header record's 19 f64 and flag. The world frame is row-major: columns 0..2 of the first
// three rows are the frame's axes, column 3 its origin, the fourth row (0, 0, 0, 1).
struct CachedHeader {
    std::array<double, 16> world_frame{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<double, 3> reserved{}; // written as 0.0
    std::uint8_t reserved_flag = 0;   // written as 0; 0 or 1 read
    bool operator==(const CachedHeader&) const = default;
};

using CachedVertexEncoding = native_renderer::vertex::CachedVertexEncoding;

// One stored index list: its index count and its bytes (u16 or u32 per index, by the packet's
// or template's flag).
struct CachedIndexList {
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const CachedIndexList&) const = default;
};

// One batch of a packet group as stored: slots replaced by express ids, positions, bounds and
// fit samples shifted by the capture offset.
struct CachedPacket {
    float lod_threshold = 0.0f; // 0: full detail, else the far level's cell size
    bool exact = false;
    std::array<float, 3> bounds_min{};
    std::array<float, 3> bounds_max{};
    std::uint32_t vertex_count = 0;
    CachedVertexEncoding encoding;
    // Stored for compact blocks only; 0 for the other encodings.
    float max_world_error = 0.0f;
    std::uint32_t escaped_vertices = 0;
    std::vector<std::uint8_t> vertex_bytes; // 24, 20 or 16 bytes per vertex by the encoding
    bool u16_indices = false;
    CachedIndexList opaque;
    CachedIndexList transparent;
    CachedIndexList edges;
    std::vector<std::array<float, 3>> fit_samples;
    bool operator==(const CachedPacket&) const = default;
};

// The packet groups of one record: a full-detail batch followed by its far levels, per group.
using CachedPacketGroup = std::vector<std::vector<CachedPacket>>;

struct CachedEntityType {
    std::uint32_t express_id = 0;
    std::uint16_t type_index = 0; // into CachedTail::type_names
    bool operator==(const CachedEntityType&) const = default;
};

// The shared geometry of an instanced group.
struct CachedTemplate {
    uint128 key = 0; // the engine's geometry source id
    std::uint32_t express_id = 0;
    std::array<float, 4> color{};
    std::array<double, 3> origin{};
    std::vector<float> positions;       // x, y, z per vertex, relative to the origin
    std::vector<std::uint32_t> normals; // packed x | y << 8 | z << 16, one per vertex
    bool u16_indices = false;
    CachedIndexList triangles;
    CachedIndexList edges;
    bool operator==(const CachedTemplate&) const = default;
};

// One placed instance of a template (111 bytes stored).
struct CachedOccurrence {
    std::uint32_t express_id = 0;
    std::uint32_t template_express_id = 0; // carried from the engine's instance record
    uint128 template_key = 0;
    std::array<float, 4> color{};
    std::array<float, 16> transform{};          // row-major, as the engine delivers it
    std::optional<std::uint32_t> geometry_item; // carried from the engine's instance record
    std::uint16_t type_index = 0;
    bool operator==(const CachedOccurrence&) const = default;
};

struct CachedTail {
    std::uint64_t mesh_count = 0;
    std::uint32_t first_express_id = 0;
    std::uint64_t parse_ms = 0;
    std::uint64_t geometry_ms = 0;
    std::uint64_t total_ms = 0;
    std::vector<std::string> type_names;
    std::vector<CachedEntityType> entity_types;
    std::vector<CachedTemplate> templates;
    std::vector<CachedOccurrence> occurrences;
    bool operator==(const CachedTail&) const = default;
};

// ---- digests ---------------------------------------------------------------------------------

// A streaming XXH3-128 digest with seed 0.
class StreamDigest {
public:
    StreamDigest();
    ~StreamDigest();
    StreamDigest(StreamDigest&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    StreamDigest& operator=(StreamDigest&& other) noexcept;
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    uint128 digest() const;

private:
    XXH3_state_s* state_;
};

// The record digest: the low 64 bits of XXH3-128 over the kind byte, the payload length as a
// little-endian u64 and the payload.
std::uint64_t record_digest(std::uint8_t kind, std::span<const std::uint8_t> payload);

// ---- index and vertex bytes ------------------------------------------------------------------

// Each index as a little-endian u16 (its low 16 bits) or u32.
std::vector<std::uint8_t> encode_index_bytes(std::span<const std::uint32_t> indices, bool u16);
// The indices back; invalid data unless the byte count is exactly 2 or 4 x `index_count` and
// every index is below `vertex_count`.
Result<std::vector<std::uint32_t>> decode_index_bytes(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t index_count, bool u16,
                                                      std::uint32_t vertex_count);
// The same checks, without building the list.
Status validate_index_bytes(std::span<const std::uint8_t> bytes, std::uint32_t index_count,
                            bool u16, std::uint32_t vertex_count);
// The byte count matches the encoding (24, 20 or 16 per vertex); f32 positions are finite; every
// compact row index is below the row count and every escape or dictionary offset leaves a whole
// triplet inside the table (which holds at least the compact decode rows).
Status validate_encoded_vertex_bytes(const CachedVertexEncoding& encoding,
                                     std::span<const std::uint8_t> bytes,
                                     std::uint32_t vertex_count);

// ---- payloads --------------------------------------------------------------------------------

// Each fails only when a count or length to be stored exceeds the u32 range (invalid data); the
// header also when one of its 19 values is not finite.
Result<std::vector<std::uint8_t>> encode_header(const CachedHeader& header);
Result<std::vector<std::uint8_t>> encode_packet_group(const CachedPacketGroup& groups);
Result<std::vector<std::uint8_t>> encode_tail(const CachedTail& tail);
// The packet groups into `out`, cleared first and its capacity kept, so that a writer assembles
// every record in one buffer.
Status encode_packet_group_into(const CachedPacketGroup& groups, std::vector<std::uint8_t>& out);

// Each applies every check of its record, in field order, and refuses bytes left over.
Result<CachedHeader> decode_header(std::span<const std::uint8_t> payload);
Result<CachedPacketGroup> decode_packet_group(std::span<const std::uint8_t> payload);
Result<CachedTail> decode_tail(std::span<const std::uint8_t> payload);

// A cursor over one payload. Every read advances past what it read, or fails with invalid data
// when fewer bytes remain or its check fails (the cursor is then not used again).
class BinReader {
public:
    explicit BinReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }

    Result<std::span<const std::uint8_t>> take(std::size_t n);
    Result<std::uint8_t> u8();
    Result<std::uint16_t> u16();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<uint128> u128();
    Result<float> f32(); // any bit pattern
    Result<double> f64();
    Result<float> finite_f32();
    Result<bool> boolean();                        // one byte, 0 or 1
    Result<std::span<const std::uint8_t>> bytes(); // u32 length, then that many bytes
    Result<std::vector<float>> f32s();             // u32 count, then that many finite f32
    Result<std::array<float, 3>> f32_3();          // finite
    Result<std::array<float, 4>> f32_4();          // finite
    Result<std::array<double, 3>> f64_3();         // finite

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// ---- file handles ----------------------------------------------------------------------------

// An owned file descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; the errno of a failed close, else 0.
    int close();
    void reset() { (void)close(); }

private:
    int fd_ = -1;
};

} // namespace quovix::native_geometry_cache
