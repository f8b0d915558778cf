/*
 * Feeds small IFC texts through GeoRefExtractor and compares the outcome with an expected
 * GeoReference. A case table goes to run(), which wraps the records in a complete file, derives
 * the candidate list, decodes with strict reals and applies the case's edit to a default
 * GeoReference. The tables follow the order in which sources are tried: map conversion, rigid
 * operation, property sets, then the site location. Two further tests separate errors that end the
 * extraction from errors that are dropped in favour of a fallback. The last one reads sample
 * models and needs the shared files.
 */
#include "tessik/core/georef.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "georef/georef_parse.hpp"
#include "georef_test_support.hpp"
#include "test_support.hpp"
#include "tessik/core/unit_labels.hpp"

using namespace tessik::core;
using tessik::core::georef::GeoReference;
using tessik::core::georef::GeoRefExtractor;
using tessik::core::georef::GeoRefSource;

namespace {

// Multiplying by it turns radians into degrees. It is the extractor's own constant, so expected
// and actual values are products of the same double and can be compared exactly.
constexpr double RAD = tessik::core::georef::georef_parse::DEGREES_PER_RADIAN;

// The result has two layers: an error means the extraction ended early, an empty optional means it
// ran through and found no georeference. Tests must check the outer layer before they look at the
// inner one.
Result<std::optional<GeoReference>> extract(const std::string& bytes,
                                            std::vector<georef::GeoRefCandidate> candidates) {
    // With strict reals a record holding a number like 1.E400 is refused on an ordinary decode.
    // Several cases below depend on this, so a plain decoder would change what they test.
    EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
    auto result = GeoRefExtractor::extract_with_details(decoder, candidates);
    // Lossless decodes switch strict admission off for one call only.
    EXPECT_TRUE(decoder.strict_reals());
    return result;
}

// Candidates come from the bare records, so a record has to start its own line to be seen as one.
// Helper records such as units become candidates too, typed by their keyword.
Result<std::optional<GeoReference>> extract(const std::string& records) {
    return extract(tessik::test::step_file(records), tessik::test::candidates_of(records));
}

// Guards rules that hold for any result, whatever the case expects: no infinity or NaN gets out,
// and neither scale nor factors are zero, since a zero would collapse a coordinate.
void expect_finite(const GeoReference& g, const std::string& what) {
    for (double v : {g.eastings, g.northings, g.orthogonal_height, g.x_axis_abscissa,
                     g.x_axis_ordinate, g.scale, g.factor_x, g.factor_y, g.factor_z})
        EXPECT_TRUE(std::isfinite(v)) << what;
    // The unit scale is optional; it is absent when no map unit was given and also for units
    // reported as DEGREE.
    if (g.map_unit_scale) {
        EXPECT_TRUE(std::isfinite(*g.map_unit_scale)) << what;
    }
    for (double v : {g.scale, g.factor_x, g.factor_y, g.factor_z}) EXPECT_NE(v, 0.0) << what;
}

using Edit = std::function<void(GeoReference&)>;

// One row of a table. `records` holds the DATA lines alone, and `name` appears in the failure
// message.
struct Case {
    std::string name;
    std::string records;
    std::optional<Edit> expected; // applied to the defaults; none: nothing found
};

// A failed ASSERT returns from run() and so skips the remaining rows, while a failed EXPECT lets
// the loop go on. The calling test continues in both cases.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto got = extract(c.records);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        ASSERT_EQ(got->has_value(), c.expected.has_value()) << c.name;
        if (!c.expected) continue;
        // Starting from the defaults means that a field the edit leaves alone is checked as well:
        // it must still have its default value.
        GeoReference want;
        (*c.expected)(want);
        EXPECT_EQ(**got, want) << c.name;
        expect_finite(**got, c.name);
    }
}

// A projected CRS #2 whose map unit is #3, with the unit and its helpers supplied by the case.
std::string projected_with_unit(const std::string& unit_records) {
    // With empty `unit_records` the reference to #3 leads nowhere, which is how the missing-unit
    // case is built.
    return "#1=IFCMAPCONVERSION($,#2,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:2',$,$,$,$,$,#3);\n" +
           unit_records;
}

// Captures by value, because the returned edit runs after the arguments are gone. None for both
// parameters describes a CRS that names no map unit.
Edit with_unit(std::optional<std::string> unit, std::optional<double> scale) {
    return [=](GeoReference& g) {
        g.source = GeoRefSource::MapConversion;
        g.crs_name = "EPSG:2";
        g.map_unit = unit;
        g.map_unit_scale = scale;
    };
}

