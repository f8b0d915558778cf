/*
 * Decides whether a probe point or the centroid of an arrangement piece lies on a triangle soup,
 * and with which normal. Point probes try an exact plane and projection test first, then a
 * tolerance patch with neighbours, and keep normals that agree with a reference direction.
 * Centroid probes run from cheap interval rejections to the signs of the three vertices, and reach
 * rationals when those signs disagree. An indexed soup narrows each scan to candidate triangles.
 * The work budget is shared state: once it trips, queries give up with false or nothing, so a
 * negative answer then proves nothing.
 */
#include "kernel/arrangement/classify/surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/adaptive.hpp"
#include "kernel/arrangement/binary.hpp"
#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/coincident.hpp"
#include "kernel/predicates.hpp"
#include "kernel/tritri.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement::classify::surface {

namespace {

Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Plain f64 cross product, not normalised: its length is twice the triangle's area, so tests using
// it must scale their tolerance by |n|. Huge edges can overflow it to infinity or NaN.
Point3 normal_of(const Tri& t) {
    const Point3 u = sub(t[1], t[0]), v = sub(t[2], t[0]);
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

Sign orient2d(const Point3& a, const Point3& b, const Point3& c, std::uint8_t axis) {
    return predicates::orient2d(a, b, c, axis);
}

// s raised to |p| on every axis.
NearBand raised(const NearBand& s, const Point3& p) {
    // The fabs matters for negative coordinates: s = (2, 2, 2) raised to p = (-5, 1, 0) gives (5,
    // 2, 2). fmax drops a NaN operand, so a NaN coordinate leaves that axis as it was.
    return {std::fmax(s.x, std::fabs(p[0])), std::fmax(s.y, std::fabs(p[1])),
            std::fmax(s.z, std::fabs(p[2]))};
}

// The exact Cartesian point of an arrangement vertex; nothing for a degenerate implicit point.
std::optional<rational::ExactPoint> exact_cell_point(const ImplicitPoint& p) {
    if (is_explicit(p)) return rational::vec(explicit_coord(p));
    const rational::RationalLambda l = rational::lambda_of(p);
    // The point is lambda / d, so (6, 3, 9) over 3 is (2, 1, 3). A zero d has no Cartesian point
    // and must be caught before the divisions below.
    if (l.d.sign() == Sign::Zero) return std::nullopt;
    return rational::ExactPoint{l.lambda[0] / l.d, l.lambda[1] / l.d, l.lambda[2] / l.d};
}

// The normal of the surface at p that carries the cell: triangle i itself, else i as a patch.
std::optional<Point3> surface_at(const Point3& p, const Point3& r, const Cell& cell,
                                 std::span<const Tri> triangles, std::size_t i, const NearBand& s,
                                 finite_patch::AdjacentFacesCache& adjacency) {
    // The exact test goes first, so the tolerance patch is consulted just for triangles that do
    // not hold p exactly.
    if (auto n = on_surface_tri(p, triangles[i])) return n;
    return finite_patch::near_shared_patch(p, r, cell, triangles, i, s, adjacency);
}

} // namespace

std::uint8_t dominant_axis(const Point3& n) {
    std::uint8_t axis = 0;
    for (std::uint8_t k = 1; k < 3; ++k)
        if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    return axis;
}

std::optional<Point3> on_surface_tri(const Point3& p, const Tri& t) {
    // The plane test is exact; the rounded normal below serves to pick the projection axis and as
    // the returned value, not to decide whether p is on the plane.
    if (sign_of(adaptive::orient3d(t[0], t[1], t[2], p)) != Sign::Zero) return std::nullopt;
    const Point3 n = normal_of(t);
    const std::uint8_t axis = dominant_axis(n);
    const Sign o = orient2d(t[0], t[1], t[2], axis);
    if (o == Sign::Zero) return std::nullopt;
    // Comparing with the triangle's own orientation makes the test work for either winding. For
    // (0,0,0), (4,0,0), (0,4,0) the point (5,0,0) is on the opposite side of the second edge and
    // is refused. A zero is not the outside sign, so points on edges and corners are accepted.
    const Sign outside = flip(o);
    for (int i = 0; i < 3; ++i)
        if (orient2d(t[i], t[(i + 1) % 3], p, axis) == outside) return std::nullopt;
    return n;
}

std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles) {
    for (const Tri& t : triangles) {
        const auto n = on_surface_tri(p, t);
        // A triangle that holds p but is turned too far from r does not end the scan; a later one
        // may still match.
        if (n && coincident::coincident_planes(*n, r)) return n;
    }
    return std::nullopt;
}

