// Notation: a segment on source triangle T is (a, b, S) with S its supporting triangle; a crossing
// of segments i and j is the three-plane point (T, S_i, S_j). "Phase one" splits the transversal
// intersection segments of a triangle against each other; "phase two", run only when some pair
// of the arrangement is coplanar, splits the coplanar clips against everything else on the
// triangle and publishes the crossings it makes, which `propagate` then hands to every triangle
// whose segments pass through them.
#include "kernel/arrangement/mixed.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#include "kernel/arrangement/mixed/broadphase.hpp"
#include "kernel/fixed.hpp"
#include "kernel/predicates.hpp"
#include "kernel/rational.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/writing.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement::mixed {

namespace {

using interval::IntervalLambda;

using broadphase::Aabb;
using broadphase::Candidates;

bool finite_point(const Point3& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

bool finite_tri(const Tri& t) {
    return finite_point(t[0]) && finite_point(t[1]) && finite_point(t[2]);
}

std::uint8_t drop_axis(const Tri& t) {
    if (!finite_tri(t)) return retriangulate::DEGENERATE_AXIS;
    return retriangulate::projection_axis(t[0], t[1], t[2]).first;
}

// The same point written the same way: equal kinds and inputs, a line-plane point's line taken in
// either direction. Neighbouring cutter triangles hand a source triangle chains of segments that
// meet in such copies; the interval stage can never decide a zero, so this spares the exact
// stages the commonest zero orientation and equality.
bool same_representation(const ImplicitPoint& p, const ImplicitPoint& q) {
    if (p.index() != q.index()) return false;
    switch (p.index()) {
    case 0:
        return std::get<Explicit>(p).p == std::get<Explicit>(q).p;
    case 1: {
        const Lpi& a = std::get<Lpi>(p);
        const Lpi& b = std::get<Lpi>(q);
        const bool line = (a.p == b.p && a.q == b.q) || (a.p == b.q && a.q == b.p);
        return line && a.r == b.r && a.s == b.s && a.t == b.t;
    }
    default:
        return std::get<Tpi>(p).planes == std::get<Tpi>(q).planes;
    }
}

using FixedLam = decltype(fixed::cached_lambda(std::declval<const ImplicitPoint&>()));

// A segment end's fixed-width lambda, made the first time an exact stage asks for it: the ends
// of a triangle's segments meet many others, and quantising an end again for every question is
// most of the exact stage's cost.
class LazyFixed {
public:
    explicit LazyFixed(const ImplicitPoint& p) : point_(&p) {}
    const FixedLam& get() const {
        if (!made_) {
            lambda_ = fixed::cached_lambda(*point_);
            made_ = true;
        }
        return lambda_;
    }

private:
    const ImplicitPoint* point_;
    mutable bool made_ = false;
    mutable FixedLam lambda_;
};

// A point being sorted, with what its comparisons reuse: the interval lambda made once, the
// exact lambdas the first time a comparison needs them. A sort asks for each point's lambdas
// O(log n) times over; made again for every question they were most of a sort's cost.
struct SortEntry {
    explicit SortEntry(const ImplicitPoint& p) : point(&p), fixed(p) {
        if (!is_explicit(p)) box = interval::lambda_of(p);
    }
    const ImplicitPoint* point;
    IntervalLambda box{};
    LazyFixed fixed;
    mutable std::optional<rational::RationalLambda> exact;
};

// `order` of the two entries' points: the same stages in the same order, the same budget unit
// where the interval stage leaves the question open, and the exact sign from whichever exact
// lambdas decide it.
Sign order_entries(const SortEntry& a, const SortEntry& b) {
    const ImplicitPoint& p = *a.point;
    const ImplicitPoint& q = *b.point;
    if (same_representation(p, q)) return Sign::Zero;
    const std::uint8_t s = interval::cmp_lex_given(p, a.box, q, b.box);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    budget::tick();
    const FixedLam& fa = a.fixed.get();
    const FixedLam& fb = b.fixed.get();
    if (fa && fb) {
        const std::uint8_t f = fixed::cmp_lex_from_lam(*fa, *fb);
        if (f != UNDECIDED) return static_cast<Sign>(f);
    }
    if (!a.exact) a.exact = rational::lambda_of(p);
    if (!b.exact) b.exact = rational::lambda_of(q);
    return rational::cmp_lex_given(*a.exact, is_explicit(p), *b.exact, is_explicit(q));
}

// What `std::stable_sort` of v by `order` and then (unless `keep_going` says no after the sort)
// `std::unique` of the neighbours `order` finds equal make of v, by the same comparisons in the
// same order. False when `keep_going` stopped it with v sorted and its repeats kept.
template <class KeepGoing>
bool sort_unique(std::vector<ImplicitPoint>& v, const KeepGoing& keep_going) {
    const std::size_t n = v.size();
    if (n < 2) return keep_going();
    std::vector<SortEntry> entries;
    entries.reserve(n);
    for (const ImplicitPoint& p : v) entries.emplace_back(p);
    std::vector<std::uint32_t> ids(n);
    std::iota(ids.begin(), ids.end(), 0u);
    std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t i, std::uint32_t j) {
        return order_entries(entries[i], entries[j]) == Sign::Negative;
    });
    const bool going = keep_going();
    std::size_t kept = n;
    if (going) {
        kept = 1;
        for (std::size_t k = 1; k < n; ++k)
            if (order_entries(entries[ids[kept - 1]], entries[ids[k]]) != Sign::Zero)
                ids[kept++] = ids[k];
    }
    std::vector<ImplicitPoint> out;
    out.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) out.push_back(std::move(v[ids[k]]));
    v = std::move(out);
    return going;
}

