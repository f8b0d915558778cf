#include "tessik/geometry/kernel/plane_weld/selection.hpp"

#include <cmath>

namespace tessik::geometry::kernel::plane_weld::selection {

std::optional<Face> Face::create(const Tri& t, const NearBand& scale) {
    const Point3& a = t[0];
    const Point3 u = {t[1][0] - a[0], t[1][1] - a[1], t[1][2] - a[2]};
    const Point3 v = {t[2][0] - a[0], t[2][1] - a[1], t[2][2] - a[2]};
    Face f;
    f.triangle = t;
    f.normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    f.normal_len2 =
        (f.normal[0] * f.normal[0] + f.normal[1] * f.normal[1]) + f.normal[2] * f.normal[2];
    if (!(f.normal_len2 > 0.0) || !std::isfinite(f.normal_len2)) return std::nullopt;
    f.tolerance2 = near_band::tol2(f.normal, scale);
    return f;
}

double Face::plane_offset(const Point3& q) const {
    const Point3& a = triangle[0];
    return ((q[0] - a[0]) * normal[0] + (q[1] - a[1]) * normal[1]) + (q[2] - a[2]) * normal[2];
}

bool Face::in_band(const Point3& q) const {
    const double l = plane_offset(q);
    return l * l / normal_len2 <= tolerance2;
}

} // namespace tessik::geometry::kernel::plane_weld::selection
