// Georeferencing: the candidate keywords, the record built from the reader's result (rotation,
// source, model-to-map matrix), its JSON form, and the georeferencing samples processed whole.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "georeferencing.hpp"
#include "processing_test_support.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::IfcType;
using tessik::core::georef::GeoReference;
using tessik::core::georef::GeoRefSource;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;

TEST(Georeferencing, CandidateKeywords) {
    // Letter case does not matter, and the scaled conversion is reported as the plain one. Apart
    // from that the whole keyword has to match: one extra letter, as in IFCSITES, or an empty
    // keyword gives no type.
    const std::pair<const char*, std::optional<IfcType>> cases[] = {
        {"IFCSITE", IfcType(IfcType::IfcSite)},
        {"IFCPROJECT", IfcType(IfcType::IfcProject)},
        {"IFCPROPERTYSET", IfcType(IfcType::IfcPropertySet)},
        {"IFCPROJECTEDCRS", IfcType(IfcType::IfcProjectedCRS)},
        {"IfcMapConversion", IfcType(IfcType::IfcMapConversion)},
        {"IFCMAPCONVERSIONSCALED", IfcType(IfcType::IfcMapConversion)},
        {"IFCGEOGRAPHICCRS", IfcType(IfcType::IfcGeographicCRS)},
        {"IFCWELLKNOWNTEXT", IfcType(IfcType::IfcWellKnownText)},
        {"IFCRIGIDOPERATION", IfcType(IfcType::IfcRigidOperation)},
        {"IFCMAPCONVERSIONX", std::nullopt},
        {"IFCSITES", std::nullopt},
        {"IFCWALL", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [keyword, type] : cases)
        EXPECT_EQ(georeferencing_candidate_type(keyword), type) << keyword;
}

TEST(Georeferencing, RotationSourceAndMatrixFromTheReader) {
    // The x axis (0, 1) points along north, so the angle is atan2(1, 0) = 90 degrees. The matrix
    // is stored column by column with the translation in elements 12 to 14: the model point (1, 0,
    // 0) lands at (500000, 5000001, 50).
    GeoReference turned;
    turned.eastings = 500000;
    turned.northings = 5000000;
    turned.orthogonal_height = 50;
    turned.x_axis_abscissa = 0;
    turned.x_axis_ordinate = 1;
    turned.source = GeoRefSource::MapConversion;
    const Georeferencing g = georeferencing_from_reference(turned);
    EXPECT_EQ(g.rotation_degrees, 90.0);
    EXPECT_EQ(g.source, "mapConversion");
    EXPECT_EQ(g.transform_matrix, (std::array<double, 16>{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0,
                                                          500000, 5000000, 50, 1}));

    // Each axis is scaled by the common scale times its own factor: 0.5 * 2 = 1, 0.5 * 3 = 1.5 and
    // 0.5 * 4 = 2 on the diagonal. Element 15 stays 1, so the scale does not reach the homogeneous
    // coordinate.
    GeoReference scaled;
    scaled.scale = 0.5;
    scaled.factor_x = 2;
    scaled.factor_y = 3;
    scaled.factor_z = 4;
    const Georeferencing s = georeferencing_from_reference(scaled);
    EXPECT_EQ(s.transform_matrix[0], 1.0);
    EXPECT_EQ(s.transform_matrix[5], 1.5);
    EXPECT_EQ(s.transform_matrix[10], 2.0);
    EXPECT_EQ(s.transform_matrix[15], 1.0);
    // The reference names no source here, and the record then leaves it unset instead of choosing
    // a default.
    EXPECT_FALSE(s.source);

    const std::pair<GeoRefSource, const char*> sources[] = {
        {GeoRefSource::MapConversion, "mapConversion"},
        {GeoRefSource::EpsetMapConversion, "ePSetMapConversion"},
        {GeoRefSource::SiteLocation, "siteLocation"},
        {GeoRefSource::RigidOperation, "rigidOperation"},
    };
    for (const auto& [source, name] : sources) {
        GeoReference r;
        r.source = source;
        EXPECT_EQ(georeferencing_from_reference(r).source, name);
    }
}

TEST(Georeferencing, JsonMembersInByteOrder) {
    GeoReference bare;
    bare.source = GeoRefSource::SiteLocation;
    // JSON has no NaN, so this value shows how an unrepresentable number is written, both in its
    // own member and in the matrix that is computed from it.
    bare.eastings = std::numeric_limits<double>::quiet_NaN();
    const auto json =
        nlohmann::json::parse(georeferencing_json(georeferencing_from_reference(bare)));
    std::vector<std::string> names;
    for (const auto& [name, value] : json.items()) names.push_back(name);
    // The complete list for a reference without texts, so an added or dropped member fails here.
    // nlohmann::json keeps object members sorted by key, hence the expected names have to be
    // listed in sorted order too.
    EXPECT_EQ(names,
              (std::vector<std::string>{"eastings", "factor_x", "factor_y", "factor_z", "northings",
                                        "orthogonal_height", "rotation_degrees", "scale", "source",
                                        "transform_matrix", "x_axis_abscissa", "x_axis_ordinate"}));
    EXPECT_TRUE(json["eastings"].is_null()) << "a NaN is null";
    // Element 12 holds the eastings, so the NaN passes into the matrix. The array still keeps its
    // 16 entries.
    EXPECT_TRUE(json["transform_matrix"][12].is_null());
    EXPECT_EQ(json["transform_matrix"].size(), 16u);
    EXPECT_EQ(json["source"], "siteLocation");

    GeoReference full = bare;
    full.crs_name = "EPSG:25832";
    full.map_unit = "METRE";
    full.map_unit_scale = 1.0;
    const auto with_texts =
        nlohmann::json::parse(georeferencing_json(georeferencing_from_reference(full)));
    EXPECT_EQ(with_texts["crs_name"], "EPSG:25832");
    EXPECT_EQ(with_texts["map_unit_scale"], 1.0);
    EXPECT_FALSE(with_texts.contains("map_zone")) << "absent texts are left out, never null";
}

TEST(Georeferencing, NoCandidateNoGeoreferencing) {
    RecordingSink sink;
    // The only entity is a wall, which is not one of the candidate types, so the record stays
    // absent instead of being filled with zeros.
    const ProcessingResult r =
        process(ifc_file("#1=IFCWALL('w',$,$,$,$,$,$,$,$);\n"), ProcessingRequest{}, sink);
    EXPECT_FALSE(r.metadata.georeferencing);
}

// The samples' map conversions and rigid operation come back as the files write them.
TEST(Georeferencing, SamplesCarryTheirConversion) {
    TESSIK_REQUIRE_SHARED_IFC();
    struct Case {
        const char* file;
        const char* crs;
        double eastings, northings, height, abscissa, ordinate, scale;
        const char* source;
    };
    // The expected numbers are compared exactly below, so they have to be written with the same
    // decimals as in the files. The rigid operation row expects the direction (1, 0) and the scale
    // 1.
    const Case cases[] = {
        {"geographic-referencing-gk.ifc", "EPSG:31467", 3458715.92, 5439966.65, 113.7,
         0.270600445976, 0.962691746426, 1000.0, "mapConversion"},
        {"geographic-referencing-utm.ifc", "EPSG:25832", 458657.30, 5438232.25, 113.7,
         0.270600445976, 0.962691746426, 1000.0, "mapConversion"},
        {"geographic-referencing-rigid-operation.ifc", "EPSG:4258", 14.0902217, 46.3623297, 475.0,
         1.0, 0.0, 1.0, "rigidOperation"},
    };
    for (const Case& c : cases) {
        const std::string bytes =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / c.file);
        RecordingSink sink;
        const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
        // Fatal, as the next line dereferences the record.
        ASSERT_TRUE(r.metadata.georeferencing) << c.file;
        const Georeferencing& g = *r.metadata.georeferencing;
        EXPECT_EQ(g.crs_name, c.crs) << c.file;
        EXPECT_EQ(g.eastings, c.eastings) << c.file;
        EXPECT_EQ(g.northings, c.northings) << c.file;
        EXPECT_EQ(g.orthogonal_height, c.height) << c.file;
        EXPECT_EQ(g.scale, c.scale) << c.file;
        // The direction is the written one made a unit vector.
        const double length = std::hypot(c.abscissa, c.ordinate);
        // The written components have twelve decimals, so their length can differ from 1 by more
        // than the tolerance of 1e-15; the expected value needs the division.
        EXPECT_NEAR(g.x_axis_abscissa, c.abscissa / length, 1e-15) << c.file;
        EXPECT_NEAR(g.x_axis_ordinate, c.ordinate / length, 1e-15) << c.file;
        // An angle does not depend on the length of the vector, so the written components serve
        // unchanged: about 74.3 degrees for the two map conversions and 0 for the rigid operation.
        EXPECT_NEAR(g.rotation_degrees, std::atan2(c.ordinate, c.abscissa) * 180 / M_PI, 1e-12)
            << c.file;
        EXPECT_EQ(g.source, c.source) << c.file;
        // The translation is the eastings as written, not multiplied by the scale, which is 1000
        // in two of the samples.
        EXPECT_EQ(g.transform_matrix[12], c.eastings) << c.file;
        const auto json = nlohmann::json::parse(georeferencing_json(g));
        EXPECT_EQ(json["crs_name"], c.crs) << c.file;
    }
}

} // namespace
