// The 2D booleans on profiles: orientation, the choice of the largest piece and its refusals, the
// piece counts of both subtractions (staged coincident and overlapping openings), degenerate holes
// dropped, unions, operands at very large and very small scales, and a slab profile of the
// sample models cut with an exact area.
#include "bool2d/bool2d.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/profile.hpp"

#include "profile_checks.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::bool2d;
using tessik::test::region_area;

// Counter-clockwise from (x0, y0) as long as x0 < x1 and y0 < y1, as in the calls below. Several
// tests compare rings point by point, so the starting corner matters as much as the winding.
Ring rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Takes the ring by value, so the caller's ring keeps its order. The last point comes first: the
// unit square turns into (0,1), (1,1), (1,0), (0,0), and its signed area changes sign.
Ring reversed(Ring r) {
    std::reverse(r.begin(), r.end());
    return r;
}

// With the default side the area is 100, the figure the expected areas of the cuts start from.
Profile2D square_host(double side = 10.0) {
    return Profile2D{rect(0, 0, side, side), {}};
}

std::string message(const Error& e) {
    return e.message();
}

// The convention for results: outer ring counter-clockwise, holes clockwise. Both comparisons are
// strict, so a ring of zero area fails as well.
void expect_normalised(const Profile2D& p) {
    EXPECT_GT(signed_area(p.outer), 0.0);
    for (const Ring& h : p.holes) EXPECT_LT(signed_area(h), 0.0);
}

// A ring whose signed area is zero has no winding to correct, so both functions must hand it back
// as it came. That covers the two-point ring and the three collinear points.
TEST(Bool2dOrientation, RingsAreReversedOnlyWhenWoundTheWrongWay) {
    struct Case {
        const char* name;
        Ring ring;
        bool ccw_reverses;
        bool cw_reverses;
    };
    const Case cases[] = {
        {"two points", {{0, 0}, {1, 1}}, false, false},
        {"zero area", {{0, 0}, {1, 0}, {2, 0}}, false, false},
        {"counter-clockwise square", rect(0, 0, 1, 1), false, true},
        {"clockwise square", reversed(rect(0, 0, 1, 1)), true, false},
    };
    for (const Case& c : cases) {
        // Whole rings are compared, not just the sign of the area: a wrongly wound ring has to
        // come back as its exact reversal, with no point moved, added or rotated to another start.
        EXPECT_EQ(ensure_ccw(c.ring), c.ccw_reverses ? reversed(c.ring) : c.ring) << c.name;
        EXPECT_EQ(ensure_cw(c.ring), c.cw_reverses ? reversed(c.ring) : c.ring) << c.name;
    }
    // Both real rings are wound against the convention, the outer clockwise and the hole
    // counter-clockwise, so each has to be turned. The outer was reversed once here, which is why
    // its path equals the plain rectangle again.
    const Profile2D host{reversed(rect(0, 0, 4, 4)), {rect(1, 1, 2, 2), {{3, 3}}}};
    const auto paths = profile_to_paths(host);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], rect(0, 0, 4, 4));
    EXPECT_EQ(paths[1], reversed(rect(1, 1, 2, 2)));
    // Hole rings pass unfiltered, short ones included.
    EXPECT_EQ(paths[2], (Ring{{3, 3}}));
}

