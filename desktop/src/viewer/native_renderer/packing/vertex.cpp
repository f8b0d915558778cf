/*
 * Packs scene vertices into whichever record form costs the fewest bytes, and turns stored blocks
 * back into plain records. Encoding first tries quantising positions per slot, then lets a table
 * of distinct positions try to undercut that cost; no result means the 24-byte records stand. Both
 * smaller forms keep their positions in a float table beside the bytes, so bytes and table have to
 * travel together. Decoding checks sizes, row numbers and offsets against that table and gives up
 * on the whole block at the first mismatch. Translation edits a stored block in place, mostly
 * through the table.
 */
#include "viewer/native_renderer/packing/vertex.hpp"

#include "viewer/native_renderer/env.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"
#include "viewer/native_vertex/native_vertex.hpp"
#include "viewer/native_vertex/position_map.hpp"

#include <tessik/processing/processor.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace quovix::native_renderer::vertex {

static_assert(std::endian::native == std::endian::little,
              "vertex records are written in host order, which must be little-endian");

namespace {

using Vec3 = std::array<float, 3>;

constexpr std::size_t F32_STRIDE = 24;
constexpr std::size_t COMPACT_STRIDE = 20;
constexpr std::size_t DICTIONARY_STRIDE = 16;
// Six floats to a row makes the limit below 393209 / 6 = 65534 in whole rows, the last number
// under the 65535 escape marker.
constexpr std::size_t ROW_FLOATS = 6;
// The table may take another decode row while its index stays below ESCAPED_ROW.
constexpr std::size_t MAX_TABLE_FOR_ROW = 393'209;
constexpr std::uint64_t MAX_OFFSET = std::numeric_limits<std::uint32_t>::max();

// -1: the process's switch; 0 / 1: a test's answer.
std::atomic<int> F32_OVERRIDE{-1};
std::atomic<int> QUANT_OVERRIDE{-1};

// A forced answer is looked at before the environment, so a test can flip the switch even after
// the cell has been used.
bool f32_vertices() {
    static EnvCell cell;
    const int forced = F32_OVERRIDE.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    return env_is(cell, "QUOVIX_NATIVE_D22_F32_VERTICES", "1");
}

bool quant_vertices_only() {
    static EnvCell cell;
    const int forced = QUANT_OVERRIDE.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    return env_is(cell, "QUOVIX_NATIVE_D22_QUANT_VERTICES", "1");
}

// Copying bytes instead of casting the pointer keeps this valid at any address and for any field
// type, since nothing here guarantees that a byte buffer is aligned for T.
template <typename T>
void put(std::uint8_t* at, const T& value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T>
T get(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Colour, normal and slot: the last 12 bytes of every layout.
void put_tail(std::uint8_t* at, const SceneVertex& v) {
    std::memcpy(at, v.color.data(), 4);
    std::memcpy(at + 4, v.normal.data(), 4);
    put(at + 8, v.slot);
}
void get_tail(const std::uint8_t* at, SceneVertex& v) {
    std::memcpy(v.color.data(), at, 4);
    std::memcpy(v.normal.data(), at + 4, 4);
    v.slot = get<std::uint32_t>(at + 8);
}

bool finite(const Vec3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The cost is in bytes so that it compares directly with the size of the plain records and with
// the dictionary's running total.
struct Candidate {
    EncodedVertices encoded;
    std::uint64_t cost = 0; // vertex bytes + 4 per table float
};

// Quantises each slot's vertices against an origin and step of their own and stores what cannot be
// quantised as exact triplets behind those rows. Gives none when a triangle has an index out of
// range or corners in different slots, when a table offset would not fit 32 bits, when the result
// is no smaller than plain records, or when `exact` is set and precision was lost.
std::optional<Candidate> compact_candidate(std::span<const SceneVertex> vertices,
                                           std::span<const std::span<const std::uint32_t>> lists,
                                           bool exact, float world_scale) {
    const std::size_t n = vertices.size();
    // Vertex numbers are held as 32-bit values from here on.
    if (n > MAX_OFFSET) return std::nullopt;

    // Groups: runs of one slot in ascending slot order, input order within a slot.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    const auto by_slot = [&](std::uint32_t a, std::uint32_t b) {
        return vertices[a].slot < vertices[b].slot;
    };
    // The sort has to be stable, or local numbering within a slot would not follow input order.
    // Slots 5, 2, 5 give order 1, 0, 2: group 0 holds vertex 1, group 1 holds vertices 0 and 2, so
    // group_of is 1, 0, 1 and local_of is 0, 0, 1.
    if (!std::is_sorted(order.begin(), order.end(), by_slot)) {
        std::stable_sort(order.begin(), order.end(), by_slot);
    }
    std::vector<std::uint32_t> group_start; // into `order`, plus the end
    std::vector<std::uint32_t> group_of(n);
    std::vector<std::uint32_t> local_of(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (k == 0 || vertices[order[k]].slot != vertices[order[k - 1]].slot) {
            group_start.push_back(std::uint32_t(k));
        }
        group_of[order[k]] = std::uint32_t(group_start.size() - 1);
        local_of[order[k]] = std::uint32_t(k - group_start.back());
    }
    const std::size_t groups = group_start.size();
    // The closing entry lets the last group be measured like the others, as group_start[g + 1] -
    // group_start[g].
    group_start.push_back(std::uint32_t(n));

    // Each group's triangles in local indices, laid out group after group.
    std::vector<std::size_t> tri_start(groups + 1, 0);
    for (const std::span<const std::uint32_t>& list : lists) {
        for (std::size_t t = 0; t + 3 <= list.size(); t += 3) {
            const std::uint32_t a = list[t], b = list[t + 1], c = list[t + 2];
            // Checked before any lookup by these indices; the second pass below relies on it and
            // does not check again.
            if (a >= n || b >= n || c >= n) return std::nullopt;
            const std::uint32_t slot = vertices[a].slot;
            // Local indices mean something within one group only, so a triangle spanning two slots
            // cannot be expressed and ends the attempt.
            if (vertices[b].slot != slot || vertices[c].slot != slot) return std::nullopt;
            // Counts go one place to the right so that the running sum turns them into start
            // offsets: two triangles in group 0 and one in group 1 give 0, 6, 3 and then 0, 6, 9.
            tri_start[group_of[a] + 1] += 3;
        }
    }
    std::partial_sum(tri_start.begin(), tri_start.end(), tri_start.begin());
    std::vector<std::uint32_t> local_triangles(tri_start.back());
    {
        // A separate write position per group, because tri_start must keep the starts for slicing
        // the groups later.
        std::vector<std::size_t> fill(tri_start.begin(), tri_start.end() - 1);
        for (const std::span<const std::uint32_t>& list : lists) {
            for (std::size_t t = 0; t + 3 <= list.size(); t += 3) {
                std::size_t& at = fill[group_of[list[t]]];
                for (int corner = 0; corner < 3; ++corner) {
                    local_triangles[at++] = local_of[list[t + corner]];
                }
            }
        }
    }

    Candidate out;
    std::vector<std::uint8_t>& bytes = out.encoded.bytes;
    std::vector<float>& table = out.encoded.packed.position_table;
    bytes.resize(COMPACT_STRIDE * n);
    for (std::size_t i = 0; i < n; ++i)
        put_tail(bytes.data() + COMPACT_STRIDE * i + 8, vertices[i]);

    // Escaped vertices are collected first and written after all groups are done, so the decode
    // rows stay contiguous at the front of the table.
    std::vector<std::uint32_t> escapes;
    float max_error = 0.0f;
    std::vector<Vec3> group_positions;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::span<const std::uint32_t> members(order.data() + group_start[g],
                                                     group_start[g + 1] - group_start[g]);
        std::optional<native_vertex::PackedPositions> packed;
        // Once the row numbers run out, the remaining groups are escaped whole instead of failing
        // the encoding.
        if (table.size() <= MAX_TABLE_FOR_ROW) {
            group_positions.clear();
            for (const std::uint32_t v : members) group_positions.push_back(vertices[v].position);
            const std::span<const std::uint32_t> group_triangles(
                local_triangles.data() + tri_start[g], tri_start[g + 1] - tri_start[g]);
            packed = native_vertex::pack(
                group_positions,
                std::span<const std::span<const std::uint32_t>>(&group_triangles, 1), world_scale);
        }
        // A group that was not packed adds no row; all its vertices become exact triplets.
        if (!packed) {
            escapes.insert(escapes.end(), members.begin(), members.end());
            continue;
        }
        // The table holds nothing but whole rows during this loop, so the division is exact, and
        // the size check above keeps the result below the escape marker.
        const auto row = static_cast<std::uint16_t>(table.size() / ROW_FLOATS);
        table.insert(table.end(), packed->origin.begin(), packed->origin.end());
        table.insert(table.end(), packed->step.begin(), packed->step.end());
        for (std::size_t local = 0; local < members.size(); ++local) {
            const std::uint32_t v = members[local];
            if (packed->escaped[local]) {
                escapes.push_back(v);
                continue;
            }
            // Records are addressed by the original vertex number, not the sorted one, so the
            // caller's index lists still apply to the encoded block.
            std::uint8_t* at = bytes.data() + COMPACT_STRIDE * v;
            for (int axis = 0; axis < 3; ++axis) put(at + 2 * axis, packed->quantised[local][axis]);
            put(at + 6, row);
        }
        if (packed->max_error > max_error) max_error = packed->max_error;
    }
    // Must be taken before triplets are appended, since after that the table size no longer counts
    // rows alone.
    const std::size_t rows = table.size() / ROW_FLOATS;

    native_vertex::PositionMap triplets(escapes.size());
    for (const std::uint32_t v : escapes) {
        const Vec3& p = vertices[v].position;
        // The offset a new triplet would get; a position whose key is already known reuses the
        // earlier one. Behind two rows the first triplet sits at 12, the next distinct one at 15,
        // and a repeat of the first gets 12 again. It is kept in 64 bits so the range check sees
        // the value before narrowing.
        const std::uint64_t next = table.size();
        const auto [offset, added] =
            triplets.find_or_insert(native_vertex::position_key(p), std::uint32_t(next));
        if (added) {
            if (next > MAX_OFFSET) return std::nullopt;
            table.insert(table.end(), p.begin(), p.end());
        }
        std::uint8_t* at = bytes.data() + COMPACT_STRIDE * v;
        // Offset 70000 is stored as x = 4464 and y = 1, since 65536 + 4464 = 70000.
        put(at, offset); // low half in x, high half in y
        put(at + 4, std::uint16_t{0});
        put(at + 6, ESCAPED_ROW);
    }

    out.cost = COMPACT_STRIDE * n + 4 * std::uint64_t(table.size());
    // Each record saves 4 bytes, the price of one table float, so the table must hold fewer floats
    // than there are vertices. With 100 vertices, one row and 10 distinct escapes it holds 36
    // floats: 2000 + 144 = 2144 against 2400. Empty input stops here too, as 0 >= 0.
    if (out.cost >= F32_STRIDE * n) return std::nullopt;
    // A quantised result is still accepted under `exact` when the packer reports no error at all.
    if (exact && max_error != 0.0f) return std::nullopt;
    out.encoded.packed.escaped = escapes.size();
    out.encoded.packed.max_error_metres = max_error;
    out.encoded.packed.decode_rows = std::uint32_t(rows);
    out.encoded.packed.dictionary = false;
    return out;
}

// The dictionary form when it costs strictly less than `to_beat`, else none; `overflow` set when
// its table outgrew u32 offsets, which rules out every encoding.
std::optional<EncodedVertices> dictionary_candidate(std::span<const SceneVertex> vertices,
                                                    std::uint64_t to_beat, bool& overflow) {
    const std::size_t n = vertices.size();
    const std::uint64_t fixed = DICTIONARY_STRIDE * std::uint64_t(n);
    // The records alone may already cost too much, in which case no table is built; empty input
    // also ends here.
    if (fixed >= to_beat) return std::nullopt;
    EncodedVertices out;
    std::vector<float>& table = out.packed.position_table;
    out.bytes.resize(DICTIONARY_STRIDE * n);
    native_vertex::PositionMap triplets(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = vertices[i].position;
        const std::uint64_t next = table.size();
        const auto [offset, added] =
            triplets.find_or_insert(native_vertex::position_key(p), std::uint32_t(next));
        if (added) {
            if (next > MAX_OFFSET) {
                overflow = true;
                return std::nullopt;
            }
            table.insert(table.end(), p.begin(), p.end());
            // The cost only grows from here on.
            if (fixed + 4 * std::uint64_t(table.size()) >= to_beat) return std::nullopt;
        }
        std::uint8_t* at = out.bytes.data() + DICTIONARY_STRIDE * i;
        put(at, offset);
        put_tail(at + 4, vertices[i]);
    }
    out.packed.escaped = n;
    out.packed.max_error_metres = 0.0f;
    out.packed.decode_rows = 0;
    out.packed.dictionary = true;
    return out;
}

} // namespace

// 0.5 scales to 127.5 and becomes 128; infinities end up at 0 or 255.
std::uint8_t color_byte(float channel) {
    // std::max first, so a NaN channel reads as 0.
    const float clamped = std::min(1.0f, std::max(0.0f, channel));
    return static_cast<std::uint8_t>(std::clamp(std::round(clamped * 255.0f), 0.0f, 255.0f));
}

std::array<std::uint8_t, 4> color_bytes(const std::array<float, 4>& rgba) {
    return {color_byte(rgba[0]), color_byte(rgba[1]), color_byte(rgba[2]), color_byte(rgba[3])};
}

// The switch for plain records is tested first and so wins when both switches are on.
std::optional<EncodedVertices>
encoded_vertices(std::span<const SceneVertex> vertices,
                 std::span<const std::span<const std::uint32_t>> index_lists, bool exact,
                 float world_scale) {
    if (f32_vertices()) return std::nullopt;
    std::optional<Candidate> compact = compact_candidate(vertices, index_lists, exact, world_scale);
    if (quant_vertices_only()) {
        if (!compact) return std::nullopt;
        return std::move(compact->encoded);
    }
    // Without a compact form the dictionary competes with the plain records. Take 24 vertices on 8
    // distinct positions: compact with one row and no escapes costs 480 + 24 = 504, the dictionary
    // 384 + 96 = 480, so the dictionary is returned.
    const std::uint64_t to_beat = compact ? compact->cost : F32_STRIDE * vertices.size();
    bool overflow = false;
    if (std::optional<EncodedVertices> dictionary =
            dictionary_candidate(vertices, to_beat, overflow)) {
        return dictionary;
    }
    if (!compact || overflow) return std::nullopt;
    return std::move(compact->encoded);
}

std::uint32_t mesh_normal_in_frame(const tessik::processing::MeshData& mesh, std::size_t k,
                                   const WorldFrame& frame) {
    // Covers a mesh without normals as well, and the division ignores an incomplete last triple.
    if (k >= mesh.normals.size() / 3) return 0;
    const double nx = mesh.normals[3 * k];
    const double ny = mesh.normals[3 * k + 1];
    const double nz = mesh.normals[3 * k + 2];
    const std::array<double, 3> b0 = frame.world_axis(0), b1 = frame.world_axis(1),
                                b2 = frame.world_axis(2);
    Vec3 n{};
    for (int axis = 0; axis < 3; ++axis) {
        // The frame's axes act as matrix columns weighted by the normal's components; the sum is
        // formed in double and narrowed once.
        n[axis] = static_cast<float>(b0[axis] * nx + b1[axis] * ny + b2[axis] * nz);
    }
    if (!finite(n)) return 0;
    const float squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Finite components can still overflow when squared, and a length below about 1e-6 gives no
    // dependable direction.
    if (!std::isfinite(squared) || squared < 1e-12f) return 0;
    const float length = std::sqrt(squared);
    std::uint32_t packed = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // A direction of (0, 0, -1) gives -127 on z, byte 0x81, and the word 0x810000. The largest
        // component of a unit vector is at least 0.577, which rounds to 73, so a usable normal
        // cannot come out as the 0 that stands for none.
        const float c = std::clamp(std::round(n[axis] / length * 127.0f), -128.0f, 127.0f);
        // Going through an unsigned byte stops a negative value's sign from spilling into the
        // higher bytes of the word.
        const auto byte = static_cast<std::uint8_t>(static_cast<std::int8_t>(c));
        packed |= std::uint32_t(byte) << (8 * axis);
    }
    return packed;
}

