// The CPU scene geometry: ray casts over batches and instanced occurrences, the picking and
// walking filters, the box query, the contract check and the lazy parts.
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <tuple>

namespace {

using namespace quovix::native_renderer;
using picking::PickingFilter;
using picking::WalkFilter;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Accepts each hit whatever its slot and point, so tests that pass it see the geometry alone. The
// filters further down plug into the same place.
const auto ANY = [](std::uint32_t, const Vec3f&) { return true; };

// The unit square [0, 1]^2 at height z facing +z: triangles (0, 1, 2) and (0, 2, 3).
BatchGeometry quad(float z, std::uint32_t slot, float size = 1.0f) {
    // Both triangles run counterclockwise seen from +z, which gives their winding the normal (0,
    // 0, 1). They share one slot, so a hit on either reports the same element.
    return BatchGeometry::build({{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}},
                                {0, 1, 2, 0, 2, 3}, {slot, slot});
}

// Builds the matrix column by column, with the translation in elements 12 to 14. A point is scaled
// first and moved afterwards: with t = (4, 0, 0) and s = (2, 2, 2), the point (1, 1, 0) lands on
// (6, 2, 0).
Mat4f translation_scale(const Vec3f& t, const Vec3f& s) {
    return {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, t[0], t[1], t[2], 1};
}

void expect_near(const Vec3f& a, const Vec3f& b, float eps, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << what << " [" << i << "]";
}

TEST(NativePickingGeometry, EmptyScenesAndEmptyBatchesAreNeverHit) {
    SceneGeometry scene;
    EXPECT_FALSE(scene.raycast({0.5f, 0.5f, 5}, {0, 0, -1}, ANY));
    scene.batches.push_back(BatchGeometry::build({}, {}, {}));
    // With no positions the minimum stays at plus infinity on each axis, beyond any finite
    // coordinate.
    EXPECT_EQ(scene.batches[0].bounds.min, (Vec3f{INF, INF, INF}));
    // Positions but fewer than three indices: an empty hierarchy.
    scene.batches.push_back(BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1}, {}));
    // The ray passes through the triangle that the three positions would form, so a hit here would
    // mean that the incomplete index list had been read as a triangle.
    EXPECT_FALSE(scene.raycast({0.2f, 0.2f, 5}, {0, 0, -1}, ANY));
    // A zero direction misses everything.
    scene.batches.push_back(quad(0, 1));
    // The same origin with direction (0, 0, -1) would meet the new quad at t = 5, so the miss is
    // due to the direction alone.
    EXPECT_FALSE(scene.raycast({0.2f, 0.2f, 5}, {0, 0, 0}, ANY));
}

TEST(NativePickingGeometry, TheNearestHitWinsAndTheEarlierBatchATie) {
    SceneGeometry scene;
    scene.batches.push_back(quad(0, 1));
    scene.batches.push_back(quad(2, 2));
    scene.batches.push_back(quad(2, 3)); // coincident with slot 2
    // At (0.3, 0.6) y exceeds x, so the ray goes through triangle (0, 2, 3) and stays off the
    // diagonal, where either triangle could answer.
    const auto hit = scene.raycast({0.3f, 0.6f, 10}, {0, 0, -1}, ANY);
    ASSERT_TRUE(hit);
    // Slots 2 and 3 are both met at t = 10 - 2 = 8. The batch pushed first keeps the hit, so the
    // order of batches decides between coincident surfaces.
    EXPECT_EQ(hit->slot, 2u);
    EXPECT_FLOAT_EQ(hit->t, 8.0f);
    EXPECT_EQ(hit->point, (Vec3f{0.3f, 0.6f, 2}));
    EXPECT_EQ(hit->normal, (Vec3f{0, 0, 1}));
    // Triangle (0, 2, 3): its first edge is the quad's diagonal.
    EXPECT_EQ(hit->triangle[0], (Vec3f{0, 0, 2}));
    EXPECT_EQ(hit->triangle[1], (Vec3f{1, 1, 2}));
    EXPECT_EQ(hit->triangle[2], (Vec3f{0, 1, 2}));
    // Flag k belongs to the edge from corner k to the next corner. The diagonal joins two coplanar
    // triangles and is no feature; the other two edges have one triangle each and count as open
    // boundaries.
    EXPECT_EQ(hit->edges, (std::array<bool, 3>{false, true, true}));
}

