// Broken and hostile files end honestly: every admitted product is meshed or listed unmeshed with
// a reason, no mesh without triangles or with a non-finite coordinate reaches the sink, and a
// file that is not a whole exchange structure says so in the result and on standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "execute.hpp"
#include "mesh_data.hpp"
#include "processing_test_support.hpp"

namespace {

using namespace tessik::processing;
using tessik::core::parser::header::StructureFault;
using tessik::processing::test::RecordingSink;

constexpr const char* OPENING = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                "FILE_NAME('t','',(''),(''),'','','');\n"
                                "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
constexpr const char* CLOSING = "ENDSEC;\nEND-ISO-10303-21;\n";

// The parts of a one-product model that the cases vary.
struct Model {
    // The length unit: an SI metre, or a conversion-based unit with this factor as written.
    const char* unit_factor = nullptr;
    std::string location = "1.,0.,0.";
    // When set, the product's placement is relative to a second one at this location.
    const char* parent_location = nullptr;
    // Records #50 onwards, the first of which is the body item.
    std::string body;
    std::string name = "P-1";
};

std::string data_records(const Model& m) {
    std::string s = "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,(#20),#2);\n"
                    "#2=IFCUNITASSIGNMENT((#3));\n";
    if (m.unit_factor)
        s += std::string("#3=IFCCONVERSIONBASEDUNIT(#4,.LENGTHUNIT.,'ODD',#5);\n"
                         "#4=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
                         "#5=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(") +
             m.unit_factor + "),#6);\n#6=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
    else
        s += "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
    s += "#20=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.0E-5,#21,$);\n"
         "#21=IFCAXIS2PLACEMENT3D(#22,$,$);\n#22=IFCCARTESIANPOINT((0.,0.,0.));\n"
         "#100=IFCBUILDINGELEMENTPROXY('1kTvXnbbzCWw8lcMd1dR4o',$,'" +
         m.name + "',$,$,#101,#110,$,$);\n";
    s += std::string("#101=IFCLOCALPLACEMENT(") + (m.parent_location ? "#104" : "$") +
         ",#102);\n#102=IFCAXIS2PLACEMENT3D(#103,$,$);\n#103=IFCCARTESIANPOINT((" + m.location +
         "));\n";
    if (m.parent_location)
        s += std::string("#104=IFCLOCALPLACEMENT($,#105);\n#105=IFCAXIS2PLACEMENT3D(#106,$,$);\n"
                         "#106=IFCCARTESIANPOINT((") +
             m.parent_location + "));\n";
    s += "#110=IFCPRODUCTDEFINITIONSHAPE($,$,(#111));\n"
         "#111=IFCSHAPEREPRESENTATION(#20,'Body','SweptSolid',(#50));\n";
    return s + m.body;
}

std::string whole_file(const Model& m) {
    return OPENING + data_records(m) + CLOSING;
}

// An extrusion of a closed polyline through the given 2D points (written "(x,y)").
std::string extrusion(const std::vector<std::string>& points, const std::string& depth) {
    std::string s = "#50=IFCEXTRUDEDAREASOLID(#51,$,#52," + depth +
                    ");\n#51=IFCARBITRARYCLOSEDPROFILEDEF(.AREA.,'p',#53);\n"
                    "#52=IFCDIRECTION((0.,0.,1.));\n#53=IFCPOLYLINE((";
    std::string records;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::string id = "#" + std::to_string(1000 + i);
        s += (i ? "," : "") + id;
        records += id + "=IFCCARTESIANPOINT(" + points[i] + ");\n";
    }
    return s + "));\n" + records;
}

const std::vector<std::string> SQUARE = {"(0.,0.)", "(1.,0.)", "(1.,1.)", "(0.,1.)", "(0.,0.)"};

std::string box(const std::string& depth) {
    return extrusion(SQUARE, depth);
}

// The unit square's corners listed over and over: the ring crosses itself along every edge.
std::string repeated_ring(int times) {
    std::vector<std::string> points;
    for (int i = 0; i < times; ++i) points.insert(points.end(), SQUARE.begin(), SQUARE.end() - 1);
    points.push_back(SQUARE.front());
    return extrusion(points, "2.");
}