TEST(GeoReferencing, ReadsIfcMapConversions) {
    run({
        {"no candidate of a listed type", "#1=IFCCARTESIANPOINT((0.,0.));", std::nullopt},
        {"all numbers unset, no CRS", "#1=IFCMAPCONVERSION($,$,$,$,$,$,$,$);",
         [](GeoReference& g) { g.source = GeoRefSource::MapConversion; }},
        {"numbers and a projected CRS",
         "#1=IFCMAPCONVERSION($,#2,10.,20,IFCLENGTHMEASURE(3.5),1.,0.,2.);\n"
         "#2=IFCPROJECTEDCRS('EPSG:25832','UTM','ETRS89','DHHN2016','UTM','32',$);",
         [](GeoReference& g) {
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:25832";
             g.crs_description = "UTM";
             g.geodetic_datum = "ETRS89";
             g.vertical_datum = "DHHN2016";
             g.map_projection = "UTM";
             g.map_zone = "32";
             // The three coordinates are written as a real, an integer and a typed measure, and
             // all must read as plain numbers. The axis (1, 0) in the record equals the default,
             // so the edit does not set it.
             g.eastings = 10.0;
             g.northings = 20.0;
             g.orthogonal_height = 3.5;
             g.scale = 2.0;
         }},
        {"Scale too large for a double: rejected, the CRS still read",
         "#1=IFCMAPCONVERSION($,#2,10.,20.,0.,1.,0.,1.E400);\n"
         "#2=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);",
         [](GeoReference& g) { g.crs_name = "EPSG:25832"; }},
        {"rejected conversion, then the rigid operation",
         "#1=IFCMAPCONVERSION($,#2,10.,20.,0.,1.,0.,-1.E400);\n"
         "#2=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);\n"
         "#3=IFCRIGIDOPERATION($,#2,IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(6.),7.);",
         [](GeoReference& g) {
             // The infinite scale rejects the map conversion as a whole: its 10 and 20 must not
             // survive next to the 5, 6 and 7 of the rigid operation. The CRS is read
             // independently and stays.
             g.crs_name = "EPSG:25832";
             g.source = GeoRefSource::RigidOperation;
             g.eastings = 5.0;
             g.northings = 6.0;
             g.orthogonal_height = 7.0;
         }},
        {"rejected conversion and no CRS", "#1=IFCMAPCONVERSION($,$,1.E999,20.,0.,1.,0.,1.);",
         std::nullopt},
        {"scaled conversion: zero factor becomes 1, negative scale stays",
         "#1=IFCMAPCONVERSIONSCALED($,$,1.,2.,3.,$,$,-2.,0.,2.,-3.);",
         [](GeoReference& g) {
             g.source = GeoRefSource::MapConversion;
             g.eastings = 1.0;
             g.northings = 2.0;
             g.orthogonal_height = 3.0;
             // After the two unset axis values come scale -2 and factors 0, 2 and -3. The zero X
             // factor turns into 1, the default, so just the Y and Z factors appear here; negative
             // values are kept because they are usable multipliers.
             g.scale = -2.0;
             g.factor_y = 2.0;
             g.factor_z = -3.0;
         }},
        {"zero scale becomes 1", "#1=IFCMAPCONVERSION($,$,$,$,$,$,$,0.);",
         [](GeoReference& g) { g.source = GeoRefSource::MapConversion; }},
        {"axis (3, 4) normalised", "#1=IFCMAPCONVERSION($,$,$,$,$,3.,4,$);",
         [](GeoReference& g) {
             g.source = GeoRefSource::MapConversion;
             // The axis is divided by its length: sqrt(9 + 16) = 5, so (3, 4) becomes (0.6, 0.8).
             // A (0, 0) axis has no length to divide by, and the next case expects the default
             // instead.
             g.x_axis_abscissa = 0.6;
             g.x_axis_ordinate = 0.8;
         }},
        {"axis (0, 0) degenerate", "#1=IFCMAPCONVERSION($,$,$,$,$,0.,0.,$);",
         [](GeoReference& g) { g.source = GeoRefSource::MapConversion; }},
        {"the first map conversion of either type",
         "#1=IFCMAPCONVERSIONSCALED($,$,1.,$,$,$,$,$,$,$,$);\n"
         "#2=IFCMAPCONVERSION($,$,2.,$,$,$,$,$);",
         [](GeoReference& g) {
             // File order decides, not the type: the scaled conversion stands first, so the 2 of
             // the plain one is ignored.
             g.source = GeoRefSource::MapConversion;
             g.eastings = 1.0;
         }},
        {"TargetCRS geographic wins over a projected candidate",
         "#1=IFCMAPCONVERSION($,#3,$,$,$,$,$,$);\n"
         "#2=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,#4);\n"
         "#3=IFCGEOGRAPHICCRS('EPSG:4326','WGS 84','WGS84',$,$,$);\n"
         "#4=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
         [](GeoReference& g) {
             // The conversion points at #3, so #2 must leave no trace, not even its metre. A
             // geographic CRS gives the unit DEGREE without a scale.
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:4326";
             g.crs_description = "WGS 84";
             g.geodetic_datum = "WGS84";
             g.map_unit = "DEGREE";
         }},
        {"TargetCRS that is no CRS: the projected candidate",
         "#1=IFCMAPCONVERSION($,#3,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);\n"
         "#3=IFCCARTESIANPOINT((0.,0.));",
         [](GeoReference& g) {
             // The target decodes well but is a point, so it counts as no target and the search
             // goes on to the CRS candidates.
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:1";
         }},
        {"blank name absent, empty description kept",
         "#1=IFCMAPCONVERSION($,#2,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('   ','',$,$,$,$,$);",
         [](GeoReference& g) {
             // Name and description follow different rules: a name of spaces is treated as unset,
             // while an empty description is kept as an empty string and not as none.
             g.source = GeoRefSource::MapConversion;
             g.crs_description = "";
         }},
        {"the first non-blank well-known text of the CRS, trimmed",
         "#1=IFCMAPCONVERSION($,#2,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:2',$,$,$,$,$,$);\n"
         "#3=IFCWELLKNOWNTEXT('  ',#2);\n#4=IFCWELLKNOWNTEXT('other',#9);\n"
         "#5=IFCWELLKNOWNTEXT('broken',#2,?);\n#6=IFCWELLKNOWNTEXT('  PROJCS[\"x\"] ',#2);\n"
         "#7=IFCWELLKNOWNTEXT('later',#2);",
         [](GeoReference& g) {
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:2";
             // Of the five texts, #3 is blank, #4 belongs to another record and #5 cannot be
             // decoded, so #6 is the first that counts and #7 comes too late. The broken record
             // must not end the search.
             g.well_known_text = "PROJCS[\"x\"]";
         }},
    });
}

