#include "router/voids/prism_cut/extension.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "router/voids/prism_cut/profile.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

constexpr double BARY_EPS = 1e-9;

struct Cast {
    bool odd = false;
    // A counted hit came within the barycentric slack of an edge or a vertex.
    bool ambiguous = false;
};

bool beyond(double p, double lo, double hi, double d) {
    // The ray leaves p towards the sign of d, so a box entirely behind p cannot be hit.
    return (d >= 0.0 && p > hi) || (d <= 0.0 && p < lo);
}

// One triangle's part of a cast: its crossing toggles the parity, and a crossing within the
// slack of an edge or a vertex makes the cast ambiguous. Neither depends on the order in which
// the triangles are taken.
inline void cast_one(const PTri& tri, const Box3& box, const Vec3d& p, const Vec3d& dir,
                     Cast& out) {
    const auto& [lo, hi] = box;
    if (beyond(p.x, lo.x, hi.x, dir.x) || beyond(p.y, lo.y, hi.y, dir.y) ||
        beyond(p.z, lo.z, hi.z, dir.z))
        return;
    const Vec3d& a = tri.corners[0];
    const Vec3d e1 = tri.corners[1] - a;
    const Vec3d e2 = tri.corners[2] - a;
    const Vec3d h = cross(dir, e2);
    const double det = dot(e1, h);
    if (std::fabs(det) < 1e-12) return;
    const Vec3d s = p - a;
    const double along_e1 = dot(s, h);
    // With |u| above 2 before rounding, the rounded quotient is outside the slack too: most
    // triangles past the box test lie far from the ray, and the division can wait.
    if (std::fabs(along_e1) > 2.0 * std::fabs(det)) return;
    const double u = along_e1 / det;
    if (u < -BARY_EPS || u > 1.0 + BARY_EPS) return;
    const Vec3d q = cross(s, e1);
    const double v = dot(dir, q) / det;
    if (v < -BARY_EPS || u + v > 1.0 + BARY_EPS) return;
    const double t = dot(e2, q) / det;
    if (t > 1e-9) {
        out.odd = !out.odd;
        if (u <= BARY_EPS || v <= BARY_EPS || u + v >= 1.0 - BARY_EPS) out.ambiguous = true;
    }
}

Cast cast(std::span<const PTri> tris, std::span<const Box3> boxes, const Vec3d& p,
          const Vec3d& dir) {
    Cast out;
    const std::size_t n = std::min(tris.size(), boxes.size());
    for (std::size_t i = 0; i < n; ++i) cast_one(tris[i], boxes[i], p, dir, out);
    return out;
}

struct Clipped {
    std::array<Vec3d, 8> points{};
    std::size_t size = 0;
};

// Keeps the part with sign * (depth - limit) <= 0.
Clipped clip_depth(const Clipped& in, const Vec3d& w, double limit, double sign) {
    Clipped out;
    for (std::size_t i = 0; i < in.size; ++i) {
        const Vec3d& q = in.points[i];
        const Vec3d& r = in.points[(i + 1) % in.size];
        const double dq = sign * (dot(q, w) - limit);
        const double dr = sign * (dot(r, w) - limit);
        if (dq <= 0.0 && out.size < out.points.size()) out.points[out.size++] = q;
        if ((dq <= 0.0) != (dr <= 0.0) && out.size < out.points.size())
            out.points[out.size++] = q + (r - q) * (dq / (dq - dr));
    }
    return out;
}

template <typename Points>
bool even_odd(const Points& poly, std::size_t n, Vec2d q) {
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2d a = poly[i], b = poly[j];
        if ((q.y < a.y) != (q.y < b.y) && q.x < a.x + (b.x - a.x) * (q.y - a.y) / (b.y - a.y))
            inside = !inside;
    }
    return inside;
}

bool segments_cross(Vec2d p, Vec2d p2, Vec2d q, Vec2d q2) {
    const Vec2d r = p2 - p, s = q2 - q;
    const double den = cross(r, s);
    if (std::fabs(den) < 1e-18) return false;
    const double t = cross(q - p, s) / den;
    const double u = cross(q - p, r) / den;
    constexpr double LO = -1e-12, HI = 1.000000000001;
    return t >= LO && t <= HI && u >= LO && u <= HI;
}

