// Property values written for new property records: typed with the source's type while the
// value fits it, untyped by kind otherwise; unit names brought to one form and found among the
// project's units.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <unordered_set>

#include "step_log/nominal.hpp"
#include "step_log/source.hpp"
#include "step_log/units.hpp"
#include "tessik/export/step_log.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter::step_log;
using namespace tessik::exporter::step_log::nominal;

// Parse failure is recorded with EXPECT_TRUE, which does not stop the test: the helper hands back
// a default JsonValue, and the remaining rows of the calling table still run.
JsonValue json(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : JsonValue{};
}

// The kind number alone picks the wrapper here. Kinds 1 to 7 and 10 each have their own form, and
// the other numbers tried (0, 9 and 200) end as IFCLABEL. A value its kind cannot hold becomes
// "$", or .U. where the kind is a truth value: null is "$" for kind 3 but .U. for kind 4.
TEST(StepLogNominal, UntypedValuesFollowTheirKind) {
    struct Case {
        // JSON source text, so the inner quotes matter: "\"7\"" is a JSON string and "3" a number.
        // Both convert where the kind is numeric.
        const char* value;
        // Held as int so that the failure message prints a number; a std::uint8_t would be
        // streamed as a character. Values must stay within 0 to 255 to survive the cast in the
        // loop.
        int kind;
        const char* want;
    };
    // Halves round towards positive infinity: 2.5 gives 3 but -2.5 gives -2, where std::round
    // would give -3. A result of negative zero is written as plain 0, as -0.4 shows. 1e21 is too
    // large for the integer form yet is still written as a real.
    const Case cases[] = {
        {"2.5", 2, "IFCINTEGER(3)"},
        {"-2.5", 2, "IFCINTEGER(-2)"},
        {"-0.4", 2, "IFCINTEGER(0)"},
        {"\"7\"", 2, "IFCINTEGER(7)"},
        {"\"abc\"", 2, "$"},
        {"1e21", 2, "$"},
        {"1e21", 1, "IFCREAL(1.E+21)"},
        {"3", 1, "IFCREAL(3.)"},
        {R"({"__nonFiniteNumber":"Infinity"})", 1, "$"},
        {"\"true\"", 3, "IFCLOGICAL(.U.)"},
        {"true", 3, "IFCBOOLEAN(.T.)"},
        {"false", 3, "IFCBOOLEAN(.F.)"},
        {"null", 3, "$"},
        {"null", 4, "IFCLOGICAL(.U.)"},
        {"false", 4, "IFCLOGICAL(.F.)"},
        {"1", 4, "IFCLOGICAL(.U.)"},
        {"\"a'b\"", 6, "IFCIDENTIFIER('a''b')"},
        {"\"x\"", 7, "IFCTEXT('x')"},
        {"3", 5, "IFCLABEL('3')"},
        {"true", 9, "IFCLABEL('true')"},
        {"0.1", 0, "IFCLABEL('0.1')"},
        {"\"\xC3\xA9\"", 0, "IFCLABEL('\\X2\\00E9\\X0\\')"},
        {"200", 200, "IFCLABEL('200')"},
        {"null", 0, "$"},
        {R"(["a", "b"])", 10, "(IFCLABEL('a'),IFCLABEL('b'))"},
        // No list holds "$": null members are left out, and nothing left is no value.
        {R"(["a", null, "b"])", 10, "(IFCLABEL('a'),IFCLABEL('b'))"},
        {R"([null])", 10, "$"},
        {"[]", 10, "$"},
        {"\"a\"", 10, "$"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_property_value(json(c.value), static_cast<std::uint8_t>(c.kind)),
                  c.want)
            << c.value << " kind " << c.kind;
        // Without a type the nominal value is the untyped one, strings of kinds 5-7 aside.
        if (!(c.kind >= 5 && c.kind <= 7)) {
            // The same expected text is used for both functions, so a change to the untyped form
            // that reaches only one of them fails here.
            EXPECT_EQ(serialize_nominal_value(json(c.value), static_cast<std::uint8_t>(c.kind),
                                              std::nullopt),
                      c.want)
                << c.value << " kind " << c.kind;
        }
    }
}

