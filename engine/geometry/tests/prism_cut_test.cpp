// The side-face cut, the lining faces and the cap triangulation of the prism cut: whole cuts of
// box hosts checked for exact closure and exact volume, and the pool and segment rules.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/exact_number.hpp"
#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "router/voids/prism_cut/cap_cdt.hpp"
#include "router/voids/prism_cut/caps.hpp"
#include "router/voids/prism_cut/cut.hpp"
#include "router/voids/prism_cut/extension.hpp"
#include "router/voids/prism_cut/profile.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids::prism_cut;
using kernel::ExactRational;
using tessik::test::frame_of;
using tessik::test::polygon;
using tessik::test::volume6;

std::vector<PTri> host_box(std::array<float, 3> lo, std::array<float, 3> hi) {
    return *ptris_from_mesh(tessik::test::box(lo, hi));
}

Vec3d vertex(const Mesh& m, std::uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

ExactRational det6(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
    const auto x = [](double v) { return ExactRational(v); };
    return x(a.x) * (x(b.y) * x(c.z) - x(b.z) * x(c.y)) -
           x(a.y) * (x(b.x) * x(c.z) - x(b.z) * x(c.x)) +
           x(a.z) * (x(b.x) * x(c.y) - x(b.y) * x(c.x));
}

bool on_box_face(const Vec3d& p, const Vec3d& q, const Vec3d& r, std::array<float, 3> lo,
                 std::array<float, 3> hi) {
    const double a[3] = {p.x, p.y, p.z}, b[3] = {q.x, q.y, q.z}, c[3] = {r.x, r.y, r.z};
    for (int k = 0; k < 3; ++k)
        for (const double plane : {double(lo[k]), double(hi[k])})
            if (a[k] == plane && b[k] == plane && c[k] == plane) return true;
    return false;
}

// Six times the exact volume of the removed solid: the lining triangles (every result triangle
// off the host's faces) turned inside out, closed by the holes they leave in the host's faces.
// Each open lining edge (p, q) on a face plane gets the fan triangle (c, p, q) about a point c of
// that plane, so the closing polygon's volume is exact whatever its shape.
ExactRational removed6(const Mesh& m, std::array<float, 3> lo, std::array<float, 3> hi,
                       int face_axis, std::size_t& open_edges) {
    struct Edge {
        Vec3d a, b;
    };
    std::vector<Edge> edges;
    ExactRational sum;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const Vec3d p = vertex(m, m.indices[t]), q = vertex(m, m.indices[t + 1]),
                    r = vertex(m, m.indices[t + 2]);
        if (on_box_face(p, q, r, lo, hi)) continue;
        sum -= det6(p, q, r);
        edges.push_back({p, q});
        edges.push_back({q, r});
        edges.push_back({r, p});
    }
    open_edges = 0;
    for (const Edge& e : edges) {
        bool paired = false;
        for (const Edge& o : edges) paired = paired || (o.a == e.b && o.b == e.a);
        if (paired) continue;
        ++open_edges;
        const double ea[3] = {e.a.x, e.a.y, e.a.z};
        Vec3d c{};
        (face_axis == 0 ? c.x : face_axis == 1 ? c.y : c.z) = ea[face_axis];
        sum += det6(c, e.a, e.b);
    }
    return sum;
}

struct ThroughCut {
    const char* name;
    Vec3d w;
    Vec3d u;
    std::array<double, 2> levels;
    // Grow the caps through the empty space beyond the host first.
    bool extend;
};

