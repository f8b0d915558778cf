// Replaying the edit log into one overlay: refusals, entity edits, property and quantity edits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "step_log/overlay.hpp"

namespace {

using namespace tessik::exporter::step_log;

// Entity #100 has a source set "P" with A (1) and N (null) and a quantity set "Q" with L.
const char* const kFile = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
                          "#100=IFCWALL('w',$,'W',$,$,$,$,$,$);\n"
                          "#1=IFCPROPERTYSINGLEVALUE('A',$,IFCINTEGER(1),$);\n"
                          "#2=IFCPROPERTYSINGLEVALUE('N',$,$,$);\n"
                          "#3=IFCPROPERTYSINGLEVALUE('B',$,IFCLABEL('b'),$);\n"
                          "#10=IFCPROPERTYSET('g',$,'P',$,(#1,#2,#3));\n"
                          "#4=IFCQUANTITYLENGTH('L',$,$,2.,$);\n"
                          "#20=IFCELEMENTQUANTITY('q',$,'Q',$,$,(#4));\n"
                          "#11=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#100),(#10,#20));\n"
                          "ENDSEC;\nEND-ISO-10303-21;\n";

// Members are initialised in declaration order, and source is indexed from file, so file must stay
// the first of the two.
struct Fixture {
    std::string file = kFile;
    Source source = Source::index(file);
};

// Replays a log given as the "mutations" array text.
std::expected<Overlay, std::string> run(const std::string& mutations,
                                        const std::string& new_entities = "[]") {
    // Built on the first call and shared by all later ones, so the file is indexed once. It lives
    // until the program ends, so what is built on its source cannot outlive it. Tests must not
    // change it.
    static Fixture fx;
    // Both arguments are spliced in as raw JSON, so each has to be a complete array, brackets
    // included.
    auto log = MutationLog::from_json(R"({"mutations":)" + mutations + R"(,"newEntities":)" +
                                      new_entities + "}");
    // The streamed operand is evaluated only when the check fails, so error() is not called on a
    // log that was read.
    EXPECT_TRUE(log.has_value()) << log.error().message;
    // EXPECT does not stop the function, so this return is what keeps the code below from
    // dereferencing a failed result.
    if (!log) return std::unexpected(std::string("unreadable"));
    // The base sets are built for the ids named in the mutations. Ids that appear only in
    // newEntities are not added here.
    std::unordered_set<std::uint32_t> touched;
    for (const auto& m : log->mutations) touched.insert(m.entity_id);
    BaseSets base(fx.source, touched);
    return replay(log->mutations, log->new_entities, base);
}

// For logs that must replay. A refusal is reported with its message, and an empty overlay is
// returned so that the caller is not left dereferencing an error.
Overlay ok(const std::string& mutations, const std::string& new_entities = "[]") {
    auto o = run(mutations, new_entities);
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error());
    return o ? std::move(*o) : Overlay{};
}

// Builds expected values from JSON text. The text has to parse, as the result is unwrapped without
// a check.
JsonValue json(const char* text) {
    return parse_json(text).value();
}

TEST(StepLogReplay, AnEmptyLogGivesAnEmptyOverlay) {
    const Overlay o = ok("[]");
    EXPECT_TRUE(o.new_entities.empty());
    // 0 stands for no new entity at all. With payloads present, the field holds the highest new
    // id.
    EXPECT_EQ(o.max_new_id, 0u);
    EXPECT_TRUE(o.deleted_entities.empty());
    EXPECT_TRUE(o.attributes.empty());
    EXPECT_TRUE(o.props.empty());
    EXPECT_TRUE(o.quants.empty());
    EXPECT_TRUE(o.touched.empty());
}

