/*
 * Rebuilds each bucket of triangles from the boundary rings of its own partition and returns the
 * results as one mesh. `build` pairs buckets with plans, `rebuild_bucket` answers from a
 * per-thread memo or calls `build_bucket`, and that one checks the partition, projects it by
 * dropping one axis, and hands each component's rings to `emit_component` for triangulation.
 * Nothing is repaired on the way: a failed check refuses the bucket, and one refused bucket leaves
 * `build` with no mesh at all. The order matters, because the ring classification and the
 * point-in-ring tests rely on `simple` having passed first.
 */
#include "csg/consolidate/source_boundary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "cdt.hpp"
#include "csg/consolidate/invariant.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "input_memo.hpp"
#include "kernel/adaptive.hpp"
#include "kernel/exact_number.hpp"
#include "math/geom2d.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate::source_boundary {

namespace {

using kernel::Point2;
using source_boundary_graph::Partition;
using source_boundary_graph::Ring;

constexpr std::size_t MAX_EDGE_PAIRS = 8194; // m (m - 1) for more than 91 edges
// Allowed spread of a partition's points, measured along the dropped axis.
constexpr double SLAB = 1e-4;
// Squared distance: a point may lie up to 1e-4 from its image in the plan's frame.
constexpr double FRAME_SLACK2 = 1e-8;

// NaN compares false both ways and so gives 0, which the callers treat as degenerate.
int sign_of(double v) {
    return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
}

int orient(const Point2& a, const Point2& b, const Point2& c) {
    return sign_of(kernel::adaptive::orient2d(a, b, c));
}

// Closed box test. Only together with a zero `orient` does it mean that q lies on the segment a-b.
bool in_box(const Point2& a, const Point2& b, const Point2& q) {
    return std::min(a[0], b[0]) <= q[0] && q[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= q[1] && q[1] <= std::max(a[1], b[1]);
}

// Whether v survives a round trip through float unchanged: 0.5 does, 0.1 does not, and neither
// does NaN, which never equals itself.
bool single_precision(double v) {
    return static_cast<double>(static_cast<float>(v)) == v;
}

double dot(const Point3d& a, const Point3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Bit patterns stand in for values in the duplicate test, but -0.0 and 0.0 are equal with
// different bits, so both map to key 0.
std::uint64_t zero_key(double v) {
    return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
}

// The axis that the projection drops: x unless y or z is larger, then y unless z is larger.
int dominant_axis_of(const Point3d& n) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (!(ay > ax) && !(az > ax)) return 0;
    return ay >= az ? 1 : 2;
}

// What the memo of component triangulations keeps per thread: at most this many, their rings
// and triangulations together within the byte bound.
constexpr std::size_t KEPT_TRIANGULATIONS = 4096;
constexpr std::size_t KEPT_TRIANGULATION_BYTES = 512 << 10;

// A component's triangulation is a function of its rings alone, and the rebuilds of one
// consolidation and of its re-runs meet the same small regions (most of them single triangles)
// in buckets that differ elsewhere: they are kept by the exact bytes of their rings and given
// back as made.
std::optional<cdt::Triangulation> triangulate(const std::vector<Vec2d>& outer,
                                              std::span<const std::vector<Vec2d>> holes) {
    thread_local input_memo::Memo<std::optional<cdt::Triangulation>> memo(
        KEPT_TRIANGULATIONS, KEPT_TRIANGULATION_BYTES, KEPT_TRIANGULATION_BYTES);
    // The key buffer is reused between calls, so it must be cleared before each fill. Outer ring
    // first, then the holes in their order: the same holes in another order make another key, as
    // they number the points differently.
    thread_local input_memo::Key key;
    key.clear();
    key.add(std::span<const Vec2d>(outer));
    for (const std::vector<Vec2d>& hole : holes) key.add(std::span<const Vec2d>(hole));
    return input_memo::recall(
        memo, key, [&] { return cdt::triangulate_constrained(outer, holes); },
        [](const std::optional<cdt::Triangulation>& t) {
            return t ? t->points.size() * sizeof(Vec2d) + t->indices.size() * sizeof(std::size_t)
                     : 0;
        });
}

// One component checked, triangulated and appended to the output, or false.
bool emit_component(std::vector<Ring> rings, const std::vector<Point2>& projected,
                    const Partition& partition, int sign, const Point3d& normal, Mesh& out) {
    // Classification by the turn at each ring's lowest vertex.
    std::size_t outer = rings.size();
    // The lowest vertex (least x, then least y) is an extreme point of its ring, so the turn there
    // gives the winding of the whole ring even when other corners are reflex. A ring turning like
    // the source triangles is the outer one, the rest are holes; a second outer ring, or none,
    // refuses the component.
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const Ring& ring = rings[r];
        std::size_t low = 0;
        for (std::size_t i = 1; i < ring.size(); ++i) {
            const Point2& p = projected[ring[i]];
            const Point2& q = projected[ring[low]];
            if (p[0] < q[0] || (p[0] == q[0] && p[1] < q[1])) low = i;
        }
        const std::size_t n = ring.size();
        const int turn = orient(projected[ring[(low + n - 1) % n]], projected[ring[low]],
                                projected[ring[(low + 1) % n]]);
        if (turn == 0) return false;
        if (turn == sign) {
            if (outer != rings.size()) return false;
            outer = r;
        }
    }
    if (outer == rings.size()) return false;
    // From here on ring 0 is the outer ring; the hole loops below start at 1 because of it.
    std::swap(rings[0], rings[outer]);

    // One vertex per hole is enough to place the whole hole: `simple` has already refused rings
    // that cross, so a ring cannot be partly inside another.
    for (std::size_t h = 1; h < rings.size(); ++h) {
        const Point2& first = projected[rings[h][0]];
        if (!inside(rings[0], projected, first)) return false;
        for (std::size_t o = 1; o < rings.size(); ++o)
            if (o != h && inside(rings[o], projected, first)) return false;
    }

    // Partition vertex ids in the order the points go to the triangulator, outer ring first and
    // then each hole, so that triangulation index i stands for vertex `flat[i]`.
    std::vector<std::uint32_t> flat;
    for (const Ring& ring : rings) flat.insert(flat.end(), ring.begin(), ring.end());
    std::vector<Vec2d> outer_points;
    outer_points.reserve(rings[0].size());
    for (const std::uint32_t v : rings[0])
        outer_points.push_back({projected[v][0], projected[v][1]});
    std::vector<std::vector<Vec2d>> holes(rings.size() - 1);
    for (std::size_t h = 1; h < rings.size(); ++h)
        for (const std::uint32_t v : rings[h])
            holes[h - 1].push_back({projected[v][0], projected[v][1]});

    std::optional<cdt::Triangulation> tri = triangulate(outer_points, holes);
    if (!tri) return false;
    // The mapping through `flat` holds only if the triangulator gave back the same points in the
    // same order. An added, merged or moved point would attach triangles to wrong vertices, so
    // coordinates are compared exactly, without tolerance.
    if (tri->points.size() != flat.size()) return false;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Point2& p = projected[flat[i]];
        if (tri->points[i].x != p[0] || tri->points[i].y != p[1]) return false;
    }
    std::vector<std::size_t>& idx = tri->indices;
    if (idx.size() % 3 != 0) return false;
    for (const std::size_t i : idx)
        if (i >= flat.size()) return false;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
        const auto at = [&](std::size_t k) {
            return Point2{tri->points[idx[t + k]].x, tri->points[idx[t + k]].y};
        };
        // Triangles must come back strictly counter-clockwise in the projection. When the source
        // triangles run clockwise there (`sign` is -1), two corners are swapped to restore their
        // facing. This has to precede `constraints_preserved`, which compares edge directions with
        // the rings.
        if (orient(at(0), at(1), at(2)) <= 0) return false;
        if (sign < 0) std::swap(idx[t + 1], idx[t + 2]);
    }
    if (!constraints_preserved(rings, flat, idx)) return false;

    // The output gets the partition's own 3D points, not points lifted back from 2D, so the
    // rebuild moves no vertex. Indices are shifted by the vertices already there: with 10 in
    // `out`, local index 2 becomes 12.
    const auto base = static_cast<std::uint32_t>(out.vertex_count());
    for (const std::uint32_t v : flat) out.add_vertex(partition.points[v], normal);
    for (const std::size_t i : idx) out.indices.push_back(base + static_cast<std::uint32_t>(i));
    return true;
}

