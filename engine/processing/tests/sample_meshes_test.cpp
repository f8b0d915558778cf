// Meshes that reach the sink from the sample models: the extruded wall's exact box and volume,
// every delivered mesh of the extrusion and face-set samples closed with a positive volume, and
// a cancel flag set after the first batch that stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "processing_test_support.hpp"
#include "style.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::processing::test::ifc_file;
using tessik::processing::test::RecordingSink;

struct Solid {
    std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    double volume = 0;
    bool closed = true;
    // Every edge crossed as often one way as the other: closed shells, also where several of one
    // mesh touch along an edge.
    bool shells_closed = true;
    std::size_t triangles = 0;
};

// Box, divergence-theorem volume and edge pairing of one mesh in world coordinates.
Solid measure(const MeshData& m) {
    Solid s;
    const std::size_t n = m.positions.size() / 3;
    std::vector<std::array<double, 3>> p(n);
    std::map<std::array<double, 3>, std::uint32_t> weld;
    std::vector<std::uint32_t> id(n);
    for (std::size_t v = 0; v < n; ++v) {
        for (int k = 0; k < 3; ++k) {
            p[v][k] = m.origin[k] + double(m.positions[3 * v + k]);
            s.lo[k] = std::min(s.lo[k], p[v][k]);
            s.hi[k] = std::max(s.hi[k], p[v][k]);
        }
        id[v] = weld.emplace(p[v], std::uint32_t(weld.size())).first->second;
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges, turns;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const auto& a = p[m.indices[t]];
        const auto& b = p[m.indices[t + 1]];
        const auto& c = p[m.indices[t + 2]];
        s.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) /
                    6.0;
        ++s.triangles;
        const std::uint32_t w[3] = {id[m.indices[t]], id[m.indices[t + 1]], id[m.indices[t + 2]]};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = w[k], to = w[(k + 1) % 3];
            ++edges[std::minmax(from, to)];
            turns[std::minmax(from, to)] += from < to ? 1 : -1;
        }
    }
    for (const auto& [edge, uses] : edges) s.closed = s.closed && uses == 2;
    for (const auto& [edge, turn] : turns) s.shells_closed = s.shells_closed && turn == 0;
    return s;
}

RecordingSink run_sample(const char* name, ProcessingResult* result = nullptr) {
    const std::string bytes =
        tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / name);
    RecordingSink sink;
    ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    if (result) *result = std::move(r);
    return sink;
}

TEST(SampleMeshes, ExtrudedWallBoxAndVolume) {
    TESSIK_REQUIRE_SHARED_IFC();
    ProcessingResult r;
    const RecordingSink sink = run_sample("wall-extruded-solid.ifc", &r);
    ASSERT_EQ(sink.meshes.size(), 1u);
    const MeshData& wall = sink.meshes[0];
    EXPECT_EQ(wall.ifc_type_name, "IfcWall");
    EXPECT_EQ(wall.express_id, 303u);
    EXPECT_EQ(wall.global_id, "0DWgwt6o1FOx7466fPk$jl");
    EXPECT_EQ(wall.color, (Rgba{0.85f, 0.85f, 0.85f, 1.0f}));
    const Solid s = measure(wall);
    EXPECT_EQ(s.triangles, 12u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(s.lo[k], 0.0, 1e-6) << k;
        EXPECT_NEAR(s.hi[k], (std::array<double, 3>{5, 0.27, 2})[k], 1e-6) << k;
    }
    EXPECT_NEAR(s.volume, 2.7, 1e-5);
    EXPECT_TRUE(s.closed);
    EXPECT_EQ(r.stats.meshes, 1u);
    EXPECT_EQ(r.stats.triangles, 12u);
    EXPECT_FALSE(r.stats.diagnostics) << "nothing left unmeshed";
}

// The faceted B-rep sample: a 1000 x 1000 x 2000 mm box placed 1 m along x.
TEST(SampleMeshes, FacetedBrepBoxIsClosedOutwardWithTwoCubicMetres) {
    TESSIK_REQUIRE_SHARED_IFC();
    ProcessingResult r;
    const RecordingSink sink = run_sample("brep-model.ifc", &r);
    ASSERT_EQ(sink.meshes.size(), 1u);
    const Solid s = measure(sink.meshes[0]);
    EXPECT_EQ(s.triangles, 12u);
    EXPECT_TRUE(s.closed);
    EXPECT_NEAR(s.volume, 2.0, 1e-6);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(s.hi[k] - s.lo[k], (std::array<double, 3>{1, 1, 2})[k], 1e-6) << k;
    EXPECT_FALSE(r.stats.diagnostics) << "nothing left unmeshed";
}

