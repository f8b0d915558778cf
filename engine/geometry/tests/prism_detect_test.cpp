// Prism recognition of opening meshes, the coaxial merge, and the preparation of openings as
// prisms in the host's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "mesh_fixtures.hpp"
#include "prism_fixtures.hpp"
#include "router/voids/prism_cut/detect.hpp"
#include "router/voids/prism_cut/opening_prism.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using namespace tessik::geometry::router::voids::prism_cut;
using tessik::test::box;
using tessik::test::frame_of;

struct Points {
    std::vector<Vec3d> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// The mesh's positions (equal ones are one point) and triangles.
Points points_of(const Mesh& m) {
    Points p;
    std::vector<std::uint32_t> id(m.vertex_count());
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
        const Vec3d q{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
        std::size_t k = 0;
        while (k < p.points.size() &&
               !(p.points[k].x == q.x && p.points[k].y == q.y && p.points[k].z == q.z))
            ++k;
        if (k == p.points.size()) p.points.push_back(q);
        id[v] = std::uint32_t(k);
    }
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        p.triangles.push_back({id[m.indices[t]], id[m.indices[t + 1]], id[m.indices[t + 2]]});
    return p;
}

double volume_of(const Points& p) {
    double v = 0.0;
    for (const auto& t : p.triangles)
        v += dot(p.points[t[0]], cross(p.points[t[1]], p.points[t[2]]));
    return v / 6.0;
}

std::optional<PrismFrame> detect(const Mesh& m) {
    const Points p = points_of(m);
    return detect_prism(p.points, p.triangles, volume_of(p));
}

// Boxes stacked along z, each [-w/2, w/2]^2 across, meshed separately into one mesh.
Mesh staircase(std::vector<float> widths) {
    Mesh m;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float h = widths[i] / 2;
        tessik::test::add_box(m, {-h, -h, float(i)}, {h, h, float(i + 1)});
    }
    return m;
}

// The levels measured along world z, ascending, for a prism along +z or -z.
std::vector<double> z_levels(const PrismFrame& f) {
    std::vector<double> z;
    for (const double l : f.levels) z.push_back(l * f.w_axis.z + 0.0);
    std::sort(z.begin(), z.end());
    return z;
}

// The area of the slab holding world height z.
double area_at(const PrismFrame& f, double z) {
    for (std::size_t i = 0; i < f.rings.size(); ++i) {
        const double a = f.levels[i] * f.w_axis.z, b = f.levels[i + 1] * f.w_axis.z;
        if (std::min(a, b) < z && z < std::max(a, b)) return f.areas[i];
    }
    return 0.0;
}

// The smallest world coordinate k over the corners of the prism's frame box.
double world_min(const PrismFrame& f, int k) {
    double m = INFINITY;
    for (int c = 0; c < 8; ++c) {
        const Vec3d p =
            f.lift({(c & 1) ? f.uv_max.x : f.uv_min.x, (c & 2) ? f.uv_max.y : f.uv_min.y},
                   (c & 4) ? f.levels.back() : f.levels.front());
        m = std::min(m, k == 0 ? p.x : k == 1 ? p.y : p.z);
    }
    return m;
}