// A star of many thin spikes, every other point on the inner circle.
std::string long_star(int spikes) {
    std::vector<std::string> points;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double angle = 3.141592653589793 * i / spikes;
        const double radius = i % 2 ? 0.01 : 10.0;
        points.push_back("(" + std::to_string(radius * std::cos(angle)) + "," +
                         std::to_string(radius * std::sin(angle)) + ")");
    }
    points.push_back(points.front());
    return extrusion(points, "1.");
}

std::string face_set(const std::string& triangles) {
    return "#50=IFCTRIANGULATEDFACESET(#51,$,.T.,(" + triangles +
           "),$);\n#51=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n";
}

// A square profile whose only void is its own outer curve: nothing of it is left to extrude.
std::string void_on_the_outer_curve() {
    return "#50=IFCEXTRUDEDAREASOLID(#51,$,#52,1.);\n"
           "#51=IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,'p',#53,(#53));\n"
           "#52=IFCDIRECTION((0.,0.,1.));\n#53=IFCPOLYLINE((#54,#55,#56,#57,#54));\n"
           "#54=IFCCARTESIANPOINT((0.,0.));\n#55=IFCCARTESIANPOINT((1.,0.));\n"
           "#56=IFCCARTESIANPOINT((1.,1.));\n#57=IFCCARTESIANPOINT((0.,1.));\n";
}

std::string executable_bytes() {
    std::string s("\x7f"
                  "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\x01\0\0\0",
                  24);
    for (int i = 0; i < 4000; ++i) s += static_cast<char>((i * 37 + 11) % 256);
    return s;
}

std::string random_bytes() {
    std::string s;
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 8192; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s += static_cast<char>(x & 0xff);
    }
    return s;
}

enum class Outcome { Meshed, Unmeshed, Either, NoProduct };

struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
    // A text the product's unmeshed reason holds, when it is unmeshed for a known cause.
    const char* reason = "";
    StructureFault structure = StructureFault::None;
};

// The one-product model with the product's name written as `name` (quotes included).
std::string named(const std::string& name) {
    std::string s = whole_file({.body = box("2.")});
    return s.replace(s.find("'P-1'"), 5, name);
}

