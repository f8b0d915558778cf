// Alignment bodies: the strip's sample count by length (unit steps, then 5000 intervals), its
// width and upward faces, and the alignment without an axis curve.
#include <gtest/gtest.h>

#include <string>

#include "ifc_model.hpp"
#include "processors/alignment.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "tessik/geometry/vec.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using Q = tessellation::TessellationQuality;

// An alignment #10 whose Axis representation is a straight polyline along +x of `length`.
std::string along_x(const std::string& length) {
    // The length is pasted in as text, so it must already be a valid STEP real such as "12000."
    // with its decimal point.
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((" + length +
           ",0.,0.));\n#3=IFCPOLYLINE((#1,#2));\n"
           "#4=IFCSHAPEREPRESENTATION($,'Axis','Curve3D',(#3));\n"
           "#5=IFCPRODUCTDEFINITIONSHAPE($,$,(#4));\n"
           "#10=IFCALIGNMENT('g',$,$,$,$,$,#5,$);\n";
}

TEST(AlignmentBody, SamplesByLength) {
    const struct {
        const char* length;
        std::size_t samples;
        // The interval count is the length rounded up: 10.5 gives 11 intervals and 12 samples, 0.3
        // gives one interval and 2 samples. 12000 would need 12001 samples but stops at 5001.
        double last_station;
    } cases[] = {{"10.5", 12, 10.5}, {"0.3", 2, 0.3}, {"12000.", 5001, 12000.0}};
    for (const auto& c : cases) {
        tessik::test::IfcModel m(along_x(c.length));
        const auto mesh =
            IfcAlignmentProcessor{}.process(m.get(10), m.decoder, core::IfcSchema{}, Q::Medium);
        ASSERT_TRUE(mesh) << mesh.error().message();
        // Each sample adds a left and a right vertex. This has to hold before the fixed offsets
        // below are read.
        ASSERT_EQ(mesh->vertex_count(), 2 * c.samples) << c.length;
        EXPECT_EQ(mesh->triangle_count(), 2 * (c.samples - 1)) << c.length;
        // Index of the last sample's left vertex: for 12 samples it is 22 of 24.
        const std::size_t last = 2 * (c.samples - 1);
        EXPECT_NEAR(mesh->positions[3 * last], c.last_station, 1e-3) << c.length;
        // Only the capped case has a step other than one unit. Offset 6 is the x of vertex 2, the
        // second sample's left rail: 12000 / 5000 = 2.4.
        if (c.samples > 100) {
            EXPECT_NEAR(mesh->positions[6], 2.4, 1e-4);
        }
        // Left rail at +y, right rail at -y, 0.5 apart; faces up, normals (0, 0, 1).
        EXPECT_NEAR(mesh->positions[1], 0.25, 1e-6);
        EXPECT_NEAR(mesh->positions[4], -0.25, 1e-6);
        EXPECT_FLOAT_EQ(mesh->normals[2], 1.0f);
        const auto at = [&](std::uint32_t v) {
            return Vec3d{mesh->positions[3 * v], mesh->positions[3 * v + 1],
                         mesh->positions[3 * v + 2]};
        };
        const auto& ix = mesh->indices;
        // A positive z in the cross product means the first triangle winds counter-clockwise seen
        // from above, agreeing with the upward normal.
        EXPECT_GT(cross(at(ix[1]) - at(ix[0]), at(ix[2]) - at(ix[0])).z, 0.0) << c.length;
    }
}

TEST(AlignmentBody, MissingAxisAndLoweredPlan) {
    tessik::test::IfcModel m(along_x("4.") + "#11=IFCALIGNMENT('h',$,$,$,$,$,$,$);\n");
    const auto missing =
        IfcAlignmentProcessor{}.process(m.get(11), m.decoder, core::IfcSchema{}, Q::Medium);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Geometry processing error: IfcAlignment missing recognisable Axis curve (expected "
              "IfcAlignmentCurve or IfcPolyline)");
    IfcAlignmentProcessor p;
    // Passing an offset, even a default one, yields no plan; the same call with nullopt does.
    EXPECT_FALSE(p.lower_owned(m.get(10), m.decoder, Q::Medium, router::processor::Offset{}));
    auto lowered = p.lower_owned(m.get(10), m.decoder, Q::Medium, std::nullopt);
    // Both the outer result and the value inside it must be set before the double dereference
    // below.
    ASSERT_TRUE(lowered && *lowered);
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh) << mesh.error().message();
    // Length 4 gives 4 unit intervals, so 5 samples of two vertices.
    EXPECT_EQ(mesh->vertex_count(), 10u);
}

} // namespace