TEST(Bool2dShapes, LargestShapeBecomesTheProfileAndEmptyChoicesFail) {
    const Ring big = rect(0, 0, 4, 4), small = rect(10, 10, 11, 11);
    {
        // The larger outer ring is clockwise, with a signed area of -16 against +1 for the small
        // square. A choice by signed area would take the small one, so the magnitude has to
        // decide.
        const std::vector<Shape> shapes{{small}, {reversed(big), big, {{1, 1}, {2, 1}}}};
        const auto p = shapes_to_profile(shapes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->outer, big);
        // The shape's second ring becomes a clockwise hole; the 2-point ring is dropped.
        ASSERT_EQ(p->holes.size(), 1u);
        EXPECT_EQ(p->holes[0], reversed(big));
    }
    {
        // Of equal shapes the first wins; a NaN area never wins.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The NaN shape stands first on purpose. Comparisons with NaN are false, so a search that
        // started from this shape's area as its best would not be able to leave it.
        const Ring nan_ring{{nan, 0}, {1, 0}, {1, 1}};
        const std::vector<Shape> shapes{{nan_ring}, {rect(0, 0, 1, 1)}, {rect(5, 5, 6, 6)}};
        const auto p = shapes_to_profile(shapes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->outer, rect(0, 0, 1, 1));
    }
    // With no shapes at all the choice fails with the same message as a cut that leaves nothing.
    const auto none = shapes_to_profile({});
    ASSERT_FALSE(none);
    EXPECT_EQ(message(none.error()),
              "Invalid profile: Boolean operation resulted in empty geometry");
    // The first shape has no rings and the second a two-point ring of no area, so neither is
    // larger. The first one stays chosen, and having no contours it gets an error of its own,
    // distinct from that of an empty list.
    const std::vector<Shape> empty_first{{}, {{{0, 0}, {1, 1}}}};
    const auto no_contours = shapes_to_profile(empty_first);
    ASSERT_FALSE(no_contours);
    EXPECT_EQ(message(no_contours.error()), "Invalid profile: Selected shape has no contours");
}

TEST(Bool2dSubtract, PieceCountsAndProfilesOfBothSubtractions) {
    // The area and the hole count describe the one profile that is returned, the largest piece,
    // while pieces counts everything the cut left. The two differ as soon as the host falls apart.
    struct Case {
        const char* name;
        std::vector<Ring> openings;
        std::size_t pieces;
        double area;
        std::size_t holes;
    };
    // The strip from x = 3 to 4 leaves 3 by 10 and 6 by 10, so two pieces and an area of 60. The
    // notch removes 5 by 2 inside the host, leaving 90. The corner case leaves two equal squares
    // of 25, so the figure holds whichever is returned. No two openings in a case overlap, so both
    // subtractions must give the same numbers.
    const Case cases[] = {
        {"inside", {rect(2, 2, 4, 4)}, 1, 96.0, 1},
        {"inside, clockwise", {reversed(rect(2, 2, 4, 4))}, 1, 96.0, 1},
        {"crossing side to side", {rect(3, -1, 4, 11)}, 2, 60.0, 0},
        {"two disjoint inside", {rect(1, 1, 2, 2), rect(6, 6, 8, 8)}, 1, 95.0, 2},
        {"notch from one side", {rect(-1, 4, 5, 6)}, 1, 90.0, 0},
        // What is left touches itself at one point only: two pieces, not one.
        {"leaving two squares meeting at a corner",
         {rect(5, -1, 11, 5), rect(-1, 5, 5, 11)},
         2,
         25.0,
         0},
    };
    for (const Case& c : cases) {
        for (const bool staged : {false, true}) {
            const std::string where = std::string(c.name) + (staged ? " staged" : " multiple");
            // Declared ahead of the branches because the two calls return different result types:
            // the staged one also carries the covered regions. The common checks below then run on
            // plain copies.
            Profile2D profile;
            std::size_t pieces = 0;
            if (staged) {
                auto r = subtract_staged_2d_counted(square_host(), c.openings);
                ASSERT_TRUE(r) << where << ": " << message(r.error());
                profile = r->profile, pieces = r->pieces;
                // Nothing of the openings is left in the cut profile.
                EXPECT_TRUE(r->covered.empty()) << where;
            } else {
                auto r = subtract_multiple_2d_counted(square_host(), c.openings);
                ASSERT_TRUE(r) << where << ": " << message(r.error());
                profile = r->profile, pieces = r->pieces;
            }
            EXPECT_EQ(pieces, c.pieces) << where;
            EXPECT_NEAR(region_area(profile), c.area, 1e-12) << where;
            EXPECT_EQ(profile.holes.size(), c.holes) << where;
            expect_normalised(profile);
        }
    }
}

