#include "kernel/retriangulate/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "kernel/fixed.hpp"
#include "kernel/fixed/materialize.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate_audit.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::retriangulate {

namespace {

constexpr std::size_t BOX_TEST_ABOVE = 32;

} // namespace

const std::optional<std::array<double, 2>>& approx_of(Mesh2d& mesh, const Interner& interner,
                                                      std::uint32_t id) {
    auto found = mesh.approx.find(id);
    if (found != mesh.approx.end()) return found->second;
    std::optional<std::array<double, 2>> uv;
    if (const auto p = fixed::materialize::point_to_f64(interner.points()[id])) {
        const Point2 q = predicates::project(*p, mesh.axis);
        uv = std::array<double, 2>{q[0], q[1]};
    }
    return mesh.approx.emplace(id, uv).first->second;
}

std::optional<SegmentBox> segment_box(Mesh2d& mesh, const Interner& interner, std::uint32_t a,
                                      std::uint32_t b) {
    const auto& pa = approx_of(mesh, interner, a);
    const auto& pb = approx_of(mesh, interner, b);
    if (!pa || !pb) return std::nullopt;
    SegmentBox box{};
    for (int k = 0; k < 2; ++k) {
        box.lo[k] = std::fmin((*pa)[k], (*pb)[k]);
        box.hi[k] = std::fmax((*pa)[k], (*pb)[k]);
    }
    return box;
}

ScanRoundings::ScanRoundings(Mesh2d& mesh, const Interner& interner,
                             std::span<const std::uint32_t> ids)
    : mesh_(mesh), interner_(interner), ids_(ids), listed_(nullptr) {
    Uses& uses = mesh.uses;
    // Only the counted id list has the look-ups beside it; a mesh that is scanned lists its ids
    // elsewhere.
    if (uses.on && ids.data() == uses.ids.data() && uses.approx.at.size() == uses.ids.size())
        listed_ = uses.approx.at.data();
}

// The bounds are the same fmin/fmax of the rounded corners the box test has always used, so its
// decisions do not change.
const TriBox& remake_triangle_box(Mesh2d& mesh, const Interner& in, std::size_t i) {
    TriBox& box = mesh.boxes.at[i];
    const auto [u, v, w] = mesh.tris[i];
    box.tri = mesh.tris[i];
    const auto& au = approx_of(mesh, in, u);
    const auto& av = approx_of(mesh, in, v);
    const auto& aw = approx_of(mesh, in, w);
    box.known = au && av && aw;
    if (box.known) {
        box.corner_at = {&*au, &*av, &*aw};
        for (int k = 0; k < 2; ++k) {
            box.lo[k] = std::fmin(std::fmin((*au)[k], (*av)[k]), (*aw)[k]);
            box.hi[k] = std::fmax(std::fmax((*au)[k], (*av)[k]), (*aw)[k]);
        }
    }
    return box;
}

Sign clear_orientation(const std::array<double, 2>& a, const std::array<double, 2>& b,
                       const std::array<double, 2>& c) {
    // The largest per-coordinate tolerance |x| 1e-9 + 1e-6: its rounded form grows with |x|, so
    // it is that of the largest magnitude, made once. NaN coordinates are passed over, and with
    // no other coordinate the tolerance is zero.
    double largest = -1.0;
    for (const auto* p : {&a, &b, &c})
        for (const double x : *p)
            if (std::fabs(x) > largest) largest = std::fabs(x);
    const double t = largest < 0.0 ? 0.0 : largest * 1e-9 + 1e-6;
    const double dx1 = b[0] - a[0], dy1 = b[1] - a[1], dx2 = c[0] - a[0], dy2 = c[1] - a[1];
    const double p1 = dx1 * dy2, p2 = dy1 * dx2;
    const double s = p1 - p2;
    // Moving every coordinate by up to t moves each difference by up to 2t, and so the
    // determinant by up to 2t times the sum of the differences' magnitudes plus 8t^2; the
    // rounding of the differences, products and sum is far below the last term. Twice that is
    // asked, and a NaN answers Zero.
    const double moved =
        2.0 * t * ((std::fabs(dx1) + std::fabs(dy1)) + (std::fabs(dx2) + std::fabs(dy2))) +
        8.0 * t * t + 1e-14 * (std::fabs(p1) + std::fabs(p2));
    if (s > 2.0 * moved) return Sign::Positive;
    if (-s > 2.0 * moved) return Sign::Negative;
    return Sign::Zero;
}

