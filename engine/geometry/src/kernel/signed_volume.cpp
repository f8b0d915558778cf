/*
 * Sums one triple product per triangle, taken from a shared pivot; unless the caller names one,
 * the pivot is the soup's bounding-box centre.
 */
#include "kernel/signed_volume.hpp"

namespace tessik::geometry::kernel::signed_volume {

std::optional<Point3> aabb_centre(std::span<const Triangle> tris) {
    if (tris.empty()) return std::nullopt;
    detail::Box box;
    for (const Triangle& t : tris) box.add(t);
    return box.centre();
}

double signed_volume6_about(std::span<const Triangle> tris, const Point3& pivot) {
    // Adding to -0.0 leaves the first term's bits unchanged, even when it is -0.0.
    double sum = -0.0;
    for (const Triangle& t : tris) sum = sum + detail::term(t, pivot);
    return sum;
}

double signed_volume6(std::span<const Triangle> tris) {
    const auto centre = aabb_centre(tris);
    if (!centre) return 0.0;
    return signed_volume6_about(tris, *centre);
}

} // namespace tessik::geometry::kernel::signed_volume