// The world box of the slab from depth lo to hi over the zone's (u, v) box widened by the
// tolerance, grown by a margin for rounding: a triangle whose box lies apart from it cannot
// touch the zone, so only the triangles near the zone are clipped.
Box3 zone_box(const PrismFrame& frame, const Ring& zone, double lo, double hi, double tolerance) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec2d zmin{INF, INF}, zmax{-INF, -INF};
    for (const Vec2d& q : zone) {
        zmin = {std::min(zmin.x, q.x), std::min(zmin.y, q.y)};
        zmax = {std::max(zmax.x, q.x), std::max(zmax.y, q.y)};
    }
    Vec3d bmin{INF, INF, INF}, bmax{-INF, -INF, -INF};
    double mag = 0.0;
    for (int k = 0; k < 8; ++k) {
        const Vec3d c = frame.lift({(k & 1) ? zmax.x + tolerance : zmin.x - tolerance,
                                    (k & 2) ? zmax.y + tolerance : zmin.y - tolerance},
                                   (k & 4) ? hi : lo);
        bmin = {std::min(bmin.x, c.x), std::min(bmin.y, c.y), std::min(bmin.z, c.z)};
        bmax = {std::max(bmax.x, c.x), std::max(bmax.y, c.y), std::max(bmax.z, c.z)};
        mag = std::max({mag, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    }
    const double margin = tolerance + (mag + 1.0) * 1e-9;
    return {{bmin.x - margin, bmin.y - margin, bmin.z - margin},
            {bmax.x + margin, bmax.y + margin, bmax.z + margin}};
}

// Strictly apart on some axis; a NaN bound never separates.
bool apart(const Box3& a, const Box3& b) {
    return a.second.x < b.first.x || b.second.x < a.first.x || a.second.y < b.first.y ||
           b.second.y < a.first.y || a.second.z < b.first.z || b.second.z < a.first.z;
}

bool touches_any(std::span<const PTri> tris, std::span<const Box3> boxes, const PrismFrame& frame,
                 const Ring& zone, double lo, double hi, double tolerance) {
    const Box3 near = zone_box(frame, zone, lo, hi, tolerance);
    for (std::size_t i = 0; i < tris.size(); ++i) {
        if (i < boxes.size() && apart(boxes[i], near)) continue;
        if (tri_touches_slab_footprint(tris[i], frame, zone, lo, hi, tolerance)) return true;
    }
    return false;
}

double distance_to_segment(Vec2d p, Vec2d a, Vec2d b) {
    const Vec2d d = b - a;
    const double len2 = d.x * d.x + d.y * d.y;
    Vec2d foot = a;
    if (len2 >= 1e-20) {
        const double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
        foot = {a.x + d.x * t, a.y + d.y * t};
    }
    return std::hypot(p.x - foot.x, p.y - foot.y);
}

double norm2(Vec2d a) {
    return std::hypot(a.x, a.y);
}

bool acceptable_ring(const Ring& candidate, const Ring& reference, double tolerance) {
    const std::size_t n = candidate.size();
    if (n < 3) return false;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            // Adjacent edges share an end and always "cross" there.
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;
            if (segments_cross(candidate[i], candidate[(i + 1) % n], candidate[j],
                               candidate[(j + 1) % n]))
                return false;
        }
    for (const Vec2d& p : reference) {
        bool near = false;
        for (std::size_t i = 0; i < n && !near; ++i)
            near = distance_to_segment(p, candidate[i], candidate[(i + 1) % n]) <= tolerance;
        if (!near && !even_odd(candidate, n, p)) return false;
    }
    return true;
}

std::optional<Vec2d> line_meet(Vec2d p, Vec2d dp, Vec2d q, Vec2d dq) {
    const double den = cross(dp, dq);
    if (std::fabs(den) < 1e-12) return std::nullopt;
    const double t = cross(q - p, dq) / den;
    return Vec2d{p.x + dp.x * t, p.y + dp.y * t};
}

} // namespace

namespace {

// What an inside question answers once the first ray's cast was ambiguous: the second ray's
// parity, or the third's when that one is ambiguous too.
bool parity_past_first_ray(std::span<const PTri> tris, std::span<const Box3> boxes, Vec3d p) {
    const Cast c = cast(tris, boxes, p, PARITY_RAY_SECOND);
    if (!c.ambiguous) return c.odd;
    return cast(tris, boxes, p, PARITY_RAY_THIRD).odd;
}

} // namespace

bool point_inside(std::span<const PTri> tris, std::span<const Box3> boxes, Vec3d p) {
    const Cast c = cast(tris, boxes, p, PARITY_RAY);
    if (!c.ambiguous) return c.odd;
    return parity_past_first_ray(tris, boxes, p);
}

