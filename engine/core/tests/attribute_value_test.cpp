/*
 * Feeds one-attribute and small multi-attribute STEP records through the tokenizer, turns the
 * tokens into attribute values and checks what the accessors make of them. The conversion helper
 * reads a record three ways (tokens left intact, tokens consumed, long lists packed) and expects
 * equal values and an equal overflow flag, so accessor tests built on it repeat that comparison.
 * The later tests cover whole decoded entities, the lookup of profile and geometry categories, and
 * the positions of attributes in the schema releases.
 */
#include "tessik/core/schema_gen.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "token_values.hpp"

using namespace tessik::core;
using V = AttributeValue;

namespace {

// The values stand in record order. The flag belongs to the record as a whole, so it tells that
// some REAL overflowed but not which one.
struct Converted {
    AttributeList attributes;
    bool out_of_range = false;
};

// The attributes of one record, converted with one shared flag as the decoder does.
Converted convert(std::string_view record) {
    auto parsed = parser::tokenizer::parse_entity(record);
    EXPECT_TRUE(parsed.has_value()) << record;
    Converted out;
    // EXPECT_TRUE records a failure and carries on, so a record that did not parse has to leave
    // here, before its tokens are read.
    if (!parsed) return out;
    for (const auto& token : parsed->attributes)
        out.attributes.push_back(V::from_token_noting(token, out.out_of_range));
    // Taking the tokens apart as they are converted gives the same values and flag.
    Converted consumed;
    // This loop moves the tokens out, so it has to come after the loop that reads them in place.
    for (auto& token : parsed->attributes)
        consumed.attributes.push_back(
            schema_gen::value_from_token_consuming(std::move(token), consumed.out_of_range));
    EXPECT_EQ(consumed.attributes, out.attributes) << record;
    EXPECT_EQ(consumed.out_of_range, out.out_of_range) << record;
    // So does the decoder's reading, which packs long lists of numbers.
    auto packed = parser::tokenizer::parse_entity(record, {},
                                                  parser::tokenizer::ListForm::PackLongNumberLists);
    EXPECT_TRUE(packed.has_value()) << record;
    if (packed) {
        // A new result with its own flag: sharing the earlier one would hide a packed reading that
        // failed to report an overflow.
        Converted from_packed;
        for (const auto& token : packed->attributes)
            from_packed.attributes.push_back(V::from_token_noting(token, from_packed.out_of_range));
        EXPECT_EQ(from_packed.attributes, out.attributes) << record;
        EXPECT_EQ(from_packed.out_of_range, out.out_of_range) << record;
    }
    return out;
}

// Expects a record with exactly one attribute. If the list is empty after a failure, a default
// value comes back, so front() is not called on an empty vector.
V only(std::string_view record) {
    Converted c = convert(record);
    EXPECT_EQ(c.attributes.size(), 1u) << record;
    return c.attributes.empty() ? V() : c.attributes.front();
}

// The id and type come from a parse of its own, while the attributes go through convert() and so
// through its three-way comparison.
DecodedEntity entity(std::string_view record) {
    auto parsed = parser::tokenizer::parse_entity(record);
    EXPECT_TRUE(parsed.has_value()) << record;
    return DecodedEntity(parsed->id, parsed->type, convert(record).attributes);
}

V typed(std::string name, V inner) {
    return V::Typed(std::move(name), std::move(inner));
}

TEST(AttributeConversion, EveryTokenKindBecomesItsValue) {
    struct Case {
        const char* record;
        V expected;
    };
    const Case cases[] = {
        {"#1=X(#42);", V::EntityRef{42}},
        {"#1=X('it''s \\X2\\00E9\\X0\\');", V::String{"it's \xC3\xA9"}},
        {"#1=X(-7);", V::Integer{-7}},
        {"#1=X(2.5E1);", V::Float{25.0}},
        {"#1=X(\"3AbF\");", V::Binary{"3AbF"}},
        {"#1=X(.NotDefined.);", V::Enum{"NotDefined"}},
        {"#1=X(.T.);", V::Enum{"T"}},
        {"#1=X(());", V::List{}},
        {"#1=X((#1,$,*));", V::List{{V::EntityRef{1}, V::Null{}, V::Derived{}}}},
        {"#1=X($);", V::Null{}},
        {"#1=X(*);", V::Derived{}},
        {"#1=X(IFCLENGTHMEASURE(2.5));", typed("IFCLENGTHMEASURE", V::Float{2.5})},
        {"#1=X(ifcLabel('a'));", typed("IFCLABEL", V::String{"a"})},
        {"#1=X(IFCX());", typed("IFCX", V::Null{})},
        {"#1=X(IFCX(1,'b'));", typed("IFCX", V::List{{V::Integer{1}, V::String{"b"}}})},
        {"#1=X(IFCA(IFCB(#3)));", typed("IFCA", typed("IFCB", V::EntityRef{3}))},
        {"#1=X('\xFF');", V::String{"\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        Converted got = convert(c.record);
        // ASSERT leaves the test on a wrong count, which keeps front() below off an empty list.
        ASSERT_EQ(got.attributes.size(), 1u) << c.record;
        EXPECT_EQ(got.attributes.front(), c.expected) << c.record;
        EXPECT_FALSE(got.out_of_range) << c.record;
    }
}

TEST(AttributeConversion, OutOfRangeRealsBecomeInfinitiesAndSetTheSharedFlag) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        const char* record;
        bool flag;
    };
    // Overflow sets the flag, underflow does not: 1.0E-400 quietly becomes 0. The flag also comes
    // up from inside nested lists and wrappers, and it stays set when a later attribute of the
    // same record, such as 2. after 1.0E400, is in range.
    const Case cases[] = {
        {"#1=X(1.0E400);", true},
        {"#1=X(-1.0E400);", true},
        {"#1=X(1.0E-400);", false},
        {"#1=X(((0.,1.0E400)));", true},
        {"#1=X(IFCLENGTHMEASURE(-1.0E400));", true},
        {"#1=X(1.0E400,2.);", true},
        {"#1=X(2.,3);", false},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.record).out_of_range, c.flag) << c.record;

