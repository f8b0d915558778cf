// Recognition of straight prism stacks among opening meshes: an axis along which every triangle
// is a cap or a side, cross-sections taken in the middle of every slab, and a volume balance
// that the stacked cross-sections must meet. Also the coaxial merge of two prisms that meet end
// to end, and the box of an opening that is not a prism.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "router/voids/prism_cut/frame.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::prism_cut {

inline constexpr std::size_t MIN_PRISM_TRIANGLES = 8;
inline constexpr std::size_t MAX_PRISM_TRIANGLES = 4096;
inline constexpr std::size_t MAX_PRISM_LEVELS = 7;
inline constexpr std::size_t MAX_RING_POINTS = 120;
inline constexpr double MIN_RING_EDGE = 5e-4;
// The depth gap across which two coaxial prisms still meet end to end.
inline constexpr double MERGE_ADJACENCY = 0.0001220703125;

// `points` welded (equal positions share one index) in the host's local frame, `triangles`
// without index-degenerate ones, `signed_volume` of the mesh they came from.
std::optional<PrismFrame> detect_prism(std::span<const Vec3d> points,
                                       std::span<const std::array<std::uint32_t, 3>> triangles,
                                       double signed_volume);

// The stacked prism of two prisms on the same axes whose depth ranges meet; a junction between
// equal rings (within `ring_tolerance`) is no step and joins the two slabs.
std::optional<PrismFrame> try_merge_prisms(const PrismFrame& a, const PrismFrame& b,
                                           double ring_tolerance);

// Equal point for point under some cyclic shift, in the same traversal direction.
bool rings_equal(const Ring& a, const Ring& b, double tolerance);

// The world box of an opening moved by minus `host_origin`; nothing unless finite with a
// positive extent on every axis.
std::optional<Obb> opening_aabb_obb(const CutterKind& opening, const Vec3& host_origin);

} // namespace tessik::geometry::router::voids::prism_cut
