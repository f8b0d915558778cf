// Repeated geometry as one template mesh and one 100-byte record per occurrence: the group the
// IFC loader builds from the engine's template meshes and instance records on the load worker
// (`build_instanced_groups_in_frame`), and the pure rules the renderer's upload shares with it
// (the scale of the occurrence matrices, the fit-sample stride).
//
// `InstanceRaw` is the scene shader's per-instance input (locations 4 to 10), little-endian:
//   0   model matrix, four columns of four f32 (translation in the fourth)   locations 4-7
//   64  colour red, green, blue, alpha as f32                                 location 8
//   80  entity slot, u32                                                      location 9
//   84  bounding sphere in the model frame: centre x, y, z, radius (f32)      location 10
#pragma once

#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/packing/vertex.hpp"
#include "viewer/native_renderer/scene/world_frame.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace tessik::processing {
struct MeshData;
struct InstanceRecord;
} // namespace tessik::processing

namespace quovix::native_renderer::model {

struct InstanceRaw {
    std::array<float, 16> model{}; // column-major
    std::array<float, 4> color{};
    std::uint32_t slot = 0;
    std::array<float, 4> sphere{}; // centre x, y, z, radius
    bool operator==(const InstanceRaw&) const = default;
};
static_assert(sizeof(InstanceRaw) == 100);
static_assert(offsetof(InstanceRaw, color) == 64);
static_assert(offsetof(InstanceRaw, slot) == 80);
static_assert(offsetof(InstanceRaw, sphere) == 84);

// Occurrences with an alpha below this are drawn with the transparent ones.
inline constexpr float OPAQUE_ALPHA = 0.99f;
// At most this many occurrence centres are kept for camera fitting.
inline constexpr std::size_t MAX_FIT_SAMPLES = 64;

// One distinct geometry id: its template in the model frame, relative to the model's anchor,
// and its occurrences.
struct InstancedGroup {
    std::vector<vertex::SceneVertex> template_vertices; // alpha 255, slot 0
    std::vector<std::uint32_t> template_indices;        // three per triangle
    std::vector<std::uint32_t> edge_indices;            // two per crease edge
    std::vector<InstanceRaw> opaque;
    std::vector<InstanceRaw> transparent;
    InstancedGeometry geometry; // for picking and the spatial queries
    std::vector<std::array<float, 3>> fit_samples;
    std::vector<std::uint32_t> slots; // every occurrence's, in input order

    std::size_t occurrence_count() const { return opaque.size() + transparent.size(); }
};

using SlotOf = packing::SlotOf;

// One group per geometry id that has a template (the first mesh with positions carrying that
// id) and at least one occurrence, in ascending id order; occurrences without a template are
// dropped. `anchor` is the point the model's render positions are relative to, `frame` the
// model's placed frame. `slot_of` is called once per occurrence of an id with a template, also
// for a group dropped because its template has no triangles. Never fails.
std::vector<InstancedGroup>
build_instanced_groups_in_frame(std::span<const tessik::processing::MeshData> meshes,
                                std::span<const tessik::processing::InstanceRecord> occurrences,
                                const std::array<double, 3>& anchor, const WorldFrame& frame,
                                const SlotOf& slot_of);

// The same groups from a geometry cache replay: the cached templates (the first of each key
// wins) and occurrences, the frame carried through `placement` (row-major). Template positions
// are the cached mesh positions plus the template origin through that frame, minus `anchor`;
// normals are kept as stored when `orientation_unchanged`, else rotated by the placement and
// repacked. Fails only when a template's index bytes do not decode, and then builds nothing.
std::expected<std::vector<InstancedGroup>, native_geometry_cache::Error>
build_instanced_groups_from_cache(
    std::span<const native_geometry_cache::CachedTemplate> templates,
    std::span<const native_geometry_cache::CachedOccurrence> occurrences,
    const std::array<double, 3>& anchor, const WorldFrame& frame,
    const std::array<double, 16>& placement, bool orientation_unchanged, const SlotOf& slot_of);

// The stride of the fit samples over `total` occurrences: max(1, ceil(total / 64)).
std::size_t fit_sample_stride(std::size_t total);
// The largest Frobenius norm of the occurrences' upper-left 3 x 3 parts, opaque then
// transparent; 1 when there is none larger, NaN norms ignored.
float occurrence_scale(std::span<const InstanceRaw> opaque,
                       std::span<const InstanceRaw> transparent);

namespace detail {
// What one occurrence contributes, whichever builder read it.
struct OccurrenceInput {
    const std::array<float, 16>* transform = nullptr; // row-major, in mesh coordinates
    std::array<float, 4> color{};
    std::uint32_t express_id = 0;
};
// The group of a template whose vertices and indices (and, with `edges_given`, crease edges)
// are set: occurrences, sphere, fit samples and CPU copy; none when it is dropped (no
// triangles, no occurrence, or an index beyond the vertices), after the slots were taken.
std::optional<InstancedGroup> complete_group(InstancedGroup g,
                                             std::span<const OccurrenceInput> occurrences,
                                             const std::array<double, 3>& anchor,
                                             const WorldFrame& frame, const SlotOf& slot_of,
                                             bool edges_given);
} // namespace detail

} // namespace quovix::native_renderer::model
