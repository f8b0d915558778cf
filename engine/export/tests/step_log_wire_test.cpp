// Reading the front end's edit log: structure is strict, content lenient, errors say where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessik/export/step_log.hpp"

namespace {

using namespace tessik::exporter::step_log;

// Returns the message of a refusal. EXPECT is used because ASSERT cannot return from a function
// with a result. If the text is wrongly accepted, the failure is recorded and an empty string goes
// back, so error() is not called on a log that holds a value.
std::string error_of(std::string_view text) {
    auto log = MutationLog::from_json(text);
    EXPECT_FALSE(log.has_value()) << text;
    return log ? std::string() : log.error().message;
}

// A log with one mutation object given by `body`.
std::string one_mutation(std::string_view body) {
    // The body goes between the braces as it stands, so it must be bare `"key":value` pairs joined
    // by commas. An empty body gives `{"mutations":[{}]}`, a record with no fields.
    return std::string(R"({"mutations":[{)") + std::string(body) + "}]}";
}

// Depth 2 gives `[[]]`; the innermost array is empty, so the depth equals the number of levels and
// nothing else is nested.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StepLogWire, EmptyDocumentsAreEmptyLogs) {
    // `[]` is the array form of a log with every field left off. The last text puts all four JSON
    // whitespace characters before the object, and a space inside and after it.
    for (std::string_view text : {"{}", "[]", " \r\n\t{ } "}) {
        auto log = MutationLog::from_json(text);
        ASSERT_TRUE(log.has_value()) << text;
        EXPECT_TRUE(log->model_id.empty());
        EXPECT_TRUE(log->mutations.empty());
        EXPECT_FALSE(log->exported_at.has_value());
        EXPECT_TRUE(log->new_entities.empty());
        EXPECT_FALSE(log->georef_mutations.has_value());
        EXPECT_TRUE(log->is_empty());
    }
}

TEST(StepLogWire, AFullMutationReadsEveryField) {
    const std::string text = R"({
  "modelId": "m-1",
  "exportedAt": 1700000000000,
  "mutations": [
    {"id": "e1", "type": "UPDATE_PROPERTY", "timestamp": 12.5, "modelId": "m-1",
     "entityId": 4294967295, "psetName": "Pset_WallCommon", "propName": "Fire\u00e9",
     "oldValue": null, "newValue": {"__nonFiniteNumber": "NaN"}, "valueType": 1,
     "quantityType": null, "unit": "mm", "attributeName": "Name", "entityType": "IfcWall",
     "predefinedType": null, "setOverlay": {"deep": [1, 2]}, "unitRemoved": true}
  ]
})";
    auto log = MutationLog::from_json(text);
    ASSERT_TRUE(log.has_value()) << log.error().message;
    EXPECT_EQ(log->model_id, "m-1");
    // Written as an integer but held as a double. The value is far below 2^53, so the comparison
    // is exact.
    EXPECT_EQ(log->exported_at, 1700000000000.0);
    ASSERT_EQ(log->mutations.size(), 1u);
    const LogMutation& m = log->mutations[0];
    EXPECT_EQ(m.id, "e1");
    EXPECT_EQ(m.kind, MutationKind::UpdateProperty);
    EXPECT_EQ(m.timestamp, 12.5);
    // 2^32 - 1 is the largest id that fits; the refusal cases below use the next number up.
    EXPECT_EQ(m.entity_id, 4294967295u);
    EXPECT_EQ(m.pset_name, "Pset_WallCommon");
    EXPECT_EQ(m.prop_name, "Fire\xC3\xA9");
    ASSERT_TRUE(m.old_value.has_value()); // null is a present value
    EXPECT_TRUE(m.old_value->is_null());
    ASSERT_TRUE(m.new_value.has_value());
    // The marker object is held as it was written. Reading does not turn it into a number, so
    // whoever uses the value has to look for this key.
    const JsonValue* marker = m.new_value->find("__nonFiniteNumber");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(*marker->as_string(), "NaN");
    EXPECT_EQ(m.value_type, 1.0);
    // For an optional field such as this one, null means the same as leaving it out. That differs
    // from oldValue above, where null is kept as a value.
    EXPECT_FALSE(m.quantity_type.has_value());
    EXPECT_EQ(m.unit, "mm");
    EXPECT_EQ(m.attribute_name, "Name");
    EXPECT_EQ(m.entity_type, "IfcWall");
    EXPECT_FALSE(m.predefined_type.has_value());
}