// Two outcomes must be kept apart: a unit that is named but cannot be resolved falls back to METRE
// with scale 1.0, while a CRS without a map unit leaves name and scale unset.
TEST(GeoReferencing, ResolvesTheMapUnit) {
    // A unit name known to the label table takes its factor from there. The fallback 0.3048 is the
    // factor the case itself measures, so the expectation holds with or without a table entry.
    const double foot = unit_labels::get_conversion_based_unit_factor("FOOT").value_or(0.3048);
    // An SI prefix multiplies the base unit, so MILLI gives 0.001, and an unknown prefix counts as
    // none. An unknown name needs a positive length measure: the chain is 20116.8 times 0.001, or
    // 20.1168 metres, written as a product to match the computed double. Its doubled quotes decode
    // to single ones, the outer blanks go and the name is put in capitals. A non-zero offset rules
    // the unit out because a single factor cannot express it, even for the known name foot; a zero
    // offset is harmless.
    run({
        {"milli prefix", projected_with_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);"),
         with_unit("MILLIMETRE", 0.001)},
        {"no prefix", projected_with_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"),
         with_unit("METRE", 1.0)},
        {"unknown prefix", projected_with_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,.ZILLI.,.METRE.);"),
         with_unit("METRE", 1.0)},
        {"not a unit", projected_with_unit("#3=IFCCARTESIANPOINT((0.,0.));"),
         with_unit("METRE", 1.0)},
        {"missing unit record", projected_with_unit(""), with_unit("METRE", 1.0)},
        {"no map unit",
         "#1=IFCMAPCONVERSION($,#2,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:2',$,$,$,$,$,$);",
         with_unit(std::nullopt, std::nullopt)},
        {"foot by name",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'foot',#4);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#5);\n"
                             "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"),
         with_unit("FOOT", foot)},
        {"unknown name, measured factor with prefix",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,' ''chain'' ',#4);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(20116.8),#5);\n"
                             "#5=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);"),
         with_unit("'CHAIN'", 20116.8 * 0.001)},
        {"unknown name, plane-angle measure",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'furlong',#4);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.01),#5);\n"
                             "#5=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);"),
         with_unit("METRE", 1.0)},
        {"unknown name, non-positive factor",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'rod',#4);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(-5.),#5);\n"
                             "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"),
         with_unit("METRE", 1.0)},
        {"offset unit with a non-zero offset",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNITWITHOFFSET(#9,.LENGTHUNIT.,'foot',#4,1.);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#5);\n"
                             "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"),
         with_unit("METRE", 1.0)},
        {"offset unit with a zero offset",
         projected_with_unit("#3=IFCCONVERSIONBASEDUNITWITHOFFSET(#9,.LENGTHUNIT.,'rod',#4,0.);\n"
                             "#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(5.0292),#5);\n"
                             "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"),
         with_unit("ROD", 5.0292)},
    });
}

// A geographic CRS #2 with the given AngleUnit, a project #10 whose units are `units`, and a
// rigid operation #1 with the given coordinates.
std::string rigid(const std::string& target, const std::string& coordinates) {
    // The target picks the situation: #2 is geographic without an angle unit, #3 is projected, and
    // #4 is geographic with its own unit #20. That unit is called 'degree' but measures 0.5
    // radian, so the cases also show that the measured factor counts and not the name. The project
    // lists a length unit alone, which leaves angles towards #2 in radians.
    return "#1=IFCRIGIDOPERATION($," + target + "," + coordinates + ");\n" +
           "#2=IFCGEOGRAPHICCRS('EPSG:4258',$,$,$,$,$);\n"
           "#3=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);\n"
           "#4=IFCGEOGRAPHICCRS('EPSG:4258',$,$,$,#20,$);\n"
           "#10=IFCPROJECT('g',$,'P',$,$,$,$,$,#11);\n#11=IFCUNITASSIGNMENT((#12));\n"
           "#12=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
           "#20=IFCCONVERSIONBASEDUNIT(#9,.PLANEANGLEUNIT.,'degree',#21);\n"
           "#21=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.5),#22);\n"
           "#22=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);";
}

// The expected result of an accepted operation. Coordinates towards a geographic CRS are passed in
// already converted to degrees.
Edit rigid_applied(std::string crs, double east, double north, double height) {
    return [=](GeoReference& g) {
        g.crs_name = crs;
        // EPSG:4258 is the one geographic CRS these cases use, so its name is enough to tell when
        // DEGREE must be reported.
        if (crs == "EPSG:4258") g.map_unit = "DEGREE";
        g.source = GeoRefSource::RigidOperation;
        g.eastings = east;
        g.northings = north;
        g.orthogonal_height = height;
    };
}

