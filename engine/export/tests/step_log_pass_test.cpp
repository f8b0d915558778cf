// The export pass: ids, types and owner histories as every phase sees them, queued edits, the
// rewriting of one line; and the effective sets and records built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "step_log/effective.hpp"
#include "step_log/record.hpp"
#include "step_log_fixtures.hpp"

namespace {

using namespace step_log_fixtures;

const std::string kWalls = ifc("IFC4", "#2=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
                                       "#3=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
                                       "#5=IFCWALL('a''b\\S\\'c',#9,'n',$,$,$,$,$,$);\n"
                                       "#6=IFCWALL('w6',$,'n',$,$,$,$,$,$);\n"
                                       "#7=IFCWALL('w7',#09,'n',$,$,$,$,$,$);\n"
                                       "#9=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
                                       "#120=IFCWALL('w',#3,'n',$,$,$,$,$,$);\n");

// New ids start one above the highest id in the file or among the created records, whichever is
// larger. After 4294967295, the largest 32-bit value, allocate returns an error instead of
// wrapping to 0.
TEST(StepLogPass, AllocatesAboveTheHighestIdUntilTheSpaceIsSpent) {
    struct Case {
        std::string records;
        std::string created;
        std::vector<std::string> expect; // ids, or the error
    };
    const std::string spent(kIdSpaceSpent);
    // In the second row the created record 500 outranks #120, so the next id is 501. In the third,
    // one id is left and the second call fails; in the last, the first call already does.
    const std::vector<Case> cases = {
        {"#120=IFCWALL('w',$,$,$,$,$,$,$,$);\n", "[]", {"121", "122"}},
        {"#120=IFCWALL('w',$,$,$,$,$,$,$,$);\n",
         R"([{"expressId":500,"type":"IfcWall","attributes":[]}])",
         {"501"}},
        {"#4294967294=IFCWALL('w',$,$,$,$,$,$,$,$);\n", "[]", {"4294967295", spent}},
        {"#4294967295=IFCWALL('w',$,$,$,$,$,$,$,$);\n", "[]", {spent}},
    };
    for (const auto& c : cases) {
        // Each row needs its own World, because allocate moves the pass's counter on.
        World w(ifc("IFC4", c.records), log_of("[]", c.created));
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.expect.size(); ++i) {
            auto id = w.pass->allocate();
            // Ids and error texts go into one list, so the comparison also checks at which call
            // the space ran out.
            got.push_back(id ? std::to_string(*id) : id.error());
        }
        EXPECT_EQ(got, c.expect) << c.records;
    }
}

// Deletions, type changes and created records are laid over the file, and the queries must answer
// from the combined state. Being omitted and being unknown are separate: 77 is omitted because a
// deletion names it, while 78, which nothing mentions, is not.
TEST(StepLogPass, ExistenceAndTypesFollowTheOverlay) {
    World w(kWalls, log_of(R"([{"type":"DELETE_ENTITY","entityId":6},
                               {"type":"DELETE_ENTITY","entityId":77},
                               {"type":"UPDATE_ENTITY_TYPE","entityId":3,"entityType":"IfcWall"},
                               {"type":"UPDATE_ENTITY_TYPE","entityId":120,"entityType":"IfcOwnerHistory"},
                               {"type":"UPDATE_ENTITY_TYPE","entityId":800,"entityType":"IfcSlab"}])",
                           R"([{"expressId":800,"type":"IfcWall","attributes":[]}])"));
    Pass& p = *w.pass;
    EXPECT_TRUE(p.is_omitted(6));
    EXPECT_TRUE(p.is_omitted(77)); // deleted though nothing knows it
    EXPECT_FALSE(p.will_be_emitted(77));
    EXPECT_FALSE(p.is_omitted(78));
    EXPECT_FALSE(p.type_of(77).has_value());
    // A type change applies to a created record too: 800 was made as IfcWall and answers as
    // IFCSLAB, in upper case.
    EXPECT_EQ(p.type_of(800), "IFCSLAB");
    // Membership follows the changed types, in ascending id order: #3 leaves because it is now a
    // wall, and #120 joins.
    EXPECT_EQ(p.of_type("IFCOWNERHISTORY"), (std::vector<std::uint32_t>{2, 9, 120}));
    // Host bytes are the entity's line in the source file. 800 has none because it was created,
    // and #6 has a line but is deleted.
    EXPECT_TRUE(p.has_emittable_host_bytes(5));
    EXPECT_FALSE(p.has_emittable_host_bytes(800));
    EXPECT_FALSE(p.has_emittable_host_bytes(6));
}