// One bucket rebuilt into `out`, or false.
bool build_bucket(const std::vector<PlaneTri>& records, const conform::PlanBucket& plan,
                  Mesh& out) {
    if (!supported_cells::nonoverlapping(records)) return false;
    const std::optional<Partition> partition = source_boundary_graph::partition(records);
    if (!partition) return false;
    if (records.empty()) return false;
    const int dominant = dominant_axis_of(records.front().normal);
    // The two kept axes follow the dropped one cyclically (y,z for x; z,x for y; x,y for z), so a
    // triangle's projected orientation has the sign of its normal's dropped component.
    const int ua = dominant == 0 ? 1 : (dominant == 1 ? 2 : 0);
    const int va = dominant == 0 ? 2 : (dominant == 1 ? 0 : 1);
    if (!rational_height_span(*partition, dominant)) return false;

    std::vector<Point2> projected;
    projected.reserve(partition->points.size());
    // Two partition points that differ only along the dropped axis would fall on one 2D point and
    // make the projected topology ambiguous, so a repeated projection refuses the bucket.
    FlatMap<std::array<std::uint64_t, 2>, bool> seen;
    seen.reserve(partition->points.size());
    for (const Point3d& p : partition->points) {
        const Point2 q{p[ua], p[va]};
        bool fresh = false;
        seen.find_or_insert({zero_key(q[0]), zero_key(q[1])}, fresh);
        if (!fresh) return false;
        // Expresses the point in the plan's u, v frame, lifts it back and rounds it to float. The
        // distance covers both the offset from the plane and the rounding: an offset of 2e-4 gives
        // 4e-8 and is refused, and between 4096 and 8192, where floats are 2^-11 apart, rounding
        // alone can exceed the limit.
        const Point3d rel{p[0] - plan.origin[0], p[1] - plan.origin[1], p[2] - plan.origin[2]};
        const double s = dot(rel, plan.u), t = dot(rel, plan.v);
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            const float lifted = static_cast<float>(plan.origin[a] + s * plan.u[a] + t * plan.v[a]);
            if (!std::isfinite(lifted)) return false;
            const double d = static_cast<double>(lifted) - p[a];
            d2 += d * d;
        }
        // Written as a negated comparison so that a NaN distance is refused as well.
        if (!(d2 <= FRAME_SLACK2)) return false;
        projected.push_back(q);
    }

    // All source triangles must face the same way in the projection. The first one sets the sign
    // and may not be degenerate; a later degenerate one gives 0 and fails the comparison.
    // `rational_height_span` has refused an empty partition, so `sign` is never 0 after the loop.
    int sign = 0;
    for (const auto& t : partition->triangles) {
        const int o = orient(projected[t[0]], projected[t[1]], projected[t[2]]);
        if (sign == 0) {
            if (o == 0) return false;
            sign = o;
        } else if (o != sign) {
            return false;
        }
    }

    // Components are appended one after another, so a refusal at the third leaves the first two in
    // `out`. The caller must discard `out` on false, which `rebuild_bucket` does by passing a mesh
    // of its own.
    for (const auto& component : partition->components) {
        std::optional<std::vector<Ring>> rings =
            source_boundary_graph::rings(partition->triangles, component);
        if (!rings) return false;
        if (!simple(*rings, projected)) return false;
        if (!emit_component(std::move(*rings), projected, *partition, sign, plan.normal, out))
            return false;
    }
    return true;
}