std::optional<Point3> on_surface_normal(const Point3& p, const Point3& r,
                                        std::span<const Tri> triangles,
                                        std::span<const std::uint32_t> order) {
    for (const std::uint32_t i : order) {
        const auto n = on_surface_tri(p, triangles[i]);
        if (n && coincident::coincident_planes(*n, r)) return n;
    }
    return std::nullopt;
}

namespace {

// Fills out with 0 to n-1 and returns a view of it, so the span lasts only until out is next
// changed. Indices are narrowed to 32 bits.
std::span<const std::uint32_t> all_of(std::size_t n, std::vector<std::uint32_t>& out) {
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
}

} // namespace

std::span<const std::uint32_t> IndexedSoup::near(const Point3& p, double slack,
                                                 std::vector<std::uint32_t>& out) const {
    out.clear();
    // The lazy hierarchy wins when both are set. A hierarchy whose root is NONE yields no
    // candidates, unlike a missing hierarchy, which yields every index.
    if (lazy) {
        lazy->descend_point(p, out, slack);
    } else if (!bvh) {
        return all_of(triangles.size(), out);
    } else if (bvh->root != broadphase::NONE) {
        bvh->descend_point(bvh->root, p, out, slack);
    }
    // The callers' scans stop at the first match, so the candidates must be in index order,
    // whatever order the descent appended them in, to pick the triangle a whole scan would.
    std::sort(out.begin(), out.end());
    return out;
}

