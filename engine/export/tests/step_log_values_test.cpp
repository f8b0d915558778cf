// Log values become one STEP argument each, typed where the slot or the log asks for it; a
// value without a STEP form is refused rather than written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/values.hpp"
#include "tessik/core/parser/slots.hpp"
#include "tessik/export/step_log.hpp"

namespace {

using namespace tessik::exporter::step_log;
using namespace tessik::exporter::step_log::values;

// A text that does not parse is reported here, and the test goes on with a default value, so a
// typing error in a table does not end the whole test.
JsonValue json(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : JsonValue{};
}

// JSON cannot express NaN or infinity, so a log carries them as an object with this one key.
const char* const kNaNMarker = R"({"__nonFiniteNumber":"NaN"})";
const char* const kInfMarker = R"({"__nonFiniteNumber":"Infinity"})";
// Shared by two checks: the bare refusal and the one that puts type and position in front.
const std::string kNullMember =
    "Cannot write null as a STEP list member: '$' omits a whole attribute and is not a legal "
    "list element";

// The text, or "!" and the refusal.
std::string shown(const std::expected<std::string, Unwritable>& r) {
    // Puts results and refusals into one text, so a table can list both; "!" marks a refusal.
    return r ? *r : "!" + r.error().message;
}

TEST(StepLogValues, EachKindOfValueHasItsStepForm) {
    struct Case {
        const char* value;
        // True when the slot is known to hold a REAL. It changes only how numbers are written: 3
        // becomes "3." instead of "3", while the text "3.5" is still written as a quoted text.
        bool real;
        const char* want;
    };
    // Plain texts are quoted unless they read as STEP tokens after trimming: " $ " becomes "$",
    // "#12" stays a reference and ".elemented." becomes an upper-case enumeration, but "#1a" and
    // ".a b." are quoted. A typed value follows its type: 2.9 as IfcInteger is cut towards zero to
    // 2, and -2.9 to -2. For an unknown type the value itself decides. A non-finite number gives
    // "$" as a whole attribute, but inside a typed value it is refused.
    const Case cases[] = {
        {"null", false, "$"},
        {"true", false, ".T."},
        {"false", true, ".F."},
        {"3", true, "3."},
        {"0.1", true, "0.1"},
        {"1e21", true, "1.E+21"},
        {"3", false, "3"},
        {"-0.0", false, "0"},
        {"-7", false, "-7"},
        {"1e21", false, "1.E+21"},
        {"2.5", false, "2.5"},
        {"\"\"", false, "''"},
        {"\"  \"", false, "'  '"},
        {"\" $ \"", false, "$"},
        {"\"*\"", false, "*"},
        {"\"#12\"", false, "#12"},
        {"\"#\"", false, "'#'"},
        {"\"#1a\"", false, "'#1a'"},
        {"\".elemented.\"", false, ".ELEMENTED."},
        {"\".a b.\"", false, "'.a b.'"},
        {"\"O'Neil\"", false, "'O''Neil'"},
        {"\"3.5\"", true, "'3.5'"},
        {"[1, \"a\", [2]]", false, "(1,'a',(2))"},
        {"[1, 2]", true, "(1.,2.)"},
        {"[]", false, "()"},
        {R"({"real": "12"})", false, "12."},
        {R"({"real": 3, "typed": {}})", false, "3."},
        {R"({"typed": {"type": "IfcLabel", "value": "A"}})", false, "IFCLABEL('A')"},
        {R"({"typed": {"type": "label", "value": 5}})", false, "IFCLABEL('5')"},
        {R"({"typed": {"type": "IfcCountMeasure", "value": "7"}})", false, "IFCCOUNTMEASURE(7.)"},
        {R"({"typed": {"type": "IfcInteger", "value": 2.9}})", false, "IFCINTEGER(2)"},
        {R"({"typed": {"type": "IfcInteger", "value": -2.9}})", false, "IFCINTEGER(-2)"},
        {R"({"typed": {"type": "IfcUnknownThing", "value": 3}})", false, "IFCUNKNOWNTHING(3)"},
        {R"({"typed": {"type": "IfcUnknownThing", "value": 0.5}})", false, "IFCUNKNOWNTHING(0.5)"},
        {R"({"typed": {"type": "IfcUnknownThing", "value": "x"}})", false, "IFCUNKNOWNTHING('x')"},
        {R"({"typed": {"type": "IfcUnknownThing", "value": true}})", false, "IFCUNKNOWNTHING(.T.)"},
        {R"({"typed": {"type": "IfcBoolean", "value": "maybe"}})", false, "IFCBOOLEAN(.F.)"},
        {R"({"typed": {"type": "IfcLogical", "value": "maybe"}})", false, "IFCLOGICAL(.U.)"},
        {R"({"typed": {"type": "IfcLogical", "value": 0}})", false, "IFCLOGICAL(.F.)"},
        {R"({"typed": {"type": "IfcLengthMeasure", "value": 2}})", false, "IFCLENGTHMEASURE(2.)"},
        {R"({"typed": {"type": "IfcLabel"}})", false, "IFCLABEL('null')"},
        {R"({"other": 1})", false, "'[object Object]'"},
        {"{}", false, "'[object Object]'"},
        {kNaNMarker, true, "$"},
        {R"([{"__nonFiniteNumber":"NaN"}])", false, "('[object Object]')"},
        // Refusals.
        {R"([{"real": "x"}])", false, "!Cannot write NaN as a STEP REAL: it has no finite value"},
        {R"({"real": "abc"})", false, "!Cannot write NaN as a STEP REAL: it has no finite value"},
        {R"({"typed": {"type": "IfcInteger", "value": "x"}})", false,
         "!Cannot write NaN as a STEP INTEGER: it is not a finite value below 1e21"},
        {R"({"typed": {"type": "IfcInteger", "value": 1e21}})", false,
         "!Cannot write 1e+21 as a STEP INTEGER: it is not a finite value below 1e21"},
        {R"({"typed": {"type": "IfcReal", "value": "x"}})", false,
         "!Cannot write NaN as a STEP REAL: it has no finite value"},
        {R"({"typed": {"type": "IfcThing", "value": {"__nonFiniteNumber":"-Infinity"}}})", false,
         "!Cannot write -Infinity as a STEP REAL: it has no finite value"},
        {R"({"typed": {"type": "Ifc Label"}})", false,
         "!Cannot write \"Ifc Label\" as a STEP type name: it is not an IFC identifier"},
        {R"({"typed": {}})", false,
         "!Cannot write \"\" as a STEP type name: it is not an IFC identifier"},
        {R"({"typed": {"type": "Ifc\"Q\\"}})", false,
         "!Cannot write \"Ifc\\\"Q\\\\\" as a STEP type name: it is not an IFC identifier"},
        {R"({"typed": {"type": "Ifc1"}})", false,
         "!Cannot write \"Ifc1\" as a STEP type name: it is not an IFC identifier"},
    };
    for (const auto& c : cases) {
        // The last two arguments are the same in all calls of this file, so these tests say
        // nothing about other settings.
        EXPECT_EQ(shown(step_value_at(json(c.value), c.real, false, true)), c.want) << c.value;
    }
}

