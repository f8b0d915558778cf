// Structural records through the plain export between IFC2X3 and IFC4: the varying actions and
// their new load configurations, stiffness selects, links, and the summary warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessik/export/step.hpp"

namespace {

using namespace tessik::exporter::step;

// The records go in verbatim and ENDSEC follows directly, so the last one must end with its own
// line break.
std::string model(std::string_view schema, std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('d'),'2;1');\nFILE_SCHEMA(('" +
           std::string(schema) + "'));\nENDSEC;\nDATA;\n" + std::string(records) +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Searches backwards for the end marker together with the file trailer, so the ENDSEC that closes
// the header cannot match. When a marker is absent, the placeholder text makes the searches for
// records fail and shows up in their messages.
std::string data_section(const std::string& file) {
    const auto open = file.find("\nDATA;\n");
    const auto close = file.rfind("ENDSEC;\nEND-ISO-10303-21;\n");
    if (open == std::string::npos || close == std::string::npos) return "<no data section>";
    // The opening marker is seven characters long, counting both line breaks. The result starts at
    // the first record and includes the line break after the last.
    return file.substr(open + 7, close - open - 7);
}

StepDiagnostics convert(std::string_view source, std::string_view schema) {
    StepOptions o;
    o.schema = std::string(schema);
    auto r = export_step_with_diagnostics(source, o);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
    // compile in a function that returns one. After a failure the caller goes on with an empty
    // result and its own checks fail as well.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : StepDiagnostics{};
}

// The varying action #30 names its first load #10 directly and the further one in the list (#11).
// #50 writes -1 once as a real and once as an integer, so both spellings go through the stiffness
// conversion. The highest id is 50, which makes 51 the id of the new record.
const std::string IFC2X3_STRUCTURE =
    "#2=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,0);\n"
    "#10=IFCSTRUCTURALLOADLINEARFORCE('f1',1.,$,$,$,$,$);\n"
    "#11=IFCSTRUCTURALLOADLINEARFORCE('f2',2.,$,$,$,$,$);\n"
    "#30=IFCSTRUCTURALLINEARACTIONVARYING('0000000000000000000030',#2,'A',$,$,#5,#6,#10,"
    ".GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#40,(#11));\n"
    "#40=IFCSHAPEASPECT((#41,#42),$,$,.T.,#6);\n"
    "#50=IFCBOUNDARYNODECONDITION('N',-1.,0.,1.5E8,$,-1,2.);\n";

TEST(StructuralExport, VaryingActionAndStiffnessesToIfc4AndBack) {
    const auto up = convert(model("IFC2X3", IFC2X3_STRUCTURE), "IFC4");
    const std::string data = data_section(up.output);
    // The action now refers to #51, which holds both loads in order: the first load #10, then #11
    // from the list. #40 is no longer named by the action.
    EXPECT_NE(data.find("#30=IFCSTRUCTURALCURVEACTION('0000000000000000000030',#2,'A',$,$,#5,#6,"
                        "#51,.GLOBAL_COORDS.,.F.,.TRUE_LENGTH.,.NOTDEFINED.);\n"),
              std::string::npos)
        << data;
    // Both spellings of -1 become a true boolean, 0. stays a measure and $ stays unset. The
    // position picks the measure type: 1.5E8 in the third stiffness is linear, 2. in the sixth is
    // rotational.
    EXPECT_NE(data.find("#50=IFCBOUNDARYNODECONDITION('N',IFCBOOLEAN(.T.),"
                        "IFCLINEARSTIFFNESSMEASURE(0.),IFCLINEARSTIFFNESSMEASURE(1.5E8),$,"
                        "IFCBOOLEAN(.T.),IFCROTATIONALSTIFFNESSMEASURE(2.));\n"),
              std::string::npos)
        << data;
    // The new configuration takes the first free id and follows the last source record.
    EXPECT_TRUE(data.ends_with("#50=IFCBOUNDARYNODECONDITION('N',IFCBOOLEAN(.T.),"
                               "IFCLINEARSTIFFNESSMEASURE(0.),IFCLINEARSTIFFNESSMEASURE(1.5E8),$,"
                               "IFCBOOLEAN(.T.),IFCROTATIONALSTIFFNESSMEASURE(2.));\n"
                               "#51=IFCSTRUCTURALLOADCONFIGURATION($,(#10,#11),$);\n"))
        << data;
    const std::string note = "1 structural conversion record(s): an IFC2X3 varying action is "
                             "written as an IFC4 curve or surface action";
    // Exactly one warning may match, so a note repeated for the same conversion fails. Its start
    // and end are compared and the words between are left open.
    EXPECT_EQ(std::ranges::count_if(up.warnings,
                                    [&](const std::string& w) {
                                        return w.starts_with(note) && w.ends_with("(#9668).");
                                    }),
              1)
        << testing::PrintToString(up.warnings);

    // Back to IFC2X3: the varying action again, its configuration left out, the stiffnesses
    // bare.
    const auto down = convert(up.output, "IFC2X3");
    const std::string back = data_section(down.output);
    // #51 is taken apart again into #10 and the list (#11). #40 must also return, although neither
    // #30 nor #51 refers to it in the IFC4 file; #40 itself still names #6, as the action does.
    EXPECT_NE(back.find("#30=IFCSTRUCTURALLINEARACTIONVARYING('0000000000000000000030',#2,'A',$,"
                        "$,#5,#6,#10,.GLOBAL_COORDS.,.F.,$,.TRUE_LENGTH.,#40,(#11));\n"),
              std::string::npos)
        << back;
    // The fifth value comes back as -1. although the source had -1: the boolean does not record
    // how the number was spelled, so the round trip keeps the meaning but not every byte.
    EXPECT_NE(back.find("#50=IFCBOUNDARYNODECONDITION('N',-1.,0.,1.5E8,$,-1.,2.);\n"),
              std::string::npos)
        << back;
    EXPECT_EQ(back.find("IFCSTRUCTURALLOADCONFIGURATION"), std::string::npos) << back;
    EXPECT_TRUE(std::ranges::any_of(down.warnings, [](const std::string& w) {
        return w.find("an IFC4 curve or surface action with an IfcStructuralLoadConfiguration is "
                      "written as an IFC2X3 varying action") != std::string::npos;
    })) << testing::PrintToString(down.warnings);
}

TEST(StructuralExport, MemberToElementAssignmentBecomesAConnection) {
    // Two assignments over the same pair in opposite directions. #80 relates the member #50 to the
    // beam #60 and is a link; #81 relates the beam to the member and is not.
    const std::string ifc4 = model(
        "IFC4", "#2=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,0);\n"
                "#50=IFCSTRUCTURALCURVEMEMBER('0000000000000000000050',#2,'m',$,$,$,$,"
                ".RIGID_JOINED_MEMBER.,#7);\n"
                "#60=IFCBEAM('0000000000000000000060',#2,'b',$,$,$,$,$,.BEAM.);\n"
                "#80=IFCRELASSIGNSTOPRODUCT('0000000000000000000080',#2,'Link',$,(#50),$,#60);\n"
                "#81=IFCRELASSIGNSTOPRODUCT('0000000000000000000081',#2,'Other',$,(#60),$,#50);\n");
    const auto down = convert(ifc4, "IFC2X3");
    const std::string data = data_section(down.output);
    // The order of the ends is swapped: the connection names the element #60 first and the member
    // #50 second, without the list brackets.
    EXPECT_NE(data.find("#80=IFCRELCONNECTSSTRUCTURALELEMENT('0000000000000000000080',#2,'Link',$,"
                        "#60,#50);\n"),
              std::string::npos)
        << data;
    // The roles the other way round: an ordinary assignment.
    EXPECT_NE(data.find("#81=IFCRELASSIGNSTOPRODUCT("), std::string::npos) << data;
    // Compared as a whole, so the leading 1 matters: had #81 been converted too, the count would
    // differ.
    EXPECT_TRUE(std::ranges::any_of(down.warnings, [](const std::string& w) {
        return w == "1 structural conversion record(s): IfcRelAssignsToProduct linking one "
                    "structural member to its element is written as "
                    "IfcRelConnectsStructuralElement, the IFC2X3 physical-to-analytical link "
                    "(#9668).";
    })) << testing::PrintToString(down.warnings);

    // And back: the connection is an assignment again, member related, element relating.
    const auto up = convert(down.output, "IFC4");
    // The swap has to be undone: #50 goes back into the list of related objects and #60 to the
    // end, with the unset slot between them restored.
    EXPECT_NE(data_section(up.output).find(
                  "#80=IFCRELASSIGNSTOPRODUCT('0000000000000000000080',#2,'Link',$,(#50),$,"
                  "#60);\n"),
              std::string::npos)
        << data_section(up.output);
}

} // namespace
