// Several cutters that overlap or touch each other, subtracted from one host in one kernel call:
// the result is strictly closed, wound outward and has exactly the volume of the host less the
// union of the cutters (inclusion-exclusion over box intersections, in rationals).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "clipping_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using kernel::ExactRational;
using kernel::Point3;
using kernel::Soup;
using tessik::test::dbox;
using tessik::test::exact_volume6;

struct Box {
    Point3 lo, hi;
};

// Six times the volume of the common part of the boxes (zero when they do not overlap).
ExactRational common_volume6(std::span<const Box> boxes) {
    Box c = boxes.front();
    for (const Box& b : boxes)
        for (int a = 0; a < 3; ++a) {
            c.lo[a] = std::max(c.lo[a], b.lo[a]);
            c.hi[a] = std::min(c.hi[a], b.hi[a]);
        }
    for (int a = 0; a < 3; ++a)
        if (!(c.hi[a] > c.lo[a])) return ExactRational(0.0);
    return tessik::test::box_volume6(c.lo, c.hi);
}

// Six times the volume of host minus the union of the cutters.
ExactRational expected_volume6(const Box& host, std::span<const Box> cutters) {
    ExactRational removed(0.0);
    const std::size_t n = cutters.size();
    for (std::uint32_t mask = 1; mask < (1u << n); ++mask) {
        std::vector<Box> part{host};
        for (std::size_t k = 0; k < n; ++k)
            if (mask & (1u << k)) part.push_back(cutters[k]);
        const ExactRational v = common_volume6(part);
        if (std::popcount(mask) % 2 == 1)
            removed += v;
        else
            removed -= v;
    }
    return common_volume6(std::span(&host, 1)) - removed;
}

bool strictly_closed(const Soup& s) {
    return exact_topology::strict_closed(std::span<const exact_topology::Triangle>(s));
}

// `strict`: every edge used exactly once each way. Random groups may meet the host or each other
// along a single edge, where the exact result is pinched (four faces at one edge); they are held
// to the balance of edge uses instead.
void expect_subtracted(const Box& host, std::span<const Box> cutters, bool strict) {
    std::vector<Soup> soups;
    for (const Box& c : cutters) soups.push_back(dbox(c.lo, c.hi));
    kernel::budget::load_values(kernel::budget::ThreadValues{});
    kernel::budget::begin();
    const auto r = kernel::arrangement::boolean::difference_all(dbox(host.lo, host.hi), soups);
    ASSERT_TRUE(r.has_value());
    const ExactRational want = expected_volume6(host, cutters);
    const ExactRational got = exact_volume6(r->tris);
    EXPECT_TRUE(got == want) << "volume6 " << kernel::nearest_double(got) << ", want "
                             << kernel::nearest_double(want);
    EXPECT_EQ(r->changed, !(want == common_volume6(std::span(&host, 1))));
    if (want == ExactRational(0.0)) return;
    // A positive volume with every edge paired in opposite directions: closed and outward.
    if (strict)
        EXPECT_TRUE(strictly_closed(r->tris));
    else
        EXPECT_TRUE(kernel::arrangement::boolean::edges_balanced(r->tris));
}

struct Group {
    const char* name;
    std::vector<Box> cutters;
};

TEST(OverlappingCutters, GroupsInOneCall) {
    const Box host{{0, 0, 0}, {10, 1, 10}};
    const Group groups[] = {
        {"crossing through", {{{2, -1, 2}, {5, 2, 5}}, {{4, -1, 4}, {7, 2, 7}}}},
        {"one inside another", {{{2, -1, 2}, {5, 2, 5}}, {{3, -1, 3}, {4, 2, 4}}}},
        {"identical", {{{2, -1, 2}, {5, 2, 5}}, {{2, -1, 2}, {5, 2, 5}}}},
        {"touching side by side", {{{2, -1, 2}, {5, 2, 5}}, {{5, -1, 2}, {8, 2, 5}}}},
        {"chain of three",
         {{{2, -1, 2}, {5, 2, 5}}, {{4, -1, 4}, {7, 2, 7}}, {{6, -1, 1}, {8, 2, 8}}}},
        {"pockets inside the host", {{{2, 0.25, 2}, {5, 0.75, 5}}, {{4, 0.25, 4}, {7, 0.75, 7}}}},
        {"blind from both sides", {{{2, -1, 2}, {5, 0.5, 5}}, {{4, 0.25, 4}, {7, 2, 7}}}},
        {"sharing a face with the host", {{{2, 0, 2}, {5, 0.5, 5}}, {{4, 0.5, 4}, {7, 1, 7}}}},
        {"one swallowing the host", {{{-1, -1, -1}, {11, 2, 11}}, {{4, -1, 4}, {7, 2, 7}}}},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        expect_subtracted(host, g.cutters, true);
    }
}

#ifdef __SANITIZE_ADDRESS__
constexpr int GROUPS_PER_SHARD = 4;
#else
constexpr int GROUPS_PER_SHARD = 25;
#endif

class OverlappingCutterShards : public ::testing::TestWithParam<std::uint64_t> {};

// Random groups of two to four boxes on a quarter-unit grid, so that faces and edges of the
// cutters often coincide with each other and with the host.
TEST_P(OverlappingCutterShards, RandomGroupsInOneCall) {
    std::mt19937_64 rng(0x0ce7'c077 + GetParam());
    const Box host{{0, 0, 0}, {4, 2, 4}};
    const auto coord = [&](int lo, int hi) {
        return 0.25 * std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (int i = 0; i < GROUPS_PER_SHARD; ++i) {
        std::vector<Box> cutters(std::uniform_int_distribution<int>(2, 4)(rng));
        for (Box& b : cutters)
            for (int a = 0; a < 3; ++a) {
                const double lo = coord(-2, 15);
                b.lo[a] = lo;
                b.hi[a] = lo + coord(1, 8);
            }
        SCOPED_TRACE(testing::Message() << "group " << i);
        expect_subtracted(host, cutters, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, OverlappingCutterShards, ::testing::Range<std::uint64_t>(0, 4));

} // namespace
