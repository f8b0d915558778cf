// Region plans: frames, unions into clean regions, retry geometry and its separated groups, and
// supported buckets kept raw.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
namespace c = tessik::geometry::csg::consolidate;
using c::ring_ops::Ring;

// Leaves the plane tag empty. The normal is taken as given, +z by default, and not computed from
// the corners, so a triangle wound clockwise still carries +z.
c::PlaneTri tri(P3 a, P3 b, P3 cc, P3 n = {0, 0, 1}) {
    return {std::nullopt, a, b, cc, n};
}

// Sorted copies make ring comparisons independent of the union's starting point.
std::vector<std::array<double, 2>> sorted(Ring r) {
    // Lexicographic order of the points also loses the winding, so a comparison of sorted rings
    // checks the corners only.
    std::sort(r.begin(), r.end());
    return r;
}

TEST(RegionPlans, FrameIsRightHandedAboutTheNormal) {
    const auto plan = c::plan::plan_one(std::vector{tri({0, 0, 5}, {1, 0, 5}, {0, 1, 5})}, false, 3,
                                        false, 1.0, 0.0);
    // Smallest normal component x: U = n x X = (0, 1, 0), V = n x U = (-1, 0, 0).
    EXPECT_EQ(plan.u, (P3{0, 1, 0}));
    // U x V = (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), the normal again; with V negated the projection
    // would mirror every ring.
    EXPECT_EQ(plan.v, (P3{-1, 0, 0}));
    // The origin is the first corner of the first record, here at height 5.
    EXPECT_EQ(plan.origin, (P3{0, 0, 5}));
    EXPECT_EQ(plan.bucket_index, 3u);
}

TEST(RegionPlans, SingleTriangleStaysRawUnlessRetried) {
    const std::vector one = {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    const auto raw = c::plan::plan_one(one, false, 0, false, 1.0, 0.0);
    EXPECT_EQ(raw.raw.size(), 1u);
    EXPECT_TRUE(raw.regions.empty());
    // With the fourth argument true even a lone triangle goes through the union and comes out as a
    // region. The 0.5 equals the triangle's area.
    const auto retried = c::plan::plan_one(one, false, 0, true, 1.0, 0.5);
    EXPECT_TRUE(retried.raw.empty());
    ASSERT_EQ(retried.regions.size(), 1u);
    EXPECT_EQ(retried.regions[0].outer.size(), 3u);
}

TEST(RegionPlans, SquareOfTwoTrianglesIsOneRegionWhateverTheirWinding) {
    const std::vector ccw = {tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}),
                             tri({0, 0, 0}, {1, 1, 0}, {0, 1, 0})};
    // The second triangle runs clockwise in x and y although its record says +z. The union has to
    // cover both triangles and not let opposite windings cancel.
    const std::vector mixed = {tri({0, 0, 0}, {1, 0, 0}, {1, 1, 0}),
                               tri({0, 0, 0}, {0, 1, 0}, {1, 1, 0})};
    const auto a = c::plan::plan_one(ccw, false, 0, false, 1.0, 0.0);
    const auto b = c::plan::plan_one(mixed, false, 0, false, 1.0, 0.0);
    ASSERT_EQ(a.regions.size(), 1u);
    ASSERT_EQ(b.regions.size(), 1u);
    // (x, y) projects to (y, -x).
    const std::vector<std::array<double, 2>> corners = {{0, -1}, {0, 0}, {1, -1}, {1, 0}};
    EXPECT_EQ(sorted(a.regions[0].outer), corners);
    EXPECT_EQ(sorted(b.regions[0].outer), corners);
    EXPECT_TRUE(a.regions[0].holes.empty());
    // Compared unsorted: in a fresh plan the two rings agree point for point, starting point
    // included.
    EXPECT_EQ(a.regions[0].working_outer, a.regions[0].outer);
    EXPECT_FALSE(a.retry);
}

TEST(RegionPlans, SeparatePiecesKeepRetryGeometryOnlyWhenNotExactlyCoplanar) {
    const std::vector exact = {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                               tri({5, 0, 0}, {6, 0, 0}, {5, 1, 0})};
    // The second triangle is parallel to the first but 1e-9 higher, enough to fail an exact
    // coplanarity test.
    const std::vector off = {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                             tri({5, 0, 1e-9}, {6, 0, 1e-9}, {5, 1, 1e-9})};
    const auto a = c::plan::plan_one(exact, false, 0, false, 1.0, 0.0);
    const auto b = c::plan::plan_one(off, false, 0, false, 1.0, 0.0);
    // The same records with the second argument true: no retry geometry is kept, although they are
    // still not exactly coplanar.
    const auto tagged = c::plan::plan_one(off, true, 0, false, 1.0, 0.0);
    EXPECT_EQ(a.regions.size(), 2u);
    EXPECT_FALSE(a.retry);
    EXPECT_EQ(b.regions.size(), 2u);
    ASSERT_TRUE(b.retry);
    // The two records are split between the sides, one ring as subject and one as clip.
    EXPECT_EQ(b.retry->subject.size(), 1u);
    EXPECT_EQ(b.retry->clip.size(), 1u);
    // Two right triangles with unit legs: 0.5 + 0.5.
    EXPECT_DOUBLE_EQ(b.retry->reference_area, 1.0);
    EXPECT_FALSE(tagged.retry);
    EXPECT_FALSE(c::plan::coplanar_with_first(off));
    EXPECT_TRUE(c::plan::coplanar_with_first(exact));
}

