#include "router/voids/prism_cut/host_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::geometry::router::voids::prism_cut {

namespace {

// Corners nearer a plane than this share of the gap it runs through count as lying on it: no
// piece is thinner than that across the plane, and no opening comes that near.
constexpr double ON_PLANE_SHARE = 0.25;

struct Corner {
    Vec3d p;
    Vec3d n;
};

bool before(const Vec3d& a, const Vec3d& b) {
    return bits_of(a) < bits_of(b);
}

// Where the plane crosses the edge from a to b (their distances da and db of opposite signs),
// computed from the edge's ends in one fixed order so that both triangles of the edge agree.
Corner crossing(Corner a, double da, Corner b, double db) {
    if (before(b.p, a.p)) {
        std::swap(a, b);
        std::swap(da, db);
    }
    const double t = da / (da - db);
    return {a.p + (b.p - a.p) * t, a.n + (b.n - a.n) * t};
}

int side(double d, double eps) {
    return d > eps ? 1 : d < -eps ? -1 : 0;
}

// A convex piece of one triangle, in the triangle's winding order; at most two corners come
// from every plane that cut it, so five corners are the most it ever has.
using Piece = std::vector<Corner>;

void emit_fan(const Piece& piece, std::vector<PTri>& out) {
    for (std::size_t i = 1; i + 1 < piece.size(); ++i)
        out.push_back(
            {{piece[0].p, piece[i].p, piece[i + 1].p}, {piece[0].n, piece[i].n, piece[i + 1].n}});
}

// Cuts `piece` along the plane: the part on the lower side goes to `below`, the rest stays in
// `piece`. Corners on the plane belong to both parts.
void cut_piece(Piece& piece, const SplitPlane& plane, Piece& below, Piece& above) {
    below.clear();
    above.clear();
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Corner& a = piece[i];
        const Corner& b = piece[(i + 1) % n];
        const double da = dot(plane.axis, a.p) - plane.offset;
        const double db = dot(plane.axis, b.p) - plane.offset;
        const int sa = side(da, plane.slack), sb = side(db, plane.slack);
        if (sa <= 0) below.push_back(a);
        if (sa >= 0) above.push_back(a);
        if (sa * sb < 0) {
            const Corner c = crossing(a, da, b, db);
            below.push_back(c);
            above.push_back(c);
        }
    }
    piece.swap(above);
}

bool straddles(const Piece& piece, const SplitPlane& plane) {
    bool pos = false, neg = false;
    for (const Corner& c : piece) {
        const int s = side(dot(plane.axis, c.p) - plane.offset, plane.slack);
        pos = pos || s > 0;
        neg = neg || s < 0;
    }
    return pos && neg;
}

} // namespace

std::vector<SplitPlane> planes_between(const std::array<Vec3d, 3>& axes, std::span<const Obb> boxes,
                                       double min_gap) {
    std::vector<SplitPlane> planes;
    std::vector<std::pair<double, double>> spans;
    for (const Vec3d& axis : axes) {
        spans.clear();
        for (const Obb& b : boxes) {
            constexpr double INF = std::numeric_limits<double>::infinity();
            double lo = INF, hi = -INF;
            for (int k = 0; k < 8; ++k) {
                const Vec3d c = b.axes[0] * ((k & 1) ? b.max.x : b.min.x) +
                                b.axes[1] * ((k & 2) ? b.max.y : b.min.y) +
                                b.axes[2] * ((k & 4) ? b.max.z : b.min.z);
                const double d = dot(axis, c);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            if (std::isfinite(lo) && std::isfinite(hi)) spans.push_back({lo, hi});
        }
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) {
            const double reach = spans[i - 1].second;
            const double gap = spans[i].first - reach;
            if (gap > min_gap)
                planes.push_back(
                    {axis, (reach + spans[i].first) * 0.5,
                     std::max(ON_PLANE_SHARE * gap * 0.5, (std::fabs(reach) + 1.0) * 1e-9)});
            spans[i].second = std::max(spans[i].second, reach);
        }
    }
    return planes;
}

std::vector<PTri> split_along(std::span<const PTri> host, std::span<const SplitPlane> planes) {
    return split_along(std::vector<PTri>(host.begin(), host.end()), planes);
}

std::vector<PTri> split_along(std::vector<PTri>&& host, std::span<const SplitPlane> planes) {
    std::vector<PTri> current = std::move(host);
    std::vector<PTri> next;
    Piece piece, below, above;
    // One pass per axis: each triangle is cut into strips along that axis's planes, lowest
    // first, and every strip is a convex piece of at most five corners.
    for (std::size_t first = 0; first < planes.size();) {
        std::size_t last = first;
        while (last < planes.size() && planes[last].axis == planes[first].axis) ++last;
        next.clear();
        reserve_growing(next, current.size());
        for (const PTri& t : current) {
            double lo = dot(planes[first].axis, t.corners[0]), hi = lo;
            for (int k = 1; k < 3; ++k) {
                const double d = dot(planes[first].axis, t.corners[k]);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            const auto begin = std::lower_bound(
                planes.begin() + std::ptrdiff_t(first), planes.begin() + std::ptrdiff_t(last), lo,
                [](const SplitPlane& p, double v) { return p.offset + p.slack < v; });
            if (begin == planes.begin() + std::ptrdiff_t(last) ||
                begin->offset - begin->slack > hi) {
                next.push_back(t);
                continue;
            }
            piece.assign({{t.corners[0], t.normals[0]},
                          {t.corners[1], t.normals[1]},
                          {t.corners[2], t.normals[2]}});
            for (auto p = begin; p != planes.begin() + std::ptrdiff_t(last); ++p) {
                if (p->offset - p->slack > hi) break;
                if (!straddles(piece, *p)) continue;
                cut_piece(piece, *p, below, above);
                emit_fan(below, next);
            }
            emit_fan(piece, next);
        }
        std::swap(current, next);
        first = last;
    }
    return current;
}

} // namespace tessik::geometry::router::voids::prism_cut
