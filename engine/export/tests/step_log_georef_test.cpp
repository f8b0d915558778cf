// Georeferencing edits: named edits, factors, optional REALs and map units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/georef.hpp"
#include "step_log_fixtures.hpp"

namespace {

using namespace step_log_fixtures;

// Returns a copy, because the parsed value is a temporary that ends with this statement. The text
// must be a JSON object.
JsonValue::Object object(const char* text) {
    return *parse_json(text).value().as_object();
}

// A null in the log becomes an edit with empty text, which differs from no edit at all. Keys that
// the table does not know, such as other, are skipped.
TEST(StepLogGeoref, ClearedValuesAreUnsetNotTheTextNull) {
    auto edits = georef::named_edits(object(R"({"name":null,"mapZone":"32","other":1})"),
                                     georef::crs_table());
    EXPECT_EQ(edits, (std::vector<attrs::NamedEdit>{{"Name", ""}, {"MapZone", "32"}}));
    auto conversion = georef::named_edits(object(R"({"scale":null,"eastings":5})"),
                                          georef::map_conversion_table());
    // The order follows the table and not the log: scale comes first in the text, yet Eastings
    // leads the result. The number 5 arrives as the text 5.
    EXPECT_EQ(conversion, (std::vector<attrs::NamedEdit>{{"Eastings", "5"}, {"Scale", ""}}));
    struct Case {
        const char* value; // JSON, or nullptr for absent
        std::string expect;
    };
    const Case cases[] = {{nullptr, "$"},
                          {"null", "$"},
                          {"2", "2."},
                          {"\"0.5\"", "0.5"},
                          {"\"abc\"", "Cannot write NaN as a STEP REAL: it has no finite value"}};
    for (const auto& c : cases) {
        JsonValue v = c.value ? parse_json(c.value).value() : JsonValue{};
        // An absent key is passed as a null pointer and a cleared one as a JSON null; both give $.
        // The text 0.5 is read as a number, whereas abc reads as NaN and gives an error.
        auto t = georef::real_or_unset(c.value ? &v : nullptr);
        // Folds the token and the error message into one text, so a single column of the table
        // covers both outcomes.
        EXPECT_EQ(t ? *t : t.error().message, c.expect) << (c.value ? c.value : "absent");
    }
}

// Three nulls mean that no factors are asked for, so there is no warning. One or two usable values
// are refused with a warning, and a null or a non-numeric text counts as a missing part.
TEST(StepLogGeoref, FactorsComeAsAWholeFiniteTripleOrNotAtAll) {
    struct Case {
        const char* object;
        bool given;
        bool warned;
    };
    const Case cases[] = {
        {R"({"factorX":1,"factorY":1,"factorZ":1})", true, false},
        {R"({"factorX":null,"factorY":null,"factorZ":null})", false, false},
        {R"({"factorX":1,"factorY":1})", false, true},
        {R"({"factorX":1,"factorY":1,"factorZ":null})", false, true},
        {R"({"factorX":1,"factorY":"x","factorZ":1})", false, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        auto f = georef::requested_factors(object(c.object), warnings);
        EXPECT_EQ(f.has_value(), c.given) << c.object;
        EXPECT_EQ(!warnings.empty(), c.warned) << c.object;
    }
}

// The wall has id 100, so the unit records start at #101. Each record refers to earlier ones: #103
// to #102, and #104 to #101 and #103.
TEST(StepLogGeoref, MapUnitsBecomeUnitRecords) {
    const std::string file = ifc("IFC4", "#100=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");
    World feet(file, log_of("[]"));
    auto token = georef::map_unit_token(*feet.pass, JsonValue{std::string("US survey ft")});
    ASSERT_TRUE(token.has_value());
    // The token names the last record written, the one a CRS has to point to; the other three are
    // reached through it.
    EXPECT_EQ(*token, "#104");
    std::vector<std::string> records;
    for (const auto& [id, text] : feet.pass->georef_records) records.push_back(text);
    // The log's spelling US survey ft is written under the unit's full name. The factor is
    // 1200/3937, the length of that foot in metres.
    EXPECT_EQ(records,
              (std::vector<std::string>{
                  "#101=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);",
                  "#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
                  "#103=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048006096012192),#102);",
                  "#104=IFCCONVERSIONBASEDUNIT(#101,.LENGTHUNIT.,'US SURVEY FOOT',#103);"}));
    // A second World starts with no warnings and no records, so the checks below see the effects
    // of this call alone.
    World parsec(file, log_of("[]"));
    auto none = georef::map_unit_token(*parsec.pass, JsonValue{std::string("parsec")});
    // An unknown unit is no error: the call succeeds with an unset token, and the warning tells
    // the user.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, "$");
    ASSERT_EQ(parsec.pass->warnings.size(), 1u);
    EXPECT_TRUE(parsec.pass->warnings[0].starts_with("Cannot express map unit \"parsec\" as an "
                                                     "IfcNamedUnit"));
    // Nothing may be written for a unit that is given up, or the file would hold records that
    // nobody refers to.
    EXPECT_TRUE(parsec.pass->georef_records.empty());
}

// The file already has a plain conversion, #2, which has no attributes for factors. It is edited
// in place and not turned into a scaled one, although the schema is IFC4X3_ADD2.
TEST(StepLogGeoref, FactorsOnAPlainConversionAreDroppedWithAWarning) {
    const std::string file =
        ifc("IFC4X3_ADD2", "#1=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);\n"
                           "#2=IFCMAPCONVERSION(#12,#1,5.,6.,0.,$,$,$);\n"
                           "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,$,$);\n");
    World w(file, log_of("[]"));
    GeorefMutations g;
    g.map_conversion = object(R"({"eastings":7,"factorX":1,"factorY":1,"factorZ":1})");
    ASSERT_TRUE(georef::apply(*w.pass, g, "IFC4X3_ADD2").has_value());
    ASSERT_EQ(w.pass->warnings.size(), 1u);
    // Pins the length of the warning, so any rewording that changes the length has to be reflected
    // here.
    EXPECT_EQ(w.pass->warnings[0].size(), 185u);
    ASSERT_NE(w.pass->attribute_edits(2), nullptr);
    // The rest of the edit survives the dropped factors: the queue for #2 holds Eastings and
    // nothing about a factor.
    EXPECT_EQ(*w.pass->attribute_edits(2), (QueuedEdits{{"Eastings", "7"}}));
    EXPECT_TRUE(w.pass->nominees.georef.contains(2));
}

// With no conversion in the file a new one is made, from context #12 to CRS #1, with id 13. The
// header says IFC4 in both runs, so it is the declared argument that decides between the two
// record types.
TEST(StepLogGeoref, ANewScaledConversionNeedsAnIfc4x3File) {
    const std::string file =
        ifc("IFC4", "#1=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);\n"
                    "#12=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,$,$,$);\n");
    // The first name has blanks around it and is in lower case, and must still count as an IFC4X3
    // schema.
    for (const char* declared : {" ifc4x3_add2 ", "IFC4"}) {
        World w(file, log_of("[]"));
        GeorefMutations g;
        g.map_conversion = object(
            R"({"eastings":1,"northings":2,"orthogonalHeight":0,"factorX":1,"factorY":1,"factorZ":1})");
        ASSERT_TRUE(georef::apply(*w.pass, g, declared).has_value());
        ASSERT_EQ(w.pass->georef_records.size(), 1u);
        const std::string& text = w.pass->georef_records[0].second;
        if (std::string(declared) == "IFC4") {
            // Without the factors the record is still written, with the same offsets, and the
            // warning accounts for what was lost.
            EXPECT_EQ(text, "#13=IFCMAPCONVERSION(#12,#1,1.,2.,0.,$,$,$);");
            ASSERT_EQ(w.pass->warnings.size(), 1u);
            EXPECT_TRUE(w.pass->warnings[0].starts_with(
                "Cannot write IfcMapConversionScaled into a file declaring FILE_SCHEMA IFC4:"));
        } else {
            // The three factors follow the plain record's eight attributes, which keep their
            // places.
            EXPECT_EQ(text, "#13=IFCMAPCONVERSIONSCALED(#12,#1,1.,2.,0.,$,$,$,1.,1.,1.);");
            EXPECT_TRUE(w.pass->warnings.empty());
        }
    }
}

} // namespace
