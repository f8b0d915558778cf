// Boxes in double precision and exact volumes, for the abutting merge, the n-ary union and the
// clipping service.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/exact_number.hpp"
#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::test {

// An axis-aligned box [lo, hi] as 12 outward triangles, corners in double precision (the same
// corner numbering and quads as `add_box`).
inline geometry::kernel::Soup dbox(std::array<double, 3> lo, std::array<double, 3> hi) {
    using geometry::kernel::Point3;
    const auto corner = [&](int i) {
        return Point3{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
    };
    static constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    geometry::kernel::Soup soup;
    for (const auto& q : QUADS) {
        soup.push_back({corner(q[0]), corner(q[1]), corner(q[2])});
        soup.push_back({corner(q[0]), corner(q[2]), corner(q[3])});
    }
    return soup;
}

inline geometry::kernel::ExactRational det3(const geometry::kernel::Point3& a,
                                            const geometry::kernel::Point3& b,
                                            const geometry::kernel::Point3& c) {
    using geometry::kernel::ExactRational;
    const auto x = [](double v) { return ExactRational(v); };
    return x(a[0]) * (x(b[1]) * x(c[2]) - x(b[2]) * x(c[1])) -
           x(a[1]) * (x(b[0]) * x(c[2]) - x(b[2]) * x(c[0])) +
           x(a[2]) * (x(b[0]) * x(c[1]) - x(b[1]) * x(c[0]));
}

// Six times the exact volume of the box [lo, hi] (negative or zero for an empty box).
inline geometry::kernel::ExactRational box_volume6(const geometry::kernel::Point3& lo,
                                                   const geometry::kernel::Point3& hi) {
    geometry::kernel::ExactRational v(6.0);
    for (int a = 0; a < 3; ++a)
        v = v * (geometry::kernel::ExactRational(hi[a]) - geometry::kernel::ExactRational(lo[a]));
    return v;
}

// Six times the exact signed volume about the origin.
inline geometry::kernel::ExactRational exact_volume6(const geometry::kernel::Soup& soup) {
    geometry::kernel::ExactRational sum;
    for (const auto& t : soup) sum += det3(t[0], t[1], t[2]);
    return sum;
}

// The same for a mesh's stored positions (f32 widened exactly).
inline geometry::kernel::ExactRational exact_volume6(const geometry::Mesh& m) {
    geometry::kernel::ExactRational sum;
    const auto corner = [&](std::uint32_t i) {
        return geometry::kernel::Point3{m.positions[3 * i], m.positions[3 * i + 1],
                                        m.positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        sum += det3(corner(m.indices[t]), corner(m.indices[t + 1]), corner(m.indices[t + 2]));
    return sum;
}

} // namespace tessik::test
