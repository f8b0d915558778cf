// Named attribute edits land in the right argument, spelt as the slot's kind needs, and never
// let a value break out of its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "step_log/attrs.hpp"
#include "tessik/core/parser/slots.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter::step_log;
using namespace tessik::exporter::step_log::attrs;

// Slots count from zero throughout. In this nine-slot wall Name is 2, Tag is 7 and PredefinedType
// is 8. In the ten-slot storey below, Elevation is 9, its one REAL slot.
const char* const kWall = "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,.NOTDEFINED.);";
const char* const kStorey = "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,0.);";

// Applies a single edit with no string-forcing predicate and returns just the line. Refusals are
// dropped here, so tests that need them call apply_named directly.
std::string one(std::string_view line, std::string_view type, NamedEdit edit,
                std::string_view family = kIfc4) {
    const std::vector<NamedEdit> edits{std::move(edit)};
    return apply_named(line, type, edits, family, {}).line;
}

// Turns a slot set into a list: bit i stands for slot i, so the value 0x105 gives 0, 2 and 8. One
// 64-bit word limits a set to slots 0 to 63.
std::vector<std::size_t> positions(std::uint64_t set) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < 64; ++i)
        if (set >> i & 1) out.push_back(i);
    return out;
}

// The type and family choose the slot, and the slot's kind chooses the spelling. An edit that
// finds no slot, through an unknown type, a name in the wrong case or a family without that
// attribute, returns the line unchanged.
TEST(StepLogAttrs, NamedEditsFollowTheSlotKind) {
    struct Case {
        const char* line;
        const char* type;
        const char* family;
        const char* name;
        const char* value;
        const char* want;
    };
    // In the enumeration slot a single word goes between dots in upper case, so standard becomes
    // .STANDARD., and dots already given are not doubled. Text that is no single word, such as "my
    // type", becomes a string. Blank text becomes $, and * stays as it is.
    const Case cases[] = {
        {kWall, "IFCWALL", "IFC4", "Name", "New",
         "#5=IFCWALL('g',#2,'New',$,$,#6,#7,$,.NOTDEFINED.);"},
        {kWall, "IFCWALL", "IFC4", "PredefinedType", "standard",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,.STANDARD.);"},
        {kWall, "IFCWALL", "IFC4", "PredefinedType", "my type",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,'my type');"},
        {kWall, "IFCWALL", "IFC4", "PredefinedType", " ",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,$);"},
        {kWall, "IFCWALL", "IFC4", "PredefinedType", ".Movable.",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,.MOVABLE.);"},
        {kWall, "IFCWALL", "IFC4", "PredefinedType", "*",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,*);"},
        // IFC2X3 walls have no PredefinedType: nothing to write.
        {kWall, "IFCWALL", "IFC2X3", "PredefinedType", "X", kWall},
        {kWall, "IFCWALL", "IFC4", "Name", "it's",
         "#5=IFCWALL('g',#2,'it''s',$,$,#6,#7,$,.NOTDEFINED.);"},
        {kWall, "IFCWALL", "IFC4", "Name", "$", "#5=IFCWALL('g',#2,$,$,$,#6,#7,$,.NOTDEFINED.);"},
        {kWall, "IFCWALL", "IFC4", "Name", " $",
         "#5=IFCWALL('g',#2,' $',$,$,#6,#7,$,.NOTDEFINED.);"},
        {kWall, "IFCWALL", "IFC4", "Name", "", "#5=IFCWALL('g',#2,'',$,$,#6,#7,$,.NOTDEFINED.);"},
        {kWall, "IFCWALL", "IFC4", "Tag", "12",
         "#5=IFCWALL('g',#2,'old',$,$,#6,#7,'12',.NOTDEFINED.);"},
        // Attribute names compare exactly.
        {kWall, "IFCWALL", "IFC4", "name", "x", kWall},
        // A misspelt type has no row, even though the attribute name would match.
        {kWall, "IFCWAL", "IFC4", "Name", "x", kWall},
        {kWall, "IfcWall", "IFC4", "Name", "x", kWall},
        {kStorey, "IFCBUILDINGSTOREY", "IFC4", "Elevation", "3.5",
         "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,3.5);"},
        {kStorey, "IFCBUILDINGSTOREY", "IFC4", "Elevation", "12",
         "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,12.);"},
        {kStorey, "IFCBUILDINGSTOREY", "IFC2X3", "Elevation", " 1e3 ",
         "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,1000.);"},
        {kStorey, "IFCBUILDINGSTOREY", "IFC4X3", "Elevation", "0x10",
         "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,16.);"},
        {kStorey, "IFCBUILDINGSTOREY", "IFC4", "Elevation", "",
         "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.,$);"},
        // Blanks and comments outside the replaced slot stay byte for byte.
        {"#5 = IFCWALL( 'g' , #2 ,'old' ,$,$,#6,#7,$,.NOTDEFINED.) /* c */ ;", "IFCWALL", "IFC4",
         "Name", "N", "#5 = IFCWALL( 'g' , #2 ,'N',$,$,#6,#7,$,.NOTDEFINED.) /* c */ ;"},
    };
    // String slots take the text as given, blanks included: only exactly "$" clears the slot, so "
    // $" is written as ' $' and an empty value as ''. REAL slots read a number and write it with a
    // point, so 12 gives 12. and 0x10 gives 16., while an empty value clears the slot.
    for (const auto& c : cases)
        EXPECT_EQ(one(c.line, c.type, {c.name, c.value}, c.family), c.want)
            << c.family << " " << c.name << "=" << c.value;
}