TEST(StepLogValues, NoListHoldsAnOmittedAttribute) {
    // "$" is caught after trimming and at any depth, so " $ " and a nested "$" are refused just
    // like null.
    const char* const lists[] = {"[1, \"a\", null, [2]]", "[null]", "[[null]]", "[\" $ \"]",
                                 "[1, [\"$\"]]"};
    for (const char* list : lists) {
        const auto r = step_value_at(json(list), false, false, true);
        // If a list is wrongly accepted, the message shows what was written. ASSERT is needed
        // because the next line reads the error.
        ASSERT_FALSE(r.has_value()) << list << " -> " << *r;
        EXPECT_TRUE(r.error().message.starts_with("Cannot write ")) << r.error().message;
        EXPECT_NE(r.error().message.find(" as a STEP list member: '$' omits a whole attribute and "
                                         "is not a legal list element"),
                  std::string::npos);
    }
    EXPECT_EQ(step_value_at(json("[null]"), false, false, true).error().message, kNullMember);
    // The message names the value as the log gave it, here the quoted "$", where the check above
    // has null.
    EXPECT_EQ(step_value_at(json("[\"$\"]"), false, false, true).error().message,
              "Cannot write \"$\" as a STEP list member: '$' omits a whole attribute and is not "
              "a legal list element");
    // A starred or referenced member is still a member.
    EXPECT_EQ(shown(step_value_at(json("[\"*\", \"#3\"]"), false, false, true)), "(*,#3)");
    // Created entities refuse it too, with their prefix.
    EXPECT_EQ(shown(attribute_slot("IFCWALL", 5, json("[null]"), "IFC4")),
              "!IFCWALL attribute 5: " + kNullMember);
}