bool clearly_oriented(const std::array<double, 2>& a, const std::array<double, 2>& b,
                      const std::array<double, 2>& c, Sign side) {
    return side != Sign::Zero && clear_orientation(a, b, c) == side;
}

namespace {

// `predicates::orient2d_any` of three interned points: the same interval questions in the same
// order and the same budget unit where they leave it open, then the exact sign from the
// interner's rationals, each made once per point. `charged` tells whether it took that unit.
Sign orient2d_any_interned(const Interner& in, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                           std::uint8_t axis, bool& charged) {
    charged = false;
    const auto& pts = in.points();
    const auto& boxes = in.boxes();
    const std::uint32_t given[3] = {a, b, c};
    const bool explicit_points[3] = {is_explicit(pts[a]), is_explicit(pts[b]), is_explicit(pts[c])};
    const predicates::ImplicitFirst first = predicates::implicit_first(explicit_points);
    const std::uint32_t p = given[first.order[0]], q = given[first.order[1]],
                        r = given[first.order[2]];
    const int explicit_count = first.explicit_count;
    Sign s;
    if (explicit_count == 3) {
        s = predicates::orient2d(pts[p], pts[q], pts[r], axis);
    } else if (explicit_count == 2) {
        const Point3 &qc = explicit_coord(pts[q]), &rc = explicit_coord(pts[r]);
        const std::uint8_t f =
            interval::indirect_orient2d(boxes[p].lambda, boxes[p].d, qc, rc, axis);
        if (f != UNDECIDED) {
            s = static_cast<Sign>(f);
        } else {
            predicates::charge_escalation();
            charged = true;
            const rational::RationalLambda& lp = in.exact_lambda(p);
            s = rational::indirect_orient2d(lp.lambda, lp.d, qc, rc, axis);
        }
    } else if (explicit_count == 1) {
        const Point3& rc = explicit_coord(pts[r]);
        const std::uint8_t f = interval::orient2d_2i_given(boxes[p], boxes[q], rc, axis);
        if (f != UNDECIDED) {
            s = static_cast<Sign>(f);
        } else {
            predicates::charge_escalation();
            charged = true;
            s = rational::orient2d_2i_given(in.exact_lambda(p), in.exact_lambda(q), rc, axis);
        }
    } else {
        const std::uint8_t f = interval::orient2d_from_lam_iv(boxes[p], boxes[q], boxes[r], axis);
        if (f != UNDECIDED) {
            s = static_cast<Sign>(f);
        } else {
            predicates::charge_escalation();
            charged = true;
            s = rational::orient2d_3i_given(in.exact_lambda(p), in.exact_lambda(q),
                                            in.exact_lambda(r), axis);
        }
    }
    return first.odd ? flip(s) : s;
}

// The fixed-width stage of the ends p and q: their products prepared, when both have lambdas.
std::optional<fixed::PreparedLamOrient2d> fixed_stage(const Interner& in, std::uint32_t p,
                                                      std::uint32_t q, std::uint8_t axis) {
    const fixed::FixedLambda<8>* lp = in.lambda(p);
    const fixed::FixedLambda<8>* lq = lp ? in.lambda(q) : nullptr;
    if (!lq) return std::nullopt;
    return std::optional<fixed::PreparedLamOrient2d>(std::in_place, *lp, *lq, axis);
}

// The stages after the interval filter left the sign undecided: the fixed-width lambdas when all
// three points have them (`ends` is the stage of p and q), then the general predicate. The
// interner keeps the answer, and whether the general predicate took a budget unit for it.
Sign past_the_filter(const Interner& in, std::optional<fixed::PreparedLamOrient2d>& ends,
                     std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint8_t axis) {
    if (ends)
        if (const fixed::FixedLambda<8>* lr = in.lambda(r)) {
            const std::uint8_t s = (*ends)(*lr);
            if (s != UNDECIDED) {
                in.keep_orientation(p, q, r, axis, {static_cast<Sign>(s), false});
                return static_cast<Sign>(s);
            }
        }
    bool charged = false;
    const Sign s = orient2d_any_interned(in, p, q, r, axis, charged);
    in.keep_orientation(p, q, r, axis, {s, charged});
    return s;
}

// A kept answer, with the budget unit its question took when it was first asked taken again.
std::optional<Sign> kept_orientation(const Interner& in, std::uint32_t p, std::uint32_t q,
                                     std::uint32_t r, std::uint8_t axis) {
    const std::optional<Interner::KeptOrientation> kept = in.kept_orientation(p, q, r, axis);
    if (!kept) return std::nullopt;
    if (kept->charged) predicates::charge_escalation();
    return kept->sign;
}

Sign orient2d_past_the_filter(const Interner& in, std::uint32_t p, std::uint32_t q, std::uint32_t r,
                              std::uint8_t axis) {
    if (const std::optional<Sign> known = kept_orientation(in, p, q, r, axis)) return *known;
    std::optional<fixed::PreparedLamOrient2d> ends = fixed_stage(in, p, q, axis);
    return past_the_filter(in, ends, p, q, r, axis);
}

} // namespace