    EXPECT_EQ(only("#1=X(1.0E400);").as_float(), INF);
    EXPECT_EQ(only("#1=X(-1.0E400);").as_float(), -INF);
    EXPECT_EQ(only("#1=X(1.0E-400);").as_float(), 0.0);
    EXPECT_EQ(only("#1=X(IFCLENGTHMEASURE(-1.0E400));").as_float(), -INF);

    // The flag is never cleared by a later in-range value.
    bool flag = true;
    parser::tokenizer::Token plain{parser::tokenizer::Float{1.0}};
    (void)V::from_token_noting(plain, flag);
    EXPECT_TRUE(flag);
}

// as_float widens an integer, so 3 reads as 3.0, and it passes through two wrappers as well as
// one. A string that spells a number is still no number.
TEST(AttributeAccessors, NumbersLookThroughTypedWrappers) {
    EXPECT_EQ(only("#1=X(IFCINTEGER(3));").as_float(), 3.0);
    EXPECT_EQ(only("#1=X(IFCA(IFCB(3.5)));").as_float(), 3.5);
    EXPECT_EQ(only("#1=X('3');").as_float(), std::nullopt);

    struct Case {
        const char* record;
        std::optional<std::int64_t> as_int;
    };
    // A REAL counts as an integer when it is whole and fits 64 signed bits. The limits are not
    // symmetric: -2^63 is the smallest such integer and is accepted, while +2^63 is one more than
    // the largest and gives nothing. An overflowed REAL is infinite and gives nothing either.
    const Case cases[] = {
        {"#1=X(3.0);", 3},
        {"#1=X(3.5);", std::nullopt},
        {"#1=X(1.E19);", std::nullopt},
        {"#1=X(-9.223372036854775808E18);", std::numeric_limits<std::int64_t>::min()},
        {"#1=X(9.223372036854775808E18);", std::nullopt},
        {"#1=X(1.0E400);", std::nullopt},
        {"#1=X(IFCCOUNT(-12));", -12},
        {"#1=X(.T.);", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(only(c.record).as_int(), c.as_int) << c.record;
}

TEST(AttributeAccessors, TextsAndLogicals) {
    // Strings and enums are not interchangeable: both accessors look through a wrapper, but
    // neither accepts the other's kind, even with the same letters inside.
    EXPECT_EQ(only("#1=X(IFCLABEL('a'));").as_string(), "a");
    EXPECT_EQ(only("#1=X(.A.);").as_string(), std::nullopt);
    EXPECT_EQ(only("#1=X(IFCX(.ELEMENT.));").as_enum(), "ELEMENT");
    EXPECT_EQ(only("#1=X('ELEMENT');").as_enum(), std::nullopt);

    struct Case {
        const char* record;
        std::uint8_t logical;
        std::uint8_t boolean;
    };
    // The two accessors number their answers differently. as_logical gives 0 for true, 1 for
    // false, 2 for unknown and 255 for anything that is no logical; get_bool gives 1 for true, 0
    // for false and 2 for the rest. So .T. is 0 in one and 1 in the other. Case matters: .t. is
    // not a logical.
    const Case cases[] = {
        {"#1=X(.T.);", 0, 1},   {"#1=X(.TRUE.);", 0, 1},
        {"#1=X(.F.);", 1, 0},   {"#1=X(.FALSE.);", 1, 0},
        {"#1=X(.U.);", 2, 2},   {"#1=X(.X.);", 2, 2},
        {"#1=X(.t.);", 255, 2}, {"#1=X(.YES.);", 255, 2},
        {"#1=X('T');", 255, 2}, {"#1=X(IFCBOOLEAN(.T.));", 0, 1},
        {"#1=X($);", 255, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(only(c.record).as_logical(), c.logical) << c.record;
        EXPECT_EQ(entity(c.record).get_bool(0), c.boolean) << c.record;
    }
    // The record has one attribute, so index 1 is past the end and answers 2, the same as a value
    // that is no boolean.
    EXPECT_EQ(entity("#1=X(.T.);").get_bool(1), 2);
}

TEST(AttributeAccessors, TypedValueOnlyForParameterValues) {
    // Kept in a named variable because the pointer from typed_value() is used in later statements,
    // when a temporary would be gone.
    const V parameter = only("#1=X(IfcParameterValue(0.5));");
    ASSERT_NE(parameter.typed_value(), nullptr);
    EXPECT_EQ(*parameter.typed_value(), V::Float{0.5});
    EXPECT_EQ(only("#1=X(IFCREAL(0.5));").typed_value(), nullptr);
    EXPECT_EQ(only("#1=X(0.5);").typed_value(), nullptr);
    // Other wrappers are not looked through.
    EXPECT_EQ(only("#1=X(IFCA(IFCPARAMETERVALUE(0.5)));").typed_value(), nullptr);
}

TEST(DecodedEntityAccessors, ReferencesOfEveryShape) {
    struct Case {
        const char* record;
        std::optional<std::vector<std::uint32_t>> refs;
    };
    // A single reference gives a list of one. A list keeps its references in order and skips other
    // members, but a list without any gives nullopt, not an empty vector. A wrapper around one
    // reference is looked through whatever its name, as IFCX shows, whereas a wrapped list is read
    // for IFCPROPERTYSETDEFINITIONSET and not for IFCLABEL. Nested lists are not flattened.
    const Case cases[] = {
        {"#1=X(#9);", std::vector<std::uint32_t>{9}},
        {"#1=X(('s',#5,$,#7));", std::vector<std::uint32_t>{5, 7}},
        {"#1=X(());", std::nullopt},
        {"#1=X(('s',$));", std::nullopt},
        {"#1=X(IFCPROPERTYSETDEFINITIONSET((#4)));", std::vector<std::uint32_t>{4}},
        {"#1=X(IFCPROPERTYSETDEFINITIONSET((#4,#6)));", std::vector<std::uint32_t>{4, 6}},
        {"#1=X(IFCLABEL((#4)));", std::nullopt},
        {"#1=X(IFCX(#3));", std::vector<std::uint32_t>{3}},
        {"#1=X(((#2)));", std::nullopt},
        {"#1=X($);", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(entity(c.record).get_refs(0), c.refs) << c.record;
    EXPECT_EQ(entity("#1=X(#9);").get_refs(1), std::nullopt);
}

TEST(DecodedEntityAccessors, IndexPastTheEndAnswersLikeTheWrongKind) {
    const DecodedEntity e = entity("#12=IFCPERSON('id',2.5,.T.);");
    EXPECT_EQ(e.id, 12u);
    EXPECT_EQ(e.ifc_type, IfcType(IfcType::IfcPerson));
    EXPECT_EQ(e.attribute_count(), 3u);
    EXPECT_EQ(e.get_string(0), "id");
    EXPECT_EQ(e.get_float(1), 2.5);
    EXPECT_EQ(e.enum_at(EnumSlot{2}), "T");
    // Three attributes occupy indexes 0 to 2, so 3 is the first one past the end. The raw getter
    // answers with a null pointer, the typed getters with nullopt.
    EXPECT_EQ(e.get(3), nullptr);
    EXPECT_EQ(e.get_string(3), std::nullopt);
    EXPECT_EQ(e.get_float(99), std::nullopt);
    EXPECT_EQ(e.enum_at(EnumSlot{3}), std::nullopt);
    EXPECT_EQ(e.get_string(1), std::nullopt);
}

TEST(DecodedEntityAccessors, CopiesShareOneAttributeArray) {
    const DecodedEntity original = entity("#3=IFCSOMETHINGNEW('a',(1,2,3));");
    // A type name outside the schema is no error: the entity is marked unknown and the name stays
    // readable.
    EXPECT_TRUE(original.ifc_type.is_unknown());
    EXPECT_EQ(original.ifc_type.as_str(), "IFCSOMETHINGNEW");
    const DecodedEntity copy = original;
    EXPECT_EQ(copy.attributes.get(), original.attributes.get());
    // Exactly two owners, the original and its copy; a higher count would mean that building the
    // entity left another one behind.
    EXPECT_EQ(original.attributes.use_count(), 2);
    EXPECT_EQ(copy.ifc_type, original.ifc_type);
}

TEST(IfcSchemaTables, CategoriesByExactType) {
    const IfcSchema schema;
    // The sizes pin the tables, so adding or dropping an entry has to change these numbers too.
    EXPECT_EQ(schema.geometry_categories.size(), 11u);
    EXPECT_EQ(schema.profile_categories.size(), 18u);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcCShapeProfileDef)),
              ProfileCategory::Parametric);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcArbitraryProfileDefWithVoids)),
              ProfileCategory::Arbitrary);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcCompositeProfileDef)),
              ProfileCategory::Composite);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcTrapeziumProfileDef)),
              ProfileCategory::Parametric);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcCenterLineProfileDef)),
              ProfileCategory::CenterLine);
    // Its supertype, the open profile, has no category of its own.
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcArbitraryOpenProfileDef)), std::nullopt);
    EXPECT_EQ(schema.profile_category(IfcType(IfcType::IfcDerivedProfileDef)), std::nullopt);
    EXPECT_EQ(schema.profile_category(IfcType::from_str("IFCNOSUCHPROFILE")), std::nullopt);
    EXPECT_EQ(schema.geometry_category(IfcType(IfcType::IfcMappedItem)),
              GeometryCategory::MappedItem);
    // Types without an entry of their own get nullopt, not some default category.
    EXPECT_EQ(schema.geometry_category(IfcType(IfcType::IfcExtrudedAreaSolidTapered)),
              std::nullopt);
    EXPECT_EQ(schema.geometry_category(IfcType(IfcType::IfcFacetedBrepWithVoids)), std::nullopt);
}

