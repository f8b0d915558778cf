// Abutting cutters: the facing-plane weld closes gaps up to 2^-16 between axis-aligned faces that
// overlap with positive area, and the merge replaces a group by its union only when that union
// can stand in for it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "clipping_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/abutting.hpp"
#include "kernel/abutting/weld.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::kernel;
using abutting::weld::AxisPlane;
using tessik::test::dbox;

TEST(AbuttingWeld, AxisPlanesOfABox) {
    const Soup b = dbox({0, 1, 2}, {3, 5, 7});
    for (int axis = 0; axis < 3; ++axis) {
        const abutting::weld::AxisPlanes p = abutting::weld::axis_planes(b, axis);
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const std::array<double, 3> lo{0, 1, 2}, hi{3, 5, 7};
        ASSERT_EQ(p.pos.size(), 1u) << axis;
        ASSERT_EQ(p.neg.size(), 1u) << axis;
        EXPECT_EQ(p.pos[0], (AxisPlane{lo[u], lo[v], hi[u], hi[v], hi[axis]})) << axis;
        EXPECT_EQ(p.neg[0], (AxisPlane{lo[u], lo[v], hi[u], hi[v], lo[axis]})) << axis;
    }
}

TEST(AbuttingWeld, AxisPlanesSkipSlantedAndEdgeOnTrianglesAndSortByValue) {
    const Soup s = {
        {{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}},    // +z at 5
        {{{0, 0, -2}, {1, 0, -2}, {0, 1, -2}}}, // +z at -2
        {{{0, 0, 3}, {0, 1, 3}, {1, 0, 3}}},    // -z at 3
        {{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}},    // flat but zero area: skipped
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}},    // slanted: skipped
        {{{4, 4, 5}, {6, 4, 5}, {4, 7, 5}}},    // widens the plane at 5
    };
    const abutting::weld::AxisPlanes p = abutting::weld::axis_planes(s, 2);
    ASSERT_EQ(p.pos.size(), 2u);
    EXPECT_EQ(p.pos[0].value, -2.0);
    EXPECT_EQ(p.pos[1], (AxisPlane{0, 0, 6, 7, 5}));
    ASSERT_EQ(p.neg.size(), 1u);
    EXPECT_EQ(p.neg[0].value, 3.0);
}

TEST(AbuttingWeld, FacingNeedsASmallGapAndPositiveAreaOverlap) {
    struct Case {
        const char* name;
        Soup b;
        bool facing;
    };
    const Soup a = dbox({0, 0, 0}, {1, 1, 1});
    const Case cases[] = {
        {"gap 1e-6", dbox({1 + 1e-6, 0, 0}, {2, 1, 1}), true},
        {"touching", dbox({1, 0.5, 0.5}, {2, 2, 2}), true},
        {"gap 2^-16", dbox({1 + std::ldexp(1.0, -16), 0, 0}, {2, 1, 1}), true},
        {"gap 2e-5", dbox({1 + 2e-5, 0, 0}, {2, 1, 1}), false},
        {"shares an edge only", dbox({1, 1, 0}, {2, 2, 1}), false},
        {"shares a corner only", dbox({1, 1, 1}, {2, 2, 2}), false},
        {"below on y", dbox({0, -1 - 1e-6, 0}, {1, -1e-6, 1}), true},
        {"overlapping solids", dbox({0.5, 0.5, 0.5}, {2, 2, 2}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(abutting::weld::face_each_other(a, c.b), c.facing) << c.name;
        EXPECT_EQ(abutting::weld::face_each_other(c.b, a), c.facing) << c.name;
    }
}

struct WeldCase {
    const char* name;
    std::vector<Soup> parts;
    bool result;
    // Expected parts afterwards (the input where nothing moves).
    std::vector<Soup> after;
    // Which parts got their own copy.
    std::vector<bool> owned;
};

TEST(AbuttingWeld, WeldFacingPlanesTable) {
    const double g = 1e-6;
    std::vector<WeldCase> cases;
    cases.push_back({"gap closes onto the lower face",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2 + g, 1, 1})},
                     true,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1, 0, 0}, {2 + g, 1, 1})},
                     {false, true}});
    cases.push_back({"touching moves nothing",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1, 0, 0}, {2, 1, 1})},
                     true,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1, 0, 0}, {2, 1, 1})},
                     {false, false}});
    cases.push_back({"gap too wide",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + 2e-5, 0, 0}, {2, 1, 1})},
                     false,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + 2e-5, 0, 0}, {2, 1, 1})},
                     {false, false}});
    cases.push_back({"three in a row close both gaps",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2 + g, 1, 1}),
                      dbox({2 + 2 * g, 0, 0}, {3 + 2 * g, 1, 1})},
                     true,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1, 0, 0}, {2 + g, 1, 1}),
                      dbox({2 + g, 0, 0}, {3 + 2 * g, 1, 1})},
                     {false, true, true}});
    cases.push_back({"one face faced by two coordinates stays",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2, 0.5, 1}),
                      dbox({1 + 2 * g, 0.6, 0}, {2, 1, 1})},
                     false,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + g, 0, 0}, {2, 0.5, 1}),
                      dbox({1 + 2 * g, 0.6, 0}, {2, 1, 1})},
                     {false, false, false}});
    cases.push_back({"a gap on z welds along z",
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({0, 0, 1 + g}, {1, 1, 2})},
                     true,
                     {dbox({0, 0, 0}, {1, 1, 1}), dbox({0, 0, 1}, {1, 1, 2})},
                     {false, true}});
    for (WeldCase& c : cases) {
        std::vector<abutting::weld::WeldPart> parts;
        for (const Soup& s : c.parts) parts.emplace_back(s);
        EXPECT_EQ(abutting::weld::weld_facing_planes(parts), c.result) << c.name;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].tris(), c.after[i]) << c.name << " part " << i;
            EXPECT_EQ(parts[i].owned(), c.owned[i]) << c.name << " part " << i;
        }
    }
}