// The expected result of a rejected operation: the CRS is still reported, but source, coordinates
// and height all keep their defaults, so no part of the operation may leak through.
Edit crs_only(std::string crs) {
    return [=](GeoReference& g) {
        g.crs_name = crs;
        if (crs == "EPSG:4258") g.map_unit = "DEGREE";
    };
}

TEST(GeoReferencing, AppliesRigidOperations) {
    const std::string lengths = "IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(6.),7.";
    // Radians in most cases: 0.25 becomes about 14.32 degrees. Towards #4 the same number is first
    // halved by the CRS's unit and becomes about 7.16.
    const std::string angles = "IFCPLANEANGLEMEASURE(0.25),IFCPLANEANGLEMEASURE(0.5),9.";
    // The measure must suit the CRS: lengths go with a projected one and plane angles with a
    // geographic one. Mismatched, mixed and untyped pairs are rejected. An unset height counts as
    // 0, but an infinite height rejects the whole operation. The check for infinity has to follow
    // the conversion too: 1.E307 is a valid double, yet times 57.3 it passes the largest double,
    // about 1.8E308.
    run({
        {"lengths towards a projected CRS", rigid("#3", lengths),
         rigid_applied("EPSG:25832", 5.0, 6.0, 7.0)},
        {"lengths without a target: the projected candidate", rigid("$", lengths),
         rigid_applied("EPSG:25832", 5.0, 6.0, 7.0)},
        {"angles towards a projected CRS", rigid("#3", angles), crs_only("EPSG:25832")},
        {"lengths towards a geographic CRS", rigid("#2", lengths), crs_only("EPSG:4258")},
        {"angles in the project's radians", rigid("#2", angles),
         rigid_applied("EPSG:4258", 0.25 * RAD, 0.5 * RAD, 9.0)},
        {"angles in the CRS's own unit", rigid("#4", angles),
         rigid_applied("EPSG:4258", 0.25 * 0.5 * RAD, 0.5 * 0.5 * RAD, 9.0)},
        {"mixed measures", rigid("#3", "IFCLENGTHMEASURE(5.),IFCPLANEANGLEMEASURE(6.),7."),
         crs_only("EPSG:25832")},
        {"untyped coordinates", rigid("#3", "5.,6.,7."), crs_only("EPSG:25832")},
        {"no height", rigid("#3", "IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(6.),$"),
         rigid_applied("EPSG:25832", 5.0, 6.0, 0.0)},
        {"too few attributes", rigid("#3", "IFCLENGTHMEASURE(5.)"), crs_only("EPSG:25832")},
        {"infinite coordinate", rigid("#3", "IFCLENGTHMEASURE(1.E400),IFCLENGTHMEASURE(6.),7."),
         crs_only("EPSG:25832")},
        {"infinite height", rigid("#3", "IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(6.),-1.E400"),
         crs_only("EPSG:25832")},
        {"angles overflowing once in degrees",
         rigid("#2", "IFCPLANEANGLEMEASURE(1.E307),IFCPLANEANGLEMEASURE(0.5),9."),
         crs_only("EPSG:4258")},
        {"an accepted map conversion comes first",
         "#1=IFCMAPCONVERSION($,$,1.,2.,$,$,$,$);\n"
         "#2=IFCRIGIDOPERATION($,$,IFCLENGTHMEASURE(5.),IFCLENGTHMEASURE(6.),7.);",
         [](GeoReference& g) {
             // Both operations are usable here, and the conversion is used alone: the height keeps
             // its default and does not take the 7 of the rigid operation.
             g.source = GeoRefSource::MapConversion;
             g.eastings = 1.0;
             g.northings = 2.0;
         }},
        {"a rigid operation that cannot be decoded is dropped",
         "#1=IFCRIGIDOPERATION($,#2,IFCLENGTHMEASURE(5.),?);\n"
         "#2=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);",
         crs_only("EPSG:25832")},
    });
}

TEST(GeoReferencing, AppliesRigidOperationsWithTheProjectAngleUnit) {
    // The project's first plane-angle unit is a degree defined through the radian; a project
    // whose plane-angle unit cannot be resolved leaves the angles unapplied.
    const std::string tail =
        "#2=IFCGEOGRAPHICCRS('EPSG:4258',$,$,$,$,$);\n"
        "#13=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
        "#14=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#13);\n"
        "#15=IFCCONVERSIONBASEDUNIT(#9,.PLANEANGLEUNIT.,'degree',#14);\n"
        "#16=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.STERADIAN.);\n";
    // The target #2 names no angle unit, so the meaning of 14 and 46 depends on the project's unit
    // list.
    const std::string op = "#1=IFCRIGIDOPERATION($,#2,IFCPLANEANGLEMEASURE(14.),"
                           "IFCPLANEANGLEMEASURE(46.),475.);\n";
    // The factor for one unit of 'degree', close to 1 but not assumed to be exactly 1. It is
    // formed first and then multiplied by the coordinate, because another grouping could change
    // the last bit and the comparison is exact.
    const double degree = 0.017453292519943295 * RAD;
    // In the second case the steradian unit #16 is listed before the usable #15. The first
    // plane-angle unit decides, so the search does not move on to #15 and the angles stay
    // unapplied.
    run({
        {"degree",
         op + tail + "#10=IFCPROJECT('g',$,'P',$,$,$,$,$,#11);\n#11=IFCUNITASSIGNMENT((#15));",
         rigid_applied("EPSG:4258", 14.0 * degree, 46.0 * degree, 475.0)},
        {"unresolvable",
         op + tail + "#10=IFCPROJECT('g',$,'P',$,$,$,$,$,#11);\n#11=IFCUNITASSIGNMENT((#16,#15));",
         crs_only("EPSG:4258")},
    });
}