TEST(Bool2dSubtract, NoUsableOpeningReturnsTheProfileUntouched) {
    // The host is clockwise so that a normalising pass would show: it would reverse the ring and
    // break the equality below.
    const Profile2D host{reversed(rect(0, 0, 3, 3)), {}};
    // One ring of two points and one of none. Neither bounds an area, so no opening is left to cut
    // with.
    const std::vector<Ring> openings{{{1, 1}, {2, 2}}, {}};
    const auto multiple = subtract_multiple_2d_counted(host, openings);
    ASSERT_TRUE(multiple);
    // A copy, not normalised: the library was not asked.
    EXPECT_EQ(multiple->profile, host);
    // The untouched host counts as one piece, so a caller can read more than one as a split
    // without treating this case apart.
    EXPECT_EQ(multiple->pieces, 1u);
    const auto staged = subtract_staged_2d_counted(host, openings);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->profile, host);
    EXPECT_EQ(staged->pieces, 1u);
    EXPECT_TRUE(staged->covered.empty());
}

TEST(Bool2dSubtract, OpeningCoveringEverythingIsRefused) {
    // The opening reaches 1 past the host on every side, so no edges coincide and nothing at all
    // remains. That is reported as an error, not as a profile with an empty outer ring.
    const std::vector<Ring> cover{rect(-1, -1, 11, 11)};
    const std::string empty = "Invalid profile: Boolean operation resulted in empty geometry";
    const auto multiple = subtract_multiple_2d_counted(square_host(), cover);
    ASSERT_FALSE(multiple);
    EXPECT_EQ(message(multiple.error()), empty);
    const auto staged = subtract_staged_2d_counted(square_host(), cover);
    ASSERT_FALSE(staged);
    EXPECT_EQ(message(staged.error()), empty);
}

TEST(Bool2dSubtract, StagedCoincidentOpeningsCancelAndStayCovered) {
    // In the staged reading a point covered by an even number of openings counts as not cut. The
    // same square given twice therefore leaves the full 100 and no hole.
    const std::vector<Ring> twice{rect(2, 2, 4, 4), rect(2, 2, 4, 4)};
    const auto staged = subtract_staged_2d_counted(square_host(), twice);
    ASSERT_TRUE(staged) << message(staged.error());
    EXPECT_EQ(staged->pieces, 1u);
    EXPECT_TRUE(staged->profile.holes.empty());
    EXPECT_NEAR(region_area(staged->profile), 100.0, 1e-12);
    // The 2 by 2 square that both openings claim is still material in the returned profile, and
    // covered is where the caller learns of it.
    ASSERT_EQ(staged->covered.size(), 1u);
    EXPECT_NEAR(region_area(staged->covered[0]), 4.0, 1e-12);
    expect_normalised(staged->covered[0]);
    // Read non-zero, the same two openings make one hole.
    const auto multiple = subtract_multiple_2d_counted(square_host(), twice);
    ASSERT_TRUE(multiple);
    EXPECT_EQ(multiple->pieces, 1u);
    ASSERT_EQ(multiple->profile.holes.size(), 1u);
    EXPECT_NEAR(region_area(multiple->profile), 96.0, 1e-12);
}

TEST(Bool2dSubtract, StagedOverlappingOpeningsLeaveTheirCommonPartAsAnIsland) {
    // Two 3 by 3 squares share the unit square from 4 to 5. Covered twice, it survives the staged
    // cut as a piece of its own inside the hole, hence two pieces.
    const std::vector<Ring> overlapping{rect(2, 2, 5, 5), rect(4, 4, 7, 7)};
    const auto staged = subtract_staged_2d_counted(square_host(), overlapping);
    ASSERT_TRUE(staged) << message(staged.error());
    EXPECT_EQ(staged->pieces, 2u);
    // The main piece is the host less both openings' union seen even-odd: its hole's area is
    // the two openings less their common square.
    EXPECT_NEAR(region_area(staged->profile), 100.0 - (9.0 + 9.0 - 1.0), 1e-12);
    EXPECT_EQ(staged->profile.holes.size(), 1u);
    // The island is not part of the returned piece, so none of the opened area is left in the
    // profile and covered is empty, unlike with coincident openings.
    EXPECT_TRUE(staged->covered.empty());
    const auto multiple = subtract_multiple_2d_counted(square_host(), overlapping);
    ASSERT_TRUE(multiple);
    EXPECT_EQ(multiple->pieces, 1u);
    // The union removes 9 + 9 - 1 = 17 here too. Both subtractions return a profile of 83 and
    // differ in the piece count, because this one cuts the common square away.
    EXPECT_NEAR(region_area(multiple->profile), 83.0, 1e-12);
}