std::span<const std::uint32_t> IndexedSoup::meeting(const std::optional<broadphase::Aabb>& box,
                                                    std::vector<std::uint32_t>& out) const {
    out.clear();
    // Without a box nothing can be ruled out, so every triangle is listed. Past this line, a null
    // lazy implies that bvh is set.
    if (!indexed() || !box) return all_of(triangles.size(), out);
    if (lazy) {
        lazy->descend(*box, out);
    } else if (bvh->root != broadphase::NONE) {
        bvh->descend(bvh->root, *box, out);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The 2^-13 floor rules until the coordinate sum passes 512: s = (1, 1, 1) gives 4 * 2^-13 =
// 2^-11, while s = (1024, 1024, 1024) gives 4 * 3072 * 2^-22 = 3 * 2^-10.
double patch_slack(const NearBand& s) {
    // Twice the bound, for the rounding of the band tests themselves.
    return 4.0 * std::fmax(0x1p-22 * ((s.x + s.y) + s.z), 0x1p-13);
}

double band2(const Point3& n, const NearBand& s) {
    const double w =
        0x1p-22 * ((std::fabs(n[0]) * s.x + std::fabs(n[1]) * s.y) + std::fabs(n[2]) * s.z);
    // Callers compare this with the square of dot(n, offset), which carries a factor |n|^2, so no
    // square root or division is needed. For n = (0, 0, 16) and s = (1, 1, 1), w * w is 2^-36 and
    // the floor 2^-18; a point at height h has l = 16h, so it passes up to h = 2^-13.
    const double floor = 0x1p-26 * dot(n, n);
    if (std::isnan(floor)) return w * w;
    return std::fmax(w * w, floor);
}

std::optional<Point3> near_plane_normal(const Point3& p, const Tri& t, const NearBand& s) {
    const Point3 n = normal_of(t);
    const double nn = dot(n, n);
    // Written as a negated comparison so that a NaN length is refused along with zero. The test
    // that follows measures distance to the unbounded plane and says nothing about p being inside
    // the triangle.
    if (!(nn > 0.0) || !std::isfinite(nn)) return std::nullopt;
    const double l = dot(n, sub(p, t[0]));
    if (l * l <= band2(n, s)) return n;
    return std::nullopt;
}

bool whole_cell_band(const std::array<Point3, 3>& corners, const Tri& t, const Point3& n,
                     const NearBand& s) {
    const double band = band2(n, s);
    for (const Point3& c : corners) {
        const double l = dot(n, sub(c, t[0]));
        // The negation makes a NaN distance or band count as outside.
        if (!(l * l <= band)) return false;
    }
    return true;
}

bool local_band_or_parallel(const Point3& p, const Cell& cell, const Tri& t, const Point3& n) {
    NearBand s;
    // The band is rebuilt from the cell, the triangle and p alone, so its width follows the
    // coordinates actually involved and not a scale handed in by the caller.
    for (const Point3& c : cell.corners) s = raised(s, c);
    for (const Point3& c : t) s = raised(s, c);
    s = raised(s, p);
    if (near_plane_normal(p, t, s) && whole_cell_band(cell.corners, t, n, s)) return true;
    // The charge comes before the rational work. A refusal returns the same false as normals that
    // are not parallel, so the caller has to look at the budget to tell them apart.
    if (!budget::charge()) return false;
    std::array<rational::ExactPoint, 3> x;
    for (int k = 0; k < 3; ++k) {
        auto q = exact_cell_point(cell.points[k]);
        if (!q) return false;
        x[k] = std::move(*q);
    }
    // This stage compares directions only: the cell's offset from t's plane does not enter into
    // it.
    const rational::ExactPoint u = rational::sub3(x[1], x[0]);
    const rational::ExactPoint v = rational::sub3(x[2], x[0]);
    const rational::ExactPoint cell_normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                              u[0] * v[1] - u[1] * v[0]};
    return tritri::parallel_normals(tritri::exact_plane_normal(t), cell_normal);
}

std::optional<NearSurface> surface_normal_near_a(const Point3& p, const Point3& r, const Cell& cell,
                                                 std::span<const Tri> triangles,
                                                 const broadphase::LazyBvh& bvh,
                                                 const NearBand& base,
                                                 std::vector<std::uint32_t>& hits,
                                                 finite_patch::AdjacentFacesCache& adjacency) {
    const NearBand s = raised(base, p);
    hits.clear();
    // Hits are used in the order the query appends them, with no sort, so the normal returned
    // belongs to the first accepted hit and not necessarily to the lowest index.
    bvh.descend_point(p, hits, 2.0 * std::fmax(0x1p-22 * ((s.x + s.y) + s.z), 0x1p-13));
    std::optional<NearSurface> out;
    for (const std::uint32_t i : hits) {
        const auto n = surface_at(p, r, cell, triangles, i, s, adjacency);
        if (!n || !coincident::coincident_planes(*n, r)) continue;
        const bool facing = dot(*n, r) >= 0.0;
        // The flag starts true and falls at the first facing surface. With r = (0,0,1) and
        // accepted normals (0,0,-1) then (0,0,1), the result is normal (0,0,-1) with all_opposed
        // false, so the normal may still point against r.
        if (!out) out = NearSurface{*n, true};
        if (facing) {
            // The first accepted normal stays the answer; one facing surface settles the flag.
            out->all_opposed = false;
            break;
        }
    }
    return out;
}

bool has_nonopposed_surface(const Point3& p, const Point3& r, const Cell& cell,
                            std::span<const Tri> triangles, const NearBand& base,
                            finite_patch::AdjacentFacesCache& adjacency) {
    const NearBand s = raised(base, p);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto n = surface_at(p, r, cell, triangles, i, s, adjacency);
        // A dot product of zero counts as not opposed, the same rule by which
        // surface_normal_near_a clears its flag.
        if (n && coincident::coincident_planes(*n, r) && dot(*n, r) >= 0.0) return true;
    }
    return false;
}

bool has_nonopposed_surface(const Point3& p, const Point3& r, const Cell& cell,
                            std::span<const Tri> triangles, std::span<const std::uint32_t> order,
                            const NearBand& base, finite_patch::AdjacentFacesCache& adjacency) {
    const NearBand s = raised(base, p);
    for (const std::uint32_t i : order) {
        const auto n = surface_at(p, r, cell, triangles, i, s, adjacency);
        if (n && coincident::coincident_planes(*n, r) && dot(*n, r) >= 0.0) return true;
    }
    return false;
}

// Boundary centroid. Notation: vertex i is (x_i, y_i, z_i) / w_i in the interner's interval
// boxes; the centroid is N / D with D = 3 w0 w1 w2 and N = x0 w1 w2 + x1 w0 w2 + x2 w0 w1.

