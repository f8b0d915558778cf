// Which sets an edited export writes anew, and copy-on-write of the shared source sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "step_log/collect.hpp"
#include "step_log/cow.hpp"
#include "step_log_fixtures.hpp"

namespace {

using namespace step_log_fixtures;
using Ids = std::vector<std::uint32_t>;

// Iteration order of an unordered_set is unspecified, so the ids are put in ascending order before
// a test compares them with a literal list.
Ids sorted(const std::unordered_set<std::uint32_t>& s) {
    Ids out(s.begin(), s.end());
    std::ranges::sort(out);
    return out;
}

// Builds one mutation object, without the surrounding brackets, so callers can join several with
// commas. The texts go in unescaped, so set, prop and value must hold no quotes or backslashes.
// The value type is fixed at 1.
std::string update(std::uint32_t entity, const char* set, const char* prop, const char* value) {
    return std::string(R"({"type":"UPDATE_PROPERTY","entityId":)") + std::to_string(entity) +
           R"(,"psetName":")" + set + R"(","propName":")" + prop + R"(","newValue":")" + value +
           R"(","valueType":1})";
}

// Walls 5, 6 and 7 share one set through one relationship; #15 also lists property #2.
const std::string kShared = ifc("IFC4", "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                        "#6=IFCWALL('w6',$,'n',$,$,$,$,$,$);\n"
                                        "#7=IFCWALL('w7',$,'n',$,$,$,$,$,$);\n"
                                        "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                        "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);\n"
                                        "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1,#2));\n"
                                        "#15=IFCPROPERTYSET('t',$,'Pset_Y',$,(#2));\n"
                                        "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5,#6),#10);\n"
                                        "#21=IFCRELDEFINESBYPROPERTIES('q',$,$,$,(#7),#15);\n");

// The first touch of an entity fixes its group's place, and later touches join that group. Entity
// 5 comes first, then 7, and the later touch of Pset_B by 5 goes into the first group. The
// repeated Pset_A of entity 5 adds nothing.
TEST(StepLogCollect, GroupsKeepTheOrderOfFirstTouches) {
    std::vector<Touched> touched = {{"Pset_A", 5, false},
                                    {"Q", 9, true},
                                    {"Pset_B", 7, false},
                                    {"Pset_B", 5, false},
                                    {"Pset_A", 5, false}};
    // The second argument picks the touches whose flag equals it, so Q of entity 9 is absent here
    // and stands alone in the next call.
    EXPECT_EQ(collect::groups(touched, false),
              (std::vector<collect::Group>{{5, {"Pset_A", "Pset_B"}}, {7, {"Pset_B"}}}));
    EXPECT_EQ(collect::groups(touched, true), (std::vector<collect::Group>{{9, {"Q"}}}));
}

// The names that must match include IFCDOORSTYLE, which does not end in TYPE, so a test of the
// ending would not do. Case counts too: IfcWallType is refused, and so is an empty name.
TEST(StepLogCollect, TypeClassesCompareExactly) {
    for (const char* yes :
         {"IFCWALLTYPE", "IFCDOORSTYLE", "IFCTYPEOBJECT", "IFCACTUATORTYPE", "IFCWINDOWTYPE"})
        EXPECT_TRUE(collect::is_type_class(yes)) << yes;
    for (const char* no : {"IFCWALL", "IfcWallType", ""}) EXPECT_FALSE(collect::is_type_class(no));
}

// #20 ties walls 5 and 6 to #10. Editing A for wall 5 alone means wall 5 gets its own set, while
// wall 6 must keep the source records as they are.
TEST(StepLogCollect, AnEditOfOneSharerDetachesItAndReusesTheRest) {
    World w(kShared, log_of("[" + update(5, "Pset_X", "A", "x") + "]"));
    Collected c = collect::collect(*w.pass, *w.base);
    ASSERT_EQ(c.psets.size(), 1u);
    EXPECT_EQ(c.psets[0].entity, 5u);
    // Reuse maps a property name to the id of its source record. B is unchanged and can be listed
    // again as #2; A is left out because its value has to be written anew.
    EXPECT_EQ(c.psets[0].reuse.at("Pset_X"), (std::map<std::string, std::uint32_t>{{"B", 2}}));
    ASSERT_TRUE(w.pass->rewritten_relationships.contains(20));
    // The ids stored under a relationship are the objects that leave it, not those that stay.
    EXPECT_EQ(sorted(w.pass->rewritten_relationships.at(20)), (Ids{5}));
    // Wall 6 still reaches #10 through #20, so neither the set, its members nor the relationship
    // may be dropped.
    EXPECT_TRUE(w.pass->withheld.empty());
    // The text of #20 is cut only here, from the leaving ids that collect recorded in the pass:
    // (#5,#6) less #5 gives (#6).
    EXPECT_EQ(cow::detach(*w.pass, 20, std::string(w.source.line(20)->view())),
              "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#6),#10);");
}

