// Type renames between schemas, the attribute renames, and the plan each (type, source, target)
// gets; the tables come from the schema registry, so these cases pin how the rules read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "schema_plan.hpp"
#include "schema_rename.hpp"
#include "schema_unrepresented.hpp"

namespace {

using namespace tessik::exporter;
using schema_plan::PlanKind;

TEST(SchemaRename, RenameTypeCases) {
    struct Case {
        const char* keyword;
        const char* source;
        const char* target;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // The MEP mapping wins before the chained downgrade.
        {"IFCDISTRIBUTIONBOARD", "IFC4X3", "IFC2X3", "IFCELECTRICDISTRIBUTIONPOINT"},
        {"IFCDISTRIBUTIONBOARD", "IFC4X3", "IFC4", "IFCELECTRICDISTRIBUTIONBOARD"},
        {"IFCDISTRIBUTIONBOARD", "IFC4X3", "IFC4X3", std::nullopt},
        {"IFCROADPART", "IFC4X3", "IFC2X3", "IFCBUILDINGSTOREY"},
        // Chained: 4X3 -> 4 has no name, 4 -> 2X3 has one.
        {"IFCCHIMNEY", "IFC4X3", "IFC2X3", "IFCBUILDINGELEMENTPROXY"},
        // Chained: the IFC4 name has no IFC2X3 name of its own, so the IFC4 name stays.
        {"IFCMOBILETELECOMMUNICATIONSAPPLIANCE", "IFC5", "IFC4", "IFCCOMMUNICATIONSAPPLIANCE"},
        {"IFCCAISSONFOUNDATION", "IFC5", "IFC2X3", "IFCFOOTING"},
        {"IFCDOORTYPE", "IFC4", "IFC2X3", "IFCDOORSTYLE"},
        {"IFCDOORTYPE", "IFC4", "IFC4X3", std::nullopt},
        {"IFCAIRTERMINAL", "IFC4", "IFC2X3", "IFCFLOWTERMINAL"},
        {"IFCELECTRICDISTRIBUTIONPOINT", "IFC2X3", "IFC4", "IFCELECTRICDISTRIBUTIONBOARD"},
        {"IFCEQUIPMENTELEMENT", "IFC2X3", "IFC4X3", "IFCBUILDINGELEMENTPROXY"},
        {"IFCGASTERMINALTYPE", "IFC2X3", "IFC5", "IFCBURNERTYPE"},
        {"IFCGASTERMINALTYPE", "IFC2X3", "IFC2X3", std::nullopt},
        {"IFCWALL", "IFC2X3", "IFC4", std::nullopt},
        // Byte for byte: a lower-case keyword is not renamed.
        {"ifcdoortype", "IFC4", "IFC2X3", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = schema_convert::rename_type(c.keyword, c.source, c.target);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected)
            << c.keyword << " " << c.source << " -> " << c.target;
    }
}

TEST(SchemaRename, NewerNameOnlyForTheListedType) {
    EXPECT_EQ(schema_renames::newer_name("IFCSTAIRFLIGHT", "NumberOfRiser"), "NumberOfRisers");
    EXPECT_EQ(schema_renames::newer_name("IFCWORKPLAN", "WorkControlType"), "PredefinedType");
    EXPECT_EQ(schema_renames::newer_name("IFCSTAIR", "NumberOfRiser"), "NumberOfRiser");
    EXPECT_EQ(schema_renames::newer_name("IFCSTAIRFLIGHT", "RiserHeight"), "RiserHeight");
}

TEST(SchemaRename, SkipsPositioningTypesBelowIfc4x3) {
    EXPECT_TRUE(schema_convert::should_skip_entity("IFCALIGNMENT", "IFC4"));
    EXPECT_TRUE(schema_convert::should_skip_entity("IFCLINEARPOSITIONINGELEMENT", "IFC2X3"));
    EXPECT_FALSE(schema_convert::should_skip_entity("IFCALIGNMENT", "IFC4X3"));
    EXPECT_FALSE(schema_convert::should_skip_entity("IFCALIGNMENT", "IFC5"));
    EXPECT_FALSE(schema_convert::should_skip_entity("IfcAlignment", "IFC4"));
    EXPECT_FALSE(schema_convert::should_skip_entity("IFCALIGNMENTHORIZONTALSEGMENT", "IFC4"));
}

TEST(SchemaRename, HasRepresentation) {
    using schema_unrepresented::has_representation;
    EXPECT_FALSE(has_representation(false, "IFCCARTESIANPOINTLIST3D", "IFC2X3"));
    EXPECT_TRUE(has_representation(false, "IFCCARTESIANPOINT", "IFC2X3"));
    // A type missing from IFC4 is reported only for an IFC4X3 source that knows it.
    EXPECT_FALSE(has_representation(true, "IFCALIGNMENTHORIZONTALSEGMENT", "IFC4"));
    EXPECT_TRUE(has_representation(false, "IFCALIGNMENTHORIZONTALSEGMENT", "IFC4"));
    EXPECT_TRUE(has_representation(true, "IFCNOSUCHTHING", "IFC4X3"));
}

TEST(SchemaPlan, PlanCases) {
    struct Case {
        const char* keyword;
        const char* source;
        const char* target;
        PlanKind kind;
        std::optional<std::string> target_type;
    };
    const Case cases[] = {
        {"IFCDOORTYPE", "IFC4", "IFC2X3", PlanKind::Remap, "IFCDOORSTYLE"},
        {"IFCWINDOWTYPE", "IFC4", "IFC2X3", PlanKind::Remap, "IFCWINDOWSTYLE"},
        {"IFCBURNERTYPE", "IFC4", "IFC2X3", PlanKind::Keep, "IFCGASTERMINALTYPE"},
        {"IFCSTAIRFLIGHT", "IFC2X3", "IFC4", PlanKind::Pad, std::nullopt},
        {"IFCSTAIRFLIGHT", "IFC4", "IFC2X3", PlanKind::Truncate, std::nullopt},
        {"IFCWALL", "IFC4", "IFC2X3", PlanKind::Truncate, std::nullopt},
        {"IFCWALL", "IFC2X3", "IFC4", PlanKind::Pad, std::nullopt},
        {"IFCWALL", "IFC4", "IFC4X3", PlanKind::Keep, std::nullopt},
        {"IFCAIRTERMINAL", "IFC4", "IFC2X3", PlanKind::Truncate, "IFCFLOWTERMINAL"},
        {"IFCALIGNMENT", "IFC4X3", "IFC4", PlanKind::Proxy, std::nullopt},
        {"IFCCARTESIANPOINTLIST3D", "IFC4", "IFC2X3", PlanKind::Unrepresented, std::nullopt},
        {"IFCALIGNMENTHORIZONTALSEGMENT", "IFC4X3", "IFC4", PlanKind::Unrepresented,
         std::nullopt},
        {"IFCWALL", "IFC4", "IFC5", PlanKind::Keep, std::nullopt},
        // Known to the target only (no source names): keep, renamed or not.
        {"IFCELECTRICDISTRIBUTIONPOINT", "IFC4", "IFC2X3", PlanKind::Keep, std::nullopt},
        {"IFCDISTRIBUTIONBOARD", "IFC4", "IFC2X3", PlanKind::Keep,
         "IFCELECTRICDISTRIBUTIONPOINT"},
    };
    for (const Case& c : cases) {
        const schema_plan::Plan plan = schema_plan::plan_for(c.keyword, c.source, c.target);
        EXPECT_EQ(plan.kind, c.kind) << c.keyword << " " << c.source << " -> " << c.target;
        EXPECT_EQ(plan.target_type ? std::optional<std::string>(std::string(*plan.target_type))
                                   : std::nullopt,
                  c.target_type)
            << c.keyword << " " << c.source << " -> " << c.target;
    }
}

TEST(SchemaPlan, DistributionBoardFrom4x3IsRemappedForIfc2x3) {
    const auto plan = schema_plan::plan_for("IFCDISTRIBUTIONBOARD", "IFC4X3", "IFC2X3");
    EXPECT_EQ(plan.target_type, std::optional<std::string_view>("IFCELECTRICDISTRIBUTIONPOINT"));
    // Nine names against ten that differ at the last source position: without the MEP mapping
    // this would be a keep.
    EXPECT_EQ(plan.kind, PlanKind::Remap);
    EXPECT_EQ(plan.source_names.size(), 9u);
    EXPECT_EQ(plan.target_names.size(), 10u);
    // Upward the same pair of lists has no reason to move values by name.
    const auto up = schema_plan::plan_for("IFCELECTRICDISTRIBUTIONPOINT", "IFC2X3", "IFC4");
    EXPECT_EQ(up.kind, PlanKind::Keep);
    EXPECT_EQ(up.target_type, std::optional<std::string_view>("IFCELECTRICDISTRIBUTIONBOARD"));
}

TEST(SchemaPlan, StairFlightPadCountsRiserAsTheSameAttribute) {
    const auto plan = schema_plan::plan_for("IFCSTAIRFLIGHT", "IFC2X3", "IFC4");
    ASSERT_EQ(plan.kind, PlanKind::Pad);
    const auto names4 = schema_convert::schema_attribute_names("IFC4", "IFCSTAIRFLIGHT");
    const auto names2 = schema_convert::schema_attribute_names("IFC2X3", "IFCSTAIRFLIGHT");
    ASSERT_TRUE(names4 && names2);
    EXPECT_EQ(plan.target_count, names4->size());
    // The names differ at one position, so only the rename makes the prefix agree.
    EXPECT_NE(std::vector<std::string_view>(names2->begin(), names2->end()),
              std::vector<std::string_view>(names4->begin(), names4->begin() + names2->size()));
}

TEST(SchemaPlan, DoorTypeRemapMovesValuesByName) {
    const auto plan = schema_plan::plan_for("IFCDOORTYPE", "IFC4", "IFC2X3");
    ASSERT_EQ(plan.kind, PlanKind::Remap);
    ASSERT_EQ(plan.source_names.size(), 13u);
    ASSERT_EQ(plan.target_names.size(), 12u);
    std::vector<std::string> values = {"'g'", "#2", "'Door'", "$", "$", "$", "$", "'tag'",
                                       "$", ".DOOR.", ".SINGLE_SWING.", ".T.", "'user'"};
    const std::string out =
        schema_convert::remap_attrs_by_name(values, plan.source_names, plan.target_names);
    // GlobalId .. Tag keep their places; OperationType and ParameterTakesPrecedence follow
    // their names to other positions; ConstructionType and Sizeable have no source value.
    EXPECT_EQ(out, "'g',#2,'Door',$,$,$,$,'tag',.SINGLE_SWING.,$,.T.,$");
    EXPECT_EQ(schema_convert::values_without_a_name(values, plan.source_names, plan.target_names),
              2u); // PredefinedType and UserDefinedOperationType; ElementType is "$"
}

TEST(SchemaConvert, RemapAndUnnamedValues) {
    const std::vector<std::string_view> source = {"A", "B", "C", "B"};
    const std::vector<std::string_view> target = {"C", "B", "D", "A"};
    const std::vector<std::string> values = {" 'a' ", "1", " $ ", "2", "extra"};
    // A later pair with the same name wins; a blank-wrapped "$" is written "$"; any other value
    // keeps its blanks; values past the names are ignored.
    EXPECT_EQ(schema_convert::remap_attrs_by_name(values, source, target), "$,2,$, 'a' ");
    EXPECT_EQ(schema_convert::values_without_a_name(values, source, target), 0u);
    const std::vector<std::string_view> only_d = {"D"};
    EXPECT_EQ(schema_convert::values_without_a_name(values, source, only_d), 3u);
    EXPECT_EQ(schema_convert::values_without_a_name(values, source, {}), 3u);
    const std::vector<std::string> starred = {"*", "", "#5"};
    EXPECT_EQ(schema_convert::values_without_a_name(starred, source, {}), 1u);
}

TEST(SchemaPlan, CacheAnswersAsPlanForPerSchemaPair) {
    schema_plan::PlanCache cache;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cache.get("IFCDOORTYPE", "IFC4", "IFC2X3"),
                  schema_plan::plan_for("IFCDOORTYPE", "IFC4", "IFC2X3"));
        EXPECT_EQ(cache.get("IFCDOORTYPE", "IFC4", "IFC4X3"),
                  schema_plan::plan_for("IFCDOORTYPE", "IFC4", "IFC4X3"));
        EXPECT_EQ(cache.get("IFCWALL", "IFC5", "IFC2X3"),
                  schema_plan::plan_for("IFCWALL", "IFC5", "IFC2X3"));
    }
    // The same keyword under two pairs is two entries, and a repeat adds none.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_NE(cache.get("IFCDOORTYPE", "IFC4", "IFC2X3").kind,
              cache.get("IFCDOORTYPE", "IFC4", "IFC4X3").kind);
}

} // namespace