TEST(SchemaSlotDeclared, DependsOnTheRelease) {
    // One position per release, oldest first, with the last left empty. Whether a release declares
    // the entity depends on the entity type and not on these positions: Ifc2x3 has a 7 here and
    // still answers no, while Ifc4x3 answers yes although its position is empty.
    const SchemaSlot alignment_axis{IfcType(IfcType::IfcAlignment).id(), {7, 7, 7, 7, {}}};
    EXPECT_FALSE(alignment_axis.entity_declared_in(SchemaVersion::Ifc2x3));
    EXPECT_FALSE(alignment_axis.entity_declared_in(SchemaVersion::Ifc4));
    EXPECT_TRUE(alignment_axis.entity_declared_in(SchemaVersion::Ifc4x1));
    EXPECT_TRUE(alignment_axis.entity_declared_in(SchemaVersion::Ifc4x3));
    EXPECT_EQ(alignment_axis.position(SchemaVersion::Ifc4x3), std::nullopt);
    EXPECT_EQ(alignment_axis.position(SchemaVersion::Ifc4x1), 7u);
    // An id that belongs to no known type is declared nowhere, and asking about it is allowed.
    const SchemaSlot unknown{12345u, {}};
    EXPECT_FALSE(unknown.entity_declared_in(SchemaVersion::Ifc4x3));
}

} // namespace
