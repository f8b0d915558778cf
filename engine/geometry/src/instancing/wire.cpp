// Writing and reading the instanced-shard blob.
#include "tessik/geometry/instancing/wire.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

namespace tessik::geometry::instancing {

namespace {

// The blob is a 32-byte header of eight u32 words, then 48-byte template records, then
// fixed-stride instance records, then the position, normal and index sections as packed 4-byte
// values. The encoder and the decoder both compute offsets from these sizes, so a changed record
// layout needs its constant changed with it.
constexpr std::size_t HEADER_BYTES = 32;
constexpr std::size_t TEMPLATE_BYTES = 48;
constexpr std::size_t BASE_STRIDE = 88;
constexpr std::size_t TAGGED_STRIDE = 92;
constexpr std::size_t FINISHED_STRIDE = 100;
// A single fixed bit pattern stands for every non-finite finish, so NaN payloads and infinities in
// the input don't change the bytes written.
constexpr std::uint32_t WIRE_NAN = 0x7FC00000u;
constexpr std::uint64_t U32_LIMIT = std::uint64_t{1} << 32;
// Below 2^62 values, the later multiplication by 4 to get bytes still fits in 64 bits.
constexpr std::uint64_t VALUE_INDEX_LIMIT = std::uint64_t{1} << 62;

// Kept at namespace scope because occurrences of flat meshes store its address.
constexpr std::array<float, 16> IDENTITY_F32 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Writes into a blob sized for the whole shard up front, little-endian whatever the host.
struct Writer {
    // Advances with every write and is never checked against the end; the caller must size the
    // buffer exactly beforehand.
    std::uint8_t* at;
    void u32(std::uint32_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, &v, 4);
        } else {
            for (int b = 0; b < 4; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        at += 4;
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        // Low word first, so the eight bytes form one little-endian f64, as read_f64 expects.
        u32(static_cast<std::uint32_t>(bits));
        u32(static_cast<std::uint32_t>(bits >> 32));
    }
    // A section of 4-byte values, copied whole on a little-endian host.
    template <class T>
    void values(std::span<const T> v) {
        static_assert(sizeof(T) == 4);
        if constexpr (std::endian::native == std::endian::little) {
            // An empty span may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!v.empty()) std::memcpy(at, v.data(), 4 * v.size());
            at += 4 * v.size();
        } else {
            for (const T x : v) u32(std::bit_cast<std::uint32_t>(x));
        }
    }
};

// The matrix is borrowed, from the collated input or from IDENTITY_F32, and both outlive the
// encoding.
struct Occurrence {
    std::size_t ref;
    const std::array<float, 16>* matrix;
};

// One template record to be written; its occurrences are a contiguous run in the shared occurrence
// list.
struct WireGroup {
    std::size_t geometry;
    std::size_t first_occurrence;
    std::size_t occurrence_count;
};

// The finish list may be shorter than the refs; a ref past its end counts as having none. One
// finite value of the pair is enough.
bool finish_given(std::span<const std::pair<float, float>> finishes, std::size_t ref) {
    return ref < finishes.size() &&
           (std::isfinite(finishes[ref].first) || std::isfinite(finishes[ref].second));
}

float finish_or_nan(float v) {
    return std::isfinite(v) ? v : std::bit_cast<float>(WIRE_NAN);
}

// Does no bounds check of its own, so callers must have established that four bytes exist at this
// position.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

float read_f32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::bit_cast<float>(read_u32(b, at));
}

double read_f64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    // The widening cast has to come before the shift, since shifting a promoted int by 32 or more
    // is undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return std::bit_cast<double>(v);
}