TEST(NativePickingGeometry, BackFacesAreHitWithTheWindingsNormalAndAStartOnASurfaceIsNot) {
    SceneGeometry scene;
    scene.batches.push_back(quad(0, 1));
    scene.batches.push_back(quad(2, 2));
    const auto below = scene.raycast({0.3f, 0.6f, -5}, {0, 0, 1}, ANY);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->slot, 1u);
    EXPECT_FLOAT_EQ(below->t, 5.0f);
    EXPECT_EQ(below->normal, (Vec3f{0, 0, 1})); // away from the ray's origin
    // The origin lies exactly on slot 2, where t would be 0. That surface is not reported, so the
    // ray goes on to slot 1 at t = 2.
    const auto on = scene.raycast({0.3f, 0.6f, 2}, {0, 0, -1}, ANY);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->slot, 1u);
    EXPECT_FLOAT_EQ(on->t, 2.0f);
}

TEST(NativePickingGeometry, AnOccurrenceScaledByTwoReportsTInSceneUnitsAndAFlatOneIsDropped) {
    // Each occurrence pairs a matrix with its slot. Hits report that slot and not the template's
    // own, which is 0 here.
    const std::vector<std::pair<Mat4f, std::uint32_t>> occurrences{
        {translation_scale({0, 0, 3}, {2, 2, 2}), 7},
        {translation_scale({5, 5, 0}, {1, 1, 0}), 8}, // determinant 0
    };
    // A matrix with determinant 0 has no inverse, and build leaves its occurrence out. Positions
    // in `instances` therefore count the occurrences kept, not those passed in.
    InstancedGeometry group = InstancedGeometry::build(quad(0, 0), occurrences);
    ASSERT_EQ(group.instances.size(), 1u);
    // Occurrence bounds are in scene space: the unit square doubled and raised by 3 spans (0, 0,
    // 3) to (2, 2, 3).
    EXPECT_EQ(group.instances[0].min, (Vec3f{0, 0, 3}));
    EXPECT_EQ(group.instances[0].max, (Vec3f{2, 2, 3}));
    SceneGeometry scene;
    // A result that tests false means the group was accepted; a refused one returns the fault text
    // instead. The group is moved in and must not be used afterwards.
    ASSERT_FALSE(scene.add_instanced(std::move(group)));

    const auto hit = scene.raycast({0.6f, 1.2f, 10}, {0, 0, -1}, ANY);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->slot, 7u);
    // In the template's space the ray starts at height 3.5 with direction (0, 0, -0.5), and 3.5 /
    // 0.5 = 7 = 10 - 3. Normalising that local direction would give 3.5 and break the nearest-hit
    // comparison with other geometry.
    EXPECT_FLOAT_EQ(hit->t, 7.0f);
    expect_near(hit->point, {0.6f, 1.2f, 3}, 1e-6f, "point");
    EXPECT_EQ(hit->normal, (Vec3f{0, 0, 1}));
    EXPECT_EQ(hit->triangle[1], (Vec3f{2, 2, 3}));
    // A direction of length 2 halves t, as for a batch.
    const auto twice = scene.raycast({0.6f, 1.2f, 10}, {0, 0, -2}, ANY);
    ASSERT_TRUE(twice);
    EXPECT_FLOAT_EQ(twice->t, 3.5f);
    // Where the flat occurrence would be, nothing.
    EXPECT_FALSE(scene.raycast({5.5f, 5.5f, 10}, {0, 0, -1}, ANY));
}