// A property set #id named `name` holding the given property records (ids from 100 up).
std::string pset(int id, const std::string& name, const std::vector<std::string>& properties) {
    std::string refs, records;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        // Property ids start at ten times the set id plus 100: set 1 uses 110 onwards and set 2
        // uses 120 onwards. A set with more than ten properties would run into the ids of the next
        // set.
        const std::string pid = std::to_string(id * 10 + 100 + static_cast<int>(i));
        // The comma goes before each reference but the first; an empty property list gives (),
        // which is still a valid list.
        refs += (i ? ",#" : "#") + pid;
        // Each entry of `properties` is the complete attribute text, so a case can write broken or
        // unset values directly.
        records += "#" + pid + "=IFCPROPERTYSINGLEVALUE(" + properties[i] + ");\n";
    }
    return "#" + std::to_string(id) + "=IFCPROPERTYSET('g',$,'" + name + "',$,(" + refs + "));\n" +
           records;
}

TEST(GeoReferencing, ReadsTheMapConversionPropertySets) {
    const std::string crs =
        pset(2, "ePSet_ProjectedCRS",
             {"'Name',$,IFCLABEL('EPSG:25832'),$", "'Description',$,IFCTEXT('UTM 32'),$",
              "'GeodeticDatum',$,IFCLABEL('ETRS89'),$", "'VerticalDatum',$,IFCLABEL('DHHN'),$",
              "'MapProjection',$,IFCLABEL('UTM'),$", "'MapZone',$,IFCLABEL('32'),$",
              "'MapUnit',$,IFCLABEL('US survey foot'),$", "'Other',$,IFCLABEL('x'),$"});
    // The property 'Other' has no field and must be ignored. The map unit keeps the spelling of
    // the label, unlike the capitals used for a unit record, while its scale is still resolved to
    // the survey foot.
    const Edit crs_fields = [](GeoReference& g) {
        g.crs_name = "EPSG:25832";
        g.crs_description = "UTM 32";
        g.geodetic_datum = "ETRS89";
        g.vertical_datum = "DHHN";
        g.map_projection = "UTM";
        g.map_zone = "32";
        g.map_unit = "US survey foot";
        g.map_unit_scale = unit_labels::US_SURVEY_FOOT;
    };
    // Set names match in any letter case, but must match in full, so the name with an added s
    // finds nothing. An infinite scale discards the 1000 read before it; what remains is the
    // projected set, or nothing if that is missing too. The projected set counts as a supplement:
    // without a map-conversion set it is not used.
    run({
        {"numbers and the projected set",
         pset(1, "EPSET_MAPCONVERSION",
              {"'Eastings',$,IFCLENGTHMEASURE(1000.),$", "'eastings',$,IFCLENGTHMEASURE(5.),$",
               "'Northings',$,2000,$", "'OrthogonalHeight',$,IFCLENGTHMEASURE(30.),$",
               "'XAxisAbscissa',$,IFCREAL(0.),$", "'XAxisOrdinate',$,IFCREAL(2.),$",
               "'Scale',$,IFCREAL(0.),$", "'Northings',$,IFCLABEL('x'),$"}) +
             crs,
         [&](GeoReference& g) {
             // The edit captures crs_fields by reference, which works because run() finishes
             // inside this test.
             crs_fields(g);
             g.source = GeoRefSource::EpsetMapConversion;
             // The lowercase 'eastings' with 5 must not replace 1000, and the later 'Northings'
             // with a label must not disturb 2000.
             g.eastings = 1000.0;
             g.northings = 2000.0;
             g.orthogonal_height = 30.0;
             // The axis (0, 2) is normalised to (0, 1) just as for the entities, and the zero
             // scale again becomes the default 1.
             g.x_axis_abscissa = 0.0;
             g.x_axis_ordinate = 1.0;
         }},
        {"a non-finite number resets the set",
         pset(1, "ePSet_MapConversion",
              {"'Eastings',$,IFCLENGTHMEASURE(1000.),$", "'Scale',$,IFCREAL(1.E400),$",
               "'XAxisAbscissa',$,IFCREAL(3.),$"}) +
             crs,
         crs_fields},
        {"a non-finite number without a CRS name",
         pset(1, "ePSet_MapConversion",
              {"'Eastings',$,IFCLENGTHMEASURE(1000.),$", "'Scale',$,IFCREAL(1.E400),$"}),
         std::nullopt},
        {"TargetCRS alone",
         pset(1, "ePSet_MapConversion", {"'TargetCRS',$,IFCLABEL('EPSG:31467'),$"}),
         [](GeoReference& g) {
             // A target name is enough to accept the set, even with no coordinates at all.
             g.source = GeoRefSource::EpsetMapConversion;
             g.crs_name = "EPSG:31467";
         }},
        {"TargetCRS under a blank Name",
         pset(1, "ePSet_MapConversion",
              {"'TargetCRS',$,IFCLABEL('EPSG:31467'),$", "'TargetCRS',$,$,$"}) +
             pset(2, "ePSet_ProjectedCRS", {"'Name',$,IFCLABEL(' '),$", "'MapUnit',$,$,$"}),
         [](GeoReference& g) {
             // Neither of the two weaker values may win: the unset second TargetCRS does not erase
             // the first, and the blank Name in the projected set does not hide it.
             g.source = GeoRefSource::EpsetMapConversion;
             g.crs_name = "EPSG:31467";
         }},
        {"blank TargetCRS", pset(1, "ePSet_MapConversion", {"'TargetCRS',$,IFCLABEL('  '),$"}),
         std::nullopt},
        {"the projected-CRS set alone is not used", crs, std::nullopt},
        {"only the first set of a name",
         pset(1, "ePSet_MapConversion", {"'Eastings',$,IFCLENGTHMEASURE(1.),$"}) +
             pset(3, "ePSet_MapConversion", {"'Eastings',$,IFCLENGTHMEASURE(2.),$"}),
         [](GeoReference& g) {
             // The second set of the same name is left out entirely instead of being merged or
             // overriding the first.
             g.source = GeoRefSource::EpsetMapConversion;
             g.eastings = 1.0;
         }},
        {"a name of another length",
         pset(1, "ePSet_MapConversions", {"'Eastings',$,IFCLENGTHMEASURE(1.),$"}), std::nullopt},
        {"a broken projected-CRS property is skipped",
         pset(1, "ePSet_MapConversion", {"'Eastings',$,IFCLENGTHMEASURE(1.),$"}) +
             "#2=IFCPROPERTYSET('g',$,'ePSet_ProjectedCRS',$,(#7,#8));\n#7=IFCPROPERTYSINGLEVALUE('"
             "Name',?);\n"
             "#8=IFCPROPERTYSINGLEVALUE('MapZone',$,IFCLABEL('7'),$);",
         [](GeoReference& g) {
             // The damaged Name costs just that one field, and the zone after it is still read.
             // The map-conversion set is stricter: there a property that cannot be decoded ends
             // the extraction, as the error cases below show.
             g.source = GeoRefSource::EpsetMapConversion;
             g.eastings = 1.0;
             g.map_zone = "7";
         }},
        {"entities first",
         "#9=IFCMAPCONVERSION($,$,5.,$,$,$,$,$);\n" +
             pset(1, "ePSet_MapConversion", {"'Eastings',$,IFCLENGTHMEASURE(1.),$"}),
         [](GeoReference& g) {
             // The set comes with 1 and the entity with 5; an accepted entity means the property
             // sets are not consulted.
             g.source = GeoRefSource::MapConversion;
             g.eastings = 5.0;
         }},
    });
}

