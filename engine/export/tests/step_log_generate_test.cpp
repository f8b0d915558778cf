// Generated records: new sets with their relationships, re-linked type objects, quantities.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/collect.hpp"
#include "step_log/generate.hpp"
#include "step_log_fixtures.hpp"
#include "tessik/core/guid.hpp"

namespace {

using namespace step_log_fixtures;

// Runs collect and generate over a fresh World and returns the new record texts, followed by the
// rewritten type objects. A failed generation is reported here, and whatever the pass holds is
// still returned.
std::vector<std::string> generated(const std::string& file, const std::string& mutations) {
    World w(file, log_of(mutations));
    auto c = collect::collect(*w.pass, *w.base);
    auto g = generate::generate(*w.pass, std::move(c));
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message);
    std::vector<std::string> out;
    for (const auto& [id, text] : w.pass->generated) out.push_back(text);
    // The prefix lets a test tell a rewritten source record from a newly numbered one.
    for (const auto& [id, text] : w.pass->rewritten_type_records) out.push_back("type " + text);
    return out;
}

// The highest id is 30, so new records start at #31 in the tests below. Walls 5 and 6 share #10,
// while #11 belongs to wall 5 alone. Property #3 and quantity #8 carry the unit #30; property #1
// has none.
const std::string kWall = ifc("IFC4", "#2=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
                                      "#5=IFCWALL('w5',#2,'n',$,$,$,$,$,$);\n"
                                      "#6=IFCWALL('w6',#2,'n',$,$,$,$,$,$);\n"
                                      "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                      "#3=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),#30);\n"
                                      "#30=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                                      "#10=IFCPROPERTYSET('s',#2,'Pset_X',$,(#1,#3));\n"
                                      "#20=IFCRELDEFINESBYPROPERTIES('r',#2,$,$,(#5,#6),#10);\n"
                                      "#8=IFCQUANTITYLENGTH('L',$,#30,2.,$);\n"
                                      "#11=IFCELEMENTQUANTITY('q',#2,'Qto',$,$,(#8));\n"
                                      "#21=IFCRELDEFINESBYPROPERTIES('u',#2,$,$,(#5),#11);\n");

// Deleting A leaves B, whose record #3 can be listed unchanged. No property record is written, so
// the set takes #31 and its relationship #32.
TEST(StepLogGenerate, ASetOfReusedMembersWritesOnlyTheSetAndItsRelationship) {
    auto records = generated(
        kWall, R"([{"type":"DELETE_PROPERTY","entityId":5,"psetName":"Pset_X","propName":"A"}])");
    // The seed is the wall's GlobalId followed by the id of the new record. The set and the
    // relationship therefore get different GlobalIds, and the same export run twice gives the same
    // ones.
    const std::string set_gid = tessik::core::guid::deterministic("tessik/step-log/w5/31");
    const std::string rel_gid = tessik::core::guid::deterministic("tessik/step-log/w5/32");
    EXPECT_EQ(records, (std::vector<std::string>{
                           "#31=IFCPROPERTYSET('" + set_gid + "',#2,'Pset_X',$,(#3));",
                           "#32=IFCRELDEFINESBYPROPERTIES('" + rel_gid + "',#2,$,$,(#5),#31);"}));
}

// B changes and takes #31, the set takes #32 and the relationship #33. Members are written before
// the set that lists them, and the set before the relationship that names it.
TEST(StepLogGenerate, AChangedPropertyIsWrittenAnewWithItsSourceUnit) {
    auto records = generated(
        kWall,
        R"([{"type":"UPDATE_PROPERTY","entityId":5,"psetName":"Pset_X","propName":"B","newValue":"c","valueType":1}])");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].starts_with("#31=IFCPROPERTYSINGLEVALUE('B',$,")) << records[0];
    // The log holds no unit for the new value, so #30 has to come from the source record #3.
    EXPECT_TRUE(records[0].ends_with(",#30);")) << records[0];
    // The untouched A is listed by its source id #1, in its old place ahead of the new B.
    EXPECT_TRUE(records[1].ends_with(",'Pset_X',$,(#1,#31));")) << records[1];
    EXPECT_TRUE(records[2].ends_with(",$,$,(#5),#32);")) << records[2];
}

