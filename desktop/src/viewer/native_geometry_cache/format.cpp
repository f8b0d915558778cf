/*
 * Converts the cache's header, packet groups and tail to payload bytes and back, and supplies the
 * digests, error values and descriptor handling used with them. Encoding appends fields in a fixed
 * order through ByteWriter, which remembers an overflowing count until the payload is finished.
 * Decoding goes through BinReader, whose reads are bounded by `take`, and checks lengths, finite
 * floats and index ranges before a value is used. The first failed check ends the decoding, so the
 * caller gets a complete object or an error. Encoder and reader of a record mirror each other
 * field for field, so a change to one side needs the same change on the other.
 */
#include "viewer/native_geometry_cache/format.hpp"

#include "base/utf8/utf8.hpp"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unistd.h>
#include <variant>

// Propagates the error of a `Result` expression, else binds its value to `name`.
#define NGC_TRY(name, expr)                                                                        \
    auto name##_result = (expr);                                                                   \
    if (!name##_result) return std::unexpected(std::move(name##_result.error()));                  \
    auto name = std::move(*name##_result)
// Returns early with the error of a `Status` expression. The do/while wrapper makes it one
// statement, so unlike NGC_TRY, which declares variables, it can stand as the unbraced body of an
// `if` or `for`.
#define NGC_CHECK(expr)                                                                            \
    do {                                                                                           \
        if (auto status_ = (expr); !status_) return std::unexpected(std::move(status_.error()));   \
    } while (false)
// Leaves the enclosing function with invalid_data() when the condition is false, so it fits only
// functions that return a `Result` or `Status`.
#define NGC_REQUIRE(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) return std::unexpected(invalid_data());                                       \
    } while (false)

namespace quovix::native_geometry_cache {

static_assert(std::endian::native == std::endian::little,
              "the cache file is little-endian and copied to and from memory as it is");

namespace {

// The tag byte precedes the encoding's own fields in a stored packet. Renumbering would make
// read_packet take existing payloads for another encoding.
constexpr std::uint8_t TAG_F32 = 0;
constexpr std::uint8_t TAG_COMPACT = 1;
constexpr std::uint8_t TAG_DICTIONARY = 2;
// Bytes per vertex in each encoding: 100 vertices take exactly 2400, 2000 or 1600 bytes, and
// validate_encoded_vertex_bytes refuses any other length.
constexpr std::size_t F32_STRIDE = 24;
constexpr std::size_t COMPACT_STRIDE = 20;
constexpr std::size_t DICTIONARY_STRIDE = 16;
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Copies instead of casting the pointer, because fields in a payload follow each other without
// padding and may be unaligned. The caller must have checked that sizeof(T) bytes are readable at
// `p`.
template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The payload under construction; a count above the u32 range marks it failed.
class ByteWriter {
public:
    ByteWriter() { out_.reserve(4096); }
    // Takes over the caller's allocation. `clear` drops the old content but keeps the capacity, so
    // encoding one group after another into the same buffer need not allocate each time.
    explicit ByteWriter(std::vector<std::uint8_t>&& reused) : out_(std::move(reused)) {
        out_.clear();
        out_.reserve(4096);
    }

    // Appends the value's memory as it is, so the width in the file is the width of T: changing a
    // field's type changes the format.
    template <class T>
    void put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out_.insert(out_.end(), p, p + sizeof v);
    }
    void raw(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    // Writes the elements without a count. The reader must know the length from a fixed array size
    // or from a count written just before.
    template <class T>
    void array(std::span<const T> values) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
        out_.insert(out_.end(), p, p + values.size_bytes());
    }
    // An overflow does not stop the writing: 4294967296 is stored as 0 and `ok_` turns false, so
    // the bytes are only valid once finish or finish_keeping has reported success.
    void count(std::uint64_t n) {
        if (n > U32_MAX) ok_ = false;
        put(static_cast<std::uint32_t>(n));
    }
    void flag(bool b) { put(static_cast<std::uint8_t>(b ? 1 : 0)); }
    void bytes(std::span<const std::uint8_t> b) {
        count(b.size());
        raw(b);
    }
    void f32s(std::span<const float> values) {
        count(values.size());
        array(values);
    }
    // Stores both the number of indices and the byte length, which the reader checks against each
    // other: 6 indices of two bytes are written as count 6, length 12, then the 12 bytes.
    void index_list(const CachedIndexList& list) {
        put(list.count);
        bytes(list.bytes);
    }

    // Callable only on an rvalue, since it moves the buffer out and leaves the writer spent.
    Result<std::vector<std::uint8_t>> finish() && {
        if (!ok_) return std::unexpected(invalid_data());
        return std::move(out_);
    }
    // Hands the bytes back to `out` whatever happened; false when a count overflowed.
    bool finish_keeping(std::vector<std::uint8_t>& out) && {
        // The buffer goes back even after an overflow so that the caller keeps its allocation; the
        // result alone tells whether the content may be used.
        out = std::move(out_);
        return ok_;
    }

private:
    std::vector<std::uint8_t> out_;
    // Once false it stays false, so a later count in range cannot hide an earlier overflow.
    bool ok_ = true;
};

// True for an empty span, so an empty table passes.
bool all_finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// The error bound and the escaped-vertex count are written only for the compact encoding. For the
// other two, read_packet leaves them at the defaults of CachedPacket.
void encode_packet(ByteWriter& w, const CachedPacket& p) {
    w.put(p.lod_threshold);
    w.flag(p.exact);
    w.array(std::span<const float>(p.bounds_min));
    w.array(std::span<const float>(p.bounds_max));
    w.put(p.vertex_count);
    if (const auto* compact = std::get_if<native_renderer::vertex::CachedCompact>(&p.encoding)) {
        w.put(TAG_COMPACT);
        w.put(compact->decode_rows);
        w.put(p.max_world_error);
        w.put(p.escaped_vertices);
        w.f32s(compact->position_table);
    } else if (const auto* dictionary =
                   std::get_if<native_renderer::vertex::CachedDictionary>(&p.encoding)) {
        w.put(TAG_DICTIONARY);
        w.f32s(dictionary->position_table);
    } else {
        // Whatever the two branches above do not match is written as F32, so an encoding added to
        // the variant needs its own branch here and its own tag in read_packet.
        w.put(TAG_F32);
    }
    w.bytes(p.vertex_bytes);
    w.flag(p.u16_indices);
    w.index_list(p.opaque);
    w.index_list(p.transparent);
    w.index_list(p.edges);
    // Each sample takes 12 bytes, the figure read_packet uses to bound this count.
    w.count(p.fit_samples.size());
    for (const auto& s : p.fit_samples) w.array(std::span<const float>(s));
}

// Colour and origin have fixed lengths and carry no count. Positions are counted in floats, not
// vertices: 3 vertices are stored with a count of 9.
void encode_template(ByteWriter& w, const CachedTemplate& t) {
    w.put(t.key);
    w.put(t.express_id);
    w.array(std::span<const float>(t.color));
    w.array(std::span<const double>(t.origin));
    w.f32s(t.positions);
    w.count(t.normals.size());
    w.array(std::span<const std::uint32_t>(t.normals));
    w.flag(t.u16_indices);
    w.index_list(t.triangles);
    w.index_list(t.edges);
}

void encode_occurrence(ByteWriter& w, const CachedOccurrence& o) {
    w.put(o.express_id);
    w.put(o.template_express_id);
    w.put(o.template_key);
    w.array(std::span<const float>(o.color));
    w.array(std::span<const float>(o.transform));
    // The flag and the number are both written, with 0 standing in when there is none. This keeps
    // the record's size constant and still tells a present item 0 from an absent one.
    w.flag(o.geometry_item.has_value());
    w.put(o.geometry_item.value_or(0));
    w.put(o.type_index);
}

// Steps over one sequence at a time. The zero length that marks malformed text must be tested
// before `remove_prefix`, or the loop would never advance. An empty string is valid.
bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = utf8::sequence_length(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

// One stored index list with its count rule (`divisor`: 3 for triangles, 2 for edge pairs).
Result<CachedIndexList> read_index_list(BinReader& r, std::uint32_t divisor, bool u16,
                                        std::uint32_t vertex_count) {
    // `count` is the number of indices and must form whole triangles or pairs: 7 with divisor 3
    // leaves 1 and is refused, while 0 with no bytes is accepted.
    NGC_TRY(count, r.u32());
    NGC_TRY(bytes, r.bytes());
    NGC_REQUIRE(count % divisor == 0);
    NGC_CHECK(validate_index_bytes(bytes, count, u16, vertex_count));
    // `bytes` is only a view into the payload, so the list takes its own copy, made after the
    // indices have passed.
    return CachedIndexList{count, {bytes.begin(), bytes.end()}};
}

// Reads the fields in the order encode_packet writes them. The vertex count comes early because
// the vertex bytes, the index width and all three index lists are checked against it.
Result<CachedPacket> read_packet(BinReader& r) {
    CachedPacket p;
    NGC_TRY(cell, r.finite_f32());
    NGC_REQUIRE(!(cell < 0.0f)); // -0.0 passes
    p.lod_threshold = cell;
    NGC_TRY(exact, r.boolean());
    p.exact = exact;
    NGC_TRY(bmin, r.f32_3());
    NGC_TRY(bmax, r.f32_3());
    p.bounds_min = bmin;
    p.bounds_max = bmax;
    NGC_TRY(n, r.u32());
    p.vertex_count = n;
    NGC_TRY(tag, r.u8());
    switch (tag) {
    case TAG_F32:
        p.encoding = native_renderer::vertex::CachedF32{};
        break;
    // The braces are needed: NGC_TRY declares variables, and a later `case` label may not jump
    // past their initialisation.
    case TAG_COMPACT: {
        NGC_TRY(rows, r.u32());
        NGC_TRY(error, r.finite_f32());
        NGC_REQUIRE(!(error < 0.0f));
        NGC_TRY(escaped, r.u32());
        NGC_TRY(table, r.f32s());
        p.max_world_error = error;
        p.escaped_vertices = escaped;
        p.encoding = native_renderer::vertex::CachedCompact{std::move(table), rows};
        break;
    }
    case TAG_DICTIONARY: {
        NGC_TRY(table, r.f32s());
        p.encoding = native_renderer::vertex::CachedDictionary{std::move(table)};
        break;
    }
    default:
        return std::unexpected(invalid_data());
    }
    NGC_TRY(vertex_bytes, r.bytes());
    // Checks the view first and copies it afterwards, so refused vertex data is never allocated
    // for.
    NGC_CHECK(validate_encoded_vertex_bytes(p.encoding, vertex_bytes, n));
    p.vertex_bytes.assign(vertex_bytes.begin(), vertex_bytes.end());
    NGC_TRY(u16, r.boolean());
    // Two-byte indices reach only a limited number of vertices, so a packet that claims them with
    // more vertices is refused before its lists are read.
    NGC_REQUIRE(!(u16 && n > MAX_U16_VERTICES));
    p.u16_indices = u16;
    NGC_TRY(opaque, read_index_list(r, 3, u16, n));
    NGC_TRY(transparent, read_index_list(r, 3, u16, n));
    NGC_TRY(edges, read_index_list(r, 2, u16, n));
    p.opaque = std::move(opaque);
    p.transparent = std::move(transparent);
    p.edges = std::move(edges);
    NGC_TRY(samples, r.u32());
    // Tested before the reserve, so that a false count cannot cause a huge allocation: with 30
    // bytes left, 2 samples pass and 3 (36 bytes) do not. The 64-bit product cannot wrap.
    NGC_REQUIRE(std::uint64_t{samples} * 12 <= r.remaining());
    p.fit_samples.reserve(samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
        NGC_TRY(s, r.f32_3());
        p.fit_samples.push_back(s);
    }
    return p;
}

Result<CachedTemplate> read_template(BinReader& r) {
    CachedTemplate t;
    NGC_TRY(key, r.u128());
    NGC_TRY(express_id, r.u32());
    NGC_TRY(color, r.f32_4());
    NGC_TRY(origin, r.f64_3());
    NGC_TRY(positions, r.f32s());
    // Three floats make a vertex, so 9 floats give 3 vertices and 10 are refused. The vertex count
    // derived here bounds the indices of both lists below.
    NGC_REQUIRE(positions.size() % 3 == 0);
    const auto vertices = static_cast<std::uint32_t>(positions.size() / 3);
    NGC_TRY(normal_count, r.u32());
    // The count is widened before the multiplication so that the byte length does not wrap at 32
    // bits. `take` then proves the bytes exist before `normals` is resized.
    NGC_TRY(normal_bytes, r.take(std::size_t{normal_count} * 4));
    NGC_TRY(u16, r.boolean());
    NGC_REQUIRE(!(u16 && vertices > MAX_U16_VERTICES));
    NGC_TRY(triangles, read_index_list(r, 3, u16, vertices));
    NGC_TRY(edges, read_index_list(r, 2, u16, vertices));
    t.key = key;
    t.express_id = express_id;
    t.color = color;
    t.origin = origin;
    t.positions = std::move(positions);
    t.normals.resize(normal_count);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (normal_count != 0) std::memcpy(t.normals.data(), normal_bytes.data(), normal_bytes.size());
    t.u16_indices = u16;
    t.triangles = std::move(triangles);
    t.edges = std::move(edges);
    return t;
}

// `type_names` is the number of names in the tail, which bounds the type index; with no names,
// every occurrence is refused.
Result<CachedOccurrence> read_occurrence(BinReader& r, std::size_t type_names) {
    CachedOccurrence o;
    NGC_TRY(express_id, r.u32());
    NGC_TRY(second, r.u32());
    NGC_TRY(key, r.u128());
    NGC_TRY(color, r.f32_4());
    for (float& v : o.transform) {
        NGC_TRY(value, r.finite_f32());
        v = value;
    }
    NGC_TRY(present, r.boolean());
    NGC_TRY(item, r.u32());
    NGC_TRY(type_index, r.u16());
    NGC_REQUIRE(type_index < type_names);
    o.express_id = express_id;
    o.template_express_id = second;
    o.template_key = key;
    o.color = color;
    // The item number was read in either case, to keep the reader in step with the fixed layout,
    // but it is stored only when the flag is set.
    if (present) o.geometry_item = item;
    o.type_index = type_index;
    return o;
}

} // namespace

// ---- errors ----------------------------------------------------------------------------------

Error invalid_data() {
    // The 0 fills the place where os_error puts an errno value; this error comes from the content,
    // not from a system call.
    return {ErrorKind::InvalidData, 0, std::string(INVALID_CACHE)};
}
Error invalid_world_frame() {
    return {ErrorKind::InvalidData, 0, std::string(INVALID_WORLD_FRAME)};
}
Error unexpected_eof() {
    return {ErrorKind::UnexpectedEof, 0, "unexpected end of file"};
}
Error write_zero() {
    return {ErrorKind::WriteZero, 0, "write accepted no bytes"};
}
// Takes the errno value as an argument, so the caller can save it before another call overwrites
// it.
Error os_error(int errno_value) {
    return {ErrorKind::Os, errno_value, std::generic_category().message(errno_value)};
}

// ---- digests ---------------------------------------------------------------------------------

StreamDigest::StreamDigest() : state_(XXH3_createState()) {
    // The state is a plain allocation; without it no digest can be computed at all.
    if (state_ == nullptr) std::abort();
    // xxHash requires a reset before the first update of a newly created state.
    XXH3_128bits_reset(state_);
}

// The state is null after the object has been moved from.
StreamDigest::~StreamDigest() {
    if (state_ != nullptr) XXH3_freeState(state_);
}

// Frees its own state and takes the other's, leaving the source null: a moved-from digest must be
// assigned again before it is used. Without the self-check, the state would be freed and then
// kept.
StreamDigest& StreamDigest::operator=(StreamDigest&& other) noexcept {
    if (this != &other) {
        if (state_ != nullptr) XXH3_freeState(state_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

// Empty input is skipped because its pointer may be null; the digest does not depend on it.
void StreamDigest::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) XXH3_128bits_update(state_, bytes.data(), bytes.size());
}

// Leaves the state as it is, so more bytes can be added afterwards.
uint128 StreamDigest::digest() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_);
    return (uint128{h.high64} << 64) | h.low64;
}

// Hashes the kind, the payload length as eight bytes and then the payload. For kind 1 and 3
// payload bytes, the head is 01 03 followed by seven zero bytes. Equal payloads of different kinds
// therefore hash different input.
std::uint64_t record_digest(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, 9> head{kind};
    const std::uint64_t length = payload.size();
    std::memcpy(head.data() + 1, &length, sizeof length);
    StreamDigest d;
    d.update(head);
    d.update(payload);
    // Keeps the low 64 bits of the 128-bit digest.
    return static_cast<std::uint64_t>(d.digest());
}

// ---- index and vertex bytes ------------------------------------------------------------------

std::vector<std::uint8_t> encode_index_bytes(std::span<const std::uint32_t> indices, bool u16) {
    std::vector<std::uint8_t> out(indices.size() * (u16 ? 2 : 4));
    if (u16) {
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // The cast keeps only the low 16 bits, so `u16` may be passed only when every index is
            // at most 65535; 65536 would be stored as 0.
            const auto v = static_cast<std::uint16_t>(indices[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        }
    } else if (!indices.empty()) {
        std::memcpy(out.data(), indices.data(), out.size());
    }
    return out;
}

// Accepts a list only if its length is exactly the count times the width and each index is below
// `vertex_count`. With 4 vertices, index 3 passes and 4 does not. An empty list passes even with
// no vertices.
Status validate_index_bytes(std::span<const std::uint8_t> bytes, std::uint32_t index_count,
                            bool u16, std::uint32_t vertex_count) {
    const std::size_t width = u16 ? 2 : 4;
    // Must precede the loops, which read `index_count` values from `p` without a further bounds
    // check.
    NGC_REQUIRE(bytes.size() == std::size_t{index_count} * width);
    const std::uint8_t* p = bytes.data();
    // Gathers the outcome over all indices and is tested once after the loop, so one bad index
    // refuses the whole list.
    bool ok = true;
    if (u16) {
        for (std::uint32_t i = 0; i < index_count; ++i)
            ok &= load<std::uint16_t>(p + 2 * std::size_t{i}) < vertex_count;
    } else {
        for (std::uint32_t i = 0; i < index_count; ++i)
            ok &= load<std::uint32_t>(p + 4 * std::size_t{i}) < vertex_count;
    }
    NGC_REQUIRE(ok);
    return {};
}

// Validates first, then widens two-byte indices to 32 bits or copies four-byte ones unchanged.
Result<std::vector<std::uint32_t>> decode_index_bytes(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t index_count, bool u16,
                                                      std::uint32_t vertex_count) {
    NGC_CHECK(validate_index_bytes(bytes, index_count, u16, vertex_count));
    std::vector<std::uint32_t> out(index_count);
    if (u16) {
        for (std::uint32_t i = 0; i < index_count; ++i)
            out[i] = load<std::uint16_t>(bytes.data() + 2 * std::size_t{i});
    } else if (index_count != 0) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

// Checks what can be told from the bytes and the table alone: the exact length, and that each
// reference into the position table stays inside it. The exact-length test comes before the loops,
// which rely on it for their reads.
Status validate_encoded_vertex_bytes(const CachedVertexEncoding& encoding,
                                     std::span<const std::uint8_t> bytes,
                                     std::uint32_t vertex_count) {
    using namespace native_renderer::vertex;
    const std::uint8_t* p = bytes.data();
    const std::uint64_t n = vertex_count;
    if (std::holds_alternative<CachedF32>(encoding)) {
        NGC_REQUIRE(bytes.size() == F32_STRIDE * n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* rec = p + F32_STRIDE * i;
            const std::array<float, 3> xyz{load<float>(rec), load<float>(rec + 4),
                                           load<float>(rec + 8)};
            // The position is the first 12 of the 24 bytes; the rest of the record is not
            // examined.
            NGC_REQUIRE(all_finite(xyz));
        }
        return {};
    }
    if (const auto* compact = std::get_if<CachedCompact>(&encoding)) {
        const std::uint64_t table = compact->position_table.size();
        const std::uint32_t rows = compact->decode_rows;
        NGC_REQUIRE(bytes.size() == COMPACT_STRIDE * n);
        // The decode rows take six floats each, so 4 rows need a table of at least 24 floats.
        NGC_REQUIRE(table >= 6 * std::uint64_t{rows});
        bool ok = true;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* rec = p + COMPACT_STRIDE * i;
            // The 16-bit value at byte 6 is either a row number or the escape mark, so the mark
            // must be tested before the comparison with `rows`. For an escaped vertex, the first
            // four bytes are the table index of three floats: in a table of 30, 27 passes and 28
            // does not. Widening to 64 bits keeps the +3 from wrapping.
            const std::uint16_t w = load<std::uint16_t>(rec + 6);
            if (w == ESCAPED_ROW)
                ok &= std::uint64_t{load<std::uint32_t>(rec)} + 3 <= table;
            else
                ok &= w < rows;
        }
        NGC_REQUIRE(ok);
        return {};
    }
    // The two branches above have returned, so the dictionary encoding is left; std::get would
    // throw for any other.
    const std::uint64_t table = std::get<CachedDictionary>(encoding).position_table.size();
    NGC_REQUIRE(bytes.size() == DICTIONARY_STRIDE * n);
    bool ok = true;
    for (std::uint64_t i = 0; i < n; ++i)
        ok &= std::uint64_t{load<std::uint32_t>(p + DICTIONARY_STRIDE * i)} + 3 <= table;
    NGC_REQUIRE(ok);
    return {};
}

// ---- payloads --------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> encode_header(const CachedHeader& header) {
    // decode_header refuses non-finite numbers as well, so failing here avoids writing a header
    // that could not be read back.
    NGC_REQUIRE(std::all_of(header.world_frame.begin(), header.world_frame.end(),
                            [](double v) { return std::isfinite(v); }));
    NGC_REQUIRE(std::all_of(header.reserved.begin(), header.reserved.end(),
                            [](double v) { return std::isfinite(v); }));
    ByteWriter w;
    w.array(std::span<const double>(header.world_frame));
    w.array(std::span<const double>(header.reserved));
    w.put(header.reserved_flag);
    return std::move(w).finish();
}

namespace {
// Shared by both group encoders so that they produce the same bytes. Groups must not be empty,
// since decode_packet_group refuses a packet count of 0.
void encode_groups(ByteWriter& w, const CachedPacketGroup& groups) {
    w.count(groups.size());
    for (const auto& group : groups) {
        w.count(group.size());
        for (const auto& packet : group) encode_packet(w, packet);
    }
}
} // namespace

Result<std::vector<std::uint8_t>> encode_packet_group(const CachedPacketGroup& groups) {
    ByteWriter w;
    encode_groups(w, groups);
    return std::move(w).finish();
}

// Encodes into the allocation `out` already has and replaces its content. After an error `out`
// still holds bytes, but they are not a usable payload.
Status encode_packet_group_into(const CachedPacketGroup& groups, std::vector<std::uint8_t>& out) {
    ByteWriter w(std::move(out));
    encode_groups(w, groups);
    auto done = std::move(w).finish_keeping(out);
    if (!done) return std::unexpected(invalid_data());
    return {};
}

// The type names come before entities and occurrences because both refer to them by index, and
// decode_tail needs the number of names to check those indices.
Result<std::vector<std::uint8_t>> encode_tail(const CachedTail& tail) {
    ByteWriter w;
    w.put(tail.mesh_count);
    w.put(tail.first_express_id);
    w.put(tail.parse_ms);
    w.put(tail.geometry_ms);
    w.put(tail.total_ms);
    w.count(tail.type_names.size());
    for (const auto& name : tail.type_names)
        w.bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    w.count(tail.entity_types.size());
    for (const auto& e : tail.entity_types) {
        w.put(e.express_id);
        w.put(e.type_index);
    }
    w.count(tail.templates.size());
    for (const auto& t : tail.templates) encode_template(w, t);
    w.count(tail.occurrences.size());
    for (const auto& o : tail.occurrences) encode_occurrence(w, o);
    return std::move(w).finish();
}

Result<CachedHeader> decode_header(std::span<const std::uint8_t> payload) {
    NGC_REQUIRE(payload.size() == HEADER_PAYLOAD_SIZE);
    CachedHeader h;
    // The offsets follow encode_header: 16 doubles fill bytes 0 to 127, 3 doubles bytes 128 to
    // 151, and the flag is byte 152.
    std::memcpy(h.world_frame.data(), payload.data(), 128);
    std::memcpy(h.reserved.data(), payload.data() + 128, 24);
    h.reserved_flag = payload[152];
    for (double v : h.world_frame) NGC_REQUIRE(std::isfinite(v));
    for (double v : h.reserved) NGC_REQUIRE(std::isfinite(v));
    NGC_REQUIRE(h.reserved_flag < 2);
    return h;
}

Result<CachedPacketGroup> decode_packet_group(std::span<const std::uint8_t> payload) {
    BinReader r(payload);
    NGC_TRY(group_count, r.u32());
    NGC_REQUIRE(group_count <= MAX_GROUPS_PER_RECORD);
    CachedPacketGroup groups;
    // Each group needs at least its 4-byte packet count, so with 40 bytes left no more than 10
    // groups are reserved, whatever the stored count says.
    groups.reserve(std::min<std::size_t>(group_count, r.remaining() / 4));
    for (std::uint32_t g = 0; g < group_count; ++g) {
        NGC_TRY(packet_count, r.u32());
        // Both limits apply before the reserve below, which uses the stored count directly.
        NGC_REQUIRE(packet_count >= 1 && packet_count <= MAX_PACKETS_PER_GROUP);
        std::vector<CachedPacket> group;
        group.reserve(packet_count);
        for (std::uint32_t k = 0; k < packet_count; ++k) {
            NGC_TRY(packet, read_packet(r));
            group.push_back(std::move(packet));
        }
        groups.push_back(std::move(group));
    }
    // Leftover bytes mean that the counts and the content disagree, so the payload is refused.
    NGC_REQUIRE(r.at_end());
    return groups;
}

Result<CachedTail> decode_tail(std::span<const std::uint8_t> payload) {
    NGC_REQUIRE(payload.size() >= MIN_TAIL_CHECKED);
    BinReader r(payload);
    CachedTail t;
    NGC_TRY(meshes, r.u64());
    NGC_TRY(first, r.u32());
    NGC_TRY(parse_ms, r.u64());
    NGC_TRY(geometry_ms, r.u64());
    NGC_TRY(total_ms, r.u64());
    t.mesh_count = meshes;
    t.first_express_id = first;
    t.parse_ms = parse_ms;
    t.geometry_ms = geometry_ms;
    t.total_ms = total_ms;

    NGC_TRY(name_count, r.u32());
    NGC_REQUIRE(name_count <= MAX_TYPE_NAMES);
    // Each name has at least a 4-byte length, which bounds the reserve in the same way as for
    // groups.
    t.type_names.reserve(std::min<std::size_t>(name_count, r.remaining() / 4));
    for (std::uint32_t i = 0; i < name_count; ++i) {
        NGC_TRY(name, r.bytes());
        std::string text(reinterpret_cast<const char*>(name.data()), name.size());
        NGC_REQUIRE(valid_utf8(text));
        t.type_names.push_back(std::move(text));
    }

    NGC_TRY(entity_count, r.u32());
    // An entity is exactly 6 bytes, a 32-bit id and a 16-bit type index, so after this test the
    // reads in the loop cannot run short: 20 bytes left allow 3 entities.
    NGC_REQUIRE(std::uint64_t{entity_count} * 6 <= r.remaining());
    t.entity_types.reserve(entity_count);
    for (std::uint32_t i = 0; i < entity_count; ++i) {
        NGC_TRY(id, r.u32());
        NGC_TRY(type_index, r.u16());
        NGC_REQUIRE(type_index < name_count);
        t.entity_types.push_back({id, type_index});
    }

    NGC_TRY(template_count, r.u32());
    NGC_REQUIRE(template_count <= MAX_TEMPLATES);
    // A template takes at least 85 bytes, so the remaining payload bounds what is reserved.
    t.templates.reserve(std::min<std::size_t>(template_count, r.remaining() / 85));
    for (std::uint32_t i = 0; i < template_count; ++i) {
        NGC_TRY(tpl, read_template(r));
        t.templates.push_back(std::move(tpl));
    }

    NGC_TRY(occurrence_count, r.u32());
    // Bounds the reserve by the payload that is left; the product is formed in 64 bits so that a
    // large count cannot wrap to a small one.
    NGC_REQUIRE(std::uint64_t{occurrence_count} * OCCURRENCE_MIN_REMAINING <= r.remaining());
    t.occurrences.reserve(occurrence_count);
    for (std::uint32_t i = 0; i < occurrence_count; ++i) {
        NGC_TRY(o, read_occurrence(r, name_count));
        t.occurrences.push_back(o);
    }
    NGC_REQUIRE(r.at_end());
    return t;
}

// ---- BinReader -------------------------------------------------------------------------------

Result<std::span<const std::uint8_t>> BinReader::take(std::size_t n) {
    // Comparing with what remains avoids adding `n` to the position, which could overflow. On
    // failure the position does not move. The returned span is a view, valid only as long as the
    // payload it reads from.
    NGC_REQUIRE(n <= remaining());
    const auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

namespace {
// Goes through `take`, so short input becomes an error and not a read past the end.
template <class T>
Result<T> read_value(BinReader& r) {
    NGC_TRY(b, r.take(sizeof(T)));
    return load<T>(b.data());
}
} // namespace

Result<std::uint8_t> BinReader::u8() {
    return read_value<std::uint8_t>(*this);
}
Result<std::uint16_t> BinReader::u16() {
    return read_value<std::uint16_t>(*this);
}
Result<std::uint32_t> BinReader::u32() {
    return read_value<std::uint32_t>(*this);
}
Result<std::uint64_t> BinReader::u64() {
    return read_value<std::uint64_t>(*this);
}
Result<uint128> BinReader::u128() {
    return read_value<uint128>(*this);
}
// Lets NaN and infinities through; use finite_f32 where the value must be finite.
Result<float> BinReader::f32() {
    return read_value<float>(*this);
}
Result<double> BinReader::f64() {
    return read_value<double>(*this);
}

Result<float> BinReader::finite_f32() {
    NGC_TRY(v, f32());
    NGC_REQUIRE(std::isfinite(v));
    return v;
}

// Accepts only 0 and 1, the two bytes ByteWriter::flag writes.
Result<bool> BinReader::boolean() {
    NGC_TRY(v, u8());
    NGC_REQUIRE(v < 2);
    return v == 1;
}

// Returns a view of the payload, not a copy; callers that keep the bytes must copy them.
Result<std::span<const std::uint8_t>> BinReader::bytes() {
    NGC_TRY(n, u32());
    return take(n);
}

Result<std::vector<float>> BinReader::f32s() {
    NGC_TRY(n, u32());
    // Taking the bytes before the vector is made means a count larger than the payload fails
    // without an allocation.
    NGC_TRY(b, take(std::size_t{n} * 4));
    std::vector<float> out(n);
    if (n != 0) std::memcpy(out.data(), b.data(), b.size());
    NGC_REQUIRE(all_finite(out));
    return out;
}

Result<std::array<float, 3>> BinReader::f32_3() {
    NGC_TRY(b, take(12));
    std::array<float, 3> out;
    std::memcpy(out.data(), b.data(), 12);
    NGC_REQUIRE(all_finite(out));
    return out;
}

Result<std::array<float, 4>> BinReader::f32_4() {
    NGC_TRY(b, take(16));
    std::array<float, 4> out;
    std::memcpy(out.data(), b.data(), 16);
    NGC_REQUIRE(all_finite(out));
    return out;
}

Result<std::array<double, 3>> BinReader::f64_3() {
    NGC_TRY(b, take(24));
    std::array<double, 3> out;
    std::memcpy(out.data(), b.data(), 24);
    for (double v : out) NGC_REQUIRE(std::isfinite(v));
    return out;
}

// ---- UniqueFd --------------------------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Keeps a self-move from resetting the descriptor it is about to take over.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Returns 0 or the errno value of the failed close, so a caller can notice a late write error.
// `fd_` becomes -1 before the system call, so a second call does nothing and returns 0.
int UniqueFd::close() {
    if (fd_ < 0) return 0;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

} // namespace quovix::native_geometry_cache
