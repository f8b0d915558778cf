// The packed buffers through which the engine compiled for the page hands its results to the
// page: one little-endian buffer per call, a header of u32 fields, a record table and pools, each
// pool aligned to its element size so that the page reads it through typed views of one copy.
// The layouts (field by field) are in README.md beside this file; the constants here are the
// page's own (web/src/workers/engine_instance.ts reads them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/processing/processor.hpp"

namespace tessik::processing::page_engine {

// "TQ" and two letters, read as a little-endian u32.
constexpr std::uint32_t magic(char a, char b) {
    return std::uint32_t{'T'} | std::uint32_t{'Q'} << 8 | std::uint32_t(a) << 16 |
           std::uint32_t(b) << 24;
}
inline constexpr std::uint32_t LAYOUT_VERSION = 1;
// The batch's layout took texture pools in its second version.
inline constexpr std::uint32_t BATCH_LAYOUT_VERSION = 2;
inline constexpr std::uint32_t BATCH_MAGIC = magic('M', 'B');
inline constexpr std::uint32_t PREPASS_MAGIC = magic('P', 'P');
inline constexpr std::uint32_t SHARD_MAGIC = magic('S', 'S');
inline constexpr std::uint32_t SIMPLIFY_MAGIC = magic('S', 'R');
inline constexpr std::uint32_t SIMPLIFY_INPUT_MAGIC = magic('S', 'I');

// A batch's header, each of its mesh records and each of its texture records, in u32 slots.
inline constexpr std::size_t BATCH_HEADER_WORDS = 12;
inline constexpr std::size_t BATCH_RECORD_WORDS = 16;
inline constexpr std::size_t BATCH_TEXTURE_WORDS = 8;
// The pixel bytes one batch carries at most; textures past it leave their meshes flat.
inline constexpr std::size_t BATCH_PIXEL_BUDGET = std::size_t{512} << 20;

// The class code of a record (the low 6 bits of the index's class column) from its keyword as
// written: the relations and style records a sharded scan hands to the style workers.
enum class RecordClass : std::uint8_t {
    Other = 0,
    StyledItem = 4,
    ColourMap = 5,
    MaterialDefinition = 6,
    MaterialRelation = 7,
    Voids = 8,
    Fills = 9,
    Aggregates = 10,
};
RecordClass record_class(std::string_view keyword);

// Appends values at aligned offsets.
class PackWriter {
public:
    std::size_t size() const { return bytes_.size(); }
    void align(std::size_t to) { bytes_.resize((bytes_.size() + to - 1) / to * to); }
    // Reserves `n` zeroed u32 slots (a header or a record table) and gives their offset.
    std::size_t words(std::size_t n) {
        align(4);
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 4 * n);
        return at;
    }
    template <class T>
    void set(std::size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
    }
    // Appends the values at the next offset aligned to their size; gives that offset.
    template <class T>
    std::size_t put(std::span<const T> values) {
        align(alignof(T) < 4 ? 1 : sizeof(T));
        const std::size_t at = bytes_.size();
        bytes_.resize(at + values.size_bytes());
        if (!values.empty()) std::memcpy(bytes_.data() + at, values.data(), values.size_bytes());
        return at;
    }
    // Appends the bytes where the last value ended, without alignment.
    void append(std::span<const std::uint8_t> raw) {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    }
    std::size_t put_text(std::string_view text) {
        return put(std::span<const char>(text.data(), text.size()));
    }
    std::vector<std::uint8_t> take() {
        align(8);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// A reader over a caller's buffer: every read is bounds-checked, a short buffer gives none.
class PackReader {
public:
    explicit PackReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <class T>
    std::optional<std::span<const T>> take(std::size_t count) {
        const std::size_t align = sizeof(T) < 4 ? 1 : sizeof(T);
        const std::size_t at = (at_ + align - 1) / align * align;
        if (at > bytes_.size() || count > (bytes_.size() - at) / sizeof(T)) return std::nullopt;
        at_ = at + count * sizeof(T);
        return std::span<const T>(reinterpret_cast<const T*>(bytes_.data() + at), count);
    }
    template <class T>
    std::optional<T> one() {
        auto s = take<T>(1);
        if (!s) return std::nullopt;
        return (*s)[0];
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The page's frame: Y up, relative to the frame's offset (Z up, metres).
struct PageFrame {
    std::array<double, 3> rtc_offset{};
};

// The meshes of one batch call, packed. Meshes without positions are left out, as the desktop's
// geometry reply leaves them out; positions become (origin + position − offset) turned to Y up,
// normals turned likewise, a normal list that does not match the positions becomes zeros.
//
// Header (12 u32): magic "TQMB", version 2, mesh count N, vertex count V, index count I,
// type-name bytes S, diagnostics JSON bytes D, placed meshes P, texture coordinate pairs U,
// textures T, pixel bytes X, 0. Then N records of 16 u32: express id, kind, first vertex, vertex
// count, first index, index count, name offset, name length, colour RGBA (4 f32), placement slot
// (0 none, else 1 + its place in the placement pool), texture slot (0 none, else 1 + its place in
// the texture table), first coordinate pair (its vertex count of pairs follow), 0.
// Then positions (3V f32), normals (3V f32), indices (I u32, per mesh from 0), names (S bytes),
// diagnostics (D bytes), placements (16P f64): each mesh's object-to-world matrix in the same
// frame as its positions (translation less the offset, Y up), column order. A mesh the engine
// placed in world coordinates without an object frame has none. Then texture coordinates (2U
// f32 as the meshes carry them: u as the file gives it, v = 1 − t, down from the image's top
// row), the texture table (T records of 8 u32: texture id, width, height, wraps (1 repeat in s,
// 2 repeat in t), pixel offset and byte count in the pixel pool, 0, 0) and the pixels (X bytes,
// RGBA, each image's rows from its top row down). A texture appears once per batch whatever the
// number of its meshes; a mesh whose texture has no pixels (an image named by address), whose size
// does not match its pixels or whose coordinates are not two finite numbers a vertex goes
// untextured.
std::vector<std::uint8_t> pack_batch(std::span<const MeshData> meshes, const PageFrame& frame,
                                     std::string_view diagnostics_json);

// One scan of [start, end) of the source.
struct ShardScan {
    std::vector<std::uint32_t> ids, starts, lengths;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint32_t> oversized_starts;
    std::uint32_t handoff = 0;
    std::int32_t malformed_start = -1;
};
// The records that begin in [start, end): `handoff` is the start of the first record at or after
// `end` (the length when none), as a scan begun there would find it.
ShardScan scan_shard(std::string_view bytes, std::size_t start, std::size_t end);

// Header (8 u32): magic "TQSS", version, record count E, oversized count K, handoff, malformed
// start (i32, −1 none), 0, 0. Then ids, starts, lengths (E u32 each), oversized starts (K u32),
// classes (E u8).
std::vector<std::uint8_t> pack_shard(const ShardScan& scan);

// The flattened mesh pools both the simplification and the GLB assembly take (layout below), as
// views into the input; none when the header or the counts do not describe the input exactly.
struct MeshPools {
    std::uint32_t meshes = 0;
    double unit_scale = 1.0;
    std::array<double, 3> extra{};
    std::span<const float> positions, normals, colors;
    std::span<const std::uint32_t> indices, vertex_counts, index_counts, ids, classes, has_matrix,
        levels, requested;
    std::span<const double> origins, matrices;
};

std::optional<MeshPools> read_mesh_pools(std::span<const std::uint8_t> input);

// Simplification over flattened mesh pools. Input, header (8 u32): magic "TQSI", version, mesh
// count M, vertex count V, index count I, requested id count R, 0, 0; f64 unit scale, f64 × 3
// extra offset (Z up, added to the local positions' world points); positions (3V f32), normals
// (3V f32, zeros where a mesh had none), indices (I u32), per mesh vertex counts and index counts
// (M u32 each), RGBA (4M f32), origins (3M f64), express ids (M u32), geometry classes (M u32),
// local-to-world matrices (16M f64, column order, Y up), matrix presence flags (M u32), levels
// (M u32), requested ids (R u32).
//
// Only meshes of geometry class 0 with at least 3 indices take part; a requested id without one
// is skipped with "no-records", one the engine refuses with the refusal's text. Output, header
// (12 u32): magic "TQSR", version, element count K, skipped count Q, render vertices RV, render
// indices RI, local vertices LV, local indices LI, reason bytes T, 0 × 3. Then K records of 16
// u32: express id, level, render first vertex, render vertex count, render first index, render
// index count, local first vertex, local vertex count, local first index, local index count,
// triangles before, triangles after, cavities dropped, the element's largest input mesh (index
// into the input meshes), 0, 0. Then render origins (3K f64), local positions (3LV f64), render
// positions and normals (3RV f32 each), render indices (RI u32), local indices (LI u32), skipped
// ids, reason offsets and reason lengths (Q u32 each), reasons (T bytes).
std::expected<std::vector<std::uint8_t>, std::string>
simplify_pools(std::span<const std::uint8_t> input);

// GLB assembly over the same pools (the simplification fields are read and ignored): one node
// per mesh of geometry class 0, in the page's Y-up frame. The reply is the file itself.
std::expected<std::vector<std::uint8_t>, std::string>
assemble_glb_pools(std::span<const std::uint8_t> input);

} // namespace tessik::processing::page_engine
