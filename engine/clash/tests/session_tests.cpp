/*
 * Runs whole rules on a session: flat arrays go in, groups of row numbers choose the pairs, and
 * records come back, with depth floors if asked for. A session keeps the triangle meshes it builds
 * until the next ingest, so tests that look at mesh pointers depend on the order of their calls.
 * Exact geometry belongs to the pair tests; here the concern is pairing, malformed input, reuse
 * and equal results across threads.
 */
#include <tessik/clash/session.hpp>

#include "test_meshes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessik::clash {
namespace {

using test::box_mesh;
using test::Ingest;

// Three unit cubes in a row, each overlapping the next by 0.2; the first and third apart.
Ingest chain() {
    // The first cube ends at x = 1 and the third starts at 1.6, so a self test finds only the
    // pairs (0, 1) and (1, 2).
    Ingest in;
    in.add(box_mesh({0, 0, 0}, {1, 1, 1}));
    in.add(box_mesh({0.8, 0, 0}, {1.8, 1, 1}));
    in.add(box_mesh({1.6, 0, 0}, {2.6, 1, 1}));
    return in;
}

// Keeps the record order and the order within each pair, so comparisons pin both.
std::vector<std::pair<std::uint32_t, std::uint32_t>> rows(const std::vector<ClashRecord>& r) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& x : r) out.emplace_back(x.a, x.b);
    return out;
}

using Rows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Group = std::optional<std::vector<std::uint32_t>>;

TEST(ClashSession, GroupsDecideWhichPairsAreTested) {
    ClashSession s;
    chain().into(s);
    ASSERT_EQ(s.size(), 3u);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> a;
        Group b;
        Rows want;
    };
    // A missing group B means A against itself, while a present but empty one leaves nothing to
    // pair with. In the out-of-range case 7, 9 and 44 name no element among three, which leaves 0
    // against 1.
    const Case cases[] = {
        {"self test", {0, 1, 2}, std::nullopt, {{0, 1}, {1, 2}}},
        {"group B equal to A: each pair once",
         {0, 1, 2},
         std::vector<std::uint32_t>{0, 1, 2},
         {{1, 0}, {2, 1}}},
        {"an element in both groups is never paired with itself",
         {1},
         std::vector<std::uint32_t>{1},
         {}},
        {"empty group B present", {0, 1, 2}, std::vector<std::uint32_t>{}, {}},
        {"empty group A", {}, std::vector<std::uint32_t>{0, 1, 2}, {}},
        {"rows out of range are ignored", {7, 0, 9}, std::vector<std::uint32_t>{1, 44}, {{0, 1}}},
        {"one element against itself", {2}, std::nullopt, {}},
        {"duplicates in A against itself", {1, 1}, std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows(s.run_rule(c.a, c.b, 0.001, 0, kModeHard, true)), c.want) << c.name;
}

TEST(ClashSession, BadRangesMakeEmptyElements) {
    Ingest in = chain();
    // Three elements need 18 bounds and 17 remain. The last element keeps its row, so row numbers
    // stay valid, but it becomes empty with a zero box. That box touches the first cube's corner
    // at the origin and must still give no record.
    in.bounds.pop_back(); // one value short for the last element
    ClashSession s;
    in.into(s);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s.element(2).positions.empty());
    EXPECT_EQ(s.element(2).box.max, (Vec3{0, 0, 0}));
    EXPECT_FALSE(s.element(1).positions.empty());
    EXPECT_EQ(rows(s.run_rule(std::vector<std::uint32_t>{0, 1, 2}, std::nullopt, 0.001, 0,
                              kModeHard, true)),
              (Rows{{0, 1}}));

    Ingest odd = chain();
    odd.vertex_ranges.push_back(0); // a lone last value is not an element
    // Entries 2 and 3 are the offset and count of the second element, so this sets its count far
    // beyond the 108 indices present.
    odd.index_ranges[3] = 10'000;   // the second element's indices run past the array
    odd.into(s);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s.element(1).indices.empty());
    EXPECT_EQ(s.element(1).box.min, (Vec3{0, 0, 0}));
}

