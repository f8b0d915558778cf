// The needle rule of consolidation: zero, infinite and NaN sizes, and the shortest edge measured
// against the power of two below the longest, not against the longest itself.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "csg/consolidate.hpp"

namespace {

using tessik::geometry::csg::Triangle;
using tessik::geometry::csg::consolidate::tri_is_needle;

TEST(ConsolidateNeedle, Table) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double s = 0x1p-13;
    struct Case {
        const char* name;
        Triangle t;
        bool needle;
    };
    const Case cases[] = {
        {"right unit triangle", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, false},
        {"all corners equal", {{{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}}, true},
        {"infinite corner", {{{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}}, true},
        {"two NaN corners", {{{nan, 0, 0}, {0, nan, 0}, {0, 1, 0}}}, true},
        // Two NaN edges are passed over; the one finite edge is both longest and shortest.
        {"one NaN corner", {{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, false},
        {"shortest exactly at the bound", {{{0, 0, 0}, {1, 0, 0}, {1, s, 0}}}, false},
        {"shortest just below the bound", {{{0, 0, 0}, {1, 0, 0}, {1, s * 0.999, 0}}}, true},
        // Longest 1.9: the bound is 2^-13 x 1, so a shortest edge of 1.01 x 2^-13 is no needle
        // although it is below 2^-13 of the longest edge.
        {"bound from the power of two", {{{0, 0, 0}, {1.9, 0, 0}, {1.9, s * 1.01, 0}}}, false},
        {"large scale at the bound", {{{0, 0, 0}, {0x1p20, 0, 0}, {0x1p20, 0x1p7, 0}}}, false},
        {"large scale below", {{{0, 0, 0}, {0x1p20, 0, 0}, {0x1p20, 0x1p7 * 0.99, 0}}}, true},
        {"collinear with a zero edge", {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(tri_is_needle(c.t), c.needle) << c.name;
}

} // namespace