namespace {

// Two unit vectors perpendicular to d and to each other.
std::array<Vec3d, 2> across(const Vec3d& d) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const Vec3d e = ax <= ay && ax <= az ? Vec3d{1.0, 0.0, 0.0}
                    : ay <= az           ? Vec3d{0.0, 1.0, 0.0}
                                         : Vec3d{0.0, 0.0, 1.0};
    Vec3d a = cross(d, e);
    a = a * (1.0 / length(a));
    Vec3d b = cross(d, a);
    b = b * (1.0 / length(b));
    return {a, b};
}

struct Rect {
    double lo[2];
    double hi[2];
};

template <class Points>
Rect projected(const std::array<Vec3d, 2>& basis, const Points& points) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Rect r{{INF, INF}, {-INF, -INF}};
    for (const Vec3d& p : points)
        for (int k = 0; k < 2; ++k) {
            const double x = dot(p, basis[std::size_t(k)]);
            r.lo[k] = std::min(r.lo[k], x);
            r.hi[k] = std::max(r.hi[k], x);
        }
    return r;
}

} // namespace

double parity_margin(const PTri& t, double magnitude) {
    double size = 0.0;
    for (int k = 0; k < 3; ++k)
        size =
            std::max(size, length(t.corners[std::size_t(k)] - t.corners[std::size_t((k + 1) % 3)]));
    double mag = magnitude;
    for (const Vec3d& c : t.corners)
        mag = std::max({mag, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    return 1e-6 * mag + 1e-6 * size;
}

double parity_margin_bound(const Box3& box, double magnitude) {
    // No side is longer than the sum of the extents, and a side's computed length exceeds its
    // exact one by a few units in the last place, far below the 2^-40 added. The box's extremes
    // are the corners' coordinates, so its largest magnitude is theirs. Products and sums round
    // monotonically, so each term, and their sum, is at least the margin's.
    const Vec3d& lo = box.first;
    const Vec3d& hi = box.second;
    const double extents = (hi.x - lo.x) + (hi.y - lo.y) + (hi.z - lo.z);
    const double mag = std::max({magnitude, std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z),
                                 std::fabs(hi.x), std::fabs(hi.y), std::fabs(hi.z)});
    return 1e-6 * mag + 1e-6 * (extents * (1.0 + 0x1p-40));
}

ParitySubset parity_reachable(std::span<const PTri> tris, std::span<const Box3> boxes,
                              std::span<const Vec3d> region) {
    // A ray hits a triangle only where the point's projection along the ray lies in the
    // triangle's projection (widened by the barycentric slack); rays from the region project
    // into the region's projection. The margin covers that slack and the rounding of the
    // projections, generously: a triangle kept in vain costs only time.
    const std::array<std::array<Vec3d, 2>, 3> bases = {
        across(PARITY_RAY), across(PARITY_RAY_SECOND), across(PARITY_RAY_THIRD)};
    double magnitude = 1.0;
    for (const Vec3d& p : region)
        magnitude = std::max({magnitude, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    std::array<Rect, 3> reach{};
    for (std::size_t r = 0; r < 3; ++r) reach[r] = projected(bases[r], region);
    // A NaN keeps the triangle.
    const auto apart = [&](const Rect& tr, std::size_t r, double margin) {
        for (int k = 0; k < 2; ++k)
            if (tr.hi[k] + margin < reach[r].lo[k] || reach[r].hi[k] + margin < tr.lo[k])
                return true;
        return false;
    };
    ParitySubset out;
    const std::size_t n = std::min(tris.size(), boxes.size());
    for (std::size_t i = 0; i < n; ++i) {
        const PTri& t = tris[i];
        // Most triangles lie far apart from every ray's reach. They are first tested with the
        // bound of their margin, which takes no square root: a triangle apart with the larger
        // slack is apart with the margin itself, the sums rounding monotonically.
        const double bound = parity_margin_bound(boxes[i], magnitude);
        std::array<Rect, 3> tr{};
        std::size_t made = 0;
        bool near = false;
        for (; made < 3 && !near; ++made) {
            tr[made] = projected(bases[made], t.corners);
            near = !apart(tr[made], made, bound);
        }
        if (!near) continue;
        const double margin = parity_margin(t, magnitude);
        bool reachable = false;
        for (std::size_t r = 0; r < 3 && !reachable; ++r) {
            if (r >= made) tr[r] = projected(bases[r], t.corners);
            reachable = !apart(tr[r], r, margin);
        }
        if (!reachable) continue;
        out.tris.push_back(t);
        out.boxes.push_back(boxes[i]);
    }
    return out;
}

namespace {

// A triangle the ray meets at less than this sine of a grazing angle (times the sine of its angle
// at the first corner, which the cast divides by too) is not filed: dividing by its small
// determinant could carry the rounding of the cast's products far along the ray's shadow. Above
// it the cast's crossing lies within about 1e-8 of the magnitude of the triangle's shadow, a
// hundredth of the margin.
constexpr double FILED_CONDITION = 1e-6;
// Subsets smaller than this are read whole; a cast over them costs less than the cells.
constexpr std::size_t FILED_FROM = 32;
constexpr std::size_t MAX_CELLS = 32;

// The cell of coordinate x, clamped to the grid. Subtraction and division by a positive step
// round monotonically, so a value between two others never lands outside their cells.
std::size_t cell_of(double x, double lo, double step, std::size_t cells) {
    const double at = std::floor((x - lo) / step);
    if (!(at > 0.0)) return 0;
    if (at >= double(cells - 1)) return cells - 1;
    return static_cast<std::size_t>(at);
}

// A filed triangle's shadow: its box, and its sides as lines a cast crossing the triangle starts
// no farther than the margin beyond.
struct Shadow {
    Rect rect{};
    struct Side {
        double nx, ny; // the normal pointing away from the shadow
        double reach;  // how far past the side, along the normal, a point may lie
    };
    std::array<Side, 3> sides{};
    bool bounded = false; // the sides are known (the shadow has an area)
    bool filed = false;
};

// The shadow of corners a, b, c (seen along the ray) grown by the margin.
void set_sides(Shadow& sh, const std::array<std::array<double, 2>, 3>& corner, double margin) {
    const double area = (corner[1][0] - corner[0][0]) * (corner[2][1] - corner[0][1]) -
                        (corner[1][1] - corner[0][1]) * (corner[2][0] - corner[0][0]);
    sh.bounded = std::fabs(area) > 0.0 && std::isfinite(area);
    if (!sh.bounded) return;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& a = corner[k];
        const auto& b = corner[(k + 1) % 3];
        double nx = b[1] - a[1], ny = a[0] - b[0];
        if (area < 0.0) nx = -nx, ny = -ny;
        sh.sides[k] = {nx, ny, nx * a[0] + ny * a[1] + margin * std::hypot(nx, ny)};
    }
}

// Whether the box lies farther than the margin beyond one side of the shadow. Its rounding is
// far below the margin, so a box it separates holds no point a cast crossing the triangle
// starts from.
bool beyond_a_side(const Shadow& sh, const Rect& box) {
    if (!sh.bounded) return false;
    for (const Shadow::Side& s : sh.sides) {
        // The box's corner nearest the shadow along the normal.
        const double x = s.nx >= 0.0 ? box.lo[0] : box.hi[0];
        const double y = s.ny >= 0.0 ? box.lo[1] : box.hi[1];
        if (s.nx * x + s.ny * y > s.reach) return true;
    }
    return false;
}

} // namespace

ParityIndex::ParityIndex(ParitySubset subset) : subset_(std::move(subset)) {
    const std::size_t n = std::min(subset_.tris.size(), subset_.boxes.size());
    if (n < FILED_FROM) return;
    basis_ = across(PARITY_RAY);
    std::vector<Shadow> shadows(n);
    double magnitude = 1.0;
    for (std::size_t i = 0; i < n; ++i)
        for (const Vec3d& c : subset_.tris[i].corners)
            magnitude = std::max({magnitude, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    if (!std::isfinite(magnitude)) return;
    constexpr double INF = std::numeric_limits<double>::infinity();
    Rect all{{INF, INF}, {-INF, -INF}};
    std::size_t filed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const PTri& t = subset_.tris[i];
        Shadow& sh = shadows[i];
        // The cast's own determinant, made as the cast makes it: a triangle it passes over is
        // never crossed, and one it keeps is filed only when well conditioned.
        const Vec3d& a = t.corners[0];
        const Vec3d e1 = t.corners[1] - a;
        const Vec3d e2 = t.corners[2] - a;
        const double det = dot(e1, cross(PARITY_RAY, e2));
        if (std::fabs(det) < 1e-12) continue;
        if (!(std::fabs(det) >= FILED_CONDITION * length(e1) * length(e2))) {
            unfiled_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        double size = 0.0;
        for (int k = 0; k < 3; ++k)
            size = std::max(
                size, length(t.corners[std::size_t(k)] - t.corners[std::size_t((k + 1) % 3)]));
        // Far more than the barycentric slack and the rounding of the cast and of the shadows.
        const double margin = 1e-6 * magnitude + 1e-6 * size;
        std::array<std::array<double, 2>, 3> corner{};
        for (std::size_t k = 0; k < 3; ++k)
            corner[k] = {dot(t.corners[k], basis_[0]), dot(t.corners[k], basis_[1])};
        set_sides(sh, corner, margin);
        // The shadow's box, from the corners just seen along the ray.
        for (int k = 0; k < 2; ++k) {
            sh.rect.lo[k] = std::min({corner[0][k], corner[1][k], corner[2][k]});
            sh.rect.hi[k] = std::max({corner[0][k], corner[1][k], corner[2][k]});
        }
        bool finite = std::isfinite(margin);
        for (int k = 0; k < 2; ++k) {
            sh.rect.lo[k] -= margin;
            sh.rect.hi[k] += margin;
            finite = finite && std::isfinite(sh.rect.lo[k]) && std::isfinite(sh.rect.hi[k]);
        }
        if (!finite) {
            unfiled_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        sh.filed = true;
        ++filed;
        for (int k = 0; k < 2; ++k) {
            all.lo[k] = std::min(all.lo[k], sh.rect.lo[k]);
            all.hi[k] = std::max(all.hi[k], sh.rect.hi[k]);
        }
    }
    // About two cells a triangle. On the caps of a slab with many openings, a cell for every
    // two triangles left each cast reading more triangles than the finer filing costs; four
    // times as many cells again cost more to file than they spare.
    const std::size_t cells = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::sqrt(double(filed) * 2.0)), 1, MAX_CELLS);
    for (int k = 0; k < 2; ++k) {
        // With nothing filed every cell is empty; any grid serves.
        lo_[k] = filed == 0 ? 0.0 : all.lo[k];
        step_[k] = filed == 0 ? 1.0 : (all.hi[k] - all.lo[k]) / double(cells);
        if (!(step_[k] > 0.0 && std::isfinite(step_[k]))) {
            unfiled_.clear();
            return;
        }
    }
    // A point placed in a cell lies in its box but for the rounding of placing it, which this
    // growth covers many times over.
    const double grow = 1e-9 * magnitude;
    const auto cell_box = [&](std::size_t x, std::size_t y) {
        return Rect{
            {lo_[0] + double(x) * step_[0] - grow, lo_[1] + double(y) * step_[1] - grow},
            {lo_[0] + double(x + 1) * step_[0] + grow, lo_[1] + double(y + 1) * step_[1] + grow}};
    };
    // The cells a shadow may reach: within its box, and not beyond one of its sides.
    const auto each_cell = [&](const Shadow& sh, auto&& f) {
        const std::size_t x0 = cell_of(sh.rect.lo[0], lo_[0], step_[0], cells);
        const std::size_t x1 = cell_of(sh.rect.hi[0], lo_[0], step_[0], cells);
        const std::size_t y0 = cell_of(sh.rect.lo[1], lo_[1], step_[1], cells);
        const std::size_t y1 = cell_of(sh.rect.hi[1], lo_[1], step_[1], cells);
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x)
                if (!beyond_a_side(sh, cell_box(x, y))) f(y * cells + x);
    };
    // (cell, triangle) in triangle order, then filed by cell: each cell's list stays ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> filings;
    for (std::size_t i = 0; i < n; ++i)
        if (shadows[i].filed)
            each_cell(shadows[i], [&](std::size_t c) {
                filings.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(i)});
            });
    first_.assign(cells * cells + 1, 0);
    for (const auto& [c, i] : filings) ++first_[c + 1];
    for (std::size_t c = 0; c < cells * cells; ++c) first_[c + 1] += first_[c];
    members_.resize(filings.size());
    std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
    for (const auto& [c, i] : filings) members_[fill[c]++] = i;
    magnitude_ = magnitude;
    cells_ = cells;
}