TEST(PrismDetection, BoxesStacksAndCaps) {
    const auto cube = detect(box({0, 0, 0}, {2, 1, 0.5f}));
    ASSERT_TRUE(cube.has_value());
    EXPECT_EQ(cube->levels.size(), 2u);
    EXPECT_EQ(cube->rings.size(), 1u);
    EXPECT_EQ(cube->rings[0].size(), 4u);
    EXPECT_DOUBLE_EQ(cube->levels[1] - cube->levels[0], 1.0 * 2 * 1 * 0.5 / cube->areas[0]);

    // Caps fanned into many coplanar triangles are still two levels.
    const auto pipe = detect(tessik::test::prism_mesh(tessik::test::polygon(16, 0.5), 2, 0, 1));
    ASSERT_TRUE(pipe.has_value());
    EXPECT_EQ(z_levels(*pipe), (std::vector<double>{0, 1}));
    EXPECT_EQ(pipe->rings[0].size(), 16u);

    const auto stepped = detect(staircase({2, 1}));
    ASSERT_TRUE(stepped.has_value());
    EXPECT_EQ(z_levels(*stepped), (std::vector<double>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(area_at(*stepped, 0.5), 4.0);
    EXPECT_DOUBLE_EQ(area_at(*stepped, 1.5), 1.0);

    EXPECT_TRUE(detect(staircase({7, 6, 5, 4, 3, 2})).has_value());
    EXPECT_FALSE(detect(staircase({7, 6, 5, 4, 3, 2, 1})).has_value()) << "eight levels";
}

TEST(PrismDetection, RefusedShapes) {
    Mesh seven = box({0, 0, 0}, {1, 1, 1});
    seven.indices.resize(21);
    Mesh many;
    for (int i = 0; i < 342; ++i)
        tessik::test::add_box(many, {float(i), 0, 0}, {float(i) + 0.5f, 1, 1});
    many.indices.resize(4097 * 3);
    // A frustum: every side face slanted against every cap.
    Mesh frustum = box({0, 0, 0}, {1, 1, 1});
    for (std::size_t v = 4; v < 8; ++v) {
        frustum.positions[3 * v] = frustum.positions[3 * v] * 0.5f + 0.25f;
        frustum.positions[3 * v + 1] = frustum.positions[3 * v + 1] * 0.5f + 0.25f;
    }
    // A cross-section with a 0.0004 edge (a chamfer at one corner).
    const Mesh chamfered =
        tessik::test::prism_mesh({{0, 0}, {1, 0}, {1, 1}, {0.0003, 1}, {0, 0.9997}}, 2, 0, 1);
    struct Case {
        const char* what;
        Mesh mesh;
    };
    const Case cases[] = {{"7 triangles", seven},
                          {"4097 triangles", many},
                          {"slanted faces", frustum},
                          {"a 0.0004 ring edge", chamfered}};
    for (const Case& c : cases) EXPECT_FALSE(detect(c.mesh).has_value()) << c.what;
    // The same chamfer 0.0006 long passes.
    EXPECT_TRUE(detect(tessik::test::prism_mesh({{0, 0}, {1, 0}, {1, 1}, {0.0005, 1}, {0, 0.9997}},
                                                2, 0, 1))
                    .has_value());
}

TEST(PrismDetection, VolumeBalance) {
    const Points p = points_of(box({0, 0, 0}, {1, 1, 1}));
    struct Case {
        double volume;
        bool accepted;
    };
    const Case cases[] = {{0.97, false}, {0.98, true}, {-1.0, true}, {1.0199, true}, {1.02, false}};
    for (const Case& c : cases)
        EXPECT_EQ(detect_prism(p.points, p.triangles, c.volume).has_value(), c.accepted)
            << c.volume;
}

TEST(PrismMerge, CoaxialPrismsMeetingEndToEnd) {
    const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Ring wide = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
    // Identical rectangles end to end: one slab over the outer levels.
    const auto one = try_merge_prisms(frame_of({square}, {1, 2}), frame_of({square}, {0, 1.0001}),
                                      MERGE_ADJACENCY);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->levels, (std::vector<double>{0, 2}));
    EXPECT_EQ(one->rings.size(), 1u);
    // A real step stays.
    const auto two =
        try_merge_prisms(frame_of({square}, {0, 1}), frame_of({wide}, {1, 3}), MERGE_ADJACENCY);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->levels, (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(two->uv_min.x, -1.0);
    EXPECT_EQ(two->uv_max.y, 2.0);
    // Reversed axes, a gap, and too many rings are not merged.
    const PrismFrame reversed = frame_of({square}, {1, 2}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1});
    EXPECT_FALSE(try_merge_prisms(frame_of({square}, {0, 1}), reversed, MERGE_ADJACENCY));
    EXPECT_FALSE(try_merge_prisms(frame_of({square}, {0, 1}), frame_of({square}, {1.001, 2}),
                                  MERGE_ADJACENCY));
    const PrismFrame four = frame_of({square, wide, square, wide}, {0, 1, 2, 3, 4});
    const PrismFrame three = frame_of({wide, square, wide}, {4, 5, 6, 7});
    EXPECT_FALSE(try_merge_prisms(four, three, MERGE_ADJACENCY)) << "seven rings";
}

TEST(PrismMerge, RingsEqualUpToTheStartingPoint) {
    const Ring r = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    const Ring shifted = {{2, 1}, {0, 1}, {0, 0}, {2, 0}};
    const Ring reversed = {{0, 0}, {0, 1}, {2, 1}, {2, 0}};
    const Ring near = {{0, 0.0001}, {2, 0}, {2, 1}, {0, 1}};
    EXPECT_TRUE(rings_equal(r, shifted, 1e-9));
    EXPECT_FALSE(rings_equal(r, reversed, 1e-9));
    EXPECT_TRUE(rings_equal(r, near, MERGE_ADJACENCY));
    EXPECT_FALSE(rings_equal(r, near, 1e-5));
    EXPECT_FALSE(rings_equal({}, {}, 1.0));
}

TEST(PrismMerge, ObstacleBoxes) {
    const Vec3 origin{10, 0, 0};
    const auto b = opening_aabb_obb({BoxCutter{{11, 0, 0}, {12, 1, 1}, std::nullopt}}, origin);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->min.x, 1.0);
    EXPECT_EQ(b->max.x, 2.0);
    Mesh framed_mesh = box({0, 0, 0}, {1, 2, 3});
    framed_mesh.origin = {10, 0, 0};
    const auto f = opening_aabb_obb({FramedCutter{OpeningFrame{}, framed_mesh}}, origin);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->max.z, 3.0);
    EXPECT_FALSE(opening_aabb_obb({BoxCutter{{11, 0, 0}, {12, 1, 0}, std::nullopt}}, origin))
        << "zero thickness";
    EXPECT_FALSE(opening_aabb_obb({BoxCutter{{11, 0, 0}, {INFINITY, 1, 1}, std::nullopt}}, origin));
}