// Casts the same rays at one shape stored in two ways, as a batch with its corners already placed
// and as a template with a matrix. Slot, t, point, normal, corners and edge flags have to agree,
// up to rounding where floats are compared.
TEST(NativePickingGeometry, AnOccurrenceAnswersAsTheSameTrianglesPlacedInTheSceneWould) {
    // Rotation about z by 30 degrees, scale (2, 1, 3), translation (1, -2, 0.5).
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    const Mat4f m{2 * c, 2 * s, 0, 0, -s, c, 0, 0, 0, 0, 3, 0, 1, -2, 0.5f, 1};
    const BatchGeometry templ = BatchGeometry::build(
        {{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 1}, {1, 1, 0.2f}}, {0, 1, 2, 1, 3, 2}, {0, 0});
    std::vector<Vec3f> placed;
    for (const Vec3f& p : templ.positions) placed.push_back(picking::transform_point(m, p));
    SceneGeometry as_batch;
    as_batch.batches.push_back(BatchGeometry::build(placed, templ.indices, {4, 4}));
    SceneGeometry as_instance;
    const std::vector<std::pair<Mat4f, std::uint32_t>> one{{m, 4}};
    as_instance.instanced.push_back(InstancedGeometry::build(
        BatchGeometry::build(templ.positions, templ.indices, templ.slots), one));

    // The rays are slanted and would reach z = 0 at t = 1. The placed shape lies between z = 0.5
    // and z = 3.5, so hits fall between t = 0.65 and t = 0.95.
    for (const Vec3f& target : {Vec3f{1.2f, -1.0f, 0}, Vec3f{1.9f, -0.6f, 0}}) {
        const Vec3f origin{target[0] + 0.3f, target[1] - 0.2f, 10};
        const Vec3f direction{target[0] - origin[0], target[1] - origin[1], -10};
        const auto a = as_batch.raycast(origin, direction, ANY);
        const auto b = as_instance.raycast(origin, direction, ANY);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->slot, 4u);
        EXPECT_NEAR(a->t, b->t, 1e-5f);
        expect_near(a->point, b->point, 1e-4f, "point");
        // The scale differs per axis, so turning the template's normal with the matrix itself
        // would tilt it wrongly. The batch's normal comes from placed corners and exposes such an
        // error.
        expect_near(a->normal, b->normal, 1e-5f, "normal");
        for (int k = 0; k < 3; ++k) expect_near(a->triangle[k], b->triangle[k], 1e-5f, "corner");
        // The fold on the shared edge has a cosine of about 0.15 in the template and about 0.44 in
        // size once placed. Both are under the crease limit of 0.8660254, so the edge is a feature
        // in either space.
        EXPECT_EQ(a->edges, b->edges);
    }
}