std::vector<Case> hostile_cases() {
    const std::string whole = whole_file({.body = box("2.")});
    const std::string records = data_records({.body = box("2.")});
    return {
        {"plain box", whole, Outcome::Meshed},
        {"repeated ring", whole_file({.body = repeated_ring(60)}), Outcome::Either},
        {"long star", whole_file({.body = long_star(400)}), Outcome::Either},
        {"zero unit factor", whole_file({.unit_factor = "0.", .body = box("2.")}),
         Outcome::Unmeshed, "Length unit factor #5 is not a positive finite number"},
        {"negative unit factor", whole_file({.unit_factor = "-1.", .body = box("2.")}),
         Outcome::Unmeshed, "Length unit factor #5"},
        {"overflowing unit factor", whole_file({.unit_factor = "1.E400", .body = box("2.")}),
         Outcome::Unmeshed, "Length unit factor #5"},
        {"huge unit factor", whole_file({.unit_factor = "1.E308", .body = box("2.")}),
         Outcome::Unmeshed, "vertex position is not finite"},
        {"1E300 depth", whole_file({.body = box("1.E300")}), Outcome::Unmeshed,
         "Depth 1e+300 is outside the range of mesh coordinates"},
        {"denormal depth", whole_file({.body = box("4.9E-324")}), Outcome::Unmeshed,
         "is outside the range of mesh coordinates"},
        {"1E308 placement", whole_file({.location = "1.E308,0.,0.", .body = box("2.")}),
         Outcome::Unmeshed, "vertex position is not finite"},
        {"1E308 placements in a chain",
         whole_file({.location = "1.E308,1.E308,0.",
                     .parent_location = "1.E308,1.E308,0.",
                     .body = box("2.")}),
         Outcome::Unmeshed, "#101: placement overflows the range of coordinates"},
        {"point list indices all out of range", whole_file({.body = face_set("(5,6,7),(0,9,2)")}),
         Outcome::Unmeshed, "IfcTriangulatedFaceSet triangle (index out of range)"},
        {"point list indices partly out of range",
         whole_file({.body = face_set("(1,3,2),(1,2,4),(2,3,4),(1,4,3),(1,2,99)")}),
         Outcome::Meshed},
        // Ten points over two positions: a ring that encloses nothing, however long.
        {"profile over two distinct points",
         whole_file({.body = extrusion({"(0.,0.)", "(2.,1.)", "(0.,0.)", "(2.,1.)", "(0.,0.)",
                                        "(2.,1.)", "(0.,0.)", "(2.,1.)", "(0.,0.)", "(2.,1.)"},
                                       "1.")}),
         Outcome::Unmeshed, "polygon ring has too few distinct points"},
        // Four distinct points on one line: the same nothing, with its own cause.
        {"profile over collinear points",
         whole_file({.body = extrusion({"(0.,0.)", "(1.,1.)", "(3.,3.)", "(2.,2.)", "(0.,0.)"},
                                       "1.")}),
         Outcome::Unmeshed, "polygon ring is degenerate (collinear points)"},
        {"void on the outer curve", whole_file({.body = void_on_the_outer_curve()}),
         Outcome::Unmeshed, "Profile void #53 coincides with the outer boundary at #51"},
        {"triangles dropped by cause",
         whole_file({.body = face_set("(1,2,3),(1,2,99),(0,1,2),(-1,2,3),(1,1,1)")}),
         Outcome::Meshed},
        // An escaped backslash, then "S\\" and the closing quote: the record is whole.
        {"escaped backslash before S in the name", named("'\\\\S\\'"), Outcome::Meshed},
        {"unescaped quote in the name", named("'it's'"), Outcome::Unmeshed,
         "scan: dropped a record with no terminating ';'", StructureFault::DroppedRecords},
        {"empty input", "", Outcome::NoProduct, "", StructureFault::Empty},
        {"blanks only", " \n\t\r\n", Outcome::NoProduct, "", StructureFault::Empty},
        {"random bytes", random_bytes(), Outcome::NoProduct, "",
         StructureFault::NotExchangeStructure},
        {"executable", executable_bytes(), Outcome::NoProduct, "",
         StructureFault::NotExchangeStructure},
        {"header without DATA",
         "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nEND-ISO-10303-21;\n",
         Outcome::NoProduct, "", StructureFault::NoDataSection},
        // Cut right after the last record's ';': every record is there, the closing is not.
        {"cut after a record", OPENING + records, Outcome::Meshed, "", StructureFault::Truncated},
        {"cut after ENDSEC", OPENING + records + "ENDSEC;\n", Outcome::Meshed, "",
         StructureFault::NoTrailer},
        {"trailer without ENDSEC", OPENING + records + "END-ISO-10303-21;\n", Outcome::Meshed, "",
         StructureFault::UnclosedDataSection},
        {"DATA without opening or header", "DATA;\n" + records + CLOSING, Outcome::Meshed, "",
         StructureFault::NoOpening},
    };
}

bool finite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

