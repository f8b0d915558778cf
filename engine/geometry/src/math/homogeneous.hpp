// Points and directions through a column-major 4x4 matrix read homogeneously: a result whose
// fourth component is not zero is divided by it, so a projective matrix maps them as it should.
#pragma once

#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::math::homogeneous {

inline Vec3d map_point(const ColumnMajorMatrix4& m, Vec3d p) {
    double o[4];
    for (std::size_t r = 0; r < 4; ++r)
        o[r] = m.at(r, 0) * p.x + m.at(r, 1) * p.y + m.at(r, 2) * p.z + m.at(r, 3);
    if (o[3] != 0.0) return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
    return {o[0], o[1], o[2]};
}

// The linear part only; the translation does not move a direction.
inline Vec3d map_direction(const ColumnMajorMatrix4& m, Vec3d v) {
    double o[4];
    for (std::size_t r = 0; r < 4; ++r)
        o[r] = m.at(r, 0) * v.x + m.at(r, 1) * v.y + m.at(r, 2) * v.z;
    if (o[3] != 0.0) return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
    return {o[0], o[1], o[2]};
}

} // namespace tessik::geometry::math::homogeneous
