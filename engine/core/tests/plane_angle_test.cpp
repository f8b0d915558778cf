/*
 * Checks how a compound angle, a list of degrees, minutes, seconds and optional millionths of a
 * second, becomes decimal degrees. The sign is the delicate part: an INTEGER has no negative zero,
 * so "-0" as a component loses its minus once read as a number. A second function therefore looks
 * for a literal -0 in the written record, and a third applies what it found to the computed angle.
 * The last test runs the three in that order.
 */
#include "georef/georef_parse.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace gp = tessik::core::georef::georef_parse;
using Items = std::vector<std::optional<double>>;

TEST(CompoundPlaneAngle, AddsDegreesMinutesSecondsAndMillionths) {
    struct Case {
        // An empty optional stands for a component that has no number.
        Items items;
        std::optional<double> degrees;
    };
    // One component below zero makes the whole angle negative, and the others add to its size:
    // -51, 30, 0 is -51.5 and not -50.5. Of the fourth component, 500000 millionths are half a
    // second, or 0.5 / 3600 degrees. At least three components are needed and the first four may
    // not be empty, but an empty fifth is ignored.
    const Case cases[] = {
        {{51, 30, 0}, 51.5},
        {{51, 30, 0, 500000}, 51.50013888888889},
        {{-51, 30, 0}, -51.5},
        {{-51, -30, 0}, -51.5},
        {{0, -30, 0}, -0.5},
        {{0, 0, -0.0, -0.0}, 0.0}, // negative zero is not below zero
        {{-0.0, 30, 0}, 0.5},
        {{100, 0, 0}, 100.0}, // no range check
        {{400, 0, 0}, 400.0},
        {{1, 2, 3, 4, std::nullopt}, 1.0 + 2.0 / 60.0 + (3.0 + 4.0 / 1e6) / 3600.0},
        {{51, 30}, std::nullopt},
        {{}, std::nullopt},
        {{51, 30, 0, std::nullopt}, std::nullopt},
        {{51, std::nullopt, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = gp::compound_plane_angle_degrees(c.items);
        ASSERT_EQ(got.has_value(), c.degrees.has_value()) << c.items.size();
        if (got) {
            EXPECT_EQ(*got, *c.degrees);
            // Equality treats 0.0 and -0.0 as the same, so the sign is checked separately.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.degrees)) << *got;
        }
    }
}

// RefLatitude is attribute 9 and RefLongitude attribute 10 of IfcSite.
std::string site(const std::string& latitude, const std::string& longitude) {
    // Positions count from zero: the quoted id is 0, .ELEMENT. is 8, and the two angles follow as
    // 9 and 10.
    return "#5=IFCSITE('2O2Fr$t4X7Zf8NOew3FNr2',#2,'Site',$,$,#6,$,$,.ELEMENT.," + latitude + "," +
           longitude + ",12.5,$,$);";
}

TEST(CompoundPlaneAngle, FindsLiteralNegativeZeroInTheWrittenRecord) {
    struct Case {
        std::string record;
        // The attribute to search. A -0 in the neighbouring attribute must not count, and a
        // position past the last attribute gives false.
        std::size_t position;
        bool literal;
    };
    // The component has to be exactly the INTEGER -0, with blanks or comments allowed around it.
    // The REAL "-0." and the spelling "-00" don't count, nor does a -0 inside a comment.
    const Case cases[] = {
        {site("(-0,30,0)", "(4,0,0)"), 9, true},
        {site("(-0,30,0)", "(4,0,0)"), 10, false},
        {site("(4,0,0)", "(0,0,0,-0)"), 10, true},
        {site("( -0 ,30,0)", "(4,0,0)"), 9, true},
        {site("(/* a */-0/* b */,30,0)", "(4,0,0)"), 9, true},
        {site("(-0.,30,0)", "(4,0,0)"), 9, false},
        {site("(-00,30,0)", "(4,0,0)"), 9, false},
        {site("(0,30,0)", "(4,0,0)"), 9, false},
        {site("(0,/* -0 */30,0)", "(4,0,0)"), 9, false},
        {site("$", "(4,0,0)"), 9, false},
        {site("", "(4,0,0)"), 9, false},
        {site("((-0),30,0)", "(4,0,0)"), 9, false}, // only top-level components count
        {site("(-0,30,0)", "(4,0,0)"), 40, false},
        // Comments between the attributes and before the first parenthesis.
        {"#5= /* IFCX( */ IFCSITE('g',#2,'S',$,$,#6,$,$,.ELEMENT., /* , */ (0,-0,0),(1,0,0));", 9,
         true},
        // Commas and parentheses inside a quoted text do not split attributes.
        {"#5=IFCSITE('g',#2,'a,(b''c)',$,$,#6,$,$,.ELEMENT.,(-0,0,0),(1,0,0));", 9, true},
        {"#5=IFCSITE('g',#2,'a,(b''c)',$,$,#6,$,$,.ELEMENT.,(0,0,0),(-0,0,0));", 9, false},
        // Unterminated record text: the walk stops without an answer.
        {"#5=IFCSITE('g',#2,'unclosed,$,$,#6,$,$,.ELEMENT.,(-0,0,0)", 9, false},
        {"#5=IFCSITE('g',#2,$,$,$,#6,$,$,.ELEMENT.,(-0,0,0", 9, false},
        {"#5=IFCSITE", 0, false},
        {"#5=/* IFCSITE(", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gp::compound_angle_has_literal_negative_zero(c.record, c.position), c.literal)
            << c.record << " at " << c.position;
}

TEST(CompoundPlaneAngle, LiteralNegativeZeroTurnsTheSiteAngleNegative) {
    struct Case {
        Items items;
        std::string written;
        double from_numbers;
        double site_angle;
    };
    // In the first row the numbers alone give 0.5, and the written -0 turns that into -0.5. In the
    // second the angle is zero and becomes -0.0. In the third the -30 has already made the angle
    // negative and there is no literal -0, so nothing is flipped a second time.
    const Case cases[] = {
        {{-0.0, 30, 0}, "(-0,30,0)", 0.5, -0.5},
        {{0, 0, 0}, "(0,0,-0)", 0.0, -0.0},
        {{0, -30, 0}, "(0,-30,0)", -0.5, -0.5},
        {{51, 30, 0}, "(51,30,0)", 51.5, 51.5},
    };
    for (const auto& c : cases) {
        const auto degrees = gp::compound_plane_angle_degrees(c.items);
        ASSERT_TRUE(degrees.has_value());
        EXPECT_EQ(*degrees, c.from_numbers);
        const bool literal =
            gp::compound_angle_has_literal_negative_zero(site(c.written, "(1,0,0)"), 9);
        const double angle = gp::apply_literal_negative_zero(*degrees, literal);
        EXPECT_EQ(angle, c.site_angle) << c.written;
        // Needed for the row that ends in -0.0, which the comparison above would also accept as
        // 0.0.
        EXPECT_EQ(std::signbit(angle), std::signbit(c.site_angle)) << c.written;
    }
}

} // namespace
