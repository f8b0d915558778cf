// What replaces a record whose type the target schema lacks: a proxy keeping the product's data,
// a bare proxy (its lost values counted), or the error that stops the export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema_unrepresented.hpp"
#include "tessik/core/guid.hpp"

namespace {

using namespace tessik::exporter;
using tessik::core::guid::placeholder;

TEST(SchemaUnrepresented, ProductProxyKeepsTheProductSlots) {
    const std::string g = placeholder(12);
    struct Case {
        std::vector<std::string> values;
        std::string expected;
    };
    const Case cases[] = {
        // Name and ObjectType "$" take the keyword; the eighth value (PredefinedType) is left out.
        {{"'src'", "$", "$", "$", "$", "#5", "$", ".USERDEFINED."},
         "#12= IFCPROXY('" + g + "',$,'IFCALIGNMENT',$,'IFCALIGNMENT',#5,$,.NOTDEFINED.,$);"},
        // A Name (even blank-wrapped) is kept as written; a blank-wrapped "$" counts as "$".
        {{"'src'", "#2", " 'Axis A' ", "'d'", " $ ", "#5", "#6"},
         "#12= IFCPROXY('" + g + "',#2, 'Axis A' ,'d','IFCALIGNMENT',#5,#6,.NOTDEFINED.,$);"},
        // Missing values read as "$".
        {{"'src'", "#2"},
         "#12= IFCPROXY('" + g + "',#2,'IFCALIGNMENT',$,'IFCALIGNMENT',$,$,.NOTDEFINED.,$);"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schema_unrepresented::product_proxy("#12= ", g, "IFCALIGNMENT", c.values),
                  c.expected);
}

TEST(SchemaUnrepresented, RootedRecordBecomesBareProxyAndCountsWhatItLoses) {
    const std::string line = "  #40=IFCSPATIALZONE('abc',#2,'Zone',$,'x',#7,#8,'L',.NOTDEFINED.);";
    const std::size_t prefix = line.find('=') + 1;
    auto out = schema_unrepresented::resolve_unrepresented_entity(line, prefix, "IFCSPATIALZONE",
                                                                  "IFC2X3", 40);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->line, "  #40=IFCPROXY('" + placeholder(40) +
                             "',$,'IFCSPATIALZONE',$,$,$,$,.NOTDEFINED.,$);");
    // OwnerHistory, Name, ObjectType, placement, representation, LongName and the enumeration;
    // the GlobalId is replaced, as every proxy's is.
    EXPECT_EQ(out->dropped_values, 7u);

    auto empty = schema_unrepresented::resolve_unrepresented_entity(
        "#3=IFCSPATIALZONE('abc',$,$,*,$);", 3, "IFCSPATIALZONE", "IFC2X3", 3);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->dropped_values, 0u);
}

TEST(SchemaUnrepresented, ResourceRecordStopsTheExportWithItsName) {
    auto out = schema_unrepresented::resolve_unrepresented_entity(
        "#210=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)),$);", 5, "IFCCARTESIANPOINTLIST3D", "IFC2X3",
        210);
    ASSERT_FALSE(out.has_value());
    const std::string text = out.error().message();
    EXPECT_EQ(text, "Cannot convert #210 (IFCCARTESIANPOINTLIST3D) to IFC2X3: "
                    "IFCCARTESIANPOINTLIST3D has no representation in IFC2X3 and is not an IfcRoot "
                    "subtype, so it can be neither dropped (the referencing entity would dangle) "
                    "nor replaced with IFCPROXY (an IfcProduct, not a valid substitute for a "
                    "representation item or resource type). Remove or pre-convert this entity "
                    "before targeting IFC2X3.");
    const IoError io = schema_unrepresented::to_io_error(out.error());
    EXPECT_EQ(io.kind, IoError::Kind::InvalidData);
    EXPECT_EQ(io.message, text);
}

} // namespace
