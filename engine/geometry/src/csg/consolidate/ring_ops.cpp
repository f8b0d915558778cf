#include "csg/consolidate/ring_ops.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/adaptive.hpp"
#include "math/geom2d.hpp"

namespace tessik::geometry::csg::consolidate::ring_ops {

namespace {

// Drops of at most this much in both coordinates are below what seam conformity can tell apart.
constexpr double UNREPORTED_DROP = 1e-4;
constexpr double STRAIGHT_SINE = 1e-4;
// Fewer rings than this are each guarded by a grid of their own, built at its first question:
// most faces have one ring or a few, and most of their simplifications ask none.
constexpr std::size_t SHARED_GUARD_RINGS = 8;

int sign_of(double v) {
    return (v > 0.0) - (v < 0.0);
}

double distance2(const Point2d& a, const Point2d& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

bool finite2(const Point2d& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

bool within_box(const Point2d& a, const Point2d& b, const Point2d& p) {
    return p[0] >= std::min(a[0], b[0]) && p[0] <= std::max(a[0], b[0]) &&
           p[1] >= std::min(a[1], b[1]) && p[1] <= std::max(a[1], b[1]);
}

double orient(const Point2d& a, const Point2d& b, const Point2d& c) {
    return kernel::adaptive::orient2d(a, b, c);
}

// The previous (step n - 1) or next (step 1) live vertex from i, none when the walk comes back.
std::optional<std::size_t> live_neighbour(const std::vector<bool>& alive, std::size_t i,
                                          std::size_t step, std::optional<std::size_t> skip) {
    const std::size_t n = alive.size();
    for (std::size_t j = (i + step) % n; j != i; j = (j + step) % n)
        if (alive[j] && j != skip) return j;
    return std::nullopt;
}

} // namespace

namespace topology {
namespace {

// What one simplification of a ring keeps between the removals it asks about: whether its live
// points are all finite (a removal never takes a point that is not, so this holds throughout) and
// the other rings' edges.
struct Known {
    bool ring_finite = true;
    const GuardEdges* others = nullptr;
};

bool admissible_known(std::span<const Point2d> points, const std::vector<bool>& alive,
                      std::size_t l, std::size_t i, std::size_t r, std::size_t live, Known& k);

} // namespace
} // namespace topology

WeldResult weld_near_coincident_2d_tracked(const Ring& ring) {
    if (ring.size() <= 3) return {ring, {}};
    double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (const Point2d& p : ring) {
        minx = std::fmin(minx, p[0]), maxx = std::fmax(maxx, p[0]);
        miny = std::fmin(miny, p[1]), maxy = std::fmax(maxy, p[1]);
    }
    const double span = std::fmax(maxx - minx, maxy - miny);
    if (!(span > 0.0) || !std::isfinite(span)) return {ring, {}};
    // The tolerance follows the ring's size in powers of two, so that small rings keep their
    // detail; large rings weld at 2^-12.
    const double t = std::min(std::ldexp(1.0, std::ilogb(span) - 13), 0x1p-12);
    const double t2 = t * t;
    WeldResult out;
    out.ring.push_back(ring.front());
    std::size_t drops_onto_last = 0;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        if (distance2(ring[i], out.ring.back()) < t2) {
            out.welds.push_back({out.ring.back(), ring[i], false});
        } else {
            out.ring.push_back(ring[i]);
            drops_onto_last = out.welds.size();
        }
    }
    if (out.ring.size() >= 2 && distance2(out.ring.back(), out.ring.front()) < t2) {
        const Point2d first = out.ring.front();
        const Point2d last = out.ring.back();
        std::reverse(out.welds.begin() + static_cast<std::ptrdiff_t>(drops_onto_last),
                     out.welds.end());
        for (std::size_t k = drops_onto_last; k < out.welds.size(); ++k) {
            out.welds[k].kept = first;
            out.welds[k].closing = true;
        }
        out.welds.push_back({first, last, true});
        out.ring.pop_back();
    }
    std::erase_if(out.welds, [](const Welded& w) {
        return std::fabs(w.kept[0] - w.dropped[0]) <= UNREPORTED_DROP &&
               std::fabs(w.kept[1] - w.dropped[1]) <= UNREPORTED_DROP;
    });
    if (out.ring.size() > 2) return out;
    return {ring, {}};
}

Ring simplify_with_guard(const Ring& ring, GuardContext others) {
    const topology::GuardEdges guard(others);
    return simplify_guarded(ring, guard);
}

Ring simplify_guarded(const Ring& ring, const topology::GuardEdges& guard) {
    if (ring.size() <= 3) return ring;
    const std::size_t n = ring.size();
    std::vector<bool> alive(n, true);
    std::size_t live = n;
    topology::Known known;
    known.ring_finite = std::all_of(ring.begin(), ring.end(), finite2);
    known.others = &guard;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!alive[i]) continue;
            const auto l = live_neighbour(alive, i, n - 1, std::nullopt);
            const auto r = live_neighbour(alive, i, 1, std::nullopt);
            if (!l || !r || *l == *r) continue;
            const Point2d& h = ring[*l];
            const Point2d& g = ring[i];
            const Point2d& e = ring[*r];
            const double ax = e[0] - g[0], ay = e[1] - g[1];
            const double bx = g[0] - h[0], by = g[1] - h[1];
            const double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
            const bool candidate =
                lengths < 1e-18 || std::fabs(ax * by - ay * bx) / lengths < STRAIGHT_SINE;
            if (!candidate || !topology::admissible_known(ring, alive, *l, i, *r, live, known))
                continue;
            alive[i] = false;
            --live;
            changed = true;
        }
    }
    Ring out;
    out.reserve(live);
    for (std::size_t i = 0; i < n; ++i)
        if (alive[i]) out.push_back(ring[i]);
    return out;
}

