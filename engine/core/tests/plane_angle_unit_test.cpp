/*
 * Checks how the unit for plane angles is found and turned into degrees per unit. One function
 * follows a unit record, through conversion factors if need be, down to the radian; another tells
 * whether a record is a plane-angle unit at all; a third starts from the project and picks the
 * unit from its list. The cases share one block of unit records, each test placing them in a small
 * STEP file of its own.
 */
#include "georef/georef_operation.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "georef/georef_parse.hpp"
#include "georef_test_support.hpp"

using namespace tessik::core;
namespace go = tessik::core::georef::georef_operation;

namespace {

constexpr double RAD = tessik::core::georef::georef_parse::DEGREES_PER_RADIAN;

// Unit records shared by the cases: #10 the radian, #11 the milliradian, #12 a degree defined
// through the radian, #13 a degree defined through #12 (a chain of three).
constexpr const char* UNITS = R"(#10=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);
#11=IFCSIUNIT(*,.PlaneAngleUnit.,.MILLI.,.radian.);
#20=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#10);
#12=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'degree',#20);
#21=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(2.),#12);
#13=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'two degrees',#21);
#14=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);
#15=IFCSIUNIT(*,.PLANEANGLEUNIT.,.BOGUS.,.RADIAN.);
#16=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.STERADIAN.);
#22=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.),#10);
#17=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'none',#22);
#23=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(-1.),#10);
#18=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'negative',#23);
#19=IFCCONVERSIONBASEDUNITWITHOFFSET(#99,.PLANEANGLEUNIT.,'offset',#20,0.);
#24=IFCCONTEXTDEPENDENTUNIT(#99,.PLANEANGLEUNIT.,'gon');
#25=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'dangling',#404);
#26=IFCCARTESIANPOINT((0.,0.));)";

// A chain of conversion-based units #101 -> #102 -> ... -> #10n, the last one the radian.
std::string chain(int links) {
    // Writes two records per link, a conversion-based unit and the measure that leads to the next
    // unit. For chain(3) the path is #101, #201, #102, #202, #103, the last being the radian. The
    // factors are 1, so a chain that is followed gives exactly RAD whatever its length. Ids stay
    // distinct for up to 100 links.
    std::string out;
    for (int i = 1; i < links; ++i) {
        out += "#" + std::to_string(200 + i) + "=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(1.),#" +
               std::to_string(101 + i) + ");\n";
        out += "#" + std::to_string(100 + i) +
               "=IFCCONVERSIONBASEDUNIT(#99,.PLANEANGLEUNIT.,'c',#" + std::to_string(200 + i) +
               ");\n";
    }
    out += "#" + std::to_string(100 + links) + "=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
    return out;
}

TEST(PlaneAngleUnit, DegreesPerUnitOfAUnitRecord) {
    const std::string bytes = tessik::test::step_file(std::string(UNITS) + "\n" + chain(9));
    struct Case {
        std::uint32_t id;
        std::optional<double> degrees;
    };
    // Factors multiply along the chain: #13 is 2 times #12, which is 0.017453292519943295 radians.
    // The results are compared exactly, so the expected values are written as products and not as
    // rounded degrees.
    const Case cases[] = {
        {10, RAD},
        {11, 1e-3 * RAD},
        {12, 0.017453292519943295 * RAD},
        {13, 2.0 * 0.017453292519943295 * RAD},
        {14, std::nullopt}, // a length unit
        {15, std::nullopt}, // a prefix the SI table does not know
        {16, std::nullopt}, // not the radian
        {17, std::nullopt}, // factor 0
        {18, std::nullopt}, // negative factor
        {19, std::nullopt}, // units with an offset are not followed
        {24, std::nullopt},
        {25, std::nullopt}, // the factor record is missing
        {26, std::nullopt}, // no unit at all
        {404, std::nullopt},
        {101, RAD}, // nine unit records
    };
    for (const auto& c : cases) {
        // A new decoder per case keeps the answer for one unit from depending on those looked up
        // before it.
        EntityDecoder decoder(bytes);
        EXPECT_EQ(go::plane_angle_unit_depth(decoder, c.id, 0), c.degrees) << "#" << c.id;
    }
    EntityDecoder decoder(bytes);
    // The product of the written factor and RAD need not be exactly 1, hence the comparison with a
    // small tolerance. A missing value becomes 0.0 and fails.
    EXPECT_DOUBLE_EQ(go::plane_angle_unit_depth(decoder, 12, 0).value_or(0.0), 1.0);
}

TEST(PlaneAngleUnit, ChainOfTenUnitRecordsIsNotFollowed) {
    const std::string nine = tessik::test::step_file(chain(9));
    const std::string ten = tessik::test::step_file(chain(10));
    EntityDecoder nine_decoder(nine), ten_decoder(ten);
    // Nine unit records, counting both the one asked for and the radian, are the most that is
    // followed.
    EXPECT_EQ(go::plane_angle_unit_depth(nine_decoder, 101, 0), RAD);
    EXPECT_EQ(go::plane_angle_unit_depth(ten_decoder, 101, 0), std::nullopt);
    // The same file with the start moved one link on: nine records remain, so the limit counts
    // from the unit asked for and not by what the file contains.
    EXPECT_EQ(go::plane_angle_unit_depth(ten_decoder, 102, 0), RAD);
}

TEST(PlaneAngleUnit, RecognisesPlaneAngleUnitTypes) {
    const std::string bytes = tessik::test::step_file(
        std::string(UNITS) + "\n#30=IFCSIUNIT(*,IFCLABEL(.PLANEANGLEUNIT.),$,.RADIAN.);"
                             "\n#31=IFCSIUNIT(*);");
    struct Case {
        std::uint32_t id;
        bool plane_angle;
    };
    // Being a plane-angle unit is a separate question from having a known size: #19 and #24 are
    // recognised here although the first test gets no degrees for them. In #30 the unit type is
    // wrapped in a typed value and still counts. #31 ends before its unit type, which means no and
    // not an error.
    const Case cases[] = {{10, true},  {11, true},  {12, true},  {19, true}, {24, true},
                          {14, false}, {26, false}, {20, false}, {30, true}, {31, false}};
    EntityDecoder decoder(bytes);
    for (const auto& c : cases) {
        const auto unit = decoder.decode_by_id(c.id);
        ASSERT_TRUE(unit.has_value()) << c.id;
        EXPECT_EQ(go::is_plane_angle_unit(unit->ifc_type, *unit), c.plane_angle) << "#" << c.id;
    }
}

TEST(PlaneAngleUnit, ProjectUnitDecidesByTheFirstPlaneAngleUnit) {
    struct Case {
        std::string units; // the unit assignment's list
        std::optional<double> degrees;
    };
    // Without a plane-angle unit in the list the answer is the radian, but when the first one
    // found cannot be resolved there is no answer. So "(#14)" gives RAD, while "(#17,#10)" gives
    // nothing even though #10 is the radian itself. A single reference in place of the list, as in
    // "#11", is followed too.
    const Case cases[] = {
        {"(#14,#12)", 0.017453292519943295 * RAD},
        {"(#14)", RAD},
        {"()", RAD},
        {"(#14,#404,#11)", 1e-3 * RAD},  // a unit that cannot be decoded is skipped
        {"(#14,#16,#10)", std::nullopt}, // the first plane-angle unit cannot be resolved
        {"(#17,#10)", std::nullopt},
        {"#11", 1e-3 * RAD},
        {"'units'", RAD},
    };
    for (const auto& c : cases) {
        // Project #1 leads to the unit assignment under test. The other three have none to offer:
        // #3 leaves the attribute unset, #4 ends before it, and #5 refers to a record that does
        // not exist.
        const std::string bytes = tessik::test::step_file(
            std::string(UNITS) + "\n#1=IFCPROJECT('g',$,'P',$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT(" +
            c.units +
            ");\n#3=IFCPROJECT('g',$,'P',$,$,$,$,$,$);\n#4=IFCPROJECT('g',$,'P');\n"
            "#5=IFCPROJECT('g',$,'P',$,$,$,$,$,#404);");
        EntityDecoder decoder(bytes);
        // Both calls in this loop body use one decoder, so the fallback to the radian must hold
        // even after another unit was found for #1.
        EXPECT_EQ(go::project_plane_angle_unit_to_degrees(decoder, 1), c.degrees) << c.units;
        // No project, no unit assignment or a broken one: the radian.
        for (const std::optional<std::uint32_t> project :
             {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(3),
              std::optional<std::uint32_t>(4), std::optional<std::uint32_t>(5),
              std::optional<std::uint32_t>(404)})
            EXPECT_EQ(go::project_plane_angle_unit_to_degrees(decoder, project), RAD);
    }
}

} // namespace