TEST(RegionPlans, BucketOfNoiseEmitsNothing) {
    // Two slivers 1e-4 wide and 1e-5 long: united they cover 1e-9, below the noise area.
    const std::vector noise = {tri({0, 0, 0}, {1e-4, 0, 0}, {0, 1e-5, 0}),
                               tri({1e-4, 0, 0}, {1e-4, 1e-5, 0}, {0, 1e-5, 0})};
    const auto plan = c::plan::plan_one(noise, false, 0, false, 1.0, 0.0);
    // Raw has to be empty as well: a bucket judged to be noise is dropped, not handed back as its
    // input triangles.
    EXPECT_TRUE(plan.raw.empty());
    EXPECT_TRUE(plan.regions.empty());
}

TEST(RegionPlans, SeparatedGroupsTable) {
    const Ring left = {{0, 0}, {1, 0}, {0, 1}};
    const Ring right = {{3, 0}, {4, 0}, {3, 1}};
    const Ring above = {{0, 5}, {1, 5}, {0, 6}};
    const Ring touching = {{1, 3}, {2, 3}, {1, 4}}; // x from 1: touches `left` in x
    // Its extents, 0.5 to 3.5 in x and 0.5 to 5.5 in y, bridge `left` and `right`, which alone are
    // apart in x.
    const Ring overlapping = {{0.5, 0.5}, {3.5, 0.5}, {0.5, 5.5}};
    using Groups = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* name;
        std::vector<Ring> subject, clip;
        std::optional<Groups> groups;
    };
    // Groups hold indices into the subject rings followed by the clip rings. In the first case
    // `right` is 0, `above` 1 and `left` 2. The split in x is enough there, so `above` and `left`
    // share a group although they are apart in y; y matters only when x gives a single group. No
    // split at all is nullopt, not one group of everything.
    const Case cases[] = {
        {"apart in x", {right}, {above, left}, Groups{{0}, {1, 2}}},
        {"overlapping in x, apart in y", {left}, {above}, Groups{{0}, {1}}},
        {"overlapping in both", {left}, {overlapping, right}, std::nullopt},
        {"touching in x, apart in y", {left}, {touching}, Groups{{0}, {1}}},
        {"an empty ring", {left}, {Ring{}}, std::nullopt},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c::plan::disjoint::separated_groups(k.subject, k.clip), k.groups) << k.name;
    // Touching x extents join in x; separated in y they still split there.
    const Ring touch_x = {{1, 0}, {2, 0}, {1, 1}};
    // Both rings span 0 to 1 in y, so the second axis cannot separate them either.
    EXPECT_EQ(
        c::plan::disjoint::separated_groups(std::vector<Ring>{left}, std::vector<Ring>{touch_x}),
        std::nullopt);
}

TEST(RegionPlans, CertifiedGroupsAndAppendGroups) {
    const std::vector records = {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}),
                                 tri({5, 0, 0}, {6, 0, 0}, {5, 1, 0}),
                                 tri({5, 0, 1e-9}, {6, 0, 0}, {5, 1, 0})};
    const std::vector<std::vector<std::size_t>> groups = {{0}, {1, 2}};
    // Each group is judged by itself: the corner at z = 1e-9 in record 2 spoils its own group and
    // leaves {0} certified.
    EXPECT_EQ(c::plan::certified_groups(records, groups), (std::vector<bool>{true, false}));
    const auto gathered = c::plan::append_groups(records, std::vector<std::size_t>{2, 0});
    ASSERT_TRUE(gathered);
    EXPECT_EQ(gathered->size(), 2u);
    // Records come out in the order of the index list, 2 before 0. Record 1 starts at z = 0 and
    // record 2 at 1e-9, so the comparison tells them apart.
    EXPECT_EQ((*gathered)[0].p0, records[2].p0);
}