bool ring_is_noise(const Ring& ring, double reference_area, double unit_scale) {
    if (ring.size() <= 2) return true;
    double twice_area = 0.0;
    double perimeter = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2d& a = ring[i];
        const Point2d& b = ring[(i + 1) % ring.size()];
        twice_area += a[0] * b[1] - b[0] * a[1];
        perimeter += std::sqrt(distance2(a, b));
    }
    const double area = std::fabs(twice_area) / 2.0;
    if (area < 1e-8) return true;
    if (area >= 1e-4 * reference_area) return false;
    // In metres: an area-to-perimeter ratio below 2^-13 m (about 0.12 mm) is a sliver.
    return perimeter * 0x1p-12 > 2.0 * area * unit_scale;
}

} // namespace tessik::geometry::csg::consolidate::ring_ops

namespace tessik::geometry::csg::consolidate::ring_ops::topology {

bool inside(int sign, const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p) {
    for (double o : {orient(a, b, p), orient(b, c, p), orient(c, a, p)}) {
        const int s = sign_of(o);
        if (s != 0 && s != sign) return false;
    }
    return true;
}

bool chord_conflict(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
    if (!math::geom2d::segments_intersect(a, b, c, d)) return false;
    if (c != a && c != b) {
        if (d != a && d != b) return true;
        return chord_conflict(a, b, d, c);
    }
    if (within_box(a, b, d) && orient(a, b, d) == 0.0) return true;
    if (within_box(c, d, a) && orient(c, d, a) == 0.0 && a != c) return true;
    if (within_box(c, d, b) && orient(c, d, b) == 0.0 && b != c) return true;
    return false;
}

int live_winding(std::span<const Point2d> points, const std::vector<bool>& alive,
                 std::optional<std::size_t> skip) {
    std::optional<std::size_t> lowest;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (!alive[k] || k == skip) continue;
        if (!lowest || points[k] < points[*lowest]) lowest = k;
    }
    if (!lowest) return 0;
    const std::size_t n = points.size();
    const auto p = live_neighbour(alive, *lowest, n - 1, skip);
    const auto q = live_neighbour(alive, *lowest, 1, skip);
    if (!p || !q || *p == *q) return 0;
    return sign_of(orient(points[*p], points[*lowest], points[*q]));
}

std::size_t EdgeGrid::side_for(std::size_t count) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(count / 2.0))));
}

void EdgeGrid::lay_square(const Point2d& lo, const Point2d& hi, std::size_t side) {
    origin = lo;
    columns = rows = side;
    for (int k = 0; k < 2; ++k) {
        const double extent = (hi[k] - lo[k]) / static_cast<double>(side);
        cell[k] = extent > 0.0 && std::isfinite(extent) ? extent : 1.0;
    }
}