TEST(ClashSession, ARuleRunTwiceGivesTheSameRecordsAndReusesTheMeshes) {
    ClashSession s;
    chain().into(s);
    // Ingest builds no triangle mesh. The first rule that needs one does.
    EXPECT_EQ(s.mesh(0), nullptr);
    const std::vector<std::uint32_t> all{0, 1, 2};
    const auto first = s.run_rule(all, std::nullopt, 0.001, 0, kModeHard, true);
    const TriMesh* m0 = s.mesh(0);
    ASSERT_NE(m0, nullptr);
    EXPECT_TRUE(m0->obb_computed());
    const auto second = s.run_rule(all, std::nullopt, 0.001, 0, kModeHard, true);
    EXPECT_EQ(first, second);
    // The same address shows that the second run reused the mesh. The pointer is good only until
    // the next ingest.
    EXPECT_EQ(s.mesh(0), m0);
    ASSERT_EQ(first.size(), 2u);
    // Ingested positions are floats and 0.8 is not exact in them, hence the wider margin of 1e-6.
    EXPECT_NEAR(first[0].distance, -0.2, 1e-6);
    // A new ingest drops the meshes.
    chain().into(s);
    EXPECT_EQ(s.mesh(0), nullptr);
}

TEST(ClashSession, OnlyHardRecordsHaveADepthFloor) {
    Ingest in;
    in.add(box_mesh({0, 0, 0}, {1, 1, 1}));
    in.add(box_mesh({0.5, 0, 0}, {1.5, 1, 1})); // hard with 0
    in.add(box_mesh({1.5, 0, 0}, {2.5, 1, 1})); // touches 1 face to face
    in.add(box_mesh({2.6, 0, 0}, {3.6, 1, 1})); // 0.1 from 2: clearance
    ClashSession s;
    in.into(s);
    // In clearance mode the face-to-face pair is within the clearance (status 1), in hard mode it
    // is a touch.
    const std::pair<std::uint8_t, std::vector<int>> cases[] = {{kModeClearance, {0, 1, 1}},
                                                               {kModeHard, {0, 2, 2}}};
    // Tolerance 0.2 and clearance 0.3 both cover the last gap of 0.1, so the mode alone decides
    // its status. Elements 0 and 2 are 0.5 apart, beyond both limits, which leaves three records.
    for (const auto& [mode, want] : cases) {
        const auto r = s.run_rule_with_depth_floors(std::vector<std::uint32_t>{0, 1, 2, 3},
                                                    std::nullopt, 0.2, 0.3, mode, true);
        ASSERT_EQ(r.records.size(), r.depth_floors.size());
        std::vector<int> statuses;
        for (std::size_t i = 0; i < r.records.size(); ++i) {
            statuses.push_back(r.records[i].status);
            EXPECT_EQ(r.depth_floors[i].has_value(), r.records[i].status == kStatusHard) << i;
        }
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, want) << int(mode);
    }
}

TEST(ClashSession, HardModeIgnoresTheClearance) {
    Ingest in;
    in.add(box_mesh({0, 0, 0}, {1, 1, 1}));
    in.add(box_mesh({1.5, 0, 0}, {2.5, 1, 1}));
    ClashSession s;
    in.into(s);
    const std::vector<std::uint32_t> all{0, 1};
    // The gap is 0.5, far within the clearance of 5, so a hard run that widened its search by the
    // clearance would build meshes for this pair.
    EXPECT_TRUE(s.run_rule(all, std::nullopt, 0.001, 5, kModeHard, true).empty());
    EXPECT_EQ(s.mesh(0), nullptr); // not even a broad-phase candidate
    EXPECT_EQ(s.run_rule(all, std::nullopt, 0.001, 5, kModeClearance, true).size(), 1u);
    EXPECT_EQ(s.run_rule(all, std::nullopt, 0.001, 5, 7, true).size(), 0u); // 7 is hard mode
}

