// The parts of a product as the router delivers them: one mesh per placement frame. Meshes whose
// origins lie within 1000 m of each other on every axis share a part; farther ones get parts of
// their own, so no f32 mesh has to hold coordinates far from its origin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::frame_parts {

using Box6 = std::array<float, 6>;

struct SourcePart {
    Mesh mesh;
    // Minimum x, y, z then maximum x, y, z of the mesh before world placement.
    std::optional<Box6> bounds;
};

// The far parts of a merged product.
using FrameParts = std::vector<SourcePart>;
// The parts of one mapped source being expanded.
using SourceParts = std::vector<SourcePart>;

// Origins are in the same frame unless some axis is 1000.0 or more apart; a NaN difference is
// treated as close.
bool same_frame(const std::array<double, 3>& a, const std::array<double, 3>& b);

// The first mesh in the same frame as `origin`, in list order.
std::optional<std::size_t> matching_frame(const std::vector<Mesh>& meshes,
                                          const std::array<double, 3>& origin);
// Merges `mesh` into the accumulator; false when the account refused the bytes.
bool merge_admitted(Mesh& accumulator, const Mesh& mesh);
// The same for a mesh the caller gives up: an empty accumulator takes its buffers.
bool merge_admitted(Mesh& accumulator, Mesh&& mesh);

// The union of two boxes; a NaN component of `add` is ignored.
void unite(Box6& into, const Box6& add);

// Merges the mesh into the first part of its frame, or adds a part; the part's bounds are united
// with `bounds`. False when the account refused the merge's bytes: the mesh is left out.
bool merge_frame_part(FrameParts& parts, const Mesh& mesh, const std::optional<Box6>& bounds);
// As above for a mapped source's parts, bounds taken from the mesh; a mesh without positions is
// ignored, and a merge where either side has no bounds leaves the part without.
void merge_source_part(SourceParts& parts, const Mesh& mesh);
// Each part's mesh with its bounds as local bounds; no parts give one empty mesh.
Result<std::vector<Mesh>> into_parts(SourceParts&& parts);

// One mesh when all lie in one frame (none gives an empty mesh); otherwise the error naming how
// far apart they lie.
Result<Mesh> single_frame(std::uint32_t element, std::vector<Mesh>&& meshes);
Result<Mesh> single_frame_source(std::string_view label, std::uint32_t id,
                                 std::vector<Mesh>&& meshes);

} // namespace tessik::geometry::router::frame_parts