Sign orient2d_v(const Interner& in, std::uint32_t p, std::uint32_t q, std::uint32_t r,
                std::uint8_t axis) {
    const auto& pts = in.points();
    if (is_explicit(pts[p]) && is_explicit(pts[q]) && is_explicit(pts[r]))
        return predicates::orient2d(pts[p], pts[q], pts[r], axis);
    const auto& near = in.near();
    std::uint8_t s = interval::orient2d_near(near[p], near[q], near[r], axis);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    s = interval::orient2d_from_lam_iv(in.boxes()[p], in.boxes()[q], in.boxes()[r], axis);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    return orient2d_past_the_filter(in, p, q, r, axis);
}

SegmentOrient::SegmentOrient(const Interner& in, std::uint32_t p, std::uint32_t q,
                             std::uint8_t axis)
    : interner_(in), p_(p), q_(q), axis_(axis),
      explicit_ends_(is_explicit(in.points()[p]) && is_explicit(in.points()[q])) {}

Sign SegmentOrient::operator()(std::uint32_t r) const {
    const Interner& in = interner_;
    const auto& pts = in.points();
    if (explicit_ends_ && is_explicit(pts[r]))
        return predicates::orient2d(pts[p_], pts[q_], pts[r], axis_);
    const auto& near = in.near();
    std::uint8_t s = interval::orient2d_near(near[p_], near[q_], near[r], axis_);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    if (!prepared_) prepared_ = interval::prepare_orient2d(in.boxes()[p_], in.boxes()[q_], axis_);
    s = interval::orient2d_prepared(*prepared_, in.boxes()[r]);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    if (const std::optional<Sign> known = kept_orientation(in, p_, q_, r, axis_)) return *known;
    // The ends' fixed-width stage is made once and kept with the segment.
    if (!fixed_) fixed_.emplace(fixed_stage(in, p_, q_, axis_));
    return past_the_filter(in, *fixed_, p_, q_, r, axis_);
}