// Pins the exact text of each refusal, as the whole error string is compared.
TEST(StepLogReplay, TheFourRefusals) {
    struct Case {
        std::string mutations;
        std::string new_entities;
        std::string message;
    };
    // The first log holds three faults: a null attribute on #1, a creation without payload for #9
    // and the misspelt type on #42. Only #42 is reported although it comes last, so types are
    // checked before the other refusals. Type names are case-sensitive, as "update_property"
    // shows. A missing attribute name prints as "?", while an empty one prints as nothing and
    // leaves two blanks. A refused entity name is quoted with its own blanks, though blanks alone
    // are no reason to refuse: " IfcWall " passes in the Retypes test.
    const Case cases[] = {
        {R"([{"type":"UPDATE_ATTRIBUTE","entityId":1,"attributeName":"Name","newValue":null},
             {"type":"CREATE_ENTITY","entityId":9},
             {"type":"update_property","entityId":42}])",
         "[]", "a mutation of an unrecognised `type` (entity #42) cannot be applied"},
        {R"([{"type":"UPDATE_ATTRIBUTE","entityId":7,"newValue":null}])", "[]",
         "UPDATE_ATTRIBUTE ? on entity #7 has a null newValue, which has no STEP spelling; clear "
         "an "
         "attribute with an empty string"},
        {R"([{"type":"UPDATE_ATTRIBUTE","entityId":7,"attributeName":"","newValue":null}])", "[]",
         "UPDATE_ATTRIBUTE  on entity #7 has a null newValue, which has no STEP spelling; clear an "
         "attribute with an empty string"},
        {R"([{"type":"CREATE_ENTITY","entityId":8},{"type":"CREATE_ENTITY","entityId":9}])",
         R"([{"expressId":8,"type":"IfcWall"}])",
         "CREATE_ENTITY #9 carries no payload in `newEntities` "
         "(MutablePropertyView.getNewEntities()); "
         "the entity and every edit recorded against it would be lost"},
        {R"([{"type":"UPDATE_ENTITY_TYPE","entityId":7,"entityType":"IfcWall-X"}])", "[]",
         "setEntityType: \"IfcWall-X\" is not a recognizable IFC entity name (entity #7)"},
        {R"([{"type":"UPDATE_ENTITY_TYPE","entityId":3,"entityType":" Ifc2Wall "}])", "[]",
         "setEntityType: \" Ifc2Wall \" is not a recognizable IFC entity name (entity #3)"},
    };
    for (const auto& c : cases) {
        auto o = run(c.mutations, c.new_entities);
        // Has to stop on failure, because error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(o.has_value()) << c.mutations;
        EXPECT_EQ(o.error(), c.message);
    }
    // In turn: the prefix with nothing after it, a name without the prefix, the prefix followed by
    // no letter, and a good name spoilt by a trailing sign.
    for (const char* bad : {"Ifc", "Wall", "IFC_", "ifcWall!"}) {
        auto o = run(std::string(R"([{"type":"UPDATE_ENTITY_TYPE","entityId":1,"entityType":")") +
                     bad + "\"}]");
        EXPECT_FALSE(o.has_value()) << bad;
    }
    // Without any newValue the attribute edit is skipped, not refused.
    EXPECT_TRUE(ok(R"([{"type":"UPDATE_ATTRIBUTE","entityId":7,"attributeName":"Name"}])")
                    .attributes.empty());
}