TEST(StepLogAttrs, ANonNumberInARealSlotIsRefusedAndWarned) {
    // "$" is refused in a REAL slot although it clears a string slot; there, empty text is what
    // clears. The Name edit stands between the two bad ones to show that a refusal does not stop
    // the edits after it.
    const std::vector<NamedEdit> edits{{"Elevation", "abc"}, {"Name", "n"}, {"Elevation", "$"}};
    const auto r = apply_named(kStorey, "IFCBUILDINGSTOREY", edits, kIfc4, {});
    EXPECT_EQ(r.line, "#9=IFCBUILDINGSTOREY('g',#2,'n',$,$,#6,$,$,.ELEMENT.,0.);");
    // Refusals come back in the order of the edits, with the caller's own text, so that a warning
    // can quote it.
    ASSERT_EQ(r.refused.size(), 2u);
    EXPECT_EQ(r.refused[0], (NamedEdit{"Elevation", "abc"}));
    EXPECT_EQ(r.refused[1], (NamedEdit{"Elevation", "$"}));
    EXPECT_EQ(not_a_number_warning(15, r.refused[0]),
              "entity #15: attribute Elevation not written - \"abc\" is not a number and the "
              "slot is REAL-typed");
    // Quotes, backslashes and line feeds in the value are escaped, so a warning stays on one line
    // and its quoted part has a clear end.
    EXPECT_EQ(not_a_number_warning(7, {"Elevation", "a\"b\\c\n"}),
              "entity #7: attribute Elevation not written - \"a\\\"b\\\\c\\n\" is not a number "
              "and the slot is REAL-typed");
    // The marker has to appear in each warning as it stands, so the wording and kNotANumberMarker
    // must be changed together.
    EXPECT_NE(not_a_number_warning(1, {"X", "y"}).find(kNotANumberMarker), std::string::npos);
}

TEST(StepLogAttrs, TheStoreyOfTheSampleKeepsItsLineForANonNumber) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "real-models" / "Sample_entities.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path;
    const std::string file = tessik::test::read_file(path);
    EXPECT_EQ(schema_family(file), kIfc2x3);
    // This record has a blank after most commas, which shows whether the slots that are not edited
    // keep their exact bytes.
    const std::string_view line =
        "#15 = IFCBUILDINGSTOREY('3gabj5DLb5ChBnNNoMHCou', #8, 'Erdgeschoss', $, "
        "'Ebene:CAx_3 mm_GEbene', #410, $, 'Erdgeschoss', .ELEMENT., 0.);";
    // Ties the literal above to the file: if the sample changes, the test stops here instead of
    // checking a line that no longer exists.
    ASSERT_NE(file.find(line), std::string::npos);
    const std::vector<NamedEdit> bad{{"Elevation", "abc"}};
    const auto r = apply_named(line, "IFCBUILDINGSTOREY", bad, kIfc2x3, {});
    // A refused edit returns the line byte for byte. The record is not rebuilt from its slots.
    EXPECT_EQ(r.line, line);
    ASSERT_EQ(r.refused.size(), 1u);
    const std::vector<NamedEdit> good{{"Elevation", "2.75"}};
    // The blank before the old 0. belongs to the replaced slot and goes with it, so the new text
    // follows the comma directly.
    EXPECT_EQ(apply_named(line, "IFCBUILDINGSTOREY", good, kIfc2x3, {}).line,
              "#15 = IFCBUILDINGSTOREY('3gabj5DLb5ChBnNNoMHCou', #8, 'Erdgeschoss', $, "
              "'Ebene:CAx_3 mm_GEbene', #410, $, 'Erdgeschoss', .ELEMENT.,2.75);");
}

