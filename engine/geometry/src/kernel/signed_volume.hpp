// Six times the signed volume of a triangle soup, in plain f64 (not exact), summed about a pivot
// near the soup so that distant soups keep their precision. A closed shell whose triangles run
// counter-clockwise seen from outside gives a positive value.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "kernel.hpp"

namespace tessik::geometry::kernel::signed_volume {

using Triangle = std::array<Point3, 3>;

namespace detail {

struct Box {
    static constexpr double LARGEST = 1.7976931348623157e308;
    Point3 min{LARGEST, LARGEST, LARGEST};
    Point3 max{-LARGEST, -LARGEST, -LARGEST};

    // NaN leaves both bounds unchanged.
    void add(const Point3& p) {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < min[k]) min[k] = p[k];
            if (p[k] > max[k]) max[k] = p[k];
        }
    }
    void add(const Triangle& t) {
        add(t[0]);
        add(t[1]);
        add(t[2]);
    }
    Point3 centre() const {
        return {(min[0] + max[0]) * 0.5, (min[1] + max[1]) * 0.5, (min[2] + max[2]) * 0.5};
    }
};

inline double term(const Triangle& t, const Point3& o) {
    const Point3 a{t[0][0] - o[0], t[0][1] - o[1], t[0][2] - o[2]};
    const Point3 b{t[1][0] - o[0], t[1][1] - o[1], t[1][2] - o[2]};
    const Point3 c{t[2][0] - o[0], t[2][1] - o[1], t[2][2] - o[2]};
    const double kx = b[1] * c[2] - b[2] * c[1];
    const double ky = b[2] * c[0] - b[0] * c[2];
    const double kz = b[0] * c[1] - b[1] * c[0];
    return (a[0] * kx + a[1] * ky) + a[2] * kz;
}

} // namespace detail

// Centre of the bounding box of every vertex, NaN coordinates ignored; nothing for no triangle.
std::optional<Point3> aabb_centre(std::span<const Triangle> tris);

// The sum about `pivot`; -0.0 for no triangle.
double signed_volume6_about(std::span<const Triangle> tris, const Point3& pivot);

// The sum about the bounding-box centre; +0.0 for no triangle.
double signed_volume6(std::span<const Triangle> tris);

// The sum about the bounding-box centre of the indexed triangles, read through `source`
// (index -> Triangle in its current winding), which is called twice per index: once for the
// box, once for the sum. Allocates nothing; +0.0 for an empty list without calling `source`.
template <class Index, class Source>
double signed_volume6_of(std::span<const Index> indices, Source&& source) {
    if (indices.empty()) return 0.0;
    detail::Box box;
    for (const Index i : indices) box.add(Triangle(source(i)));
    const Point3 c = box.centre();
    double sum = -0.0;
    for (const Index i : indices) sum = sum + detail::term(source(i), c);
    return sum;
}

} // namespace tessik::geometry::kernel::signed_volume