TEST(AbuttingWeld, APartOnBothSidesOfTheGapIsLeftAlone) {
    // P has a +x face at 1 and a -x face at 1 + 1e-6 (two lobes); Q's +x face at 1 faces P's -x
    // face. Closing that gap would move P's second lobe onto its own first lobe, so the pair of
    // coordinates is skipped; the touching y faces of P and Q still ask for a trial union.
    const double g = 1e-6;
    Soup p = dbox({0, 0, 0}, {1, 1, 1});
    const Soup lobe = dbox({1 + g, 0, 0}, {2, 2, 1});
    p.insert(p.end(), lobe.begin(), lobe.end());
    const std::vector<Soup> input = {p, dbox({0, 1, 0}, {1, 2, 1})};
    std::vector<abutting::weld::WeldPart> parts;
    for (const Soup& s : input) parts.emplace_back(s);
    EXPECT_TRUE(abutting::weld::weld_facing_planes(parts));
    EXPECT_FALSE(parts[0].owned());
    EXPECT_FALSE(parts[1].owned());
}

TEST(AbuttingMerge, FewerThanTwoOrNothingFacingComesBackUnchanged) {
    EXPECT_TRUE(abutting::merge_abutting_components({}).empty());
    const std::vector<Soup> one = {dbox({0, 0, 0}, {1, 1, 1})};
    EXPECT_EQ(abutting::merge_abutting_components(one), one);
    const std::vector<Soup> apart = {dbox({0, 0, 0}, {1, 1, 1}), dbox({1 + 2e-5, 0, 0}, {2, 1, 1}),
                                     dbox({0, 1, 1}, {1, 2, 2})};
    EXPECT_EQ(abutting::merge_abutting_components(apart), apart);
}

// An open cutter makes the union untrustworthy: the group stays as it came, and the trial union
// costs the caller's budget nothing.
TEST(AbuttingMerge, AnUntrustedUnionKeepsTheGroupAndTheBudget) {
    Soup open = dbox({1 + 1e-6, 0, 0}, {2, 1, 1});
    open.pop_back();
    const std::vector<Soup> input = {dbox({0, 0, 0}, {1, 1, 1}), open, dbox({5, 5, 5}, {6, 6, 6})};
    budget::begin();
    const budget::CounterSnapshot before = budget::snapshot_counters();
    EXPECT_EQ(abutting::merge_abutting_components(input), input);
    EXPECT_EQ(budget::snapshot_counters(), before);
}

} // namespace
