#include "tessik/geometry/kernel/coincident.hpp"

#include <algorithm>
#include <cmath>

namespace tessik::geometry::kernel::coincident {

namespace {

// Scaling by a power of two is exact and keeps the products far from overflow and underflow.
Point3 rescaled(const Point3& v) {
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    int e = 0;
    std::frexp(m, &e);
    return {std::ldexp(v[0], 1 - e), std::ldexp(v[1], 1 - e), std::ldexp(v[2], 1 - e)};
}

double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

bool coincident_planes(const Point3& a, const Point3& b) {
    const Point3 ra = rescaled(a), rb = rescaled(b);
    const double ab = dot(ra, rb);
    return 2.0 * ab * ab >= dot(ra, ra) * dot(rb, rb);
}

} // namespace tessik::geometry::kernel::coincident