TEST(PrismCut, CylinderThroughABoxLeavesAClosedExactResult) {
    const std::array<float, 3> lo{-1.0f, -1.0f, 0.0f}, hi{1.0f, 1.0f, 0.25f};
    const std::vector<PTri> host = host_box(lo, hi);
    const double c30 = std::cos(std::numbers::pi / 6.0), s30 = 0.5;
    const ThroughCut cases[] = {
        {"straight", {0, 0, 1}, {1, 0, 0}, {-0.6, 0.9}, false},
        // Ending exactly on the host's faces, as prepared from an opening's own mesh.
        {"straight, flush", {0, 0, 1}, {1, 0, 0}, {0.0, 0.25}, true},
        // Axis 30 degrees off the face normal, tilted about x.
        {"slanted", {0, s30, c30}, {1, 0, 0}, {-0.6, 0.9}, false},
    };
    for (const ThroughCut& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3d v = cross(c.w, c.u);
        PrismFrame frame = frame_of({polygon(32, 0.3)}, {c.levels[0], c.levels[1]}, c.u, v, c.w);
        if (c.extend) extend_prism_caps(frame, host, aabbs(host));
        const double area = frame.areas[0];
        const auto cut = cut_prism(host, frame);
        ASSERT_TRUE(cut.has_value());
        const Mesh mesh = mesh_from_ptris(*cut, tessik::test::box(lo, hi));
        EXPECT_TRUE(mesh_check::closure::directed_closed_exact(mesh));
        EXPECT_TRUE(mesh_check::closure::strictly_paired_at(mesh, 1 << 24));
        const Mesh host_mesh = tessik::test::box(lo, hi);
        std::size_t open = 0;
        const ExactRational removed = removed6(mesh, lo, hi, 2, open);
        // The lining's only open edges are the rims on the two host faces.
        EXPECT_GE(open, 64u);
        EXPECT_EQ(volume6(mesh).sign(), kernel::Sign::Positive);
        // Host minus the removed prism, exactly.
        EXPECT_TRUE(volume6(host_mesh) - volume6(mesh) == removed);
        // And the removed solid is the prism's part inside the host: section area x depth, the
        // section stretched by 1 / cos of the tilt.
        const double expected = area * 0.25 / c.w.z;
        const ExactRational diff = removed - ExactRational(expected * 6.0);
        const ExactRational bound(expected * 6.0 * 1e-6);
        EXPECT_EQ((bound - diff).sign(), kernel::Sign::Positive);
        EXPECT_EQ((bound + diff).sign(), kernel::Sign::Positive);
    }
}

// Each result triangle's geometric normal direction along z: +1, -1 or 0.
int z_facing(const Mesh& m, std::size_t t) {
    const Vec3d a = vertex(m, m.indices[3 * t]), b = vertex(m, m.indices[3 * t + 1]),
                c = vertex(m, m.indices[3 * t + 2]);
    const double nz = cross(b - a, c - a).z;
    return nz > 0 ? 1 : nz < 0 ? -1 : 0;
}

struct Pocket {
    const char* name;
    std::vector<Ring> rings;
    std::vector<double> levels;
    // Six times the removed volume, in exact f32 units.
    double removed6;
    // The depth of a cap that must be lined, and the z direction its triangles face.
    double cap_z;
    int cap_facing;
};

TEST(PrismCut, BlindAndSteppedOpeningsAreLinedTowardsTheOpening) {
    const std::array<float, 3> lo{-1, -1, 0}, hi{1, 1, 1};
    const Mesh host_mesh = tessik::test::box(lo, hi);
    const std::vector<PTri> host = host_box(lo, hi);
    const std::vector<Box3> boxes = aabbs(host);
    const Pocket cases[] = {
        // From the top face down to z = 0.5: the bottom cap lies inside the host and faces up.
        {"blind",
         {Ring{{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}}},
         {0.5, 1.0},
         6 * 0.125,
         0.5,
         1},
        // A wide slab below a narrow one: the inner cap holds the ring between them, facing
        // down into the wide slab.
        {"stepped",
         {Ring{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}},
          Ring{{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}}},
         {0.0, 0.5, 1.0},
         6 * (0.5 + 0.125),
         0.5,
         -1},
    };
    for (const Pocket& c : cases) {
        SCOPED_TRACE(c.name);
        PrismFrame frame = frame_of(c.rings, c.levels);
        extend_prism_caps(frame, host, boxes);
        EXPECT_GT(frame.levels.back(), 1.0);
        const auto cut = cut_prism(host, frame);
        ASSERT_TRUE(cut);
        const Mesh mesh = mesh_from_ptris(*cut, host_mesh);
        EXPECT_TRUE(mesh_check::closure::strictly_paired_at(mesh, 1 << 24));
        EXPECT_TRUE(volume6(host_mesh) - volume6(mesh) == ExactRational(c.removed6));
        std::size_t on_cap = 0;
        for (std::size_t t = 0; t < mesh.triangle_count(); ++t) {
            const Vec3d a = vertex(mesh, mesh.indices[3 * t]);
            if (a.z != c.cap_z || z_facing(mesh, t) == 0) continue;
            EXPECT_EQ(z_facing(mesh, t), c.cap_facing);
            ++on_cap;
        }
        EXPECT_GT(on_cap, 0u);
    }
}