// Named edits are stored as text under their name, and positional edits as JSON values under a
// number read from the text after "@". In both lists a second edit of the same target changes the
// value but keeps the place of the first.
TEST(StepLogReplay, AttributesAndPositions) {
    const Overlay o = ok(R"([
        {"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"Name","newValue":"A"},
        {"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"Tag","newValue":[1,2]},
        {"type":"UPDATE_ATTRIBUTE","entityId":6,"attributeName":"@2","newValue":true},
        {"type":"UPDATE_ATTRIBUTE","entityId":5,"attributeName":"Name","newValue":3},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@2","newValue":null},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@0x10","newValue":1},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@ 3 ","newValue":2},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@1e1","newValue":3},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@","newValue":4},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@1e30","newValue":5},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@2","newValue":"x"},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@1.5","newValue":0},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@-1","newValue":0},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@x","newValue":0},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@Infinity","newValue":0},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"2","newValue":0},
        {"type":"UPDATE_POSITIONAL_ATTRIBUTE","entityId":5,"attributeName":"@9"}
    ])");
    // Name was "A" and then 3, so its first slot now holds the text "3". The array [1,2] turns
    // into "1,2".
    EXPECT_EQ(o.attributes.at(5), (std::vector<NamePair>{{"Name", "3"}, {"Tag", "1,2"}}));
    // "@2" sent as UPDATE_ATTRIBUTE is an ordinary name. Only UPDATE_POSITIONAL_ATTRIBUTE reads it
    // as a position.
    EXPECT_EQ(o.attributes.at(6), (std::vector<NamePair>{{"@2", "true"}}));
    // Lists the entities in the order of their first attribute edit, without repeating #5 for its
    // later ones.
    EXPECT_EQ(o.attribute_entities, (std::vector<std::uint32_t>{5, 6}));
    // Positions are read as JavaScript would convert the text: 0x10 is 16, " 3 " is 3, 1e1 is 10
    // and nothing at all is 0. 1e30 does not fit and is held at the largest 64-bit value. Position
    // 2 was first set to null, which is not refused here as it is for a named attribute, and later
    // to "x" in the same slot. The edits with 1.5, -1, x, Infinity, no "@" or no newValue leave no
    // entry.
    const std::vector<std::pair<std::uint64_t, JsonValue>> expected = {
        {2, json(R"("x")")}, {16, json("1")}, {3, json("2")},
        {10, json("3")},     {0, json("4")},  {18446744073709551615ull, json("5")}};
    EXPECT_EQ(o.positional.at(5), expected);
}

TEST(StepLogReplay, Retypes) {
    const Overlay o = ok(R"([
        {"type":"UPDATE_ENTITY_TYPE","entityId":1,"entityType":" IfcWall ","predefinedType":"SOLIDWALL"},
        {"type":"UPDATE_ENTITY_TYPE","entityId":2,"entityType":"IFCSLAB"},
        {"type":"UPDATE_ENTITY_TYPE","entityId":1,"entityType":"IfcColumn"},
        {"type":"UPDATE_ENTITY_TYPE","entityId":3,"entityType":"","newValue":"IfcBeam"},
        {"type":"UPDATE_ENTITY_TYPE","entityId":4,"newValue":"IfcSlab","predefinedType":""},
        {"type":"UPDATE_ENTITY_TYPE","entityId":5,"newValue":""},
        {"type":"UPDATE_ENTITY_TYPE","entityId":6,"newValue":7}
    ])");
    // #4 has no entityType, so its newValue is used. #3 has an empty entityType, which counts as
    // given and blocks that fallback. An empty newValue (#5) or one that is not a string (#6) is
    // skipped without a refusal. #1 was retyped twice but is listed once, at its first place.
    EXPECT_EQ(o.retype_order, (std::vector<std::uint32_t>{1, 2, 4}));
    // The later retype replaces the whole pair, so SOLIDWALL from the first one does not carry
    // over to IfcColumn.
    EXPECT_EQ(o.retypes.at(1),
              (std::pair<std::string, std::optional<std::string>>{"IfcColumn", std::nullopt}));
    EXPECT_EQ(o.retypes.at(2).first, "IFCSLAB");
    // An empty predefined type is stored as an empty string, distinct from one that was not given.
    EXPECT_EQ(o.retypes.at(4).second, std::optional<std::string>(""));
    EXPECT_FALSE(o.retypes.contains(3));
}

