// One 2D profile region: an outer ring and hole rings of f64 points in file length units, the
// form in which every profile definition enters extrusion, revolution and sweeps.
#pragma once

#include "tessik/geometry/vec.hpp"

#include <span>
#include <vector>

namespace tessik::geometry::profile {

// Rings are closed implicitly. Parametric rings never repeat their first point, their outer
// ring runs counter-clockwise and hollow-section holes clockwise; rings sampled from curves keep
// the sampled order and may end on their first point.
struct Profile2D {
    std::vector<Vec2d> outer;
    std::vector<std::vector<Vec2d>> holes;

    void add_hole(std::vector<Vec2d> ring) { holes.push_back(std::move(ring)); }

    bool operator==(const Profile2D&) const = default;
};

// The axis-aligned box of a ring with NaN coordinates left out; an axis without any number
// keeps min = +inf and max = -inf.
struct RingBox {
    double xmin, xmax, ymin, ymax;
};
RingBox ring_box(std::span<const Vec2d> ring);

// Twice the signed shoelace area of a closed ring (positive counter-clockwise).
double shoelace2(std::span<const Vec2d> ring);

} // namespace tessik::geometry::profile

namespace tessik::geometry {
using profile::Profile2D;
}