TEST(StepLogWire, AbsentFieldsTakeTheirDefaults) {
    // Only the two required fields are given; leaving out either of them is an error, as the
    // refusal cases show.
    auto log = MutationLog::from_json(one_mutation(R"("type":"DELETE_ENTITY","entityId":5)"));
    ASSERT_TRUE(log.has_value()) << log.error().message;
    const LogMutation& m = log->mutations.at(0);
    EXPECT_EQ(m.kind, MutationKind::DeleteEntity);
    EXPECT_EQ(m.entity_id, 5u);
    EXPECT_TRUE(m.id.empty());
    EXPECT_TRUE(m.model_id.empty());
    EXPECT_EQ(m.timestamp, 0.0);
    EXPECT_FALSE(m.old_value.has_value()); // absent differs from null
    EXPECT_FALSE(m.new_value.has_value());
    EXPECT_FALSE(m.pset_name.has_value());
    EXPECT_FALSE(m.value_type.has_value());
}

// Case and surrounding spaces count, and a name that matches nothing is still accepted: the record
// is kept with the kind Unrecognised. So a log with kinds unknown to this reader loads instead of
// failing.
TEST(StepLogWire, KindNamesCompareExactly) {
    struct Case {
        const char* name;
        MutationKind kind;
    };
    const Case cases[] = {
        {"CREATE_PROPERTY", MutationKind::CreateProperty},
        {"DELETE_QUANTITY_SET", MutationKind::DeleteQuantitySet},
        {"UPDATE_POSITIONAL_ATTRIBUTE", MutationKind::UpdatePositionalAttribute},
        {"DELETE_ENTITY", MutationKind::DeleteEntity},
        {"delete_entity", MutationKind::Unrecognised},
        {" DELETE_ENTITY", MutationKind::Unrecognised},
        {"", MutationKind::Unrecognised},
        {"RENAME", MutationKind::Unrecognised},
    };
    for (const auto& c : cases) {
        auto log = MutationLog::from_json(
            one_mutation(std::string(R"("entityId":1,"type":")") + c.name + "\""));
        ASSERT_TRUE(log.has_value()) << c.name << ": " << log.error().message;
        EXPECT_EQ(log->mutations.at(0).kind, c.kind) << c.name;
    }
    // Walks the enumerators by number, which needs them to run from 0 without gaps and
    // Unrecognised to stay last. A kind declared after it would not be covered here.
    for (int k = 0; k < static_cast<int>(MutationKind::Unrecognised); ++k) {
        const auto kind = static_cast<MutationKind>(k);
        EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
    }
}

