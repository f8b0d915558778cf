/*
 * Checks the schema registry's answers about types, supertypes and attributes against known facts
 * of five IFC releases. The tests ask through SchemaVersion, and many rows put the same question
 * to two releases that must answer differently. A type or attribute that a release does not
 * declare gives nullopt, and a subtype test on it gives false. Names match whatever their ASCII
 * case.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "tessik/core/generated/schema_registry.hpp"

using tessik::core::AttributeKind;
using tessik::core::SchemaVersion;
using tessik::core::generated::schema_registry::AttributeSlotInfo;
using tessik::core::generated::schema_registry::EntityInfo;

namespace tessik::core::generated::schema_registry {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the types they print. Elsewhere they would not be found, and a failed comparison
// would show a generic dump of the value.
inline void PrintTo(const EntityInfo& info, std::ostream* os) {
    *os << "{" << info.name << ", " << info.parent.value_or("(none)") << ", "
        << (info.is_abstract ? "abstract" : "concrete") << "}";
}
inline void PrintTo(const AttributeSlotInfo& slot, std::ostream* os) {
    *os << "{index " << slot.index << ", kind " << static_cast<int>(slot.kind)
        << (slot.aggregate ? ", aggregate" : "") << (slot.optional ? ", optional" : "") << "}";
}
} // namespace tessik::core::generated::schema_registry

namespace {

// Tests that loop over this list expect the same answer from each release, so a fact that holds in
// only some of them needs rows of its own.
const SchemaVersion ALL_VERSIONS[] = {SchemaVersion::Ifc2x3, SchemaVersion::Ifc4,
                                      SchemaVersion::Ifc4x1, SchemaVersion::Ifc4x2,
                                      SchemaVersion::Ifc4x3};

} // namespace

TEST(SchemaRegistry, SubtypeTestsWalkTheReleaseTree) {
    struct Case {
        SchemaVersion version;
        const char* type;
        const char* ancestor;
        bool want;
    };
    // A declared type counts as its own subtype, but an undeclared one does not, even when both
    // names are equal, as with IfcNoSuchType. The ancestor may be several levels up:
    // IfcSpaceHeater reaches IfcRoot. The dotless i literal is split in two because a hex escape
    // takes in all hex digits that follow, so the f and c of "fcwall" would otherwise join \xB1.
    const Case cases[] = {
        {SchemaVersion::Ifc4, "IfcWall", "IfcWall", true},
        {SchemaVersion::Ifc4, "IfcWall", "IfcBuildingElement", true},
        {SchemaVersion::Ifc4, "ifcwall", "IFCBUILDINGELEMENT", true},
        {SchemaVersion::Ifc4, "IfcWall", "IfcBuiltElement", false},
        {SchemaVersion::Ifc4x3, "IfcWall", "IfcBuiltElement", true},
        {SchemaVersion::Ifc4x3, "IfcWall", "IfcBuildingElement", false},
        {SchemaVersion::Ifc4x3, "IfcWall", "ifcroot", true},
        {SchemaVersion::Ifc4x3, "IfcBuildingElement", "IfcElement", false},
        {SchemaVersion::Ifc2x3, "IfcBuildingElement", "IfcElement", true},
        {SchemaVersion::Ifc2x3, "IfcProject", "IfcContext", false},
        {SchemaVersion::Ifc4x2, "IfcBuildingStorey", "IfcFacilityPart", true},
        {SchemaVersion::Ifc4x3, "IfcSpaceHeater", "IfcRoot", true},
        {SchemaVersion::Ifc4, "IfcWall", "IFCNOSUCHTYPE", false},
        {SchemaVersion::Ifc4, "IfcNoSuchType", "IfcNoSuchType", false},
        {SchemaVersion::Ifc4,
         "\xC4\xB1"
         "fcwall",
         "IFCWALL", false}, // dotless i
        {SchemaVersion::Ifc4, "IFCWALL\xC3\xA9", "IFCWALL", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.version.is_subtype_of(c.type, c.ancestor), c.want)
            << c.version.file_schema_name() << ": " << c.type << " under " << c.ancestor;
}

TEST(SchemaRegistry, EntityInfoNamesTheReleaseSupertype) {
    // The expected fields are name, direct supertype and whether the type is abstract. Names come
    // back in upper case however the query was written.
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc4).entity_info("ifcwall"),
              (EntityInfo{"IFCWALL", "IFCBUILDINGELEMENT", false}));
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc4x3).entity_info("IfcWall"),
              (EntityInfo{"IFCWALL", "IFCBUILTELEMENT", false}));
    // IfcRoot is the top of its tree, so its parent is nullopt and not an empty name.
    for (SchemaVersion v : ALL_VERSIONS)
        EXPECT_EQ(v.entity_info("IfcRoot"), (EntityInfo{"IFCROOT", std::nullopt, true}))
            << v.file_schema_name();
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc4x3).entity_info("IfcDoorStyle"), std::nullopt);
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc2x3).entity_info("IfcFan"), std::nullopt);
    // The supertype is the same in both releases but the abstract flag is not: concrete in Ifc4x2,
    // abstract in Ifc4x3. An entry therefore cannot be shared between releases by name alone.
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc4x2).entity_info("IfcFacilityPart"),
              (EntityInfo{"IFCFACILITYPART", "IFCSPATIALSTRUCTUREELEMENT", false}));
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc4x3).entity_info("IfcFacilityPart"),
              (EntityInfo{"IFCFACILITYPART", "IFCSPATIALSTRUCTUREELEMENT", true}));
}

TEST(SchemaRegistry, AttributeSlotsByName) {
    struct Case {
        SchemaVersion version;
        const char* type;
        const char* attribute;
        std::optional<AttributeSlotInfo> want;
    };
    // A slot is written as index, kind, aggregate, optional. The index counts from zero and
    // includes inherited attributes, so GlobalId of IfcWall is 0 and its own PredefinedType is 8.
    // Slot 1 of IfcPropertySingleValue is called Description in Ifc4 and Specification in Ifc4x3,
    // so a name found in one release may be absent in another. GlobalIdX shows that a matching
    // prefix is not enough.
    const Case cases[] = {
        {SchemaVersion::Ifc4, "IfcWall", "predefinedtype",
         AttributeSlotInfo{8, AttributeKind::Enum, false, true}},
        {SchemaVersion::Ifc2x3, "IfcWall", "PredefinedType", std::nullopt},
        {SchemaVersion::Ifc4, "IfcGrid", "UAxes",
         AttributeSlotInfo{7, AttributeKind::EntityRefList, true, false}},
        {SchemaVersion::Ifc4, "IfcGrid", "WAxes",
         AttributeSlotInfo{9, AttributeKind::EntityRefList, true, true}},
        {SchemaVersion::Ifc4x3, "IfcPropertySingleValue", "Description", std::nullopt},
        {SchemaVersion::Ifc4x3, "IfcPropertySingleValue", "Specification",
         AttributeSlotInfo{1, AttributeKind::String, false, true}},
        {SchemaVersion::Ifc4, "IfcPropertySingleValue", "Description",
         AttributeSlotInfo{1, AttributeKind::String, false, true}},
        {SchemaVersion::Ifc4, "IfcPropertySingleValue", "NominalValue",
         AttributeSlotInfo{2, AttributeKind::ValueSelect, true, true}},
        {SchemaVersion::Ifc4x3, "IfcCurve", "Name", std::nullopt},
        {SchemaVersion::Ifc4, "IfcWall", "GlobalId",
         AttributeSlotInfo{0, AttributeKind::String, false, false}},
        {SchemaVersion::Ifc4, "IfcWall", "GlobalIdX", std::nullopt},
        {SchemaVersion::Ifc4, "IfcWall\xC3\xA9", "GlobalId", std::nullopt},
        {SchemaVersion::Ifc2x3, "IfcOwnerHistory", "CreationDate",
         AttributeSlotInfo{7, AttributeKind::Integer, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.version.attribute(c.type, c.attribute), c.want)
            << c.version.file_schema_name() << ": " << c.type << "." << c.attribute;
}

TEST(SchemaRegistry, AttributeListsArePresentExactlyForDeclaredTypes) {
    const SchemaVersion ifc4x3 = SchemaVersion::Ifc4x3;
    const SchemaVersion ifc4 = SchemaVersion::Ifc4;
    // IfcCurve is declared but has no attributes, which gives an empty list. IfcDoorStyle is not
    // declared in Ifc4x3, which gives nullopt. Code that treats the two alike would lose the
    // difference between "no attributes" and "no such type".
    const auto curve = ifc4x3.attribute_names("IfcCurve");
    ASSERT_TRUE(curve.has_value());
    EXPECT_TRUE(curve->empty());
    EXPECT_EQ(ifc4x3.attribute_names("IfcDoorStyle"), std::nullopt);
    ASSERT_TRUE(ifc4.attribute_names("IfcDoorStyle").has_value());
    EXPECT_EQ(ifc4.attribute_names("IfcDoorStyle")->size(), 12u);
    EXPECT_EQ(ifc4x3.attribute_names("IfcWall")->size(), 9u);
    EXPECT_EQ(SchemaVersion(SchemaVersion::Ifc2x3).attribute_names("IFCWALL")->size(), 8u);
    const auto layout = ifc4.attribute_layout("IfcSite");
    ASSERT_TRUE(layout.has_value());
    // Names and flags run in parallel, one entry per attribute, so flags[9] belongs to the tenth
    // attribute of IfcSite.
    EXPECT_EQ(layout->names.size(), layout->flags.size());
    EXPECT_EQ(layout->flags[9], 0x32);
}

TEST(SchemaRegistry, NonAsciiTypeNamesAreNeverDeclared) {
    // Upper-cases to IFCWALL under full Unicode rules, but the registry takes names as written
    // in ASCII.
    const char* names[] = {"\xC4\xB1"
                           "fcwall",
                           "IFCWALL\xC3\xA9", "\xFF"};
    // The last name is a lone 0xFF byte, which is not valid UTF-8, so lookups must also cope with
    // bytes that form no character. All five lookups are tried, since each one takes a type name.
    for (SchemaVersion v : ALL_VERSIONS) {
        for (const char* name : names) {
            EXPECT_EQ(v.entity_info(name), std::nullopt);
            EXPECT_FALSE(v.attribute_layout(name).has_value());
            EXPECT_EQ(v.attribute_names(name), std::nullopt);
            EXPECT_EQ(v.attribute(name, "GlobalId"), std::nullopt);
            EXPECT_FALSE(v.is_subtype_of(name, name));
        }
    }
}

TEST(SchemaRegistry, Ifc4x3ResolvesOnlyItsOwnTypes) {
    const SchemaVersion ifc4x3 = SchemaVersion::Ifc4x3;
    // Names from older releases are not mapped to their successors: IfcBuildingElement gives
    // nullopt here and not the entry of IfcBuiltElement.
    for (const char* older : {"IfcBuildingElement", "IfcDoorStyle", "IfcBeamStandardCase",
                              "IfcCalendarDate", "IfcAlignment2DHorizontal"})
        EXPECT_EQ(ifc4x3.entity_info(older), std::nullopt) << older;
    for (const char* latest : {"IfcBuiltElement", "IfcMapConversionScaled", "IfcWellKnownText",
                               "IfcGeographicCRS", "IfcQuantityNumber", "IfcZone"})
        EXPECT_TRUE(ifc4x3.entity_info(latest).has_value()) << latest;
}
