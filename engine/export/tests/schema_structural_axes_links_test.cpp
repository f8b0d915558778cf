// The tables the structural conversions read from the source before writing: member axes of an
// IFC2X3 model and the member-to-element assignments of an IFC4 model.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema_structural_axes.hpp"
#include "schema_structural_links.hpp"
#include "step_index.hpp"
#include "step_text.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::exporter;
using schema_structural_axes::StructuralAxes;
using schema_structural_links::StructuralLinks;
using step_index::RecordIndex;

std::string model_text(std::string_view records) {
    return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + std::string(records) + "ENDSEC;\n";
}

TEST(StructuralAxes, ListItemsReadTheLeadingList) {
    using Items = std::optional<std::vector<std::string>>;
    struct Case {
        std::string text;
        Items items;
    };
    const Case cases[] = {
        {"(#1,#2)", std::vector<std::string>{"#1", "#2"}},
        {" /* c */ ( #1 , 'a,b' )", std::vector<std::string>{" #1 ", " 'a,b' "}},
        {"((1.,2.),#3)", std::vector<std::string>{"(1.,2.)", "#3"}},
        {"()", std::vector<std::string>{}},
        {"#1", std::nullopt},
        {"", std::nullopt},
        {"/* open (#1)", std::nullopt},
        {"(#1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schema_structural_axes::list_items(c.text), c.items) << c.text;
}

TEST(StructuralAxes, MembersGetAnAxisWhenTheirRelationshipsAgree) {
    const std::string rel = "=IFCRELASSOCIATESPROFILEPROPERTIES('g',$,$,$,";
    const std::string source = model_text(
        "#7=IFCDIRECTION((0.,0.,1.));\n#8=IFCDIRECTION((1.,0.));\n#9=IFCDIRECTION((0.,0.,0.));\n"
        "#10=ifcDirection((1.,0.,0.));\n"
        // #20: two relationships naming #7. #21: #7 and #10 disagree. #22: #7 and an unset one.
        "#30" +
        rel + "(#20,#21,#22),#5,$,#7);\n#31" + rel +
        "(#20),#5,$,#7);\n"
        "#32" +
        rel + "(#21),#5,$,#10);\n#33" + rel +
        "(#22),#5,$,$);\n"
        // #23 names a direction with two ratios, #24 an all-zero one, #25 a lower-case record.
        "#34" +
        rel + "(#23),#5,$,#8);\n#35" + rel +
        "(#24),#5,$,#9);\n"
        "#36=IfcRelAssociatesProfileProperties('g',$,$,$,(#25, 'x'),#5,$,#10);\n"
        // Seven and nine attributes are ignored.
        "#37" +
        rel + "(#26),#5,#7);\n#38" + rel +
        "(#27),#5,$,#7,$);\n"
        // #11 is written twice; only the later record, with two ratios, counts.
        "#11=IFCDIRECTION((0.,1.,0.));\n#39" +
        rel + "(#28),#5,$,#11);\n#11=IFCDIRECTION((0.,1.));\n");
    const RecordIndex index = RecordIndex::build(source);
    const StructuralAxes axes = StructuralAxes::scan(source, index);
    struct Case {
        std::uint32_t member;
        std::optional<std::uint32_t> axis;
    };
    const Case cases[] = {
        {20, 7u},  {21, std::nullopt}, {22, std::nullopt}, {23, std::nullopt}, {24, std::nullopt},
        {25, 10u}, {26, std::nullopt}, {27, std::nullopt}, {28, std::nullopt}, {99, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(axes.axis(c.member), c.axis) << c.member;
    // The entry keeps the id of a direction that is not usable.
    EXPECT_EQ(axes.orientations.at(23), 8u);
    EXPECT_EQ(axes.directions, (tessik::core::IdSet{7, 10}));

    // Without an index nothing counts.
    EXPECT_TRUE(StructuralAxes::scan(source, RecordIndex{}).orientations.empty());
}

// A beam #60, a curve member #50, a second member #51, a wall #61 and a load group #70.
std::string linked_model(std::string_view assignments) {
    return model_text(
        "#50=IFCSTRUCTURALCURVEMEMBER('m',$,$,$,$,$,$,.RIGID_JOINED_MEMBER.,#7);\n"
        "#51=IfcStructuralSurfaceMember('s',$,$,$,$,$,$,.SHELL.,0.2);\n"
        "#60=IFCBEAM('b',$,$,$,$,$,$,$,.BEAM.);\n#61=IFCWALL('w',$,$,$,$,$,$,$,$);\n"
        "#70=IFCSTRUCTURALLOADGROUP('l',$,$,$,$,.LOAD_GROUP.,.DEAD.,.PERMANENT_G.,$,$,$);\n" +
        std::string(assignments));
}

TEST(StructuralLinks, MemberToElementAssignmentsBecomeConnections) {
    const std::string source =
        linked_model("#80=IFCRELASSIGNSTOPRODUCT('guid',#2,'Link',$,(#50),$,#60);\n"
                     "#81=IfcRelAssignsToProduct('g2',#2,$,$,( #51 /* m */ ),/* t */ $ ,#61);\n"
                     "#82=IFCRELASSIGNSTOPRODUCT('g3',#2,$,$,(#50,#51),$,#60);\n"
                     "#83=IFCRELASSIGNSTOPRODUCT('g4',#2,$,$,(#50),.PRODUCT.,#60);\n"
                     "#84=IFCRELASSIGNSTOPRODUCT('g5',#2,$,$,(#50),$,#70);\n");
    const RecordIndex index = RecordIndex::build(source);
    const StructuralLinks links = StructuralLinks::scan(source, index);
    EXPECT_EQ(links.members, (tessik::core::IdSet{50, 51}));
    EXPECT_EQ(links.elements, (tessik::core::IdSet{60, 61}));

    using Attrs = std::vector<std::string>;
    struct Case {
        Attrs attrs;
        std::optional<std::string> link;
    };
    const Case cases[] = {
        {{"'guid'", "#2", "'Link'", "$", "(#50)", "$", "#60"}, "'guid',#2,'Link',$,#60,#50"},
        {{" 'g2'", "#2", "$", "$", "( #51 /* m */ )", "/* t */ $ ", "#61 "},
         " 'g2',#2,$,$,#61,#51"},
        // The same endpoints in another assignment are linked too.
        {{"'x'", "$", "$", "$", "(#50)", "$", "#61"}, "'x',$,$,$,#61,#50"},
        // Reversed roles, two objects, a set RelatedObjectsType, a product that is no element.
        {{"'x'", "$", "$", "$", "(#60)", "$", "#50"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50,#51)", "$", "#60"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)", ".PRODUCT.", "#60"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)", "$", "#70"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)", "", "#60"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)", "/* $", "#60"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)x", "$", "#60"}, std::nullopt},
        {{"'x'", "$", "$", "$", "(#50)", "$", "#60,"}, std::nullopt},
        {{"'x'", "$", "$", "(#50)", "$", "#60"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(links.link("IFCRELASSIGNSTOPRODUCT", c.attrs), c.link) << c.attrs[4];
    const Attrs first = cases[0].attrs;
    EXPECT_EQ(links.link("IfcRelAssignsToProduct", first), std::nullopt);
    EXPECT_EQ(links.link("IFCRELASSIGNSTOGROUP", first), std::nullopt);
    // Without the scan nothing is linked.
    EXPECT_EQ(StructuralLinks{}.link("IFCRELASSIGNSTOPRODUCT", first), std::nullopt);
}

TEST(StructuralLinks, OnlyTheLastRecordOfAnIdTakesPart) {
    // #80 is written twice, the later copy with two objects; #60 is later a load group.
    const std::string source =
        linked_model("#80=IFCRELASSIGNSTOPRODUCT('a',$,$,$,(#50),$,#60);\n"
                     "#80=IFCRELASSIGNSTOPRODUCT('a',$,$,$,(#50,#51),$,#60);\n");
    EXPECT_TRUE(StructuralLinks::scan(source, RecordIndex::build(source)).members.empty());
    const std::string retyped = linked_model(
        "#80=IFCRELASSIGNSTOPRODUCT('a',$,$,$,(#50),$,#60);\n"
        "#60=IFCSTRUCTURALLOADGROUP('l',$,$,$,$,.LOAD_GROUP.,.DEAD.,.PERMANENT_G.,$,$,$);\n");
    const StructuralLinks links = StructuralLinks::scan(retyped, RecordIndex::build(retyped));
    EXPECT_EQ(links.members, (tessik::core::IdSet{50}));
    EXPECT_TRUE(links.elements.empty());
}

// The sample's 26 assignments relate a building element (one footing to six members) to the
// surface member that stands for it: both ends are found, but the roles are the other way round,
// so none becomes a connection.
TEST(StructuralLinks, SampleAssignmentsWithReversedRolesStayAssignments) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string file = tessik::test::read_file(
        tessik::test::shared_ifc_dir() / "real-models/ISSUE_171_IfcSurfaceCurveSweptAreaSolid.ifc");
    if (file.empty()) GTEST_SKIP() << "ISSUE_171 not present";
    const RecordIndex index = RecordIndex::build(file);
    const StructuralLinks links = StructuralLinks::scan(file, index);
    EXPECT_EQ(links.members.size(), 26u);
    EXPECT_EQ(links.elements.size(), 21u);
    std::size_t assignments = 0;
    for (std::uint32_t id : index.order) {
        const std::string_view line = *index.record(file, id);
        if (line.find("=IFCRELASSIGNSTOPRODUCT(") == std::string_view::npos) continue;
        ++assignments;
        std::vector<std::string> attrs;
        for (std::size_t slot = 0; auto a = step_text::attribute_of(line, slot); ++slot)
            attrs.push_back(*a);
        ASSERT_EQ(attrs.size(), 7u) << line;
        EXPECT_EQ(links.link("IFCRELASSIGNSTOPRODUCT", attrs), std::nullopt) << line;
        // The same record with its ends swapped is a link.
        std::swap(attrs[4], attrs[6]);
        attrs[4] = "(" + attrs[4] + ")";
        attrs[6] = attrs[6].substr(1, attrs[6].size() - 2);
        EXPECT_NE(links.link("IFCRELASSIGNSTOPRODUCT", attrs), std::nullopt) << line;
    }
    EXPECT_EQ(assignments, 26u);
}

} // namespace