// What the memo of rebuilt buckets keeps per thread: at most this many, their records and
// triangles together within the byte bound.
constexpr std::size_t KEPT_REBUILDS = 4096;
constexpr std::size_t KEPT_REBUILD_BYTES = 512 << 10;

// A bucket's rebuild is a function of its records and its plan's frame, and the same buckets
// are rebuilt by every stage that asks for the source-boundary candidate (and by every cut of
// a run of cuts): the rebuilt triangles, numbered from 0, are kept by the exact values of the
// records and frame, and so is a refusal. A rebuild that broke an invariant is not kept, so
// that every break is still recorded where it happens.
bool rebuild_bucket(const std::vector<PlaneTri>& records, const conform::PlanBucket& plan,
                    Mesh& out) {
    thread_local input_memo::Memo<std::optional<Mesh>> memo(KEPT_REBUILDS, KEPT_REBUILD_BYTES,
                                                            KEPT_REBUILD_BYTES);
    thread_local input_memo::Key key;
    key.clear();
    add_records(key, records);
    // Only the frame and normal are added from the plan, not its bucket index, so equal buckets
    // share an entry wherever they stand in the map. Any further plan field that `build_bucket`
    // comes to read must be added here, or stale results would be returned.
    key.add_value(plan.origin);
    key.add_value(plan.u);
    key.add_value(plan.v);
    key.add_value(plan.normal);
    const std::uint64_t hash = key.hash();
    // Three outcomes: a null pointer means not yet known, an empty optional a remembered refusal,
    // a mesh a remembered rebuild.
    const std::optional<Mesh>* kept = memo.find(key.bytes(), hash);
    std::optional<Mesh> made;
    if (!kept) {
        const std::uint64_t breaks = invariant_breaks();
        Mesh piece;
        if (build_bucket(records, plan, piece)) made = std::move(piece);
        if (invariant_breaks() == breaks) {
            const std::size_t bytes =
                made ? (made->positions.size() + made->normals.size()) * sizeof(float) +
                           made->indices.size() * sizeof(std::uint32_t)
                     : 0;
            memo.store(key.bytes(), hash, made, bytes);
        }
        // Reads the local result rather than looking it up again, since a rebuild that broke an
        // invariant was never stored.
        kept = &made;
    }
    key.trim();
    if (!*kept) return false;
    const Mesh& piece = **kept;
    const auto base = static_cast<std::uint32_t>(out.vertex_count());
    out.positions.insert(out.positions.end(), piece.positions.begin(), piece.positions.end());
    out.normals.insert(out.normals.end(), piece.normals.begin(), piece.normals.end());
    for (const std::uint32_t i : piece.indices) out.indices.push_back(base + i);
    return true;
}

} // namespace

