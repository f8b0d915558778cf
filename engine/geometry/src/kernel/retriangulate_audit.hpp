// Checks used while re-triangulating one source triangle: auditing the output of constraint
// recovery before it is swapped in for the old triangles, the edge test, and the chain of mesh
// vertices along a constraint.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel.hpp"
#include "kernel/interner.hpp"

namespace tessik::geometry::kernel::retriangulate {
struct Mesh2d;
} // namespace tessik::geometry::kernel::retriangulate

namespace tessik::geometry::kernel::retriangulate_audit {

using IdTri = std::array<std::uint32_t, 3>;

// Whether new triangles may be committed: no triangle repeats an id, no directed edge occurs
// twice, and every triangle has the exact orientation `orientation` in the projection dropping
// `axis` (a flat or inverted triangle would break the tiling of the source triangle). Local: the
// triangles they will sit beside are not looked at. True for no triangles.
bool pocket_rebuild_valid(std::span<const IdTri> triangles, const Interner& interner,
                          std::uint8_t axis, Sign orientation);

// Whether some triangle has both u and v among its vertices.
bool present(std::span<const IdTri> triangles, std::uint32_t u, std::uint32_t v);

// Whether v (neither a nor b) lies on the segment (a, b) strictly between its ends: collinear in
// the projection and strictly between them in lexicographic order.
bool strictly_between(const Interner& interner, std::uint8_t axis, std::uint32_t a, std::uint32_t b,
                      std::uint32_t v);

// a, then the mesh vertices strictly inside the segment (a, b) in order from a, then b: the
// constraint's sub-segments are its consecutive entries. Nothing only when the work budget has
// tripped.
std::optional<std::vector<std::uint32_t>> chain_of(std::span<const IdTri> triangles,
                                                   const Interner& interner, std::uint8_t axis,
                                                   std::uint32_t a, std::uint32_t b);
// The ascending distinct vertex ids of the triangles.
std::vector<std::uint32_t> vertex_ids(std::span<const IdTri> triangles);
// What one `chain_among` found and the budget units each of its three steps cost (the scan of
// the vertices, their sort, the order of the ends), so that the same question among the same
// vertices can be answered again with the same units charged at the same points.
struct ChainRecord {
    std::vector<std::uint32_t> chain;
    std::uint64_t scan_units = 0;
    std::uint64_t sort_units = 0;
    std::uint64_t order_units = 0;
};

// `chain_of` given the triangles' `vertex_ids`, for callers that ask for many segments of one
// mesh. With `record`, a chain it finds is recorded there. With `rounded` (the mesh the ids are
// of), vertices whose rounded points lie clearly off the segment's box are passed over unasked
// when there are many of them.
std::optional<std::vector<std::uint32_t>> chain_among(std::span<const std::uint32_t> ids,
                                                      const Interner& interner, std::uint8_t axis,
                                                      std::uint32_t a, std::uint32_t b,
                                                      ChainRecord* record = nullptr,
                                                      retriangulate::Mesh2d* rounded = nullptr);

// `chain_among` asked again of the vertices `record` was made among: each step's units are
// charged instead of its questions asked, with the budget tested between the steps as there.
std::optional<std::vector<std::uint32_t>> replay_chain(const ChainRecord& record);

} // namespace tessik::geometry::kernel::retriangulate_audit