// The stages of `orient2d_staged` before any escalation: the same writing, then the interval
// stage (prepared when pq is given), after the midpoint filter when the points' near forms are
// given. UNDECIDED when they leave the question open.
std::uint8_t orient2d_unescalated(const ImplicitPoint& p, const ImplicitPoint& q,
                                  const ImplicitPoint& r, const IntervalLambda& lp,
                                  const IntervalLambda& lq, const IntervalLambda& lr,
                                  std::uint8_t axis, const interval::PreparedOrient2d* pq,
                                  const interval::NearPoint* np = nullptr,
                                  const interval::NearPoint* nq = nullptr,
                                  const interval::NearPoint* nr = nullptr) {
    if (same_representation(r, p) || same_representation(r, q))
        return static_cast<std::uint8_t>(Sign::Zero);
    if (np && nq && nr) {
        const std::uint8_t s = interval::orient2d_near(*np, *nq, *nr, axis);
        if (s != UNDECIDED) return s;
    }
    return pq ? interval::orient2d_prepared(*pq, lr)
              : interval::orient2d_from_lam_iv(lp, lq, lr, axis);
}

// The exact stages of `orient2d_staged`, for a question the stages before them left open.
Sign orient2d_escalated(const ImplicitPoint& p, const ImplicitPoint& q, const ImplicitPoint& r,
                        std::uint8_t axis, const LazyFixed* fp, const LazyFixed* fq,
                        const LazyFixed* fr) {
    if (is_explicit(p) || is_explicit(q) || is_explicit(r))
        return predicates::orient2d_any(p, q, r, axis);
    // Three implicit points: `orient2d_any` would ask this same interval question first, in this
    // order, and find it undecided. Go on from its charged exact stages, the fixed-width lambdas
    // first when all three are at hand; every stage that decides gives the exact sign.
    predicates::charge_escalation();
    if (fp && fq && fr) {
        const FixedLam &ap = fp->get(), &aq = fq->get(), &ar = fr->get();
        if (ap && aq && ar) {
            const std::uint8_t s = fixed::orient2d_from_lam(*ap, *aq, *ar, axis);
            if (s != UNDECIDED) return static_cast<Sign>(s);
        }
    }
    const std::uint8_t s = fixed::orient2d_3i(p, q, r, axis);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    return rational::orient2d_3i(p, q, r, axis);
}

