// The three vertex layouts a batch reaches the GPU in, byte for byte, and the choice between
// them. Every record is little-endian and packed:
//   SceneVertex (24 B): position f32 x 3, colour RGBA8, normal snorm8 x 3 + 0, slot u32
//                       (bit 31: an unlit line vertex).
//   compact (20 B):     u16 x, y, z, w; then colour, normal, slot. w < 65535 names a decode
//                       row (origin x 3, step x 3 at float 6w of the position table); w = 65535
//                       escapes the vertex: x | y << 16 is the float offset of its exact triplet.
//   dictionary (16 B):  u32 float offset of the position triplet; then colour, normal, slot.
// The CPU decode here computes exactly what the shader computes (multiply, then add, in single
// precision), so this file is built without floating-point contraction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace tessik::processing {
struct MeshData;
}

namespace quovix::native_renderer {
struct WorldFrame;
}

namespace quovix::native_renderer::vertex {

struct SceneVertex {
    std::array<float, 3> position{};
    std::array<std::uint8_t, 4> color{};
    std::array<std::int8_t, 4> normal{}; // all four 0: no normal
    std::uint32_t slot = 0;
    bool operator==(const SceneVertex&) const = default;
};
static_assert(sizeof(SceneVertex) == 24);

inline constexpr std::uint32_t UNLIT_LINE_BIT = 0x80000000u;
inline constexpr std::uint16_t ESCAPED_ROW = 65535;

// What accompanies an encoded vertex block.
struct PackedVertexBatch {
    std::vector<float> position_table;
    // Compact: the vertices stored as escape triplets; dictionary: every vertex.
    std::uint64_t escaped = 0;
    float max_error_metres = 0.0f; // dictionary: 0
    std::uint32_t decode_rows = 0; // dictionary: 0
    bool dictionary = false;
    bool operator==(const PackedVertexBatch&) const = default;
};

// An encoded block: its vertex bytes (20 or 16 per vertex) and its table.
struct EncodedVertices {
    std::vector<std::uint8_t> bytes;
    PackedVertexBatch packed;
    bool operator==(const EncodedVertices&) const = default;
};

// The stored form of the same choice (the geometry cache): plain 24-byte records, compact
// (table and row count) or dictionary (table).
struct CachedF32 {
    bool operator==(const CachedF32&) const = default;
};
struct CachedCompact {
    std::vector<float> position_table;
    std::uint32_t decode_rows = 0;
    bool operator==(const CachedCompact&) const = default;
};
struct CachedDictionary {
    std::vector<float> position_table;
    bool operator==(const CachedDictionary&) const = default;
};
using CachedVertexEncoding = std::variant<CachedF32, CachedCompact, CachedDictionary>;

// round(clamp(c, 0, 1) * 255), half away from zero.
std::uint8_t color_byte(float channel);
std::array<std::uint8_t, 4> color_bytes(const std::array<float, 4>& rgba);

// The smaller encoding of `vertices` when one beats the 24-byte records (compact, or a
// dictionary strictly cheaper than that), else none. `index_lists` are triangle lists (a
// trailing partial triangle ignored); `exact` refuses a lossy compact result; `world_scale`
// turns the vertices' units into metres for the error bound. QUOVIX_NATIVE_D22_F32_VERTICES=1
// turns every encoding off, QUOVIX_NATIVE_D22_QUANT_VERTICES=1 the dictionary attempt.
std::optional<EncodedVertices>
encoded_vertices(std::span<const SceneVertex> vertices,
                 std::span<const std::span<const std::uint32_t>> index_lists, bool exact,
                 float world_scale);

// The packed normal (x | y << 8 | z << 16 as signed bytes) of mesh vertex `k` rotated into the
// model frame; 0 without a usable normal.
std::uint32_t mesh_normal_in_frame(const tessik::processing::MeshData& mesh, std::size_t k,
                                   const WorldFrame& frame);
// The same word as the record's four normal bytes.
std::array<std::int8_t, 4> normal_bytes(std::uint32_t packed);

// The records of a stored block, or none when it does not match its encoding.
std::optional<std::vector<SceneVertex>> decode_cached_vertices(const CachedVertexEncoding& encoding,
                                                               std::span<const std::uint8_t> bytes,
                                                               std::size_t vertex_count);

// Moves every position of the block by `offset` (decode origins and escape triplets for the
// compact form; the quantised coordinates and steps stay).
void translate_encoded_positions(CachedVertexEncoding& encoding, std::vector<std::uint8_t>& bytes,
                                 const std::array<float, 3>& offset);

namespace testing {
// Replaces the once-per-process readings of QUOVIX_NATIVE_D22_F32_VERTICES and
// QUOVIX_NATIVE_D22_QUANT_VERTICES (true: on, false: off); none goes back to the switch.
void override_switches(std::optional<bool> f32_vertices, std::optional<bool> quant_vertices);
} // namespace testing

} // namespace quovix::native_renderer::vertex
