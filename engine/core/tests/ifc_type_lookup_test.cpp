#include <set>
#include <string>

#include <gtest/gtest.h>

#include "generated/ifc2x3/schema.hpp"
#include "generated/ifc4/schema.hpp"
#include "generated/ifc4x1/schema.hpp"
#include "generated/ifc4x2/schema.hpp"

#include "ifc_type_test_support.hpp"

using tessik::core::IfcType;
namespace gen = tessik::core::generated;

TEST(IfcTypeLookup, UpperCaseKeywordGivesNamedVariantWithBothNameForms) {
    const IfcType wall = IfcType::from_str("IFCWALL");
    EXPECT_EQ(wall, IfcType::IfcWall);
    EXPECT_FALSE(wall.is_unknown());
    EXPECT_EQ(wall.name(), "IfcWall");
    EXPECT_EQ(wall.as_str(), "IFCWALL");
    EXPECT_EQ(wall.known_as_str(), std::optional<std::string_view>("IFCWALL"));
    EXPECT_EQ(wall.id(), 0x8E89F962u);
    EXPECT_EQ(fmt::format("{}", wall), "IfcWall");
    EXPECT_EQ(fmt::format("{:?}", wall), "IfcWall");
    EXPECT_EQ(fmt::format("[{:>12}]", wall), "[IfcWall]");
}

TEST(IfcTypeLookup, AnyLetterCaseResolvesIncludingUnicodeUpperCasing) {
    struct Case {
        const char* text;
        IfcType::Variant want;
    };
    const Case cases[] = {
        {"IfcWall", IfcType::IfcWall},
        {"ifcwall", IfcType::IfcWall},
        {"iFcWaLl", IfcType::IfcWall},
        {"\xC4\xB1"
         "fcwall",
         IfcType::IfcWall}, // dotless i U+0131 upper-cases to I
        {"\xC4\xB1"
         "fcwall"
         "\xC4\xB1",
         IfcType::Unknown},                   // ...but IFCWALLI is no type
        {"ifc\xC5\xBFite", IfcType::IfcSite}, // long s U+017F upper-cases to S
        {"ifcrelspaceboundary1stlevel", IfcType::IfcRelSpaceBoundary1stLevel},
        {"IfcCartesianTransformationOperator2DnonUniform",
         IfcType::IfcCartesianTransformationOperator2DnonUniform},
        {"ifcsiunit", IfcType::IfcSIUnit},
        {"ifcfan", IfcType::IfcFan},
    };
    for (const Case& c : cases) EXPECT_EQ(IfcType::from_str(c.text).variant(), c.want) << c.text;
}

TEST(IfcTypeLookup, CanonicalNameIsCaseSensitive) {
    EXPECT_EQ(IfcType::from_canonical_name("IFCWALL"), std::optional<IfcType>(IfcType::IfcWall));
    EXPECT_EQ(IfcType::from_canonical_name("IfcWall"), std::nullopt);
    EXPECT_EQ(IfcType::from_canonical_name("IFCSOLIDSTRATUM"), std::nullopt);
    EXPECT_EQ(IfcType::from_canonical_name(""), std::nullopt);
}

TEST(IfcTypeLookup, UndeclaredNameGivesUnknownOfItsUpperCaseForm) {
    for (const char* text : {"IFCSOLIDSTRATUM", "IfcSolidStratum", "ifcsolidstratum"}) {
        const IfcType t = IfcType::from_str(text);
        ASSERT_TRUE(t.is_unknown()) << text;
        EXPECT_EQ(t.unknown()->name, "IFCSOLIDSTRATUM");
        EXPECT_EQ(t.unknown()->id, 0xC71EDD0Fu);
        EXPECT_EQ(t.id(), 3340688655u);
        EXPECT_EQ(t.as_str(), "IFCSOLIDSTRATUM");
        EXPECT_EQ(t.name(), "IFCSOLIDSTRATUM");
        EXPECT_EQ(fmt::format("{}", t), "IFCSOLIDSTRATUM");
        EXPECT_EQ(t.known_as_str(), std::nullopt);
        EXPECT_EQ(t, IfcType::from_str("IFCSOLIDSTRATUM"));
        EXPECT_EQ(t.debug(),
                  "Unknown(UnknownIfcType { name: \"IFCSOLIDSTRATUM\", id: 3340688655 })");
        EXPECT_EQ(fmt::format("{:?}", t), t.debug());
    }
    EXPECT_EQ(fmt::format("{:#?}", IfcType::from_str("IFCSOLIDSTRATUM")),
              "Unknown(\n    UnknownIfcType {\n        name: \"IFCSOLIDSTRATUM\",\n"
              "        id: 3340688655,\n    },\n)");
}