std::size_t EdgeGrid::cell_of(double v, int axis) const {
    const std::size_t last = (axis == 0 ? columns : rows) - 1;
    const double t = std::floor((v - origin[axis]) / cell[axis]);
    if (!(t > 0.0)) return 0;
    return t >= static_cast<double>(last) ? last : static_cast<std::size_t>(t);
}

namespace {

// Whether the edge from-to conflicts with the removal of b between a and c (the triangle of
// orientation `sign`, boxed by [lo, hi]): its first end lies in the triangle, or it crosses the
// chord a-c.
bool edge_conflicts(int sign, const Point2d& a, const Point2d& b, const Point2d& c,
                    const Point2d& lo, const Point2d& hi, const Point2d& from, const Point2d& to) {
    if (from[0] >= lo[0] && from[0] <= hi[0] && from[1] >= lo[1] && from[1] <= hi[1] &&
        inside(sign, a, b, c, from))
        return true;
    return math::geom2d::segments_intersect(from, to, a, c);
}

// The box of the finite edges `each_edge(visit)` gives to visit(from, to).
template <class EachEdge>
std::pair<Point2d, Point2d> finite_box(EachEdge&& each_edge) {
    Point2d lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
    each_edge([&](const Point2d& from, const Point2d& to) {
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min({lo[k], from[k], to[k]});
            hi[k] = std::max({hi[k], from[k], to[k]});
        }
    });
    return {lo, hi};
}

} // namespace

void GuardEdges::build() const {
    built_ = true;
    for (const Ring* other : others_) {
        const std::size_t count = other->size();
        for (std::size_t j = 0; j < count; ++j) {
            const Point2d& from = (*other)[j];
            const Point2d& to = (*other)[(j + 1) % count];
            if (!finite2(from) || !finite2(to)) all_finite_ = false;
            edges_.push_back({from, to});
        }
    }
    if (!all_finite_ || edges_.empty()) return;
    const auto each_edge = [&](auto&& visit) {
        for (const Edge& e : edges_) visit(e.from, e.to);
    };
    const auto [lo, hi] = finite_box(each_edge);
    grid_.lay(lo, hi, edges_.size(), each_edge);
    cell_start_.assign(grid_.cells() + 1, 0);
    for (const Edge& e : edges_)
        grid_.each_cell(e.from, e.to, [&](std::size_t c) { return ++cell_start_[c + 1], true; });
    for (std::size_t c = 0; c + 1 < cell_start_.size(); ++c) cell_start_[c + 1] += cell_start_[c];
    cell_edges_.resize(cell_start_.back());
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (std::size_t e = 0; e < edges_.size(); ++e)
        grid_.each_cell(edges_[e].from, edges_[e].to, [&](std::size_t c) {
            cell_edges_[fill[c]++] = static_cast<std::uint32_t>(e);
            return true;
        });
    seen_.assign(edges_.size(), 0);
}

bool GuardEdges::conflict(int sign, const Point2d& a, const Point2d& b, const Point2d& c,
                          const Point2d& lo, const Point2d& hi) const {
    if (shared_ != nullptr) return shared_->conflict_except(excluded_, sign, a, b, c, lo, hi);
    if (!built_) build();
    if (!all_finite_) return true;
    if (edges_.empty()) return false;
    // An edge whose box misses the triangle's has no vertex in it and cannot cross the chord,
    // whose box lies inside the triangle's; the grid offers every edge whose box may meet it.
    ++query_;
    return !grid_.each_cell(lo, hi, [&](std::size_t cell) {
        for (std::uint32_t at = cell_start_[cell]; at < cell_start_[cell + 1]; ++at) {
            const std::uint32_t e = cell_edges_[at];
            if (seen_[e] == query_) continue;
            seen_[e] = query_;
            if (edge_conflicts(sign, a, b, c, lo, hi, edges_[e].from, edges_[e].to)) return false;
        }
        return true;
    });
}