// Each row changes one thing about slot 1 and names the slot that each filter should let through:
// 1 if the front quad still counts, 2 if the ray passes on to the one behind.
TEST(NativePickingGeometry, TheFiltersSkipWhatTheyMustAndReportTheElementBehind) {
    // Slot 1 in front (z = 2), slot 2 behind (z = 0); rays from above.
    SceneGeometry scene;
    scene.batches.push_back(quad(2, 1));
    scene.batches.push_back(quad(0, 2));
    // The plane keeps points with z up to `offset`, the limit included: offset 1 cuts slot 1 at z
    // = 2, while offset 2 keeps it. Slot 2 at z = 0 is kept by both.
    auto plane = [](float offset) {
        section::ResolvedSection r;
        r.plane = {0, 0, 1, offset};
        r.flags = section::PLANE_ACTIVE;
        return r;
    };
    // The box's faces belong to its inside, so top 2 keeps slot 1 and top 1 cuts it. Slot 2 lies
    // within both boxes.
    auto box = [](float top) {
        section::ResolvedSection r;
        r.box_min = {-1, -1, -1, 0};
        r.box_max = {2, 2, top, 0};
        r.flags = section::BOX_ACTIVE;
        return r;
    };
    struct Case {
        const char* name;
        std::uint32_t word = 0; // slot 1's state word
        // Left unset, slot 1 gets no entry in the opacity map, which differs from an entry of 0:
        // without an entry it can be picked.
        std::optional<std::uint8_t> opacity{};
        section::ResolvedSection clip{};
        // A length of 1 leaves slot 1 beyond the table's end. Its hidden bit is then never stored,
        // and both filters treat it as visible.
        std::size_t table = 3; // entity state table length
        bool pass_through = false;
        std::uint32_t picked = 0;
        std::uint32_t walked = 0;
    };
    const std::vector<Case> cases{
        {.name = "nothing", .picked = 1, .walked = 1},
        {.name = "hidden", .word = HIDDEN_BIT, .picked = 2, .walked = 2},
        {.name = "isolated out", .word = ISOLATED_OUT_BIT, .picked = 2, .walked = 2},
        {.name = "deleted", .word = DELETED_BIT, .picked = 2, .walked = 2},
        {.name = "replaced", .word = REPLACED_BIT, .picked = 2, .walked = 2},
        {.name = "x-ray", .word = XRAY_BIT, .picked = 2, .walked = 1},
        {.name = "context x-ray", .word = CONTEXT_XRAY_BIT, .picked = 2, .walked = 1},
        {.name = "selected, coloured", .word = SELECTED_BIT | COLOR_BIT, .picked = 1, .walked = 1},
        {.name = "opacity 0", .opacity = 0, .picked = 2, .walked = 1},
        {.name = "opacity 1", .opacity = 1, .picked = 1, .walked = 1},
        {.name = "beyond the plane", .clip = plane(1), .picked = 2, .walked = 2},
        {.name = "on the plane", .clip = plane(2), .picked = 1, .walked = 1},
        {.name = "outside the box", .clip = box(1), .picked = 2, .walked = 2},
        {.name = "on the box face", .clip = box(2), .picked = 1, .walked = 1},
        {.name = "hidden, outside the table",
         .word = HIDDEN_BIT,
         .table = 1,
         .picked = 1,
         .walked = 1},
        {.name = "a pass-through type", .pass_through = true, .picked = 1, .walked = 2},
    };
    // Indexed by slot: slot 1 has type 7, the one in `passing`, and slot 2 has type 3. Only the
    // walking filter is given types.
    const std::vector<std::uint16_t> types{0, 7, 3};
    const std::unordered_set<std::uint16_t> passing{7};
    const std::unordered_set<std::uint16_t> none;
    for (const Case& c : cases) {
        std::vector<std::uint32_t> words(c.table, 0);
        if (c.table > 1) words[1] = c.word;
        // Slot 2 is partly transparent in each row, and the rows that pick it show that any such
        // opacity above 0 does not block picking.
        std::unordered_map<std::uint32_t, std::uint8_t> opacity{{2, 0x80}};
        if (c.opacity) opacity[1] = *c.opacity;
        const PickingFilter pick{words, &opacity, c.clip};
        const WalkFilter walk{words, types, c.pass_through ? &passing : &none, c.clip};
        // A refused hit does not end the cast. The search goes on to the next surface the filter
        // accepts, which is how the element behind gets reported.
        const auto picked = scene.raycast({0.3f, 0.6f, 10}, {0, 0, -1}, pick);
        const auto walked = scene.raycast({0.3f, 0.6f, 10}, {0, 0, -1}, walk);
        ASSERT_TRUE(picked && walked) << c.name;
        EXPECT_EQ(picked->slot, c.picked) << c.name;
        EXPECT_EQ(walked->slot, c.walked) << c.name;
    }
}