// With walls 5 and 6 both edited, no object of #20 still needs #10. The relationship is then
// withheld whole instead of being written with an empty object list.
TEST(StepLogCollect, EditsOfEverySharerWithholdTheSetButNotMembersListedElsewhere) {
    World w(kShared, log_of("[" + update(5, "Pset_X", "A", "x") + "," +
                            update(6, "Pset_X", "A", "y") + "]"));
    Collected c = collect::collect(*w.pass, *w.base);
    EXPECT_EQ(c.psets.size(), 2u);
    // Has to follow collect, because it works on the withheld ids that collect leaves in the pass.
    collect::retain_shared_atoms(*w.pass);
    // #1 goes with its set; #2 is reused and also listed by the written #15.
    EXPECT_EQ(sorted(w.pass->withheld), (Ids{1, 10, 20}));
}

// Wall 7 is the sole object of #21, so nothing is left for that relationship to link. The expected
// list holds just #21: its set #15 is not withheld by this.
TEST(StepLogCollect, ARelationshipOfDeletedObjectsIsWithheld) {
    World w(kShared, log_of(R"([{"type":"DELETE_ENTITY","entityId":7}])"));
    collect::collect(*w.pass, *w.base);
    EXPECT_EQ(sorted(w.pass->withheld), (Ids{21}));
}

// A type object lists its sets in its own record, with no relationship between them, so sharing
// has to be judged from the lists of the other type objects. Here #40 and #41 both list #10.
TEST(StepLogCollect, ATypeObjectSetStaysWhileAnotherTypeListsIt) {
    const std::string file =
        ifc("IFC4", "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                    "#10=IFCPROPERTYSET('s',$,'Pset_T',$,(#1));\n"
                    "#40=IFCWALLTYPE('t40',$,'T40',$,$,(#10),$,$,$,.STANDARD.);\n"
                    "#41=IFCWALLTYPE('t41',$,'T41',$,$,(#10),$,$,$,.STANDARD.);\n");
    World one(file, log_of("[" + update(40, "Pset_T", "A", "x") + "]"));
    collect::collect(*one.pass, *one.base);
    // #41 still lists #10, so the set and its property #1 stay in the output although #40 moves to
    // a new set.
    EXPECT_TRUE(one.pass->withheld.empty());
    EXPECT_TRUE(one.pass->rewritten_types.contains(40));
    // Records which listed set the edit replaces, so that the record of #40 can later be
    // re-linked.
    EXPECT_EQ(one.pass->type_owned_sets.at(40), (Ids{10}));
    World both(file, log_of("[" + update(40, "Pset_T", "A", "x") + "," +
                            update(41, "Pset_T", "A", "y") + "]"));
    collect::collect(*both.pass, *both.base);
    // Once both types are edited nobody lists #10, and its member #1 goes with it.
    EXPECT_EQ(sorted(both.pass->withheld), (Ids{1, 10}));
}