// Entity #900 exists only in this log, so deleting it must also clear the edits recorded against
// it, wherever they were stored. That includes property E, which was set before the CREATE_ENTITY
// line.
TEST(StepLogReplay, CreatedThenDeletedLeavesNoTrace) {
    const Overlay o = ok(R"([
        {"type":"UPDATE_PROPERTY","entityId":900,"psetName":"S","propName":"E","newValue":0},
        {"type":"CREATE_ENTITY","entityId":900,"attributeName":"IfcWall"},
        {"type":"UPDATE_PROPERTY","entityId":900,"psetName":"S","propName":"X","newValue":1},
        {"type":"CREATE_QUANTITY","entityId":900,"psetName":"Q","propName":"L","newValue":1},
        {"type":"UPDATE_ENTITY_TYPE","entityId":900,"entityType":"IfcSlab"},
        {"type":"DELETE_ENTITY","entityId":900},
        {"type":"UPDATE_ATTRIBUTE","entityId":900,"attributeName":"Name","newValue":"late"},
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"P","propName":"A","newValue":5}
    ])",
                         R"([{"expressId":900,"type":"IfcWall"},{"expressId":901,"type":"IfcSlab"},
             {"expressId":900,"type":"IfcBeam","attributes":["x"]}])");
    EXPECT_EQ(o.max_new_id, 901u);
    // #900 had two payloads, and both are gone. Only #901 remains.
    ASSERT_EQ(o.new_entities.size(), 1u);
    EXPECT_EQ(o.new_entities[0].express_id, 901u);
    // The id itself is still remembered as deleted, even though nothing else about it is.
    EXPECT_TRUE(o.deleted_entities.contains(900));
    EXPECT_FALSE(o.prop_order.contains(900));
    EXPECT_FALSE(o.quant_order.contains(900));
    EXPECT_FALSE(o.new_psets.contains(900));
    EXPECT_FALSE(o.new_qsets.contains(900));
    // The attribute edit named "late" follows the deletion, so it has to be ignored and not merely
    // cleaned up.
    EXPECT_FALSE(o.attributes.contains(900));
    EXPECT_FALSE(o.retypes.contains(900));
    EXPECT_TRUE(o.retype_order.empty());
    // The changes live in a map apart from prop_order, so they need their own check. The first
    // part of the key is the entity id.
    for (const auto& [key, change] : o.props) EXPECT_NE(std::get<0>(key), 900u);
    // The touched list is purged as well: what remains is the edit of "P" on #100. The false marks
    // it as a property set and not a quantity set.
    EXPECT_EQ(o.touched, (std::vector<Touched>{{"P", 100, false}}));
}

// The payloads arrive as 7, 5, 7. The third overwrites the first, so the order stays 7, 5 and #7
// is now an IfcBeam.
TEST(StepLogReplay, ALaterPayloadReplacesAnEarlierInPlace) {
    const Overlay o =
        ok("[]", R"([{"expressId":7,"type":"IfcWall"},{"expressId":5,"type":"IfcSlab"},
                                  {"expressId":7,"type":"IfcBeam"}])");
    ASSERT_EQ(o.new_entities.size(), 2u);
    EXPECT_EQ(o.new_entities[0].type, "IfcBeam");
    EXPECT_EQ(o.new_entities[1].express_id, 5u);
    EXPECT_EQ(o.max_new_id, 7u);
}

// #100 comes from the source file and has no payload, so the purge seen for #900 does not apply.
// Edits made before the deletion stay, and one made after it is still recorded.
TEST(StepLogReplay, ADeletedSourceEntityKeepsItsEdits) {
    const Overlay o = ok(R"([
        {"type":"UPDATE_ATTRIBUTE","entityId":100,"attributeName":"Name","newValue":"A"},
        {"type":"DELETE_ENTITY","entityId":100},
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"P","propName":"A","newValue":2}
    ])");
    EXPECT_TRUE(o.deleted_entities.contains(100));
    EXPECT_EQ(o.attributes.at(100).size(), 1u);
    EXPECT_EQ(o.props.at(MemberKey{100, "P", "A"}).value, json("2"));
}

TEST(StepLogPropertyEdits, SetsThatExistNowhereAreCreated) {
    const Overlay o = ok(R"([
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"New","propName":"A","newValue":1,"valueType":2},
        {"type":"CREATE_PROPERTY","entityId":100,"psetName":"New","propName":"B","newValue":"b"},
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"New","propName":"A","newValue":3,"valueType":300},
        {"type":"CREATE_PROPERTY","entityId":100,"psetName":"P","propName":"Z","newValue":true,"valueType":3}
    ])");
    const auto& sets = o.new_psets.at(100);
    ASSERT_EQ(sets.size(), 1u); // "P" is a source set: only a pending change
    EXPECT_EQ(sets[0].name, "New");
    ASSERT_EQ(sets[0].properties.size(), 2u);
    EXPECT_EQ(sets[0].properties[0].name, "A");
    // The second update of A lands in the slot of the first. Its valueType of 300 does not fit a
    // byte and is held at 255, where plain truncation would have given 44.
    EXPECT_EQ(sets[0].properties[0].value, json("3"));
    EXPECT_EQ(sets[0].properties[0].value_type, 255);
    EXPECT_EQ(o.props.at(MemberKey{100, "P", "Z"}),
              (PropMut{std::nullopt, json("true"), 3, false}));
    // A was updated twice but is ordered once, at its first place. The touched list below works
    // differently and has an entry for each of the four edits.
    EXPECT_EQ(o.prop_order.at(100),
              (std::vector<NamePair>{{"New", "A"}, {"New", "B"}, {"P", "Z"}}));
    EXPECT_EQ(o.touched.size(), 4u);
}

