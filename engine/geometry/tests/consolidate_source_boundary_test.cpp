// The rebuild of coplanar buckets from their own source triangles: the exact vertex graph of a
// bucket, its boundary rings, and the polygon checks, constrained re-triangulation and emission.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/source_boundary.hpp"
#include "csg/consolidate/source_boundary_graph.hpp"
#include "exact_topology.hpp"
#include "face_cross.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::csg::consolidate;
using source_boundary_graph::Ring;
using source_boundary_graph::Triple;
using P = Point3d;

// The normal is fixed at +z whatever the winding of a, b, c. That matters only where records go
// straight into a BucketMap, since the Rebuild constructor taking records copies just the corners
// into a mesh.
PlaneTri tri(const P& a, const P& b, const P& c) {
    return {std::nullopt, a, b, c, {0, 0, 1}};
}

// The two triangles of the quad a, b, c, d (counter-clockwise).
void quad(std::vector<PlaneTri>& out, const P& a, const P& b, const P& c, const P& d) {
    // Both triangles use the diagonal a-c, the first as c to a and the second as a to c. The
    // opposite directions make them count as consistently oriented neighbours.
    out.push_back(tri(a, b, c));
    out.push_back(tri(a, c, d));
}

// Unit cells (x, y) of the z = 0 plane, each two counter-clockwise triangles.
std::vector<PlaneTri> cells(std::initializer_list<std::array<int, 2>> at) {
    std::vector<PlaneTri> out;
    // Corners come from small integers held exactly in a double, so neighbouring cells produce
    // bit-identical shared vertices. The graph needs that, because it joins points only when their
    // coordinates are equal.
    for (const auto& [x, y] : at)
        quad(out, {double(x), double(y), 0}, {x + 1.0, double(y), 0}, {x + 1.0, y + 1.0, 0},
             {double(x), y + 1.0, 0});
    return out;
}

// The eight cells around the centre cell of a 3 x 3 block.
std::vector<PlaneTri> frame_cells() {
    // The 16 triangles use all 16 points of the 4 x 4 grid: 12 on the outer boundary and 4 around
    // the hole.
    return cells({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
}

// Components are joined through shared edges, not shared points. Two cells meeting only at (1, 1)
// have 4 + 4 - 1 = 7 points but stay two components of two triangles each.
TEST(SourceBoundaryGraph, PartitionsOnlyOrientedManifoldSoups) {
    // The smallest double above 1. Used for one corner, it keeps (1, 1) and its neighbour apart,
    // so the two triangles share only the origin: five points instead of four, and two components
    // instead of one.
    const double next_to_one = std::nextafter(1.0, 2.0);
    struct Case {
        const char* what;
        std::vector<PlaneTri> records;
        // Component sizes, or nothing for a refusal.
        std::optional<std::vector<std::size_t>> components;
        std::size_t points;
    };
    std::vector<PlaneTri> flipped = cells({{0, 0}});
    // After the swap both triangles run along the diagonal from (1, 1) to (0, 0). An edge used
    // twice in the same direction means the neighbours disagree about which side is up, so the
    // soup is refused.
    std::swap(flipped[1].p1, flipped[1].p2);
    std::vector<PlaneTri> fan = cells({{0, 0}});
    // The added triangle lies on the cell's diagonal, which the cell's own two triangles already
    // use. A third use leaves no unique neighbour across that edge.
    fan.push_back(tri({0, 0, 0}, {1, 1, 0}, {0.5, 2, 0}));
    const Case cases[] = {
        {"empty", {}, std::vector<std::size_t>{}, 0},
        {"a square", cells({{0, 0}}), std::vector<std::size_t>{2}, 4},
        {"a flipped neighbour", flipped, std::nullopt, 0},
        {"three triangles on one edge", fan, std::nullopt, 0},
        {"a repeated vertex", {tri({0, 0, 0}, {1, 0, 0}, {0, 0, 0})}, std::nullopt, 0},
        {"a NaN coordinate", {tri({0, 0, 0}, {1, 0, 0}, {0, std::nan(""), 0})}, std::nullopt, 0},
        {"negative zero is zero",
         {tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), tri({-0.0, 0, 0}, {1, 1, 0}, {0, 1, 0})},
         std::vector<std::size_t>{2},
         4},
        {"the last bit differs",
         {tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), tri({0, 0, 0}, {next_to_one, 1, 0}, {0, 1, 0})},
         std::vector<std::size_t>{1, 1},
         5},
        {"touching at a vertex", cells({{0, 0}, {1, 1}}), std::vector<std::size_t>{2, 2}, 7},
        {"a frame", frame_cells(), std::vector<std::size_t>{16}, 16},
    };
    for (const Case& c : cases) {
        const auto part = source_boundary_graph::partition(c.records);
        // The assertion ties the two optionals together: past it, a partition exists exactly when
        // the case lists components, so the dereference of c.components below has a value. The
        // point count of a refused case is never compared.
        ASSERT_EQ(part.has_value(), c.components.has_value()) << c.what;
        if (!part) continue;
        EXPECT_EQ(part->points.size(), c.points) << c.what;
        ASSERT_EQ(part->triangles.size(), c.records.size()) << c.what;
        std::vector<std::size_t> sizes;
        for (const auto& comp : part->components) {
            sizes.push_back(comp.size());
            EXPECT_TRUE(std::is_sorted(comp.begin(), comp.end())) << c.what;
        }
        EXPECT_EQ(sizes, *c.components) << c.what;
    }
    // Triangles keep their record's vertex order.
    const auto square = source_boundary_graph::partition(cells({{0, 0}}));
    // The expected numbers also fix the point order: points are numbered as they first appear in
    // the records, here (0, 0), (1, 0), (1, 1), (0, 1). Sorting them by coordinate would give
    // other triples.
    EXPECT_EQ(square->triangles, (std::vector<Triple>{{0, 1, 2}, {0, 2, 3}}));
}