RingEdges::RingEdges(std::span<const Ring> rings) : unfinite_of_(rings.size(), 0) {
    std::size_t count = 0;
    for (const Ring& ring : rings) count += ring.size();
    edges_.reserve(2 * count);
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const Ring& ring = rings[k];
        for (std::size_t j = 0; j < ring.size(); ++j)
            edges_.push_back({ring[j], ring[(j + 1) % ring.size()], static_cast<std::uint32_t>(k)});
    }
    // The grid of `GuardEdges`, laid over the finite edges given first. Edges added later may
    // lie beyond it, in its border cells.
    const auto each_finite = [&](auto&& visit) {
        for (const Edge& e : edges_)
            if (finite2(e.from) && finite2(e.to)) visit(e.from, e.to);
    };
    std::size_t finite = 0;
    each_finite([&](const Point2d&, const Point2d&) { ++finite; });
    if (finite > 0) {
        const auto [lo, hi] = finite_box(each_finite);
        grid_.lay(lo, hi, finite, each_finite);
    }
    cells_.resize(grid_.cells());
    for (std::size_t e = 0; e < edges_.size(); ++e) file(static_cast<std::uint32_t>(e));
}

void RingEdges::add(const Ring& ring, std::size_t owner) {
    for (std::size_t j = 0; j < ring.size(); ++j) {
        edges_.push_back({ring[j], ring[(j + 1) % ring.size()], static_cast<std::uint32_t>(owner)});
        file(static_cast<std::uint32_t>(edges_.size() - 1));
    }
}

void RingEdges::file(std::uint32_t e) {
    const Edge& edge = edges_[e];
    if (!finite2(edge.from) || !finite2(edge.to)) {
        ++unfinite_of_[edge.owner];
        ++unfinite_;
        return;
    }
    grid_.each_cell(edge.from, edge.to,
                    [&](std::size_t c) { return cells_[c].push_back(e), true; });
}

bool RingEdges::conflict_except(std::size_t owner, int sign, const Point2d& a, const Point2d& b,
                                const Point2d& c, const Point2d& lo, const Point2d& hi) const {
    // As `GuardEdges::conflict` over the other rings: any point of theirs that is not finite
    // answers yes; else the grid offers every edge of theirs whose box may meet the query's.
    if (unfinite_ > unfinite_of_[owner]) return true;
    if (seen_.size() < edges_.size()) seen_.resize(edges_.size(), 0);
    ++query_;
    return !grid_.each_cell(lo, hi, [&](std::size_t cell) {
        for (const std::uint32_t e : cells_[cell]) {
            const Edge& edge = edges_[e];
            if (edge.owner == owner || seen_[e] == query_) continue;
            seen_[e] = query_;
            if (edge_conflicts(sign, a, b, c, lo, hi, edge.from, edge.to)) return false;
        }
        return true;
    });
}

namespace {

bool admissible_known(std::span<const Point2d> points, const std::vector<bool>& alive,
                      std::size_t l, std::size_t i, std::size_t r, std::size_t live, Known& k) {
    if (live < 4) return true;
    const Point2d& pl = points[l];
    const Point2d& pi = points[i];
    const Point2d& pr = points[r];
    if (!finite2(pl) || !finite2(pi) || !finite2(pr) || pl == pr) return false;
    const double x = orient(pl, pi, pr);
    // Exactly collinear: removable only when the vertex lies between its neighbours; a spike that
    // points beyond them would change the outline.
    if (x == 0.0) return math::geom2d::on_segment(pl, pr, pi);
    const int sign = sign_of(x);
    if (!k.ring_finite) return false;
    const int w = live_winding(points, alive, std::nullopt);
    if (w == 0 || live_winding(points, alive, i) != w) return false;
    // A point outside the box of the non-degenerate triangle (l, i, r) is outside the triangle:
    // the box answers for most points without the three exact orientations.
    const Point2d lo{std::min({pl[0], pi[0], pr[0]}), std::min({pl[1], pi[1], pr[1]})};
    const Point2d hi{std::max({pl[0], pi[0], pr[0]}), std::max({pl[1], pi[1], pr[1]})};
    const auto in_triangle = [&](const Point2d& p) {
        return p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1] &&
               inside(sign, pl, pi, pr, p);
    };
    const std::size_t n = points.size();
    for (std::size_t k2 = 0; k2 < n; ++k2) {
        if (!alive[k2] || k2 == i) continue;
        if (k2 != l && k2 != r && in_triangle(points[k2])) return false;
        if (k2 == l) continue;
        // An edge whose box misses the chord's cannot conflict with it.
        const auto m = live_neighbour(alive, k2, 1, std::nullopt);
        if (!m) continue;
        const Point2d& c = points[k2];
        const Point2d& d = points[*m];
        if (std::max(c[0], d[0]) < std::min(pl[0], pr[0]) ||
            std::min(c[0], d[0]) > std::max(pl[0], pr[0]) ||
            std::max(c[1], d[1]) < std::min(pl[1], pr[1]) ||
            std::min(c[1], d[1]) > std::max(pl[1], pr[1]))
            continue;
        if (chord_conflict(pl, pr, c, d)) return false;
    }
    return !k.others->conflict(sign, pl, pi, pr, lo, hi);
}

} // namespace

