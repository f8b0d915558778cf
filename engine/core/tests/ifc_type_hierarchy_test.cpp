#include <gtest/gtest.h>

#include "generated/ifc2x3/schema.hpp"
#include "generated/ifc4/schema.hpp"
#include "generated/ifc4x1/schema.hpp"
#include "generated/ifc4x2/schema.hpp"

#include "ifc_type_test_support.hpp"

using tessik::core::IfcType;
namespace gen = tessik::core::generated;

TEST(IfcTypeHierarchy, UnionSubtypeTestFollowsTheIfc4x3Tree) {
    struct Case {
        IfcType::Variant type;
        IfcType::Variant ancestor;
        bool want;
    };
    const Case cases[] = {
        {IfcType::IfcWall, IfcType::IfcWall, true},
        {IfcType::IfcWall, IfcType::IfcBuiltElement, true},
        {IfcType::IfcWall, IfcType::IfcElement, true},
        {IfcType::IfcWall, IfcType::IfcProduct, true},
        {IfcType::IfcWall, IfcType::IfcRoot, true},
        {IfcType::IfcWall, IfcType::IfcBuildingElement, false},
        {IfcType::IfcWallStandardCase, IfcType::IfcWall, true},
        {IfcType::IfcBuildingElementComponent, IfcType::IfcBuildingElement, true},
        {IfcType::IfcBuildingElementComponent, IfcType::IfcElement, true},
        {IfcType::IfcDoorStyle, IfcType::IfcTypeProduct, true},
        {IfcType::IfcRoot, IfcType::IfcObjectDefinition, false},
        {IfcType::IfcElement, IfcType::IfcWall, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IfcType(c.type).is_subtype_of(c.ancestor), c.want)
            << IfcType(c.type).name() << " under " << IfcType(c.ancestor).name();
}

TEST(IfcTypeHierarchy, EveryNamedTypeIsItsOwnSubtypeAndRootOnlyOfItself) {
    for (std::uint16_t i = 0; i < gen::schema::NAMED_TYPE_COUNT; ++i) {
        const IfcType t(static_cast<IfcType::Variant>(i));
        ASSERT_TRUE(t.is_subtype_of(t)) << t.name();
        if (t != IfcType::IfcRoot) {
            ASSERT_FALSE(IfcType(IfcType::IfcRoot).is_subtype_of(t)) << t.name();
        }
    }
}

TEST(IfcTypeHierarchy, LongestChainHasEightSteps) {
    int steps = 0;
    for (auto t = IfcType(IfcType::IfcSpaceHeater).parent(); t; t = t->parent()) ++steps;
    EXPECT_EQ(steps, 8);
    for (std::uint16_t i = 0; i < gen::schema::NAMED_TYPE_COUNT; ++i) {
        int n = 0;
        for (auto p = IfcType(static_cast<IfcType::Variant>(i)).parent(); p; p = p->parent()) ++n;
        ASSERT_LE(n, 8);
    }
}

TEST(IfcTypeHierarchy, UnknownValuesLieInNoTree) {
    const IfcType stratum = IfcType::from_str("IFCSOLIDSTRATUM");
    EXPECT_TRUE(stratum.is_subtype_of(IfcType::from_str("ifcsolidstratum")));
    EXPECT_FALSE(stratum.is_subtype_of(IfcType::from_str("IFCVOIDSTRATUM")));
    EXPECT_FALSE(stratum.is_subtype_of(IfcType::IfcRoot));
    EXPECT_FALSE(IfcType(IfcType::IfcRoot).is_subtype_of(stratum));
    EXPECT_EQ(stratum.parent(), std::nullopt);
    EXPECT_FALSE(stratum.is_abstract());
    EXPECT_EQ(gen::ifc4::schema::IfcType::from_str("IFCNOTHING").parent(), std::nullopt);
}

TEST(IfcTypeHierarchy, FromIdAnswersOnlyExactIds) {
    EXPECT_EQ(IfcType::from_id(0x8E89F962u), std::optional<IfcType>(IfcType::IfcWall));
    EXPECT_EQ(IfcType::from_id(0), std::nullopt);
    EXPECT_EQ(IfcType::from_id(0xFFFFFFFFu), std::nullopt);
    EXPECT_EQ(IfcType::from_id(0xC71EDD0Fu), std::nullopt); // IFCSOLIDSTRATUM is undeclared
    EXPECT_EQ(IfcType::from_id(0x8E89F963u), std::nullopt);
}

TEST(IfcTypeHierarchy, ParentsDifferBetweenUnionAndReleaseTables) {
    EXPECT_EQ(IfcType(IfcType::IfcRoot).parent(), std::nullopt);
    EXPECT_EQ(IfcType(IfcType::IfcBuildingStorey).parent(),
              std::optional<IfcType>(IfcType::IfcSpatialStructureElement));
    EXPECT_EQ(IfcType(IfcType::IfcBuildingElement).parent(),
              std::optional<IfcType>(IfcType::IfcElement));
    using Ifc4x2 = gen::ifc4x2::schema::IfcType;
    EXPECT_EQ(Ifc4x2(Ifc4x2::IfcBuildingStorey).parent(),
              std::optional<Ifc4x2>(Ifc4x2::IfcFacilityPart));
    using Ifc2x3 = gen::ifc2x3::schema::IfcType;
    EXPECT_EQ(Ifc2x3(Ifc2x3::IfcProject).parent(), std::optional<Ifc2x3>(Ifc2x3::IfcObject));
    EXPECT_EQ(Ifc2x3(Ifc2x3::IfcWall).parent(), std::optional<Ifc2x3>(Ifc2x3::IfcBuildingElement));
    using Ifc4x1 = gen::ifc4x1::schema::IfcType;
    EXPECT_EQ(Ifc4x1(Ifc4x1::IfcBuilding).parent(),
              std::optional<Ifc4x1>(Ifc4x1::IfcSpatialStructureElement));
}

TEST(IfcTypeHierarchy, AbstractnessPerTree) {
    struct Case {
        IfcType::Variant type;
        bool want;
    };
    const Case cases[] = {
        {IfcType::IfcProduct, true},     {IfcType::IfcElement, true},
        {IfcType::IfcWall, false},       {IfcType::IfcFacilityPart, true},
        {IfcType::IfcProfileDef, false}, {IfcType::IfcBuildingElement, true},
        {IfcType::IfcRoot, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IfcType(c.type).is_abstract(), c.want) << IfcType(c.type).name();
    using Ifc4x2 = gen::ifc4x2::schema::IfcType;
    EXPECT_FALSE(Ifc4x2(Ifc4x2::IfcFacilityPart).is_abstract());
    using Ifc2x3 = gen::ifc2x3::schema::IfcType;
    EXPECT_TRUE(Ifc2x3(Ifc2x3::IfcProfileDef).is_abstract());
    EXPECT_FALSE(Ifc2x3(Ifc2x3::IfcRepresentation).is_abstract());
    using Ifc4x1 = gen::ifc4x1::schema::IfcType;
    EXPECT_TRUE(Ifc4x1(Ifc4x1::IfcLinearPositioningElement).is_abstract());
}