// lp, lq and lr are `interval::lambda_of` of p, q and r, and pq, when given, their prepared
// orientation (the same interval answer, with the terms of p and q made once per segment). The
// fixed-width lambdas, when given, are those of the same points.
Sign orient2d_staged(const ImplicitPoint& p, const ImplicitPoint& q, const ImplicitPoint& r,
                     const IntervalLambda& lp, const IntervalLambda& lq, const IntervalLambda& lr,
                     std::uint8_t axis, const LazyFixed* fp = nullptr,
                     const LazyFixed* fq = nullptr, const LazyFixed* fr = nullptr,
                     const interval::PreparedOrient2d* pq = nullptr) {
    const std::uint8_t s = orient2d_unescalated(p, q, r, lp, lq, lr, axis, pq);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    return orient2d_escalated(p, q, r, axis, fp, fq, fr);
}

// The four ends' fixed-width lambdas, or none, and the two segments' prepared orientations, or
// none.
struct EndLambdas {
    const LazyFixed* ai = nullptr;
    const LazyFixed* bi = nullptr;
    const LazyFixed* aj = nullptr;
    const LazyFixed* bj = nullptr;
    const interval::PreparedOrient2d* i = nullptr;
    const interval::PreparedOrient2d* j = nullptr;
};

// Proper crossing of (a_i, b_i) and (a_j, b_j) in the projection: touching at an end, collinear
// overlap and parallel segments are not crossings. side(s, e) is the orientation of end e (0: a_i,
// 1: b_i, 2: a_j, 3: b_j) against the line of segment s (0: i, 1: j), asked in the order below.
template <class Side>
bool crosses_by(const Side& side) {
    const Sign o1 = side(0, 2);
    if (o1 == Sign::Zero) return false;
    const Sign o2 = side(0, 3);
    if (o2 == Sign::Zero || o2 == o1) return false;
    const Sign o3 = side(1, 0);
    if (o3 == Sign::Zero) return false;
    const Sign o4 = side(1, 1);
    return o4 != Sign::Zero && o4 != o3;
}

bool crosses(const ImplicitPoint& ai, const ImplicitPoint& bi, const ImplicitPoint& aj,
             const ImplicitPoint& bj, const IntervalLambda& lai, const IntervalLambda& lbi,
             const IntervalLambda& laj, const IntervalLambda& lbj, std::uint8_t axis,
             const EndLambdas& f = {}) {
    const ImplicitPoint* ends[4] = {&ai, &bi, &aj, &bj};
    const IntervalLambda* lambdas[4] = {&lai, &lbi, &laj, &lbj};
    const LazyFixed* fixed_ends[4] = {f.ai, f.bi, f.aj, f.bj};
    const interval::PreparedOrient2d* prepared[2] = {f.i, f.j};
    return crosses_by([&](int s, int e) {
        const int a = 2 * s, b = 2 * s + 1;
        return orient2d_staged(*ends[a], *ends[b], *ends[e], *lambdas[a], *lambdas[b], *lambdas[e],
                               axis, fixed_ends[a], fixed_ends[b], fixed_ends[e], prepared[s]);
    });
}

// Whether two points are written alike, byte for byte, whatever their kind: then every stage of
// a question about them gives the same answer.
bool written_alike(const ImplicitPoint& p, const ImplicitPoint& q) {
    if (p.index() != q.index()) return false;
    if (p.index() != 0) return writing::same(p, q);
    return std::memcmp(&std::get<Explicit>(p).p, &std::get<Explicit>(q).p, sizeof(Point3)) == 0;
}

std::uint64_t writing_hash(const ImplicitPoint& p) {
    if (p.index() != 0) return writing::hash(p);
    std::uint64_t words[3];
    std::memcpy(words, &std::get<Explicit>(p).p, sizeof(words));
    return (words[0] * 0x9E3779B97F4A7C15ull ^ words[1]) * 0xC2B2AE3D27D4EB4Full ^ words[2];
}