std::array<std::int8_t, 4> normal_bytes(std::uint32_t packed) {
    return {static_cast<std::int8_t>(packed & 0xFF), static_cast<std::int8_t>((packed >> 8) & 0xFF),
            static_cast<std::int8_t>((packed >> 16) & 0xFF),
            static_cast<std::int8_t>((packed >> 24) & 0xFF)};
}

namespace {

// Whether `bytes` holds exactly `count` records of `stride` bytes.
bool holds_records(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t stride) {
    // Dividing the limit first keeps stride * count from wrapping round to a size that happens to
    // match.
    return count <= std::numeric_limits<std::size_t>::max() / stride &&
           bytes.size() == stride * count;
}

std::optional<std::vector<SceneVertex>> decode_f32(std::span<const std::uint8_t> bytes,
                                                   std::size_t count) {
    if (!holds_records(bytes, count, F32_STRIDE)) return std::nullopt;
    std::vector<SceneVertex> out(count);
    // The records are laid out in memory as they are stored, so one copy fills them all. An empty
    // vector may have a null data pointer, which memcpy does not accept even for zero bytes.
    if (count > 0) std::memcpy(out.data(), bytes.data(), bytes.size());
    for (const SceneVertex& v : out) {
        if (!finite(v.position)) return std::nullopt;
    }
    return out;
}

std::optional<std::vector<SceneVertex>> decode_compact(const CachedCompact& encoding,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::size_t count) {
    const std::vector<float>& table = encoding.position_table;
    if (!holds_records(bytes, count, COMPACT_STRIDE)) return std::nullopt;
    // With all claimed rows known to be present, checking w against decode_rows is enough to keep
    // the row reads below inside the table.
    if (table.size() < ROW_FLOATS * std::uint64_t(encoding.decode_rows)) return std::nullopt;
    std::vector<SceneVertex> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = bytes.data() + COMPACT_STRIDE * i;
        const auto w = get<std::uint16_t>(at + 6);
        SceneVertex& v = out[i];
        if (w == ESCAPED_ROW) {
            // Widened to 64 bits so that adding 3 to an offset near the 32-bit limit cannot wrap
            // past the check.
            const std::uint64_t offset = get<std::uint32_t>(at);
            if (offset + 3 > table.size()) return std::nullopt;
            std::copy_n(table.begin() + std::ptrdiff_t(offset), 3, v.position.begin());
        } else {
            if (w >= encoding.decode_rows) return std::nullopt;
            const float* row = table.data() + ROW_FLOATS * w;
            for (int axis = 0; axis < 3; ++axis) {
                // With origin 10, step 0.5 and a stored 4 the coordinate is 10 + 2 = 12.
                const float q = get<std::uint16_t>(at + 2 * axis);
                // Multiply, then add, in single precision: what the shader computes.
                const float scaled = q * row[3 + axis];
                v.position[axis] = row[axis] + scaled;
            }
        }
        // Tested on the result because a stored row may itself be non-finite or overflow when
        // scaled.
        if (!finite(v.position)) return std::nullopt;
        get_tail(at + 8, v);
    }
    return out;
}