bool ParityIndex::first_cast(const Vec3d& p, bool& ambiguous) const {
    Cast c;
    // The rounding bound that the margins cover holds for points of the triangles' magnitude;
    // anything else (a point far off, a NaN) is cast against the whole subset.
    const bool near = std::fabs(p.x) <= magnitude_ && std::fabs(p.y) <= magnitude_ &&
                      std::fabs(p.z) <= magnitude_;
    if (cells_ == 0 || !near) {
        c = cast(subset_.tris, subset_.boxes, p, PARITY_RAY);
    } else {
        const std::size_t x = cell_of(dot(p, basis_[0]), lo_[0], step_[0], cells_);
        const std::size_t y = cell_of(dot(p, basis_[1]), lo_[1], step_[1], cells_);
        const std::size_t cell = y * cells_ + x;
        for (std::uint32_t k = first_[cell]; k < first_[cell + 1]; ++k) {
            const std::uint32_t i = members_[k];
            cast_one(subset_.tris[i], subset_.boxes[i], p, PARITY_RAY, c);
        }
        for (const std::uint32_t i : unfiled_)
            cast_one(subset_.tris[i], subset_.boxes[i], p, PARITY_RAY, c);
    }
    ambiguous = c.ambiguous;
    return c.odd;
}

bool ParityIndex::inside(Vec3d p) const {
    bool ambiguous = false;
    const bool odd = first_cast(p, ambiguous);
    if (!ambiguous) return odd;
    return parity_past_first_ray(subset_.tris, subset_.boxes, p);
}

