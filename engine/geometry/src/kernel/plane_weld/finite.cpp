#include "tessik/geometry/kernel/plane_weld/finite.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/kernel/adaptive.hpp"

namespace tessik::geometry::kernel::plane_weld::finite {

namespace {

bool finite3(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

bool is_arris(const Edge& e) {
    if (!e.first || !e.second || e.first->forward == e.second->forward || e.overused) return false;
    if (!finite3(e.start) || !finite3(e.end) || !finite3(e.first->opposite) ||
        !finite3(e.second->opposite))
        return false;
    const double o = adaptive::orient3d(e.start, e.end, e.first->opposite, e.second->opposite);
    return std::isfinite(o) && o != 0.0;
}

bool on_segment(const Point3& s0, const Point3& s1, const Point3& p) {
    for (int k = 0; k < 3; ++k)
        if (!(p[k] >= std::min(s0[k], s1[k]) && p[k] <= std::max(s0[k], s1[k]))) return false;
    constexpr int KEPT[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& [u, v] : KEPT) {
        if (adaptive::orient2d({s0[u], s0[v]}, {s1[u], s1[v]}, {p[u], p[v]}) != 0.0) return false;
    }
    return true;
}

} // namespace tessik::geometry::kernel::plane_weld::finite