namespace {

bool ordered_finite(const RnInterval& v) {
    return std::isfinite(v.lo) && std::isfinite(v.hi) && v.lo <= v.hi;
}

// An interval that merely touches zero fails: [0, 2] may still stand for a zero denominator, which
// would leave N / D undefined.
bool excludes_zero(const RnInterval& v) {
    return v.lo > 0.0 || v.hi < 0.0;
}

bool finite_tri(const Tri& t) {
    for (const Point3& c : t)
        for (double x : c)
            if (!std::isfinite(x)) return false;
    return true;
}

} // namespace

std::optional<BoundaryCentroid> BoundaryCentroid::make(const Arrangement& arrangement,
                                                       const std::array<std::uint32_t, 3>& ids) {
    if (budget::tripped()) return std::nullopt;
    const auto& points = arrangement.interner.points();
    const auto& boxes = arrangement.interner.boxes();
    for (std::uint32_t id : ids)
        if (id >= points.size() || id >= boxes.size()) {
            std::fputs("internal error: boundary centroid of a vertex beyond the interner\n",
                       stderr);
            std::abort();
        }
    BoundaryCentroid out;
    // These are pointers into the interner, so the arrangement must outlive the centroid and its
    // points must not be relocated meanwhile.
    for (int k = 0; k < 3; ++k) out.vertices_[k] = &points[ids[k]];
    out.interner_ = &arrangement.interner;
    out.ids_ = ids;
    const interval::IntervalLambda* b[3] = {&boxes[ids[0]], &boxes[ids[1]], &boxes[ids[2]]};
    bool ok = true;
    for (const auto* box : b) {
        for (const RnInterval& c : box->lambda) ok = ok && ordered_finite(c);
        ok = ok && ordered_finite(box->d) && excludes_zero(box->d);
    }
    // An unusable box is not a failure: the centroid is returned with valid_ false, which skips
    // the interval rejections and leaves the exact route to answer.
    if (!ok) return out;
    // Each numerator is multiplied by the other two denominators. For x values 0/1, 4/2 and 7/1
    // these products are 2, 1 and 2, so N = 0 + 4 + 14 = 18 and D = 3 * 2 = 6, giving 3, the mean
    // of 0, 2 and 7.
    const RnInterval w12 = RnInterval::mul(b[1]->d, b[2]->d);
    const RnInterval w02 = RnInterval::mul(b[0]->d, b[2]->d);
    const RnInterval w01 = RnInterval::mul(b[0]->d, b[1]->d);
    const RnInterval d = RnInterval::mul(RnInterval::exact(3.0), RnInterval::mul(b[0]->d, w12));
    // Finite inputs can still overflow when multiplied, or widen until they reach zero, so the
    // products are checked again.
    if (!ordered_finite(d) || !excludes_zero(d)) return out;
    for (int a = 0; a < 3; ++a) {
        const RnInterval n = interval::add(interval::add(RnInterval::mul(b[0]->lambda[a], w12),
                                                         RnInterval::mul(b[1]->lambda[a], w02)),
                                           RnInterval::mul(b[2]->lambda[a], w01));
        if (!ordered_finite(n)) return out;
        out.numerators_[a] = n;
    }
    out.denominator_ = d;
    // Set last, so that an early return on a later axis cannot expose half-filled numerators as a
    // valid enclosure.
    out.valid_ = true;
    return out;
}

const rational::ExactPoint& BoundaryCentroid::exact_point() {
    if (!exact_) {
        const auto point = [&](int k) {
            const ImplicitPoint& v = *vertices_[k];
            // Explicit points have no need of the interner's exact lambdas; implicit ones take
            // theirs from it by id.
            if (is_explicit(v) || !interner_) return rational::point_of(v);
            return rational::point_of_given(v, interner_->exact_lambda(ids_[k]));
        };
        const rational::ExactPoint p0 = point(0);
        const rational::ExactPoint p1 = point(1);
        const rational::ExactPoint p2 = point(2);
        const ExactRational three(3.0);
        exact_ =
            rational::ExactPoint{(p0[0] + p1[0] + p2[0]) / three, (p0[1] + p1[1] + p2[1]) / three,
                                 (p0[2] + p1[2] + p2[2]) / three};
    }
    return *exact_;
}