// The axis of a prepared box: its depth axis among the world axes.
int depth_axis(const PrismFrame& f) {
    return std::fabs(f.w_axis.x) == 1 ? 0 : std::fabs(f.w_axis.y) == 1 ? 1 : 2;
}

TEST(PrismPreparation, BoxOpenings) {
    // Far from every host vertex: the box is taken as it is.
    const Mesh host = box({-10, -10, -10}, {10, 10, 10});
    struct Case {
        const char* what;
        Vec3 lo, hi;
        std::optional<Vec3> direction;
        int axis;
    };
    const Case cases[] = {
        {"direction (0.6, 0.8, 0)", {0, 0, 0}, {1, 1, 1}, Vec3{0.6, 0.8, 0}, 1},
        {"direction (0.7, 0.7, 0.7)", {0, 0, 0}, {1, 1, 1}, Vec3{0.7, 0.7, 0.7}, 0},
        {"2 x 0.2 x 2", {0, 0, 0}, {2, 0.2, 2}, std::nullopt, 1},
        {"1 x 1 x 1", {0, 0, 0}, {1, 1, 1}, std::nullopt, 0},
        {"thinnest along z", {0, 0, 0}, {1, 1, 0.5}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        const auto f = prepare_prism({BoxCutter{c.lo, c.hi, c.direction}}, host);
        ASSERT_TRUE(f.has_value()) << c.what;
        EXPECT_EQ(depth_axis(*f), c.axis) << c.what;
        // A single slab exactly over the box's depth range.
        const std::size_t a = std::size_t(c.axis);
        EXPECT_EQ(f->levels, (std::vector<double>{c.lo[a], c.hi[a]})) << c.what;
        EXPECT_EQ(f->rings.size(), 1u);
        EXPECT_DOUBLE_EQ(f->areas[0], (c.hi[0] - c.lo[0]) * (c.hi[1] - c.lo[1]) *
                                          (c.hi[2] - c.lo[2]) / (c.hi[a] - c.lo[a]));
    }
    EXPECT_FALSE(prepare_prism({BoxCutter{{0, 0, 0}, {1, 0.00005, 1}, std::nullopt}}, host));

    // The host's origin moves the box into the host's frame.
    Mesh far = host;
    far.origin = {100, 0, 0};
    const auto moved = prepare_prism({BoxCutter{{100, 0, 0}, {101, 0.5, 1}, std::nullopt}}, far);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->levels, (std::vector<double>{0, 0.5}));
}