Sign cmp_lex_v(const Interner& in, std::uint32_t p, std::uint32_t q) {
    std::uint8_t s = interval::cmp_lex_near(in.near()[p], in.near()[q]);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    // As the interner's own comparison: the exact coordinates answer at once or let the stages
    // start past the equal ones (`exact_axes::start`), else answer only past the unit.
    const exact_axes::Order by_axes = in.axes_order(p, q);
    const exact_axes::Start start = exact_axes::start(
        by_axes, [&] { return in.fixed_decides(p); }, [&] { return in.fixed_decides(q); });
    if (start.now) return *start.now;
    const int first = start.first;
    s = interval::cmp_lex_from_lam_iv(in.boxes()[p], in.boxes()[q], first);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    if (const fixed::FixedLambda<8>* lp = in.lambda(p))
        if (const fixed::FixedLambda<8>* lq = in.lambda(q)) {
            s = fixed::cmp_lex_from_lam(*lp, *lq, first);
            if (s != UNDECIDED) return static_cast<Sign>(s);
        }
    const auto& pts = in.points();
    s = interval::cmp_lex_given(pts[p], in.boxes()[p], pts[q], in.boxes()[q]);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    budget::tick();
    if (by_axes.sign) return *by_axes.sign;
    // Either exact stage gives the exact sign; the interner's rationals are made once per point.
    return rational::cmp_lex_given(in.exact_lambda(p), is_explicit(pts[p]), in.exact_lambda(q),
                                   is_explicit(pts[q]));
}

void sort_lex(const Interner& in, std::span<std::uint32_t> ids) {
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t p, std::uint32_t q) {
        return p != q && cmp_lex_v(in, p, q) == Sign::Negative;
    });
}

std::span<const std::uint32_t> vertex_ids(Mesh2d& mesh) {
    if (mesh.uses.on) return mesh.uses.ids;
    // Compared as bytes: the element-wise comparison of the triangle arrays is most of the cost
    // of the many calls that find the mesh unchanged.
    static_assert(sizeof(mesh.tris[0]) == 3 * sizeof(std::uint32_t));
    const bool unchanged =
        mesh.ids_made_from.size() == mesh.tris.size() &&
        (mesh.tris.empty() || std::memcmp(mesh.ids_made_from.data(), mesh.tris.data(),
                                          mesh.tris.size() * sizeof(mesh.tris[0])) == 0);
    if (mesh.ids.empty() || !unchanged) {
        mesh.ids_made_from = mesh.tris;
        mesh.ids.clear();
        std::uint32_t lo = UINT32_MAX, hi = 0;
        for (const auto& t : mesh.tris)
            for (const std::uint32_t id : t) {
                lo = std::min(lo, id);
                hi = std::max(hi, id);
            }
        const std::size_t corners = mesh.tris.size() * 3;
        if (!mesh.tris.empty() && hi - lo < 64 * corners) {
            // The ids of one source triangle are mostly interned together, so a bit per id of
            // their range gives the same ascending distinct ids without a sort: the mesh changes
            // between most constraints, and this runs after every change.
            std::vector<std::uint64_t> seen((hi - lo) / 64 + 1, 0);
            for (const auto& t : mesh.tris)
                for (const std::uint32_t id : t)
                    seen[(id - lo) >> 6] |= std::uint64_t{1} << ((id - lo) & 63);
            for (std::size_t w = 0; w < seen.size(); ++w)
                for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
                    mesh.ids.push_back(lo + static_cast<std::uint32_t>(64 * w) +
                                       static_cast<std::uint32_t>(std::countr_zero(bits)));
        } else {
            mesh.ids.reserve(corners);
            for (const auto& t : mesh.tris) mesh.ids.insert(mesh.ids.end(), t.begin(), t.end());
            std::sort(mesh.ids.begin(), mesh.ids.end());
            mesh.ids.erase(std::unique(mesh.ids.begin(), mesh.ids.end()), mesh.ids.end());
        }
    }
    return mesh.ids;
}

DirectedEdges::DirectedEdges(std::vector<Edge> edges) : edges_(std::move(edges)) {
    std::sort(edges_.begin(), edges_.end());
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
}