std::optional<std::vector<SceneVertex>> decode_dictionary(const CachedDictionary& encoding,
                                                          std::span<const std::uint8_t> bytes,
                                                          std::size_t count) {
    const std::vector<float>& table = encoding.position_table;
    if (!holds_records(bytes, count, DICTIONARY_STRIDE)) return std::nullopt;
    std::vector<SceneVertex> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = bytes.data() + DICTIONARY_STRIDE * i;
        const std::uint64_t offset = get<std::uint32_t>(at);
        if (offset + 3 > table.size()) return std::nullopt;
        SceneVertex& v = out[i];
        std::copy_n(table.begin() + std::ptrdiff_t(offset), 3, v.position.begin());
        if (!finite(v.position)) return std::nullopt;
        get_tail(at + 4, v);
    }
    return out;
}

} // namespace

std::optional<std::vector<SceneVertex>> decode_cached_vertices(const CachedVertexEncoding& encoding,
                                                               std::span<const std::uint8_t> bytes,
                                                               std::size_t vertex_count) {
    if (const auto* compact = std::get_if<CachedCompact>(&encoding)) {
        return decode_compact(*compact, bytes, vertex_count);
    }
    if (const auto* dictionary = std::get_if<CachedDictionary>(&encoding)) {
        return decode_dictionary(*dictionary, bytes, vertex_count);
    }
    return decode_f32(bytes, vertex_count);
}