TEST(SourceBoundaryGraph, RingsFollowTheTrianglesAndRefusePinches) {
    // Each of the six edges is used once in each direction, so no boundary edge is left to start a
    // ring from. A closed surface is therefore a refusal, not an empty list of rings.
    std::vector<PlaneTri> tetrahedron = {
        tri({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), tri({0, 0, 0}, {1, 0, 0}, {0, 0, 1}),
        tri({0, 0, 0}, {0, 0, 1}, {0, 1, 0}), tri({1, 0, 0}, {0, 1, 0}, {0, 0, 1})};
    struct Case {
        const char* what;
        std::vector<PlaneTri> records;
        // Rings in point coordinates (x, y), or nothing for a refusal.
        std::optional<std::vector<std::vector<std::array<double, 2>>>> rings;
    };
    // Rings keep the direction of the triangles' edges, so the covered area lies to the left of
    // each one: the outer ring runs counter-clockwise and the hole clockwise. In the open frame,
    // two boundary edges leave (1, 1), so the walk would have no single way to go on.
    const Case cases[] = {
        {"a square", cells({{0, 0}}),
         std::vector<std::vector<std::array<double, 2>>>{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
        {"a square with a square hole", frame_cells(),
         std::vector<std::vector<std::array<double, 2>>>{{{0, 0},
                                                          {1, 0},
                                                          {2, 0},
                                                          {3, 0},
                                                          {3, 1},
                                                          {3, 2},
                                                          {3, 3},
                                                          {2, 3},
                                                          {1, 3},
                                                          {0, 3},
                                                          {0, 2},
                                                          {0, 1}},
                                                         {{1, 1}, {1, 2}, {2, 2}, {2, 1}}}},
        // Without the corner cell the hole's corner (1, 1) is on the outer boundary too.
        {"an open frame whose ends meet at a corner",
         cells({{1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}), std::nullopt},
        {"a closed tetrahedron", tetrahedron, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto part = source_boundary_graph::partition(c.records);
        ASSERT_TRUE(part) << c.what;
        ASSERT_EQ(part->components.size(), 1u) << c.what;
        const auto rings = source_boundary_graph::rings(part->triangles, part->components[0]);
        ASSERT_EQ(rings.has_value(), c.rings.has_value()) << c.what;
        if (!rings) continue;
        std::vector<std::vector<std::array<double, 2>>> got;
        for (const Ring& r : *rings) {
            // Starting each ring at its lowest point number gives a cycle one written form, which
            // lets the rings be compared as plain lists. The hole starts at (1, 1), point 2,
            // because the first cell already numbered it.
            EXPECT_EQ(r.front(), *std::min_element(r.begin(), r.end())) << c.what;
            got.emplace_back();
            for (const std::uint32_t v : r)
                got.back().push_back({part->points[v][0], part->points[v][1]});
        }
        EXPECT_EQ(got, *c.rings) << c.what;
    }
}

// A mesh whose every triangle is a record, and one plan per bucket with the frame the planner
// gives an untagged bucket.
struct Rebuild {
    BucketMap buckets;
    std::vector<conform::PlanBucket> plans;

    // Sends the records through buckets::build, so keys, normals and grouping come from the
    // geometry alone. Coordinates pass through the mesh's float positions on the way.
    explicit Rebuild(const std::vector<PlaneTri>& records) {
        Mesh m;
        for (const PlaneTri& r : records)
            for (const P* p : {&r.p0, &r.p1, &r.p2}) {
                // The index is taken before the vertex is added, so it names the new vertex. No
                // corners are shared here; equal positions have to be found again by the rebuild.
                m.indices.push_back(static_cast<std::uint32_t>(m.vertex_count()));
                m.add_vertex(*p, {0, 0, 0});
            }
        buckets = buckets::build(m);
        plan_all();
    }
    // Takes the buckets as given, so a test can put records under one key that buckets::build
    // might separate, with their double coordinates intact.
    explicit Rebuild(BucketMap map) : buckets(std::move(map)) { plan_all(); }

    // Numbers the plans by the map's iteration order, which is how a plan refers to its bucket. It
    // appends to plans without clearing them, so it is meant to run once per object, from the
    // constructor.
    void plan_all() {
        std::uint32_t k = 0;
        for (const auto& [key, records] : buckets) {
            conform::PlanBucket plan;
            plan.set_frame(records.front().normal, records.front().p0);
            plan.bucket_index = k++;
            plans.push_back(std::move(plan));
        }
    }
    // Reads the plans as they stand at the call, so a test can build a valid set, spoil one field
    // and then run it. An empty optional means the rebuild was refused.
    std::optional<Mesh> run() const { return source_boundary::build(plans, buckets); }
};

// Sums half the z component of each triangle's cross product: positive for counter-clockwise
// triangles seen from +z, negative for clockwise ones. It equals the full area only for faces of
// constant z.
double signed_area_z(const Mesh& m) {
    double area = 0.0;
    for (std::size_t t = 0; t < m.triangle_count(); ++t)
        area += 0.5 * tessik::test::face_cross(m, t)[2];
    return area;
}

std::set<std::array<float, 3>> vertex_set(const Mesh& m) {
    std::set<std::array<float, 3>> out;
    for (std::size_t v = 0; v < m.vertex_count(); ++v)
        out.insert({m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]});
    return out;
}

TEST(SourceBoundary, RebuildsEachComponentFromItsBoundary) {
    // An L of three cells fanned from an inner point (1, 1) that is not on the boundary.
    std::vector<PlaneTri> fan_l;
    const std::vector<P> l_ring = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                   {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}};
    // All of the L is visible from this point, so the eight fan triangles are counter-clockwise
    // and do not overlap. The point is on no boundary edge, so the rebuild drops it and
    // triangulates the eight ring vertices with 8 - 2 = 6 triangles.
    const P centre{0.5, 0.5, 0};
    for (std::size_t i = 0; i < l_ring.size(); ++i)
        fan_l.push_back(tri(centre, l_ring[i], l_ring[(i + 1) % l_ring.size()]));
    // A square whose bottom edge carries a collinear midpoint.
    std::vector<PlaneTri> collinear = {tri({0, 0, 0}, {0.5, 0, 0}, {0, 1, 0}),
                                       tri({0.5, 0, 0}, {1, 1, 0}, {0, 1, 0}),
                                       tri({0.5, 0, 0}, {1, 0, 0}, {1, 1, 0})};
    std::vector<PlaneTri> clockwise = cells({{0, 0}, {1, 0}});
    for (PlaneTri& r : clockwise) std::swap(r.p1, r.p2);
    struct Case {
        const char* what;
        std::vector<PlaneTri> records;
        std::size_t vertices;
        std::size_t triangles;
        double area;
    };
    // A ring of n vertices gives n - 2 triangles, and a hole adds two more: the frame has 16 + 2 -
    // 2 = 16. Vertices are emitted per component, so the two touching squares have 8 although
    // their graph has only 7 points.
    const Case cases[] = {
        {"an L fanned from an inner point", fan_l, 8, 6, 3.0},
        {"a square with a square hole", frame_cells(), 16, 16, 8.0},
        {"a collinear boundary vertex is kept", collinear, 5, 3, 1.0},
        {"two components touching at a vertex", cells({{0, 0}, {1, 1}}), 8, 4, 2.0},
        {"clockwise sources give clockwise triangles", clockwise, 6, 4, -2.0},
        {"a single triangle", {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0})}, 3, 1, 0.5},
    };
    for (const Case& c : cases) {
        const Rebuild rebuild(c.records);
        ASSERT_EQ(rebuild.buckets.size(), 1u) << c.what;
        const auto mesh = rebuild.run();
        ASSERT_TRUE(mesh) << c.what;
        EXPECT_EQ(mesh->vertex_count(), c.vertices) << c.what;
        EXPECT_EQ(mesh->triangle_count(), c.triangles) << c.what;
        EXPECT_DOUBLE_EQ(signed_area_z(*mesh), c.area) << c.what;
        EXPECT_FALSE(vertex_set(*mesh).contains({0.5f, 0.5f, 0.0f})) << c.what;
        // The normal has to follow the winding of the sources: clockwise records face -z, and the
        // sign of the expected area tells which way.
        for (std::size_t v = 0; v < mesh->vertex_count(); ++v)
            EXPECT_EQ(mesh->normals[3 * v + 2], c.area > 0 ? 1.0f : -1.0f) << c.what;
    }
}

TEST(SourceBoundary, AnyFailingBucketFailsTheWholeRebuild) {
    // A closed box of six buckets rebuilds as six separate faces.
    std::vector<PlaneTri> box_records;
    // Bits 0, 1 and 2 of i are the x, y and z of a unit cube corner, so 5 is (1, 0, 1). Each row
    // of QUADS runs counter-clockwise seen from outside, which gives the six faces six different
    // normals.
    const auto corner = [](int i) {
        return P{double(i & 1), double(i >> 1 & 1), double(i >> 2 & 1)};
    };
    static constexpr int QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS)
        quad(box_records, corner(q[0]), corner(q[1]), corner(q[2]), corner(q[3]));
    const Rebuild box(box_records);
    ASSERT_EQ(box.buckets.size(), 6u);
    const auto faces = box.run();
    ASSERT_TRUE(faces);
    // Six faces of four vertices each: corners are not shared between buckets, so the box has 24
    // vertices and not 8.
    EXPECT_EQ(faces->vertex_count(), 24u);
    EXPECT_EQ(faces->triangle_count(), 12u);

    Rebuild missing_plan(box_records);
    // The other five buckets still have valid plans, but no partial mesh is returned for them.
    missing_plan.plans.back().bucket_index = 99;
    EXPECT_FALSE(missing_plan.run()) << "a bucket without its plan";

    // Two source vertices differing only off the plane project onto one point.
    BucketMap doubled;
    // (1, 1, 0) and (1, 1, 1e-5) are different points of the exact graph but the same point in the
    // plane's 2D frame. The 1e-5 is below the height that the flatness check accepts, so flatness
    // alone would not refuse it.
    doubled[PlaneKey{0, 0, 1000, 0}] = {tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}),
                                        tri({0, 0, 0}, {1, 1, 1e-5}, {0, 1, 0})};
    EXPECT_FALSE(Rebuild(doubled).run()) << "a projection that is not injective";

    // A plan whose frame lies 1e-3 off the bucket's plane does not reproduce its points.
    Rebuild off_frame(cells({{0, 0}}));
    // Only the plan is moved. The records stay at z = 0, so 2D points lifted back through this
    // frame would land at z = 1e-3, away from their sources.
    off_frame.plans[0].origin[2] = 1e-3;
    EXPECT_FALSE(off_frame.run()) << "a frame off the plane";

    // Overlapping triangles are refused before anything else.
    EXPECT_FALSE(Rebuild(std::vector<PlaneTri>{tri({0, 0, 0}, {2, 0, 0}, {0, 2, 0}),
                                               tri({0.1, 0.1, 0}, {1, 0.1, 0}, {0.1, 1, 0})})
                     .run())
        << "overlapping sources";
    EXPECT_FALSE(Rebuild(BucketMap{}).run()) << "nothing emitted";
}