TEST(SampleMeshes, ExtrusionsAndFaceSetsClose) {
    TESSIK_REQUIRE_SHARED_IFC();
    for (const char* name :
         {"column-extruded-solid.ifc", "extruded-solid.ifc", "beam-parametric-cross-section.ifc",
          "beam-varying-profiles.ifc", "column-straight-rectangle-tessellation.ifc",
          "slab-tessellated-unique-vertices.ifc", "triangulated-item.ifc",
          "polygonal-face-tessellation.ifc", "beam-straight-i-shape-tessellated.ifc"}) {
        SCOPED_TRACE(name);
        const RecordingSink sink = run_sample(name);
        EXPECT_FALSE(sink.meshes.empty());
        for (const MeshData& m : sink.meshes) {
            const Solid s = measure(m);
            EXPECT_TRUE(s.closed) << "#" << m.express_id;
            const double box = (s.hi[0] - s.lo[0]) * (s.hi[1] - s.lo[1]) * (s.hi[2] - s.lo[2]);
            EXPECT_GT(s.volume, 0.0) << "#" << m.express_id;
            EXPECT_LE(s.volume, box * (1 + 1e-6)) << "#" << m.express_id;
        }
    }
}

// A box-shaped wall whose Representation is the shape record #318, in a file of the given schema.
std::string wall_with_shape(std::string_view schema, std::string_view shape) {
    std::string bytes = ifc_file(fmt::format(
        "{}#312=IFCRECTANGLEPROFILEDEF(.AREA.,'W',$,4.0,0.25);\n"
        "#316=IFCEXTRUDEDAREASOLID(#312,$,#315,3.0);\n"
        "#317=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#316));\n#318={};\n"
        "#400=IFCWALL('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#306,#318,$,$);\n",
        tessik::processing::test::HEADER_RECORDS, shape));
    const std::string ifc4 = "FILE_SCHEMA(('IFC4'));";
    bytes.replace(bytes.find(ifc4), ifc4.size(), fmt::format("FILE_SCHEMA(('{}'));", schema));
    return bytes;
}

// IfcProductRepresentation is concrete and the declared type of a product's Representation only
// in IFC2X3; later releases make it abstract and the shape must be an IfcProductDefinitionShape.
TEST(SampleMeshes, ProductRepresentationIsAShapeOnlyInIfc2x3) {
    struct Case {
        const char* schema;
        const char* shape;
        const char* refusal; // empty: meshed
    };
    const char* product_representation = "IFCPRODUCTREPRESENTATION($,$,(#317))";
    const char* definition_shape = "IFCPRODUCTDEFINITIONSHAPE($,$,(#317))";
    const char* refused = "Geometry processing error: Expected IfcProductDefinitionShape, got "
                          "IfcProductRepresentation";
    const Case cases[] = {
        {"IFC2X3", product_representation, ""},
        {"IFC2X3", definition_shape, ""},
        {"IFC4", definition_shape, ""},
        {"IFC4", product_representation, refused},
        {"IFC4X3_ADD2", product_representation, refused},
        // Only that one entity: a shape representation named directly is still no product shape.
        {"IFC2X3", "IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#316))",
         "Geometry processing error: Expected IfcProductDefinitionShape, got "
         "IfcShapeRepresentation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.schema, c.shape));
        const std::string bytes = wall_with_shape(c.schema, c.shape);
        RecordingSink sink;
        const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
        if (*c.refusal == '\0') {
            ASSERT_EQ(sink.meshes.size(), 1u);
            const Solid s = measure(sink.meshes[0]);
            EXPECT_TRUE(s.closed);
            EXPECT_NEAR(s.volume, 4.0 * 0.25 * 3.0, 1e-5);
            EXPECT_FALSE(r.stats.diagnostics) << "nothing left unmeshed";
            continue;
        }
        EXPECT_TRUE(sink.meshes.empty());
        ASSERT_TRUE(r.stats.diagnostics);
        ASSERT_EQ(r.stats.diagnostics->unmeshed_products.size(), 1u);
        EXPECT_EQ(r.stats.diagnostics->unmeshed_products[0].express_id, 400u);
        EXPECT_EQ(r.stats.diagnostics->unmeshed_products[0].reason, c.refusal);
    }
}

// An IFC2X3 export of an architectural CAD program names IfcProductRepresentation for all of its
// products: the elements with a body mesh by type, each mesh a set of closed outward shells. The
// file has no site; its building stands within 150 m of the origin (in millimetres, so a length
// unit left unapplied or a placement read wrongly would put a product far outside).
TEST(SampleMeshes, Ifc2x3ExportMeshesItsProductRepresentations) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path = tessik::test::shared_ifc_dir() / "geometry-cases/acad2010_objects.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    const std::string bytes = tessik::test::read_file(path);
    RecordingSink sink;
    const ProcessingResult r = process(bytes, ProcessingRequest{}, sink);
    if (r.stats.diagnostics) {
        for (const auto& product : r.stats.diagnostics->unmeshed_products) {
            EXPECT_EQ(product.reason.find("Expected IfcProductDefinitionShape"), std::string::npos)
                << "#" << product.express_id << " " << product.reason;
        }
    }
    constexpr double SITE = 150.0;
    std::map<std::string, std::set<std::uint32_t>> by_type;
    for (const MeshData& m : sink.meshes) {
        SCOPED_TRACE(fmt::format("{} #{}", m.ifc_type_name, m.express_id));
        by_type[m.ifc_type_name].insert(m.express_id);
        const Solid s = measure(m);
        EXPECT_TRUE(s.shells_closed);
        EXPECT_GT(s.volume, 0.0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(s.lo[k], -SITE) << k;
            EXPECT_LE(s.hi[k], SITE) << k;
            EXPECT_LT(s.lo[k], s.hi[k]) << k;
        }
    }
    const std::map<std::string, std::size_t> at_least = {{"IfcWallStandardCase", 11},
                                                         {"IfcBuildingElementProxy", 11},
                                                         {"IfcColumn", 8},
                                                         {"IfcDoor", 7},
                                                         {"IfcWindow", 4},
                                                         {"IfcBeam", 4},
                                                         {"IfcStair", 2},
                                                         {"IfcRailing", 2},
                                                         {"IfcCurtainWall", 1},
                                                         {"IfcRoof", 1},
                                                         {"IfcMember", 1}};
    std::size_t elements = 0;
    for (const auto& [type, count] : at_least) {
        EXPECT_GE(by_type[type].size(), count) << type;
        elements += by_type[type].size();
    }
    std::cout << "acad2010 elements meshed: " << elements << "\n";
}