TEST(Bool2dSubtract, HolesOfNoAreaAreDropped) {
    // 1e-5 by 1e-6: an area of 1e-11, kept by the clipper, dropped as degenerate.
    const std::vector<Ring> tiny{rect(5, 5, 5 + 1e-5, 5 + 1e-6)};
    const auto r = subtract_multiple_2d_counted(square_host(), tiny);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pieces, 1u);
    EXPECT_TRUE(r->profile.holes.empty());
    // Just above the limit the hole stays.
    const std::vector<Ring> small{rect(5, 5, 5 + 1e-4, 5 + 1e-5)};
    const auto kept = subtract_multiple_2d_counted(square_host(), small);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->profile.holes.size(), 1u);
}

TEST(Bool2dSubtract, HostHolesTakePartInTheCut) {
    // An opening that runs into the host's hole merges with it.
    const Profile2D host{rect(0, 0, 10, 10), {rect(2, 2, 4, 4)}};
    const std::vector<Ring> openings{rect(3, 3, 6, 6)};
    const auto r = subtract_multiple_2d_counted(host, openings);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pieces, 1u);
    ASSERT_EQ(r->profile.holes.size(), 1u);
    // The hole's 4 and the opening's 9 share the unit square from 3 to 4, so 12 is removed and 88
    // stays. Two separate holes would count that square twice.
    EXPECT_NEAR(region_area(r->profile), 100.0 - (4.0 + 9.0 - 1.0), 1e-12);
}

TEST(Bool2dSubtract, AreasStayExactAtLargeAndSmallScales) {
    for (const double scale : {1e-6, 1e-3, 1.0, 1e3, 1e6, 1e9}) {
        // The offset keeps the host away from the origin, so its coordinates are not round zeros
        // at any scale.
        const double off = 3.0 * scale;
        const Profile2D host{rect(off, off, off + 10 * scale, off + 10 * scale), {}};
        const std::vector<Ring> openings{
            rect(off + 1 * scale, off + 1 * scale, off + 3 * scale, off + 2 * scale)};
        // In units of the scale the host is 10 by 10 and the opening 2 by 1, which gives the 98
        // below. The hole's real area is 2e-12 at scale 1e-6 but 2e-6 at 1e-3, on either side of
        // the area limit for holes.
        const auto r = subtract_multiple_2d_counted(host, openings);
        ASSERT_TRUE(r) << scale;
        EXPECT_EQ(r->pieces, 1u) << scale;
        // Holes are filtered by absolute area, so the smallest scale loses its hole.
        EXPECT_EQ(r->profile.holes.size(), scale > 1e-5 ? 1u : 0u) << scale;
        if (scale > 1e-5) {
            EXPECT_NEAR(region_area(r->profile) / (scale * scale), 98.0, 1e-12) << scale;
        }
    }
}

TEST(Bool2dSubtract, NonFiniteOperandsAreRefusedNotCut) {
    const double inf = std::numeric_limits<double>::infinity();
    // The ring has three points, so it is not left out as too short. If it were, the host would
    // come back untouched and the call would succeed.
    const std::vector<Ring> openings{{{1, 1}, {inf, 1}, {2, 2}}};
    const auto multiple = subtract_multiple_2d_counted(square_host(), openings);
    ASSERT_FALSE(multiple);
    EXPECT_EQ(message(multiple.error()),
              "Invalid profile: Boolean operation resulted in empty geometry");
    EXPECT_FALSE(subtract_staged_2d_counted(square_host(), openings));
    // The union returns a plain list with no error channel, so a refusal shows as an empty result.
    EXPECT_TRUE(union_contours_to_shapes(openings).empty());
}