DirectedEdges directed_edges(const Mesh2d& mesh, std::span<const std::size_t> which) {
    std::vector<DirectedEdges::Edge> edges;
    edges.reserve(3 * which.size());
    for (const std::size_t i : which) {
        const auto [p, q, r] = mesh.tris[i];
        edges.push_back({p, q});
        edges.push_back({q, r});
        edges.push_back({r, p});
    }
    return DirectedEdges(std::move(edges));
}

namespace {

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
}

// Adds (`step` 1) or takes away (`step` -1) one triangle's uses.
void count_uses(Uses& uses, const std::array<std::uint32_t, 3>& t, int step) {
    for (int k = 0; k < 3; ++k) {
        std::uint32_t& edge = uses.edges[edge_key(t[k], t[(k + 1) % 3])];
        edge += static_cast<std::uint32_t>(step);
        std::uint32_t& vertex = uses.vertices[t[k]];
        const bool was_used = vertex != 0;
        vertex += static_cast<std::uint32_t>(step);
        if (was_used == (vertex != 0)) continue;
        const auto at = std::lower_bound(uses.ids.begin(), uses.ids.end(), t[k]);
        const auto beside = uses.approx.at.begin() + (at - uses.ids.begin());
        if (vertex != 0) {
            uses.ids.insert(at, t[k]);
            uses.approx.at.insert(beside, nullptr);
        } else {
            uses.ids.erase(at);
            uses.approx.at.erase(beside);
        }
    }
}

} // namespace

void index_uses(Mesh2d& mesh) {
    Uses& uses = mesh.uses;
    uses.edges.clear();
    uses.vertices.clear();
    uses.ids.clear();
    uses.approx.at.clear();
    uses.edges.reserve(mesh.tris.size() * 2 + 16);
    uses.vertices.reserve(mesh.tris.size() + 16);
    for (const auto& t : mesh.tris) count_uses(uses, t, 1);
    uses.on = true;
}

bool has_edge(const Mesh2d& mesh, std::uint32_t u, std::uint32_t v) {
    // Two corners of one triangle are always one of its sides; a vertex with itself is not a
    // side the counts keep, so that question is asked of the triangles.
    if (!mesh.uses.on || u == v) return retriangulate_audit::present(mesh.tris, u, v);
    const std::uint32_t* count = mesh.uses.edges.find(edge_key(u, v));
    return count != nullptr && *count != 0;
}

namespace {

// Removes the entries at `gone` from `items`, the others moving up in order. Entries before the
// first removed one stay where they are, and each run between two removed ones moves at once.
template <typename T>
void remove_at(std::vector<T>& items, std::span<const std::size_t> gone) {
    const bool ascending =
        std::adjacent_find(gone.begin(), gone.end(), std::greater_equal<>()) == gone.end() &&
        (gone.empty() || gone.back() < items.size());
    if (!ascending) {
        // What the removal always did with any other list: an entry is removed where the next
        // listed index names it.
        std::size_t kept = 0;
        std::size_t next = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (next < gone.size() && gone[next] == i) {
                ++next;
                continue;
            }
            items[kept++] = items[i];
        }
        items.resize(kept);
        return;
    }
    if (gone.empty()) return;
    auto write = items.begin() + static_cast<std::ptrdiff_t>(gone[0]);
    for (std::size_t k = 0; k < gone.size(); ++k) {
        const std::size_t from = gone[k] + 1;
        const std::size_t to = k + 1 < gone.size() ? gone[k + 1] : items.size();
        write = std::move(items.begin() + static_cast<std::ptrdiff_t>(from),
                          items.begin() + static_cast<std::ptrdiff_t>(to), write);
    }
    items.erase(write, items.end());
}

} // namespace