// An entity's own reference is used while its target is still written; otherwise the first
// IfcOwnerHistory that is written stands in, and "$" is the answer when none remains.
TEST(StepLogPass, OwnerHistoryTokensFallBackToTheFirstWrittenOne) {
    struct Case {
        // Comma-separated ids without blanks, turned into DELETE_ENTITY mutations below; an empty
        // string deletes nothing.
        std::string deletes;
        std::uint32_t entity;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"", 5, "#9"},       // read past a string with doubled and escaped quotes
        {"", 7, "#9"},       // "#09" reads as 9
        {"", 6, "#2"},       // "$": the first written IfcOwnerHistory
        {"9", 5, "#2"},      // its own is deleted
        {"2,3,9", 120, "$"}, // none is written at all
    };
    for (const auto& c : cases) {
        std::string mutations = "[";
        std::size_t from = 0;
        // Cuts the list at its commas. For "2,3,9" from runs 0, 2, 4 and then 6, which is past the
        // length of 5 and ends the loop; the last id has no comma, so the end of the string serves
        // as one.
        while (from < c.deletes.size()) {
            auto comma = c.deletes.find(',', from);
            if (comma == std::string::npos) comma = c.deletes.size();
            // A length above 1 means an entry already follows the opening bracket, so a separator
            // is due.
            if (mutations.size() > 1) mutations += ",";
            mutations += R"({"type":"DELETE_ENTITY","entityId":)" +
                         c.deletes.substr(from, comma - from) + "}";
            from = comma + 1;
        }
        mutations += "]";
        World w(kWalls, log_of(mutations));
        EXPECT_EQ(w.pass->owner_history_token(c.entity), c.expect) << c.entity << " " << c.deletes;
    }
    World created(
        kWalls,
        log_of(
            R"([{"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":900,"attributeName":"@1","newValue":"#3"}])",
            R"([{"expressId":800,"type":"IfcWall","attributes":["g",["#9","#2"]]},
                                     {"expressId":900,"type":"IfcWall","attributes":["g","#9"]}])"));
    // The second attribute of 800 is a list, and its first reference is taken. For 900 the
    // positional edit "@1" replaces the created "#9"; positions count from 0, so "@1" is the
    // second attribute.
    EXPECT_EQ(created.pass->owner_history_token(800), "#9");
    EXPECT_EQ(created.pass->owner_history_token(900), "#3");
}

// Queueing a name again replaces its value but keeps its place: Name stays ahead of Description
// although "b" arrived after "d".
TEST(StepLogPass, QueuedEditsKeepOneEntryPerNameInFirstOrder) {
    World w(kWalls, log_of("[]"));
    w.pass->queue_attributes(5, {{"Name", "a"}});
    w.pass->queue_attributes(5, {{"Description", "d"}, {"Name", "b"}});
    w.pass->queue_attributes(6, {});
    ASSERT_NE(w.pass->attribute_edits(5), nullptr);
    EXPECT_EQ(*w.pass->attribute_edits(5), (QueuedEdits{{"Name", "b"}, {"Description", "d"}}));
    // Queueing an empty list still leaves an entry, so the result is a pointer to an empty list,
    // while an entity that was not queued gives null. Callers can tell the two apart.
    ASSERT_NE(w.pass->attribute_edits(6), nullptr);
    EXPECT_TRUE(w.pass->attribute_edits(6)->empty());
    EXPECT_EQ(w.pass->attribute_edits(7), nullptr);
}