// Plans made again for the same records are those made before, numbered where their bucket now
// stands; a bucket whose records moved, or that now reads its plane tag, is planned afresh.
TEST(RegionPlans, PlansMadeAgainAreTheSameAndNumberedAfresh) {
    Mesh top;
    add_soup_triangle(top, {0, 0, 3}, {2, 0, 3}, {2, 2, 3});
    add_soup_triangle(top, {0, 0, 3}, {2, 2, 3}, {0, 2, 3});
    Mesh both = top;
    // Wound clockwise from above, it faces -z. The key starts with the normal, so -1000 sorts
    // before +1000 and the height is not what decides.
    add_soup_triangle(both, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}); // z = 0, before z = 3 in key order
    const auto alone = c::plans::build(c::buckets::build(top), {}, {}, 1.0);
    const auto again = c::plans::build(c::buckets::build(top), {}, {}, 1.0);
    const auto behind = c::plans::build(c::buckets::build(both), {}, {}, 1.0);
    ASSERT_EQ(alone.plans.size(), 1u);
    ASSERT_EQ(again.plans.size(), 1u);
    ASSERT_EQ(behind.plans.size(), 2u);
    const auto& first = alone.plans[0];
    ASSERT_EQ(first.regions.size(), 1u);
    // The square is plan 0 in one map and plan 1 in the other; its outer ring must match exactly,
    // unsorted, in both.
    for (const auto* plan : {&again.plans[0], &behind.plans[1]}) {
        ASSERT_EQ(plan->regions.size(), 1u);
        EXPECT_EQ(plan->regions[0].outer, first.regions[0].outer);
        EXPECT_EQ(plan->origin, first.origin);
    }
    EXPECT_EQ(alone.plans[0].bucket_index, 0u);
    EXPECT_EQ(again.plans[0].bucket_index, 0u);
    EXPECT_EQ(behind.plans[1].bucket_index, 1u);

    // A 3 x 2 rectangle in the same plane z = 3 has the same bucket key as the 2 x 2 square. A
    // plan reused by key alone would bring back the old outline.
    Mesh wider;
    add_soup_triangle(wider, {0, 0, 3}, {3, 0, 3}, {3, 2, 3});
    add_soup_triangle(wider, {0, 0, 3}, {3, 2, 3}, {0, 2, 3});
    const auto moved = c::plans::build(c::buckets::build(wider), {}, {}, 1.0);
    ASSERT_EQ(moved.plans.size(), 1u);
    ASSERT_EQ(moved.plans[0].regions.size(), 1u);
    EXPECT_NE(sorted(moved.plans[0].regions[0].outer), sorted(first.regions[0].outer));

    // Tagged records, with and without the tag in use: the frame follows the tag only when used.
    auto map = c::buckets::build(top);
    // The tag is a unit normal (0.36 + 0.64 = 1) with offset 0.8 x 3 = 2.4, a plane through (0, 0,
    // 3) but tilted from the records' own, so the plan's normal shows which of the two was used.
    for (auto& [key, records] : map)
        for (auto& r : records) r.plane_tag = std::array<double, 4>{0, 0.6, 0.8, 2.4};
    // Only buckets whose key is in this set read their tags.
    const c::PlaneKeySet merged = {map.begin()->first};
    const auto untagged = c::plans::build(map, {}, {}, 1.0);
    const auto tagged = c::plans::build(map, merged, {}, 1.0);
    EXPECT_EQ(untagged.plans[0].normal, first.normal);
    EXPECT_EQ(tagged.plans[0].normal, (P3{0, 0.6, 0.8}));
}

TEST(RegionPlans, SupportedBucketStaysRawAndSetsAsideItsCertifiedNeedles) {
    // Two triangles of z = 0; the second's key is marked certified by hand.
    Mesh m;
    add_soup_triangle(m, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // Its shortest edge, 1e-5, is below 2^-13 (about 1.2e-4) while its longest is about 1.41. It
    // winds counter-clockwise, so it joins the first triangle's bucket as record 1.
    add_soup_triangle(m, {1, 0, 0}, {1, 1e-5, 0}, {0, 1, 0});
    add_soup_triangle(m, {0, 0, 3}, {0, 1, 3}, {1, 0, 3}); // another plane, planned as usual
    const auto map = c::buckets::build(m);
    c::supported_cells::Supported s;
    // The reference points into `map`, and `at` throws if the key built here differs from the one
    // the bucket was filed under.
    const auto& bottom = map.at(c::buckets::key_of({0, 0, 1}, 0.0));
    s.supported_planes.insert(c::buckets::key_of({0, 0, 1}, 0.0));
    s.certified_needles.insert(c::supported_cells::triangle_key(bottom[1]));
    const auto planned = c::plans::build(map, {}, s, 1.0);
    ASSERT_EQ(planned.plans.size(), 2u);
    // Key order: (0, 0, -1000, -3e6) first, then (0, 0, 1000, 0).
    EXPECT_EQ(planned.supported_buckets, (std::unordered_set<std::uint32_t>{1}));
    const auto& supported = planned.plans[1];
    // The certified needle still counts among the raw triangles; the certified mesh holds it in
    // addition.
    EXPECT_EQ(supported.raw.size(), 2u);
    EXPECT_TRUE(supported.regions.empty());
    EXPECT_EQ(planned.certified_mesh.vertex_count(), 3u);
    EXPECT_EQ(planned.certified_mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    // Index 2 is the z component of the first vertex normal, so the needle keeps facing +z.
    EXPECT_EQ(planned.certified_mesh.normals[2], 1.0f);
}

} // namespace