// A type without a row gives no slot kinds, so the current text decides: a string stays a string,
// an integer stays an integer where it can, a number with a point or an exponent is REAL, and .T.
// or .F. marks a logical slot.
TEST(StepLogAttrs, UntypedSlotsAreReadFromTheirCurrentText) {
    struct Case {
        const char* current;
        const char* value;
        const char* want;
    };
    // The same value gives different text by slot: 13 stays 13 over 12, but becomes 13. over 12.;
    // 12 becomes '12' over 'a' and over $. Over $ the value's own form counts, so .x. turns into
    // an enumeration and #12 into a reference, while a lone # is a string. 1e999 is too large for
    // a double and gives $.
    const Case cases[] = {
        {"'a'", "12", "'12'"},
        {"'a'", "", "$"},
        {"12", "13", "13"},
        {"12.", "13", "13."},
        {"3", "4.5", "4.5"},
        {"1E2", "4", "4."},
        {".T.", "false", ".F."},
        {".t.", "TRUE", ".T."},
        {".F.", ".t.", ".T."},
        {".T.", "maybe", ".U."},
        {".A.", "b", ".B."},
        {".A.", ".c_2.", ".C_2."},
        {"$", ".x.", ".X."},
        {"$", "#12", "#12"},
        {"$", " #12 ", "#12"},
        {"$", "#", "'#'"},
        {"$", "text", "'text'"},
        {"1", "1e999", "$"},
        {"$", "", "$"},
        {" $ ", " * ", "*"},
        {"$", "12", "'12'"},
        {"12", "abc", "'abc'"},
        {"12", " 4 ", "4"},
        // Only an identifier goes between dots; any other text is a string.
        {".A.", ". a b .", "'. a b .'"},
        {".A.", "a.b", "'a.b'"},
        {".A.", "X.),#99=IFCWALL(.Y", "'X.),#99=IFCWALL(.Y'"},
        {"$", ".X.),#99=IFCWALL(.Y.", "'.X.),#99=IFCWALL(.Y.'"},
        {".A.", ".", "$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named_attribute("IFCNOSUCHTYPE", 3, c.value, c.current, kIfc4), c.want)
            << c.current << " <- " << c.value;
}

TEST(StepLogAttrs, InjectedTextWritesNoFurtherRecord) {
    // Written without quotes into an enumeration slot, this text would close the argument list and
    // begin a record #99. It has to end up inside a string.
    const std::string injection = "X.),#99=IFCWALL(.Y";
    // Every kind of slot: untyped with each kind of current text, enumeration, string, REAL.
    const char* const currents[] = {"'a'", ".B.", ".T.", "12", "1.5", "$", "#4", ""};
    for (const char* current : currents) {
        for (const char* type : {"IFCNOSUCHTYPE", "IFCWALL", "IFCBUILDINGSTOREY"}) {
            // Positions 0 to 9 cover all ten storey slots and go one past the nine of a wall, so a
            // position without a known kind is tried too.
            for (std::size_t pos = 0; pos < 10; ++pos) {
                const auto text = named_attribute(type, pos, injection, current, kIfc4);
                if (!text) continue; // a REAL slot refuses it
                EXPECT_TRUE(tessik::core::parser::slots::is_step_value(*text))
                    << type << " " << pos << " " << current << " -> " << *text;
                // A logical slot reads any other word as unknown; everything else is a string.
                EXPECT_TRUE(text->starts_with('\'') || *text == ".U.") << *text;
            }
        }
    }
    const std::vector<NamedEdit> edits{{"PredefinedType", injection}, {"Name", injection}};
    const std::string out = apply_named(kWall, "IFCWALL", edits, kIfc4, {}).line;
    EXPECT_EQ(out, "#5=IFCWALL('g',#2,'X.),#99=IFCWALL(.Y',$,$,#6,#7,$,'X.),#99=IFCWALL(.Y');");
    // Reading the result back checks the structure as well as the text: the commas and brackets
    // inside the two strings must not count as slot borders, so there are still nine slots.
    const auto slots = read_slots(out);
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(slots->texts.size(), 9u);
}

TEST(StepLogAttrs, EditsApplyInOrderAndSkipWhatTheRecordCannotHold) {
    // Two edits of one slot: the second sees the first's text, and the last one wins.
    const std::vector<NamedEdit> twice{{"Name", "a"}, {"Name", "b"}};
    // Only the final text counts: the first value is replaced in full and leaves nothing behind in
    // the line.
    EXPECT_EQ(apply_named(kWall, "IFCWALL", twice, kIfc4, {}).line,
              "#5=IFCWALL('g',#2,'b',$,$,#6,#7,$,.NOTDEFINED.);");
    // PredefinedType is position 8: a record with only eight slots cannot take it.
    const char* const short_wall = "#5=IFCWALL('g',#2,'n',$,$,#6,#7,$);";
    // A missing slot is not added. Padding the record up to position 8 would change its number of
    // arguments.
    EXPECT_EQ(one(short_wall, "IFCWALL", {"PredefinedType", "STANDARD"}), short_wall);
    // Elevation is position 9: a storey of nine slots has none.
    const char* const short_storey = "#9=IFCBUILDINGSTOREY('g',#2,'s',$,$,#6,$,$,.ELEMENT.);";
    EXPECT_EQ(one(short_storey, "IFCBUILDINGSTOREY", {"Elevation", "1"}), short_storey);
    // Nothing replaced: the same bytes, blanks included.
    const char* const spaced = "#5 = IFCWALL ( 'g' , #2 ) ;";
    // Description is position 3 and this record ends at position 1, so no slot matches and even
    // the blanks before the bracket and the semicolon must survive.
    EXPECT_EQ(one(spaced, "IFCWALL", {"Description", "x"}), spaced);
    // The predicate forces strings, whatever the table says.
    const auto always = [](std::string_view name) { return name == "PredefinedType"; };
    // Without the predicate "$" would clear the slot. With it the value is plain text, so it is
    // quoted as '$' even in an enumeration slot.
    const std::vector<NamedEdit> forced{{"PredefinedType", "$"}};
    EXPECT_EQ(apply_named(kWall, "IFCWALL", forced, kIfc4, always).line,
              "#5=IFCWALL('g',#2,'old',$,$,#6,#7,$,'$');");
    // Name is position 0 in this type. It is a string slot by the table, so 12 is quoted although
    // it reads as a number.
    const std::vector<NamedEdit> crs{{"Name", "12"}};
    EXPECT_EQ(
        apply_named("#3=IFCPROJECTEDCRS('EPSG:1',$,$,$,$,$,$);", "IFCPROJECTEDCRS", crs, kIfc4, {})
            .line,
        "#3=IFCPROJECTEDCRS('12',$,$,$,$,$,$);");
}

TEST(StepLogAttrs, UnreadableRecordsAreLeftAndReported) {
    // The quote after g is missing, so the first string runs on to the quote before n. The quote
    // after n then opens a string that never ends, and the argument list has no closing bracket.
    const char* const unclosed = "#5=IFCWALL('g,#2,'n');";
    const std::vector<NamedEdit> edits{{"Name", "x"}};
    const auto r = apply_named(unclosed, "IFCWALL", edits, kIfc4, {});
    EXPECT_EQ(r.line, unclosed);
    // `refused` is for values that do not fit a slot. An unreadable record adds nothing to it, so
    // a caller has to ask argument_list_scans to learn why the edit had no effect.
    EXPECT_TRUE(r.refused.empty());
    struct Case {
        const char* line;
        bool scans;
    };
    // Lines such as ENDSEC; have no argument list to misread and count as scanning. False is for
    // text that ends too early: an open string, an open bracket, or an id with nothing after the
    // equals sign.
    const Case cases[] = {
        {unclosed, false},       {"#5=IFCWALL('g',#2);", true},
        {"ENDSEC;", true},       {"/* c */ #5=", false},
        {"DATA;", true},         {"#5=IFCWALL((1,2);", false},
        {"#5=IFCWALL();", true},
    };
    for (const auto& c : cases) EXPECT_EQ(argument_list_scans(c.line), c.scans) << c.line;
}

TEST(StepLogAttrs, LiteralTests) {
    struct Case {
        const char* text;
        bool enumeration;
        bool number;
    };
    // An enumeration needs at least one character between its dots, and no blank or non-ASCII
    // letter; a leading digit is allowed, as in .2D. A number needs a digit before any exponent
    // and one in the exponent, may start or end with its point, and is not trimmed, so " 1" fails.
    const Case cases[] = {
        {".T.", true, false},  {".notdefined.", true, false}, {".2D.", true, false},
        {"..", false, false},  {".A B.", false, false},       {".\xC3\x89.", false, false},
        {"12", false, true},   {"-1.5", false, true},         {".5", false, true},
        {"5.", false, true},   {"1E-3", false, true},         {"+2e+7", false, true},
        {"", false, false},    {".", false, false},           {"1e", false, false},
        {"1e+", false, false}, {"1,5", false, false},         {" 1", false, false},
        {"1 ", false, false},  {"-", false, false},           {".e5", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_enum_like(c.text), c.enumeration) << c.text;
        EXPECT_EQ(is_step_number(c.text), c.number) << c.text;
    }
}

TEST(StepLogAttrs, FamilyLabelOfAFile) {
    struct Case {
        const char* text;
        std::string_view family;
    };
    // A schema name outside the known families, and a file with no header at all, both read as
    // IFC4.
    const Case cases[] = {
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\n", kIfc2x3},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n", kIfc4},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\n", kIfc4x3},
        {"ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('CONFIG_CONTROL_DESIGN'));\nENDSEC;\n", kIfc4},
        {"", kIfc4},
    };
    for (const auto& c : cases) EXPECT_EQ(schema_family(c.text), c.family) << c.text;
}

TEST(StepLogAttrs, TableRowsHoldTheSchemaPositions) {
    struct Case {
        const char* type;
        std::vector<std::size_t> enums;
        std::vector<std::size_t> strings;
        // Slots that hold a REAL, one list per family in the order given here. The enumeration and
        // string positions above have a single list for all families.
        std::array<std::vector<std::size_t>, 3> reals; // IFC2X3, IFC4, IFC4X3
        std::array<std::size_t, 3> name_count;
    };
    // For IFCWORKSCHEDULE positions 9 and 10 are in the string set and, for IFC2X3 alone, in the
    // REAL set too, so the two sets may overlap. IFCMAPCONVERSION has eight names but no REAL slot
    // in IFC2X3.
    const Case cases[] = {
        {"IFCWALL", {8}, {0, 2, 3, 4, 7}, {}, {8, 9, 9}},
        {"IFCBUILDINGSTOREY", {8}, {0, 2, 3, 4, 7}, {{{9}, {9}, {9}}}, {10, 10, 10}},
        {"IFCMAPCONVERSION", {}, {}, {{{}, {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}}}, {8, 8, 8}},
        {"IFCPROJECTEDCRS", {}, {0, 1, 2, 3, 4, 5}, {}, {7, 7, 7}},
        {"IFCCARTESIANPOINT", {}, {}, {{{0}, {0}, {0}}}, {1, 1, 1}},
        {"IFCGEOMETRICREPRESENTATIONCONTEXT", {}, {0, 1}, {{{3}, {3}, {3}}}, {6, 6, 6}},
        {"IFCWORKSCHEDULE",
         {13},
         {0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12},
         {{{9, 10}, {}, {}}},
         {15, 14, 14}},
    };
    for (const auto& c : cases) {
        const AttributeRow* r = row(c.type);
        ASSERT_NE(r, nullptr) << c.type;
        EXPECT_EQ(positions(r->enum_slots), c.enums) << c.type;
        EXPECT_EQ(positions(r->string_slots), c.strings) << c.type;
        // The order has to match the three-element arrays of Case, because the same index f reads
        // all of them.
        const std::string_view families[] = {kIfc2x3, kIfc4, kIfc4x3};
        for (std::size_t f = 0; f < 3; ++f) {
            EXPECT_EQ(positions(real_slots_for(*r, families[f])), c.reals[f])
                << c.type << " " << families[f];
            EXPECT_EQ(schema_names(c.type, families[f]).size(), c.name_count[f])
                << c.type << " " << families[f];
        }
    }
    // IsMilestone (IFC2X3) and WorkMethod (IFC4) share position 8: a string everywhere.
    const AttributeRow* task = row("IFCTASK");
    ASSERT_NE(task, nullptr);
    // The string set has no variant per family, so one position that carries two different
    // attributes still has one kind.
    EXPECT_TRUE(task->string_slots >> 8 & 1);
    EXPECT_EQ(schema_names("IFCTASK", kIfc2x3)[8], "IsMilestone");
    EXPECT_EQ(schema_names("IFCTASK", kIfc4)[8], "WorkMethod");
    // IFC5 and unknown labels read the IFC4 REAL set and the fallback names.
    const AttributeRow* map = row("IFCMAPCONVERSION");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(real_slots_for(*map, kIfc5), real_slots_for(*map, kIfc4));
    // Family labels compare exactly. The lower-case spelling is an unknown label, so it gets the
    // IFC4 set and not the one for IFC2X3.
    EXPECT_EQ(real_slots_for(*map, "ifc2x3"), real_slots_for(*map, kIfc4));
    const auto wall4 = schema_names("IFCWALL", kIfc4);
    ASSERT_EQ(wall4.size(), 9u);
    EXPECT_EQ(wall4[0], "GlobalId");
    EXPECT_EQ(wall4[8], "PredefinedType");
    EXPECT_EQ(schema_names("IFCWALL", "IFC5").size(), 9u);
    // The IFC2X3 wall has no PredefinedType and ends at Tag, one name fewer than in IFC4.
    EXPECT_EQ(schema_names("IFCWALL", "IFC2X3").size(), 8u);
    // A type missing from a family shows a list of a schema that has it.
    EXPECT_EQ(schema_names("IFCMAPCONVERSIONSCALED", kIfc2x3).size(),
              schema_names("IFCMAPCONVERSIONSCALED", kIfc4x3).size());
    // Without this the equality above would also hold for two empty lists.
    EXPECT_FALSE(schema_names("IFCMAPCONVERSIONSCALED", kIfc4x3).empty());
    EXPECT_EQ(schema_names("IFCPROXY", kIfc4x3).size(), schema_names("IFCPROXY", kIfc2x3).size());
    // The fallback covers names only: a type that IFC2X3 lacks shows another schema's names but
    // gets no REAL slots.
    EXPECT_EQ(real_slots_for(*row("IFCMAPCONVERSIONSCALED"), kIfc2x3), 0u);
    // Types without attributes in a family use the fallback; with none at all, no names.
    EXPECT_EQ(schema_names("IFCOBJECTPLACEMENT", kIfc2x3).size(), 1u);
    EXPECT_EQ(schema_names("IFCOBJECTPLACEMENT", kIfc2x3)[0], "PlacementRelTo");
    EXPECT_TRUE(schema_names("IFCREPRESENTATIONITEM", kIfc4).empty());
    EXPECT_TRUE(schema_names("IFCNOSUCHTYPE", kIfc4).empty());
}

TEST(StepLogAttrs, TheTableIsSortedAndItsListsFitTheSets) {
    const auto table = attribute_table();
    ASSERT_FALSE(table.empty());
    // Strictly smaller means sorted and free of repeats, so each type name leads to exactly one
    // row.
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].type_name, table[i].type_name) << table[i].type_name;
    for (const auto& r : table) {
        // Compares addresses: row() must return the table's own entry and not merely an equal one,
        // which also shows that the lookup finds each name in the table.
        ASSERT_EQ(row(r.type_name), &r);
        // Type names match in upper case only, so the same name in lower case must find nothing.
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values.
        std::string lower(r.type_name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(row(lower), nullptr);
        for (const ListIndex index : r.names) {
            // kNoList marks a family for which the row has no list of its own. It is no index into
            // the pool, so it has to be passed over before the range check.
            if (index == kNoList) continue;
            ASSERT_LT(index, pool_size());
            // A slot set has one bit per position in a 64-bit word, so a longer list would have
            // positions that no set can describe.
            EXPECT_LE(pool_list(index).size(), 64u) << r.type_name;
        }
    }
}

} // namespace