// Whether the partition's points are flat enough, measured along the axis `dominant`. A single
// triangle is flat by itself; an empty partition is refused.
bool rational_height_span(const Partition& partition, int dominant) {
    if (partition.triangles.size() == 1) return true;
    if (partition.triangles.empty()) return false;
    const auto& first = partition.triangles.front();
    if (!invariant(first[0] < partition.points.size() && first[1] < partition.points.size() &&
                       first[2] < partition.points.size(),
                   "a partition triangle names a vertex outside its points"))
        return false;
    const Point3d& a = partition.points[first[0]];
    const Point3d& b = partition.points[first[1]];
    const Point3d& c = partition.points[first[2]];
    // Quick acceptance: every coordinate is a float value and every point is exactly coplanar with
    // the first triangle. Failing this refuses nothing, it only leads to the exact measurement
    // below.
    bool exact = true;
    for (const Point3d& p : partition.points) {
        if (!single_precision(p[0]) || !single_precision(p[1]) || !single_precision(p[2]) ||
            kernel::adaptive::orient3d(a, b, c, p) != 0.0) {
            exact = false;
            break;
        }
    }
    if (exact) return true;

    using kernel::ExactRational;
    // Infinities and NaN have no rational value, so they must be turned away before the
    // conversion.
    for (const Point3d& p : partition.points)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    const auto r = [](const Point3d& p) {
        return std::array<ExactRational, 3>{ExactRational(p[0]), ExactRational(p[1]),
                                            ExactRational(p[2])};
    };
    const auto ra = r(a), rb = r(b), rc = r(c);
    const std::array<ExactRational, 3> e1{rb[0] - ra[0], rb[1] - ra[1], rb[2] - ra[2]};
    const std::array<ExactRational, 3> e2{rc[0] - ra[0], rc[1] - ra[1], rc[2] - ra[2]};
    const std::array<ExactRational, 3> n{e1[1] * e2[2] - e1[2] * e2[1],
                                         e1[2] * e2[0] - e1[0] * e2[2],
                                         e1[0] * e2[1] - e1[1] * e2[0]};
    // Heights are taken along the unnormalised normal n, so the limit is scaled by |n[dominant]|
    // instead of dividing. For (0,0,0), (2,0,0), (0,2,0), n is (0,0,4) and the limit 4e-4: a point
    // at z = 5e-5 has height 2e-4 and passes, one at z = 2e-4 has 8e-4 and fails. A zero limit
    // means the first triangle has no area in the projection.
    ExactRational tolerance = n[dominant];
    if (tolerance.sign() == kernel::Sign::Negative) tolerance = ExactRational() - tolerance;
    tolerance *= ExactRational(SLAB);
    if (tolerance.sign() == kernel::Sign::Zero) return false;
    std::optional<ExactRational> low, high;
    for (const Point3d& p : partition.points) {
        const auto rp = r(p);
        ExactRational h = n[0] * rp[0] + n[1] * rp[1] + n[2] * rp[2];
        if (!low || (h - *low).sign() == kernel::Sign::Negative) low = h;
        if (!high || (h - *high).sign() == kernel::Sign::Positive) high = h;
    }
    return (*high - *low - tolerance).sign() != kernel::Sign::Positive;
}

