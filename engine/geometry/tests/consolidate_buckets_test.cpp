// Coplanar buckets and the merge of buckets split by distance rounding.
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "consolidate_fixtures.hpp"

namespace {

using namespace tessik::test::consolidation;
using tessik::geometry::Mesh;
namespace c = tessik::geometry::csg::consolidate;
using Tag = std::array<double, 4>;

// Horizontal counter-clockwise triangles at the given heights, near the given x offset.
Mesh flat_triangles(const std::vector<double>& heights, double x = 0.0) {
    Mesh m;
    for (double z : heights) add_soup_triangle(m, {x, 0, z}, {x + 1, 0, z}, {x, 1, z});
    return m;
}

TEST(ConsolidateBuckets, IncompleteTripleGivesEmptyMap) {
    Mesh m = flat_triangles({1.0});
    // Two indices make no triangle, so there is nothing to put in a bucket.
    m.indices.resize(2);
    EXPECT_TRUE(c::buckets::build(m).empty());
}

TEST(ConsolidateBuckets, KeyFromQuantisedNormalAndDistance) {
    const auto map = c::buckets::build(flat_triangles({0.25}));
    ASSERT_EQ(map.size(), 1u);
    // The normal is scaled by 1000 and the distance by 1e6, then rounded: 1 gives 1000 and 0.25
    // gives 250000.
    EXPECT_EQ(map.begin()->first, (c::PlaneKey{0, 0, 1000, 250000}));
    const auto& r = map.begin()->second.front();
    EXPECT_EQ(r.normal, (c::Point3d{0, 0, 1}));
    EXPECT_EQ(r.p1, (c::Point3d{1, 0, 0.25}));
    EXPECT_FALSE(r.plane_tag);
}

TEST(ConsolidateBuckets, SkippedTrianglesLeaveTheOthers) {
    Mesh m = flat_triangles({1.0, 1.0, 1.0});
    m.indices[3] = 99;                                           // out of range
    add_soup_triangle(m, {0, 0, 1}, {1, 0, 1}, {2, 0, 1});       // collinear: no area
    add_soup_triangle(m, {0, 0, 0}, {1e-6, 0, 0}, {0, 1e-6, 0}); // cross 1e-12 < 1e-10
    const auto map = c::buckets::build(m);
    ASSERT_EQ(map.size(), 1u);
    // Of five triangles the first and third remain. Index 3 belongs to the second, so the bad
    // index costs that triangle alone.
    EXPECT_EQ(map.begin()->second.size(), 2u);
}

TEST(ConsolidateBuckets, NonFiniteTriangleIsKeptWithZeroedKey) {
    Mesh m;
    add_soup_triangle(m, {0, 0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0, 0}, {0, 1, 0});
    const auto map = c::buckets::build(m);
    // The NaN corner spoils the normal and the distance, yet the triangle is not dropped as one
    // without area is. Each part of its key becomes 0 instead.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, (c::PlaneKey{0, 0, 0, 0}));
}

// The memo key of a bucket's records keeps every value that a plan reads: corners that are
// widened floats go in as floats without the normal computed from them, other records whole.
TEST(ConsolidateBuckets, RecordKeysTellApartEveryValueAPlanReads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto key_of = [](std::vector<c::PlaneTri> records) {
        tessik::geometry::input_memo::Key key;
        c::add_records(key, records);
        const auto bytes = key.bytes();
        // The bytes are copied out because `key` ends with this call.
        return std::vector<std::byte>(bytes.begin(), bytes.end());
    };
    // A record of a mesh's buckets: float corners and the normal made from them.
    const c::PlaneTri plain = c::buckets::build(flat_triangles({0.25})).begin()->second.front();
    EXPECT_EQ(key_of({plain}).size(), c::RECORD_KEY_BYTES);
    EXPECT_EQ(key_of({plain}), key_of({plain}));

    const auto with = [&](auto change) {
        c::PlaneTri r = plain;
        change(r);
        return r;
    };
    struct Case {
        const char* name;
        c::PlaneTri a;
        c::PlaneTri b;
    };
    // A float, so that nextafter moves by one float step and the changed corner still goes into
    // the key as a float.
    const float z = 0.25f;
    // Each pair must give two keys. 0.1 is no float but double(0.1f) is, so the short and the
    // whole form of a record must not collide. Where a corner is no float or is NaN, the normal
    // cannot be left out, and two records that differ in it alone must differ in their keys.
    const Case differ[] = {
        {"a corner one float step apart", plain,
         with([&](c::PlaneTri& r) { r.p1[2] = std::nextafter(z, 1.0f); })},
        {"tagged and untagged", plain, with([](c::PlaneTri& r) {
             r.plane_tag = Tag{0, 0, 1, 0.25};
         })},
        {"two tags", with([](c::PlaneTri& r) {
             r.plane_tag = Tag{0, 0, 1, 0.25};
         }),
         with([](c::PlaneTri& r) {
             r.plane_tag = Tag{0, 0, 1, 0.2500001};
         })},
        {"a corner that is no float and its float", with([](c::PlaneTri& r) { r.p0[0] = 0.1; }),
         with([](c::PlaneTri& r) { r.p0[0] = double(0.1f); })},
        {"corners that are no floats, normals apart", with([](c::PlaneTri& r) { r.p0[0] = 0.1; }),
         with([](c::PlaneTri& r) {
             r.p0[0] = 0.1;
             r.normal = {0, 0, -1};
         })},
        {"NaN corners, normals apart", with([&](c::PlaneTri& r) { r.p2[0] = nan; }),
         with([&](c::PlaneTri& r) {
             r.p2[0] = nan;
             r.normal = {nan, nan, nan};
         })},
    };
    for (const Case& k : differ) EXPECT_NE(key_of({k.a}), key_of({k.b})) << k.name;
    // Records in another order plan other rings: their keys differ too.
    const c::PlaneTri other = with([](c::PlaneTri& r) { r.p0[1] = 0.5; });
    EXPECT_NE(key_of({plain, other}), key_of({other, plain}));
}

struct MergeCase {
    const char* name;
    std::vector<double> heights;
    // Tags per triangle; empty for none. A tag list of another length is given with `short_tags`.
    std::vector<std::optional<Tag>> tags;
    bool short_tags;
    // At 127.5 the triangles reach x = 128.5, past the 128 where the merge stops.
    double x;
    std::size_t buckets_before;
    std::size_t buckets_after;
    std::size_t merged;
};

TEST(ConsolidatePlaneMerge, Table) {
    // Either side of a rounding step: times 1e6 they round to 0 and 1, so two heights 2e-13 apart
    // land in neighbouring buckets.
    const double lo = 0.4999999e-6, hi = 0.5000001e-6;
    const Tag t{0, 0, 1, 0.5e-6};
    const Tag off{0, 0, 1, 0.5e-6 + 1e-6}; // misses the vertices by 1e-6 > 1e-9: dropped
    // A merge needs a usable tag on every record of both buckets. In "one record untagged" the
    // upper bucket holds two records, and the one without a tag keeps the whole bucket apart.
    const MergeCase cases[] = {
        {"agreeing tags merge", {lo, hi}, {t, t}, false, 0.0, 2, 1, 1},
        {"untagged stay apart", {lo, hi}, {}, false, 0.0, 2, 2, 0},
        {"one record untagged", {lo, hi, hi}, {t, t, std::nullopt}, false, 0.0, 2, 2, 0},
        {"tag off its vertices is dropped", {lo, hi}, {t, off}, false, 0.0, 2, 2, 0},
        {"tag list of another length", {lo, hi}, {t, t}, true, 0.0, 2, 2, 0},
        {"coordinates of 128 and more", {lo, hi}, {t, t}, false, 127.5, 2, 2, 0},
    };
    for (const MergeCase& k : cases) {
        Mesh m = flat_triangles(k.heights, k.x);
        if (!k.tags.empty()) {
            std::vector<Tag> tags;
            // The mesh wants one tag per triangle, so an untagged one gets a plane far from its
            // vertices, which `build` drops.
            for (const auto& tag : k.tags) tags.push_back(tag.value_or(Tag{0.3, 0.3, 0.3, 7}));
            // With fewer tags than triangles none is used, and the buckets stay apart as if
            // untagged.
            if (k.short_tags) tags.pop_back();
            m.plane_tags = tags;
        }
        auto map = c::buckets::build(m);
        ASSERT_EQ(map.size(), k.buckets_before) << k.name;
        const auto merged = c::plane_merge::merge_rounding_split_buckets(map);
        EXPECT_EQ(map.size(), k.buckets_after) << k.name;
        EXPECT_EQ(merged.size(), k.merged) << k.name;
        if (k.merged == 1) {
            // The returned set names the bucket that took the other in. The lower distance key
            // survives, and it holds the records of both.
            EXPECT_TRUE(merged.contains(map.begin()->first)) << k.name;
            EXPECT_EQ(map.begin()->first.kd, 0) << k.name;
            EXPECT_EQ(map.begin()->second.size(), 2u) << k.name;
        }
    }
}

TEST(ConsolidatePlaneMerge, TagMissingAVertexIsDroppedForThatRecordOnly) {
    Mesh m = flat_triangles({1.0, 1.0});
    // The second tag misses its vertices by 2e-6. Its triangle stays in the bucket and only the
    // tag is lost.
    m.plane_tags = std::vector<Tag>{{0, 0, 1, 1.0}, {0, 0, 1, 1.0 + 2e-6}};
    const auto map = c::buckets::build(m);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.begin()->second[0].plane_tag);
    EXPECT_FALSE(map.begin()->second[1].plane_tag);
}

