// CSG primitives and solids: the block and sphere meshes are closed and outward with their
// analytic volumes, the sphere's resolution follows the quality, bad lengths and roots are
// refused with their messages, and the sample CSG solid meshes through the router.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "processors/csg_primitive.hpp"
#include "sample_routes.hpp"
#include "shared_schema.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessellation::TessellationQuality;
namespace cp = csg_primitive;

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

TEST(CsgPrimitive, BoxIsClosedOutwardAndSpansFromTheOrigin) {
    const Mesh box = cp::build_axis_aligned_box(1.0, 2.0, 3.0);
    EXPECT_EQ(box.vertex_count(), 24u);
    EXPECT_EQ(box.indices.size(), 36u);
    tessik::test::expect_closed_outward(box, "box");
    EXPECT_NEAR(volume(box), 6.0, 1e-9);
    const auto b = box.bounds();
    EXPECT_EQ(b.first, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(b.second, (std::array<float, 3>{1, 2, 3}));
}

TEST(CsgPrimitive, SphereCountsFollowTheQuality) {
    const struct {
        TessellationQuality quality;
        std::uint32_t segments, rings;
    } cases[] = {
        {TessellationQuality::Lowest, 6, 4},    {TessellationQuality::Low, 12, 8},
        {TessellationQuality::Medium, 24, 16},  {TessellationQuality::High, 48, 32},
        {TessellationQuality::Highest, 96, 64},
    };
    for (const auto& c : cases) {
        const auto counts = cp::sphere_counts(c.quality);
        EXPECT_EQ(counts.segments, c.segments) << tessellation::name(c.quality);
        EXPECT_EQ(counts.rings, c.rings) << tessellation::name(c.quality);
        const Mesh sphere = sphere::build_uv_sphere(2.0, counts.segments, counts.rings);
        EXPECT_EQ(sphere.vertex_count(), std::size_t{c.segments + 1} * (c.rings + 1));
        EXPECT_EQ(sphere.triangle_count(), 2u * c.segments * (c.rings - 1));
        tessik::test::expect_closed_outward(sphere, std::string(tessellation::name(c.quality)));
        // Inscribed in the true sphere: below its volume, and close at fine resolutions.
        const double exact = 4.0 / 3.0 * std::numbers::pi * 8.0;
        EXPECT_LT(volume(sphere), exact);
        if (c.segments >= 24) {
            EXPECT_GT(volume(sphere), 0.95 * exact);
        }
    }
}

TEST(CsgPrimitive, SphereBelowMinimumResolutionIsRaised) {
    const Mesh sphere = sphere::build_uv_sphere(1.0, 2, 1);
    EXPECT_EQ(sphere.vertex_count(), 4u * 3u);
    EXPECT_EQ(sphere.triangle_count(), 2u * 3u * 1u);
    tessik::test::expect_closed_outward(sphere, "raised");
}

// The plain lowering errors, the text after the common prefix.
std::string lowering_error(const std::string& record) {
    tessik::test::IfcModel model(record);
    const core::DecodedEntity item = model.get(1);
    Result<Mesh> mesh =
        item.ifc_type == core::IfcType(core::IfcType::IfcBlock)
            ? processors::BlockProcessor().process(item, model.decoder, shared_schema(),
                                                   TessellationQuality::Medium)
            : processors::SphereProcessor().process(item, model.decoder, shared_schema(),
                                                    TessellationQuality::Medium);
    if (mesh) return "meshed";
    EXPECT_TRUE(std::holds_alternative<Error::Geometry>(mesh.error().kind())) << record;
    return mesh.error().message();
}

TEST(CsgPrimitive, BadLengthsAndRadiiAreRefused) {
    const std::string prefix = "Geometry processing error: ";
    const struct {
        const char* record;
        const char* message;
    } cases[] = {
        {"#1=IFCBLOCK($,1.,2.,0.);\n", "IfcBlock requires finite positive lengths, got (1, 2, 0)"},
        {"#1=IFCBLOCK($,-1.5,2.,3.);\n",
         "IfcBlock requires finite positive lengths, got (-1.5, 2, 3)"},
        {"#1=IFCBLOCK($,-1.,2.,$);\n", "IfcBlock missing ZLength"},
        {"#1=IFCBLOCK($,$,$,$);\n", "IfcBlock missing XLength"},
        {"#1=IFCBLOCK($,1.,$,1.);\n", "IfcBlock missing YLength"},
        {"#1=IFCSPHERE($,0.);\n", "IfcSphere requires finite positive radius, got 0"},
        {"#1=IFCSPHERE($,-0.25);\n", "IfcSphere requires finite positive radius, got -0.25"},
        {"#1=IFCSPHERE($,$);\n", "IfcSphere missing Radius"},
    };
    for (const auto& c : cases) EXPECT_EQ(lowering_error(c.record), prefix + c.message) << c.record;
}

TEST(CsgPrimitive, NonFiniteLengthsAreRefusedByValue) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const std::string text = bad != bad ? "NaN" : "inf";
        tessik::test::IfcModel model("#1=IFCBLOCK($,1.,1.,1.);\n");
        // Non-finite REALs cannot be written in a file, so the entity is built in memory.
        auto item = model.get(1);
        core::AttributeList attributes;
        attributes.push_back(*item.get(0));
        for (int i = 0; i < 3; ++i)
            attributes.push_back(
                core::AttributeValue(core::AttributeValue::Float{i == 1 ? bad : 1.0}));
        const core::DecodedEntity block(1, item.ifc_type, std::move(attributes));
        auto plan = cp::plan::lower_block(block, model.decoder);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().message(),
                  "Geometry processing error: IfcBlock requires finite positive lengths, got (1, " +
                      text + ", 1)");
        const core::DecodedEntity sphere(
            2, core::IfcType(core::IfcType::IfcSphere),
            {*item.get(0), core::AttributeValue(core::AttributeValue::Float{bad})});
        auto sphere_plan = cp::plan::lower_sphere(sphere, model.decoder, TessellationQuality::Low);
        ASSERT_FALSE(sphere_plan.has_value());
        EXPECT_EQ(sphere_plan.error().message(),
                  "Geometry processing error: IfcSphere requires finite positive radius, got " +
                      text);
    }
}