// Two fallbacks are pinned. A number that breaks its type's range goes to the wider measure if
// there is one (-3 as IfcPositiveLengthMeasure becomes IFCLENGTHMEASURE), otherwise to the form of
// its kind (15 as IfcPHMeasure becomes IFCREAL). A type that does not suit the kind or the JSON
// value also gives way to the kind.
TEST(StepLogNominal, TypedWhileTheValueFitsTheType) {
    struct Case {
        const char* value;
        int kind;
        // std::nullopt means no type was given. A name that matches nothing, such as
        // IfcNoSuchMeasure, ends the same way, in the form of the kind.
        std::optional<std::string_view> type;
        const char* want;
    };
    // Type names match without regard to case or surrounding blanks. The JSON type counts as well
    // as the content: 2.5 keeps IfcLengthMeasure, while the string "2.5" is converted and written
    // as IFCREAL. Kind 2 accepts IfcCountMeasure, which is then written with a real's decimal
    // point, but refuses IfcLengthMeasure.
    const Case cases[] = {
        {"3", 1, "IfcPositiveLengthMeasure", "IFCPOSITIVELENGTHMEASURE(3.)"},
        {"-3", 1, "IfcPositiveLengthMeasure", "IFCLENGTHMEASURE(-3.)"},
        {"0", 1, "IFCPOSITIVERATIOMEASURE", "IFCRATIOMEASURE(0.)"},
        {"1.5", 1, "IfcNormalisedRatioMeasure", "IFCRATIOMEASURE(1.5)"},
        {"0.5", 1, "IfcNormalisedRatioMeasure", "IFCNORMALISEDRATIOMEASURE(0.5)"},
        {"15", 1, "ifcphmeasure", "IFCREAL(15.)"},
        {"7", 1, "IfcPHMeasure", "IFCPHMEASURE(7.)"},
        {"-1", 1, "IfcHeatingValueMeasure", "IFCREAL(-1.)"},
        {"-1", 2, "IfcPositiveInteger", "IFCINTEGER(-1)"},
        {"4", 2, "IfcPositiveInteger", "IFCPOSITIVEINTEGER(4)"},
        {"2.5", 2, "IfcInteger", "IFCINTEGER(3)"},
        {"3", 2, "IfcCountMeasure", "IFCCOUNTMEASURE(3.)"},
        {"3", 2, "IfcLengthMeasure", "IFCINTEGER(3)"},
        {"2.5", 1, " IfcLengthMeasure ", "IFCLENGTHMEASURE(2.5)"},
        {"\"2.5\"", 1, "IfcLengthMeasure", "IFCREAL(2.5)"},
        {"\"x\"", 0, "IfcText", "IFCTEXT('x')"},
        {"\"x\"", 0, "IfcURIReference", "IFCLABEL('x')"},
        {"\"x\"", 0, "IfcLengthMeasure", "IFCLABEL('x')"},
        {"3", 0, "IfcText", "IFCLABEL('3')"},
        {"\"x\"", 0, "IfcComplexNumber", "IFCLABEL('x')"},
        {"\"x\"", 0, "IfcBinary", "IFCLABEL('x')"},
        {"true", 3, "IfcBoolean", "IFCBOOLEAN(.T.)"},
        {"true", 4, "IfcLogical", "IFCLOGICAL(.T.)"},
        {"true", 3, "IfcLogical", "IFCBOOLEAN(.T.)"},
        {"\"x\"", 8, "IfcText", "IFCLABEL('x')"},
        {"\"x\"", 6, "IfcText", "IFCIDENTIFIER('x')"},
        {"3", 5, "IfcText", "IFCLABEL('3')"},
        {"\"x\"", 7, std::nullopt, "IFCTEXT('x')"},
        {"null", 1, "IfcLengthMeasure", "$"},
        {"3", 1, "IfcNoSuchMeasure", "IFCREAL(3.)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize_nominal_value(json(c.value), static_cast<std::uint8_t>(c.kind), c.type),
                  c.want)
            << c.value << " kind " << c.kind << " " << c.type.value_or("-");
}

// The first argument of value_member selects a column, and a type may be present in one and absent
// from another. Lookup ignores case but needs the whole name, so a trailing X finds nothing.
TEST(StepLogNominal, MeasureTypesByColumnAndTheirRules) {
    const auto table = measure_types();
    EXPECT_EQ(table.size(), 109u);
    // Strictly ascending keys mean sorted and free of duplicates. A new row has to go in at its
    // sorted place, and the expected size above has to change with it.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(value_member(1, "ifclengthmeasure"), nullptr);
    EXPECT_EQ(value_member(1, "ifclengthmeasure")->type_name, "IfcLengthMeasure");
    EXPECT_EQ(value_member(0, "IfcAreaDensityMeasure"), nullptr);
    EXPECT_NE(value_member(1, "IfcAreaDensityMeasure"), nullptr);
    EXPECT_EQ(value_member(1, "IfcURIReference"), nullptr);
    EXPECT_NE(value_member(2, "IfcURIReference"), nullptr);
    EXPECT_EQ(value_member(1, "IfcLengthMeasureX"), nullptr);
    EXPECT_EQ(value_member(3, "IfcLengthMeasure"), nullptr);
    // Being found is not enough to be written: the entry exists, but its base is Unsupported,
    // which agrees with the IFCLABEL result for IfcComplexNumber in the typed table.
    EXPECT_EQ(value_member(1, "IfcComplexNumber")->base, Base::Unsupported);
    EXPECT_EQ(value_member(1, "IfcTimeStamp")->base, Base::Integer);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* type;
        double x;
        bool ok;
    };
    // The rows sit on the edges of each range: 0 and 14 belong to IfcPHMeasure, 1 belongs to the
    // normalised ratio, and 0 is allowed by the non-negative type but not by the positive one. NaN
    // fails a type that has a range, since ordered comparisons with it are false, and passes one
    // that has none.
    const Case cases[] = {
        {"IfcPHMeasure", 0, true},
        {"IfcPHMeasure", 14, true},
        {"IfcPHMeasure", 14.5, false},
        {"IfcPHMeasure", -1, false},
        {"IfcNormalisedRatioMeasure", 1, true},
        {"IfcNormalisedRatioMeasure", 1.01, false},
        {"IfcNonNegativeLengthMeasure", 0, true},
        {"IfcNonNegativeLengthMeasure", -0.1, false},
        {"IfcPositiveLengthMeasure", 0, false},
        {"IfcPositiveInteger", 1, true},
        {"IfcPositivePlaneAngleMeasure", -1, false},
        {"IfcLengthMeasure", -1, true},
        {"IfcPositiveRatioMeasure", nan, false},
        {"IfcLengthMeasure", nan, true},
    };
    for (const auto& c : cases) EXPECT_EQ(satisfies(c.type, c.x), c.ok) << c.type << " " << c.x;

    // This check looks at the JSON value and not at a type's range. It turns down the non-finite
    // wrapper object that a rule-free type would let through as NaN, and a numeric string for
    // Real.
    EXPECT_TRUE(fits_base(json("1"), Base::Integer));
    EXPECT_FALSE(fits_base(json("1.5"), Base::Integer));
    EXPECT_FALSE(fits_base(json("1e21"), Base::Integer));
    EXPECT_FALSE(fits_base(json(R"({"__nonFiniteNumber":"NaN"})"), Base::Real));
    EXPECT_FALSE(fits_base(json("\"1\""), Base::Real));
    EXPECT_TRUE(fits_base(json("\"1\""), Base::Text));
    EXPECT_TRUE(fits_base(json("false"), Base::Logical));
    EXPECT_FALSE(fits_base(json("\"x\""), Base::Binary));
}