TEST(NativePickingGeometry, BatchesBreakingTheListsContractAreRefusedAndNeverRead) {
    const std::vector<Vec3f> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        std::vector<Vec3f> positions;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> slots;
        std::string fault;
    };
    const std::vector<Case> cases{
        {"an index past the positions",
         three,
         {0, 1, 2, 2, 1, 7},
         {1, 1},
         "index 7 past 3 positions"},
        {"a NaN position",
         {{0, 0, 0}, {1, NaN, 0}, {0, 1, 0}},
         {0, 1, 2},
         {1},
         "non-finite position 1"},
        {"an infinite position",
         {{0, 0, 0}, {1, 0, 0}, {0, INF, 0}},
         {0, 1, 2},
         {1},
         "non-finite position 2"},
        {"fewer slots than triangles", three, {0, 1, 2, 0, 2, 1}, {1}, "1 slots for 2 triangles"},
    };
    for (const Case& c : cases) {
        SceneGeometry scene;
        // build takes faulty lists without complaint; the check comes on adding, which returns the
        // fault text and stores nothing.
        EXPECT_EQ(scene.add_batch(BatchGeometry::build(c.positions, c.indices, c.slots)), c.fault)
            << c.name;
        EXPECT_TRUE(scene.batches.empty()) << c.name;
        // Even put in by hand, queries leave it alone (the sanitizer build sees any stray read).
        scene.batches.push_back(BatchGeometry::build(c.positions, c.indices, c.slots));
        EXPECT_FALSE(scene.batches[0].usable()) << c.name;
        EXPECT_FALSE(scene.raycast({0.2f, 0.2f, 5}, {0, 0, -1}, ANY)) << c.name;
        // The query box below encloses the finite corners of each row, so a count of 0 comes from
        // the batch being skipped and not from a box that misses it.
        std::size_t visited = 0;
        scene.nearby_triangles(
            {-9, -9, -9}, {9, 9, 9},
            [&](std::uint32_t, const Vec3f&, const Vec3f&, const Vec3f&) { ++visited; });
        EXPECT_EQ(visited, 0u) << c.name;
        // The same for an instanced template.
        const std::vector<std::pair<Mat4f, std::uint32_t>> one{{picking::IDENTITY, 3}};
        // The single occurrence has the identity matrix and is sound, so the text returned can
        // only concern the template.
        EXPECT_EQ(scene.add_instanced(InstancedGeometry::build(
                      BatchGeometry::build(c.positions, c.indices, c.slots), one)),
                  c.fault)
            << c.name;
    }
    // Lists filled in by hand are checked when they are used.
    BatchGeometry by_hand;
    by_hand.positions = three;
    by_hand.indices = {0, 1, 2};
    // Three indices make one triangle, which needs one slot. Once the slot is filled in the batch
    // becomes usable, so the verdict follows the lists as they stand.
    EXPECT_EQ(by_hand.fault(), "0 slots for 1 triangles");
    by_hand.slots = {4};
    EXPECT_TRUE(by_hand.usable());
}

using Visit = std::tuple<std::uint32_t, Vec3f, Vec3f, Vec3f>;
// Keeps the visits in the order they arrive, so that tests can check the order as well as the
// corners.
std::vector<Visit> nearby(const SceneGeometry& scene, const Vec3f& min, const Vec3f& max) {
    std::vector<Visit> out;
    scene.nearby_triangles(min, max,
                           [&](std::uint32_t slot, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
                               out.emplace_back(slot, a, b, c);
                           });
    return out;
}