// Kind 0 keeps the unit #30 of the source quantity, while kinds 6 and 9 write the unit as unset.
// Kind 6 becomes IFCQUANTITYNUMBER for IFC4X3 and IFCQUANTITYCOUNT for the two older schemas.
// IFC2X3 records end after the value, with no fifth attribute.
TEST(StepLogGenerate, QuantitiesKeepTheirUnitAndTheFamilysKeyword) {
    struct Case {
        const char* schema;
        int kind;
        const char* keyword_and_tail;
    };
    const Case cases[] = {
        {"IFC4", 0, "=IFCQUANTITYLENGTH('L',$,#30,3.,$);"},
        {"IFC2X3", 0, "=IFCQUANTITYLENGTH('L',$,#30,3.);"},
        {"IFC4", 6, "=IFCQUANTITYCOUNT('L',$,$,3.,$);"},
        {"IFC2X3", 6, "=IFCQUANTITYCOUNT('L',$,$,3.);"},
        {"IFC4X3", 6, "=IFCQUANTITYNUMBER('L',$,$,3.,$);"},
        {"IFC4", 9, "=IFCQUANTITYCOUNT('L',$,$,3.,$);"},
    };
    for (const auto& c : cases) {
        std::string file = kWall;
        // Replaces the first 'IFC4', which stands in the header; the length 6 counts both quotes.
        file.replace(file.find("'IFC4'"), 6, std::string("'") + c.schema + "'");
        auto records = generated(
            file,
            std::string(
                R"([{"type":"UPDATE_QUANTITY","entityId":5,"psetName":"Qto","propName":"L","newValue":3,"quantityType":)") +
                std::to_string(c.kind) + "}]");
        // Expects the quantity, its set and the relationship. It must be an ASSERT, because the
        // lines after it index into the list.
        ASSERT_EQ(records.size(), 3u) << c.schema;
        EXPECT_EQ(records[0], std::string("#31") + c.keyword_and_tail) << c.schema << " " << c.kind;
        EXPECT_TRUE(records[1].find("=IFCELEMENTQUANTITY('") != std::string::npos);
        EXPECT_TRUE(records[1].ends_with(",'Qto',$,$,(#31));"));
    }
}

// The type object names its sets itself, so a new set needs no relationship, only a changed list.
// The highest id is 41, hence the new set is #42.
TEST(StepLogGenerate, ATypeObjectIsReLinkedToItsNewSet) {
    const std::string file =
        ifc("IFC4", "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                    "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);\n"
                    "#10=IFCPROPERTYSET('s',$,'Pset_T',$,(#1,#2));\n"
                    "#12=IFCPROPERTYSET('o',$,'Pset_Other',$,(#1));\n"
                    "#40=IFCWALLTYPE('t40',$,'T40',$,$,(#12,#10),$,$,$,.STANDARD.);\n"
                    "#41=IFCWALLTYPE('t41',$,'T41',$,$,(#10),$,$,$,.STANDARD.);\n");
    auto records = generated(
        file, R"([{"type":"DELETE_PROPERTY","entityId":40,"psetName":"Pset_T","propName":"A"}])");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].starts_with("#42=IFCPROPERTYSET('")) << records[0];
    // B is reused as #2, which leaves it the sole member after A is deleted.
    EXPECT_TRUE(records[0].ends_with("',$,'Pset_T',$,(#2));")) << records[0];
    // #42 takes the exact place of #10 and the unrelated #12 stays in front, so the order of the
    // list is kept. The record keeps its own id, as other records may refer to it.
    EXPECT_EQ(records[1], "type #40=IFCWALLTYPE('t40',$,'T40',$,$,(#12,#42),$,$,$,.STANDARD.);");
}

TEST(StepLogGenerate, AnEntityWithoutAGlobalIdSeedsFromItsId) {
    World w(kWall, log_of("[]"));
    // The file has no record #99, so the seed uses the id with a # in place of a GlobalId. The #
    // keeps it apart from an entity whose GlobalId is the text 99.
    EXPECT_EQ(generate::global_id(w.source, 99, 7),
              tessik::core::guid::deterministic("tessik/step-log/#99/7"));
    EXPECT_EQ(generate::global_id(w.source, 5, 7),
              tessik::core::guid::deterministic("tessik/step-log/w5/7"));
}

// 4294967295 is the largest 32-bit unsigned id, so one more would wrap to 0. Generation must
// return an error instead of handing out an id that is zero or already taken.
TEST(StepLogGenerate, ASpentIdSpaceFailsGeneration) {
    const std::string file = ifc("IFC4", "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                         "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1));\n"
                                         "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5),#10);\n"
                                         "#4294967295=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");
    World w(
        file,
        log_of(
            R"([{"type":"UPDATE_PROPERTY","entityId":5,"psetName":"Pset_X","propName":"A","newValue":"x","valueType":1}])"));
    // Collecting needs no new ids and succeeds; the failure shows up in generate, where the
    // records get their numbers.
    auto c = collect::collect(*w.pass, *w.base);
    auto g = generate::generate(*w.pass, std::move(c));
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().message, kIdSpaceSpent);
}

} // namespace
