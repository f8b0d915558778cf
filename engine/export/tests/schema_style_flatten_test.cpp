// Style assignments flattened into the styled items for IFC4X3 output, styled items left
// without styles dropped with the references to them, and the edits and copies of the export.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "schema_style_flatten.hpp"

namespace {

using namespace tessik::exporter;
using schema_style::StyleFlatten;

// The schema label goes into FILE_SCHEMA, and the records must end in a newline because ENDSEC
// follows them directly.
std::string model(std::string_view schema, std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('" + std::string(schema) + "'));\nENDSEC;\nDATA;\n" +
           std::string(records) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The records as the plain export writes them: dropped ones left out, the rest through line().
std::string written(StyleFlatten& flatten, std::string_view label, std::string_view records) {
    std::istringstream in{std::string(records)};
    std::string out, line;
    while (std::getline(in, line)) {
        // Skips the leading # and lets stoul stop at the equals sign. This works only while each
        // record sits on one line and starts with its id.
        const auto id = static_cast<std::uint32_t>(std::stoul(line.substr(1)));
        if (flatten.drops(id)) continue;
        // The label is that of the source schema, not the target. Records that need no change also
        // come back as text; a line without a result would be missing from the output.
        if (auto text = flatten.line(label, line)) out += *text + "\n";
    }
    return out;
}

std::string flattened(std::string_view records, std::string_view s = "IFC4",
                      std::string_view t = "IFC4X3") {
    auto flatten = StyleFlatten::for_export(model(s, records), s, t);
    return written(flatten, s, records);
}

// The styles of an assignment take the place of the reference to it, in order, and the assignment
// record itself disappears. A style reached through two assignments, such as #30 through #20 and
// #21, is listed once.
TEST(StyleFlatten, AssignmentsGiveWayToTheirStyles) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"one assignment", "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30,#31));\n#10=IFCSTYLEDITEM(#1,(#20),$);\n",
         "#10=IFCSTYLEDITEM(#1,(#30,#31),$);\n"},
        {"a shared style once",
         "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n#21=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n"
         "#10=IFCSTYLEDITEM(#1,(#20,#21),$);\n",
         "#10=IFCSTYLEDITEM(#1,(#30),$);\n"},
        {"a direct style keeps its place",
         "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30,#31));\n#10=IFCSTYLEDITEM(#1,(#20,#40),$);\n",
         "#10=IFCSTYLEDITEM(#1,(#30,#31,#40),$);\n"},
        {"a bare reference becomes a list",
         "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30,#31));\n#10=IFCSTYLEDITEM(#1,#20,$);\n",
         "#10=IFCSTYLEDITEM(#1,(#30,#31),$);\n"},
        {"spacing of untouched slots stays, rewritten ones lose it",
         "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n#10= IfcStyledItem ( #1 , ( #20 ) , 'n' ) ;\n",
         "#10= IfcStyledItem ( #1 ,(#30), 'n' );\n"},
        {"a record that is no styled item keeps its references",
         "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n#10=IFCSTYLEDREPRESENTATION(#1,(#20),$);\n",
         "#10=IFCSTYLEDREPRESENTATION(#1,(#20),$);\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(flattened(c.in), c.out) << c.name;
    // IFC2X3's annotation occurrences are styled items of the source schema.
    EXPECT_EQ(flattened("#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n"
                        "#10=IFCANNOTATIONCURVEOCCURRENCE(#1,(#20),$);\n",
                        "IFC2X3"),
              "#10=IFCANNOTATIONCURVEOCCURRENCE(#1,(#30),$);\n");
}

// The null style counts as no style, so #11 is left empty and dropped, while #12 survives on #40.
// A reference to #11 is removed from a list, which may end up as (), and becomes $ where it filled
// a slot alone. Nested lists are followed to a limited depth: the inner list of #14 is reached,
// that of #15 is left as written.
TEST(StyleFlatten, ItemsLeftWithoutStylesVanishWithTheirReferences) {
    const std::string records =
        "#22=IFCPRESENTATIONSTYLEASSIGNMENT((IFCNULLSTYLE(.NULL.)));\n"
        "#11=IFCSTYLEDITEM(#1,(#22),$);\n"
        "#12=IFCSTYLEDITEM(#1,(#22,#40),$);\n"
        "#13=IFCSHAPEREPRESENTATION(#2,'Body','X',(#11,#5));\n"
        "#14=IFCREL(#11,((#5,(#11))),#11 );\n"
        "#15=IFCDEEP(((((((((((#11)))))))))));\n";
    EXPECT_EQ(flattened(records), "#12=IFCSTYLEDITEM(#1,(#40),$);\n"
                                  "#13=IFCSHAPEREPRESENTATION(#2,'Body','X',(#5));\n"
                                  "#14=IFCREL($,((#5,())),$);\n"
                                  "#15=IFCDEEP(((((((((((#11)))))))))));\n");
}