// Latitude and longitude are passed as raw attribute text, so a case can give $, a list that is
// too short or one with microseconds. The height is 12.5 for every site.
std::string site(int id, const std::string& latitude, const std::string& longitude) {
    return "#" + std::to_string(id) + "=IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.," + latitude + "," +
           longitude + ",IFCLENGTHMEASURE(12.5),$,$);\n";
}

// The expected result for a site. The CRS fields are fixed texts that the extractor supplies
// itself, as the site record contains none of them.
Edit site_reference(double latitude, double longitude, std::optional<std::string> wkt = {}) {
    return [=](GeoReference& g) {
        g.crs_name = "EPSG:4326";
        g.crs_description = "Legacy IfcSite geolocation";
        g.geodetic_datum = "WGS84";
        g.map_projection = "Geographic";
        g.map_unit = "DEGREE";
        // Longitude is the easting and latitude the northing, the reverse of the parameter order;
        // swapping them would still give a plausible position.
        g.eastings = longitude;
        g.northings = latitude;
        g.orthogonal_height = 12.5;
        g.source = GeoRefSource::SiteLocation;
        g.well_known_text = wkt;
    };
}

TEST(GeoReferencing, FallsBackOnTheSiteLocation) {
    // Parts are degrees, minutes, seconds and optional millionths of a second: 51 + 30/60 +
    // 0.5/3600 = 51.50013888888889. At least three are needed, so (51,30) gives no location. In
    // (-0,30,0) the sign stands on a zero and must still make the result -0.5, though an integer 0
    // cannot carry it. A set whose only number is an easting of 0 counts as empty and leads on to
    // the site.
    run({
        {"the first site with a location",
         site(1, "$", "(7,0,0)") + site(2, "(51,30,0,500000)", "(7,30,0)") +
             site(3, "(1,0,0)", "(1,0,0)"),
         site_reference(51.50013888888889, 7.5)},
        {"a two-item list gives no location", site(1, "(51,30)", "(7,0,0)"), std::nullopt},
        {"a set without numbers leads on to the site",
         pset(5, "ePSet_MapConversion", {"'Eastings',$,IFCLENGTHMEASURE(0.),$"}) +
             site(1, "(-0,30,0)", "(7,0,0)"),
         site_reference(-0.5, 7.0)},
    });
}

