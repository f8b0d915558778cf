// Measures shared by the profile and extrusion tests.
#pragma once

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/profile.hpp"

#include <cmath>
#include <span>
#include <string>

namespace tessik::test {

// Twice the signed shoelace area of a ring (positive counter-clockwise).
inline double signed_area2(std::span<const geometry::Vec2d> ring) {
    double a = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        a += geometry::cross(ring[i], ring[(i + 1) % ring.size()]);
    return a;
}

// The area a region covers: its outer ring less its holes.
inline double region_area(const geometry::Profile2D& region) {
    double a = std::abs(signed_area2(region.outer)) / 2;
    for (const auto& hole : region.holes) a -= std::abs(signed_area2(hole)) / 2;
    return a;
}

inline bool all_finite(const geometry::Profile2D& region) {
    const auto finite = [](const std::vector<geometry::Vec2d>& ring) {
        for (const auto& p : ring)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        return true;
    };
    if (!finite(region.outer)) return false;
    for (const auto& hole : region.holes)
        if (!finite(hole)) return false;
    return true;
}

template <class T>
std::string error_text(const geometry::Result<T>& r) {
    return r ? std::string("<ok>") : r.error().message();
}

} // namespace tessik::test
