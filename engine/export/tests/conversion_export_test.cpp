// Exports that write another schema than their source's: a small model end to end, the sample
// models converted and re-meshed, and the records a target cannot hold at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "schema_convert.hpp"
#include "schema_enum.hpp"
#include "schema_ifc2x3_slots.hpp"
#include "tessik/core/guid.hpp"
#include "tessik/export/step.hpp"
#include "tessik/processing/processor.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter;
using namespace tessik::exporter::step;

// The records go in unchecked, so each must bring its own line end: "ENDSEC;" follows the last one
// directly. The closing lines match what data_section searches for in an output.
std::string model(std::string_view schema, std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('d'),'2;1');\nFILE_SCHEMA(('" +
           std::string(schema) + "'));\nENDSEC;\nDATA;\n" + std::string(records) +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

std::string data_section(const std::string& file) {
    const auto open = file.find("\nDATA;\n");
    const auto close = file.rfind("ENDSEC;\nEND-ISO-10303-21;\n");
    if (open == std::string::npos || close == std::string::npos) return "<no data section>";
    return file.substr(open + 7, close - open - 7);
}

// Runs one export with only the target schema set. It returns a value, so it cannot use the fatal
// ASSERT macros; a failed export is recorded here and an empty result returned, which makes the
// caller's own checks fail too. r.error() may only be read when there is no value, hence the test
// inside the message.
StepDiagnostics convert(std::string_view source, std::string_view schema) {
    StepOptions o;
    o.schema = std::string(schema);
    auto r = export_step_with_diagnostics(source, o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : StepDiagnostics{};
}

// The wall is deliberately untidy: lower-case keyword, blanks around the parentheses and after the
// semicolon, and $ as its owner history. #2 and #3 are referenced but not defined, so the expected
// results hold without them.
const std::string SMALL_IFC4 = model(
    "IFC4", "#1=IFCOWNERHISTORY(#2,#3,$,.ADDED.,$,$,$,0);\n"
            "#5= ifcwall ( '0000000000000000000005',$,$,$,$,$,$,$,.SOLIDWALL. ) ;  \n"
            "#8=IFCDOORTYPE('0000000000000000000008',#1,'D',$,$,$,$,$,'ET',.DOOR.,"
            ".SINGLE_SWING_LEFT.,.T.,$);\n"
            "#9=IFCAIRTERMINALTYPE('0000000000000000000009',#1,$,$,$,$,$,$,$,.LOUVRE.);\n");

// The target must be written in full, so the whole data section is compared, not just fragments.
TEST(ConversionExport, SmallModelToIfc2x3) {
    const auto r = convert(SMALL_IFC4, "IFC2X3");
    EXPECT_NE(r.output.find("FILE_SCHEMA(('IFC2X3'));"), std::string::npos);
    // The wall goes from nine slots to eight, gets #1 as owner history and an upper-case keyword,
    // yet keeps the blank before its GlobalId because slot text is copied as it stands. The door
    // type becomes a door style with its operation moved up to the ninth slot and .NOTDEFINED. and
    // .F. filled in.
    EXPECT_EQ(data_section(r.output),
              "#1=IFCOWNERHISTORY(#2,#3,$,.ADDED.,$,$,$,0);\n"
              "#5=IFCWALL( '0000000000000000000005',#1,$,$,$,$,$,$);\n"
              "#8=IFCDOORSTYLE('0000000000000000000008',#1,'D',$,$,$,$,$,.SINGLE_SWING_LEFT.,"
              ".NOTDEFINED.,.T.,.F.);\n"
              "#9=IFCAIRTERMINALTYPE('0000000000000000000009',#1,$,$,$,$,$,$,'LOUVRE',.USERDEFINED.);\n");
    // The wall's PredefinedType, the door type's ElementType and PredefinedType.
    EXPECT_EQ(r.stats.dropped_values, 3u);
    EXPECT_EQ(r.stats.owner_history_unset, 0u);
    // .LOUVRE. does not count as lost: it survives as the text 'LOUVRE' beside .USERDEFINED. in
    // the terminal type.
    EXPECT_EQ(r.stats.enum_values_lost, 0u);
    EXPECT_EQ(r.stats.records_written, 4u);
    // The message is evaluated only when the check fails, that is when there is at least one
    // warning, so index 0 exists whenever it is read.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
}

// The schema name is matched in any case. Without a conversion the wall keeps its lower-case
// keyword and inner blanks; only the two blanks after its semicolon go.
TEST(ConversionExport, SameFamilyIsNotConverted) {
    const auto plain = convert(SMALL_IFC4, "IFC4");
    const auto lower = convert(SMALL_IFC4, "ifc4");
    EXPECT_EQ(plain.output, lower.output);
    EXPECT_NE(lower.output.find("#5= ifcwall ( '0000000000000000000005',$,$,$,$,$,$,$,.SOLIDWALL. ) ;\n"),
              std::string::npos)
        << lower.output;
}

TEST(ConversionExport, CountsAndWarnsWhatTheTargetCannotKeep) {
    // The slot that took 'LOUVRE' in the first test already holds 'Mine' here, and .EYEBALL. is
    // counted as lost. The second record has a change action that comes out as .NOTDEFINED.
    const std::string source = model(
        "IFC2X3", "#3=IFCAIRTERMINALTYPE('0000000000000000000003',$,$,$,$,$,$,$,'Mine',.EYEBALL.);\n"
                  "#4=IFCOWNERHISTORY(#2,#3,$,.MODIFIEDADDED.,$,$,$,0);\n");
    const auto r = convert(source, "IFC4");
    EXPECT_NE(r.output.find("#4=IFCOWNERHISTORY(#2,#3,$,.NOTDEFINED.,$,$,$,0);"), std::string::npos);
    EXPECT_EQ(r.stats.enum_values_lost, 2u);
    // Fatal, because the lines below index the list. The same guard stands before the other
    // indexed warnings.
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_TRUE(r.warnings[0].ends_with("IFCAIRTERMINALTYPE.PredefinedType .EYEBALL. (#5365)."))
        << r.warnings[0];
    EXPECT_TRUE(r.warnings[1].ends_with("written as .NOTDEFINED.: IFCOWNERHISTORY.ChangeAction "
                                        ".MODIFIEDADDED. (#5365)."))
        << r.warnings[1];
    // Down to IFC2X3 without an owner history: the slot fill's warnings lead.
    const auto down = convert(model("IFC4", "#5=IFCWALL('0000000000000000000005',$,$,$,$,$,$,$,$);\n"
                                            "#6=IFCACTOR($,$,$,$,$,$);\n"),
                              "IFC2X3");
    // There is no IFCOWNERHISTORY record to point at, so both the wall and the actor keep $ there.
    ASSERT_EQ(down.warnings.size(), 2u);
    EXPECT_TRUE(down.warnings[0].starts_with("2 record(s) keep $ in OwnerHistory")) << down.warnings[0];
    EXPECT_TRUE(down.warnings[1].starts_with("2 slot(s) keep $ where IFC2X3 requires")) << down.warnings[1];
    EXPECT_EQ(down.stats.owner_history_unset, 2u);
    // Both come from the actor: its first slot (GlobalId) and its last are $. Its missing owner
    // history is counted apart, in owner_history_unset.
    EXPECT_EQ(down.stats.required_slots_unset, 2u);
}

// Both walls hang on #10. The first keeps it and the second gets a copy of the placement under a
// new id, so that each placement places one object.
TEST(ConversionExport, Ifc2x3PlacesEachObjectOnceOrSaysWhyNot) {
    const std::string walls = "#1=IFCOWNERHISTORY(#2,#3,$,.ADDED.,$,$,$,0);\n"
                              "#10=IFCLOCALPLACEMENT($,#11);\n"
                              "#20=IFCWALL('0000000000000000000020',#1,$,$,$,#10,$,$,$);\n"
                              "#21=IFCWALL('0000000000000000000021',#1,$,$,$,#10,$,$,$);\n";
    // The actor sets the highest id, 50, so the copy becomes #51. Its $ GlobalId also supplies the
    // one slot-fill warning expected below.
    const auto placed = convert(model("IFC4", walls + "#50=IFCACTOR($,#1,$,$,$,#2);\n"), "IFC2X3");
    EXPECT_NE(placed.output.find("#21=IFCWALL('0000000000000000000021',#1,$,$,$,#51,$,$);\n"),
              std::string::npos)
        << placed.output;
    // Ending the pattern with ENDSEC pins the copy as the last record of the section. Five source
    // records and this one make the six written.
    EXPECT_NE(placed.output.find("#51=IFCLOCALPLACEMENT($,#11);\nENDSEC;"), std::string::npos);
    EXPECT_EQ(placed.stats.records_written, 6u);
    ASSERT_EQ(placed.warnings.size(), 1u);
    EXPECT_TRUE(placed.warnings[0].starts_with("1 slot(s) keep $ where IFC2X3 requires"));
    // With ids at the end of the range nothing can be added; the warning follows the slot fill's.
    const auto stuck =
        convert(model("IFC4", walls + "#4294967290=IFCACTOR($,#1,$,$,$,#2);\n"), "IFC2X3");
    EXPECT_NE(stuck.output.find("#21=IFCWALL('0000000000000000000021',#1,$,$,$,#10,$,$);\n"),
              std::string::npos);
    ASSERT_EQ(stuck.warnings.size(), 2u);
    EXPECT_TRUE(stuck.warnings[0].starts_with("1 slot(s) keep $ where IFC2X3 requires"));
    EXPECT_EQ(stuck.warnings[1], "1 object placement(s) still place more than one object or hang on "
                                 "a grid placement that places nothing; the file is not valid IFC2X3.");
}

// Each test that reads a sample runs TESSIK_REQUIRE_SHARED_IFC first.
std::string sample(const char* folder, const char* name) {
    return tessik::test::read_file(tessik::test::shared_ifc_dir() / folder / name);
}

// No target schema is set here; only a property is added to #15, which makes the export write a
// set and a relationship of its own.
TEST(ConversionExport, SynthesizedPropertySetsPointAtTheOwnerHistory) {
    TESSIK_REQUIRE_SHARED_IFC();
    StepOptions o;
    o.property_mutations.push_back({15, "Pset_Test", "Note", "IFCLABEL('x')"});
    auto r = export_step_with_diagnostics(sample("real-models", "Sample_entities.ifc"), o);
    ASSERT_TRUE(r.has_value());
    const auto set = r->output.find("=IFCPROPERTYSET('");
    ASSERT_NE(set, std::string::npos);
    // 17 is the length of the searched text up to the opening quote and 22 that of a GlobalId, so
    // the cut starts at the closing quote. The quote after #1 shows that a name string follows.
    EXPECT_EQ(r->output.substr(set + 17 + 22, 6), "',#1,'") << r->output.substr(set, 80);
    const auto rel = r->output.find("=IFCRELDEFINESBYPROPERTIES('");
    ASSERT_NE(rel, std::string::npos);
    // The same cut with the longer keyword: 28 characters, then the 22 of the GlobalId.
    EXPECT_EQ(r->output.substr(rel + 28 + 22, 5), "',#1,") << r->output.substr(rel, 80);
}

// Counts plain text matches, not records. With "=" and "(" around a keyword it counts record
// heads; the bare keyword also finds any other mention.
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ConversionExport, StylesFlattenAndGridPlacementsLiftForIfc4x3) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string house = sample("real-models", "IfcOpenHouse_IFC4.ifc");
    // Pins the sample itself, since the record count below subtracts these 11.
    ASSERT_EQ(count(house, "=IFCPRESENTATIONSTYLEASSIGNMENT("), 11u);
    const auto up = convert(house, "IFC4X3");
    EXPECT_NE(up.output.find("FILE_SCHEMA(('IFC4X3_ADD2'));"), std::string::npos);
    EXPECT_EQ(count(up.output, "IFCPRESENTATIONSTYLEASSIGNMENT"), 0u);
    EXPECT_EQ(up.stats.records_written, up.stats.records_in_source - 11);
    // Each styled item lists the surface style its assignment held.
    const auto item = up.output.find("\n#70=IFCSTYLEDITEM(#60,(#");
    ASSERT_NE(item, std::string::npos);
    // 25 is the length of the searched text, so this is the first digit of the style's id. The cut
    // runs to the closing parenthesis, so a list with two styles would leave a comma in the id and
    // the search below would fail.
    const std::size_t from = item + 25;
    const auto style = up.output.substr(from, up.output.find(')', from) - from);
    EXPECT_NE(up.output.find("\n#" + style + "=IFCSURFACESTYLE("), std::string::npos) << style;

    // Already IFC4X3: nothing is flattened.
    const std::string road = sample("real-models", "KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc");
    EXPECT_EQ(count(convert(road, "IFC4X3").output, "IFCPRESENTATIONSTYLEASSIGNMENT("), 66u);

    // IFC4 has two attributes in a grid placement; back in IFC4X3 they hang on the grid again.
    const std::string grid = sample("samples-ifc4x3", "grid-placement.ifc");
    const auto down = convert(grid, "IFC4");
    // One value for each of the 25 placements: the attribute that IFC4 has no slot for.
    EXPECT_EQ(down.stats.dropped_values, 25u);
    // Collects the argument text of each grid placement; 18 is the length of the searched text.
    const auto placements = [](const std::string& text) {
        std::vector<std::string> out;
        for (auto at = text.find("=IFCGRIDPLACEMENT("); at != std::string::npos;
             at = text.find("=IFCGRIDPLACEMENT(", at + 1))
            out.push_back(text.substr(at + 18, text.find(");", at) - at - 18));
        return out;
    };
    const auto two = placements(down.output);
    ASSERT_EQ(two.size(), 25u);
    // One comma means two attributes, as long as neither is a list.
    for (const auto& args : two) EXPECT_EQ(std::ranges::count(args, ','), 1) << args;
    // The way back sees only the IFC4 text, so the leading #280 has to be worked out again from
    // the rest of that file.
    const auto back = placements(convert(down.output, "IFC4X3").output);
    ASSERT_EQ(back.size(), 25u);
    for (const auto& args : back) EXPECT_TRUE(args.starts_with("#280,")) << args;
}

TEST(ConversionExport, RefusalsNameTheRecordAndWriteNothing) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* folder;
        const char* file;
        const char* schema;
        const char* start;
    };
    // The first case pins the reason as well; the second only the record, its type and the target.
    const Case cases[] = {
        {"real-models", "ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc", "IFC2X3",
         "Cannot convert #210 (IFCCARTESIANPOINTLIST3D) to IFC2X3: IFCCARTESIANPOINTLIST3D has no "
         "representation in IFC2X3 and is not an IfcRoot subtype, "},
        {"samples-ifc4x3", "segmented-reference-curve.ifc", "IFC4",
         "Cannot convert #29 (IFCALIGNMENTHORIZONTALSEGMENT) to IFC4: "},
    };
    for (const Case& c : cases) {
        StepOptions o;
        o.schema = c.schema;
        auto r = export_step_with_diagnostics(sample(c.folder, c.file), o);
        ASSERT_FALSE(r.has_value()) << c.file;
        EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData);
        EXPECT_TRUE(r.error().message.starts_with(c.start)) << r.error().message;
    }
    // The alignment itself is a product: its line alone becomes a proxy.
    const std::string road = sample("samples-ifc4x3", "segmented-reference-curve.ifc");
    const auto at = road.find("\n#20=");
    ASSERT_NE(at, std::string::npos);
    // `at` is the newline before the record, so the line starts one further on and the length
    // leaves that newline out.
    const std::string line = road.substr(at + 1, road.find('\n', at + 1) - at - 1);
    schema_ifc2x3::Ifc2x3SlotFill fill;
    schema_enum::ConversionChecks checks;
    // The whole file is refused because of #29, so this one record is converted directly, with a
    // slot fill and checks that have seen no other record.
    auto proxy = schema_convert::convert_step_line(line, "IFC4X3_ADD2", "IFC4", 20, fill, &checks);
    ASSERT_TRUE(proxy.has_value());
    // The expected GlobalId is derived from the record id, 20. The source keyword is kept as text
    // in the third and fifth slots.
    EXPECT_EQ(*proxy, "#20=IFCPROXY('" + tessik::core::guid::placeholder(20) +
                          "',#3,'IFCALIGNMENT',$,'IFCALIGNMENT',#137,#140,.NOTDEFINED.,$);");
}

} // namespace