// The CRS name in the result is the site's EPSG:4326, not anything from #1, so a text found early
// must survive the move to a later stage.
TEST(GeoReferencing, KeepsTheWellKnownTextOfAnUnfinishedFirstStage) {
    // An IfcGeographicCRS without a name, found as a fallback, gives the text; the site gives
    // the rest.
    run({{"geographic CRS without name",
          "#1=IFCGEOGRAPHICCRS($,$,$,$,$,$);\n#2=IFCWELLKNOWNTEXT('GEOGCS[]',#1);\n" +
              site(3, "(1,0,0)", "(2,0,0)"),
          site_reference(1.0, 2.0, "GEOGCS[]")}});
}

TEST(GeoReferencing, ErrorsThatEndTheExtraction) {
    struct Failing {
        std::string name;
        std::string records;
        // Candidates added by hand, for ids the file does not contain. The line scan cannot
        // produce these, since it lists just what it finds in the text.
        std::vector<georef::GeoRefCandidate> extra;
        // A parse error with an empty message is a marker that accepts any parse error, so the
        // reader's wording is not fixed here. Other errors must match exactly, including the
        // record id they carry.
        Error error;
    };
    // Each row breaks a different step, which shows where a failure is final: reading the name of
    // any property set, the map-conversion set and its properties, the projected-CRS set itself,
    // and a site. In the second row even an accepted conversion does not save the result once the
    // fallback CRS fails to decode.
    const Failing failing[] = {
        {"map conversion cannot be decoded",
         "#1=IFCMAPCONVERSION($,$,1.,?);",
         {},
         Error::parse(0, "")},
        {"fallback CRS cannot be decoded after an accepted conversion",
         "#1=IFCMAPCONVERSION($,$,1.,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:1',?);",
         {},
         Error::parse(0, "")},
        {"a property set name cannot be read",
         "#1=IFCPROPERTYSET('g',$,'Pset_x',$,(#3));\n#2=IFCPROPERTYSET('g',$,?);",
         {},
         Error::parse(0, "")},
        {"a property set missing from the index",
         "#1=IFCCARTESIANPOINT((0.,0.));",
         {{77, IfcType::IfcPropertySet}},
         Error::not_found(77)},
        // Its name reads, but strict admission refuses the whole record.
        {"the map-conversion set cannot be decoded",
         "#1=IFCPROPERTYSET('g',$,'ePSet_MapConversion',1.E400,(#3));",
         {},
         UnrepresentableReal{1}},
        {"a map-conversion property cannot be decoded",
         "#1=IFCPROPERTYSET('g',$,'ePSet_MapConversion',$,(#3));\n"
         "#3=IFCPROPERTYSINGLEVALUE('Eastings',$,?);",
         {},
         Error::parse(0, "")},
        {"a map-conversion property missing from the index",
         "#1=IFCPROPERTYSET('g',$,'ePSet_MapConversion',$,(#3));",
         {},
         Error::not_found(3)},
        {"the projected-CRS set cannot be decoded",
         pset(1, "ePSet_MapConversion", {"'Eastings',$,1.,$"}) +
             "#2=IFCPROPERTYSET('g',$,'ePSet_ProjectedCRS',-1.E400,(#3));",
         {},
         UnrepresentableReal{2}},
        {"a site missing from the index",
         "#1=IFCCARTESIANPOINT((0.,0.));",
         {{55, IfcType::IfcSite}},
         Error::not_found(55)},
        {"a site that cannot be decoded", "#1=IFCSITE('g',$,?);", {}, Error::parse(0, "")},
    };
    for (const auto& c : failing) {
        auto candidates = tessik::test::candidates_of(c.records);
        // Appended after the scanned candidates, so they are tried last among those of their type.
        candidates.insert(candidates.end(), c.extra.begin(), c.extra.end());
        const auto got = extract(tessik::test::step_file(c.records), candidates);
        ASSERT_FALSE(got.has_value()) << c.name;
        // A record that is indexed but cannot be read: the record reader's error.
        if (c.error.is<ParseError>() && c.error.get_if<ParseError>()->message.empty()) {
            ASSERT_TRUE(got.error().is<ParseError>()) << c.name << ": " << got.error().message();
            // Keeps the two failures apart: the record is in the index, so a message about a
            // missing record would mean that the lookup went wrong and not the reading.
            EXPECT_EQ(got.error().message().find("not found"), std::string::npos) << c.name;
        } else
            EXPECT_EQ(got.error(), c.error) << c.name;
    }
    // The decoder's own error comes back unchanged.
    const std::string records = "#1=IFCMAPCONVERSION($,$,1.,?);";
    const std::string bytes = tessik::test::step_file(records);
    // This decoder runs without strict reals, and the errors must still be equal: the ? in the
    // record fails in either mode.
    EntityDecoder decoder(bytes);
    const auto direct = decoder.decode_by_id(1);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(extract(bytes, tessik::test::candidates_of(records)).error(), direct.error());
}