TEST(CsgPrimitive, PositionMovesTheCornerAndTheLoweredPlanAgrees) {
    tessik::test::IfcModel model("#1=IFCBLOCK(#2,1.,2.,3.);\n"
                                 "#2=IFCAXIS2PLACEMENT3D(#3,$,$);\n"
                                 "#3=IFCCARTESIANPOINT((10.,20.,30.));\n");
    const auto item = model.get(1);
    processors::BlockProcessor processor;
    auto direct =
        processor.process(item, model.decoder, shared_schema(), TessellationQuality::Medium);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->bounds().first, (std::array<float, 3>{10, 20, 30}));
    EXPECT_EQ(direct->bounds().second, (std::array<float, 3>{11, 22, 33}));
    EXPECT_FALSE(processor
                     .lower_owned(item, model.decoder, TessellationQuality::Medium,
                                  router::processor::Offset{1, 2, 3})
                     .has_value());
    auto lowered =
        processor.lower_owned(item, model.decoder, TessellationQuality::Medium, std::nullopt);
    ASSERT_TRUE(lowered && *lowered);
    auto built = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->positions, direct->positions);
}

TEST(CsgPrimitive, SphereThroughTheSolidAndThePlan) {
    tessik::test::IfcModel model("#1=IFCCSGSOLID(#2);\n"
                                 "#2=IFCSPHERE(#3,1.5);\n"
                                 "#3=IFCAXIS2PLACEMENT3D(#4,$,$);\n"
                                 "#4=IFCCARTESIANPOINT((5.,0.,0.));\n");
    processors::CsgSolidProcessor solid;
    auto mesh =
        solid.process(model.get(1), model.decoder, shared_schema(), TessellationQuality::Low);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    EXPECT_EQ(mesh->vertex_count(), 13u * 9u);
    tessik::test::expect_closed_outward(*mesh, "csg sphere");
    EXPECT_NEAR(mesh->bounds().first[0], 3.5f, 1e-5f);
    EXPECT_EQ(solid.bool_failure_count(), 0u);

    processors::SphereProcessor sphere;
    auto lowered =
        sphere.lower_owned(model.get(2), model.decoder, TessellationQuality::Low, std::nullopt);
    ASSERT_TRUE(lowered && *lowered);
    auto built = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->positions, mesh->positions);
}

TEST(CsgPrimitive, TreeRootsAreCheckedByType) {
    const std::string prefix = "Geometry processing error: ";
    const struct {
        const char* records;
        const char* message;
    } cases[] = {
        {"#1=IFCCSGSOLID();\n", "IfcCsgSolid missing TreeRootExpression"},
        {"#1=IFCCSGSOLID($);\n", "IfcCsgSolid TreeRootExpression unresolved"},
        {"#1=IFCCSGSOLID(#2);\n#2=IFCCSGSOLID(#3);\n#3=IFCBLOCK($,1.,1.,1.);\n",
         "IfcCsgSolid TreeRootExpression must be IfcBooleanResult or IfcCsgPrimitive3D, not "
         "another IfcCsgSolid (spec violation)"},
        {"#1=IFCCSGSOLID(#2);\n#2=IFCRIGHTCIRCULARCYLINDER($,1.,1.);\n",
         "Unsupported IfcCsgSolid TreeRootExpression: IfcRightCircularCylinder"},
        {"#1=IFCCSGSOLID(#2);\n#2=IFCBLOCK($,1.,0.,1.);\n",
         "IfcBlock requires finite positive lengths, got (1, 0, 1)"},
    };
    for (const auto& c : cases) {
        tessik::test::IfcModel model(c.records);
        processors::CsgSolidProcessor solid;
        auto mesh = solid.process(model.get(1), model.decoder, shared_schema(),
                                  TessellationQuality::Medium);
        ASSERT_FALSE(mesh.has_value()) << c.records;
        EXPECT_EQ(mesh.error().message(), prefix + c.message) << c.records;
    }
}