// Phase one asks every segment's line about the ends of every later segment, and segments that
// meet in a point written alike (a chain of pieces of one cutter, twins from coincident cutters)
// have it asked about again under each line. `EndSides` keeps, per line and end writing, what the
// stages before any escalation answered: asked again, the question gets that answer without its
// arithmetic. A question they left open is asked in full every time, so the escalations, and the
// budget units they take, are those of asking each pair anew.
class EndSides {
public:
    // The class of each end: ends written alike share one. Ends 2k and 2k + 1 are segment k's.
    explicit EndSides(const std::vector<RawSeg>& raw) : ends_(2 * raw.size()) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> hashed(ends_.size());
        for (std::size_t e = 0; e < ends_.size(); ++e)
            hashed[e] = {writing_hash(end_point(raw, e)), static_cast<std::uint32_t>(e)};
        std::sort(hashed.begin(), hashed.end());
        std::vector<std::uint32_t> firsts; // one end of each class among equal hashes
        for (std::size_t k = 0; k < hashed.size(); ++k) {
            if (k == 0 || hashed[k].first != hashed[k - 1].first) firsts.clear();
            const std::uint32_t e = hashed[k].second;
            const ImplicitPoint& p = end_point(raw, e);
            const auto same = std::find_if(firsts.begin(), firsts.end(), [&](std::uint32_t f) {
                return written_alike(end_point(raw, f), p);
            });
            if (same != firsts.end()) {
                ends_[e] = ends_[*same];
                continue;
            }
            firsts.push_back(e);
            ends_[e] = classes_++;
        }
        if (raw.size() * classes_ <= MAX_KEPT) known_.assign(raw.size() * classes_, UNKNOWN);
    }

    // The orientation of end `end` against the line of segment `line`; `ask_early` gives the
    // stages before any escalation, `ask_rest` the exact stages after them.
    template <class Early, class Rest>
    Sign side(std::size_t line, std::size_t end, const Early& ask_early, const Rest& ask_rest) {
        std::uint8_t* kept = known_.empty() ? nullptr : &known_[line * classes_ + ends_[end]];
        std::uint8_t s = kept ? *kept : UNKNOWN;
        if (s == UNKNOWN) {
            s = ask_early();
            if (kept) *kept = s;
        }
        return s != UNDECIDED ? static_cast<Sign>(s) : ask_rest();
    }

    static const ImplicitPoint& end_point(const std::vector<RawSeg>& raw, std::size_t e) {
        return e % 2 == 0 ? raw[e / 2].a : raw[e / 2].b;
    }

private:
    // Neither a sign nor UNDECIDED.
    static constexpr std::uint8_t UNKNOWN = 0xFE;
    // Beyond this many answers (a byte each) nothing is kept and every question is asked.
    static constexpr std::size_t MAX_KEPT = std::size_t{1} << 22;
    std::vector<std::uint32_t> ends_;
    std::uint32_t classes_ = 0;
    std::vector<std::uint8_t> known_;
};

// The cutter triangles of one face meet a source triangle in pieces of one line, and phase one
// asks each one's ends against the others' lines: zeros the exact stages would have to prove.
// `CutterPlanes` sorts a triangle's cutters into classes of exactly one plane, each cutter when
// first asked: float normals clearly apart rule a class out before any exact test, and that only
// ever sends a question on to the exact stages.
class CutterPlanes {
public:
    static constexpr std::uint32_t NONE = UINT32_MAX;

    explicit CutterPlanes(const std::vector<RawSeg>& raw) : raw_(raw) {}

    // The class of segment k's cutter; NONE for a degenerate one.
    std::uint32_t of(std::size_t k) {
        if (class_.empty()) {
            class_.assign(raw_.size(), UNKNOWN);
            normal_.resize(raw_.size());
        }
        if (class_[k] != UNKNOWN) return class_[k];
        const Tri& s = raw_[k].cutter;
        normal_[k] = normal(s);
        std::uint32_t found = NONE;
        if (drop_axis(s) != retriangulate::DEGENERATE_AXIS) {
            for (std::size_t c = 0; c < firsts_.size() && found == NONE; ++c)
                if (parallel(normal_[firsts_[c]], normal_[k]) &&
                    one_plane(raw_[firsts_[c]].cutter, s))
                    found = static_cast<std::uint32_t>(c);
            if (found == NONE) {
                found = static_cast<std::uint32_t>(firsts_.size());
                firsts_.push_back(k);
            }
        }
        class_[k] = found;
        return found;
    }

private:
    static constexpr std::uint32_t UNKNOWN = UINT32_MAX - 1;