TEST(ClashSession, NaNBoxIsNeverPaired) {
    Ingest in = chain();
    // Value 4 of the second element's six bounds, its max y. That cube is part of both overlaps in
    // the chain, so losing it leaves no pair at all.
    in.bounds[6 + 4] = std::numeric_limits<float>::quiet_NaN();
    ClashSession s;
    in.into(s);
    EXPECT_TRUE(
        s.run_rule(std::vector<std::uint32_t>{0, 1, 2}, std::nullopt, 0.001, 0, kModeHard, true)
            .empty());
}

// Runs the body on four threads taking indices from a shared counter.
void threads_for(std::size_t n, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&] {
            // fetch_add returns the value before the increment, so no index is handed out twice.
            // With n = 2, the values 2 to 5 each end one of the four threads.
            for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
        });
    for (auto& t : pool) t.join();
}

TEST(ClashSession, ParallelRunEqualsTheSerialRun) {
    // A jumble of boxes, turned boxes and prisms that clash, touch and come close in every way.
    Ingest in;
    std::uint32_t seed = 7;
    // Unsigned arithmetic wraps by definition, and the fixed seed repeats the sequence on each
    // run. Dropping the low 8 bits leaves 24, so the result lies in [0, 1).
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 150; ++i) {
        // Snapping x and y to steps of 0.25 makes boxes share faces exactly, and such steps are
        // exact in float. z stays free, so depths and gaps vary.
        const Vec3 lo{std::floor(rnd() * 40) * 0.25, std::floor(rnd() * 40) * 0.25, rnd() * 3};
        const Vec3 hi{lo[0] + 0.25 + std::floor(rnd() * 8) * 0.25, lo[1] + 0.5,
                      lo[2] + rnd() * 2 + 0.1};
        test::Mesh m = box_mesh(lo, hi);
        if (i % 3 == 1) m = test::turned(m, {rnd(), rnd(), rnd()}, rnd() * 3, lo);
        // A prism replaces whatever was made before: i = 10 satisfies both conditions and ends up
        // as a prism, not a turned box.
        if (i % 7 == 3) {
            m = test::prism_mesh(1 + rnd());
            for (std::size_t k = 0; k < m.positions.size(); ++k) m.positions[k] += lo[k % 3];
        }
        in.add(m);
    }
    std::vector<std::uint32_t> a, b;
    for (std::uint32_t i = 0; i < 150; ++i) (i % 2 ? b : a).push_back(i);
    struct Case {
        std::uint8_t mode;
        double tol, clear;
        bool touch;
        bool self;
    };
    const Case cases[] = {{kModeHard, 0.01, 0, true, true},
                          {kModeClearance, 0.01, 0.3, true, false},
                          {kModeHard, 0.0, 0, false, false}};
    for (const auto& c : cases) {
        ClashSession serial, parallel;
        in.into(serial);
        in.into(parallel);
        // An absent group selects the self test over all 150 elements. Otherwise the 75 even rows
        // run against the 75 odd ones.
        const Group gb = c.self ? Group{} : Group{b};
        std::vector<std::uint32_t> every(150);
        for (std::uint32_t i = 0; i < 150; ++i) every[i] = i;
        const auto& group_a = c.self ? every : a;
        const auto rs =
            serial.run_rule_with_depth_floors(group_a, gb, c.tol, c.clear, c.mode, c.touch);
        const auto rp = parallel.run_rule_with_depth_floors(group_a, gb, c.tol, c.clear, c.mode,
                                                            c.touch, threads_for);
        // Equal but nearly empty results would prove little, so each case must yield a fair number
        // of records.
        EXPECT_GT(rs.records.size(), 10u);
        EXPECT_EQ(rs.records, rp.records);
        EXPECT_EQ(rs.depth_floors, rp.depth_floors);
    }
}

} // namespace
} // namespace tessik::clash