// Whether no two edges of the rings meet except where consecutive edges share their vertex. Edges
// of different rings are compared too, so holes touching or crossing the outer ring are looked for
// in the same pass.
bool simple(std::span<const Ring> rings, std::span<const Point2> points) {
    struct Edge {
        std::size_t ring, position;
        std::uint32_t from, to;
    };
    std::vector<Edge> edges;
    for (std::size_t r = 0; r < rings.size(); ++r)
        for (std::size_t i = 0; i < rings[r].size(); ++i)
            edges.push_back({r, i, rings[r][i], rings[r][(i + 1) % rings[r].size()]});
    const std::size_t m = edges.size();
    // Bounds the quadratic scan by refusing large input: 91 edges give 8190 and are tested, 92
    // give 8372 and are refused unseen.
    if (m > 0 && m * (m - 1) >= MAX_EDGE_PAIRS) return false;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) {
            const Edge& a = edges[i];
            const Edge& b = edges[j];
            const std::size_t len = rings[a.ring].size();
            const bool a_then_b = a.ring == b.ring && (a.position + 1) % len == b.position;
            const bool b_then_a = a.ring == b.ring && (b.position + 1) % len == a.position;
            // Consecutive edges p-s and s-q always meet at s, so the general test would refuse
            // every ring. Only folding back is wrong here: with p (0,0) and s (4,0), q (1,0) lies
            // on p-s and is refused, while q (6,0) merely continues straight and is accepted.
            if (a_then_b || b_then_a) {
                const Edge& e1 = a_then_b ? a : b;
                const Edge& e2 = a_then_b ? b : a;
                const Point2& p = points[e1.from];
                const Point2& s = points[e1.to];
                const Point2& q = points[e2.to];
                if (in_box(p, s, q) && orient(p, s, q) == 0) return false;
                if (in_box(s, q, p) && orient(s, q, p) == 0) return false;
                continue;
            }
            if (math::geom2d::segments_intersect(points[a.from], points[a.to], points[b.from],
                                                 points[b.to]))
                return false;
        }
    return true;
}

// Winding number of the ring around the query; nonzero counts as inside, so the ring may run
// either way.
bool inside(std::span<const std::uint32_t> ring, std::span<const Point2> points,
            const Point2& query) {
    int winding = 0;
    const double y = query[1];
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& a = points[ring[i]];
        const Point2& b = points[ring[(i + 1) % ring.size()]];
        const int o = orient(a, b, query);
        // Each edge owns its lower end but not its upper one, so a ring vertex level with the
        // query is not counted twice and horizontal edges never count. In the square (0,0), (4,0),
        // (4,4), (0,4), the query (1,1) is left of the rising edge, +1, and not right of the
        // falling one, so the winding is 1.
        if (a[1] <= y && y < b[1] && o > 0) ++winding;
        if (b[1] <= y && y < a[1] && o < 0) --winding;
    }
    return winding != 0;
}