// The cut keeps its buffers from cut to cut on a thread: a cut made after bigger, refused or
// different ones answers bit for bit as it did the first time.
TEST(PrismCut, ACutAfterOthersAnswersBitForBitAsTheFirstTime) {
    const std::vector<PTri> host = host_box({-1, -1, 0}, {1, 1, 1});
    const Ring square{{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}};
    const auto bits = [](const std::vector<PTri>& tris) {
        std::vector<PointBits> out;
        for (const PTri& t : tris)
            for (int k = 0; k < 3; ++k) {
                out.push_back(bits_of(t.corners[k]));
                out.push_back(bits_of(t.normals[k]));
            }
        return out;
    };
    struct Case {
        const char* name;
        PrismFrame frame;
    };
    std::vector<Case> cases{
        {"blind", frame_of({square}, {0.5, 1.0})},
        {"stepped", frame_of({polygon(6, 0.5), square}, {0.0, 0.5, 1.0})},
        {"through", frame_of({polygon(7, 0.4)}, {-0.5, 1.5})},
    };
    for (Case& c : cases) extend_prism_caps(c.frame, host, aabbs(host));
    std::vector<std::vector<PointBits>> first;
    for (const Case& c : cases) {
        const auto cut = cut_prism(host, c.frame);
        ASSERT_TRUE(cut) << c.name;
        first.push_back(bits(*cut));
    }
    // A cylinder of many sides grows every buffer (the crossing table past the size at which a
    // small cut lets it go), and a prism beside the host is refused half way.
    ASSERT_TRUE(cut_prism(host, frame_of({polygon(600, 0.6)}, {-0.5, 1.5})));
    EXPECT_FALSE(cut_prism(host, frame_of({square}, {5.0, 6.0})));
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = cases.size(); i-- > 0;) {
            SCOPED_TRACE(testing::Message() << cases[i].name << ", pass " << pass);
            const auto again = cut_prism(host, cases[i].frame);
            ASSERT_TRUE(again);
            EXPECT_EQ(bits(*again), first[i]);
        }
    // Written into a buffer that holds another cut (bigger, then smaller, then after a refusal)
    // and with boxes made into a used buffer, each cut is the fresh one.
    std::vector<PTri> spare = *cut_prism(host, frame_of({polygon(600, 0.6)}, {-0.5, 1.5}));
    std::vector<Box3> boxes(3 * host.size(), Box3{});
    aabbs_into(host, boxes);
    ASSERT_EQ(boxes.size(), host.size());
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(testing::Message() << cases[i].name << ", reused, pass " << pass);
            ASSERT_TRUE(cut_prism_into(host, boxes, cases[i].frame, spare));
            EXPECT_EQ(bits(spare), first[i]);
            EXPECT_FALSE(cut_prism_into(host, boxes, frame_of({square}, {5.0, 6.0}), spare));
        }
}

TEST(PrismCut, RefusesPrismsThatTouchNoHostTriangle) {
    const std::vector<PTri> host = host_box({-1, -1, 0}, {1, 1, 1});
    const Ring small{{-0.2, -0.2}, {0.2, -0.2}, {0.2, 0.2}, {-0.2, 0.2}};
    // Far away, and wholly inside the host (a cavity that no host face reaches).
    EXPECT_FALSE(cut_prism(host, frame_of({small}, {5.0, 6.0})));
    EXPECT_FALSE(cut_prism(host, frame_of({small}, {0.3, 0.6})));
    EXPECT_FALSE(cut_prism({}, frame_of({small}, {-1.0, 2.0})));
    // A ring edge shorter than 1e-9 refuses the cut.
    const Ring spike{{-0.2, -0.2}, {0.2, -0.2}, {0.2, -0.2 + 1e-10}, {0.2, 0.2}, {-0.2, 0.2}};
    PrismFrame f = frame_of({small}, {-1.0, 2.0});
    f.rings[0] = spike;
    EXPECT_FALSE(cut_prism(host, f));
}

