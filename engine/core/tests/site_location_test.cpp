/*
 * Reads the reference location of an IFCSITE record from STEP text through EntityDecoder and
 * compares the degrees and elevation exactly. The result has two layers that the tests keep apart:
 * the outer one fails on a decoder error, the inner optional is empty when the record decodes but
 * an angle is missing or unusable. The first two tests go through site_ref_location with an
 * express id; the last calls the angle conversion directly on a decoded entity and an attribute
 * position.
 */
#include "georef/georef_site.hpp"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "georef/georef_parse.hpp"
#include "georef_test_support.hpp"

using namespace tessik::core;
namespace gs = tessik::core::georef::georef_site;

namespace {

// The arguments are pasted in as raw STEP text, so a caller can pass lists, typed values or wrong
// types. They land at zero-based attribute positions 9, 10 and 11; the default "$" leaves the
// elevation unset, which reads as 0.0.
std::string site(const std::string& latitude, const std::string& longitude,
                 const std::string& elevation = "$") {
    return "#5=IFCSITE('2O2Fr$t4X7Zf8NOew3FNr2',$,'Site',$,$,$,$,$,.ELEMENT.," + latitude + "," +
           longitude + "," + elevation + ",$,$);";
}

// -0.0 and 0.0 compare equal, so the sign bit needs its own check; without it a lost negative zero
// would pass.
void expect_same(double got, double want, const std::string& what) {
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << what << ": " << got;
}

TEST(SiteReferenceLocation, ReadsDecodedAnglesAndTheWrittenNegativeZero) {
    struct Case {
        std::string record;
        std::optional<gs::SiteRefLocation> location;
    };
    // A minus on one part makes the whole angle negative: (0,-30,0) gives -0.5, and so does
    // (-0,30,0). The fourth part counts millionths of a second: 51 + 30/60 + 0.5/3600 =
    // 51.50013888888889.
    const Case cases[] = {
        {site("(51,30,0)", "(7,0,0)"), gs::SiteRefLocation{51.5, 7.0, 0.0}},
        {site("(51,30,0,500000)", "(7,0,0)"), gs::SiteRefLocation{51.50013888888889, 7.0, 0.0}},
        {site("(-51,30,0)", "(-51,-30,0)"), gs::SiteRefLocation{-51.5, -51.5, 0.0}},
        {site("(0,-30,0)", "(-0,30,0)"), gs::SiteRefLocation{-0.5, -0.5, 0.0}},
        {site("(0,0,0,-0)", "(0,0,0)"), gs::SiteRefLocation{-0.0, 0.0, 0.0}},
        {site("(0,0,0)", "(/* -0 */0,0,0)"), gs::SiteRefLocation{0.0, 0.0, 0.0}},
        {site("(-0.,0,0)", "(-00,0,0)"), gs::SiteRefLocation{0.0, 0.0, 0.0}},
        // REALs and typed numbers are read too.
        {site("(51.,30.,0.)", "(IFCINTEGER(7),0,0)"), gs::SiteRefLocation{51.5, 7.0, 0.0}},
        // No range check.
        {site("(100,0,0)", "(400,0,0)"), gs::SiteRefLocation{100.0, 400.0, 0.0}},
        {site("(1,0,0)", "(2,0,0)", "IFCLENGTHMEASURE(12.5)"), gs::SiteRefLocation{1.0, 2.0, 12.5}},
        {site("(1,0,0)", "(2,0,0)", "7"), gs::SiteRefLocation{1.0, 2.0, 7.0}},
        {site("(1,0,0)", "(2,0,0)", "'high'"), gs::SiteRefLocation{1.0, 2.0, 0.0}},
        // Fewer than twelve attributes: no elevation.
        {"#5=IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(1,0,0),(2,0,0));",
         gs::SiteRefLocation{1.0, 2.0, 0.0}},
        {site("(51,30)", "(7,0,0)"), std::nullopt},
        {site("(51,30,0,$)", "(7,0,0)"), std::nullopt},
        {site("(51,30,0)", "$"), std::nullopt},
        {site("(51,'x',0)", "(7,0,0)"), std::nullopt},
        {"#5=IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(1,0,0));", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string bytes = tessik::test::step_file(c.record);
        EntityDecoder decoder(bytes);
        const auto got = gs::site_ref_location(decoder, 5);
        ASSERT_TRUE(got.has_value()) << c.record << ": " << got.error().message();
        // Both sides must agree on presence before the inner optional is dereferenced below.
        ASSERT_EQ(got->has_value(), c.location.has_value()) << c.record;
        if (!c.location) continue;
        expect_same((*got)->latitude, c.location->latitude, c.record);
        expect_same((*got)->longitude, c.location->longitude, c.record);
        EXPECT_EQ((*got)->elevation, c.location->elevation) << c.record;
    }
}

TEST(SiteReferenceLocation, ReturnsTheDecoderErrors) {
    // Record #6 can be found by its id but holds "?", which is no STEP value, so its error must be
    // a ParseError and differ from the one for the absent id 404.
    const std::string bytes =
        tessik::test::step_file(site("(1,0,0)", "(2,0,0)") + "\n#6=IFCSITE('g',$,'S',?);");
    EntityDecoder decoder(bytes);
    const auto missing = gs::site_ref_location(decoder, 404);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Error::not_found(404));
    EXPECT_EQ(missing.error().message(), Error::not_found(404).message());
    const auto broken = gs::site_ref_location(decoder, 6);
    ASSERT_FALSE(broken.has_value());
    ASSERT_TRUE(broken.error().is<ParseError>());
    EXPECT_NE(broken.error(), Error::not_found(6));
}

TEST(CompoundPlaneAngle, ReadsTheDecodedAttributeAtAPosition) {
    const std::string bytes = tessik::test::step_file(
        "#1=IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(51,30,0,500000),(IFCREAL(-4.5),0,0),"
        "IFCLABEL('x'),(1,2,3,4,5));");
    EntityDecoder decoder(bytes);
    const auto entity = decoder.decode_by_id(1);
    ASSERT_TRUE(entity.has_value());
    namespace gp = tessik::core::georef::georef_parse;
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 9), 51.50013888888889);
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 10), -4.5);
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 11), std::nullopt);
    // Items after the fourth are ignored.
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 12),
              1.0 + 2.0 / 60.0 + (3.0 + 4.0 / 1e6) / 3600.0);
    // Position 13 is one past the last attribute and position 0 holds a string; both give an empty
    // result, not an error.
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 13), std::nullopt);
    EXPECT_EQ(gp::compound_plane_angle_to_degrees(*entity, 0), std::nullopt);
}

} // namespace