// mutate_line returns the line's text together with a record of what was delivered. An edit that
// cannot be written costs a warning and leaves its slot alone, and the other edits still land.
TEST(StepLogPass, MutatingALineReportsWhatChanged) {
    const std::string file =
        ifc("IFC4", "#12=IFCBUILDINGSTOREY('s',$,'S',$,$,$,$,$,.ELEMENT.,1.5);\n"
                    "#13=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");
    World w(file, log_of("[]"));
    // The Elevation slot holds 1.5 and takes a real, so "abc" is refused and the old number stays.
    // Name is written, which is enough for named to be true.
    w.pass->queue_attributes(12, {{"Elevation", "abc"}, {"Name", "T"}});
    auto edited = w.pass->mutate_line(12, w.source.line(12)->view());
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->first, "#12=IFCBUILDINGSTOREY('s',$,'T',$,$,$,$,$,.ELEMENT.,1.5);");
    EXPECT_TRUE(edited->second.named);
    ASSERT_EQ(w.pass->warnings.size(), 1u);
    EXPECT_EQ(w.pass->warnings[0], "entity #12: attribute Elevation not written - \"abc\" is not "
                                   "a number and the slot is REAL-typed");
    // The value already there: nothing changes and nothing is said.
    World same(file, log_of("[]"));
    same.pass->queue_attributes(12, {{"Name", "S"}});
    auto unchanged = same.pass->mutate_line(12, same.source.line(12)->view());
    ASSERT_TRUE(unchanged.has_value());
    // A default Delivery means nothing was delivered; writing the value that is already there must
    // not be reported as a change.
    EXPECT_EQ(unchanged->second, (ledger::Delivery{}));
    EXPECT_TRUE(same.pass->warnings.empty());
    // An undoubled apostrophe: every edit is dropped with one warning.
    World broken(file, log_of("[]"));
    broken.pass->queue_attributes(12, {{"Name", "x"}});
    // The string ends after "it", leaving a stray s before the next quote, so argument positions
    // cannot be relied on. The text must come back unchanged, as a value and not as an error.
    const std::string text = "#12=IFCBUILDINGSTOREY('it's',$,'S',$,$,$,$,$,.ELEMENT.,1.5);";
    auto kept = broken.pass->mutate_line(12, text);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->first, text);
    ASSERT_EQ(broken.pass->warnings.size(), 1u);
    EXPECT_TRUE(
        broken.pass->warnings[0].starts_with("Entity #12 (IFCBUILDINGSTOREY): its argument list "
                                             "could not be read as a list of attributes"));
}

// One wall carries two property sets of the same name, and P is in both with different values.
// That makes it visible which set a change by name has reached.
const std::string kSets = ifc("IFC4", "#5=IFCWALL('w',$,'n',$,$,$,$,$,$);\n"
                                      "#1=IFCPROPERTYSINGLEVALUE('P',$,IFCLABEL('one'),$);\n"
                                      "#2=IFCPROPERTYSINGLEVALUE('Q',$,IFCLABEL('q'),$);\n"
                                      "#3=IFCPROPERTYSINGLEVALUE('P',$,IFCLABEL('two'),$);\n"
                                      "#10=IFCPROPERTYSET('s1',$,'Pset_A',$,(#1,#2));\n"
                                      "#11=IFCPROPERTYSET('s2',$,'Pset_A',$,(#3));\n"
                                      "#20=IFCRELDEFINESBYPROPERTIES('r1',$,$,$,(#5),#10);\n"
                                      "#21=IFCRELDEFINESBYPROPERTIES('r2',$,$,$,(#5),#11);\n");

// Flattens the sets into one string, so a single comparison covers names, values and the order of
// both sets and properties. A value that is not a string leaves nothing after the equals sign.
std::string values_of(const std::vector<PSet>& sets) {
    std::string out;
    for (const auto& s : sets) {
        out += s.name + "{";
        for (const auto& p : s.properties) {
            out += p.name + "=";
            if (auto* t = p.value.as_string()) out += *t;
            out += ";";
        }
        out += "}";
    }
    return out;
}

TEST(StepLogEffective, ChangesReachTheFirstHolderOnly) {
    struct Case {
        const char* mutations;
        const char* expect;
    };
    // Updating or deleting P touches the first Pset_A, and "two" in the second stays visible. A
    // new property is appended to the first set. Deleting the set by name removes both, so the set
    // created afterwards stands alone.
    const Case cases[] = {
        {R"([{"type":"UPDATE_PROPERTY","entityId":5,"psetName":"Pset_A","propName":"P","newValue":"x","valueType":1}])",
         "Pset_A{P=x;Q=q;}Pset_A{P=two;}"},
        {R"([{"type":"DELETE_PROPERTY","entityId":5,"psetName":"Pset_A","propName":"P"}])",
         "Pset_A{Q=q;}Pset_A{P=two;}"},
        {R"([{"type":"CREATE_PROPERTY","entityId":5,"psetName":"Pset_A","propName":"New","newValue":"n","valueType":1}])",
         "Pset_A{P=one;Q=q;New=n;}Pset_A{P=two;}"},
        {R"([{"type":"DELETE_PROPERTY_SET","entityId":5,"psetName":"Pset_A"},
             {"type":"CREATE_PROPERTY_SET","entityId":5,"psetName":"Pset_A","newValue":[{"name":"Z","value":"z","type":1}]}])",
         "Pset_A{Z=z;}"},
    };
    for (const auto& c : cases) {
        World w(kSets, log_of(c.mutations));
        EXPECT_EQ(values_of(effective::psets_for(w.pass->overlay, *w.base, 5)), c.expect)
            << c.mutations;
    }
}