bool tri_touches_slab_footprint(const PTri& tri, const PrismFrame& frame, const Ring& footprint,
                                double lo, double hi, double tolerance) {
    Clipped poly;
    for (const Vec3d& c : tri.corners) poly.points[poly.size++] = c;
    poly = clip_depth(poly, frame.w_axis, lo, -1.0);
    if (poly.size < 3) return false;
    poly = clip_depth(poly, frame.w_axis, hi, 1.0);
    if (poly.size < 3) return false;
    std::array<Vec2d, 8> flat{};
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec2d pmin{INF, INF}, pmax{-INF, -INF};
    for (std::size_t i = 0; i < poly.size; ++i) {
        flat[i] = frame.uv_of(poly.points[i]);
        pmin = {std::min(pmin.x, flat[i].x), std::min(pmin.y, flat[i].y)};
        pmax = {std::max(pmax.x, flat[i].x), std::max(pmax.y, flat[i].y)};
    }
    Vec2d fmin{INF, INF}, fmax{-INF, -INF};
    for (const Vec2d& q : footprint) {
        fmin = {std::min(fmin.x, q.x), std::min(fmin.y, q.y)};
        fmax = {std::max(fmax.x, q.x), std::max(fmax.y, q.y)};
    }
    if (pmin.x > fmax.x + tolerance || fmin.x > pmax.x + tolerance || pmin.y > fmax.y + tolerance ||
        fmin.y > pmax.y + tolerance)
        return false;
    const std::size_t m = footprint.size();
    if (m == 0) return false;
    for (std::size_t i = 0; i < poly.size; ++i)
        if (even_odd(footprint, m, flat[i])) return true;
    for (const Vec2d& q : footprint)
        if (even_odd(flat, poly.size, q)) return true;
    for (std::size_t i = 0; i < poly.size; ++i)
        for (std::size_t j = 0; j < m; ++j)
            if (segments_cross(flat[i], flat[(i + 1) % poly.size], footprint[j],
                               footprint[(j + 1) % m]))
                return true;
    return false;
}