// A boolean root is the boolean machine's: the block at the origin loses the octant of the
// sphere about its corner (a little under pi / 6, the sphere being tessellated inside).
TEST(CsgPrimitive, BooleanRootIsCutByTheMachine) {
    tessik::test::IfcModel model("#1=IFCCSGSOLID(#2);\n"
                                 "#2=IFCBOOLEANRESULT(.DIFFERENCE.,#3,#4);\n"
                                 "#3=IFCBLOCK($,2.,2.,2.);\n"
                                 "#4=IFCSPHERE($,1.);\n");
    processors::CsgSolidProcessor solid;
    auto mesh =
        solid.process(model.get(1), model.decoder, shared_schema(), TessellationQuality::Medium);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message();
    tessik::test::expect_closed_outward(*mesh);
    EXPECT_LT(volume(*mesh), 8.0 - 0.45);
    EXPECT_GT(volume(*mesh), 8.0 - std::numbers::pi / 6.0);
    // The failure slots work on the processor's own list.
    const std::size_t recorded = solid.bool_failure_count();
    EXPECT_EQ(solid.take_bool_failures().size(), recorded);
    EXPECT_EQ(solid.bool_failure_count(), 0u);
}

TEST(CsgPrimitive, SampleBlockSolidMeshesClosedWithTwoCubicMetres) {
    const auto path = tessik::test::shared_ifc_dir() / "samples-ifc4x3" / "csg-primitive.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "absent: " << path;
    const auto parts = tessik::test::sample_parts("csg-primitive.ifc");
    ASSERT_EQ(parts.size(), 1u);
    tessik::test::expect_closed_outward(parts[0], "csg-primitive.ifc");
    EXPECT_NEAR(volume(parts[0]), 2.0, 1e-6);
}

// The bath: a 2000 x 800 x 800 mm block less a 1800 x 600 mm rounded rectangle (corner radius
// 200 mm) extruded 700 mm from 100 mm up, so open at the top. The arcs are tessellated, so the
// mesh is within 0.5 % of the exact solid.
TEST(CsgPrimitive, SampleBathIsItsBlockLessTheRoundedVoid) {
    const auto path = tessik::test::shared_ifc_dir() / "samples-ifc4x3" / "bath-csg-solid.ifc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "absent: " << path;
    const auto parts = tessik::test::sample_parts("bath-csg-solid.ifc");
    ASSERT_EQ(parts.size(), 1u);
    tessik::test::expect_closed_outward(parts[0], "bath-csg-solid.ifc");
    const double block = 2.0 * 0.8 * 0.8;
    const double rounded = 1.8 * 0.6 - (4.0 - std::numbers::pi) * 0.2 * 0.2;
    const double exact = block - rounded * 0.7;
    EXPECT_NEAR(volume(parts[0]), exact, 0.005 * exact);
}

} // namespace

namespace {

TEST(CsgPrimitive, PrimitiveRootMeshesBlocksAndSpheresOnly) {
    tessik::test::IfcModel model("#1=IFCBLOCK($,1.,2.,4.);\n"
                                 "#2=IFCSPHERE($,1.);\n"
                                 "#3=IFCRIGHTCIRCULARCONE($,1.,1.);\n");
    processors::CsgSolidProcessor solid;
    auto block =
        cp::primitive_root_mesh(model.get(1), model.decoder, solid, TessellationQuality::Medium);
    ASSERT_TRUE(block.has_value());
    EXPECT_NEAR(volume(*block), 8.0, 1e-9);
    auto sphere =
        cp::primitive_root_mesh(model.get(2), model.decoder, solid, TessellationQuality::Lowest);
    ASSERT_TRUE(sphere.has_value());
    EXPECT_EQ(sphere->vertex_count(), 7u * 5u);
    auto cone =
        cp::primitive_root_mesh(model.get(3), model.decoder, solid, TessellationQuality::Medium);
    ASSERT_FALSE(cone.has_value());
    EXPECT_EQ(cone.error().message(), "Geometry processing error: Unsupported IfcCsgSolid "
                                      "TreeRootExpression: IfcRightCircularCone");
}

} // namespace