TEST(Bool2dUnion, PiecesOfTheUnion) {
    EXPECT_EQ(
        union_contours_to_shapes(std::vector<Ring>{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}).size(), 0u);
    // The second square is clockwise. If the windings were summed as given, the common unit square
    // would come to zero and open a hole; instead the area is 4 + 4 - 1 = 7 with no hole.
    const auto overlapping =
        union_contours_to_shapes(std::vector<Ring>{rect(0, 0, 2, 2), reversed(rect(1, 1, 3, 3))});
    ASSERT_EQ(overlapping.size(), 1u);
    EXPECT_TRUE(overlapping[0].holes.empty());
    EXPECT_NEAR(region_area(overlapping[0]), 7.0, 1e-12);
    expect_normalised(overlapping[0]);
    const auto disjoint =
        union_contours_to_shapes(std::vector<Ring>{rect(0, 0, 1, 1), rect(5, 5, 7, 7)});
    ASSERT_EQ(disjoint.size(), 2u);
    // The sum of 1 and 4 is checked because the order of the pieces is not part of what this test
    // fixes.
    EXPECT_NEAR(region_area(disjoint[0]) + region_area(disjoint[1]), 5.0, 1e-12);
    // Four bars closing a frame: one piece with a clockwise hole.
    const auto frame = union_contours_to_shapes(
        std::vector<Ring>{rect(0, 0, 4, 1), rect(3, 0, 4, 4), rect(0, 3, 4, 4), rect(0, 0, 1, 4)});
    ASSERT_EQ(frame.size(), 1u);
    ASSERT_EQ(frame[0].holes.size(), 1u);
    // The outline is 4 by 4 and the opening 2 by 2, so 16 - 4 = 12. The bars overlap at the
    // corners, which must count once.
    EXPECT_NEAR(region_area(frame[0]), 12.0, 1e-12);
    expect_normalised(frame[0]);
}

TEST(Bool2dSample, SlabProfileLessAnInnerSquareKeepsItsExactArea) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                      "geometry-cases/732--slab--segfault.ifc");
    tessik::core::EntityDecoder decoder(bytes);
    const auto entity = decoder.decode_by_id(12809);
    ASSERT_TRUE(entity);
    ProfileProcessor processor;
    processor.reset(tessellation::TessellationQuality::Medium);
    const auto regions = processor.regions_with_depth(*entity, decoder, 0, false);
    ASSERT_TRUE(regions) << message(regions.error());
    ASSERT_EQ(regions->size(), 1u);
    // In metres: the slab spans about 1.2 by 5.6 m, with a round hole near one end.
    Profile2D slab = (*regions)[0];
    const double unit = decoder.length_unit_scale();
    // The outer ring and the holes must be scaled by the same factor, because the square cut below
    // is given in metres.
    for (Vec2d& p : slab.outer) p = {p.x * unit, p.y * unit};
    for (Ring& h : slab.holes)
        for (Vec2d& p : h) p = {p.x * unit, p.y * unit};
    ASSERT_EQ(slab.holes.size(), 1u);
    const std::vector<Ring> square{rect(-0.5, 1.4, -0.3, 1.6)};
    // The square is 0.2 by 0.2, an area of 0.04, and it lies wholly in the material. Measuring the
    // rest from the slab itself keeps the figure independent of how finely the round hole is
    // divided.
    const double expected = region_area(slab) - 0.04;
    for (const bool staged : {false, true}) {
        std::size_t pieces = 0;
        Profile2D cut;
        if (staged) {
            auto r = subtract_staged_2d_counted(slab, square);
            ASSERT_TRUE(r) << message(r.error());
            pieces = r->pieces, cut = r->profile;
        } else {
            auto r = subtract_multiple_2d_counted(slab, square);
            ASSERT_TRUE(r) << message(r.error());
            pieces = r->pieces, cut = r->profile;
        }
        EXPECT_EQ(pieces, 1u) << staged;
        // The round hole and the new square stay apart. Had they merged, one hole would remain and
        // the area would be off by the part they share.
        EXPECT_EQ(cut.holes.size(), 2u) << staged;
        EXPECT_NEAR(region_area(cut), expected, 1e-9) << staged;
        expect_normalised(cut);
    }
}

} // namespace