TEST(StepLogUnits, NamesComeToOneForm) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Case, repeated blanks, hyphens, plurals and American spelling are levelled, and non-ASCII
    // spaces count as blanks. "us-survey-feet" and "ft US" both reach US SURVEY FOOT, yet a lone
    // "ft" stays FT. "kilo metre" closes up while SQUARE METRE keeps its single space.
    const Case cases[] = {
        {"mm", "MM"},
        {"millimetres", "MILLIMETRE"},
        {"Millimeter", "MILLIMETRE"},
        {"MILLIMETRE", "MILLIMETRE"},
        {"meters", "METRE"},
        {"kilo metre", "KILOMETRE"},
        {"US survey ft", "US SURVEY FOOT"},
        {"ft US", "US SURVEY FOOT"},
        {"US Survey Foot", "US SURVEY FOOT"},
        {"us-survey-feet", "US SURVEY FOOT"},
        {"feet", "FOOT"},
        {"ft", "FT"},
        {"  square   metre ", "SQUARE METRE"},
        {"#12", "#12"},
        {"", ""},
        {" \xC2\xA0 ", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
        {"metre\xE2\x80\x83squared", "METRE SQUARED"},
    };
    for (const auto& c : cases) EXPECT_EQ(units::normalize_map_unit_name(c.text), c.want) << c.text;
    // The lookup takes upper-case words already joined together, and a canonical name maps to
    // itself. Abbreviations, lower case and a bare prefix give no value, which is why "mm" comes
    // out of normalisation as MM and not MILLIMETRE.
    EXPECT_EQ(units::canonical("MILLIMETER"), "MILLIMETRE");
    EXPECT_EQ(units::canonical("DECAMETRE"), "DECAMETRE");
    EXPECT_EQ(units::canonical("USSURVEYFEET"), "US SURVEY FOOT");
    EXPECT_FALSE(units::canonical("MM").has_value());
    EXPECT_FALSE(units::canonical("millimetre").has_value());
    EXPECT_FALSE(units::canonical("MILLI").has_value());
}