TEST(GeoReferencing, ErrorsThatAreDropped) {
    // Counterpart to the failing cases: here a broken record costs one piece of information.
    // Without a map conversion a broken CRS counts as nothing found, a broken target leads to the
    // fallback, a broken map unit becomes METRE, and a broken angle unit leaves the rigid
    // operation unapplied.
    run({
        {"the only CRS cannot be decoded, no map conversion", "#2=IFCPROJECTEDCRS('EPSG:1',?);",
         std::nullopt},
        {"TargetCRS cannot be decoded: the fallback",
         "#1=IFCMAPCONVERSION($,#3,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);\n"
         "#3=IFCGEOGRAPHICCRS('x',?);",
         [](GeoReference& g) {
             // The damaged target #3 is given up and the projected candidate #2 takes its place,
             // with the conversion still accepted.
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:1";
         }},
        {"TargetCRS missing: the fallback",
         "#1=IFCMAPCONVERSION($,#404,$,$,$,$,$,$);\n#2=IFCGEOGRAPHICCRS('EPSG:4326',$,$,$,$,$);",
         [](GeoReference& g) {
             // The fallback is not limited to projected records: with #404 absent, the geographic
             // CRS is used and brings its DEGREE.
             g.source = GeoRefSource::MapConversion;
             g.crs_name = "EPSG:4326";
             g.map_unit = "DEGREE";
         }},
        {"map unit cannot be decoded", projected_with_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,?);"),
         with_unit("METRE", 1.0)},
        {"geographic angle unit cannot be decoded",
         "#1=IFCRIGIDOPERATION($,#2,IFCPLANEANGLEMEASURE(1.),IFCPLANEANGLEMEASURE(2.),$);\n"
         "#2=IFCGEOGRAPHICCRS('EPSG:4258',$,$,$,#3,$);\n#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,?);",
         crs_only("EPSG:4258")},
    });
    // A map conversion without TargetCRS and a broken only CRS fails; without the map
    // conversion the same file gives no error.
    const auto failing =
        extract("#1=IFCMAPCONVERSION($,$,$,$,$,$,$,$);\n#2=IFCPROJECTEDCRS('EPSG:1',?);");
    EXPECT_FALSE(failing.has_value());
}

TEST(GeoReferencing, ReadsTheSampleModels) {
    TESSIK_REQUIRE_SHARED_IFC();
    // Returns the extraction result unchecked, so each use below tests both layers before
    // dereferencing. The check for empty bytes reports an unreadable file under its own name.
    const auto read = [](const std::string& name) {
        const std::string bytes =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / name);
        EXPECT_FALSE(bytes.empty()) << name;
        return extract(bytes, tessik::test::candidates_of(bytes));
    };
    // The axis written in the UTM and Gauss-Krueger files, normalised.
    const double a = 0.270600445976, o = 0.962691746426, h = std::hypot(a, o);

    const auto utm = read("geographic-referencing-utm.ifc");
    ASSERT_TRUE(utm.has_value() && utm->has_value());
    GeoReference want;
    want.crs_name = "EPSG:25832";
    want.crs_description = "UTM in band 32";
    want.geodetic_datum = "ETRS89";
    want.map_projection = "UTM";
    want.map_zone = "UTM32";
    want.map_unit = "METRE";
    want.map_unit_scale = 1.0;
    want.eastings = 458657.30;
    want.northings = 5438232.25;
    want.orthogonal_height = 113.7;
    // Dividing by a length that is already 1 could shift the last bit, so the axis is divided only
    // if its length is off by more than the spacing of doubles at 1. Following the same rule here
    // lets the comparison with `want` be exact whichever way it goes.
    want.x_axis_abscissa = std::fabs(h - 1.0) > 2.220446049250313e-16 ? a / h : a;
    want.x_axis_ordinate = std::fabs(h - 1.0) > 2.220446049250313e-16 ? o / h : o;
    // The scale is the conversion's own attribute and stays 1000 beside a map unit scale of 1.0;
    // the two are reported separately and not multiplied together.
    want.scale = 1000.0;
    want.source = GeoRefSource::MapConversion;
    EXPECT_EQ(**utm, want);

    const auto gk = read("geographic-referencing-gk.ifc");
    ASSERT_TRUE(gk.has_value() && gk->has_value());
    EXPECT_EQ((*gk)->crs_name, "EPSG:31467");
    EXPECT_EQ((*gk)->eastings, 3458715.92);
    EXPECT_EQ((*gk)->source, GeoRefSource::MapConversion);

    const auto operation = read("geographic-referencing-rigid-operation.ifc");
    ASSERT_TRUE(operation.has_value() && operation->has_value());
    // As in the project-unit test, the file's degree goes through radians and back, so the factor
    // is computed and not taken as 1.
    const double degree = 0.017453292519943295 * RAD;
    EXPECT_EQ((*operation)->crs_name, "EPSG:4258");
    EXPECT_EQ((*operation)->map_unit, "DEGREE");
    EXPECT_EQ((*operation)->source, GeoRefSource::RigidOperation);
    EXPECT_EQ((*operation)->eastings, 14.0902217 * degree);
    EXPECT_EQ((*operation)->northings, 46.3623297 * degree);
    // The exact checks above repeat the extractor's arithmetic; this looser one confirms that the
    // outcome really is the number of degrees written in the file.
    EXPECT_NEAR((*operation)->eastings, 14.0902217, 1e-12);
    EXPECT_NEAR((*operation)->northings, 46.3623297, 1e-12);
    EXPECT_EQ((*operation)->orthogonal_height, 475.0);
}

} // namespace