TEST(ConsolidatePlaneMerge, TripleChainMergesOnlyTheLowerPair) {
    // kd 0, 1, 2: all tagged alike (within 2^-23); 1 merges into 0 and 2 stays on its own.
    const Tag t{0, 0, 1, 1e-6};
    Mesh m = flat_triangles({0.4999999e-6, 0.5000001e-6, 1.5000001e-6});
    m.plane_tags = std::vector<Tag>{t, t, t};
    auto map = c::buckets::build(m);
    ASSERT_EQ(map.size(), 3u);
    const auto merged = c::plane_merge::merge_rounding_split_buckets(map);
    // A bucket that has just taken in its neighbour does not go on to the next: were the merge to
    // chain, one bucket would be left and planes a full step apart would be joined.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first.kd, 0);
    EXPECT_EQ(std::next(map.begin())->first.kd, 2);
    EXPECT_EQ(merged.size(), 1u);
}

TEST(ConsolidatePlaneMerge, DifferentNormalKeysNeverMerge) {
    Mesh m;
    add_soup_triangle(m, {0, 0, 0.4999999e-6}, {1, 0, 0.4999999e-6}, {0, 1, 0.4999999e-6});
    // Tilted by 2e-3 rad: the normal key changes in ky.
    add_soup_triangle(m, {0, 0, 0.5000001e-6}, {1, 0, 0.5000001e-6}, {0, 1, 0.5000001e-6 + 2e-3});
    m.plane_tags = std::vector<Tag>{{0, 0, 1, 0.5e-6}, {0, 0, 1, 0.5e-6}};
    auto map = c::buckets::build(m);
    // The tilted normal is about (0, -0.002, 1), so ky is -2 instead of 0. Only buckets whose
    // normal keys are equal can merge, however close their distances are.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_TRUE(c::plane_merge::merge_rounding_split_buckets(map).empty());
    EXPECT_EQ(map.size(), 2u);
}

} // namespace