// The update gives a value and a type but no unit, so the reference to #40 from the file must
// survive. The created quantity has a null value and no type, which become 0 and kCount.
TEST(StepLogEffective, QuantityChangesKeepWhatTheyDoNotSay) {
    const std::string file = ifc("IFC4", "#5=IFCWALL('w',$,'n',$,$,$,$,$,$);\n"
                                         "#1=IFCQUANTITYLENGTH('L',$,#40,2.,$);\n"
                                         "#10=IFCELEMENTQUANTITY('q',$,'Qto',$,$,(#1));\n"
                                         "#20=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#5),#10);\n");
    World w(
        file,
        log_of(
            R"([{"type":"UPDATE_QUANTITY","entityId":5,"psetName":"Qto","propName":"L","newValue":3,"quantityType":0},
                             {"type":"CREATE_QUANTITY","entityId":5,"psetName":"Qto","propName":"N","newValue":null}])"));
    auto sets = effective::qsets_for(w.pass->overlay, *w.base, 5);
    // The sizes are asserted before indexing, since an out-of-range access on a vector is
    // undefined.
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].quantities.size(), 2u);
    EXPECT_EQ(sets[0].quantities[0].value, 3.0);
    EXPECT_EQ(sets[0].quantities[0].quantity_type, kLength);
    EXPECT_EQ(sets[0].quantities[0].unit_ref, 40u);
    EXPECT_EQ(sets[0].quantities[1].value, 0.0);
    EXPECT_EQ(sets[0].quantities[1].quantity_type, kCount);
}

// Positional edits are applied over named ones. "@2" and Name address the same slot, so "pos" wins
// over "named", though the named edit was queued later. The name Nope and position 40 match no
// slot and leave the record at nine.
TEST(StepLogRecord, EditsLandByNameThenByPosition) {
    const std::string file = ifc("IFC4", "#5=IFCWALL('w',$,'n',$,$,$,$,$,$);\n");
    World w(
        file,
        log_of(
            R"([{"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@2","newValue":"pos"},
                             {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@40","newValue":"far"}])"));
    w.pass->queue_attributes(5, {{"Name", "named"}, {"Description", "d"}, {"Nope", "x"}});
    auto rec = record::effective_record(*w.pass, 5);
    ASSERT_TRUE(rec.has_value());
    ASSERT_GE(rec->attribute_names.size(), 9u);
    EXPECT_EQ(rec->attribute_names[2], "Name");
    ASSERT_EQ(rec->slots.size(), 9u);
    // A slot remembers whether its value was authored by an edit or read from the source, and
    // equality covers both; the untouched slot 0 must still be a source slot.
    EXPECT_EQ(rec->slots[2], Slot::authored(JsonValue{std::string("pos")}));
    EXPECT_EQ(rec->slots[3], Slot::authored(JsonValue{std::string("d")}));
    EXPECT_EQ(rec->slots[0], Slot::source(JsVal::string("w")));
    EXPECT_FALSE(record::effective_record(*w.pass, 99).has_value());
}

// The second argument is the number of names and the third the position. Writing position 3 into a
// one-slot record fills slots 1 and 2 with authored nulls first. With four names the last valid
// position is 3, so the write to 4 changes nothing.
TEST(StepLogRecord, PutPadsWithNullsAndIgnoresPositionsPastTheNames) {
    std::vector<Slot> slots{Slot::source(JsVal::number(1))};
    record::put(slots, 4, 3, Slot::authored(JsonValue{std::string("x")}));
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[1], Slot::authored(JsonValue{}));
    record::put(slots, 4, 4, Slot::authored(JsonValue{std::string("y")}));
    EXPECT_EQ(slots.size(), 4u);
}

} // namespace