    static Point3 normal(const Tri& t) {
        const Point3 u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const Point3 v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    }
    // False when the normals are clearly not parallel (more than about 1e-6 apart).
    static bool parallel(const Point3& a, const Point3& b) {
        const Point3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]};
        const auto square = [](const Point3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; };
        return !(square(c) > 1e-12 * square(a) * square(b));
    }
    static bool one_plane(const Tri& a, const Tri& b) {
        // A shared corner (the two halves of a quad share two) is on the plane without a test.
        for (const Point3& p : b)
            if (p != a[0] && p != a[1] && p != a[2] &&
                predicates::orient3d(p, a[0], a[1], a[2]) != Sign::Zero)
                return false;
        return true;
    }

    const std::vector<RawSeg>& raw_;
    std::vector<std::uint32_t> class_;
    std::vector<Point3> normal_;
    std::vector<std::size_t> firsts_;
};

ImplicitPoint crossing_point(const Tri& t, const Tri& si, const Tri& sj) {
    Tpi p;
    p.planes = {t[0], t[1], t[2], si[0], si[1], si[2], sj[0], sj[1], sj[2]};
    return p;
}

// Phase one: the transversal segments of one triangle split at their mutual crossings, each
// piece running from its lexicographically smaller end to its larger one.
std::vector<Supported> split_crossings(const Tri& t, const std::vector<RawSeg>& raw) {
    std::vector<Supported> pieces;
    // Most triangles of a large host meet no cutter: nothing to split, and no projection or
    // tables to make for it.
    if (raw.empty()) return pieces;
    const std::uint8_t axis = drop_axis(t);
    if (axis == retriangulate::DEGENERATE_AXIS) return pieces;
    const std::size_t n = raw.size();
    std::vector<IntervalLambda> la(n), lb(n);
    std::vector<interval::NearPoint> na(n), nb(n);
    std::vector<LazyFixed> fa, fb;
    std::vector<interval::PreparedOrient2d> prepared(n);
    fa.reserve(n);
    fb.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        la[k] = interval::lambda_of(raw[k].a);
        lb[k] = interval::lambda_of(raw[k].b);
        na[k] = interval::near_point(la[k]);
        nb[k] = interval::near_point(lb[k]);
        fa.emplace_back(raw[k].a);
        fb.emplace_back(raw[k].b);
        prepared[k] = interval::prepare_orient2d(la[k], lb[k], axis);
    }
    std::vector<std::vector<ImplicitPoint>> splits(n);
    EndSides sides(raw);
    CutterPlanes planes(raw);
    const auto lambda_at = [&](std::size_t e) -> const IntervalLambda& {
        return e % 2 == 0 ? la[e / 2] : lb[e / 2];
    };
    const auto near_at = [&](std::size_t e) -> const interval::NearPoint* {
        return e % 2 == 0 ? &na[e / 2] : &nb[e / 2];
    };
    const auto fixed_at = [&](std::size_t e) -> const LazyFixed* {
        return e % 2 == 0 ? &fa[e / 2] : &fb[e / 2];
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            // Most pairs end at their second question, both ends of j on one side of i's line,
            // and most of those the first filter settles. Asked of it alone, they end here with
            // the same answers and no unit: a point written as an end of i lies on its line,
            // which that filter never contradicts.
            const std::uint8_t first = interval::orient2d_near(na[i], nb[i], na[j], axis);
            if (first != UNDECIDED && interval::orient2d_near(na[i], nb[i], nb[j], axis) == first)
                continue;
            if (crosses_by([&](int s, int e) {
                    const std::size_t line = s == 0 ? i : j;
                    const std::size_t end = 2 * (e < 2 ? i : j) + static_cast<std::size_t>(e % 2);
                    const ImplicitPoint &p = raw[line].a, &q = raw[line].b,
                                        &r = EndSides::end_point(raw, end);
                    return sides.side(
                        line, end,
                        [&] {
                            return orient2d_unescalated(p, q, r, la[line], lb[line], lambda_at(end),
                                                        axis, &prepared[line], &na[line], &nb[line],
                                                        near_at(end));
                        },
                        [&] {
                            // The end is on its own cutter's plane as written; when that plane is
                            // the line's cutter's, the end is on the line. The exact stages would
                            // take one unit unless all three points are input points.
                            const std::size_t other = end / 2;
                            const Tri& own = raw[other].cutter;
                            const std::uint32_t c = planes.of(line);
                            if (c != CutterPlanes::NONE && planes.of(other) == c &&
                                predicates::on_plane_as_written(r, own[0], own[1], own[2])) {
                                if (!(is_explicit(p) && is_explicit(q) && is_explicit(r)))
                                    predicates::charge_escalation();
                                return Sign::Zero;
                            }
                            return orient2d_escalated(p, q, r, axis, &fa[line], &fb[line],
                                                      fixed_at(end));
                        });
                })) {
                const ImplicitPoint x = crossing_point(t, raw[i].cutter, raw[j].cutter);
                splits[i].push_back(x);
                splits[j].push_back(x);
            }
        }
    std::vector<ImplicitPoint> points;
    for (std::size_t k = 0; k < n; ++k) {
        points.clear();
        points.push_back(raw[k].a);
        points.insert(points.end(), splits[k].begin(), splits[k].end());
        points.push_back(raw[k].b);
        sort_unique(points, [] { return true; });
        for (std::size_t m = 0; m + 1 < points.size(); ++m)
            pieces.push_back({points[m], points[m + 1], raw[k].cutter});
    }
    return pieces;
}