// `count` 4-byte values from value `offset` of the section starting at byte `section`; false when
// any of them lies outside the blob.
template <typename T, typename Read>
bool read_values(std::span<const std::uint8_t> b, std::uint64_t section, std::uint64_t offset,
                 std::uint64_t count, std::vector<T>& out, Read read) {
    if (offset + count >= VALUE_INDEX_LIMIT) return false;
    const std::uint64_t start = section + 4 * offset;
    // Testing the start first keeps the subtraction from wrapping. With a 100-byte blob and start
    // 92, 8 bytes remain, so a count of 2 passes and 3 fails.
    if (start > b.size() || 4 * count > b.size() - start) return false;
    // Resized only after the range check, so a count the blob cannot back never causes an
    // allocation.
    out.resize(static_cast<std::size_t>(count));
    if constexpr (std::endian::native == std::endian::little) {
        static_assert(sizeof(T) == 4);
        if (count != 0) std::memcpy(out.data(), b.data() + start, 4 * count);
    } else {
        for (std::uint64_t i = 0; i < count; ++i)
            out[static_cast<std::size_t>(i)] = read(b, static_cast<std::size_t>(start + 4 * i));
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> wire::encode_refs(std::span<const InstanceMeshRef> refs,
                                            const Collated& collated) {
    // With no finishes the result is version 1 or 2, depending on whether some occurrence has a
    // tag.
    return encode_refs_with_finishes(refs, collated, {});
}

std::vector<std::uint8_t>
wire::encode_refs_with_finishes(std::span<const InstanceMeshRef> refs, const Collated& collated,
                                std::span<const std::pair<float, float>> finishes) {
    std::vector<WireGroup> groups;
    std::vector<Occurrence> occurrences;
    groups.reserve(collated.templates.size() + collated.flat.size());
    for (const InstanceTemplate& t : collated.templates) {
        // The run's start is taken before its occurrences are appended. Templates with 3 and 2
        // occurrences followed by one flat mesh start at 0, 3 and 5.
        groups.push_back({t.representative, occurrences.size(), t.occurrences.size()});
        for (const InstanceOccurrence& o : t.occurrences) occurrences.push_back({o.ref, &o.matrix});
    }
    // A flat mesh becomes a template with a single identity-placed instance, so the format needs
    // no separate record kind for it.
    for (std::size_t flat : collated.flat) {
        groups.push_back({flat, occurrences.size(), 1});
        occurrences.push_back({flat, &IDENTITY_F32});
    }

    // Geometry is counted once per group, however many occurrences share it.
    std::uint64_t p = 0, n = 0, x = 0;
    for (const WireGroup& g : groups) {
        p += refs[g.geometry].positions.size();
        n += refs[g.geometry].normals.size();
        x += refs[g.geometry].indices.size();
    }
    // Checked in 64 bits before the narrowing casts below; this also guarantees that the running
    // u32 offsets cannot wrap.
    if (groups.size() >= U32_LIMIT || occurrences.size() >= U32_LIMIT || p >= U32_LIMIT ||
        n >= U32_LIMIT || x >= U32_LIMIT) {
        std::fprintf(stderr,
                     "instanced shard exceeds u32 wire limits (pos=%llu idx=%llu); chunk it\n",
                     static_cast<unsigned long long>(p), static_cast<unsigned long long>(x));
        std::abort();
    }

    bool finished = false;
    bool tagged = false;
    for (const Occurrence& o : occurrences) {
        finished = finished || finish_given(finishes, o.ref);
        tagged = tagged || refs[o.ref].tag.has_value();
    }
    // The lowest version that holds the data is chosen for the whole shard, since all instances
    // share one stride. Base is 4 + 4 + 16 + 64 = 88 bytes, a tag makes 92, two finish floats make
    // 100. Version 3 includes the tag field even if nothing is tagged.
    const std::uint32_t version = finished ? 3 : tagged ? 2 : 1;
    const std::size_t stride = finished ? FINISHED_STRIDE : tagged ? TAGGED_STRIDE : BASE_STRIDE;

    // Must equal exactly what the writes below produce. One group with one version 1 occurrence, 9
    // positions, 9 normals and 3 indices takes 32 + 48 + 88 + 84 = 252 bytes.
    std::vector<std::uint8_t> bytes(HEADER_BYTES + TEMPLATE_BYTES * groups.size() +
                                    stride * occurrences.size() +
                                    4 * static_cast<std::size_t>(p + n + x));
    Writer w{bytes.data()};
    w.u32(SHARD_MAGIC);
    w.u32(version);
    w.u32(static_cast<std::uint32_t>(groups.size()));
    w.u32(static_cast<std::uint32_t>(occurrences.size()));
    w.u32(static_cast<std::uint32_t>(p));
    w.u32(static_cast<std::uint32_t>(n));
    w.u32(static_cast<std::uint32_t>(x));
    // Version 1 leaves this word zero, and the decoder doesn't consult it for that version.
    w.u32(version == 1 ? 0 : static_cast<std::uint32_t>(stride));

    // Offsets count values, not bytes, from the start of each section. Groups with 9 and 12
    // position values get offsets 0 and 9.
    std::uint32_t p_at = 0, n_at = 0, x_at = 0;
    for (const WireGroup& g : groups) {
        const InstanceMeshRef& r = refs[g.geometry];
        w.u32(p_at);
        w.u32(static_cast<std::uint32_t>(r.positions.size()));
        w.u32(n_at);
        w.u32(static_cast<std::uint32_t>(r.normals.size()));
        w.u32(x_at);
        w.u32(static_cast<std::uint32_t>(r.indices.size()));
        for (double o : r.origin) w.f64(o);
        p_at += static_cast<std::uint32_t>(r.positions.size());
        n_at += static_cast<std::uint32_t>(r.normals.size());
        x_at += static_cast<std::uint32_t>(r.indices.size());
    }
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const WireGroup& g = groups[gi];
        for (std::size_t k = 0; k < g.occurrence_count; ++k) {
            const Occurrence& o = occurrences[g.first_occurrence + k];
            const InstanceMeshRef& r = refs[o.ref];
            w.u32(static_cast<std::uint32_t>(gi));
            w.u32(r.express_id);
            for (float c : r.colour) w.f32(c);
            for (float m : *o.matrix) w.f32(m);
            // A missing tag and a tag of 0 are written alike; the decoder reports both as
            // untagged.
            if (version >= 2) w.u32(r.tag.value_or(0));
            if (version == 3) {
                // Once one occurrence has a finish, every record needs the two fields, so refs
                // beyond the list get NaN.
                const auto pair = o.ref < finishes.size()
                                      ? finishes[o.ref]
                                      : std::pair{std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<float>::quiet_NaN()};
                w.f32(finish_or_nan(pair.first));
                w.f32(finish_or_nan(pair.second));
            }
        }
    }
    // The sections must follow the same group order as the offsets accumulated above, with all
    // positions before all normals and all normals before all indices.
    for (const WireGroup& g : groups) w.values(refs[g.geometry].positions);
    for (const WireGroup& g : groups) w.values(refs[g.geometry].normals);
    for (const WireGroup& g : groups) w.values(refs[g.geometry].indices);
    return bytes;
}

std::optional<DecodedInstanced> wire_decode::decode_instanced(std::span<const std::uint8_t> b) {
    // The size test runs first because read_u32 is unchecked; 28 bytes cover the first seven
    // header words.
    if (b.size() < 28 || read_u32(b, 0) != SHARD_MAGIC) return std::nullopt;
    const std::uint32_t version = read_u32(b, 4);
    if (version == 0) return std::nullopt;
    std::uint64_t stride = BASE_STRIDE;
    if (version != 1) {
        if (b.size() < HEADER_BYTES) return std::nullopt;
        // Versions above 3 are accepted too: the stored stride lets the reader step over trailing
        // instance fields it doesn't know. Zero falls back to the base record.
        stride = read_u32(b, 28);
        if (stride == 0) stride = BASE_STRIDE;
    }
    if (stride % 4 != 0 || stride < BASE_STRIDE) return std::nullopt;
    const std::uint64_t t_count = read_u32(b, 8);
    const std::uint64_t i_count = read_u32(b, 12);
    const std::uint64_t p_count = read_u32(b, 16);
    const std::uint64_t n_count = read_u32(b, 20);
    // All factors are below 2^32, so these sums cannot overflow 64 bits.
    const std::uint64_t instances_start = HEADER_BYTES + TEMPLATE_BYTES * t_count;
    const std::uint64_t instances_end = instances_start + stride * i_count;
    const std::uint64_t positions_end = instances_end + 4 * p_count;
    const std::uint64_t normals_end = positions_end + 4 * n_count;
    if (instances_end > b.size()) return std::nullopt;

    DecodedInstanced out;
    out.templates.resize(static_cast<std::size_t>(t_count));
    for (std::uint64_t t = 0; t < t_count; ++t) {
        const std::size_t at = static_cast<std::size_t>(HEADER_BYTES + TEMPLATE_BYTES * t);
        DecodedTemplate& d = out.templates[static_cast<std::size_t>(t)];
        // Template offsets are relative to their section, and each slice is checked against the
        // blob's end by read_values.
        if (!read_values(b, instances_end, read_u32(b, at), read_u32(b, at + 4), d.positions,
                         read_f32) ||
            !read_values(b, positions_end, read_u32(b, at + 8), read_u32(b, at + 12), d.normals,
                         read_f32) ||
            !read_values(b, normals_end, read_u32(b, at + 16), read_u32(b, at + 20), d.indices,
                         read_u32))
            return std::nullopt;
        for (std::size_t a = 0; a < 3; ++a) d.origin[a] = read_f64(b, at + 24 + 8 * a);
        // An index past the template's own vertices would be read out of bounds by whoever
        // draws it, so such a blob is refused as a whole.
        const std::uint64_t vertices = d.positions.size() / 3;
        // Nine position values make three vertices, so index 2 passes and index 3 rejects the
        // blob.
        for (std::uint32_t index : d.indices)
            if (index >= vertices) return std::nullopt;
    }
    out.instances.resize(static_cast<std::size_t>(i_count));
    for (std::uint64_t i = 0; i < i_count; ++i) {
        const std::size_t at = static_cast<std::size_t>(instances_start + stride * i);
        DecodedInstance& d = out.instances[static_cast<std::size_t>(i)];
        d.template_ = read_u32(b, at);
        // Likewise an instance naming a template the blob does not hold.
        if (d.template_ >= t_count) return std::nullopt;
        d.express_id = read_u32(b, at + 4);
        for (std::size_t c = 0; c < 4; ++c) d.colour[c] = read_f32(b, at + 8 + 4 * c);
        for (std::size_t m = 0; m < 16; ++m) d.transform[m] = read_f32(b, at + 24 + 4 * m);
        // Presence of the tag is judged by stride, not version. At stride 100 the finish floats in
        // bytes 92 to 99 are passed over, not returned.
        if (stride >= TAGGED_STRIDE) {
            d.tag = read_u32(b, at + 88);
            d.tagged = d.tag != 0;
        }
    }
    return out;
}

} // namespace tessik::geometry::instancing