namespace {

// Whether `inner` lies within `outer` on every axis; a NaN bound is within nothing.
bool holds(const Box3& outer, const Box3& inner) {
    return outer.first.x <= inner.first.x && outer.first.y <= inner.first.y &&
           outer.first.z <= inner.first.z && inner.second.x <= outer.second.x &&
           inner.second.y <= outer.second.y && inner.second.z <= outer.second.z;
}

bool holds(const Box3& box, const Vec3d& p) {
    return box.first.x <= p.x && box.first.y <= p.y && box.first.z <= p.z && p.x <= box.second.x &&
           p.y <= box.second.y && p.z <= box.second.z;
}

// The host triangles near one opening, for the questions its growth asks: whether a host
// triangle reaches into a zone beside a cap or a ring edge, and whether a probe there is inside
// the host. An opening's edges ask them dozens of times, and each walked the whole host, almost
// all of it far from the opening.
// - A triangle apart from `reach` is apart from every zone box `reach` holds, which
//   `touches_any` passes over before anything else: a zone held by `reach` is asked of the
//   others only.
// - The first parity ray points up every axis, and a cast passes over a triangle whose box lies
//   below its start on some axis: a probe within `reach` is cast at the triangles whose box
//   reaches `reach`'s low corner on every axis only. The parity and the ambiguity of a cast do
//   not depend on which other triangles it reads.
// Either question outside `reach` (a ring edge moved far out by an earlier push, say) is asked
// of the whole host, as is the rare probe whose first cast is ambiguous.
class NearHost {
public:
    NearHost(std::span<const PTri> tris, std::span<const Box3> boxes, const Box3& reach)
        : tris_(tris), boxes_(boxes), reach_(reach) {
        static_assert(PARITY_RAY.x > 0.0 && PARITY_RAY.y > 0.0 && PARITY_RAY.z > 0.0);
        const std::size_t boxed = std::min(tris.size(), boxes.size());
        for (std::size_t i = 0; i < tris.size(); ++i) {
            if (i >= boxed) {
                zoned_.push_back(i);
                continue;
            }
            const Box3& box = boxes[i];
            if (!apart(box, reach)) zoned_.push_back(i);
            // Written so that a NaN bound keeps the triangle, as the cast's own test does.
            if (!(box.second.x < reach.first.x || box.second.y < reach.first.y ||
                  box.second.z < reach.first.z))
                ahead_.push_back(i);
        }
    }