std::vector<Constraint> without_supports(const std::vector<Supported>& segments) {
    std::vector<Constraint> out;
    out.reserve(segments.size());
    for (const Supported& s : segments) out.push_back({s.a, s.b});
    return out;
}

// Fills an empty slot; false when the budget has tripped (the caller's loop ends).
bool fill(std::optional<Validated>& slot, const Tri& t, const Supported& s) {
    if (!slot) slot = validate_one(t, s);
    return !budget::tripped();
}

bool usable(const std::optional<Validated>& slot) {
    return slot && slot->valid;
}

// Phase two on one triangle: `all` = phase-one pieces (the first `p` entries) then the clips.
void split_mixed(const Tri& t, std::size_t p, std::vector<Supported>&& all,
                 std::vector<ImplicitPoint>& shared, Built& out) {
    const std::uint8_t axis = drop_axis(t);
    if (axis == retriangulate::DEGENERATE_AXIS) {
        out.constraints.push_back(without_supports(all));
        out.segments.push_back(std::move(all));
        out.validated.emplace_back();
        return;
    }
    const std::size_t n = all.size();
    std::vector<std::optional<Validated>> cache(n);
    std::vector<std::optional<interval::PreparedOrient2d>> prepared(n);
    std::vector<std::vector<ImplicitPoint>> splits(n);
    std::vector<std::optional<Aabb>> boxes;
    boxes.reserve(n);
    for (const Supported& s : all) boxes.push_back(Candidates::unvalidated(s.a, s.b));
    const Candidates candidates = Candidates::from_boxes(std::move(boxes));
    bool searching = true;
    for (std::size_t i = 0; i < n && searching; ++i) {
        if (i > 0 && budget::tripped()) break;
        for (const std::size_t j : candidates.overlapping(candidates.boxes[i])) {
            if (j <= i) continue;
            // Two phase-one pieces were split against each other already.
            if (i < p && j < p) continue;
            if (!charge()) {
                searching = false;
                break;
            }
            if (!fill(cache[i], t, all[i]) || !fill(cache[j], t, all[j])) {
                searching = false;
                break;
            }
            if (!usable(cache[i]) || !usable(cache[j])) continue;
            if (!prepared[i])
                prepared[i] = interval::prepare_orient2d(cache[i]->a, cache[i]->b, axis);
            if (!prepared[j])
                prepared[j] = interval::prepare_orient2d(cache[j]->a, cache[j]->b, axis);
            if (!crosses(all[i].a, all[i].b, all[j].a, all[j].b, cache[i]->a, cache[i]->b,
                         cache[j]->a, cache[j]->b, axis,
                         {nullptr, nullptr, nullptr, nullptr, &*prepared[i], &*prepared[j]}))
                continue;
            const ImplicitPoint x = crossing_point(t, all[i].support, all[j].support);
            splits[i].push_back(x);
            splits[j].push_back(x);
            shared.push_back(x);
        }
    }
    std::vector<Constraint> constraints;
    for (std::size_t k = 0; k < n; ++k) {
        if (budget::tripped()) break;
        if (splits[k].empty()) {
            constraints.push_back({all[k].a, all[k].b});
            continue;
        }
        std::vector<ImplicitPoint> points = std::move(splits[k]);
        points.push_back(all[k].a);
        points.push_back(all[k].b);
        if (!canonical(points)) break;
        for (std::size_t m = 0; m + 1 < points.size(); ++m)
            constraints.push_back({points[m], points[m + 1]});
    }
    out.constraints.push_back(std::move(constraints));
    out.segments.push_back(std::move(all));
    out.validated.emplace_back(std::move(cache));
}

