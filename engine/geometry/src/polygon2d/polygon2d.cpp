/*
 * Offers polygon union and triangulation on top of the internal overlay and ear-clipping code.
 * Each shape of a union starts with its counter-clockwise outer ring, followed by its clockwise
 * holes.
 */
#include "tessik/geometry/polygon2d.hpp"

#include "bool2d/bool2d.hpp"
#include "bool2d/overlay.hpp"
#include "triangulation/ear_clip.hpp"

namespace tessik::geometry::polygon2d {

std::vector<Shape> nonzero_union(std::span<const Ring> rings) {
    // The overlay takes the rings as they are: re-orienting them first (as the profile unions
    // do) would fill every hole.
    auto shapes = bool2d::overlay::overlay(rings, {}, bool2d::overlay::Rule::Union,
                                           bool2d::overlay::Fill::NonZero);
    std::vector<Shape> out;
    // A failed overlay gives an empty list, the same answer as a union without area.
    if (!shapes) return out;
    out.reserve(shapes->size());
    for (const bool2d::Shape& shape : *shapes) {
        // A shape whose outer ring has no area is dropped together with its holes, which mean
        // nothing without it.
        if (shape.empty() || bool2d::signed_area(shape.front()) == 0.0) continue;
        Shape& kept = out.emplace_back();
        kept.reserve(shape.size());
        kept.push_back(bool2d::ensure_ccw(shape.front()));
        for (std::size_t r = 1; r < shape.size(); ++r)
            if (bool2d::signed_area(shape[r]) != 0.0) kept.push_back(bool2d::ensure_cw(shape[r]));
    }
    return out;
}

std::expected<std::vector<std::size_t>, std::string>
triangulate(std::span<const double> coordinates, std::span<const std::size_t> hole_starts) {
    return triangulation::ear_clip::triangulate(coordinates, hole_starts);
}

} // namespace tessik::geometry::polygon2d