// Buckets rebuilt again give the triangles they gave before, numbered after what the rebuild
// holds by then; the same records with their frame moved off the plane are refused even after
// a rebuild of them succeeded.
TEST(SourceBoundary, BucketsRebuiltAgainAreTheSameWhereverTheyStand) {
    const Rebuild alone(cells({{0, 0}, {1, 0}}));
    std::vector<PlaneTri> both = cells({{0, 0}, {1, 0}});
    both.push_back(tri({0, 0, -1}, {1, 0, -1}, {0, 1, -1})); // z = -1, first in key order
    const Rebuild behind(both);
    ASSERT_EQ(behind.buckets.size(), 2u);
    const auto first = alone.run();
    const auto second = behind.run();
    const auto again = alone.run();
    ASSERT_TRUE(first && second && again);
    EXPECT_EQ(again->positions, first->positions);
    EXPECT_EQ(again->indices, first->indices);
    // The extra triangle is emitted first and takes 3 vertices, 9 floats and 3 indices. What
    // follows must equal the lone rebuild float for float, with each index raised by 3.
    ASSERT_EQ(second->vertex_count(), 3 + first->vertex_count());
    EXPECT_EQ(std::vector<float>(second->positions.begin() + 9, second->positions.end()),
              first->positions);
    std::vector<std::uint32_t> shifted;
    for (const std::uint32_t i : first->indices) shifted.push_back(i + 3);
    EXPECT_EQ(std::vector<std::uint32_t>(second->indices.begin() + 3, second->indices.end()),
              shifted);

    Rebuild off_frame = alone;
    off_frame.plans[0].origin[2] = 1e-3;
    EXPECT_FALSE(off_frame.run());
}