// The callers build one list per source triangle; a shorter list is a broken invariant.
void require_lists(std::size_t lists, std::size_t triangles, const char* what) {
    if (lists >= triangles) return;
    std::fprintf(stderr, "internal error: mixed arrangement given fewer %s than triangles\n", what);
    std::abort();
}

bool finite_values(const Point3* points, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!finite_point(points[k])) return false;
    return true;
}

} // namespace

bool charge() {
    return budget::charge();
}

bool finite(const ImplicitPoint& p) {
    switch (p.index()) {
    case 0:
        return finite_point(std::get<Explicit>(p).p);
    case 1: {
        const Lpi& l = std::get<Lpi>(p);
        const Point3 points[5] = {l.p, l.q, l.r, l.s, l.t};
        return finite_values(points, 5);
    }
    default:
        return finite_values(std::get<Tpi>(p).planes.data(), 9);
    }
}

bool defined(const ImplicitPoint& p, const RnInterval& d) {
    if (!finite(p)) return false;
    if (is_explicit(p)) return true;
    if (d.lo > 0.0 || d.hi < 0.0) return true;
    if (d.lo == 0.0 && d.hi == 0.0) return false;
    if (!charge()) return false;
    return rational::lambda_of(p).d.sign() != Sign::Zero;
}

bool on_plane(const ImplicitPoint& p, const Tri& t) {
    return predicates::orient3d(p, Explicit{t[0]}, Explicit{t[1]}, Explicit{t[2]}) == Sign::Zero;
}

Sign order(const ImplicitPoint& p, const ImplicitPoint& q) {
    if (same_representation(p, q)) return Sign::Zero;
    const std::uint8_t s = interval::cmp_lex(p, q);
    if (s != UNDECIDED) return static_cast<Sign>(s);
    budget::tick();
    const std::uint8_t f = fixed::cmp_lex(p, q);
    if (f != UNDECIDED) return static_cast<Sign>(f);
    return rational::cmp_lex(p, q);
}

bool canonical(std::vector<ImplicitPoint>& v) {
    if (!charge()) return false;
    if (!sort_unique(v, [] { return !budget::tripped(); })) return false;
    return !budget::tripped();
}

std::optional<Validated> validate_one(const Tri& t, const Supported& s) {
    if (!charge()) return std::nullopt;
    if (!finite(s.a) || !finite(s.b) || !finite_tri(t) || !finite_tri(s.support)) {
        Validated zero;
        zero.a.d = RnInterval::exact(1.0);
        zero.b.d = RnInterval::exact(1.0);
        return zero;
    }
    Validated v;
    v.a = interval::lambda_of(s.a);
    v.b = interval::lambda_of(s.b);
    const Tri& sup = s.support;
    v.valid = defined(s.a, v.a.d) && defined(s.b, v.b.d) &&
              drop_axis(t) != retriangulate::DEGENERATE_AXIS &&
              drop_axis(sup) != retriangulate::DEGENERATE_AXIS && on_plane(s.a, t) &&
              on_plane(s.b, t) && on_plane(s.a, sup) && on_plane(s.b, sup) &&
              std::any_of(t.begin(), t.end(), [&](const Point3& c) {
                  return predicates::orient3d(c, sup[0], sup[1], sup[2]) != Sign::Zero;
              });
    return v;
}