// True proves a miss; false merely leaves the question open. With N = 18 and D = 6 against a
// triangle spanning 4 to 9, side(4) is the sign of 18 - 24, negative, so the centroid at 3 is
// below the box. With both signs turned, -18 + 24 is positive and D's sign turns it back to
// negative.
bool BoundaryCentroid::rejects_by_box(const Tri& t) const {
    const std::uint8_t d_sign = interval::sign(denominator_);
    for (int a = 0; a < 3; ++a) {
        const RnInterval& n = numerators_[a];
        if (!std::isfinite(n.lo) || !std::isfinite(n.hi)) continue;
        if (!std::isfinite(t[0][a]) || !std::isfinite(t[1][a]) || !std::isfinite(t[2][a])) continue;
        const double lo = std::fmin(std::fmin(t[0][a], t[1][a]), t[2][a]);
        const double hi = std::fmax(std::fmax(t[0][a], t[1][a]), t[2][a]);
        // The sign of N / D - m is that of N - m D, turned by the sign of D.
        const auto side = [&](double m) {
            return sign_product(interval::sign(interval::sub(
                                    n, RnInterval::mul(RnInterval::exact(m), denominator_))),
                                d_sign);
        };
        if (side(lo) == static_cast<std::uint8_t>(Sign::Negative)) return true;
        if (side(hi) == static_cast<std::uint8_t>(Sign::Positive)) return true;
    }
    return false;
}

bool BoundaryCentroid::rejects_by_plane(const Tri& t) const {
    if (!finite_tri(t)) return false;
    double m = 1.0;
    for (const RnInterval& n : numerators_)
        m = std::fmax(m, std::fmax(std::fabs(n.lo), std::fabs(n.hi)));
    m = std::fmax(m, std::fmax(std::fabs(denominator_.lo), std::fabs(denominator_.hi)));
    for (const Point3& c : t)
        for (double x : c) m = std::fmax(m, std::fabs(x));
    const double m2 = m * m;
    // The orientation multiplies up to four such magnitudes, so the filter is skipped when 64 m^4
    // overflows: m = 2^254 passes with 2^1022, m = 2^255 does not. Skipping costs time, not
    // correctness, since the exact route follows.
    if (!std::isfinite(64.0 * m2 * m2)) return false;
    const std::uint8_t s = interval::indirect_orient3d(numerators_, denominator_, t[0], t[1], t[2]);
    // A zero or undecided sign does not reject; the exact stage settles it.
    return s == static_cast<std::uint8_t>(Sign::Negative) ||
           s == static_cast<std::uint8_t>(Sign::Positive);
}

namespace {

// The sign of a sum of three values from their signs, or none when they disagree.
std::optional<Sign> sum_sign(const Sign (&s)[3]) {
    // Zeros are neutral: (+, 0, +) gives +, three zeros give zero, and (+, -, 0) gives none
    // because the magnitudes would decide.
    Sign out = Sign::Zero;
    for (const Sign v : s) {
        if (v == Sign::Zero) continue;
        if (out != Sign::Zero && v != out) return std::nullopt;
        out = v;
    }
    return out;
}

} // namespace

// Both sides are affine in the point, so the centroid's is the sign of the sum of its three
// vertices' values: when the vertices' signs agree (zeros included) that is the answer, and the
// rational centroid is made only when they disagree (the vertices' questions are uncharged: the
// centroid's own charges them). A piece lying in the other operand's face
// has all three vertices on its plane, and making its centroid in rationals was most of the
// classification of a slab cut by many openings.
Sign BoundaryCentroid::plane_side(const Tri& t) {
    if (finite_tri(t)) {
        const Sign s[3] = {predicates::orient3d_uncharged(*vertices_[0], t[0], t[1], t[2]),
                           predicates::orient3d_uncharged(*vertices_[1], t[0], t[1], t[2]),
                           predicates::orient3d_uncharged(*vertices_[2], t[0], t[1], t[2])};
        if (const std::optional<Sign> sum = sum_sign(s)) return *sum;
    }
    return rational::orient3d_exact_pt(exact_point(), t[0], t[1], t[2]);
}

// The vertex-sum argument of plane_side, applied in the projection. If the vertices' signed values
// against the edge were 1, 1 and -1, their signs would disagree and the exact centroid, at 1/3,
// would answer positive.
Sign BoundaryCentroid::edge_side(const Point3& b, const Point3& c, std::uint8_t axis) {
    bool finite = true;
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(b[k]) && std::isfinite(c[k]);
    if (finite) {
        const Sign s[3] = {predicates::orient2d_uncharged(*vertices_[0], b, c, axis),
                           predicates::orient2d_uncharged(*vertices_[1], b, c, axis),
                           predicates::orient2d_uncharged(*vertices_[2], b, c, axis)};
        if (const std::optional<Sign> sum = sum_sign(s)) return *sum;
    }
    return rational::orient2d_exact_pt(exact_point(), b, c, axis);
}