TEST(NativePickingGeometry, NearbyTrianglesComeFromBatchesThenOccurrencesInSceneSpace) {
    SceneGeometry scene;
    scene.batches.push_back(quad(0, 5));
    // A quarter turn about z, then 10 along x.
    const Mat4f turn{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    // The matrix takes (x, y) to (10 - y, x), so the corners (0, 0), (1, 0) and (0, 1) become (10,
    // 0), (10, 1) and (9, 0).
    const std::vector<std::pair<Mat4f, std::uint32_t>> one{{turn, 9}};
    scene.instanced.push_back(InstancedGeometry::build(
        BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}), one));

    const auto near_batch = nearby(scene, {0.4f, 0.4f, -0.1f}, {0.6f, 0.6f, 0.1f});
    ASSERT_EQ(near_batch.size(), 2u); // one leaf: both triangles, not tested against the box
    EXPECT_EQ(std::get<0>(near_batch[0]), 5u);

    const auto near_instance = nearby(scene, {9.7f, 0.1f, -0.1f}, {9.8f, 0.2f, 0.1f});
    ASSERT_EQ(near_instance.size(), 1u);
    EXPECT_EQ(std::get<0>(near_instance[0]), 9u);
    expect_near(std::get<1>(near_instance[0]), {10, 0, 0}, 1e-6f, "corner 0");
    expect_near(std::get<2>(near_instance[0]), {10, 1, 0}, 1e-6f, "corner 1");
    expect_near(std::get<3>(near_instance[0]), {9, 0, 0}, 1e-6f, "corner 2");

    // Both at once, batches first; and a box off everything visits nothing.
    const auto both = nearby(scene, {0, 0, 0}, {10, 1, 0});
    // Two triangles from the batch and one from the occurrence. The query box has no thickness in
    // z and the geometry lies in that same plane, so touching is enough to be visited.
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(std::get<0>(both[2]), 9u);
    EXPECT_TRUE(nearby(scene, {20, 20, 20}, {21, 21, 21}).empty());
    // The box of the occurrence's neighbour does not reach it: 10.5 lies outside x in 9..10.
    EXPECT_TRUE(nearby(scene, {10.5f, 0, 0}, {11, 1, 0}).empty());
}

TEST(NativePickingGeometry, OccurrenceBoundsAndCentresInGroupAndEntryOrder) {
    SceneGeometry scene;
    const std::vector<std::pair<Mat4f, std::uint32_t>> first{
        {translation_scale({0, 0, 0}, {1, 1, 1}), 3}, {translation_scale({4, 0, 0}, {2, 2, 2}), 4}};
    const std::vector<std::pair<Mat4f, std::uint32_t>> second{
        {translation_scale({0, 0, 9}, {1, 1, 1}), 6}};
    scene.instanced.push_back(InstancedGeometry::build(quad(0, 0), first));
    scene.instanced.push_back(InstancedGeometry::build(quad(0, 0), second));
    const auto bounds = scene.instance_bounds();
    ASSERT_EQ(bounds.size(), 3u);
    EXPECT_EQ(bounds[1].slot, 4u);
    // The second entry doubles the unit square and moves it by 4, giving x from 4 to 6 and y from
    // 0 to 2. Its centre below is the middle of that box, (5, 1, 0).
    EXPECT_EQ(bounds[1].min, (Vec3f{4, 0, 0}));
    EXPECT_EQ(bounds[1].max, (Vec3f{6, 2, 0}));
    EXPECT_EQ(bounds[2].slot, 6u);
    const auto centres = scene.instance_centres();
    ASSERT_EQ(centres.size(), 3u);
    EXPECT_EQ(centres[0], (std::pair<std::uint32_t, Vec3f>{3, {0.5f, 0.5f, 0}}));
    EXPECT_EQ(centres[1], (std::pair<std::uint32_t, Vec3f>{4, {5, 1, 0}}));
    EXPECT_EQ(centres[2], (std::pair<std::uint32_t, Vec3f>{6, {0.5f, 0.5f, 9}}));
}

