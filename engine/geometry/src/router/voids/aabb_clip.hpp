// Axis-aligned rectangular openings in the host's own frame: growing an opening box through the
// host along its direction, and trimming the host's surface by a box.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::aabb_clip {

using Triangle = std::array<Vec3, 3>;

struct Box {
    Vec3 min{};
    Vec3 max{};
    bool operator==(const Box&) const = default;
};

// Scratch lists of one trim, emptied for every host triangle; their storage is kept across
// triangles so that clipping allocates only while the lists first grow.
struct ClipBuffers {
    std::vector<Triangle> kept;
    std::vector<Triangle> current;
    std::vector<Triangle> next;
};

// Extends the opening box along `direction` through the host box plus a small margin. Left as is if
// the opening does not read as passing right through the host that way: deeper than the host, a
// thicker host, outside the host's slab, or a recess flush with a face.
Box extend_opening_along_direction(const Box& opening, const Box& host, const Vec3& direction);

// The host's surface without what lies inside the box: triangles are kept, dropped or clipped
// against the six box faces; no faces are added on the box's sides. Every emitted triangle has
// three vertices of its own, each with the normal of the triangle's first corner (or its face
// normal when the host carries no normals).
Mesh cut_rectangular_opening(const Mesh& host, const Box& box);
// The same, written into the position, normal and index buffers of `spare` (a mesh done with):
// a host clipped opening after opening is otherwise copied into fresh memory each time.
Mesh cut_rectangular_opening(const Mesh& host, const Box& box, Mesh&& spare);

} // namespace tessik::geometry::router::voids::aabb_clip