// A relationship links wall 5 to a set only when it has both an object list and a set reference.
// With either one unset, collect must pass over it without failing.
TEST(StepLogCollect, RawRelationshipReadingsIndexWhatTheyCan) {
    struct Case {
        const char* relationship;
        bool indexed_for_5;
    };
    // #30 also names #2 and #6, which have no record in this file, so reading the relationship
    // must not depend on finding them.
    const Case cases[] = {
        {"#30=IFCRELDEFINESBYPROPERTIES('0abc',#2,$,$,(#5,#6),#10);\n", true},
        {"#30=IFCRELDEFINESBYPROPERTIES('0abc',#2,$,$,(#5,#6),$);\n", false},
        {"#30=IFCRELDEFINESBYPROPERTIES('0abc',#2,$,$,$,#10);\n", false},
    };
    for (const auto& c : cases) {
        World w(ifc("IFC4", std::string("#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                        "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                        "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1));\n") +
                                c.relationship),
                log_of("[" + update(5, "Pset_X", "A", "x") + "]"));
        collect::collect(*w.pass, *w.base);
        // Being rewritten or being withheld both prove that #30 was found for wall 5; which of the
        // two happens is not the point of this test.
        const bool detached =
            w.pass->rewritten_relationships.contains(30) || w.pass->withheld.contains(30);
        EXPECT_EQ(detached, c.indexed_for_5) << c.relationship;
    }
}

// Calls that agree in all but the last (detach) or last-but-none shared argument add to one entry.
// Two calls with 20 and 10 give one detachment with objects 5 and 6, and two calls for set 10 give
// one type-owned entry with types 40 and 41.
TEST(StepLogCow, DetachmentsAndTypeOwnedSetsMergePerKey) {
    cow::SharedSetDetachments d;
    d.detach(20, 10, 5);
    d.detach(20, 10, 6);
    d.withhold_type_owned(10, 40);
    d.withhold_type_owned(10, 41);
    ASSERT_EQ(d.detachments.size(), 1u);
    EXPECT_EQ(sorted(d.detachments[0].objects), (Ids{5, 6}));
    ASSERT_EQ(d.type_owned.size(), 1u);
    EXPECT_EQ(sorted(d.type_owned[0].types), (Ids{40, 41}));
}

// Wall 5 has two sets called Pset_X, so the name alone does not tell which source record a
// property belongs to. Nothing is reused then, not even B, which the edit does not touch.
TEST(StepLogCow, TwoSetsOfOneNameReuseNothing) {
    const std::string file = ifc("IFC4", "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                         "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCLABEL('a'),$);\n"
                                         "#2=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);\n"
                                         "#10=IFCPROPERTYSET('s',$,'Pset_X',$,(#1));\n"
                                         "#11=IFCPROPERTYSET('t',$,'Pset_X',$,(#2));\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5),#10);\n"
                                         "#21=IFCRELDEFINESBYPROPERTIES('q',$,$,$,(#5),#11);\n");
    World w(file, log_of("[" + update(5, "Pset_X", "A", "x") + "]"));
    Collected c = collect::collect(*w.pass, *w.base);
    ASSERT_EQ(c.psets.size(), 1u);
    // The entry for Pset_X must exist and be empty; at() throws if it is missing.
    EXPECT_TRUE(c.psets[0].reuse.at("Pset_X").empty());
    // Wall 5 is the sole object of both relationships, so both sets go, together with their
    // members and relationships.
    EXPECT_EQ(sorted(w.pass->withheld), (Ids{1, 2, 10, 11, 20, 21}));
}

// Deleting a set for one sharer is a detachment with nothing new to write: qsets stays empty, wall
// 5 leaves #20, and wall 6 keeps #10 and its quantity #1.
TEST(StepLogCollect, AQuantitySetDeletedForOneSharerStaysForTheOther) {
    const std::string file = ifc("IFC4", "#5=IFCWALL('w5',$,'n',$,$,$,$,$,$);\n"
                                         "#6=IFCWALL('w6',$,'n',$,$,$,$,$,$);\n"
                                         "#1=IFCQUANTITYLENGTH('L',$,$,2.,$);\n"
                                         "#10=IFCELEMENTQUANTITY('q',$,'Qto',$,$,(#1));\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5,#6),#10);\n");
    World w(file, log_of(R"([{"type":"DELETE_QUANTITY_SET","entityId":5,"psetName":"Qto"}])"));
    Collected c = collect::collect(*w.pass, *w.base);
    EXPECT_TRUE(c.qsets.empty());
    ASSERT_TRUE(w.pass->rewritten_relationships.contains(20));
    EXPECT_EQ(sorted(w.pass->rewritten_relationships.at(20)), (Ids{5}));
    EXPECT_TRUE(w.pass->withheld.empty());
}

} // namespace