TEST(HostileInput, EveryProductEndsMeshedOrListedAndNoBadMeshIsDelivered) {
    for (const Case& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        testing::internal::CaptureStderr();
        const ProcessingResult r = process(c.bytes, ProcessingRequest{}, sink);
        const std::string report = testing::internal::GetCapturedStderr();

        for (const MeshData& m : sink.meshes) {
            const std::size_t vertices = m.positions.size() / 3;
            EXPECT_GT(m.indices.size() / 3, 0u);
            for (std::uint32_t i : m.indices) ASSERT_LT(i, vertices);
            EXPECT_TRUE(finite(m.positions));
            EXPECT_TRUE(finite(m.normals));
            for (double o : m.origin) EXPECT_TRUE(std::isfinite(o));
            EXPECT_EQ(delivery_refusal(m), std::nullopt);
        }
        std::set<std::uint32_t> meshed;
        for (const MeshData& m : sink.meshes) meshed.insert(m.express_id);
        std::set<std::uint32_t> listed;
        std::string reason;
        if (r.stats.diagnostics)
            for (const UnmeshedProduct& u : r.stats.diagnostics->unmeshed_products) {
                EXPECT_FALSE(u.reason.empty()) << u.express_id;
                EXPECT_FALSE(meshed.contains(u.express_id)) << u.express_id;
                listed.insert(u.express_id);
                reason = u.reason;
            }
        EXPECT_EQ(meshed.size() + listed.size(), r.metadata.geometry_entity_count)
            << "a product neither meshed nor listed";

        switch (c.outcome) {
        case Outcome::Meshed:
            EXPECT_TRUE(meshed.contains(100)) << reason;
            break;
        case Outcome::Unmeshed:
            EXPECT_TRUE(listed.contains(100));
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            break;
        case Outcome::Either:
            EXPECT_TRUE(meshed.contains(100) || listed.contains(100));
            break;
        case Outcome::NoProduct:
            EXPECT_EQ(r.metadata.geometry_entity_count, 0u);
            EXPECT_TRUE(sink.meshes.empty());
            break;
        }

        EXPECT_EQ(r.structure, c.structure);
        const std::string_view why = tessik::core::parser::header::describe(c.structure);
        if (c.structure == StructureFault::None)
            EXPECT_EQ(report.find("structure:"), std::string::npos) << report;
        else
            EXPECT_NE(report.find("[tessik] structure: " + std::string(why) + "\n"),
                      std::string::npos)
                << report;
    }
}

// A product name longer than a mesh carries stays out of every mesh, kept or delivered; the
// product is meshed all the same, and a name within the limit travels with its meshes.
TEST(HostileInput, ANameTooLongForAMeshStaysOutOfTheMeshes) {
    struct Case {
        std::size_t length;
        bool carried;
    };
    for (const Case c : {Case{3, true}, Case{MESH_TEXT_LIMIT, true},
                         Case{MESH_TEXT_LIMIT + 1, false}, Case{4 * MESH_TEXT_LIMIT, false}}) {
        SCOPED_TRACE(testing::Message() << "a name of " << c.length << " bytes");
        const std::string name(c.length, 'N');
        RecordingSink sink;
        ProcessingRequest request;
        request.keep_meshes = true;
        const ProcessingResult r =
            process(whole_file({.body = box("2."), .name = name}), request, sink);
        ASSERT_FALSE(r.meshes.empty());
        ASSERT_FALSE(sink.meshes.empty());
        const auto expect_name = [&](const MeshData& m) {
            EXPECT_EQ(m.express_id, 100u);
            if (c.carried)
                EXPECT_EQ(m.name, name);
            else
                EXPECT_EQ(m.name, std::nullopt);
        };
        for (const MeshData& m : r.meshes) expect_name(m);
        for (const MeshData& m : sink.meshes) expect_name(m);
    }
}

struct AuditingSink : RecordingSink {
    std::shared_ptr<ProductGeometryAudit> audit = std::make_shared<ProductGeometryAudit>();
    std::shared_ptr<ProductGeometryAudit> product_geometry_audit() override { return audit; }
};

// A face set that leaves triangles out delivers the rest, and its product's audit and the run's
// dropped items count what was left out by cause.
TEST(HostileInput, DroppedFaceSetTrianglesAreCountedByCause) {
    AuditingSink sink;
    const ProcessingResult r =
        process(whole_file({.body = face_set("(1,2,3),(1,2,99),(0,1,2),(-1,2,3),(1,1,1)")}),
                ProcessingRequest{}, sink);
    ASSERT_EQ(sink.meshes.size(), 1u);
    EXPECT_EQ(sink.meshes[0].indices.size(), 3u);
    EXPECT_EQ(sink.audit->verdicts().at(100).problems,
              "dropped representation items: IfcTriangulatedFaceSet triangle (index below 1)=2, "
              "IfcTriangulatedFaceSet triangle (index out of range)=1, IfcTriangulatedFaceSet "
              "triangle (repeated index)=1");
    ASSERT_TRUE(r.stats.diagnostics);
    EXPECT_EQ(r.stats.diagnostics->total_unsupported_items, 4u);
}