    bool touches_any(const PrismFrame& frame, const Ring& zone, double lo, double hi,
                     double tolerance) const {
        const Box3 near = zone_box(frame, zone, lo, hi, tolerance);
        if (!holds(reach_, near))
            return prism_cut::touches_any(tris_, boxes_, frame, zone, lo, hi, tolerance);
        for (const std::size_t i : zoned_) {
            if (i < boxes_.size() && apart(boxes_[i], near)) continue;
            if (tri_touches_slab_footprint(tris_[i], frame, zone, lo, hi, tolerance)) return true;
        }
        return false;
    }

    bool inside(const Vec3d& p) const {
        if (!holds(reach_, p)) return point_inside(tris_, boxes_, p);
        Cast c;
        for (const std::size_t i : ahead_) cast_one(tris_[i], boxes_[i], p, PARITY_RAY, c);
        if (!c.ambiguous) return c.odd;
        return parity_past_first_ray(tris_, boxes_, p);
    }

private:
    std::span<const PTri> tris_;
    std::span<const Box3> boxes_;
    Box3 reach_;
    std::vector<std::size_t> zoned_;
    std::vector<std::size_t> ahead_;
};

// The zone box over the (u, v) box of `points` widened by `sweep` on every side, from depth lo
// to hi.
template <class Points>
Box3 reach_of(const PrismFrame& frame, const Points& points, double sweep, double lo, double hi,
              double tolerance) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec2d min{INF, INF}, max{-INF, -INF};
    for (const auto& ring : points)
        for (const Vec2d& q : ring) {
            min = {std::fmin(min.x, q.x), std::fmin(min.y, q.y)};
            max = {std::fmax(max.x, q.x), std::fmax(max.y, q.y)};
        }
    const double size =
        std::max({std::fabs(min.x), std::fabs(min.y), std::fabs(max.x), std::fabs(max.y)});
    // A little past the sweep, so that the rounding of a zone's corners leaves it held.
    const double w = sweep * (1.0 + 1e-9) + (size + 1.0) * 1e-9;
    const Ring corners{{min.x - w, min.y - w},
                       {max.x + w, min.y - w},
                       {max.x + w, max.y + w},
                       {min.x - w, max.y + w}};
    return zone_box(frame, corners, lo, hi, tolerance);
}

} // namespace

void extend_prism_caps(PrismFrame& frame, std::span<const PTri> tris, std::span<const Box3> boxes) {
    if (frame.rings.empty() || frame.levels.size() < 2 || frame.interiors.empty()) return;
    const double corner = corner_mag(frame);
    const double tol = (corner + 1.0) * 1e-6;
    const double m = std::max(4e-7 * corner, 0.00006103515625);
    const double first = frame.levels.front();
    const double e = std::min(0.5, std::max(0.005, 0.1 * (frame.levels.back() - first)));
    // Both zones and both probes lie over the two end rings (and the interior points) between
    // the swept depths.
    std::optional<NearHost> near;
    const auto near_host = [&]() -> const NearHost& {
        if (!near) {
            const std::array<std::span<const Vec2d>, 3> points{frame.rings.front(),
                                                               frame.rings.back(), frame.interiors};
            near.emplace(tris, boxes,
                         reach_of(frame, points, 0.0, first - e, frame.levels.back() + e, tol));
        }
        return *near;
    };
    if (first - e < first - m) {
        const double lo = first - e, hi = first - m;
        if (!near_host().touches_any(frame, frame.rings.front(), lo, hi, tol)) {
            const Vec3d probe = frame.lift(frame.interiors.front(), (hi + lo) / 2.0);
            if (!near_host().inside(probe)) frame.levels.front() = lo;
        }
    }
    const double last = frame.levels.back();
    if (last + m < last + e) {
        const double lo = last + m, hi = last + e;
        if (!near_host().touches_any(frame, frame.rings.back(), lo, hi, tol)) {
            const Vec3d probe = frame.lift(frame.interiors.back(), (lo + hi) / 2.0);
            if (!near_host().inside(probe)) frame.levels.back() = hi;
        }
    }
}

