// Item types map to the built-in processor families; every other type has none.
#include <gtest/gtest.h>

#include "tessik/geometry/router/builtin_family.hpp"

namespace {

using tessik::core::IfcType;
using namespace tessik::geometry::router::processor;

// The number in each row is the family's index, the same one that family_types, create and the
// registry's slots are addressed by, so renumbering a family breaks more than this table.
TEST(ProcessorFamilies, TypesMapToTheirFamily) {
    struct Case {
        const char* type;
        std::optional<std::uint8_t> family;
    };
    // Families 0 to 20 have one row each, one of them in capitals because from_str reads that
    // spelling too. IfcExtrudedAreaSolidTaperedX would catch a lookup that matches on a prefix.
    const Case cases[] = {
        {"IfcExtrudedAreaSolid", 0},
        {"IFCEXTRUDEDAREASOLIDTAPERED", 1},
        {"IfcTriangulatedIrregularNetwork", 2},
        {"IfcPolygonalFaceSet", 3},
        {"IfcFacetedBrepWithVoids", 4},
        {"IfcBooleanClippingResult", 5},
        {"IfcSweptDiskSolid", 6},
        {"IfcRevolvedAreaSolid", 7},
        {"IfcFixedReferenceSweptAreaSolid", 8},
        {"IfcSectionedSolidHorizontal", 9},
        {"IfcAdvancedBrep", 10},
        {"IfcRationalBSplineSurfaceWithKnots", 11},
        {"IfcShellBasedSurfaceModel", 12},
        {"IfcFaceBasedSurfaceModel", 13},
        {"IfcBlock", 14},
        {"IfcSphere", 15},
        {"IfcCsgSolid", 16},
        {"IfcAlignment", 17},
        {"IfcOrientedEdge", 18},
        {"IfcAdvancedFace", 19},
        {"IfcSurfaceOfLinearExtrusion", 20},
        // Related types without a family of their own.
        {"IfcExtrudedAreaSolidTaperedX", std::nullopt},
        {"IfcMappedItem", std::nullopt},
        {"IfcSweptAreaSolid", std::nullopt},
        {"IfcWall", std::nullopt},
        {"IfcRightCircularCylinder", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builtin_family(IfcType::from_str(c.type)), c.family) << c.type;
}

// Goes from family to types and back, so a type listed under two families fails here: the lookup
// can answer with only one of them.
TEST(ProcessorFamilies, EveryTableTypeRoundTrips) {
    std::size_t types = 0;
    for (std::uint8_t f = 0; f < BUILTIN_FAMILY_COUNT; ++f) {
        EXPECT_FALSE(family_processor_name(f).empty());
        for (const auto variant : family_types(f)) {
            EXPECT_EQ(builtin_family(IfcType(variant)), f);
            ++types;
        }
    }
    // Pins the total, since a family whose list became empty would pass the inner loop without a
    // single check.
    EXPECT_EQ(types, 30u);
    EXPECT_EQ(family_processor_name(16), "CsgSolidProcessor");
    EXPECT_TRUE(family_types(21).empty());
}

} // namespace