TEST(StepLogValues, SelectSlotsTypeAValueWithOneMemberOfItsKind) {
    struct Case {
        const char* type;
        std::size_t position;
        const char* value;
        const char* want; // "" for no typed value
    };
    // A select slot accepts several types, so a plain value can be typed only if exactly one
    // member fits its kind. In IFCPROPERTYSINGLEVALUE true has one, IFCBOOLEAN, while 2.5 and "x"
    // have many and stay untyped. References, enumerations and "$" are not texts here, though the
    // empty text is. Null, lists and non-finite numbers get no type. The last row shows that the
    // type name must be in upper case.
    const Case cases[] = {
        {"IFCPROPERTYSINGLEVALUE", 2, "true", "IFCBOOLEAN(.T.)"},
        {"IFCPROPERTYSINGLEVALUE", 2, "2.5", ""},
        {"IFCPROPERTYSINGLEVALUE", 2, "\"x\"", ""},
        {"IFCPROPERTYSINGLEVALUE", 1, "true", ""},
        {"IFCSURFACESTYLERENDERING", 2, "2.5", "IFCNORMALISEDRATIOMEASURE(2.5)"},
        {"IFCSURFACESTYLERENDERING", 7, "2.5", ""},
        {"IFCCURVESTYLE", 2, "\"big\"", "IFCDESCRIPTIVEMEASURE('big')"},
        {"IFCCURVESTYLE", 2, "\"\"", "IFCDESCRIPTIVEMEASURE('')"},
        {"IFCCURVESTYLE", 2, "\" #4 \"", ""},
        {"IFCCURVESTYLE", 2, "\".A.\"", ""},
        {"IFCCURVESTYLE", 2, "\"$\"", ""},
        {"IFCCURVESTYLE", 2, "3", ""},
        {"IFCLAGTIME", 3, "\"P1D\"", "IFCDURATION('P1D')"},
        {"IFCLAGTIME", 3, "0.5", "IFCRATIOMEASURE(0.5)"},
        {"IFCBOUNDARYNODECONDITION", 1, "false", "IFCBOOLEAN(.F.)"},
        {"IFCBOUNDARYNODECONDITION", 4, "3", "IFCROTATIONALSTIFFNESSMEASURE(3.)"},
        {"IFCBOUNDARYNODECONDITIONWARPING", 7, "3", "IFCWARPINGMOMENTMEASURE(3.)"},
        {"IFCFILLAREASTYLEHATCHING", 1, "0.2", "IFCPOSITIVELENGTHMEASURE(0.2)"},
        {"IFCPROPERTYSINGLEVALUE", 2, "null", ""},
        {"IFCPROPERTYSINGLEVALUE", 2, "[true]", ""},
        {"IFCSURFACESTYLERENDERING", 2, kInfMarker, ""},
        {"IfcSurfaceStyleRendering", 2, "2.5", ""},
    };
    for (const auto& c : cases) {
        const auto r = qualified_select(c.type, c.position, json(c.value));
        // "No type fits" is a normal result with an empty optional inside, not a refusal.
        ASSERT_TRUE(r.has_value()) << c.type << " " << c.value;
        EXPECT_EQ(r->value_or(""), c.want) << c.type << " " << c.position << " " << c.value;
    }
}

TEST(StepLogValues, PositionalValuesReadTheSlotTheyReplace) {
    struct Case {
        const char* type;
        std::size_t position;
        const char* value;
        const char* current;
        const char* family;
        const char* want;
    };
    // Three sources decide how a number is written. The schema comes in with the storey's
    // elevation at position 9, which turns 3 into "3." even over "$". For a type the schema does
    // not know, the replaced text decides: over "1.5" the 2 becomes "2.", over "2" it stays "2",
    // and ".5" and "1e" do not count as REALs. The family matters too: IFCMAPCONVERSION does not
    // exist in IFC2X3, so its 3 stays "3" there. A type given in the log is used as it is.
    const Case cases[] = {
        {"IFCWALL", 2, "5", "'a'", "IFC4", "5"},
        {"IFCNOSUCH", 0, "2", "1.5", "IFC4", "2."},
        {"IFCNOSUCH", 0, "2", "2", "IFC4", "2"},
        {"IFCNOSUCH", 0, "2", " -1.5E+3 ", "IFC4", "2."},
        {"IFCNOSUCH", 0, "2", "1e5", "IFC4", "2."},
        {"IFCNOSUCH", 0, "2", ".5", "IFC4", "2"},
        {"IFCNOSUCH", 0, "2", "1e", "IFC4", "2"},
        {"IFCBUILDINGSTOREY", 9, "3", "$", "IFC4", "3."},
        {"IFCMAPCONVERSION", 2, "3", "$", "IFC2X3", "3"},
        {"IFCMAPCONVERSION", 2, "3", "$", "IFC4X3", "3."},
        {"IFCMAPCONVERSION", 2, "3", "$", "IFC5", "3."},
        {"IFCPROPERTYSINGLEVALUE", 2, "true", "$", "IFC4", "IFCBOOLEAN(.T.)"},
        {"IFCPROPERTYSINGLEVALUE", 2, "\"x\"", "$", "IFC4", "'x'"},
        {"IFCPROPERTYSINGLEVALUE", 2, R"({"typed":{"type":"IfcText","value":"x"}})", "$", "IFC4",
         "IFCTEXT('x')"},
        {"IFCSURFACESTYLERENDERING", 2, R"({"real": 1})", "$", "IFC4", "1."},
        {"IFCNOSUCH", 0, kNaNMarker, "1.", "IFC4", "$"},
        {"IFCNOSUCH", 0, R"({"typed":{"type":"Ifc Label"}})", "$", "IFC4",
         "!Cannot write \"Ifc Label\" as a STEP type name: it is not an IFC identifier"},
    };
    // The message shows the replaced text as well, since rows may differ in nothing else.
    for (const auto& c : cases)
        EXPECT_EQ(
            shown(positional_override(c.type, c.position, json(c.value), c.current, c.family)),
            c.want)
            << c.type << " " << c.position << " " << c.value << " over " << c.current;
}