TEST(IfcTypeLookup, UnknownNamesAreUpperCasedButNeverTrimmed) {
    struct Case {
        std::string text;
        std::string name;
    };
    const Case cases[] = {
        {"", ""},
        {"IFCWA", "IFCWA"}, // shorter than every name
        {"ifcwa", "IFCWA"},
        {std::string(47, 'x'), std::string(47, 'X')}, // longer than every name
        {" IFCWALL", " IFCWALL"},
        {"IFCWALL ", "IFCWALL "},
        {"ifc_wall", "IFC_WALL"},
        {"ifcstra\xC3\x9F"
         "e",
         "IFCSTRASSE"}, // sharp s becomes two letters
        {"ifc\xC3\xA9l\xC3\xA9ment", "IFC\xC3\x89L\xC3\x89MENT"},
        {"ifc\xFFwall", "IFC\xEF\xBF\xBDWALL"},     // ill-formed UTF-8 becomes U+FFFD
        {"ifc\xE2\x82wall", "IFC\xEF\xBF\xBDWALL"}, // a cut sequence is one replacement
    };
    for (const Case& c : cases) {
        const IfcType t = IfcType::from_str(c.text);
        ASSERT_TRUE(t.is_unknown()) << c.text;
        EXPECT_EQ(t.as_str(), c.name) << c.text;
        EXPECT_EQ(t.id(), gen::type_id(c.name)) << c.text;
    }
    EXPECT_EQ(IfcType::from_str("").id(), 0u);
    EXPECT_EQ(IfcType::from_str(""), IfcType(IfcType::Unknown));
}

TEST(IfcTypeLookup, ShortestAndLongestNamesAreFound) {
    EXPECT_EQ(IfcType::from_str("IFCFAN"), IfcType::IfcFan);
    EXPECT_EQ(IfcType::from_str("IFCCARTESIANTRANSFORMATIONOPERATOR2DNONUNIFORM"),
              IfcType::IfcCartesianTransformationOperator2DnonUniform);
    EXPECT_EQ(IfcType::from_str("IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM"),
              IfcType::IfcCartesianTransformationOperator3DnonUniform);
}

TEST(IfcTypeLookup, EveryNamedTypeRoundTripsThroughItsNamesAndId) {
    std::set<std::uint32_t> ids;
    for (std::uint16_t i = 0; i < gen::schema::NAMED_TYPE_COUNT; ++i) {
        const IfcType t(static_cast<IfcType::Variant>(i));
        const std::string_view upper = t.as_str();
        ASSERT_EQ(IfcType::from_str(upper), t) << upper;
        ASSERT_EQ(IfcType::from_str(t.name()), t) << upper;
        ASSERT_EQ(IfcType::from_id(t.id()), std::optional<IfcType>(t)) << upper;
        ASSERT_EQ(t.id(), gen::type_id(upper));
        ASSERT_EQ(t.name().size(), upper.size());
        ASSERT_TRUE(t.name().starts_with("Ifc")) << upper;
        ids.insert(t.id());
    }
    EXPECT_EQ(ids.size(), 1021u);
}

TEST(IfcTypeLookup, OlderOnlyNamesAreUnionMembersOutsideAll) {
    const IfcType t = IfcType::from_str("IFCBUILDINGELEMENT");
    EXPECT_EQ(t, IfcType::IfcBuildingElement);
    EXPECT_FALSE(t.is_ifc4x3());
    EXPECT_TRUE(std::find(IfcType::ALL.begin(), IfcType::ALL.end(), IfcType::IfcBuildingElement) ==
                IfcType::ALL.end());
}

TEST(IfcTypeLookup, AllListsTheIfc4x3TypesInExpressNameOrder) {
    ASSERT_EQ(IfcType::ALL.size(), 876u);
    EXPECT_EQ(IfcType(IfcType::ALL.front()).name(), "IfcActionRequest");
    EXPECT_EQ(IfcType(IfcType::ALL.back()).name(), "IfcZone");
    for (std::size_t i = 1; i < IfcType::ALL.size(); ++i)
        ASSERT_LT(IfcType(IfcType::ALL[i - 1]).name(), IfcType(IfcType::ALL[i]).name());
    auto at = [](IfcType::Variant v) {
        return std::find(IfcType::ALL.begin(), IfcType::ALL.end(), v) - IfcType::ALL.begin();
    };
    EXPECT_LT(at(IfcType::IfcBSplineCurve), at(IfcType::IfcBeam));
    EXPECT_LT(at(IfcType::IfcSIUnit), at(IfcType::IfcSanitaryTerminal));
    for (IfcType t : IfcType::ALL) ASSERT_TRUE(t.is_ifc4x3()) << t.name();
}