// Deleting a property does one of three things: it erases one that exists only in the overlay,
// marks one that has a value in the source, or does nothing when there is no value to remove.
TEST(StepLogPropertyEdits, DeletionsMarkSourcePropertiesAndEraseOverlayOnes) {
    const Overlay o = ok(R"([
        {"type":"CREATE_PROPERTY","entityId":100,"psetName":"New","propName":"X","newValue":1},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"New","propName":"X"},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"A"},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"A"},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"N"},
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"P","propName":"B","newValue":null},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"B"},
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"Missing"}
    ])");
    // X was the only member of "New", so the set went with it.
    EXPECT_FALSE(o.new_psets.contains(100));
    // The source has no such property, so there is nothing to mark as deleted.
    EXPECT_FALSE(o.props.contains(MemberKey{100, "New", "X"}));
    EXPECT_EQ(o.props.at(MemberKey{100, "P", "A"}), PropMut::deletion());
    // N is in the source file, but its value is null, so the deletion finds nothing to remove and
    // leaves no mark.
    EXPECT_FALSE(o.props.contains(MemberKey{100, "P", "N"}));
    // B was first updated to null. The deletion after it therefore finds no value, and the null
    // update stands as it was.
    EXPECT_TRUE(o.props.at(MemberKey{100, "P", "B"}).value.is_null());
    EXPECT_FALSE(o.props.at(MemberKey{100, "P", "B"}).deleted);
    // create, delete of X, the first delete of A, the update of B.
    EXPECT_EQ(o.touched.size(), 4u);

    const Overlay later = ok(R"([
        {"type":"DELETE_PROPERTY","entityId":100,"psetName":"P","propName":"A"},
        {"type":"UPDATE_PROPERTY","entityId":100,"psetName":"P","propName":"A","newValue":9}
    ])");
    // The update replaces the mark from the deletion, so deleted is false again. The value type is
    // 0 because the log gave none.
    EXPECT_EQ(later.props.at(MemberKey{100, "P", "A"}),
              (PropMut{std::nullopt, json("9"), 0, false}));
}

TEST(StepLogPropertyEdits, SetCreationAndDeletion) {
    const Overlay o = ok(R"([
        {"type":"CREATE_PROPERTY_SET","entityId":100,"psetName":"C","newValue":[
            {"name":"A","value":1,"type":2,"unit":"m"},{"value":true},"x"]},
        {"type":"DELETE_PROPERTY_SET","entityId":100,"psetName":"P"},
        {"type":"CREATE_PROPERTY","entityId":100,"psetName":"P","propName":"A","newValue":4},
        {"type":"DELETE_PROPERTY_SET","entityId":100,"psetName":"Nowhere"},
        {"type":"CREATE_PROPERTY_SET","entityId":100,"psetName":"C2","newValue":"not a list"}
    ])");
    const auto& created = o.new_psets.at(100);
    // "C2" was given text where a list of properties is expected, so no set is created for it.
    ASSERT_EQ(created.size(), 1u);
    const auto& props = created[0].properties;
    // An item without a name is called "undefined", and an item that is no object, such as "x",
    // also gets a null value. The set keeps both of them as separate members, while the map of
    // changes is keyed by name and can hold only one.
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(props[0].name, "A");
    EXPECT_EQ(props[0].value, json("1"));
    EXPECT_EQ(props[0].value_type, 2);
    EXPECT_EQ(props[0].unit, "m");
    EXPECT_EQ(props[1].name, "undefined");
    EXPECT_EQ(props[1].value, json("true"));
    EXPECT_EQ(props[1].value_type, 0);
    EXPECT_EQ(props[2].name, "undefined");
    EXPECT_TRUE(props[2].value.is_null());
    EXPECT_EQ(o.props.at(MemberKey{100, "C", "undefined"}).value, JsonValue{}); // the later item
    EXPECT_EQ(o.props.at(MemberKey{100, "C", "A"}).unit, "m");
    // "Nowhere" is not in the source, so it is not recorded. "P" stays listed even though a
    // property was created in it afterwards.
    EXPECT_EQ(o.deleted_psets, (std::set<SetKey>{{100, "P"}}));
    // Deleting the set also marked its members one by one. B keeps that mark, and A lost its own
    // when it was created again, so the order of these edits matters.
    EXPECT_EQ(o.props.at(MemberKey{100, "P", "B"}), PropMut::deletion());
    EXPECT_EQ(o.props.at(MemberKey{100, "P", "A"}).value, json("4"));
}