std::optional<bool> BoundaryCentroid::on_triangle(const Tri& t) {
    if (budget::tripped()) return std::nullopt;
    // These rejections come before any tick, so they cost no budget. on_surface over an indexed
    // soup depends on that: leaving out triangles the box test would reject does not change the
    // count.
    if (valid_ && (rejects_by_box(t) || rejects_by_plane(t))) return false;
    // The first exact question of a centroid is charged a unit more, as its making was.
    if (!exact_charged_) {
        budget::tick();
        if (budget::tripped()) return std::nullopt;
        exact_charged_ = true;
    }
    // Counting the ticks made here, the first triangle to get this far costs two before its plane
    // test and later ones cost one; each edge adds one, so a first hit takes five.
    budget::tick();
    if (budget::tripped()) return std::nullopt;
    if (plane_side(t) != Sign::Zero) return false;
    const std::uint8_t axis = dominant_axis(normal_of(t));
    const Sign o = orient2d(t[0], t[1], t[2], axis);
    // A triangle that is flat in its projection has no inside to test, so it is a miss, as in
    // on_surface_tri.
    if (o == Sign::Zero) return false;
    for (int e = 0; e < 3; ++e) {
        budget::tick();
        if (budget::tripped()) return std::nullopt;
        if (edge_side(t[e], t[(e + 1) % 3], axis) == flip(o)) return false;
    }
    return true;
}

bool BoundaryCentroid::on_surface(std::span<const Tri> triangles) {
    for (const Tri& t : triangles) {
        const std::optional<bool> on = on_triangle(t);
        // A budget stop is reported as false, the same as a miss, and ends the scan at once.
        if (!on) return false;
        if (*on) return true;
    }
    return false;
}

bool BoundaryCentroid::on_surface(std::span<const Tri> triangles,
                                  std::span<const std::uint32_t> order) {
    for (const std::uint32_t i : order) {
        const std::optional<bool> on = on_triangle(triangles[i]);
        if (!on) return false;
        if (*on) return true;
    }
    return false;
}

bool BoundaryCentroid::on_surface(const IndexedSoup& soup, std::vector<std::uint32_t>& scratch) {
    if (!soup.indexed()) return on_surface(soup.triangles);
    const std::optional<broadphase::Aabb> box = enclosure(soup.scale);
    if (!box) return on_surface(soup.triangles);
    // A trip found at the first triangle of the whole scan is found here too.
    if (budget::tripped()) return false;
    return on_surface(soup.triangles, soup.meeting(box, scratch));
}

std::optional<broadphase::Aabb> BoundaryCentroid::enclosure(double scale) const {
    if (!valid_ || !std::isfinite(scale)) return std::nullopt;
    const double dlo = std::fabs(denominator_.lo), dhi = std::fabs(denominator_.hi);
    // The box test compares N with m D: the margin below covers its rounding while D varies by
    // less than a factor of two.
    if (!(std::fmax(dlo, dhi) <= 2.0 * std::fmin(dlo, dhi))) return std::nullopt;
    broadphase::Aabb box;
    for (int a = 0; a < 3; ++a) {
        const RnInterval& n = numerators_[a];
        // D keeps one sign, so the extremes of N / D are among the four endpoint quotients. N in
        // [17, 19] over D in [5, 8] gives 3.4, 2.125, 3.8 and 2.375, hence the range 2.125 to 3.8.
        const double q[4] = {n.lo / denominator_.lo, n.lo / denominator_.hi, n.hi / denominator_.lo,
                             n.hi / denominator_.hi};
        double lo = q[0], hi = q[0];
        for (const double v : q) {
            if (!std::isfinite(v)) return std::nullopt;
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        // The margin grows with both the centroid and the soup's coordinates; the tiny last term
        // keeps it above zero when both are zero.
        const double margin =
            0x1p-30 * (std::fmax(std::fabs(lo), std::fabs(hi)) + scale) + 0x1p-1000;
        box.min[a] = lo - margin;
        box.max[a] = hi + margin;
        if (!std::isfinite(box.min[a]) || !std::isfinite(box.max[a])) return std::nullopt;
    }
    return box;
}

} // namespace tessik::geometry::kernel::arrangement::classify::surface