Built build(std::span<const Tri> triangles, std::span<const std::vector<RawSeg>> raw,
            std::span<const std::vector<Supported>> clips, std::vector<ImplicitPoint>& shared,
            bool any_coplanar) {
    require_lists(raw.size(), triangles.size(), "segment lists");
    require_lists(clips.size(), triangles.size(), "clip lists");
    Built out;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (budget::tripped()) break;
        std::vector<Supported> pieces = split_crossings(triangles[t], raw[t]);
        if (!any_coplanar) {
            out.constraints.push_back(without_supports(pieces));
            continue;
        }
        const std::vector<Supported>& own_clips = clips[t];
        if (own_clips.empty()) {
            out.constraints.push_back(without_supports(pieces));
            out.segments.push_back(std::move(pieces));
            out.validated.emplace_back();
            continue;
        }
        const std::size_t p = pieces.size();
        pieces.insert(pieces.end(), own_clips.begin(), own_clips.end());
        split_mixed(triangles[t], p, std::move(pieces), shared, out);
    }
    return out;
}

void propagate(std::span<const Tri> triangles, Built& built, std::span<const ImplicitPoint> shared,
               std::span<std::vector<ImplicitPoint>> point_lists) {
    if (shared.empty() || budget::tripped()) return;
    std::vector<ImplicitPoint> pts(shared.begin(), shared.end());
    if (!canonical(pts)) return;
    std::vector<std::optional<Aabb>> point_boxes;
    point_boxes.reserve(pts.size());
    for (const ImplicitPoint& p : pts) point_boxes.push_back(Candidates::points(p));
    const Candidates point_candidates = Candidates::from_boxes(std::move(point_boxes));
    const std::size_t reach = std::min(triangles.size(), built.segments.size());
    require_lists(point_lists.size(), reach, "point lists");
    for (std::size_t o = 0; o < reach; ++o) {
        if (budget::tripped()) return;
        const std::vector<Supported>& segs = built.segments[o];
        if (segs.empty()) continue;
        std::vector<std::optional<Aabb>> boxes;
        boxes.reserve(segs.size());
        for (const Supported& s : segs) boxes.push_back(Candidates::unvalidated(s.a, s.b));
        // The query covers every segment, or is no box when one of them has none.
        std::optional<Aabb> query = boxes.front();
        for (const std::optional<Aabb>& b : boxes) {
            if (!b || !query) {
                query.reset();
                break;
            }
            for (int k = 0; k < 3; ++k) {
                query->min[k] = std::min(query->min[k], b->min[k]);
                query->max[k] = std::max(query->max[k], b->max[k]);
            }
        }
        const Candidates segment_candidates = Candidates::from_boxes(std::move(boxes));
        const std::vector<std::size_t> near = point_candidates.overlapping(query);
        if (near.empty()) continue;
        const Tri& t = triangles[o];
        const std::uint8_t axis = drop_axis(t);
        if (axis == retriangulate::DEGENERATE_AXIS) continue;
        auto& slots = built.validated[o];
        if (!slots) slots.emplace(segs.size());
        std::vector<ImplicitPoint>& list = point_lists[o];
        const std::size_t before = list.size();
        for (const std::size_t h : near) {
            const ImplicitPoint& p = pts[h];
            const IntervalLambda lp = interval::lambda_of(p);
            const std::vector<std::size_t> hits =
                segment_candidates.overlapping(broadphase::segment_bounds(lp, lp));
            if (hits.empty()) continue;
            if (!charge()) break;
            if (!on_plane(p, t)) continue;
            // A budget stop ends only this loop; the next point's charge then ends the outer one.
            for (const std::size_t s : hits) {
                std::optional<Validated>& slot = (*slots)[s];
                if (!fill(slot, t, segs[s])) break;
                if (!usable(slot)) continue;
                if (!charge()) break;
                if (orient2d_staged(segs[s].a, segs[s].b, p, slot->a, slot->b, lp, axis) !=
                    Sign::Zero)
                    continue;
                const bool swapped = order(segs[s].a, segs[s].b) == Sign::Positive;
                const ImplicitPoint& lo = swapped ? segs[s].b : segs[s].a;
                const ImplicitPoint& hi = swapped ? segs[s].a : segs[s].b;
                if (order(lo, p) == Sign::Positive || order(p, hi) == Sign::Positive) continue;
                list.push_back(p);
                break;
            }
        }
        if (list.size() > before && !budget::tripped()) canonical(list);
    }
}

} // namespace tessik::geometry::kernel::arrangement::mixed