TEST(StepLogValues, CreatedAttributesKnowOnlyTheSchema) {
    // A refusal of the attribute value itself is passed on without a prefix; only one from inside
    // a list, as in the last check of this test, names the type and position.
    EXPECT_EQ(shown(attribute_slot("IFCBUILDINGSTOREY", 9, json(R"({"real": "x"})"), "IFC4")),
              "!Cannot write NaN as a STEP REAL: it has no finite value");
    // A text for a REAL slot is quoted and not refused at this level. The sample test with "abc"
    // as an elevation shows that an attribute update in a log does reject it.
    EXPECT_EQ(shown(attribute_slot("IFCBUILDINGSTOREY", 9, json("\"x\""), "IFC4")), "'x'");
    EXPECT_EQ(shown(attribute_slot("IFCBUILDINGSTOREY", 9, json("4"), "IFC4")), "4.");
    // A new entity has no earlier text to go by, so for an unknown type a whole number stays
    // without a point.
    EXPECT_EQ(shown(attribute_slot("IFCNOSUCH", 0, json("4"), "IFC4")), "4");
    EXPECT_EQ(shown(attribute_slot("IFCPROPERTYSINGLEVALUE", 2, json("false"), "IFC4")),
              "IFCBOOLEAN(.F.)");
    EXPECT_EQ(shown(attribute_slot("IFCWALL", 8, json("\".standard.\""), "IFC4")), ".STANDARD.");
    EXPECT_EQ(shown(attribute_slot("IFCWALL", 4, json(R"([{"real":"y"}])"), "IFC4")),
              "!IFCWALL attribute 4: Cannot write NaN as a STEP REAL: it has no finite value");
}

TEST(StepLogValues, PositionalEditsOfOneRecord) {
    const char* const wall = "#5=IFCWALL('g',#2,'n',$,$,#6,#7,$,.NOTDEFINED.);";
    // The wall has nine arguments, so position 99 does not exist. That edit is passed over and the
    // one at position 1 is still made.
    const std::vector<PositionalEdit> edits{{1, json("\"#9\"")}, {99, json("1")}};
    EXPECT_EQ(shown(apply_positional(wall, "IFCWALL", edits, "IFC4")),
              "#5=IFCWALL('g',#9,'n',$,$,#6,#7,$,.NOTDEFINED.);");
    // One refused value refuses the whole record: the valid edit of position 2 that comes first is
    // not written either.
    const std::vector<PositionalEdit> refused{{2, json("\"x\"")}, {1, json(R"({"real":"q"})")}};
    EXPECT_EQ(shown(apply_positional(wall, "IFCWALL", refused, "IFC4")),
              "!Cannot write NaN as a STEP REAL: it has no finite value");
    // A later edit of the same slot sees the first one's text: "2." makes it a REAL slot.
    const std::vector<PositionalEdit> twice{{3, json(R"({"real":2})")}, {3, json("4")}};
    EXPECT_EQ(shown(apply_positional(wall, "IFCWALL", twice, "IFC4")),
              "#5=IFCWALL('g',#2,'n',4.,$,#6,#7,$,.NOTDEFINED.);");
    // The quote never closes, so the arguments cannot be told apart. The line comes back unchanged
    // and is not refused.
    const char* const unclosed = "#5=IFCWALL('g,#2);";
    EXPECT_EQ(shown(apply_positional(unclosed, "IFCWALL", edits, "IFC4")), unclosed);
    // Positions run from 0 to 8, so 9 is the first one past the end.
    const std::vector<PositionalEdit> none{{9, json("1")}};
    EXPECT_EQ(shown(apply_positional(wall, "IFCWALL", none, "IFC4")), wall);
}

