// The broad phase among the segments and points of one source triangle: boxes from interval
// lambdas that always enclose their exact point, items without a box returned by every query.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/arrangement/mixed/broadphase.hpp"
#include "kernel/rational.hpp"

namespace {

using namespace tessik::geometry::kernel;
using namespace tessik::geometry::kernel::arrangement::mixed::broadphase;
using Indices = std::vector<std::size_t>;

Aabb box(Point3 lo, Point3 hi) {
    return {lo, hi};
}

// An explicit point is known exactly, yet its box still grows by one representable double on each
// side, so the point lies strictly inside. For x = 1 the box runs from nextafter(1, -inf) to
// nextafter(1, inf).
TEST(MixedBroadphase, ExplicitPointsGetOneStepOutward) {
    const auto b = Candidates::points(Explicit{{1, -2, 0}});
    ASSERT_TRUE(b);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(b->min, (Point3{std::nextafter(1.0, -inf), std::nextafter(-2.0, -inf),
                              -std::numeric_limits<double>::denorm_min()}));
    EXPECT_EQ(b->max, (Point3{std::nextafter(1.0, inf), std::nextafter(-2.0, inf),
                              std::numeric_limits<double>::denorm_min()}));
    // Around zero the neighbouring doubles are the smallest subnormals, 2^-1074 on either side, so
    // even the origin gets a box with some width on each axis.
    const auto zero = Candidates::points(Explicit{{0, 0, 0}});
    ASSERT_TRUE(zero);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(zero->min[k], -0x1p-1074);
        EXPECT_EQ(zero->max[k], 0x1p-1074);
    }
}

TEST(MixedBroadphase, ImplicitBoxesEncloseTheExactPoint) {
    // The line through (0.1, 0.2, -1) and (0.3, 0.7, 5) met with the plane z = 1/3.
    const Lpi p{{0.1, 0.2, -1}, {0.3, 0.7, 5}, {0, 0, 1.0 / 3}, {1, 0, 1.0 / 3}, {0, 1, 1.0 / 3}};
    const auto b = Candidates::points(p);
    ASSERT_TRUE(b);
    const rational::ExactPoint e = rational::point_of(p);
    // The differences are taken in exact rationals, so no rounding can hide a box that misses the
    // point by one step. Positive on both sides means strict enclosure.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ((e[k] - ExactRational(b->min[k])).sign(), Sign::Positive);
        EXPECT_EQ((ExactRational(b->max[k]) - e[k]).sign(), Sign::Positive);
    }
    // A segment's box covers both ends: its low x is no higher than the low x of p's own box, and
    // its high x passes 5 because the explicit end is widened too.
    const auto seg = Candidates::unvalidated(Explicit{{5, 5, 5}}, p);
    ASSERT_TRUE(seg);
    EXPECT_LE(seg->min[0], b->min[0]);
    EXPECT_GT(seg->max[0], 5.0);
}

TEST(MixedBroadphase, NoBoxForDegenerateOrNonFinitePoints) {
    // A line parallel to its plane: the denominator is exactly zero.
    const Lpi parallel{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_FALSE(Candidates::points(parallel));
    EXPECT_FALSE(Candidates::points(Explicit{{std::nan(""), 0, 0}}));
    EXPECT_FALSE(Candidates::unvalidated(
        Explicit{{0, 0, 0}}, Explicit{{std::numeric_limits<double>::infinity(), 0, 0}}));
    // The denominator interval [-1, 1] contains zero, so the quotient has no finite bounds and the
    // segment gets no box.
    interval::IntervalLambda straddling{};
    straddling.d = {-1, 1};
    const interval::IntervalLambda one = interval::lambda_of(Explicit{{0, 0, 0}});
    EXPECT_FALSE(segment_bounds(straddling, one));
    // Here the unusable lambda is the second argument: one bad end is enough, on either side.
    interval::IntervalLambda zero_d{};
    EXPECT_FALSE(segment_bounds(one, zero_d));
}

TEST(MixedBroadphase, QueriesReturnBoundedHitsAndEveryUnboundedItem) {
    const Candidates empty = Candidates::from_boxes({});
    EXPECT_TRUE(empty.bounded.empty() && empty.unbounded.empty());
    EXPECT_EQ(empty.bvh.root, tessik::geometry::kernel::broadphase::NONE);
    EXPECT_TRUE(empty.overlapping(box({0, 0, 0}, {1, 1, 1})).empty());
    EXPECT_TRUE(empty.overlapping(std::nullopt).empty());

    // An item without a box can never be ruled out, so both come back although no box was there to
    // be hit.
    const Candidates none = Candidates::from_boxes({std::nullopt, std::nullopt});
    EXPECT_EQ(none.overlapping(box({0, 0, 0}, {1, 1, 1})), (Indices{0, 1}));

    const Candidates c =
        Candidates::from_boxes({box({0, 0, 0}, {1, 1, 1}), std::nullopt, box({5, 5, 5}, {6, 6, 6}),
                                box({1, 0, 0}, {2, 1, 1})});
    EXPECT_EQ(c.bounded, (Indices{0, 2, 3}));
    EXPECT_EQ(c.unbounded, (Indices{1}));
    // One slot per input item, the missing box included, so the indices in bounded and unbounded
    // count input positions.
    ASSERT_EQ(c.boxes.size(), 4u);
    // The first and last boxes only touch: candidates of each other.
    EXPECT_EQ(c.overlapping(box({1, 0.5, 0.5}, {1, 0.5, 0.5})), (Indices{0, 1, 3}));
    // Only box 2 is hit; item 1 joins it as unbounded, and the result is in ascending order.
    EXPECT_EQ(c.overlapping(box({5.5, 5.5, 5.5}, {7, 7, 7})), (Indices{1, 2}));
    EXPECT_EQ(c.overlapping(box({9, 9, 9}, {10, 10, 10})), (Indices{1}));
    // A query without a box can rule nothing out either, so it gets the whole list.
    EXPECT_EQ(c.overlapping(std::nullopt), (Indices{0, 1, 2, 3}));
}

} // namespace