TEST(IfcTypeLookup, PerSchemaEnumerationsHoldOnlyTheirOwnNames) {
    using Ifc2x3 = gen::ifc2x3::schema::IfcType;
    using Ifc4 = gen::ifc4::schema::IfcType;
    EXPECT_TRUE(Ifc2x3::from_str("IFCFAN").is_unknown());
    EXPECT_TRUE(Ifc2x3::from_str("IFCBUILTELEMENT").is_unknown());
    EXPECT_EQ(Ifc2x3::from_str("ifcwall"), Ifc2x3::IfcWall);
    EXPECT_EQ(Ifc4::from_str("IFCBUILDINGELEMENT"), Ifc4::IfcBuildingElement);
    EXPECT_TRUE(Ifc4::from_str("IFCALIGNMENT2DVERTICAL").is_unknown());
    EXPECT_EQ(Ifc4::from_str("IFCALIGNMENT2DVERTICAL").as_str(), "IFCALIGNMENT2DVERTICAL");
    EXPECT_EQ(Ifc4::from_canonical_name("IfcWall"), std::nullopt);
    EXPECT_EQ(Ifc4::from_canonical_name("IFCFAN"), std::optional<Ifc4>(Ifc4::IfcFan));
    EXPECT_EQ(Ifc4::from_str("IFCWALL").known_as_str(), std::optional<std::string_view>("IFCWALL"));
    EXPECT_EQ(Ifc4::from_str("IFCNOTHING").known_as_str(), std::nullopt);
    EXPECT_EQ(gen::ifc4x1::schema::IfcType::from_str("IfcAlignment2DVertical"),
              gen::ifc4x1::schema::IfcType::IfcAlignment2DVertical);
    EXPECT_TRUE(gen::ifc4x2::schema::IfcType::from_str("IfcBuiltElement").is_unknown());
}

template <class Enum>
void expect_every_name_round_trips(std::size_t count) {
    ASSERT_EQ(static_cast<std::size_t>(Enum::UNKNOWN_NUMBER), count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const Enum t(static_cast<typename Enum::Variant>(i));
        ASSERT_EQ(Enum::from_str(t.as_str()), t) << t.as_str();
        ASSERT_EQ(IfcType::from_str(t.as_str()).as_str(), t.as_str()) << "not in the union";
    }
}

TEST(IfcTypeLookup, EveryPerSchemaNameRoundTripsAndIsInTheUnion) {
    expect_every_name_round_trips<gen::ifc2x3::schema::IfcType>(653);
    expect_every_name_round_trips<gen::ifc4::schema::IfcType>(776);
    expect_every_name_round_trips<gen::ifc4x1::schema::IfcType>(801);
    expect_every_name_round_trips<gen::ifc4x2::schema::IfcType>(816);
}

TEST(IfcTypeLookup, UnknownEqualityCopyAndHash) {
    const IfcType unknown_wall = IfcType::from_unknown({"IFCWALL", 0x8E89F962u});
    EXPECT_NE(unknown_wall, IfcType::IfcWall);
    EXPECT_EQ(unknown_wall.as_str(), "IFCWALL");
    EXPECT_NE(IfcType::from_str("IFCWALL "), IfcType::IfcWall);

    const IfcType original = IfcType::from_str("IFCSOLIDSTRATUM");
    const IfcType copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.unknown(), original.unknown());
    EXPECT_NE(copy.unknown()->name.data(), original.unknown()->name.data());
    EXPECT_NE(original, IfcType::from_str("IFCVOIDSTRATUM"));

    std::hash<IfcType> hash;
    EXPECT_EQ(hash(copy), hash(original));
    EXPECT_EQ(hash(IfcType::from_str("ifcwall")), hash(IfcType::IfcWall));

    IfcType moved_from = IfcType::from_str("IFCSOLIDSTRATUM");
    const IfcType moved = std::move(moved_from);
    EXPECT_EQ(moved, original);
}

TEST(IfcTypeLookup, TypeIdIsTheStandardCrc32) {
    EXPECT_EQ(gen::type_id("123456789"), 0xCBF43926u);
    EXPECT_EQ(gen::type_id(""), 0u);
    EXPECT_EQ(gen::type_id("IFCWALL"), 0x8E89F962u);
}