// A face set whose triangles are all dropped leaves its product unmeshed; the product is then
// evaluated again (its parts with voids, its parts alone), and each cause is still counted once,
// in the unmeshed reason, the audit and the run's dropped items alike.
TEST(HostileInput, AFaceSetWithNoUsableTriangleCountsEachDropOnce) {
    struct Case {
        const char* name;
        const char* triangles;
        const char* breakdown;
        std::uint64_t total;
    };
    const Case cases[] = {
        {"each cause", "(1,2,99),(0,1,2),(-1,2,3),(1,1,1)",
         "IfcTriangulatedFaceSet triangle (index below 1)=2, IfcTriangulatedFaceSet triangle "
         "(index out of range)=1, IfcTriangulatedFaceSet triangle (repeated index)=1",
         4},
        {"one cause many times", "(1,2,9),(5,6,7),(4,4,9)",
         "IfcTriangulatedFaceSet triangle (index out of range)=3", 3},
        {"repeated indices only", "(1,1,2),(3,3,3)",
         "IfcTriangulatedFaceSet triangle (repeated index)=2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuditingSink sink;
        const ProcessingResult r =
            process(whole_file({.body = face_set(c.triangles)}), ProcessingRequest{}, sink);
        EXPECT_TRUE(sink.meshes.empty());
        const std::string expected = std::string("dropped representation items: ") + c.breakdown;
        ASSERT_TRUE(r.stats.diagnostics);
        ASSERT_EQ(r.stats.diagnostics->unmeshed_products.size(), 1u);
        EXPECT_EQ(r.stats.diagnostics->unmeshed_products[0].reason, expected);
        EXPECT_EQ(r.stats.diagnostics->total_unsupported_items, c.total);
        EXPECT_EQ(sink.audit->verdicts().at(100).problems, expected + "; no mesh output");
    }
}

// A product whose meshes are all unusable is listed with the reason; the withheld meshes never
// reach the sink and do not count as delivered.
TEST(HostileInput, MeshesWithheldAtDeliveryAreCountedOutOfTheStatistics) {
    RecordingSink sink;
    const ProcessingResult r = process(whole_file({.unit_factor = "1.E308", .body = box("2.")}),
                                       ProcessingRequest{}, sink);
    EXPECT_TRUE(sink.meshes.empty());
    EXPECT_EQ(r.stats.meshes, 0u);
    EXPECT_EQ(r.stats.triangles, 0u);
    ASSERT_TRUE(r.stats.diagnostics);
    ASSERT_EQ(r.stats.diagnostics->unmeshed_products.size(), 1u);
    EXPECT_EQ(r.stats.diagnostics->unmeshed_products[0].ifc_type, "IfcBuildingElementProxy");
}

TEST(DeliveryRefusal, NamesWhatMakesAMeshUnusable) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Refusal {
        const char* name;
        std::function<void(MeshData&)> spoil;
        // Nothing for a mesh fit to deliver.
        const char* reason;
    };
    const Refusal cases[] = {
        {"whole", [](MeshData&) {}, nullptr},
        {"no triangle", [](MeshData& m) { m.indices.clear(); }, "no triangles"},
        {"a partial triangle only", [](MeshData& m) { m.indices.resize(2); }, "no triangles"},
        {"index past the vertices", [](MeshData& m) { m.indices[2] = 3; },
         "names vertex 3 of its 3 vertices"},
        {"infinite position", [](MeshData& m) { m.positions[4] = INF; },
         "vertex position is not finite"},
        {"NaN position", [](MeshData& m) { m.positions[8] = NaN; },
         "vertex position is not finite"},
        {"NaN normal", [](MeshData& m) { m.normals[0] = NaN; }, "normal is not finite"},
        {"infinite origin", [](MeshData& m) { m.origin[1] = double(INF); }, "origin is not finite"},
        {"NaN object frame",
         [](MeshData& m) {
             m.transform.emplace();
             (*m.transform)[3] = double(NaN);
         },
         "object frame is not finite"},
    };
    for (const Refusal& c : cases) {
        MeshData m;
        m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        m.indices = {0, 1, 2};
        c.spoil(m);
        const auto refusal = delivery_refusal(m);
        if (!c.reason) {
            EXPECT_EQ(refusal, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << c.name << ": " << *refusal;
    }
}

} // namespace