// The ellipse and trapezium profile samples: every product meshed, closed, its volume that of its
// profile's area times the extrusion depth. A trapezium's is exact; an ellipse's ring is the
// circle's of n points stretched, so it may fall short by the chord error of an n-gon, where n
// follows from the prism's 4n - 4 triangles.
TEST(SampleMeshes, EllipseAndTrapeziumProfilesMeshToTheirVolumes) {
    TESSIK_REQUIRE_SHARED_IFC();
    constexpr double PI = 3.14159265358979323846;
    constexpr double MM3 = 1e-9;
    struct Sample {
        const char* name;
        bool round;
        std::map<std::uint32_t, double> volumes; // by product, m3
    };
    const double ellipse_m = PI * 0.8 * 0.2 * 2;
    const double ellipse_mm = PI * 25 * 15 * 20 * MM3;
    const Sample samples[] = {
        {"ellipses.ifc",
         true,
         {{36, ellipse_m}, {52, ellipse_m}, {68, ellipse_m}, {84, ellipse_m}}},
        {"IfcEllipseProfileDef.ifc", true, {{40, ellipse_mm}, {59, ellipse_mm}}},
        {"IfcTrapeziumProfileDef.ifc",
         false,
         {{40, (50 + 30) / 2.0 * 25 * 20 * MM3},
          {59, (50 + 60) / 2.0 * 25 * 20 * MM3},
          {78, (50 + 100) / 2.0 * 25 * 20 * MM3}}},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const auto path = tessik::test::shared_ifc_dir() / "geometry-cases" / sample.name;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing sample";
            continue;
        }
        RecordingSink sink;
        const ProcessingResult r =
            process(tessik::test::read_file(path), ProcessingRequest{}, sink);
        EXPECT_FALSE(r.stats.diagnostics) << "nothing left unmeshed";
        std::map<std::uint32_t, Solid> solids;
        for (const MeshData& m : sink.meshes) {
            EXPECT_FALSE(solids.contains(m.express_id)) << "one mesh per product";
            solids[m.express_id] = measure(m);
        }
        ASSERT_EQ(solids.size(), sample.volumes.size());
        for (const auto& [id, exact] : sample.volumes) {
            SCOPED_TRACE(id);
            ASSERT_TRUE(solids.contains(id));
            const Solid& s = solids[id];
            EXPECT_TRUE(s.closed);
            double tolerance = 0.005;
            if (sample.round) {
                const double n = double(s.triangles + 4) / 4;
                const double chord_error = 1 - n * std::sin(2 * PI / n) / (2 * PI);
                EXPECT_LE(s.volume, exact * (1 + 1e-6));
                tolerance = std::max(1e-6, chord_error * (1 + 1e-3));
            }
            EXPECT_NEAR(s.volume, exact, tolerance * exact);
        }
    }
}