void extend_profile_edges(PrismFrame& frame, std::span<const PTri> tris,
                          std::span<const Box3> boxes) {
    const double corner = corner_mag(frame);
    const double tol = (corner + 1.0) * 1e-6;
    const double push = std::max(4e-7 * corner, 0.0002);
    // Every zone lies within the push or the largest sweep (half a unit) of a ring edge's ends,
    // and every probe within the zone, between the first level and the last.
    std::optional<NearHost> near;
    for (std::size_t s = 0; s < frame.rings.size() && s + 1 < frame.levels.size(); ++s) {
        const double lo = frame.levels[s], hi = frame.levels[s + 1];
        const double mid = (lo + hi) / 2.0;
        const Ring reference = frame.rings[s];
        Ring& ring = frame.rings[s];
        for (std::size_t t = 0; t < ring.size(); ++t) {
            const std::size_t n = ring.size();
            const Vec2d a = ring[t], b = ring[(t + 1) % n];
            const Vec2d prev = ring[(t + n - 1) % n], next = ring[(t + 2) % n];
            const Vec2d edge = b - a, before = a - prev, after = next - b;
            const double len = norm2(edge);
            if (len < 1e-6 || norm2(before) < 1e-9 || norm2(after) < 1e-9) continue;
            const Vec2d d{edge.x / len, edge.y / len};
            if (std::fabs(cross(d, before)) / norm2(before) < 0.1 ||
                std::fabs(cross(d, after)) / norm2(after) < 0.1)
                continue;
            const Vec2d nrm{d.y, -d.x};
            const double x = std::min(0.5, std::max(0.01, 0.1 * len));
            const auto off = [&](Vec2d p, double k) {
                return Vec2d{p.x + nrm.x * k, p.y + nrm.y * k};
            };
            const Ring zone{off(b, push), off(a, push), off(a, x), off(b, x)};
            if (!near)
                near.emplace(tris, boxes,
                             reach_of(frame, frame.rings, std::max(0.5, push), frame.levels.front(),
                                      frame.levels.back(), tol));
            if (near->touches_any(frame, zone, lo, hi, tol)) continue;
            const Vec2d centre{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
            if (near->inside(frame.lift(off(centre, (x + push) / 2.0), mid))) continue;
            const Vec2d unit_before{before.x / norm2(before), before.y / norm2(before)};
            const Vec2d unit_after{after.x / norm2(after), after.y / norm2(after)};
            const auto start = line_meet(off(a, x), d, prev, unit_before);
            const auto end = line_meet(off(a, x), d, b, unit_after);
            if (!start || !end) continue;
            Ring candidate = ring;
            candidate[t] = *start;
            candidate[(t + 1) % n] = *end;
            if (!acceptable_ring(candidate, reference, tol)) continue;
            ring = std::move(candidate);
        }
        Ring normalised = ring;
        if (const auto area = ccw_area(normalised)) {
            ring = std::move(normalised);
            if (s < frame.areas.size()) frame.areas[s] = *area;
        }
    }
    constexpr double INF = std::numeric_limits<double>::infinity();
    frame.uv_min = {INF, INF};
    frame.uv_max = {-INF, -INF};
    for (const Ring& r : frame.rings)
        for (const Vec2d& q : r) {
            frame.uv_min = {std::fmin(frame.uv_min.x, q.x), std::fmin(frame.uv_min.y, q.y)};
            frame.uv_max = {std::fmax(frame.uv_max.x, q.x), std::fmax(frame.uv_max.y, q.y)};
        }
}

} // namespace tessik::geometry::router::voids::prism_cut