void replace_triangles(Mesh2d& mesh, std::span<const std::size_t> gone,
                       std::span<const std::array<std::uint32_t, 3>> added) {
    // In place: the kept triangles move up over the gone ones, in order.
    const std::size_t before = mesh.tris.size();
    if (mesh.uses.on) {
        // The added first: most of their vertices are those of the gone ones, whose counts then
        // never pass through zero, so the id list is not edited for them.
        for (const auto& t : added) count_uses(mesh.uses, t, 1);
        // The triangles `remove_at` removes: the list up to the first index that is not past the
        // one before it or lies beyond the triangles.
        std::size_t after = 0;
        for (const std::size_t i : gone) {
            if (i >= before || (after != 0 && i < after)) break;
            count_uses(mesh.uses, mesh.tris[i], -1);
            after = i + 1;
        }
    }
    remove_at(mesh.tris, gone);
    mesh.tris.insert(mesh.tris.end(), added.begin(), added.end());
    if (!mesh.uses.on && mesh.count_uses_above != 0 && mesh.tris.size() > mesh.count_uses_above)
        index_uses(mesh);
    if (mesh.boxes.at.size() != before) {
        mesh.boxes.at.clear();
        return;
    }
    // The same removal on the memo; the added triangles' boxes are made on first use.
    remove_at(mesh.boxes.at, gone);
    mesh.boxes.at.resize(mesh.tris.size());
}

void insert_point(Mesh2d& mesh, const Interner& in, std::uint32_t p) {
    const Sign outside = flip(mesh.orientation);
    const auto orient = [&](std::uint32_t a, std::uint32_t b) {
        return orient2d_v(in, a, b, p, mesh.axis);
    };
    std::optional<std::array<double, 2>> pp;
    double tu = 0.0, tv = 0.0;
    if (mesh.tris.size() > BOX_TEST_ABOVE) {
        pp = approx_of(mesh, in, p);
        if (pp) {
            tu = std::fabs((*pp)[0]) * 1e-9 + 1e-6;
            tv = std::fabs((*pp)[1]) * 1e-9 + 1e-6;
        }
    }
    if (pp) size_box_memo(mesh);
    std::vector<std::size_t> recorded;
    // Nothing in the loop changes the triangles.
    const std::size_t n = mesh.tris.size();
    const std::array<std::uint32_t, 3>* const tris = mesh.tris.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto [u, v, w] = tris[i];
        if (pp) {
            const TriBox& box = sized_triangle_box(mesh, in, i, tris[i]);
            if (box.known) {
                bool apart = false;
                for (int k = 0; k < 2 && !apart; ++k) {
                    const double t = k == 0 ? tu : tv;
                    apart = box.lo[k] - t > (*pp)[k] || (*pp)[k] > box.hi[k] + t;
                }
                if (apart) continue;
            }
        }
        if (p == u || p == v || p == w) return;
        // A triangle p lies outside of is passed over whatever its other sides say, so the
        // remaining tests are skipped once one side has it outside; a side that has p outside
        // by a clear margin of the rounded points says so without an exact test. The fans of
        // earlier insertions leave long thin triangles whose boxes hold most later points.
        if (pp) {
            const TriBox& box = mesh.boxes.at[i];
            if (box.known && (clearly_oriented(box.corner(0), box.corner(1), *pp, outside) ||
                              clearly_oriented(box.corner(1), box.corner(2), *pp, outside) ||
                              clearly_oriented(box.corner(2), box.corner(0), *pp, outside)))
                continue;
        }
        const Sign x = orient(u, v);
        if (x == outside) continue;
        const Sign y = orient(v, w);
        if (y == outside) continue;
        const Sign z = orient(w, u);
        if (z == outside) continue;
        const int zeros = (x == Sign::Zero) + (y == Sign::Zero) + (z == Sign::Zero);
        if (zeros >= 2) return;
        recorded.push_back(i);
    }
    if (recorded.empty()) return;
    const auto edges = directed_edges(mesh, recorded);
    std::vector<std::array<std::uint32_t, 3>> fan;
    fan.reserve(edges.size());
    for (const auto& [a, b] : edges) {
        if (edges.contains({b, a})) continue;
        if (orient(a, b) == Sign::Zero) continue;
        fan.push_back({a, b, p});
    }
    replace_triangles(mesh, recorded, fan);
}

} // namespace tessik::geometry::kernel::retriangulate