// The plain form is changed in the bytes, the other two in the table alone, where a triplet shared
// by many vertices moves once for all of them.
void translate_encoded_positions(CachedVertexEncoding& encoding, std::vector<std::uint8_t>& bytes,
                                 const std::array<float, 3>& offset) {
    // Adding +0 would still turn a -0 coordinate into +0.
    if (offset[0] == 0.0f && offset[1] == 0.0f && offset[2] == 0.0f) return;
    if (std::holds_alternative<CachedF32>(encoding)) {
        // A block that is not a whole number of records is left as it was.
        if (bytes.empty() || bytes.size() % F32_STRIDE != 0) return;
        for (std::size_t at = 0; at < bytes.size(); at += F32_STRIDE) {
            for (int axis = 0; axis < 3; ++axis) {
                std::uint8_t* p = bytes.data() + at + 4 * axis;
                put(p, get<float>(p) + offset[axis]);
            }
        }
        return;
    }
    if (auto* compact = std::get_if<CachedCompact>(&encoding)) {
        std::vector<float>& table = compact->position_table;
        // Capped by the table size, so a row count larger than the table cannot lead the loop past
        // its end.
        const std::size_t row_floats =
            std::min<std::uint64_t>(ROW_FLOATS * std::uint64_t(compact->decode_rows), table.size());
        for (std::size_t i = 0; i < row_floats; ++i) {
            // Of each six floats the first three are the origin; the other three are steps, which
            // a shift must not change.
            if (i % ROW_FLOATS < 3) table[i] += offset[i % ROW_FLOATS];
        }
        // Triplets begin right after the rows, so the axis is counted from there: with one row,
        // floats 0 to 2 move, 3 to 5 stay, and 6, 7, 8 take x, y, z.
        for (std::size_t i = row_floats; i < table.size(); ++i) {
            table[i] += offset[(i - row_floats) % 3];
        }
        return;
    }
    std::vector<float>& table = std::get<CachedDictionary>(encoding).position_table;
    for (std::size_t i = 0; i < table.size(); ++i) table[i] += offset[i % 3];
}

namespace testing {

// Relaxed ordering is enough because each switch is a lone value that publishes no other data.
void override_switches(std::optional<bool> f32_vertices, std::optional<bool> quant_vertices) {
    F32_OVERRIDE.store(f32_vertices ? int(*f32_vertices) : -1, std::memory_order_relaxed);
    QUANT_OVERRIDE.store(quant_vertices ? int(*quant_vertices) : -1, std::memory_order_relaxed);
}

} // namespace testing

} // namespace quovix::native_renderer::vertex
