// Structural attribute lists rebuilt between IFC2X3 and IFC4, and the count of structural
// conversion messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema_structural.hpp"
#include "schema_structural_diagnostics.hpp"

namespace {

using namespace tessik::exporter;
using schema_structural::attributes;
using Attrs = std::vector<std::string>;

// Slot 0 is the name, slots 1 to 3 take the linear measure and slots 4 to 6 the rotational one.
// The value -1 becomes IFCBOOLEAN(.T.) in either group, while 0. stays a measure of zero and does
// not become IFCBOOLEAN(.F.).
TEST(StructuralAttributes, NodeConditionStiffnessesTakeTheIfc4Select) {
    const Attrs node = {"'N'", "-1.", "0.", "1.5E8", "$", "-1", "2."};
    EXPECT_EQ(attributes("IFCBOUNDARYNODECONDITION", node, "IFC2X3", "IFC4"),
              "'N',IFCBOOLEAN(.T.),IFCLINEARSTIFFNESSMEASURE(0.),IFCLINEARSTIFFNESSMEASURE(1.5E8),"
              "$,IFCBOOLEAN(.T.),IFCROTATIONALSTIFFNESSMEASURE(2.)");
    // Slot 1 alone, as the values it gives in IFC4.
    struct Case {
        std::string value;
        std::string ifc4;
    };
    // The test for -1 is numeric, not textual: -10.E-1 equals -1 and becomes the boolean, while
    // -1.5 is wrapped as a measure. Complete comments around the number do not matter. An unset
    // value comes back exactly as written, with its blanks and comments, whereas a measure loses
    // its outer blanks.
    const Case cases[] = {
        {"-1.0E0", "IFCBOOLEAN(.T.)"},
        {"-10.E-1", "IFCBOOLEAN(.T.)"},
        {" -1 /* fixed */", "IFCBOOLEAN(.T.)"},
        {"/* a */ -1.", "IFCBOOLEAN(.T.)"},
        {"-1.5", "IFCLINEARSTIFFNESSMEASURE(-1.5)"},
        {"-1,", "IFCLINEARSTIFFNESSMEASURE(-1,)"},
        {"-1 /* open", "IFCLINEARSTIFFNESSMEASURE(-1 /* open)"},
        {" 0. ", "IFCLINEARSTIFFNESSMEASURE(0.)"},
        {" $ ", " $ "},
        {"/* c */ $", "/* c */ $"},
    };
    for (const Case& c : cases) {
        // Two values go in and two come out, so a short list is converted as far as it reaches and
        // is not padded.
        const Attrs a = {"'N'", c.value};
        EXPECT_EQ(attributes("IFCBOUNDARYNODECONDITION", a, "IFC2X3", "IFC4"), "'N'," + c.ifc4)
            << c.value;
    }
}

// The way down strips the type wrapper, and one slot that cannot be expressed leaves the whole
// record unconverted. IFCBOOLEAN(.F.) becomes 0., which the upward conversion would turn into a
// linear measure of zero, so that value does not survive a round trip.
TEST(StructuralAttributes, Ifc2x3StiffnessesAreBareMeasuresOrNothing) {
    struct Case {
        std::string type;
        // Counted from zero, with the name in slot 0.
        std::size_t slot;
        std::string value;
        std::optional<std::string> ifc2x3; // the slot's text; nothing: record unconverted
    };
    // A wrapper is accepted only in a slot of its own kind: IFCROTATIONALSTIFFNESSMEASURE(5.)
    // fails in slot 1 but gives 5. in slot 4. Wrapper names and booleans match in any letter case.
    // .U. has no numeric form, and a bare 5. is refused because an IFC4 value must name its type.
    const Case cases[] = {
        {"IFCBOUNDARYNODECONDITION", 1, "IFCBOOLEAN(.T.)", "-1."},
        {"IFCBOUNDARYNODECONDITION", 1, "ifcboolean(.f.)", "0."},
        {"IFCBOUNDARYNODECONDITION", 1, "IFCBOOLEAN( .t. )", "-1."},
        {"IFCBOUNDARYNODECONDITION", 1, "IFCBOOLEAN(.U.)", std::nullopt},
        {"IFCBOUNDARYNODECONDITION", 1, "IFCLINEARSTIFFNESSMEASURE(5.)", "5."},
        {"IFCBOUNDARYNODECONDITION", 1, "IfcLinearStiffnessMeasure( 5. )", "5."},
        {"IFCBOUNDARYNODECONDITION", 1, "IFCROTATIONALSTIFFNESSMEASURE(5.)", std::nullopt},
        {"IFCBOUNDARYNODECONDITION", 4, "IFCROTATIONALSTIFFNESSMEASURE(5.)", "5."},
        {"IFCBOUNDARYNODECONDITION", 1, "5.", std::nullopt},
        {"IFCBOUNDARYNODECONDITION", 1, "XIFCBOOLEAN(.T.)", std::nullopt},
        {"IFCBOUNDARYNODECONDITION", 1, "IFCLINEARSTIFFNESSMEASURE(5.,6.)", std::nullopt},
        {"IFCBOUNDARYNODECONDITION", 1, "$", "$"},
        {"IFCBOUNDARYNODECONDITIONWARPING", 7, "IFCWARPINGMOMENTMEASURE(3.)", "3."},
        {"IFCBOUNDARYEDGECONDITION", 2, "IFCMODULUSOFLINEARSUBGRADEREACTIONMEASURE(4.)", "4."},
        {"IFCBOUNDARYEDGECONDITION", 5, "IFCMODULUSOFROTATIONALSUBGRADEREACTIONMEASURE(4.)", "4."},
        {"IFCBOUNDARYFACECONDITION", 3, "IFCMODULUSOFSUBGRADEREACTIONMEASURE(1.)", "1."},
        // A face condition has no slot 4 measure: the text is left as it is.
        {"IFCBOUNDARYFACECONDITION", 4, "IFCBOOLEAN(.U.)", "IFCBOOLEAN(.U.)"},
    };
    for (const Case& c : cases) {
        // The shortest list that reaches the slot: slot 4 gives five values, the name, three "$"
        // and the value under test.
        Attrs a(c.slot + 1, "$");
        a[0] = "'B'";
        a[c.slot] = c.value;
        // Must run before the slot is overwritten below, since the same list then serves to build
        // the expected text.
        auto out = attributes(c.type, a, "IFC4", "IFC2X3");
        if (!c.ifc2x3) {
            EXPECT_EQ(out, std::nullopt) << c.type << " " << c.value;
            // No expected text exists for an unconverted record, so the optional must not be read
            // past this point.
            continue;
        }
        a[c.slot] = *c.ifc2x3;
        // Joining the full list also checks that the untouched slots come out unchanged.
        std::string expected = a[0];
        for (std::size_t i = 1; i < a.size(); ++i) expected += "," + a[i];
        EXPECT_EQ(out, expected) << c.type << " " << c.value;
    }
    // A face condition's slots from 4 on are not converted upwards either; the warping
    // condition's slot 7 is.
    EXPECT_EQ(attributes("IFCBOUNDARYFACECONDITION", Attrs{"'F'", "$", "$", "1.", "-1."}, "IFC2X3",
                         "IFC4"),
              "'F',$,$,IFCMODULUSOFSUBGRADEREACTIONMEASURE(1.),-1.");
    EXPECT_EQ(attributes("IFCBOUNDARYNODECONDITIONWARPING",
                         Attrs{"'W'", "$", "$", "$", "$", "$", "$", "7."}, "IFC2X3", "IFC4"),
              "'W',$,$,$,$,$,$,IFCWARPINGMOMENTMEASURE(7.)");
}

// The limit holds for boundary conditions and constant actions. IFCRELCONNECTSSTRUCTURALELEMENT is
// also converted from IFC2X3 to IFC4X3 and IFC5, as a later test shows.
TEST(StructuralAttributes, OnlyTheIfc2x3AndIfc4PairConverts) {
    const Attrs node = {"'N'", "-1."};
    const Attrs action = {
        "'g'", "#2",           "$", "$", "$", "#5", "#6", "#7", ".GLOBAL_COORDS.", ".F.",
        "#9",  ".TRUE_LENGTH."};
    for (auto [source, target] :
         {std::pair{"IFC2X3", "IFC4X3"}, std::pair{"IFC4X3", "IFC2X3"}, std::pair{"IFC4", "IFC4X3"},
          std::pair{"IFC2X3", "IFC2X3"}, std::pair{"IFC5", "IFC4"}}) {
        EXPECT_EQ(attributes("IFCBOUNDARYNODECONDITION", node, source, target), std::nullopt)
            << source << target;
        EXPECT_EQ(attributes("IFCSTRUCTURALLINEARACTION", action, source, target), std::nullopt)
            << source << target;
    }
    // A type with no structural rule gives nothing, and so does a mixed-case keyword: callers must
    // pass the type in upper case, although wrapper names inside the values may be in any case.
    EXPECT_EQ(attributes("IFCWALL", node, "IFC2X3", "IFC4"), std::nullopt);
    EXPECT_EQ(attributes("IfcBoundaryNodeCondition", node, "IFC2X3", "IFC4"), std::nullopt);
}

TEST(StructuralAttributes, ConstantActionsAreRebuiltByName) {
    // IFC2X3: ..., DestabilizingLoad, CausedBy, ProjectedOrTrue.
    const Attrs ifc2x3 = {
        "'g'", "#2",           "$", "$", "$", "#5", "#6", "#7", ".GLOBAL_COORDS.", ".F.",
        "#9",  ".TRUE_LENGTH."};
    // CausedBy (#9, slot 10) has no place in the IFC4 list and is dropped, .TRUE_LENGTH. moves
    // from slot 11 to slot 10, and .CONST. takes the last slot. Both lists have 12 values, so a
    // matching count does not mean matching positions.
    EXPECT_EQ(attributes("IFCSTRUCTURALLINEARACTION", ifc2x3, "IFC2X3", "IFC4"),
              "'g',#2,$,$,$,#5,#6,#7,.GLOBAL_COORDS.,.F.,.TRUE_LENGTH.,.CONST.");
    const Attrs ifc4 = {
        "'g'",           "#2",        "$", "$", "$", "#5", "#6", "#7", ".GLOBAL_COORDS.", ".T.",
        ".TRUE_LENGTH.", ".DISCRETE."};
    // Downward, slot 10 becomes "$" for CausedBy and .TRUE_LENGTH. moves back to slot 11. The
    // final .DISCRETE. has no IFC2X3 attribute and is lost.
    EXPECT_EQ(attributes("IFCSTRUCTURALPLANARACTION", ifc4, "IFC4", "IFC2X3"),
              "'g',#2,$,$,$,#5,#6,#7,.GLOBAL_COORDS.,.T.,$,.TRUE_LENGTH.");
    // Source values missing at the end read as "$".
    EXPECT_EQ(attributes("IFCSTRUCTURALLINEARACTION", Attrs{"'g'"}, "IFC2X3", "IFC4"),
              "'g',$,$,$,$,$,$,$,$,$,$,.CONST.");
    // True just for exact upper-case names; the curve action is not among them.
    EXPECT_TRUE(schema_structural::constant_action("IFCSTRUCTURALPLANARACTION"));
    EXPECT_FALSE(schema_structural::constant_action("IFCSTRUCTURALCURVEACTION"));
    EXPECT_FALSE(schema_structural::constant_action("IfcStructuralLinearAction"));
}

// The connection names the element in slot 4 and the member in slot 5. The assignment turns them
// round: the member becomes the one-item list (#50), the object type stays "$", and the element
// #60 comes last, so six values become seven.
TEST(StructuralAttributes, ConnectionOfElementAndMemberBecomesAnAssignment) {
    const Attrs six = {"'g'", "#2", "'n'", "$", "#60", "#50"};
    for (const char* target : {"IFC4", "IFC4X3", "IFC5"})
        EXPECT_EQ(attributes("IFCRELCONNECTSSTRUCTURALELEMENT", six, "IFC2X3", target),
                  "'g',#2,'n',$,(#50),$,#60");
    // Exactly six values are required. Unlike the constant actions, a short list is not completed
    // with "$".
    Attrs five = six;
    five.pop_back();
    Attrs seven = six;
    seven.push_back("$");
    EXPECT_EQ(attributes("IFCRELCONNECTSSTRUCTURALELEMENT", five, "IFC2X3", "IFC4"), std::nullopt);
    EXPECT_EQ(attributes("IFCRELCONNECTSSTRUCTURALELEMENT", seven, "IFC2X3", "IFC4"), std::nullopt);
    // This keyword is converted upward only. The way down starts from IFCRELASSIGNSTOPRODUCT and
    // goes through StructuralLinks::link, which needs a scan of the source to know which ids are
    // members and which are elements.
    EXPECT_EQ(attributes("IFCRELCONNECTSSTRUCTURALELEMENT", six, "IFC4", "IFC2X3"), std::nullopt);
}

TEST(StructuralAttributes, ScalarEqualsSkipsBlanksAndComments) {
    struct Case {
        std::string text;
        std::string literal;
        bool equal;
    };
    // The literal must be all that remains once blanks and closed comments are skipped, so "$$"
    // and "x$" fail. An unclosed comment fails on either side, and letter case is ignored.
    const Case cases[] = {
        {" /* c */ $ ", "$", true}, {"$$", "$", false},   {"/* open $", "$", false},
        {"$ /* open", "$", false},  {".t.", ".T.", true}, {"\t.F.\n", ".F.", true},
        {"", "$", false},           {".T", ".T.", false}, {"x$", "$", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schema_structural::scalar_equals(c.text, c.literal), c.equal) << c.text;
    // The measure slots start at 1 and end at 3 for a face condition, 6 for a node condition and 7
    // for the warping one. Outside them there is no type, which is why such values pass through
    // unchanged.
    EXPECT_EQ(schema_structural::stiffness_type("IFCBOUNDARYFACECONDITION", 4), std::nullopt);
    EXPECT_EQ(schema_structural::stiffness_type("IFCBOUNDARYNODECONDITION", 0), std::nullopt);
    EXPECT_EQ(schema_structural::stiffness_type("IFCBOUNDARYNODECONDITION", 7), std::nullopt);
    EXPECT_EQ(schema_structural::stiffness_type("IFCBOUNDARYNODECONDITIONWARPING", 7),
              "IFCWARPINGMOMENTMEASURE");
}

TEST(StructuralDiagnostics, OneSentencePerMessageInByteOrder) {
    schema_structural_diagnostics::StructuralDiagnostics d;
    EXPECT_TRUE(d.warnings().empty());
    const std::string varying = "an IFC4 curve or surface action with a configuration";
    const std::string link = "IfcRelConnectsStructuralElement is mapped to IfcRelAssignsToProduct";
    // Equal messages are recorded with others in between, so the count of 3 shows that they are
    // grouped by text and not by adjacency.
    d.record(varying);
    d.record("IFCSTRUCTURALLINEARACTION.DestabilizingLoad is unknown");
    d.record(varying);
    d.record("IFCSTRUCTURALCURVEACTION.DestabilizingLoad is unknown");
    d.record(link);
    d.record(varying);
    // Sorting follows the message, not the count in front of it. Upper-case bytes come before
    // lower-case ones, so "IFC" precedes "Ifc" and the message starting with "an" is last despite
    // its higher count.
    const std::vector<std::string> expected = {
        "1 structural conversion record(s): IFCSTRUCTURALCURVEACTION.DestabilizingLoad is "
        "unknown (#9668).",
        "1 structural conversion record(s): IFCSTRUCTURALLINEARACTION.DestabilizingLoad is "
        "unknown (#9668).",
        "1 structural conversion record(s): " + link + " (#9668).",
        "3 structural conversion record(s): " + varying + " (#9668).",
    };
    EXPECT_EQ(d.warnings(), expected);
    EXPECT_EQ(d.warnings(), expected); // reading leaves the counts as they are
}

} // namespace
