/*
 * Pins down how entity names are sorted by two flags, geometry and representationless spatial
 * container. The ready-made table is checked against sampled rows, exact totals and the generated
 * flags; names outside it go through the compute functions, which the tests call directly as well.
 * The later tests cover the helpers around that lookup: uppercase normalisation, the step from a
 * keyword to a type, and the spatial predicate on types. No test changes state that another one
 * reads, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "compatibility.hpp"
#include <tessik/core/schema_helpers.hpp>

#include "generated/type_tables.hpp"
#include "ifc_type_test_support.hpp"

using tessik::core::IfcType;
namespace helpers = tessik::core::schema_helpers;
using helpers::TypeClassification;

TEST(TypeClassification, TableHoldsTheIfc4x3TypesAndTheStratumAliases) {
    const auto& table = helpers::classifications();
    // The totals here and below are exact, so adding or dropping a table entry fails the test even
    // when the sampled rows still match.
    EXPECT_EQ(table.size(), 879u);
    struct Case {
        const char* name;
        TypeClassification want;
    };
    const Case cases[] = {
        {"IFCWALL", {true, false}},
        {"IFCSITE", {false, true}},
        {"IFCSPACE", {false, true}},
        {"IFCBUILDINGSTOREY", {false, true}},
        {"IFCPROJECT", {false, false}},
        {"IFCDOOR", {true, false}},
        {"IFCOPENINGELEMENT", {true, false}},
        {"IFCANNOTATION", {true, false}},
        {"IFCBUILDINGELEMENTPROXY", {true, false}},
        {"IFCWALLTYPE", {false, false}},
        {"IFCSOLIDSTRATUM", {true, false}},
        {"IFCVOIDSTRATUM", {true, false}},
        {"IFCWATERSTRATUM", {true, false}},
    };
    for (const Case& c : cases) {
        const auto hit = table.find(c.name);
        // Stops the test on a missing name, because the next line would otherwise dereference
        // end().
        ASSERT_NE(hit, table.end()) << c.name;
        EXPECT_EQ(hit->second, c.want) << c.name;
    }
    std::size_t geometry = 0, spatial = 0;
    for (const auto& [name, flags] : table) {
        // A bool adds as 0 or 1, so each sum counts the entries that carry the flag.
        geometry += flags.has_geometry;
        spatial += flags.is_representationless_spatial_container;
        // The flags exclude each other. An entry may still have neither, as IFCPROJECT and
        // IFCWALLTYPE do.
        EXPECT_FALSE(flags.has_geometry && flags.is_representationless_spatial_container) << name;
    }
    EXPECT_EQ(geometry, 197u);
    EXPECT_EQ(spatial, 20u);
    EXPECT_EQ(table.count("IFCEQUIPMENTELEMENT"), 0u);
    // Two calls must yield the same object, so references to the table can be compared and kept.
    EXPECT_EQ(&table, &helpers::classifications());
}

TEST(TypeClassification, TableAgreesWithTheGeneratorsDerivation) {
    const auto& table = helpers::classifications();
    for (IfcType t : IfcType::ALL) {
        // The generated byte packs both flags: bit 0 is geometry, bit 1 the spatial container, so
        // 1 means {true, false} and 2 means {false, true}. The array is indexed by the
        // enumerator's value, so its order has to follow the enum.
        const std::uint8_t want =
            tessik::core::generated::schema::CLASSIFICATION_FLAGS[static_cast<int>(t.variant())];
        // at() throws for a name without a row, so the loop also proves that the table covers the
        // whole of IfcType::ALL.
        const auto& got = table.at(t.as_str());
        ASSERT_EQ(got.has_geometry, (want & 1) != 0) << t.name();
        ASSERT_EQ(got.is_representationless_spatial_container, (want & 2) != 0) << t.name();
    }
}

TEST(TypeClassification, NamesOutsideTheTableAreComputed) {
    EXPECT_TRUE(helpers::compute_has_geometry("IFCEQUIPMENTELEMENT"));
    EXPECT_FALSE(helpers::compute_is_representationless_spatial_container("IFCEQUIPMENTELEMENT"));
    EXPECT_TRUE(helpers::has_geometry_by_name("IfcEquipmentElement"));
    struct Case {
        const char* name;
        bool want;
    };
    // The compute function takes the name as spelled: IFCSOLIDSTRATUM has geometry,
    // IfcSolidStratum does not. IFCREINFORCED is accepted while the one letter shorter
    // IFCREINFORCE is refused, which fixes where the match on that stem ends.
    const Case cases[] = {
        {"IFCREINFORCINGTHING", true},
        {"IFCREINFORCED", true},
        {"IFCREINFORCE", false},
        {"IfcSolidStratum", false},
        {"IFCSOLIDSTRATUM", true},
        {"IFCNOTHING", false},
        {"IFCPROXY", true},
    };
    for (const Case& c : cases) EXPECT_EQ(helpers::compute_has_geometry(c.name), c.want) << c.name;
    // The by-name lookup accepts mixed and lower case, unlike the compute function above, which
    // gave false for this same spelling.
    EXPECT_TRUE(helpers::has_geometry_by_name("IfcSolidStratum"));
    EXPECT_TRUE(helpers::has_geometry_by_name("ifcwall"));
    EXPECT_FALSE(helpers::has_geometry_by_name("ifcsite"));
    EXPECT_FALSE(tessik::core::compatibility::is_exporter_stratum_alias("IfcSolidStratum"));
    EXPECT_TRUE(tessik::core::compatibility::is_exporter_stratum_alias("IFCWATERSTRATUM"));
    EXPECT_FALSE(helpers::compute_is_representationless_spatial_container("IFCSOLIDSTRATUM"));
    EXPECT_FALSE(helpers::compute_is_representationless_spatial_container("IFCNOTHING"));
}

TEST(TypeClassification, NormaliseUppercaseCopiesOnlyWhenNeeded) {
    const std::string_view upper = "IFCWALL";
    const auto same = helpers::normalise_uppercase(upper);
    // Text that is already uppercase is handed back as a view of the caller's own characters, so
    // it must outlive the result.
    EXPECT_FALSE(same.is_copy());
    EXPECT_EQ(same.view().data(), upper.data());
    const auto copied = helpers::normalise_uppercase("IfcWall_2d\xC3\xA9");
    EXPECT_TRUE(copied.is_copy());
    // Letters a to z are raised; the digit, the underscore and the two bytes outside ASCII pass
    // through unchanged.
    EXPECT_EQ(copied.view(), "IFCWALL_2D\xC3\xA9");
}

TEST(TypeClassification, TypeProductsByKeyword) {
    struct Case {
        const char* keyword;
        std::optional<IfcType> want;
    };
    // A TYPE or STYLE ending is not enough: IFCTASKTYPE and IFCSURFACESTYLE end that way and still
    // give nothing. The short and empty keywords check that cutting a prefix or suffix copes with
    // text that has nothing else in it.
    const Case cases[] = {
        {"IFCWALLTYPE", IfcType::IfcWallType},
        {"IfcWallType", IfcType::IfcWallType},
        {"IFCDOORSTYLE", IfcType::IfcDoorStyle},
        {"IFCWINDOWSTYLE", IfcType::IfcWindowStyle},
        {"IFCTYPEPRODUCT", std::nullopt},
        {"IFCSURFACESTYLE", std::nullopt},
        {"IFCTASKTYPE", std::nullopt},
        {"IFCRELDEFINESBYTYPE", std::nullopt},
        {"TYPE", std::nullopt},
        {"STYLE", std::nullopt},
        {"IFC", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(helpers::type_product_ifc_type(c.keyword), c.want) << c.keyword;
    EXPECT_EQ(helpers::ifc_type_from_keyword("ifcwall"), IfcType::IfcWall);
    // A stratum alias has a row in the classification table but no IfcType of its own.
    EXPECT_TRUE(helpers::ifc_type_from_keyword("IFCSOLIDSTRATUM").is_unknown());
}

TEST(TypeClassification, NonGeometricSpatialTypes) {
    for (IfcType t : {IfcType(IfcType::IfcBuildingStorey), IfcType(IfcType::IfcFacility),
                      IfcType(IfcType::IfcExternalSpatialElement)})
        EXPECT_TRUE(helpers::is_non_geometric_spatial(t)) << t.name();
    EXPECT_FALSE(helpers::is_non_geometric_spatial(IfcType::IfcWall));
    EXPECT_FALSE(helpers::is_non_geometric_spatial(IfcType::from_str("IFCSOLIDSTRATUM")));
}