TEST(PrismPreparation, BoxesNearHostCornersAreSnappedAndDetected) {
    // Four corners of the box lie 2e-5 beside host corners, and its edges along the cutting
    // direction z shift alike at both ends: the box mesh snaps onto the corners and is detected
    // as a mesh, so the prism starts exactly at the host's face x = 1.
    const Mesh host = box({1, 0, 0}, {2, 1, 1});
    const auto f = prepare_prism({BoxCutter{{1.00002, 0, 0}, {1.5, 1, 1}, Vec3{0, 0, 1}}}, host);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(world_min(*f, 0), 1.0);
    // Cut across x instead, the snap would tilt the edges along x and is withdrawn; away from
    // the host corners there is nothing to snap. Either way the box keeps its own face.
    const auto tilted =
        prepare_prism({BoxCutter{{1.00002, 0, 0}, {1.5, 1, 1}, Vec3{1, 0, 0}}}, host);
    ASSERT_TRUE(tilted.has_value());
    EXPECT_EQ(world_min(*tilted, 0), 1.00002);
    const auto kept =
        prepare_prism({BoxCutter{{1.00002, 0.25, 0.25}, {1.5, 0.75, 0.75}, std::nullopt}}, host);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(world_min(*kept, 0), 1.00002);
}

TEST(PrismPreparation, MeshOpenings) {
    const Mesh host = box({-10, -10, -10}, {10, 10, 10});
    const Mesh pipe = tessik::test::prism_mesh(tessik::test::polygon(12, 0.5), 1, -1, 1);
    const auto taken = prepare_prism({MeshCutter{pipe, {}, {}, Vec3{0, 1, 0}}}, host);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(depth_axis(*taken), 1);

    // Two stacked boxes meshed separately: the membrane between them goes, the stack is one box.
    Mesh stacked;
    tessik::test::add_box(stacked, {0, 0, 0}, {1, 1, 1});
    tessik::test::add_box(stacked, {0, 0, 1}, {1, 1, 2});
    EXPECT_TRUE(prepare_prism({MeshCutter{stacked, {}, {}, Vec3{0, 0, 1}}}, host).has_value());

    Mesh open = box({0, 0, 0}, {1, 1, 1});
    open.indices.resize(33);
    Mesh bad_index = pipe;
    bad_index.indices[4] = 1000;
    const Mesh empty;
    struct Case {
        const char* what;
        CutterKind opening;
    };
    const Case cases[] = {
        {"an open mesh that membrane removal does not close",
         {MeshCutter{open, {}, {}, std::nullopt}}},
        {"an index past the vertices", {MeshCutter{bad_index, {}, {}, Vec3{0, 1, 0}}}},
        {"no positions", {MeshCutter{empty, {}, {}, std::nullopt}}},
        {"a zero direction", {MeshCutter{pipe, {}, {}, Vec3{0, 0, 0}}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(prepare_prism(c.opening, host).has_value()) << c.what;

    // A framed opening is prepared along its frame's depth axis.
    OpeningFrame frame;
    frame.depth = {0, 1, 0};
    const auto framed = prepare_prism({FramedCutter{frame, pipe}}, host);
    ASSERT_TRUE(framed.has_value());
    EXPECT_EQ(depth_axis(*framed), 1);
}

// Whether two preparations gave the same frame, bit for bit.
bool same_frame(const std::optional<PrismFrame>& a, const std::optional<PrismFrame>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const auto same2 = [](const Vec2d& p, const Vec2d& q) { return p.x == q.x && p.y == q.y; };
    const auto same3 = [](const Vec3d& p, const Vec3d& q) {
        return p.x == q.x && p.y == q.y && p.z == q.z;
    };
    if (a->levels != b->levels || a->areas != b->areas || a->rings.size() != b->rings.size() ||
        a->interiors.size() != b->interiors.size())
        return false;
    for (std::size_t r = 0; r < a->rings.size(); ++r)
        if (!std::ranges::equal(a->rings[r], b->rings[r], same2)) return false;
    return std::ranges::equal(a->interiors, b->interiors, same2) && same3(a->u_axis, b->u_axis) &&
           same3(a->v_axis, b->v_axis) && same3(a->w_axis, b->w_axis) &&
           same2(a->uv_min, b->uv_min) && same2(a->uv_max, b->uv_max);
}

TEST(PrismPreparation, KeptFramesAreAFreshThreadsFrames) {
    // The parts of an aggregate ask for the same openings' frames again and again, and a thread
    // keeps them by the opening as snapped and the shift into the host's frame: every answer,
    // asked in any order, must be the one a thread of its own gives.
    const Mesh pipe = tessik::test::prism_mesh(tessik::test::polygon(12, 0.5), 1, -1, 1);
    const Mesh inside = box({-10, -10, -10}, {10, 10, 10});
    Mesh moved_origin = inside;
    moved_origin.origin = {100, 0, 0};
    // A host corner 2e-5 beside a corner of the box opening, which snaps onto it.
    const Mesh beside = box({1, 0, 0}, {2, 1, 1});
    Mesh opening_box;
    tessik::test::add_box(opening_box, {1.00002f, 0, 0}, {1.5f, 1, 1});
    struct Ask {
        const char* what;
        CutterKind opening;
        const Mesh* host;
    };
    const Ask asks[] = {
        {"the pipe", {MeshCutter{pipe, {}, {}, Vec3{0, 1, 0}}}, &inside},
        {"the pipe, the host's origin moved",
         {MeshCutter{pipe, {}, {}, Vec3{0, 1, 0}}},
         &moved_origin},
        {"the pipe along z", {MeshCutter{pipe, {}, {}, Vec3{0, 0, 1}}}, &inside},
        {"the box snapped onto the host corner",
         {MeshCutter{opening_box, {}, {}, Vec3{0, 0, 1}}},
         &beside},
        {"the box left as it is", {MeshCutter{opening_box, {}, {}, Vec3{0, 0, 1}}}, &inside},
    };
    std::vector<std::optional<PrismFrame>> fresh;
    for (const Ask& a : asks) {
        std::optional<PrismFrame> f;
        std::thread([&] { f = prepare_prism(a.opening, *a.host); }).join();
        fresh.push_back(std::move(f));
    }
    ASSERT_TRUE(fresh[0] && fresh[1] && fresh[3] && fresh[4]);
    // The asks give different frames, so a key that missed a part of them would show.
    EXPECT_FALSE(same_frame(fresh[0], fresh[1]));
    EXPECT_FALSE(same_frame(fresh[3], fresh[4]));
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < std::size(asks); ++i) {
            const std::size_t k = round == 0 ? i : std::size(asks) - 1 - i;
            const host_vertices::HostBox box = host_vertices::host_box(*asks[k].host);
            EXPECT_TRUE(same_frame(prepare_prism(asks[k].opening, *asks[k].host), fresh[k]))
                << asks[k].what;
            EXPECT_TRUE(same_frame(prepare_prism(asks[k].opening, *asks[k].host, &box), fresh[k]))
                << asks[k].what << ", with the host's box";
        }
}

} // namespace