TEST(StyleFlatten, OnlyIfc2x3AndIfc4ToIfc4x3Flatten) {
    const std::string records =
        "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30,#31));\n#10=IFCSTYLEDITEM(#1,(#20),$);\n";
    struct Case {
        const char* s;
        const char* t;
        bool flattens;
    };
    // The target must be IFC4X3 or a variant such as IFC4X3_ADD2, and the source must not be
    // IFC4X3 already. A source label that is not recognised, here FOO, is flattened too.
    const Case cases[] = {{"IFC4", "IFC4X3", true},   {"IFC2X3", "IFC4X3_ADD2", true},
                          {"FOO", "IFC4X3", true},    {"IFC2X3", "IFC4", false},
                          {"IFC4", "IFC4", false},    {"IFC4X3", "IFC4X3", false},
                          {"IFC4", "IFC2X3", false},  {"IFC4", "IFC5", false}};
    for (const Case& c : cases) {
        const std::string out = flattened(records, c.s, c.t);
        // Unchanged output can stand for "not flattened" because these records hold an assignment
        // in use, which flattening would have to remove.
        EXPECT_EQ(out == records, !c.flattens) << c.s << " to " << c.t << ": " << out;
    }
}

TEST(StyleFlatten, EditsAndCopiesAreFlattenedAsTheirRecords) {
    const std::string records = "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n"
                                "#21=IFCPRESENTATIONSTYLEASSIGNMENT((#31));\n"
                                "#22=IFCPRESENTATIONSTYLEASSIGNMENT((IFCNULLSTYLE(.NULL.)));\n"
                                "#10=IFCSTYLEDITEM(#1,(#20),$);\n";
    const std::string source = model("IFC4", records);
    auto flatten = StyleFlatten::for_export(source, "IFC4", "IFC4X3");
    // The styled item now names the second assignment; a copy of an assignment is left out
    // like it; a copy of the styled item that names only the null style goes too.
    step_cow::AttributeEditTable edits;
    // The first key is the record id, the second the attribute slot counted from zero, so this
    // replaces the style list of #10.
    edits[10][1] = "(#21)";
    // Each copy gives its new id, the id it is taken from and its own edits by slot. Copy 101
    // overrides the styles with #22 and is left with none; copy 102 has no edits of its own and
    // follows #10.
    const std::vector<step_cow::Copy> copies = {
        {100, 20, {}},
        {101, 10, {{1, "(#22)"}}},
        {102, 10, {}},
    };
    flatten.note_edits(source, copies, edits);
    EXPECT_TRUE(flatten.drops(100));
    EXPECT_TRUE(flatten.drops(101));
    EXPECT_FALSE(flatten.drops(102)) << "takes the edited styles of #10";
    EXPECT_FALSE(flatten.drops(10));
    // The caller passes the text with the edit already applied, and #21 is then resolved to its
    // style #31.
    EXPECT_EQ(flatten.line("IFC4", "#10=IFCSTYLEDITEM(#1,(#21),$);"), "#10=IFCSTYLEDITEM(#1,(#31),$);");
    // An edit that empties an assignment drops the items that only it styled.
    step_cow::AttributeEditTable emptying;
    emptying[21][0] = "(IFCNULLSTYLE(.NULL.))";
    // This call does not mention #10, whose source text names #20 and would still have style #30.
    // It is dropped because the edit from the first call, pointing it at #21, still holds: noted
    // edits add up.
    flatten.note_edits(source, {}, emptying);
    EXPECT_TRUE(flatten.drops(10));
}

TEST(StyleFlatten, BytesTellUnchangedDropOrReplacement) {
    const std::string records =
        "#20=IFCPRESENTATIONSTYLEASSIGNMENT((#30));\n#10=IFCSTYLEDITEM(#1,(#20),$);\n";
    auto flatten = StyleFlatten::for_export(model("IFC2X3", records), "IFC2X3", "IFC4X3");
    EXPECT_TRUE(std::holds_alternative<schema_style::Unchanged>(
        flatten.bytes("IFC2X3", "#5=IFCCARTESIANPOINT((0.,0.));")));
    // The byte 0xFF is never valid in UTF-8. In a record that is rewritten it comes out as the
    // replacement character U+FFFD, encoded as EF BF BD.
    const auto out = flatten.bytes("IFC2X3", "#10=IFCSTYLEDITEM(#1,(#20),'\xff');");
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_EQ(std::get<std::string>(out), "#10=IFCSTYLEDITEM(#1,(#30),'\xef\xbf\xbd');");
}

// The placement #40 gains a first slot holding #9, the placement of the grid itself. The grid is
// found through the axes: intersection #30 names #21 and #11, and grid #1 lists both. With IFC2X3
// as the target the records pass through unchanged.
TEST(StyleFlatten, GridPlacementsAreLiftedWhileActive) {
    const std::string records = "#1=IFCGRID('g',$,$,$,$,#9,$,(#11),(#21),$,$);\n"
                                "#30=IFCVIRTUALGRIDINTERSECTION((#21,#11),(0.,0.));\n"
                                "#40=IFCGRIDPLACEMENT(#30,$);\n";
    EXPECT_EQ(flattened(records, "IFC4", "IFC4X3"),
              "#1=IFCGRID('g',$,$,$,$,#9,$,(#11),(#21),$,$);\n"
              "#30=IFCVIRTUALGRIDINTERSECTION((#21,#11),(0.,0.));\n"
              "#40=IFCGRIDPLACEMENT(#9,#30,$);\n");
    EXPECT_EQ(flattened(records, "IFC4", "IFC2X3"), records);
}

} // namespace