// Two families of message matter here. A number of the right kind but out of range is an "invalid
// value", while a token of the wrong kind is an "invalid type", and the token is quoted as
// written: `7.0` and `7e0` are both refused for an id although they equal 7.
TEST(StepLogWire, RefusalsNameTheFaultAndWhere) {
    struct Case {
        std::string text;
        std::string message; // the message up to the position
    };
    const std::string u32 = "an unsigned 32-bit integer";
    // Several cases fix which fault wins. An empty mutation reports `type` before `entityId`, and
    // an empty created entity reports `expressId` before `type`. A field set to null has still
    // been seen, so a second psetName is a duplicate. In `01` the number ends after the 0, so the
    // complaint is about the missing comma. A null sourceCrs is refused, although a null
    // georefMutations is accepted.
    const Case cases[] = {
        {"", "EOF while parsing a value"},
        {"  \n ", "EOF while parsing a value"},
        {"{}{}", "trailing characters"},
        {"[] x", "trailing characters"},
        {"1e400", "number out of range"},
        {R"({"exportedAt": -1e400})", "number out of range"},
        {one_mutation(R"("entityId":1)"), "missing field `type`"},
        {one_mutation(R"("type":"DELETE_ENTITY")"), "missing field `entityId`"},
        {one_mutation(""), "missing field `type`"},
        {one_mutation(R"("type":"X","entityId":4294967296)"),
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {one_mutation(R"("type":"X","entityId":-1)"),
         "invalid value: integer `-1`, expected an integer from 0 to 4294967295"},
        {one_mutation(R"("type":"X","entityId":7.0)"),
         "invalid type: floating point `7.0`, expected " + u32},
        {one_mutation(R"("type":"X","entityId":7e0)"),
         "invalid type: floating point `7e0`, expected " + u32},
        {one_mutation(R"("type":"X","entityId":"7")"),
         "invalid type: string \"7\", expected " + u32},
        {one_mutation(R"("type":5,"entityId":1)"),
         "invalid type: integer `5`, expected a mutation kind name"},
        {one_mutation(R"("type":"X","entityId":1,"id":"a","id":"b")"), "duplicate field `id`"},
        {one_mutation(R"("type":"X","entityId":1,"psetName":null,"psetName":"b")"),
         "duplicate field `psetName`"},
        {one_mutation(R"("type":"X","entityId":1,"timestamp":"now")"),
         "invalid type: string \"now\", expected a number"},
        {R"({"mutations":[7]})", "invalid type: integer `7`, expected a mutation record"},
        {R"({"mutations":{}})", "invalid type: map, expected an array"},
        {R"("log")", "invalid type: string \"log\", expected a mutation log"},
        {R"({"georefMutations":{"sourceCrs":null}})", "invalid type: null, expected an array"},
        {R"({"georefMutations":{"sourceCrs":[1,null]}})", "invalid type: null, expected " + u32},
        {R"({"georefMutations":{"projectedCRS":[]}})",
         "invalid type: sequence, expected an object"},
        {R"({"newEntities":[{"type":"IfcWall"}]})", "missing field `expressId`"},
        {R"({"newEntities":[{}]})", "missing field `expressId`"},
        {R"({"newEntities":[{"expressId":3}]})", "missing field `type`"},
        {R"({"modelId":"a)", "EOF while parsing a string"},
        {R"({"modelId":"a\q"})", "invalid escape"},
        {"{\"modelId\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"mutations":[)", "EOF while parsing a value"},
        {R"({"x":01})", "expected `,` or `}`"},
        {R"({"x":[1 2]})", "expected `,` or `]`"},
        {R"({"x":tru})", "expected ident"},
        {R"({"x":1,})", "trailing comma"},
        {R"({"x" 1})", "expected `:`"},
        {R"({"x":-})", "invalid number"},
        {R"({"x":1.})", "invalid number"},
        {R"({"x":"\ud800"})", "lone leading surrogate in hex escape"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        // If the message has no position, find returns npos and substr keeps the whole text, so
        // this comparison alone would pass. The next check is what makes the position mandatory.
        EXPECT_EQ(message.substr(0, message.find(" at line ")), c.message) << c.text;
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    }
}

TEST(StepLogWire, PositionsCountLinesAndBytes) {
    struct Case {
        std::string text;
        std::string tail;
    };
    const Case cases[] = {
        {"{}{}", " at line 1 column 3"},
        {"{\n  \"mutations\": [\n    {\"entityId\": 1}\n  ]\n}", " at line 3 column 19"},
        {"{\r\n\"exportedAt\": \"x\"}", " at line 2 column 17"},
        {"", " at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        // Keeps the subtraction below from wrapping round when a message is shorter than the
        // expected tail.
        ASSERT_GE(message.size(), c.tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - c.tail.size()), c.tail) << c.text;
    }
}

// Objects held as free values follow a different rule from the record fields above: a repeated key
// is not an error but replaces the earlier value.
TEST(StepLogWire, HeldObjectsKeepEachKeyOnceLastWins) {
    auto log = MutationLog::from_json(
        R"({"georefMutations":{"projectedCRS":{"name":"A","zone":1,"name":"B","a":null}}})");
    ASSERT_TRUE(log.has_value()) << log.error().message;
    ASSERT_TRUE(log->georef_mutations.has_value());
    const auto& crs = log->georef_mutations->projected_crs.value();
    // Four members go in and three come out, because the two "name" entries become one. The null
    // under "a" is kept as a member.
    ASSERT_EQ(crs.size(), 3u);
    EXPECT_EQ(crs[0].key, "a"); // ascending byte order
    EXPECT_EQ(crs[1].key, "name");
    EXPECT_EQ(*crs[1].value.as_string(), "B");
    EXPECT_EQ(crs[2].key, "zone");
    EXPECT_FALSE(log->georef_mutations->map_conversion.has_value());
    EXPECT_TRUE(log->georef_mutations->source_crs.empty());
}

TEST(StepLogWire, GeorefEditsThatAreEmptyStillCount) {
    auto log = MutationLog::from_json(R"({"georefMutations":{}})");
    ASSERT_TRUE(log.has_value());
    EXPECT_TRUE(log->georef_mutations.has_value());
    // Presence decides, not content: an empty georefMutations object makes the log non-empty,
    // whereas null or an empty newEntities list does not.
    EXPECT_FALSE(log->is_empty());
    auto none =
        MutationLog::from_json(R"({"georefMutations":null,"exportedAt":null,"newEntities":[]})");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->is_empty());
    auto ids = MutationLog::from_json(R"({"georefMutations":{"sourceCrs":[0, 4294967295, 12]}})");
    ASSERT_TRUE(ids.has_value());
    // The ids stay in the order written, without sorting, and both ends of the 32-bit range are
    // accepted.
    EXPECT_EQ(ids->georef_mutations->source_crs, (std::vector<std::uint32_t>{0, 4294967295u, 12}));
}

TEST(StepLogWire, HeldValuesNestAtMost127Levels) {
    // Document object, mutations array and mutation object are three levels.
    const auto with_value = [](std::size_t depth) {
        return one_mutation(R"("type":"X","entityId":1,"newValue":)" + nested_arrays(depth));
    };
    // 3 + 124 = 127 levels, the deepest that is still accepted; 125 arrays make 128 and are
    // refused.
    auto fits = MutationLog::from_json(with_value(124));
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_TRUE(MutationLog::from_json(with_value(120)).has_value());
    for (std::size_t depth : {125u, 126u, 1000u}) {
        const std::string message = error_of(with_value(depth));
        EXPECT_EQ(message.substr(0, message.find(" at line ")), "recursion limit exceeded");
    }
    // Objects count as levels too.
    std::string objects;
    // 125 objects below the same three levels again make 128. The innermost 1 is a plain value and
    // adds no level.
    for (int i = 0; i < 125; ++i) objects += R"({"k":)";
    objects += "1" + std::string(125, '}');
    const std::string message =
        error_of(one_mutation(R"("type":"X","entityId":1,"oldValue":)" + objects));
    EXPECT_EQ(message.substr(0, message.find(" at line ")), "recursion limit exceeded");
}

TEST(StepLogWire, SkippedValuesAreCheckedAtAnyDepth) {
    // Far beyond the 127 levels allowed for held values. The limit does not reach values that are
    // passed over, so the code that skips them must not use call stack for each level.
    const std::string deep = nested_arrays(100000);
    auto log =
        MutationLog::from_json(one_mutation(R"("type":"X","entityId":1,"setOverlay":)" + deep));
    ASSERT_TRUE(log.has_value()) << log.error().message;
    std::string objects;
    // Objects and arrays alternate for 100000 levels, so the skipper has to remember which bracket
    // closes each level; a bare depth counter would not do.
    for (int i = 0; i < 50000; ++i) objects += R"({"k":[)";
    objects += "null";
    for (int i = 0; i < 50000; ++i) objects += "]}";
    EXPECT_TRUE(MutationLog::from_json(R"({"extra":)" + objects + "}").has_value());
    // Unknown keys may repeat; their values must still be well-formed.
    EXPECT_TRUE(MutationLog::from_json(R"({"a":1,"a":[{"b":"c"}],"modelId":"m"})").has_value());
    struct Case {
        std::string text;
        std::string message;
    };
    // A skipped value gives the same syntax errors as a held one. `[1,2}` fails at the brace
    // because an array is open, and 5000 unclosed arrays report the end of the text, not the
    // recursion limit.
    const Case broken[] = {
        {R"({"a":[1,2})", "expected `,` or `]`"},
        {R"({"a":{"b" 1}})", "expected `:`"},
        {R"({"a":{1:2}})", "key must be a string"},
        {R"({"a":[)" + std::string(5000, '['), "EOF while parsing a value"},
        {R"({"a":[1,]})", "trailing comma"},
        {R"({"a":nul})", "expected ident"},
    };
    for (const auto& c : broken) {
        const std::string message = error_of(c.text);
        EXPECT_EQ(message.substr(0, message.find(" at line ")), c.message) << c.text;
    }
}

// std::get throws when the variant holds another type, so each line checks the kind as well as the
// value. Integers from 0 to 2^64 - 1 are unsigned, negative ones down to -2^63 are signed, and
// anything beyond, or with a fraction or exponent, becomes a double.
TEST(StepLogWire, NumbersKeepTheirExactKind) {
    auto v = parse_json(
        R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809,
            0, -0, 1.0, 0.1, 1e-400, 2.2250738585072011e-308])");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    const auto& a = *v->as_array();
    EXPECT_EQ(std::get<std::uint64_t>(a[0].v), 18446744073709551615ull);
    EXPECT_EQ(std::get<double>(a[1].v), 18446744073709551616.0);
    EXPECT_EQ(std::get<std::int64_t>(a[2].v), std::numeric_limits<std::int64_t>::min());
    // One below the signed minimum has no exact double and rounds to -2^63. The number equals the
    // entry before it, and only the kind tells them apart.
    EXPECT_EQ(std::get<double>(a[3].v), -9223372036854775808.0);
    EXPECT_EQ(std::get<std::uint64_t>(a[4].v), 0u);
    // The minus sign selects the signed kind, and the integer zero then carries no sign.
    EXPECT_EQ(std::get<std::int64_t>(a[5].v), 0);
    EXPECT_EQ(std::get<double>(a[6].v), 1.0);
    EXPECT_EQ(std::get<double>(a[7].v), 0.1);
    EXPECT_EQ(std::get<double>(a[8].v), 0.0); // underflow is no range error
    // Just under the smallest normal double, where precision starts to drop, so only correct
    // rounding gives this value.
    EXPECT_EQ(std::get<double>(a[9].v), 2.2250738585072011e-308);
}