bool admissible(std::span<const Point2d> points, const std::vector<bool>& alive, std::size_t l,
                std::size_t i, std::size_t r, std::size_t live, GuardContext others) {
    const GuardEdges guard(others);
    Known k;
    k.ring_finite = true;
    for (std::size_t j = 0; j < points.size(); ++j)
        if (alive[j] && !finite2(points[j])) k.ring_finite = false;
    k.others = &guard;
    return admissible_known(points, alive, l, i, r, live, k);
}

} // namespace tessik::geometry::csg::consolidate::ring_ops::topology

namespace tessik::geometry::csg::consolidate::ring_ops::regions {

std::vector<CleanShape> clean_shapes(std::span<const Shape> shapes, double reference_area,
                                     double unit_scale) {
    std::vector<Ring> rings;
    std::vector<std::vector<Welded>> welds;
    std::vector<std::vector<std::size_t>> shape_rings(shapes.size());
    for (std::size_t s = 0; s < shapes.size(); ++s)
        for (const Ring& contour : shapes[s]) {
            WeldResult welded = weld_near_coincident_2d_tracked(contour);
            shape_rings[s].push_back(rings.size());
            rings.push_back(std::move(welded.ring));
            welds.push_back(std::move(welded.welds));
        }
    const std::vector<Ring> welded = rings;
    std::vector<bool> kept(rings.size(), true);
    // Each ring is guarded by the other rings as they stand (those kept) and as they were
    // welded. A ring is cleaned once, and until then stands as welded, so the guards of many
    // rings share one index: every welded ring, and each ring kept once it is cleaned.
    std::optional<topology::RingEdges> shared;
    if (rings.size() >= SHARED_GUARD_RINGS) shared.emplace(welded);
    std::vector<const Ring*> others;
    auto clean = [&](std::size_t index) {
        if (shared) {
            const topology::GuardEdges guard(*shared, index);
            rings[index] = simplify_guarded(rings[index], guard);
        } else {
            others.clear();
            for (std::size_t j = 0; j < rings.size(); ++j)
                if (j != index && kept[j]) others.push_back(&rings[j]);
            for (std::size_t j = 0; j < rings.size(); ++j)
                if (j != index) others.push_back(&welded[j]);
            rings[index] = simplify_with_guard(rings[index], others);
        }
        if (ring_is_noise(rings[index], reference_area, unit_scale))
            kept[index] = false;
        else if (shared)
            shared->add(rings[index], index);
    };
    for (const auto& indices : shape_rings) {
        if (indices.empty()) continue;
        clean(indices.front());
        const bool outer_kept = kept[indices.front()];
        for (std::size_t h = 1; h < indices.size(); ++h) {
            if (outer_kept)
                clean(indices[h]);
            else
                kept[indices[h]] = false;
        }
    }
    std::vector<CleanShape> out;
    for (const auto& indices : shape_rings) {
        if (indices.empty() || !kept[indices.front()]) continue;
        CleanShape& shape = out.emplace_back();
        shape.outer = std::move(rings[indices.front()]);
        shape.outer_welds = std::move(welds[indices.front()]);
        for (std::size_t h = 1; h < indices.size(); ++h) {
            if (!kept[indices[h]]) continue;
            shape.holes.push_back(std::move(rings[indices[h]]));
            shape.hole_welds.push_back(std::move(welds[indices[h]]));
        }
    }
    return out;
}

} // namespace tessik::geometry::csg::consolidate::ring_ops::regions
