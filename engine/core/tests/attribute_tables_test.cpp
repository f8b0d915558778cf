/*
 * Checks the generated attribute tables, which give each IFC type a list of names and a parallel
 * list of flag bytes, for the union type and for four older releases. Fixed examples pin chosen
 * types, including ones whose lists differ between releases. A sweep over the types of each tree
 * then checks the rules that hold across them, above all that a subtype's list begins with its
 * supertype's list.
 */
#include <vector>

#include <gtest/gtest.h>

#include "generated/ifc2x3/schema.hpp"
#include "generated/ifc4/schema.hpp"
#include "generated/ifc4x1/schema.hpp"
#include "generated/ifc4x2/schema.hpp"
#include <tessik/core/generated/attribute_kind.hpp>

#include "ifc_type_test_support.hpp"

using tessik::core::IfcType;
namespace gen = tessik::core::generated;

namespace {

std::vector<std::string_view> names(std::span<const std::string_view> s) {
    return {s.begin(), s.end()};
}
// Widened to int so that a failed comparison prints numbers instead of characters.
std::vector<int> flags(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(AttributeTables, UnionListsAreTheIfc4x3Lists) {
    const IfcType wall = IfcType::IfcWall;
    EXPECT_EQ(names(wall.attribute_names()),
              (std::vector<std::string_view>{"GlobalId", "OwnerHistory", "Name", "Description",
                                             "ObjectType", "ObjectPlacement", "Representation",
                                             "Tag", "PredefinedType"}));
    EXPECT_EQ(flags(wall.attribute_flags()),
              (std::vector<int>{0x05, 0x20, 0x25, 0x25, 0x25, 0x20, 0x20, 0x25, 0x26}));
    // Specification in the second slot marks the IFC4x3 list; IFC4 calls that attribute
    // Description.
    EXPECT_EQ(names(IfcType(IfcType::IfcPropertySingleValue).attribute_names()),
              (std::vector<std::string_view>{"Name", "Specification", "NominalValue", "Unit"}));
}

TEST(AttributeTables, OlderOnlyUnionMembersHaveEmptyListsButTheirReleaseHasThem) {
    for (IfcType t : {IfcType(IfcType::IfcBuildingElement), IfcType(IfcType::IfcDoorStyle),
                      IfcType(IfcType::IfcCalendarDate)}) {
        EXPECT_TRUE(t.attribute_names().empty()) << t.name();
        EXPECT_TRUE(t.attribute_flags().empty()) << t.name();
    }
    using Ifc4 = gen::ifc4::schema::IfcType;
    const Ifc4 door_style = Ifc4::IfcDoorStyle;
    // An assertion rather than an expectation, because the next line indexes the list. Slots 0 to
    // 7 are inherited, so slot 8 is the first that the door style adds.
    ASSERT_EQ(door_style.attribute_names().size(), 12u);
    EXPECT_EQ(door_style.attribute_names()[8], "OperationType");
}

TEST(AttributeTables, ReleaseListsFollowTheirOwnSchema) {
    using Ifc2x3 = gen::ifc2x3::schema::IfcType;
    using Ifc4 = gen::ifc4::schema::IfcType;
    using Ifc4x1 = gen::ifc4x1::schema::IfcType;
    using Ifc4x2 = gen::ifc4x2::schema::IfcType;
    // Eight slots against nine in the union list: the IFC2x3 wall has no PredefinedType, and its
    // OwnerHistory byte is 0x00 where the union has 0x20.
    EXPECT_EQ(flags(Ifc2x3(Ifc2x3::IfcWall).attribute_flags()),
              (std::vector<int>{0x05, 0x00, 0x25, 0x25, 0x25, 0x20, 0x20, 0x25}));
    EXPECT_EQ(flags(Ifc2x3(Ifc2x3::IfcOwnerHistory).attribute_flags()),
              (std::vector<int>{0x00, 0x00, 0x26, 0x06, 0x24, 0x20, 0x20, 0x04}));
    EXPECT_EQ(flags(Ifc4(Ifc4::IfcSite).attribute_flags()),
              (std::vector<int>{0x05, 0x20, 0x25, 0x25, 0x25, 0x20, 0x20, 0x25, 0x26, 0x32, 0x32,
                                0x23, 0x25, 0x20}));
    // The same type is read from two releases here and just below; the last byte changes from 0x00
    // to 0x19, so a table shared between releases would fail.
    EXPECT_EQ(flags(Ifc2x3(Ifc2x3::IfcRelDefinesByProperties).attribute_flags()),
              (std::vector<int>{0x05, 0x00, 0x25, 0x25, 0x11, 0x00}));
    EXPECT_EQ(flags(Ifc4x1(Ifc4x1::IfcRelDefinesByProperties).attribute_flags()),
              (std::vector<int>{0x05, 0x20, 0x25, 0x25, 0x11, 0x19}));
    EXPECT_EQ(names(Ifc4(Ifc4::IfcCartesianPointList3D).attribute_names()),
              (std::vector<std::string_view>{"CoordList"}));
    // IFC4x1 adds a second slot to the single CoordList that IFC4 has.
    EXPECT_EQ(flags(Ifc4x1(Ifc4x1::IfcCartesianPointList3D).attribute_flags()),
              (std::vector<int>{0x12, 0x32}));
    EXPECT_EQ(names(Ifc4x2(Ifc4x2::IfcGridPlacement).attribute_names()),
              (std::vector<std::string_view>{"PlacementRelTo", "PlacementLocation",
                                             "PlacementRefDirection"}));
    EXPECT_EQ(flags(Ifc4x1(Ifc4x1::IfcGridPlacement).attribute_flags()),
              (std::vector<int>{0x00, 0x20}));
    EXPECT_EQ(flags(IfcType(IfcType::IfcDerivedUnit).attribute_flags()),
              (std::vector<int>{0x11, 0x06, 0x25, 0x25}));
    // Only the last byte is compared: the same type ends in 0x07 in IFC2x3 and in 0x08 in the
    // union.
    EXPECT_EQ(flags(Ifc2x3(Ifc2x3::IfcBlobTexture).attribute_flags()).back(), 0x07);
    EXPECT_EQ(flags(IfcType(IfcType::IfcBlobTexture).attribute_flags()).back(), 0x08);
}

TEST(AttributeTables, AttributeLessTypesAndUnknownGiveEmptyLists) {
    // IfcCurve and IfcPoint are known types without explicit attributes, while the `from_str`
    // calls cover names that their tree does not know. Both cases must give empty lists.
    EXPECT_TRUE(IfcType(IfcType::IfcCurve).attribute_names().empty());
    EXPECT_TRUE(IfcType(IfcType::IfcPoint).attribute_flags().empty());
    EXPECT_TRUE(IfcType::from_str("IFCSOLIDSTRATUM").attribute_names().empty());
    EXPECT_TRUE(IfcType::from_str("IFCSOLIDSTRATUM").attribute_flags().empty());
    // IfcFan came after IFC2x3, so the name is unknown to that release.
    EXPECT_TRUE(gen::ifc2x3::schema::IfcType::from_str("IFCFAN").attribute_names().empty());
    using Ifc4 = gen::ifc4::schema::IfcType;
    EXPECT_TRUE(Ifc4(Ifc4::IfcObjectPlacement).attribute_names().empty());
}

TEST(AttributeTables, DerivedRedeclarationsKeepTheirSupertypeSlots) {
    const IfcType sub = IfcType::IfcGeometricRepresentationSubContext;
    // Six slots come from the context and four are the subcontext's own. The size is asserted
    // first because `first(6)` needs at least six elements.
    ASSERT_EQ(sub.attribute_flags().size(), 10u);
    EXPECT_EQ(flags(sub.attribute_flags().first(6)),
              flags(IfcType(IfcType::IfcGeometricRepresentationContext).attribute_flags()));
    // Pins the bytes themselves, since the comparison above would also pass if both lists were
    // wrong in the same way.
    EXPECT_EQ(flags(sub.attribute_flags().first(6)),
              (std::vector<int>{0x25, 0x25, 0x04, 0x23, 0x00, 0x20}));
}

// Visits variants 0 to `count` - 1 by casting the index, so it relies on the variants being
// numbered without gaps. `union_tree` allows for types whose lists are empty although their
// supertype has attributes.
template <class Enum>
void expect_lists_extend_their_supertypes(std::size_t count, bool union_tree) {
    for (std::uint16_t i = 0; i < count; ++i) {
        const Enum t(static_cast<typename Enum::Variant>(i));
        const auto n = t.attribute_names();
        const auto f = t.attribute_flags();
        ASSERT_EQ(n.size(), f.size()) << t.as_str();
        for (std::uint8_t b : f) {
            // The top two bits must be clear and the low four bits must hold at most 9: 0x39
            // passes, while 0x0F would fail.
            ASSERT_EQ(b & 0xC0, 0) << t.as_str();
            ASSERT_LE(b & 0x0F, 9) << t.as_str();
        }
        const auto parent = t.parent();
        // Older-only union members carry no lists, whatever their supertype carries.
        if (!parent || (union_tree && n.empty())) continue;
        const auto pn = parent->attribute_names();
        const auto pf = parent->attribute_flags();
        // Must come before the comparisons below, which read as many elements from the subtype's
        // list as the supertype's has.
        ASSERT_GE(n.size(), pn.size()) << t.as_str();
        ASSERT_TRUE(std::equal(pn.begin(), pn.end(), n.begin())) << t.as_str();
        ASSERT_TRUE(std::equal(pf.begin(), pf.end(), f.begin())) << t.as_str();
    }
}

TEST(AttributeTables, EveryListMatchesItsFlagsAndExtendsItsSupertype) {
    // Each number is the variant count of its tree and has to follow the generated enum. A failed
    // assertion in the helper leaves only the helper, so the later trees are still checked.
    expect_lists_extend_their_supertypes<IfcType>(1021, true);
    expect_lists_extend_their_supertypes<gen::ifc2x3::schema::IfcType>(653, false);
    expect_lists_extend_their_supertypes<gen::ifc4::schema::IfcType>(776, false);
    expect_lists_extend_their_supertypes<gen::ifc4x1::schema::IfcType>(801, false);
    expect_lists_extend_their_supertypes<gen::ifc4x2::schema::IfcType>(816, false);
    // The last 145 union variants, 876 to 1020, must have no names; the helper would accept either
    // empty or complete lists for them.
    for (std::uint16_t i = 876; i < 1021; ++i)
        ASSERT_TRUE(IfcType(static_cast<IfcType::Variant>(i)).attribute_names().empty());
}

TEST(AttributeTables, KindOfAFlagByte) {
    using gen::AttributeKind;
    // 0x26 is also the byte the wall's PredefinedType has in the union table.
    EXPECT_EQ(gen::attribute_kind(0x26), AttributeKind::Enum);
    EXPECT_EQ(gen::attribute_kind(0x39), AttributeKind::ValueSelect);
    EXPECT_EQ(gen::attribute_kind(0x11), AttributeKind::EntityRefList);
    // The low four bits are 15, above the 9 that the tables may hold, and such a byte still maps
    // to ValueSelect.
    EXPECT_EQ(gen::attribute_kind(0x0F), AttributeKind::ValueSelect);
}