// The area unit stands first in the assignment, so a search that ignored the unit's type would
// meet it before any length unit. #8 and #10 are not defined here; FOOT must be found from the
// text of #6 itself.
const char* const kUnitsModel = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                                "#1=IFCPROJECT('g',$,'p',$,$,$,$,(#2),#3);\n"
                                "#2=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#9,$);\n"
                                "#3=IFCUNITASSIGNMENT((#4,#5,#6,#7));\n"
                                "#4=IFCSIUNIT(*,.AREAUNIT.,.MILLI.,.SQUARE_METRE.);\n"
                                "#5=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                                "#6=IFCCONVERSIONBASEDUNIT(#8,.LENGTHUNIT.,'FOOT',#10);\n"
                                "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                "ENDSEC;\nEND-ISO-10303-21;\n";

TEST(StepLogUnits, LengthUnitsAreFoundAmongTheProjectsUnits) {
    const Source source = Source::index(kUnitsModel);
    std::unordered_set<std::uint32_t> gone;
    // The set is captured by reference, so each later insert into gone changes what the following
    // lookups see.
    const auto deleted = [&](std::uint32_t id) { return gone.contains(id); };
    const auto find = [&](std::string_view name) {
        return units::find_length_unit_reference(name, source, deleted);
    };
    // An SI unit is matched by prefix and name joined: .MILLI. and .METRE. make MILLIMETRE, hence
    // #5. METRE alone skips #5 and reaches #7, whose prefix is "$".
    EXPECT_EQ(find(units::normalize_map_unit_name("millimetres")), 5u);
    EXPECT_EQ(find("FOOT"), 6u);
    EXPECT_EQ(find("METRE"), 7u);
    EXPECT_EQ(find("MILLISQUARE_METRE"), std::nullopt); // an area unit is no length unit
    EXPECT_EQ(find("MM"), std::nullopt);
    EXPECT_EQ(find(""), std::nullopt);
    gone.insert(5);
    EXPECT_EQ(find("MILLIMETRE"), std::nullopt);
    EXPECT_EQ(find("FOOT"), 6u);
    // With the assignment itself deleted, FOOT is no longer reachable, although #6 still stands.
    gone.insert(3);
    EXPECT_EQ(find("FOOT"), std::nullopt);
    // An empty predicate means nothing is deleted, so FOOT is found again despite the ids in gone.
    EXPECT_EQ(units::find_length_unit_reference("FOOT", source, {}), 6u);

    const Source no_assignment = Source::index(
        "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCPROJECT('g',$,'p',$,$,$,$,(#2),$);\n"
        "ENDSEC;\nEND-ISO-10303-21;\n");
    EXPECT_EQ(units::find_length_unit_reference("METRE", no_assignment, {}), std::nullopt);
    // The unit record exists, but with no project leading to it there is nothing to match.
    const Source no_project = Source::index(
        "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "ENDSEC;\nEND-ISO-10303-21;\n");
    EXPECT_EQ(units::find_length_unit_reference("METRE", no_project, {}), std::nullopt);
}

TEST(StepLogUnits, TheSampleModelsLengthUnitsAreFound) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* file;
        const char* name;
        std::optional<std::uint32_t> want;
    };
    // Units declared but left out of the project's assignment are not the model's units.
    const Case cases[] = {
        {"ISSUE_021_Mini Project.ifc", "MILLIMETRE", 15},
        {"ISSUE_021_Mini Project.ifc", "FOOT", std::nullopt},
        {"Sample_entities.ifc", "MILLIMETRE", 442},
        {"Sample_entities.ifc", "METRE", std::nullopt},
        {"example.ifc", "MILLIMETRE", 42},
        {"tested_sample_project.ifc", "METRE", 42},
        {"tested_sample_project.ifc", "DECIMETRE", std::nullopt},
        {"IfcOpenHouse_IFC4.ifc", "MILLIMETRE", 13},
        {"KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc", "MILLIMETRE", 8},
    };
    for (const auto& c : cases) {
        const auto path = tessik::test::shared_ifc_dir() / "real-models" / c.file;
        // An absent model is passed over without a failure, so its rows check nothing on such a
        // machine.
        if (!std::filesystem::exists(path)) continue;
        const std::string file = tessik::test::read_file(path);
        const Source source = Source::index(file);
        EXPECT_EQ(units::find_length_unit_reference(c.name, source, {}), c.want)
            << c.file << " " << c.name;
    }
}

} // namespace
