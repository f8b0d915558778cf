/*
 * Checks how the units assigned to a project become factors to metres and radians. The test files
 * chain a project #1 to its unit assignment #2 and on to the listed units.
 * `extract_length_unit_scale` returns an error for an unusable length factor, while the decoder's
 * own `length_unit_scale` carries on with 1.0 and remembers the refused record.
 * `UnitScales::resolve` gathers the project id, both factors and a refused length factor in one
 * result.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tessik/core/decoder.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "test_support.hpp"
#include "units.hpp"

namespace {

using tessik::core::EntityDecoder;
using tessik::core::UnitScales;
using tessik::core::UnusableUnitFactor;

std::string file_with(const std::string& data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + data +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Ids 1 and 2 are taken, so the records in `units` start at #3. `units_list` is pasted into the
// assignment as it stands and may name an id that has no record, which some tests rely on.
std::string project_with_units(const std::string& units_list, const std::string& units) {
    return file_with("#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,#2);\n"
                     "#2=IFCUNITASSIGNMENT((" +
                     units_list + "));\n" + units);
}

// Also used for angles further down; `expected` is the number of metres or radians in one unit.
struct LengthCase {
    const char* name;
    std::string units_list;
    std::string units;
    double expected;
};

TEST(ProjectUnits, LengthScaleOfTheAssignedUnit) {
    // The factor record #99 of the plain foot does not exist, so 0.3048 can only come from the
    // name, which here carries quotes of its own. The survey foot shows that an existing factor
    // wins over the name. Its unit counts too: 304.8 in millimetres gives 304.8 * 0.001, written
    // as a product because the comparison is exact and a rounded literal could differ in the last
    // bit. An area unit has no say in the length, which leaves 1.0.
    const LengthCase cases[] = {
        {"milli", "#3", "#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);", 0.001},
        {"no prefix", "#3", "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);", 1.0},
        {"kilo", "#3", "#3=IFCSIUNIT(*,.LENGTHUNIT.,.KILO.,.METRE.);", 1000.0},
        {"foot by name", "#3", "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'''foot''',#99);",
         0.3048},
        {"survey foot follows its factor", "#3",
         "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'US SURVEY FOOT',#4);\n"
         "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048006096),#5);\n"
         "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
         0.3048006096},
        {"factor in millimetres", "#3",
         "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'X',#4);\n"
         "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(304.8),#5);\n"
         "#5=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
         304.8 * 0.001},
        {"missing unit skipped", "#8,#3", "#3=IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);", 0.01},
        {"no length unit", "#3", "#3=IFCSIUNIT(*,.AREAUNIT.,.MILLI.,.SQUARE_METRE.);", 1.0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = project_with_units(c.units_list, c.units);
        EntityDecoder decoder(bytes);
        // The free function and the decoder must give the same number as long as no factor is
        // refused.
        EXPECT_EQ(tessik::core::units::extract_length_unit_scale(decoder, 1).value(), c.expected);
        EXPECT_EQ(decoder.length_unit_scale(), c.expected);
    }
}

// The error names #4, the measure that holds the number, and not the unit #3. The flag separates
// finite values that are not positive from 1.E400, which lies above the largest double, about
// 1.8E308; the message is the same for both.
TEST(ProjectUnits, UnusableFactorsAreErrors) {
    struct Case {
        const char* value;
        bool overflowed;
    } cases[] = {{"0.", false}, {"-2.", false}, {"1.E400", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string bytes = project_with_units(
            "#3", std::string("#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'X',#4);\n"
                              "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(") +
                      c.value + "),#5);");
        EntityDecoder decoder(bytes);
        const auto scale = tessik::core::units::extract_length_unit_scale(decoder, 1);
        ASSERT_FALSE(scale);
        EXPECT_EQ(scale.error(), (UnusableUnitFactor{4, c.overflowed}));
        EXPECT_EQ(scale.error().message(),
                  "Length unit factor #4 is not a positive finite number; geometry refused");
    }
}

// An overflowing factor must not turn every coordinate into infinity: both admission modes
// read the model in metres and name the factor as refused.
TEST(ProjectUnits, DecoderRefusesAnOverflowingFactorInBothModes) {
    const std::string bytes =
        project_with_units("#3", "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'X',#4);\n"
                                 "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1.E400),#5);");
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        EntityDecoder decoder =
            strict ? EntityDecoder(bytes).with_strict_reals() : EntityDecoder(bytes);
        // Here 1.0 is a substitute, not a factor read from the file; the two checks that follow
        // tell it apart from a model that really is in metres.
        EXPECT_EQ(decoder.length_unit_scale(), 1.0);
        EXPECT_EQ(decoder.refused_length_factor(), 4u);
        EXPECT_EQ(decoder.refused_record_ids(), std::vector<std::uint32_t>{4});
    }

    EntityDecoder decoder(bytes);
    const UnitScales scales = UnitScales::resolve(bytes, std::nullopt, decoder);
    EXPECT_EQ(scales.project_id, 1u);
    EXPECT_EQ(scales.refused_length_factor, 4u);
    // `resolve` hands on the infinity itself next to the refused id, whereas `length_unit_scale`
    // replaces it with 1.0. A caller of `resolve` therefore has to look at `refused_length_factor`
    // before scaling with the result.
    EXPECT_EQ(scales.length_scale, std::numeric_limits<double>::infinity());
}

TEST(ProjectUnits, PlaneAngleFactor) {
    // The checks are exact, so the decimal text in the first row has to read as the very double
    // that this division gives.
    const double degree = 3.14159265358979323846 / 180.0;
    const LengthCase cases[] = {
        {"degree", "#3",
         "#3=IFCCONVERSIONBASEDUNIT(#9,.PLANEANGLEUNIT.,'DEGREE',#4);\n"
         "#4=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#5);",
         degree},
        {"non-positive factor falls back", "#3,#6",
         "#3=IFCCONVERSIONBASEDUNIT(#9,.PLANEANGLEUNIT.,'DEGREE',#4);\n"
         "#4=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.),#5);\n"
         "#6=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);",
         1.0},
        {"milliradian", "#3", "#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,.MILLI.,.RADIAN.);", 0.001},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = project_with_units(c.units_list, c.units);
        EntityDecoder decoder(bytes);
        EXPECT_EQ(decoder.plane_angle_to_radians(), c.expected);
    }
}

TEST(ProjectUnits, TryVariantsDeclineWhatNeedsMoreWork) {
    // The `try` variant gives up on a conversion-based unit, even one named FOOT, instead of
    // working it out.
    const std::string conversion =
        project_with_units("#3", "#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'FOOT',#4);");
    EntityDecoder a(conversion);
    EXPECT_EQ(tessik::core::units::try_extract_length_unit_scale(a, 1), std::nullopt);

    // Nothing defines #8. The `try` variant declines because of it, while the full function skips
    // the unit and settles on 1.0 for the same file.
    const std::string missing = project_with_units("#8", "");
    EntityDecoder b(missing);
    EXPECT_EQ(tessik::core::units::try_extract_length_unit_scale(b, 1), std::nullopt);
    EXPECT_EQ(tessik::core::units::extract_length_unit_scale(b, 1).value(), 1.0);
}

TEST(ProjectUnits, NoProjectAndSeededScales) {
    // The millimetre unit is present, but no project lists it, so it must not influence the scale.
    const std::string bytes = file_with("#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);");
    EntityDecoder decoder(bytes);
    const UnitScales scales = UnitScales::resolve(bytes, std::nullopt, decoder);
    EXPECT_EQ(scales.project_id, std::nullopt);
    EXPECT_EQ(scales.length_scale, 1.0);
    EXPECT_EQ(scales.plane_angle_factor, 1.0);
    // Nothing was scanned: the decoder still has no index.
    EXPECT_FALSE(decoder.index().has_value());
    EXPECT_EQ(decoder.length_unit_scale(), 1.0);
    EXPECT_EQ(decoder.plane_angle_to_radians(), 1.0);

    EntityDecoder seeded(bytes);
    // Seeded values come back unchanged although this file has no project to take them from, and
    // reading them builds no index.
    seeded.seed_unit_scales(0.001, 0.017453292519943295);
    EXPECT_EQ(seeded.length_unit_scale(), 0.001);
    EXPECT_EQ(seeded.plane_angle_to_radians(), 0.017453292519943295);
    EXPECT_FALSE(seeded.index().has_value());
}

TEST(ProjectUnitsRealModels, ResolveTheSampleProjects) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* path;
        std::uint32_t project;
        double length;
        double angle;
        // A tolerance of 0.0 makes `EXPECT_NEAR` demand equality. Only the first row, whose angle
        // is given to six digits, allows a difference.
        double angle_tolerance;
    } cases[] = {
        {"real-models/IfcOpenHouse_IFC4.ifc", 18, 0.001, 0.0174533, 1e-7},
        {"real-models/ISSUE_021_Mini Project.ifc", 37, 0.001, 1.0, 0.0},
        {"real-models/tested_sample_project.ifc", 119, 1.0, 0.0174532925199433, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string bytes = tessik::test::read_file(tessik::test::shared_ifc_dir() / c.path);
        ASSERT_FALSE(bytes.empty());
        EntityDecoder decoder(bytes);
        const UnitScales scales = UnitScales::resolve(bytes, std::nullopt, decoder);
        EXPECT_EQ(scales.project_id, c.project);
        EXPECT_EQ(scales.refused_length_factor, std::nullopt);
        EXPECT_EQ(scales.length_scale, c.length);
        EXPECT_NEAR(scales.plane_angle_factor, c.angle, c.angle_tolerance);
    }
}

} // namespace
