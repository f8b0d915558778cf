#include "tessik/geometry/kernel/predicates.hpp"

#include "tessik/geometry/kernel/adaptive.hpp"

namespace tessik::geometry::kernel::predicates {

Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis) {
    return sign_of(adaptive::orient2d(project(a, axis), project(b, axis), project(c, axis)));
}

Sign orient3d(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
    return sign_of(adaptive::orient3d(p, a, b, c));
}

} // namespace tessik::geometry::kernel::predicates
