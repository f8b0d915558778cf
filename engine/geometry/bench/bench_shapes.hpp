// Closed soups the kernel benchmarks share: n-sided prisms and boxes with subdivided faces, and
// box meshes for the clipping service.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "kernel/mesh_bridge.hpp"
#include "kernel/signed_volume.hpp"
#include "kernel/soup.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::bench::shapes {

using geometry::kernel::Point3;
using geometry::kernel::Soup;

// An n-sided prism of radius r about the axis `axis` (0 x, 1 y, 2 z), from -h to h.
inline Soup cylinder(int n, double r, double h, int axis) {
    const auto at = [&](double a, double z) {
        Point3 p{r * std::cos(a), r * std::sin(a), z};
        if (axis == 0) return Point3{p[2], p[0], p[1]};
        if (axis == 1) return Point3{p[1], p[2], p[0]};
        return p;
    };
    Soup s;
    for (int k = 0; k < n; ++k) {
        const double a0 = 2 * std::numbers::pi * k / n, a1 = 2 * std::numbers::pi * (k + 1) / n;
        s.push_back({at(a0, -h), at(a1, -h), at(a1, h)});
        s.push_back({at(a0, -h), at(a1, h), at(a0, h)});
    }
    for (int k = 1; k + 1 < n; ++k) {
        const double a0 = 0, a1 = 2 * std::numbers::pi * k / n,
                     a2 = 2 * std::numbers::pi * (k + 1) / n;
        s.push_back({at(a0, -h), at(a2, -h), at(a1, -h)});
        s.push_back({at(a0, h), at(a1, h), at(a2, h)});
    }
    return s;
}

// The box [lo, hi] with every face split into n x n quads of two triangles, wound outward.
inline Soup subdivided_box(const Point3& lo, const Point3& hi, int n) {
    const auto coord = [&](int k, int i) { return lo[k] + (hi[k] - lo[k]) * i / n; };
    Soup s;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const auto p = [&](int di, int dj) {
                        Point3 q;
                        q[axis] = side ? hi[axis] : lo[axis];
                        q[u] = coord(u, i + di);
                        q[v] = coord(v, j + dj);
                        return q;
                    };
                    // (u, v, axis) is right-handed: counter-clockwise in (u, v) faces +axis.
                    if (side) {
                        s.push_back({p(0, 0), p(1, 0), p(1, 1)});
                        s.push_back({p(0, 0), p(1, 1), p(0, 1)});
                    } else {
                        s.push_back({p(0, 0), p(1, 1), p(1, 0)});
                        s.push_back({p(0, 0), p(0, 1), p(1, 1)});
                    }
                }
        }
    return s;
}

inline Soup box(const Point3& lo, const Point3& hi) {
    return subdivided_box(lo, hi, 1);
}

// An axis-aligned box as a mesh of 8 corners and 12 outward triangles.
inline geometry::Mesh box_mesh(float x0, float y0, float z0, float x1, float y1, float z1) {
    geometry::Mesh m;
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) m.positions.push_back(i & (1 << k) ? hi[k] : lo[k]);
    static constexpr std::uint32_t QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS)
        m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return m;
}

// A mesh's volume from the kernel's exact signed volume of its triangles.
inline double exact_volume(const geometry::Mesh& m) {
    return geometry::kernel::signed_volume::signed_volume6(
               geometry::kernel::mesh_bridge::mesh_to_tris(m)) /
           6.0;
}

// The `--repeat N` argument of a clipping benchmark (3 when absent); nothing, after printing the
// usage line, for any other argument.
inline std::optional<int> repeat_argument(std::span<const std::string> args, const char* name) {
    int repeat = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size()) {
            repeat = std::max(1, std::stoi(args[++i]));
        } else {
            std::fprintf(stderr, "usage: tessik-bench %s [--repeat N]\n", name);
            return std::nullopt;
        }
    }
    return repeat;
}

} // namespace tessik::bench::shapes
