#include "kernel/coincident.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "math/pow2.hpp"

namespace tessik::geometry::kernel::coincident {

namespace {

// Scaling by a power of two is exact and keeps the products far from overflow and underflow: the
// largest component m lands in [1, 2), or in [2, 4) when its exponent is the largest but one, so
// that the scale factor itself stays a normal number.
Point3 rescaled(const Point3& v) {
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (m == 0.0 || !std::isfinite(m)) return v;
    const int biased = static_cast<int>((std::bit_cast<std::uint64_t>(m) >> 52) & 0x7ff);
    const int shift = biased == 2046 ? 1024 - biased : 1023 - biased;
    const double factor = math::pow2(shift);
    return {v[0] * factor, v[1] * factor, v[2] * factor};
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