TEST(PrismCut, CrossingsAreSharedBitForBitAndEndOnTheCorner) {
    CrossingCache cache;
    const Vec3d n{0.6, 0.8, 0.0};
    const Vec3d a{0.1, 0.2, 0.3}, b{1.7, 1.1, -0.4};
    const double d = 0.77;
    const Vec3d ab = cached_crossing(cache, 3, n, a, b, d);
    CrossingCache fresh;
    const Vec3d ba = cached_crossing(fresh, 3, n, b, a, d);
    EXPECT_EQ(ab, ba);
    EXPECT_NEAR(dot(n, ab), d, 1e-12);
    // A corner exactly on the plane is its own crossing.
    const Vec3d on{0.5, 0.5, 0.0};
    EXPECT_EQ(cached_crossing(cache, 4, n, on, b, dot(n, on)), on);
    EXPECT_EQ(cached_crossing(cache, 4, n, b, on, dot(n, on)), on);
    // A parallel edge gives its midpoint.
    EXPECT_EQ(cached_crossing(cache, 5, n, a, a + Vec3d{-0.8, 0.6, 0}, 9.0),
              (a + (a + Vec3d{-0.8, 0.6, 0})) * 0.5);
}

TEST(PrismCut, FaceCoordinatesRunAlongTheRingEdge) {
    const PrismFrame f = frame_of({Ring{{0, 0}, {2, 0}, {2, 1}, {0, 1}}}, {0.0, 1.0});
    const auto faces = prism_faces(f);
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 2u + 4u); // two caps, then the four sides
    EXPECT_TRUE((*faces)[0].cap);
    const PrismFace& right = (*faces)[3]; // edge (2, 0) to (2, 1)
    EXPECT_EQ(right.normal, (Vec3d{1, 0, 0}));
    EXPECT_EQ(right.offset, 2.0);
    const Vec2d st = face_coords(f, right, {2.0, 0.25, 0.7});
    EXPECT_DOUBLE_EQ(st.x, 0.25);
    EXPECT_DOUBLE_EQ(st.y, 0.7);
    EXPECT_EQ(face_coords(f, (*faces)[1], {3, 4, 5}), (Vec2d{3, 4}));
}

TEST(PointPool, MergesWithinTheToleranceAcrossCellsAndKeepsTheFirstPoint) {
    PointPool pool(0.01);
    const std::uint32_t a = intern(pool, {0.0399, 0.0399}, {1, 1, 1}, {0, 0, 1});
    // Across the diagonal cell boundary at 0.04, within 0.01 in both coordinates.
    const std::uint32_t b = intern(pool, {0.0401, 0.0401}, {2, 2, 2}, {1, 0, 0});
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.points3[a], (Vec3d{1, 1, 1}));
    EXPECT_NE(intern(pool, {0.0399, 0.0511}, {3, 3, 3}, {0, 0, 1}), a);
    EXPECT_EQ(pool.points2.size(), 2u);
    // Saturated cells far out of range still intern.
    const std::uint32_t far = intern(pool, {1e300, -1e300}, {}, {});
    EXPECT_EQ(intern(pool, {1e300, -1e300}, {}, {}), far);
}

TEST(PointPool, ResolveCrossingsSplitsAtCrossingsAndTJunctionsOnly) {
    PointPool pool(1e-9);
    const Lift lift{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}};
    for (const Vec2d p :
         {Vec2d{0, 0}, Vec2d{2, 2}, Vec2d{0, 2}, Vec2d{2, 0}, Vec2d{1, 1.5}, Vec2d{3, 3}})
        intern(pool, p, lift(p), {0, 0, 1});
    // 0-1 and 2-3 cross at (1, 1); 1-5 shares an end with 0-1 and is never split by it.
    Segments s{{0, 1}, {2, 3}, {1, 5}};
    resolve_crossings(pool, lift, s);
    ASSERT_EQ(pool.points2.size(), 7u);
    EXPECT_EQ(pool.points2[6], (Vec2d{1, 1}));
    EXPECT_EQ(pool.points3[6], (Vec3d{1, 1, 5}));
    EXPECT_EQ(s, (Segments{{0, 6}, {1, 5}, {2, 6}, {6, 1}, {6, 3}}));
    // A point on a segment splits it; one at its very end does not.
    PointPool t(1e-9);
    for (const Vec2d p : {Vec2d{0, 0}, Vec2d{4, 0}, Vec2d{1, 2e-9}, Vec2d{4 - 1e-10, 0}})
        intern(t, p, lift(p), {0, 0, 1});
    Segments u{{0, 1}};
    resolve_crossings(t, lift, u);
    EXPECT_EQ(u, (Segments{{0, 2}, {2, 1}}));
}

