/*
 * Runs settle_holes over a table of hole sets and checks both of its results: the keep list it
 * edits in place and the error it returns. Every table case puts one shared outer ring at index 0
 * and its holes from index 1 on, so the expected numbers are ring indices. Separate tests cover a
 * lone hole, the key of one quadrilateral listed in different ways, and the even-odd point test.
 * Rings are flat x, y lists that do not repeat their first vertex at the end.
 */
#include "triangulation/hole_overlap.hpp"
#include "triangulation/ring_geom.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace tessik::geometry::triangulation;
using hole_overlap::BUDGET_MESSAGE;
using hole_overlap::OVERLAP_MESSAGE;

namespace {

using Ring = std::vector<double>;

// Corners run counter-clockwise from (x, y): square(0, 0, 1) gives (0,0), (1,0), (1,1), (0,1).
Ring square(double x, double y, double s) {
    return {x, y, x + s, y, x + s, y + s, x, y + s};
}

// Spans -100 to 100 on both axes, so it encloses every hole in the tests below.
const Ring OUTER = square(-100, -100, 200);
// High enough that the budget decides none of the cases using it. The shifted one has to be 64
// bits wide, as a 32-bit int cannot be shifted by 40.
constexpr std::uint64_t LARGE_BUDGET = std::uint64_t{1} << 40;

struct SettleCase {
    const char* name;
    std::vector<Ring> holes; // ring indices 1 ... n
    std::uint64_t budget;
    std::vector<std::size_t> settled; // expected keep list, also after a failure
    const char* error;                // nullptr on success
};

TEST(HoleOverlap, SettleHolesTable) {
    const Ring a = square(0, 0, 1);
    // Starts at the corner opposite (0, 0) and runs clockwise, so both start and direction differ
    // from `a`.
    const Ring a_reversed_rotated = {1, 1, 1, 0, 0, 0, 0, 1};
    // -0.0 equals 0 but has other bits, so a comparison by bytes would keep this copy.
    const Ring a_negative_zero = {-0.0, 0, 1, 0, 1, 1, -0.0, 1};
    // Not an exact duplicate, so both indices stay, and the shift of 1e-8 is too small for an
    // overlap error.
    const Ring a_nudged = {1e-8, 0, 1 + 1e-8, 0, 1 + 1e-8, 1, 1e-8, 1};
    // Passes twice through its smallest vertex (0, 0); listed again from that vertex's second
    // occurrence it gets another key.
    const Ring twice = {0, 0, 2, 1, 2, 2, 0, 0, 1, 3, 0, 3};
    const Ring twice_rotated = {0, 0, 1, 3, 0, 3, 0, 0, 2, 1, 2, 2};
    // The zero-budget cases turn on x ranges: [0,1], [2,3] and [4,5] do not meet and pass, while
    // [0,1] and [0.5,1.5] meet and fail although those squares lie 4 apart in y.
    const std::vector<SettleCase> cases = {
        {"no hole", {}, 0, {}, nullptr},
        {"one hole", {a}, 0, {1}, nullptr},
        {"same hole twice", {a, a}, LARGE_BUDGET, {1}, nullptr},
        {"copy from another vertex, other direction",
         {a, a_reversed_rotated},
         LARGE_BUDGET,
         {1},
         nullptr},
        {"copy differing in the sign of zero", {a, a_negative_zero}, LARGE_BUDGET, {1}, nullptr},
        {"repeated smallest vertex keeps both",
         {twice, twice_rotated},
         LARGE_BUDGET,
         {1, 2},
         nullptr},
        {"copy moved within the tolerance", {a, a_nudged}, LARGE_BUDGET, {1, 2}, nullptr},
        {"shared edge", {a, square(1, 0, 1)}, LARGE_BUDGET, {1, 2}, nullptr},
        {"shared vertex", {a, square(1, 1, 1)}, LARGE_BUDGET, {1, 2}, nullptr},
        {"side by side", {a, square(1.5, 0, 1)}, LARGE_BUDGET, {1, 2}, nullptr},
        {"crossing boundaries", {a, square(0.5, 0.5, 1)}, LARGE_BUDGET, {1, 2}, OVERLAP_MESSAGE},
        {"small hole inside a larger one",
         {square(0, 0, 10), square(4, 4, 1)},
         LARGE_BUDGET,
         {1, 2},
         OVERLAP_MESSAGE},
        {"overlap below the tolerance", {a, square(1 - 1e-7, 0, 1)}, LARGE_BUDGET, {1, 2}, nullptr},
        {"disjoint x ranges spend no work",
         {a, square(2, 0, 1), square(4, 0, 1)},
         0,
         {1, 2, 3},
         nullptr},
        {"budget 0 with meeting x ranges", {a, square(0.5, 5, 1)}, 0, {1, 2}, BUDGET_MESSAGE},
        {"budget reported before the overlap", {a, square(0.5, 0.5, 1)}, 1, {1, 2}, BUDGET_MESSAGE},
        {"duplicate removed before a failure",
         {a, a, square(0.5, 0.5, 1)},
         LARGE_BUDGET,
         {1, 3},
         OVERLAP_MESSAGE},
    };
    for (const auto& c : cases) {
        std::vector<Ring> rings{OUTER};
        rings.insert(rings.end(), c.holes.begin(), c.holes.end());
        std::vector<std::size_t> keep;
        for (std::size_t k = 1; k < rings.size(); ++k) keep.push_back(k);
        const auto result = hole_overlap::settle_holes(rings, keep, c.budget);
        // Compared before the error, since a duplicate has to be gone even when the call fails:
        // `a`, `a` and a crossing square leave {1, 3}.
        EXPECT_EQ(keep, c.settled) << c.name;
        if (c.error == nullptr) {
            // The streamed operands are evaluated only if the check fails, so error() is not
            // called on a success.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

TEST(HoleOverlap, OneListedHoleIsNotEvenDeduplicated) {
    const std::vector<Ring> rings{OUTER, square(0, 0, 1)};
    std::vector<std::size_t> keep{1};
    // A lone hole has no partner to be compared with, so a budget of 0 is enough.
    ASSERT_TRUE(hole_overlap::settle_holes(rings, keep, 0).has_value());
    EXPECT_EQ(keep, (std::vector<std::size_t>{1}));
}

TEST(HoleOverlap, CanonicalKeyIgnoresStartAndDirection) {
    const Ring a = {3, 1, 5, 2, 4, 4, 2, 3};
    // Begins at the third vertex of `a` in the same direction; `reversed` begins at its last
    // vertex and runs backwards.
    const Ring rotated = {4, 4, 2, 3, 3, 1, 5, 2};
    const Ring reversed = {2, 3, 4, 4, 5, 2, 3, 1};
    EXPECT_EQ(hole_overlap::canonical_key(a), hole_overlap::canonical_key(rotated));
    EXPECT_EQ(hole_overlap::canonical_key(a), hole_overlap::canonical_key(reversed));
    EXPECT_NE(hole_overlap::canonical_key(a), hole_overlap::canonical_key(square(0, 0, 1)));
}

TEST(RingGeom, PointInRingEvenOdd) {
    // At y = 2 the sides lie at x = 0, 1, 2 and 3. From x = 1.5 a ray to the right crosses two of
    // them, so the notch is outside; from 0.5 it crosses three, so the arm is inside.
    const Ring u = {0, 0, 3, 0, 3, 3, 2, 3, 2, 1, 1, 1, 1, 3, 0, 3}; // a U open at the top
    const struct {
        Ring ring;
        double x, y;
        bool inside;
    } cases[] = {
        {u, 0.5, 2.0, true},
        {u, 1.5, 2.0, false},
        {u, 2.5, 0.5, true},
        {u, 4.0, 0.5, false},
        {{0, 0, 1, 1}, 0.5, 0.5, false},         // two vertices contain nothing
        {{0, 0, 2, 0, 0, 2, 7}, 0.5, 0.5, true}, // a trailing odd value is ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(ring_geom::point_in_ring(c.ring, c.x, c.y), c.inside) << c.x << ", " << c.y;
}

} // namespace
