// The side-face cut: one stacked prism subtracted from a host given as independent triangles.
// Every host triangle is classified against every prism face (cap planes first, then the side
// faces slab by slab), crossed triangles are re-triangulated along their seams, the pieces
// inside the prism are dropped, and the faces that line the opening are rebuilt from the seams.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::router::voids::prism_cut {

inline constexpr std::size_t MAX_FACES = 65535;

// One prism face: a cap plane at a level, or the side face of one ring edge of one slab.
struct PrismFace {
    bool cap = false;
    // The level of a cap; the slab of a side face.
    std::size_t level_or_slab = 0;
    // The ring edge of a side face (point edge to point edge + 1).
    std::size_t edge = 0;
    // Above means offset < normal . p.
    Vec3d normal;
    double offset = 0.0;
    // Side faces: the edge's start, unit direction and length in (u, v).
    Vec2d a;
    Vec2d dir;
    double length = 0.0;
};

// Where a host triangle crossed a face, in the face's coordinates and in 3D.
struct Seam {
    Vec2d a_face;
    Vec2d b_face;
    Vec3d a_point;
    Vec3d b_point;
};

// The faces in cut order; nothing when a ring edge is shorter than 1e-9 or there are more than
// MAX_FACES of them.
std::optional<std::vector<PrismFace>> prism_faces(const PrismFrame& frame);

// (u, v) on a cap; (distance along the edge from its start, depth) on a side face.
Vec2d face_coords(const PrismFrame& frame, const PrismFace& face, Vec3d p);

// The bit patterns of a crossing's two edge ends (the smaller first) and, last, the face.
using CrossingKey = std::array<std::uint64_t, 7>;
// Shared by all host triangles of one cut, so that both triangles of a host edge get the
// bit-identical crossing point.
using CrossingCache = FlatMap<CrossingKey, Vec3d, MultiplyHash>;

Vec3d cached_crossing(CrossingCache& cache, std::uint16_t face, Vec3d normal, Vec3d a, Vec3d b,
                      double offset);

// The host with the prism removed and the opening lined, or nothing when the prism cannot be
// cut cleanly (it misses the host, a re-triangulation fails, or the acceptance checks fail).
std::optional<std::vector<PTri>> cut_prism(std::span<const PTri> host, const PrismFrame& frame);

// The same with the host's triangle boxes (`aabbs` of `host`) already at hand.
std::optional<std::vector<PTri>> cut_prism(std::span<const PTri> host, std::span<const Box3> boxes,
                                           const PrismFrame& frame);

// A run of host triangles kept as they were: host[host_first, host_first + count) is
// kept[kept_first, kept_first + count).
struct CopiedRun {
    std::size_t host_first = 0;
    std::size_t kept_first = 0;
    std::size_t count = 0;
};

// The same into `kept`, whose buffer is reused (a host of many cuts is copied once per cut, and
// a fresh buffer of its size is fresh pages to fault in each time); false where `cut_prism`
// gives nothing, with `kept` then holding no meaning. `corners_finite`: the caller knows every
// corner of the host to be finite (the cut is the same either way). `copied`, when given, gets
// the runs of host triangles that `kept` holds as they were, in order (every other triangle of
// `kept` is new), so what the caller knows of the host's triangles carries over to the cut host.
bool cut_prism_into(std::span<const PTri> host, std::span<const Box3> boxes,
                    const PrismFrame& frame, std::vector<PTri>& kept, bool corners_finite = false,
                    std::vector<CopiedRun>* copied = nullptr);

} // namespace tessik::geometry::router::voids::prism_cut