// A point within the reach (four tolerances) of a segment splits it, one just beyond does not,
// along either axis and across a diagonal; points far from every segment change nothing.
TEST(PointPool, PointsWithinReachOfASegmentSplitIt) {
    const Lift lift{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const double tol = 1.0, reach = 4.0 * tol;
    const double s2 = std::sqrt(0.5);
    struct Case {
        const char* what;
        Vec2d from, to, point;
        bool splits;
    };
    const Case cases[] = {
        {"above a level segment", {0, 0}, {40, 0}, {20, 0.975 * reach}, true},
        {"further above it", {0, 0}, {40, 0}, {20, 1.025 * reach}, false},
        {"left of an upright segment", {0, 0}, {0, 40}, {-0.975 * reach, 20}, true},
        {"further left of it", {0, 0}, {0, 40}, {-1.025 * reach, 20}, false},
        {"off a diagonal",
         {0, 0},
         {40, 40},
         {20 - 0.975 * reach * s2, 20 + 0.975 * reach * s2},
         true},
        {"further off it",
         {0, 0},
         {40, 40},
         {20 - 1.025 * reach * s2, 20 + 1.025 * reach * s2},
         false},
    };
    for (const Case& c : cases) {
        PointPool pool(tol);
        for (const Vec2d p : {c.from, c.to, c.point}) intern(pool, p, lift(p), {0, 0, 1});
        for (int i = 0; i < 20; ++i) {
            const Vec2d far{100.0 + 20.0 * i, -100.0 - 20.0 * i};
            intern(pool, far, lift(far), {0, 0, 1});
        }
        Segments s{{0, 1}};
        resolve_crossings(pool, lift, s);
        EXPECT_EQ(s, c.splits ? (Segments{{0, 2}, {2, 1}}) : (Segments{{0, 1}})) << c.what;
    }
}

TEST(PointPool, AResetPoolAndReusedScratchAnswerAsFreshOnes) {
    const Lift lift{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        double tol;
        std::vector<Vec2d> points;
        Segments segments;
        Segments expected;
    };
    const std::vector<Case> cases{
        // Two crossings on one segment, found in the order of the segments crossing it.
        {1e-9,
         {{0, 0}, {4, 0}, {3, -1}, {3, 1}, {1, -1}, {1, 1}},
         {{0, 1}, {2, 3}, {4, 5}},
         {{0, 7}, {2, 6}, {4, 7}, {6, 1}, {6, 3}, {7, 5}, {7, 6}}},
        // Two points at the same parameter of 0-1, either side of it within reach: the one
        // pooled first comes first along the segment.
        {1e-10, {{0, 0}, {4, 0}, {1, 2e-10}, {1, -2e-10}}, {{0, 1}}, {{0, 2}, {2, 3}, {3, 1}}},
    };
    // Grown first by a big plane, so that the resets both clear its table and let it go.
    PointPool reused(1.0);
    for (int i = 0; i < 2000; ++i) intern(reused, {10.0 * i, 0.0}, {}, {});
    CrossingScratch scratch;
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", " << c.points.size());
            reused.reset(c.tol);
            PointPool fresh(c.tol);
            for (const Vec2d p : c.points) {
                const std::uint32_t id = intern(fresh, p, lift(p), {0, 0, 1});
                EXPECT_EQ(intern(reused, p, lift(p), {0, 0, 1}), id);
            }
            Segments s = c.segments, u = c.segments;
            resolve_crossings(fresh, lift, s);
            resolve_crossings(reused, lift, u, scratch);
            EXPECT_EQ(s, c.expected);
            EXPECT_EQ(u, c.expected);
            EXPECT_EQ(reused.points2, fresh.points2);
            EXPECT_EQ(reused.points3, fresh.points3);
        }
    // Within one cell the oldest point within the tolerance answers, after a reset as well.
    for (const bool swap : {false, true}) {
        reused.reset(0.01);
        const Vec2d a{0.001, 0.001}, b{0.0125, 0.001};
        intern(reused, swap ? b : a, {}, {});
        intern(reused, swap ? a : b, {}, {});
        EXPECT_EQ(intern(reused, {0.007, 0.001}, {}, {}), 0u);
        EXPECT_EQ(reused.points2.size(), 2u);
    }
}