// Values sent as text are turned into numbers. Deletions differ from those of properties: a
// quantity or a set is marked as deleted whether or not the source has it.
TEST(StepLogQuantityEdits, QuantitiesAreNumbersAndDeletionsAlwaysMark) {
    const Overlay o = ok(R"([
        {"type":"CREATE_QUANTITY","entityId":100,"psetName":"QS","newValue":[
            {"name":"Width","value":"0.5"},{"name":"Depth"},{"name":"H","value":2,"quantityType":1}]},
        {"type":"UPDATE_QUANTITY","entityId":100,"psetName":"Q","propName":"L","newValue":"7","quantityType":0},
        {"type":"UPDATE_QUANTITY","entityId":100,"psetName":"Ignored","newValue":[]},
        {"type":"DELETE_QUANTITY","entityId":100,"psetName":"Nowhere","propName":"X"},
        {"type":"CREATE_QUANTITY","entityId":100,"psetName":"Only","propName":"O","newValue":1},
        {"type":"DELETE_QUANTITY","entityId":100,"psetName":"Only","propName":"O"},
        {"type":"DELETE_QUANTITY_SET","entityId":100,"psetName":"Absent"}
    ])");
    const auto& qs = o.new_qsets.at(100);
    // "Ignored" came as an UPDATE_QUANTITY with a list but no propName. The list form makes a set
    // only with CREATE_QUANTITY.
    ASSERT_EQ(qs.size(), 1u);
    ASSERT_EQ(qs[0].quantities.size(), 3u);
    EXPECT_EQ(qs[0].quantities[0].value, 0.5);
    // Width has no quantityType. The default is a count, and nothing is inferred from the name.
    EXPECT_EQ(qs[0].quantities[0].quantity_type, kCount);
    // A missing value becomes NaN. It needs isnan, since NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(qs[0].quantities[1].value));
    EXPECT_EQ(qs[0].quantities[2].quantity_type, kArea);
    EXPECT_EQ(o.quants.at(MemberKey{100, "Q", "L"}), (QuantMut{7.0, 0, false}));
    EXPECT_FALSE(o.new_qsets.at(100).size() > 1); // "Q" is a source set, "Only" went when emptied
    // Neither the source nor the overlay knows this quantity, yet the mark is there. For a
    // property, "Missing" in "P" left none.
    EXPECT_EQ(o.quants.at(MemberKey{100, "Nowhere", "X"}), QuantMut::deletion());
    // The quantity existed only in the overlay. Its set is removed, but the mark and the place in
    // quant_order remain.
    EXPECT_EQ(o.quants.at(MemberKey{100, "Only", "O"}), QuantMut::deletion());
    EXPECT_EQ(o.quant_order.at(100).back(), (NamePair{"Only", "O"}));
    EXPECT_TRUE(o.deleted_qsets.contains(SetKey{100, "Absent"}));
    std::size_t nowhere = 0;
    // The comparison binds before the addition, so each match adds 1. It tests the quantity flag
    // as well as the set name, because property edits share this list.
    for (const auto& t : o.touched) nowhere += t.set_name == "Nowhere" && t.quantity;
    EXPECT_EQ(nowhere, 1u);
}

} // namespace