// Whether the triangles fill exactly the region the rings bound, judged by edge use: a ring edge
// belongs to one triangle and runs the ring's way, and every other edge is shared by two triangles
// running opposite ways.
bool constraints_preserved(std::span<const Ring> rings, std::span<const std::uint32_t> flat,
                           std::span<const std::size_t> triangles) {
    // An open-addressing map; a ring edge marks its entry consumed where an ordered map erased
    // it, and the verdict does not depend on the order of the entries.
    struct Uses {
        // Forward counts uses from the smaller vertex id to the larger, backward the reverse.
        int forward = 0, backward = 0;
        bool consumed = false;
    };
    FlatMap<std::uint64_t, Uses> edges;
    // Three indices make three edges, so the index count is an upper bound on the distinct edges.
    edges.reserve(triangles.size());
    const auto key = [](std::uint32_t x, std::uint32_t y) {
        return (std::uint64_t{std::min(x, y)} << 32) | std::max(x, y);
    };
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        std::uint32_t g[3];
        for (int k = 0; k < 3; ++k) {
            if (!invariant(triangles[t + k] < flat.size(),
                           "a triangulation vertex outside the flat vertex list"))
                return false;
            g[k] = flat[triangles[t + k]];
        }
        // Different places in `flat` can name the same vertex, so a triangle with distinct indices
        // may still collapse once mapped.
        if (g[0] == g[1] || g[1] == g[2] || g[0] == g[2]) return false;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t x = g[k], y = g[(k + 1) % 3];
            Uses& u = edges[key(x, y)];
            (x < y ? u.forward : u.backward) += 1;
        }
    }
    for (const Ring& ring : rings)
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const std::uint32_t x = ring[i], y = ring[(i + 1) % ring.size()];
            Uses* found = edges.find(key(x, y));
            // No entry means the triangulation lost a ring edge; a consumed one means the rings
            // run along the same edge twice.
            if (found == nullptr || found->consumed) return false;
            found->consumed = true;
            const Uses u = *found;
            const bool expected =
                x < y ? (u.forward == 1 && u.backward == 0) : (u.forward == 0 && u.backward == 1);
            if (!expected) return false;
        }
    // What the rings did not consume must be interior. Ring 0,1,2,3 cut into (0,1,2) and (0,2,3)
    // uses 0-2 backward once and forward once, which pairs; a single use would be a border that no
    // ring has.
    bool paired = true;
    edges.for_each([&](std::uint64_t, const Uses& u) {
        paired = paired && (u.consumed || (u.forward == 1 && u.backward == 1));
    });
    return paired;
}

std::optional<Mesh> build(std::span<const conform::PlanBucket> plans, const BucketMap& buckets) {
    // Each bucket's plan is the first that names its index: looked up once for all buckets
    // rather than searched for each, which made the rebuild quadratic in the planes.
    std::vector<const conform::PlanBucket*> plan_of(buckets.size(), nullptr);
    for (const conform::PlanBucket& p : plans)
        if (p.bucket_index < plan_of.size() && plan_of[p.bucket_index] == nullptr)
            plan_of[p.bucket_index] = &p;
    Mesh out;
    // A plan's `bucket_index` is the bucket's position in the map's iteration order, so k must
    // advance once per bucket.
    std::uint32_t k = 0;
    for (const auto& [key, records] : buckets) {
        const conform::PlanBucket* plan = plan_of[k];
        if (plan == nullptr) return std::nullopt;
        if (!rebuild_bucket(records, *plan, out)) return std::nullopt;
        ++k;
    }
    // No buckets, or nothing but empty pieces, counts as failure rather than as an empty mesh.
    if (out.vertex_count() == 0) return std::nullopt;
    return out;
}

} // namespace tessik::geometry::csg::consolidate::source_boundary