TEST(PrismCaps, BreakpointsAreBothRingsAndTheirProperCrossings) {
    const PrismFrame f = frame_of(
        {Ring{{0, 0}, {2, 0}, {2, 2}, {0, 2}}, Ring{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}, {0, 1, 2});
    EXPECT_EQ(cap_plane_breakpoints(f, 0).size(), 4u);
    EXPECT_EQ(cap_plane_breakpoints(f, 2).size(), 4u);
    const auto inner = cap_plane_breakpoints(f, 1);
    ASSERT_EQ(inner.size(), 10u);
    EXPECT_NE(std::find(inner.begin(), inner.end(), Vec2d{2, 1}), inner.end());
    EXPECT_NE(std::find(inner.begin(), inner.end(), Vec2d{1, 2}), inner.end());
}

TEST(PrismCaps, FacesWhollyInsideTheHostLineAClosedCavity) {
    // No host triangle crosses the prism, so no face has seams: every face is built from its
    // outline and breakpoints, faces into the opening, and together they close exactly.
    const std::vector<PTri> host = host_box({-1, -1, 0}, {1, 1, 1});
    const std::vector<Box3> boxes = aabbs(host);
    const PrismFrame frame = frame_of({polygon(7, 0.5)}, {0.25, 0.75});
    const auto faces = prism_faces(frame);
    ASSERT_TRUE(faces);
    const std::vector<std::vector<Seam>> seams(faces->size());
    std::vector<PTri> lining;
    ASSERT_TRUE(build_face_caps(frame, *faces, seams, host, boxes, lining));
    const Mesh mesh = mesh_from_ptris(lining, Mesh{});
    EXPECT_TRUE(mesh_check::closure::strictly_paired_at(mesh, 1 << 24));
    // Inward: minus the prism's volume, exactly (the corners are f32 values, levels 1/4, 3/4).
    ExactRational twice_area;
    const Ring& r = frame.rings[0];
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
        twice_area += ExactRational(r[j].x) * ExactRational(r[i].y) -
                      ExactRational(r[i].x) * ExactRational(r[j].y);
    // 6 V = 6 x area x 0.5 = 1.5 x twice the area.
    EXPECT_TRUE(volume6(mesh) + ExactRational(1.5) * twice_area == ExactRational());
    // Outside the host nothing is lined.
    std::vector<PTri> none;
    const PrismFrame away = frame_of({polygon(7, 0.5, {5, 5})}, {0.25, 0.75});
    ASSERT_TRUE(build_face_caps(away, *prism_faces(away), seams, host, boxes, none));
    EXPECT_TRUE(none.empty());
}

TEST(PrismCut, HostFacesInTheCapPlanesAreKeptWhole) {
    // Levels exactly on the host's faces (no extension): the centroids of the face pieces lie
    // on the outer level planes, which the prism does not contain, so no hole is opened (the
    // host's own bottom, facing down, stays whole).
    const std::vector<PTri> host = host_box({-1, -1, 0}, {1, 1, 1});
    const Ring sq{{-0.25, -0.25}, {0.25, -0.25}, {0.25, 0.25}, {-0.25, 0.25}};
    const auto cut = cut_prism(host, frame_of({sq}, {0.0, 1.0}));
    ASSERT_TRUE(cut);
    double bottom = 0.0;
    for (const PTri& t : *cut)
        if (t.corners[0].z == 0 && t.corners[1].z == 0 && t.corners[2].z == 0) {
            const Vec3d n = cross(t.corners[1] - t.corners[0], t.corners[2] - t.corners[0]);
            if (n.z < 0) bottom += 0.5 * length(n);
        }
    EXPECT_NEAR(bottom, 4.0, 1e-12);
}

} // namespace
