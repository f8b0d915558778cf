// A host triangle prepared once per promotion pass for the weld tests: its unnormalised normal,
// the normal's squared length and the squared weld distance allowed along it.
#pragma once

#include <optional>

#include "tessik/geometry/kernel/near_band.hpp"
#include "tessik/geometry/kernel/soup.hpp"

namespace tessik::geometry::kernel::plane_weld::selection {

struct Face {
    Tri triangle{};
    // (b - a) x (c - a).
    Point3 normal{};
    double normal_len2 = 0.0;
    double tolerance2 = 0.0;

    // None unless the normal's squared length is positive and finite (a positive subnormal is
    // accepted): zero-area, NaN and infinite normals give no face.
    static std::optional<Face> create(const Tri& triangle, const NearBand& scale);

    // ((q - a) . n) summed x, then y, then z.
    double plane_offset(const Point3& q) const;
    // Squared distance offset^2 / normal_len2 within tolerance2 (a NaN is outside).
    bool in_band(const Point3& q) const;
};

} // namespace tessik::geometry::kernel::plane_weld::selection
