// The label entry points select the release from a FILE_SCHEMA label.
#include <gtest/gtest.h>

#include "tessik/core/generated/schema_registry.hpp"

namespace registry = tessik::core::generated::schema_registry;

// The label picks the release before the type is looked up. IFC2X2 selects none, so the attribute
// list is nullopt and even IfcWall under itself is false.
TEST(SchemaRegistryLabels, LabelsSelectTheRelease) {
    const auto latest = registry::attribute_names_for_schema("IFC4X3_ADD2", "IfcWall");
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->size(), 9u);
    const auto oldest = registry::attribute_names_for_schema("IFC2X3", "IfcWall");
    ASSERT_TRUE(oldest.has_value());
    EXPECT_EQ(oldest->size(), 8u);
    EXPECT_EQ(registry::attribute_names_for_schema("IFC2X2", "IfcWall"), std::nullopt);
    EXPECT_EQ(registry::attribute_names_for_schema("IFC4", "IfcWall\xC3\xA9"), std::nullopt);
    // The same question is true under IFC4 and false under IFC4X3, where IfcWall no longer has
    // IfcBuildingElement above it, so this pair fails if the label is ignored.
    EXPECT_TRUE(registry::is_subtype_of_for_schema("IFC4", "IfcWall", "IfcBuildingElement"));
    EXPECT_FALSE(registry::is_subtype_of_for_schema("IFC4X3", "IfcWall", "IfcBuildingElement"));
    EXPECT_FALSE(registry::is_subtype_of_for_schema("IFC2X2", "IfcWall", "IfcWall"));
    EXPECT_FALSE(registry::is_subtype_of_for_schema("IFC4", "IfcWall\xC3\xA9", "IfcWall"));
}