TEST(StepLogValues, LogicalReading) {
    struct Case {
        const char* value;
        Logical want;
    };
    // Every number except zero is true, and that includes NaN, which JavaScript would treat as
    // false. Texts are trimmed and may be words, digits or STEP enumerations. What is not
    // recognised, such as "yes", an empty text or null, is Unknown and not False; only a value
    // typed as IfcBoolean turns that into .F.
    const Case cases[] = {
        {"\"t\"", Logical::True},    {"\" false \"", Logical::False}, {"0", Logical::False},
        {kNaNMarker, Logical::True}, {"\"yes\"", Logical::Unknown},   {"null", Logical::Unknown},
        {"true", Logical::True},     {"-0.0", Logical::False},        {"\"1\"", Logical::True},
        {"\".F.\"", Logical::False}, {"\".U.\"", Logical::Unknown},   {"\"\"", Logical::Unknown},
        {"0.5", Logical::True},      {"\"0\"", Logical::False},
    };
    for (const auto& c : cases) EXPECT_EQ(coerce_logical(json(c.value)), c.want) << c.value;
}

TEST(StepLogValues, RealTokens) {
    // A REAL needs a digit before anything else and then a point, a complete exponent or both.
    // "12" is an INTEGER, ".5" has no leading digit, and "1e" and "1e+" stop before the exponent's
    // digits.
    for (const char* yes : {"1.", "2.5", "-1.5E+3", "1e5", "+0.", "12.e-1"})
        EXPECT_TRUE(looks_like_real_token(yes)) << yes;
    for (const char* no : {"12", ".5", "1e", "$", "'a'", "", "-", "1.5x", "1e+", "1.e5.", "a.5"})
        EXPECT_FALSE(looks_like_real_token(no)) << no;
}

TEST(StepLogValues, TypeTablesAreComplete) {
    // A fixed count, so a type that is lost or added by accident shows up here.
    EXPECT_EQ(defined_types().size(), 125u);
    // The lookup ignores upper and lower case, unlike qualified_select, which needs the type name
    // in upper case.
    const std::pair<const char*, SimpleKind> kinds[] = {
        {"IfcLabel", SimpleKind::String},    {"IFCLENGTHMEASURE", SimpleKind::Real},
        {"ifcinteger", SimpleKind::Integer}, {"IfcCountMeasure", SimpleKind::Number},
        {"IfcBoolean", SimpleKind::Boolean}, {"IfcLogical", SimpleKind::Logical},
        {"IfcBinary", SimpleKind::Binary},   {"IfcTimeStamp", SimpleKind::Integer},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(defined_type_kind(name), kind) << name;
    // Names without a simple kind give an empty optional, and a longer name does not match by its
    // beginning.
    EXPECT_FALSE(defined_type_kind("IfcComplexNumber").has_value());
    EXPECT_FALSE(defined_type_kind("IfcLabelX").has_value());
    std::size_t reals = 0, strings = 0, numbers = 0, integers = 0;
    for (const auto& m : select_members()) {
        if (m.select != "IfcValue") continue;
        // Each comparison adds 0 or 1, so the four counters together sort the members of IfcValue
        // by kind.
        reals += m.kind == SimpleKind::Real;
        strings += m.kind == SimpleKind::String;
        numbers += m.kind == SimpleKind::Number;
        integers += m.kind == SimpleKind::Integer;
    }
    // All four counts are above one, which is why a plain number or text in an IfcValue slot gets
    // no type from qualified_select.
    EXPECT_EQ(reals, 89u);
    EXPECT_EQ(numbers, 2u);
    EXPECT_EQ(integers, 4u);
    EXPECT_EQ(strings, 8u);
    // Every select a slot names has its members listed.
    for (const auto& slot : select_slots()) {
        // A slot whose select has no listed members could never type a value, and nothing else
        // would report the gap.
        bool listed = false;
        for (const auto& m : select_members()) listed |= m.select == slot.select;
        EXPECT_TRUE(listed) << slot.select;
    }
}

} // namespace