TEST(StepLogWire, StringEscapesDecodeToUtf8) {
    auto v = parse_json(R"(["\"\\\/\b\f\n\r\t", "\u00f6\u2013", "\ud83d\ude00", "plain"])");
    ASSERT_TRUE(v.has_value()) << v.error().message;
    const auto& a = *v->as_array();
    EXPECT_EQ(*a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(*a[1].as_string(), "\xC3\xB6\xE2\x80\x93");
    // A surrogate pair makes one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
    // four bytes. Encoding each half alone would give six bytes of invalid UTF-8.
    EXPECT_EQ(*a[2].as_string(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(*a[3].as_string(), "plain");
}

TEST(StepLogWire, RecordsMayBeArraysOfTheirFields) {
    // Fields are taken by position: id, type, timestamp, modelId, entityId, psetName, propName,
    // oldValue, newValue. The first record stops after its entity id 9, and the rest take their
    // defaults. In the log itself the export time comes third.
    auto log = MutationLog::from_json(
        R"([ "m", [ ["a", "DELETE_ENTITY", 3, "m", 9], ["b", "CREATE_PROPERTY", 0, "", 2, "P", "Q", null, 5] ], 7 ])");
    ASSERT_TRUE(log.has_value()) << log.error().message;
    EXPECT_EQ(log->model_id, "m");
    EXPECT_EQ(log->exported_at, 7.0);
    ASSERT_EQ(log->mutations.size(), 2u);
    EXPECT_EQ(log->mutations[0].kind, MutationKind::DeleteEntity);
    EXPECT_EQ(log->mutations[0].entity_id, 9u);
    EXPECT_EQ(log->mutations[1].pset_name, "P");
    ASSERT_TRUE(log->mutations[1].old_value.has_value());
    EXPECT_TRUE(log->mutations[1].old_value->is_null());
    EXPECT_EQ(std::get<std::uint64_t>(log->mutations[1].new_value->v), 5u);
    // An array that ends early is judged like an object with keys left out: the error names the
    // first required field not reached, not the length.
    const std::string short_record = error_of(R"({"mutations":[["a","DELETE_ENTITY"]]})");
    EXPECT_EQ(short_record.substr(0, short_record.find(" at line ")), "missing field `entityId`");
    // Too many elements is an error of its own. The first five are acceptable, so it is the sixth
    // that breaks the limit.
    const std::string long_log = error_of(R"(["m",[],1,[],null,6])");
    EXPECT_EQ(long_log.substr(0, long_log.find(" at line ")),
              "invalid length 6, expected a mutation log of at most 5 fields");
}

TEST(StepLogWire, CreatedEntitiesReadFromAHeldValue) {
    // The second record gives its keys in the other order and leaves out the attributes, which
    // then read as an empty list.
    auto value = parse_json(
        R"([{"expressId":900,"type":"IfcWall","attributes":["g",null,[1,2]],"creationId":"c"},
            {"type":"IfcSlab","expressId":901}])");
    ASSERT_TRUE(value.has_value());
    auto list = LogNewEntity::list_from_value(*value);
    ASSERT_TRUE(list.has_value()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].express_id, 900u);
    EXPECT_EQ((*list)[0].type, "IfcWall");
    // The nested array counts as one attribute and the null keeps its place, so positions are not
    // shifted.
    EXPECT_EQ((*list)[0].attributes.size(), 3u);
    EXPECT_EQ((*list)[1].type, "IfcSlab");
    EXPECT_TRUE((*list)[1].attributes.empty());

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({})", "invalid type: map, expected an array"},
        {R"([{"type":"IfcWall"}])", "missing field `expressId`"},
        {R"([{"expressId":1}])", "missing field `type`"},
        {R"([{"expressId":-4,"type":"X"}])",
         "invalid value: integer `-4`, expected an integer from 0 to 4294967295"},
        {R"([{"expressId":4294967296,"type":"X"}])",
         "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"},
        {R"([{"expressId":1.5,"type":"X"}])",
         "invalid type: floating point `1.5`, expected an unsigned 32-bit integer"},
        {R"([{"expressId":1,"type":"X","attributes":{}}])", "invalid type: map, expected an array"},
        {R"([3])", "invalid type: integer `3`, expected a created entity record"},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        // These texts are well-formed JSON, so parsing must succeed and the refusal can only come
        // from list_from_value. 4294967296, for instance, is held as a 64-bit integer and fails
        // only when read as an id.
        ASSERT_TRUE(v.has_value()) << c.text;
        auto r = LogNewEntity::list_from_value(*v);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message); // no position: the value is already parsed
    }
}

TEST(StepLogWire, ALogOfDeletionsIsBuiltDirectly) {
    LogMutation m;
    m.kind = MutationKind::DeleteEntity;
    m.entity_id = 42;
    // The same mutation is passed twice and both stay: building a log directly does not merge
    // duplicates.
    MutationLog log = MutationLog::from_mutations({m, m});
    EXPECT_EQ(log.mutations.size(), 2u);
    EXPECT_TRUE(log.model_id.empty());
    EXPECT_FALSE(log.exported_at.has_value());
    EXPECT_FALSE(log.georef_mutations.has_value());
    EXPECT_FALSE(log.is_empty());
}

} // namespace