// The centre-line profiles of the open-profile sample: extruded and revolved, each closed; the
// straight one (100 long, 10 thick, 100 deep) exactly, the half ellipse of semi-axes 50 and 25
// near its half perimeter times the thickness and depth.
TEST(SampleMeshes, CenterLineProfilesMesh) {
    TESSIK_REQUIRE_SHARED_IFC();
    const auto path =
        tessik::test::shared_ifc_dir() / "geometry-cases/IfcArbitraryOpenProfileDef.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    RecordingSink sink;
    const ProcessingResult r = process(tessik::test::read_file(path), ProcessingRequest{}, sink);
    std::map<std::uint32_t, Solid> solids;
    for (const MeshData& m : sink.meshes) solids[m.express_id] = measure(m);
    constexpr double PI = 3.14159265358979323846;
    const double half_perimeter = PI / 2 * (3 * 75 - std::sqrt((3 * 50 + 25) * (50 + 3 * 25)));
    const std::map<std::uint32_t, double> extruded = {{98, 100 * 10 * 100 * 1e-9},
                                                      {185, half_perimeter * 10 * 100 * 1e-9}};
    for (std::uint32_t id : {98u, 107u, 116u, 185u, 194u, 203u}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(solids.contains(id)) << "not meshed";
        EXPECT_TRUE(solids[id].shells_closed);
        EXPECT_GT(solids[id].volume, 0.0);
        if (const auto it = extruded.find(id); it != extruded.end()) {
            EXPECT_NEAR(solids[id].volume, it->second, 0.005 * it->second);
        }
    }
    if (r.stats.diagnostics) {
        for (const auto& product : r.stats.diagnostics->unmeshed_products) {
            EXPECT_EQ(product.reason.find("Unsupported profile type"), std::string::npos)
                << "#" << product.express_id << " " << product.reason;
        }
    }
}

// Three walls, one job per chunk, and a sink that raises the flag on its first batch: the run
// stops before the second chunk and its result says that it is not the whole model.
TEST(SampleMeshes, CancelAfterFirstBatchStopsTheRun) {
    std::string data =
        "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
        "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
        "#100=IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA',$,'P',$,$,$,$,(#1),#101);\n"
        "#101=IFCUNITASSIGNMENT((#102));\n#102=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
        "#306=IFCLOCALPLACEMENT($,#3);\n"
        "#312=IFCRECTANGLEPROFILEDEF(.AREA.,'W',#313,5000.0,270.0);\n"
        "#313=IFCAXIS2PLACEMENT2D(#314,$);\n#314=IFCCARTESIANPOINT((2500.0,135.0));\n"
        "#315=IFCDIRECTION((0.0,0.0,1.0));\n#316=IFCEXTRUDEDAREASOLID(#312,$,#315,2000.0);\n"
        "#317=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#316));\n"
        "#318=IFCPRODUCTDEFINITIONSHAPE($,$,(#317));\n";
    for (int i = 0; i < 3; ++i)
        data += "#" + std::to_string(400 + i) + "=IFCWALL('w" + std::to_string(i) +
                "',$,$,$,$,#306,#318,$,$);\n";
    const std::string bytes = ifc_file(data);
    ProcessingRequest request;
    request.first_batch_size = 1;
    request.batch_size = 1;
    RecordingSink whole;
    const ProcessingResult all = process(bytes, request, whole);
    if (all.stats.meshes == 0) GTEST_SKIP() << "extrusions do not mesh in this build";
    EXPECT_EQ(whole.calls, (std::vector<std::string>{"frame 2", "audit", "batch 1 1/3",
                                                     "batch 1 2/3", "batch 1 3/3"}));
    EXPECT_FALSE(all.cancelled);
    EXPECT_EQ(all.stats.meshes, 3u);
    EXPECT_TRUE(all.meshes.empty()) << "meshes live only for their batch without keep_meshes";

    RecordingSink sink;
    sink.cancel_after_first_batch = std::make_shared<std::atomic<bool>>(false);
    request = std::move(request).with_cancel(sink.cancel_after_first_batch);
    request.keep_meshes = true;
    const ProcessingResult r = process(bytes, request, sink);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"frame 2", "audit", "batch 1 1/3"}));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.stats.meshes, 1u);
    EXPECT_EQ(r.meshes.size(), 1u);
    EXPECT_EQ(r.metadata.geometry_entity_count, 3u);
}

} // namespace