TEST(SourceBoundary, PlanarWithinATenthOfAMillimetreAlongTheDominantAxis) {
    for (const auto& [lift, planar] : {std::pair{0.0, true}, std::pair{5e-5, true},
                                       std::pair{2e-4, false}, std::pair{-2e-4, false}}) {
        // The partition is filled in by hand to skip bucketing. Three points have z = 0 and only
        // the fourth is lifted, so lift is its distance along axis 2 from the plane of the first
        // triangle.
        source_boundary_graph::Partition part;
        part.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, lift}};
        part.triangles = {{0, 1, 2}, {0, 2, 3}};
        part.components = {{0, 1}};
        EXPECT_EQ(source_boundary::rational_height_span(part, 2), planar) << lift;
    }
    source_boundary_graph::Partition one;
    // The z values differ by 7, yet a lone triangle always lies in its own plane. Heights are
    // measured against a plane, not as the raw range of z. An empty partition has no plane and is
    // refused.
    one.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 7}};
    one.triangles = {{0, 1, 2}};
    EXPECT_TRUE(source_boundary::rational_height_span(one, 2));
    EXPECT_FALSE(source_boundary::rational_height_span({}, 2));
}

TEST(SourceBoundary, SimpleRingsMayNotMeetOrFoldBack) {
    using kernel::Point2;
    const std::vector<Point2> points = {{0, 0}, {2, 0}, {1, 0}, {0, 1}, {2, 2}, {0, 2}, {3, 1}};
    struct Case {
        const char* what;
        std::vector<Ring> rings;
        bool simple;
    };
    // Rings hold indices into points. {0, 1, 2, 3} goes to (2, 0) and back over (1, 0), while {0,
    // 2, 1, 4, 5} passes the same three points in order and is fine. {0, 4, 1, 5} crosses itself
    // at (1, 1), and the last two rings share only (2, 0).
    const Case cases[] = {
        {"a triangle", {{0, 1, 5}}, true},
        {"a boundary folding back along itself", {{0, 1, 2, 3}}, false},
        {"a collinear vertex", {{0, 2, 1, 4, 5}}, true},
        {"crossing edges", {{0, 4, 1, 5}}, false},
        {"two rings touching at a point", {{0, 1, 3}, {1, 6, 4}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_boundary::simple(c.rings, points), c.simple) << c.what;
    // At most 91 edges.
    std::vector<Point2> many;
    Ring big;
    // The points lie on a circle, so the ring is convex and the count alone can refuse it.
    // Dropping the last vertex closes the ring with a longer chord, still convex, and leaves
    // exactly 91 edges.
    for (int i = 0; i < 92; ++i) {
        const double a = 2 * std::numbers::pi * i / 92;
        many.push_back({std::cos(a), std::sin(a)});
        big.push_back(static_cast<std::uint32_t>(i));
    }
    EXPECT_FALSE(source_boundary::simple(std::vector<Ring>{big}, many));
    big.pop_back();
    many.pop_back();
    EXPECT_TRUE(source_boundary::simple(std::vector<Ring>{big}, many));
}

TEST(SourceBoundary, InsideByNonZeroWinding) {
    using kernel::Point2;
    const std::vector<Point2> points = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // Holes run clockwise and outer rings counter-clockwise, so the test must answer alike for
    // windings of +1 and -1.
    const Ring ccw = {0, 1, 2, 3}, cw = {0, 3, 2, 1};
    for (const Ring* r : {&ccw, &cw}) {
        EXPECT_TRUE(source_boundary::inside(*r, points, {1, 1}));
        EXPECT_FALSE(source_boundary::inside(*r, points, {5, 1}));
        EXPECT_FALSE(source_boundary::inside(*r, points, {1, -1}));
    }
}

TEST(SourceBoundary, ConstraintsPreservedOnlyWhenTheRingsAreTheBoundary) {
    const std::vector<Ring> square = {{0, 1, 2, 3}};
    // The identity list, so that the corner numbers in triangles and the vertex numbers in the
    // rings coincide.
    const std::vector<std::uint32_t> flat = {0, 1, 2, 3};
    struct Case {
        const char* what;
        std::vector<Ring> rings;
        std::vector<std::size_t> triangles;
        bool preserved;
    };
    // Directed edges decide. For {0, 1, 2, 0, 2, 3} the diagonal occurs as 2-0 and 0-2 and
    // cancels, leaving 0-1, 1-2, 2-3 and 3-0, which is the ring. Reversed triangles leave the
    // ring's edges backwards, and a triangle given twice uses 0-1 twice. With neither rings nor
    // triangles there is nothing to violate, so the answer is true.
    const Case cases[] = {
        {"two triangles of the square", square, {0, 1, 2, 0, 2, 3}, true},
        {"the other diagonal", square, {0, 1, 3, 1, 2, 3}, true},
        {"one triangle missing", square, {0, 1, 2}, false},
        {"wound against the ring", square, {0, 2, 1, 0, 3, 2}, false},
        {"a repeated corner", square, {0, 1, 1, 0, 2, 3}, false},
        {"a triangle twice", square, {0, 1, 2, 0, 2, 3, 0, 1, 2}, false},
        {"no triangles", square, {}, false},
        {"nothing at all", {}, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_boundary::constraints_preserved(c.rings, flat, c.triangles), c.preserved)
            << c.what;
}

} // namespace