TEST(NativePickingGeometry, LazyPartsAreMadeOnceOnFirstNeedAndClearKeepsCapacity) {
    SceneGeometry scene;
    scene.batches.push_back(quad(0, 1));
    // This refers into the vector, so nothing may be added to `batches` while it is in use; growth
    // could move the element.
    const BatchGeometry& batch = scene.batches[0];
    const std::uint64_t lists = batch.cpu_bytes();
    // A ray off the batch's bounds builds nothing.
    EXPECT_FALSE(scene.raycast({5, 5, 5}, {0, 0, -1}, ANY));
    // An unchanged byte count shows that the bounds were enough to rule the batch out, without
    // making the hierarchy.
    EXPECT_EQ(batch.cpu_bytes(), lists);
    // Concurrent first users all see the one hierarchy and the one mask list.
    std::vector<const void*> trees(8), masks(8);
    {
        // Each thread writes only its own index, so the result vectors need no lock. Leaving this
        // block joins the threads, which must happen before the addresses are compared.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                trees[i] = &batch.bvh();
                masks[i] = batch.edge_masks().data();
            });
    }
    EXPECT_EQ(std::set<const void*>(trees.begin(), trees.end()).size(), 1u);
    EXPECT_EQ(std::set<const void*>(masks.begin(), masks.end()).size(), 1u);
    // The quad fits in one leaf: 32 bytes for the single node, 4 for each of the two triangles and
    // one mask byte per triangle, 42 in all.
    EXPECT_EQ(batch.cpu_bytes(), lists + 32 * 1 + 4 * 2 + 2);
    // The geometry moves with its lazy parts.
    BatchGeometry moved = std::move(scene.batches[0]);
    // The same 42 bytes are still counted, so the move carried the hierarchy and masks along.
    // `batch` now names the moved-from element and is not read again.
    EXPECT_EQ(moved.cpu_bytes(), lists + 42);

    scene.batches.push_back(quad(1, 2));
    const auto capacity = scene.batches.capacity();
    scene.clear();
    EXPECT_TRUE(scene.batches.empty() && scene.instanced.empty());
    EXPECT_EQ(scene.batches.capacity(), capacity);
}

TEST(NativePickingGeometry, RemovingAModelDropsItsPiecesWhole) {
    SceneGeometry scene;
    // Model 1 stands on both sides of model 2, so removal has to drop the first and last pieces
    // and close up around the middle one.
    for (std::uint32_t m : {1u, 2u, 1u}) {
        BatchGeometry b = quad(float(m), m);
        b.model = m;
        scene.batches.push_back(std::move(b));
        // The group has no occurrences, so its `model` field is all that can tie it to a model.
        InstancedGeometry g = InstancedGeometry::build(quad(0, 0), {});
        g.model = m;
        scene.instanced.push_back(std::move(g));
    }
    // The predicate receives a model number and returns true for those to drop. It applies to
    // batches and instanced groups alike.
    scene.remove_models([](std::uint32_t m) { return m == 1; });
    ASSERT_EQ(scene.batches.size(), 1u);
    EXPECT_EQ(scene.batches[0].model, 2u);
    ASSERT_EQ(scene.instanced.size(), 1u);
    EXPECT_EQ(scene.instanced[0].model, 2u);
}

TEST(NativePickingGeometry, MatrixHelpersInvertAndRefuseFlatMatrices) {
    const Mat4f m{2, 0.5f, 0, 0, -1, 3, 0.25f, 0, 0.5f, 0, 4, 0, 7, -3, 2, 1};
    const auto inv = picking::inverse(m);
    ASSERT_TRUE(inv);
    for (const Vec3f& p : {Vec3f{1, 2, 3}, Vec3f{-4, 0.5f, 9}})
        expect_near(picking::transform_point(*inv, picking::transform_point(m, p)), p, 1e-5f,
                    "round trip");
    // The scales multiply to 2 * 3 * 4 = 24; the translation plays no part.
    EXPECT_FLOAT_EQ(picking::determinant(translation_scale({1, 2, 3}, {2, 3, 4})), 24.0f);
    EXPECT_FALSE(picking::inverse(translation_scale({0, 0, 0}, {1, 0, 1})));
    // The determinant is about 1e-15, which a float can hold as a nonzero value. It is refused all
    // the same, so the test for flatness is a threshold and not a comparison with 0.
    EXPECT_FALSE(picking::inverse(translation_scale({0, 0, 0}, {1e-5f, 1e-5f, 1e-5f})));
    // A zero vector comes back unchanged, where dividing by its length would produce NaN. The next
    // vector has length 5 and gives 3 / 5 and 4 / 5.
    EXPECT_EQ(picking::normalized_or_zero({0, 0, 0}), (Vec3f{0, 0, 0}));
    EXPECT_EQ(picking::normalized_or_zero({0, 3, 4}), (Vec3f{0, 0.6f, 0.8f}));
}

} // namespace
