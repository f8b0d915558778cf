// World transforms, frame parts and the product entry point, against hand-computed matrices on
// small fixtures and on the sample models.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/mesh_bridge.hpp"
#include "mesh_fixtures.hpp"
#include "program/geometry_program.hpp"
#include "program/product/merged.hpp"
#include "router/transforms/operator.hpp"
#include "sample_products.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/transforms.hpp"
#include "test_support.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::transforms::Matrix;
using router::transforms::Point;
using router::transforms::ProductPlacement;
using router::transforms::WorldFrame;

Matrix translation(double x, double y, double z) {
    Matrix m;
    m.e[12] = x;
    m.e[13] = y;
    m.e[14] = z;
    return m;
}

Mesh triangle(const Point& origin, std::vector<float> positions) {
    Mesh m;
    m.origin = origin;
    m.positions = std::move(positions);
    m.indices = {0, 1, 2};
    return m;
}

// The world positions (origin + position, in f64) of a mesh.
std::vector<Point> world_points(const Mesh& m) {
    std::vector<Point> out;
    for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3)
        out.push_back({m.origin[0] + m.positions[i], m.origin[1] + m.positions[i + 1],
                       m.origin[2] + m.positions[i + 2]});
    return out;
}

TEST(WorldTransforms, NearMeshesBakeAbsolutePositions) {
    Mesh m = triangle({0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const Matrix t = translation(10, 20, 30);
    const WorldFrame frame{{0, 0, 0}};
    EXPECT_FALSE(frame.needs_local_frame(m, t));
    frame.transform_mesh_world_framed(m, t, false);
    EXPECT_EQ(m.positions, (std::vector<float>{10, 20, 30, 11, 20, 30, 10, 21, 30}));
    EXPECT_EQ(m.origin, (Point{0, 0, 0}));
    EXPECT_EQ(m.in_rtc_frame, 0);
    ASSERT_TRUE(m.placement.has_value());
    EXPECT_EQ(m.placement->at(0, 3), 10.0); // row-major: translation in column 3
    EXPECT_EQ(*m.object_bounds, (std::array<float, 6>{0, 0, 0, 1, 1, 0}));
}

TEST(WorldTransforms, RelativeToCentreOffsetIsSubtractedOnceInDoublePrecision) {
    const Point offset{500000.0, 6000000.0, 0.0};
    // Positions about 20 m from the offset, with fractions that f32 arithmetic at this
    // magnitude would lose.
    Mesh m = triangle({0, 0, 0}, {0.125f, 0.375f, 1.0f, 3.5f, 0.0f, 0.0f, 0.0f, 2.75f, 0.0f});
    const Matrix t = translation(500020.0078125, 6000010.00390625, 5.0);
    const WorldFrame frame{offset};
    EXPECT_FALSE(frame.needs_local_frame(m, t));
    const Mesh before = m;
    frame.transform_mesh_world_framed(m, t, false);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t a = 0; a < 3; ++a) {
            const double world = static_cast<double>(before.positions[3 * i + a]) + t.e[12 + a];
            EXPECT_EQ(m.positions[3 * i + a], static_cast<float>(world - offset[a]));
        }
    // The first corner, by hand: 500020.1328125 - 500000 = 20.1328125, exact in f32.
    EXPECT_EQ(m.positions[0], 20.1328125f);
    EXPECT_EQ(m.positions[1], 10.37890625f);
    EXPECT_EQ(m.in_rtc_frame, 1);
    // A second world transform subtracts nothing more.
    const Mesh once = m;
    frame.transform_mesh_world_framed(m, Matrix::identity(), false);
    EXPECT_EQ(m.positions, once.positions);
}

TEST(WorldTransforms, FarOriginsTakeALocalFrameSnappedToTheGrid) {
    Mesh m = triangle({1000.0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const WorldFrame frame{{0, 0, 0}};
    const Matrix t = translation(0.3, 0, 0);
    EXPECT_TRUE(frame.needs_local_frame(m, t));
    frame.transform_mesh_world_framed(m, t, true);
    // Centre (1000.8, 0.5, 0) snapped to multiples of 2^-16.
    EXPECT_EQ(m.origin[0], std::round(1000.8 * 65536.0) / 65536.0);
    EXPECT_EQ(m.origin[1], 0.5);
    const auto pts = world_points(m);
    EXPECT_NEAR(pts[0][0], 1000.3, 1e-6);
    EXPECT_NEAR(pts[1][0], 1001.3, 1e-6);
    // Without positions: no bounds, origin zero, with or without the local frame.
    Mesh empty;
    empty.origin = {5000, 0, 0};
    frame.transform_mesh_world_framed(empty, t, true);
    EXPECT_FALSE(empty.object_bounds.has_value());
    EXPECT_EQ(empty.origin, (Point{0, 0, 0}));
}

TEST(WorldTransforms, MappedTransformKeepsLargeTranslationsInTheOrigin) {
    Mesh far = triangle({0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    router::transforms::transform_mesh_local(far, translation(1500, 0, 0));
    EXPECT_EQ(far.origin, (Point{1500, 0, 0}));
    EXPECT_EQ(far.positions, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    Mesh near = triangle({0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    router::transforms::transform_mesh_local(near, translation(999, 0, 0));
    EXPECT_EQ(near.origin, (Point{0, 0, 0}));
    EXPECT_EQ(near.positions, (std::vector<float>{1000, 2, 3, 1003, 5, 6, 1006, 8, 9}));
}

TEST(WorldTransforms, SingularPlacementZeroesNormals) {
    Mesh m = triangle({0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    Matrix flat;
    flat.e[10] = 0.0;
    WorldFrame{}.transform_mesh_world_framed(m, flat, false);
    for (float n : m.normals) EXPECT_EQ(n, 0.0f);
}

TEST(ItemFinish, ObjectFrameBoundsRoundOutwardOverCompleteTriples) {
    Mesh m;
    m.positions = {0.1f, 0.5f, 0.0f, 0.2f, 0.5f, 1.0f, 99.0f}; // the trailing value is ignored
    router::publish_object_frame_bounds(m, {0.0, 0.0, 0.0});
    const auto& b = *m.object_bounds;
    EXPECT_EQ(b[3], 0.2f);
    EXPECT_EQ(b[1], 0.5f);
    // Through an f64 origin: a minimum of 0.1 is stored below it, a maximum above it.
    Mesh z;
    z.positions = {0, 0, 0};
    router::publish_object_frame_bounds(z, {0.1, 0.5, 0.0});
    EXPECT_EQ(z.object_bounds->at(0), std::nextafter(0.1f, 0.0f));
    EXPECT_EQ(z.object_bounds->at(3), 0.1f);
    EXPECT_LT(static_cast<double>(z.object_bounds->at(0)), 0.1);
    EXPECT_GT(static_cast<double>(z.object_bounds->at(3)), 0.1);
    EXPECT_EQ(z.object_bounds->at(1), 0.5f);
    // Unit scale 1.0 leaves positions bit-identical.
    Mesh one = tessik::test::box({0, 0, 0}, {0.3f, 0.7f, 1.1f});
    const Mesh before = one;
    router::finish_item_mesh(one, std::nullopt, 1.0);
    EXPECT_EQ(one.positions, before.positions);
}

TEST(WorldTransforms, LocalFrameModeOverridesTheEnvironment) {
    EXPECT_FALSE(router::transforms::local_frame_in_force(0));
    EXPECT_TRUE(router::transforms::local_frame_in_force(1));
    EXPECT_EQ(router::transforms::local_frame_in_force(2), router::transforms::local_frame_env());
}

constexpr std::string_view HEADER = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                    "FILE_NAME('','',(''),(''),'','','');\n"
                                    "FILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\nDATA;\n";

std::string fixture(std::string_view records) {
    return std::string(HEADER) + std::string(records) + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A wall under a two-level placement chain: the storey frame turns 90 degrees about Z and moves
// to (100, 200, 300); the wall sits 10 along the storey's X. Its body is a 4 x 2 x 3 box.
constexpr std::string_view CHAIN_WALL = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCDIRECTION((0.,0.,1.));
#10=IFCCARTESIANPOINT((100.,200.,300.));
#12=IFCDIRECTION((0.,1.,0.));
#13=IFCAXIS2PLACEMENT3D(#10,#2,#12);
#14=IFCLOCALPLACEMENT($,#13);
#20=IFCCARTESIANPOINT((10.,0.,0.));
#21=IFCAXIS2PLACEMENT3D(#20,$,$);
#22=IFCLOCALPLACEMENT(#14,#21);
#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,#31,4.,2.);
#31=IFCAXIS2PLACEMENT2D(#32,$);
#32=IFCCARTESIANPOINT((2.,1.));
#33=IFCEXTRUDEDAREASOLID(#30,#34,#2,3.);
#34=IFCAXIS2PLACEMENT3D(#1,$,$);
#40=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#33));
#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#40));
#50=IFCWALL('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#22,#41,$,$);
#60=IFCRIGHTCIRCULARCYLINDER(#34,1.,1.);
#61=IFCSHAPEREPRESENTATION($,'Body','CSG',(#33,#60));
#62=IFCPRODUCTDEFINITIONSHAPE($,$,(#61));
#63=IFCWALL('1DWgwt6o1FOx7466fPk$jl',$,$,$,$,#22,#62,$,$);
#70=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#71,#72,#73,2.,$);
#71=IFCDIRECTION((0.,1.,0.));
#72=IFCDIRECTION((-1.,0.,0.));
#73=IFCCARTESIANPOINT((5.,6.,7.));
#80=IFCWALL('2DWgwt6o1FOx7466fPk$jl',$,$,$,$,'placement',$,$,$);
#81=IFCSHAPEREPRESENTATION($,'Axis','Curve2D',());
#82=IFCPRODUCTDEFINITIONSHAPE($,$,(#81));
#83=IFCWALL('3DWgwt6o1FOx7466fPk$jl',$,$,$,$,#22,#82,$,$);
)";

TEST(WorldTransforms, PlacementChainMatchesTheHandComputedMatrix) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    // Columns X = (0, 1, 0), Y = (-1, 0, 0), Z = (0, 0, 1); origin (100, 200, 300) + 10 * X.
    const Matrix expected{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 210, 300, 1}};
    GeometryRouter router;
    auto placed = router.resolve_object_placement(wall, decoder);
    ASSERT_TRUE(placed.has_value()) << placed.error().message();
    EXPECT_TRUE(placed->placed);
    EXPECT_EQ(placed->matrix, expected);
    // In millimetres only the translation is scaled.
    GeometryRouter mm = GeometryRouter::with_scale(0.001);
    auto scaled = mm.resolve_object_placement(wall, decoder);
    ASSERT_TRUE(scaled.has_value());
    Matrix expected_mm = expected;
    expected_mm.e[12] = 100 * 0.001;
    expected_mm.e[13] = 210 * 0.001;
    expected_mm.e[14] = 300 * 0.001;
    EXPECT_EQ(scaled->matrix, expected_mm);

    // The strict form refuses an ObjectPlacement that is not a reference, and a refused unit
    // before looking at the product.
    const core::DecodedEntity odd = *decoder.decode_by_id(80);
    EXPECT_EQ(router.resolve_scaled_placement_strict(odd, decoder).error().message(),
              "Geometry processing error: ObjectPlacement for #80 cannot be resolved");
    router.refuse_length_unit();
    EXPECT_EQ(router.resolve_scaled_placement_strict(wall, decoder).error().message(),
              "Geometry processing error: length unit refused (#7678): no scaled placement");
}

TEST(WorldTransforms, MappedItemOperatorLandsWhereTheFileSays) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    auto op = router::transforms::operator_::parse_transformation_operator(
        *decoder.decode_by_id(70), decoder);
    ASSERT_TRUE(op.has_value()) << op.error().message();
    // Scale 2 on the axes X = (0, 1, 0), Y = (-1, 0, 0), Z = X x Y; origin (5, 6, 7).
    const Matrix expected{{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}};
    EXPECT_EQ(*op, expected);
    Mesh m = triangle({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    router::transforms::transform_mesh_local(m, *op);
    EXPECT_EQ(m.positions, (std::vector<float>{5, 8, 7, 3, 6, 7, 5, 6, 9}));
}

TEST(ProductEntryPoint, WallUnderAChainLandsInWorldCoordinates) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    auto parts = router.process_element_parts(wall, decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    const Mesh& mesh = parts->front();
    EXPECT_EQ(mesh.triangle_count(), 12u);
    // Local box (0..4, 0..2, 0..3) through x' = 100 - y, y' = 210 + x, z' = 300 + z.
    Point lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Point& p : world_points(mesh))
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    EXPECT_EQ(lo, (Point{98, 210, 300}));
    EXPECT_EQ(hi, (Point{100, 214, 303}));
    ASSERT_TRUE(mesh.placement.has_value());
    EXPECT_EQ(math::to_column_major(*mesh.placement).e[13], 210.0);
    // The object bounds stay in the product's own frame.
    EXPECT_EQ(*mesh.object_bounds, (std::array<float, 6>{0, 0, 0, 4, 2, 3}));
}

TEST(ProductEntryPoint, SubMeshOutputKeepsOneSubMeshPerItem) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    auto program = program::GeometryProgram::product(
        program::ProductControl(wall, program::product::SliverMode::Repair, nullptr, 0));
    auto sub = std::move(program).drain_styled(router, decoder);
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
    ASSERT_EQ(sub->size(), 1u);
    EXPECT_EQ(sub->sub_meshes[0].geometry_id, 33u);
    EXPECT_EQ(sub->sub_meshes[0].mesh.triangle_count(), 12u);
    ASSERT_TRUE(sub->sub_meshes[0].mesh.placement.has_value());
    // A merged program does not finish as sub-meshes.
    auto merged = program::GeometryProgram::product(
        program::ProductControl(wall, program::product::SliverMode::Repair, nullptr, 2));
    EXPECT_EQ(std::move(merged).drain_styled(router, decoder).error().message(),
              "Geometry processing error: this program does not complete as sub-meshes");
}

// A product program runs to the end but does not complete as type parts; a run that fails
// gives its own error, not the output-form one.
TEST(ProductEntryPoint, ProductProgramDoesNotDrainAsTypeParts) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    auto program = program::GeometryProgram::product(
        program::ProductControl(wall, program::product::SliverMode::Repair, nullptr, 2));
    EXPECT_EQ(std::move(program).drain_type_parts(router, decoder).error().message(),
              "Geometry processing error: this program does not complete as type parts");
    const core::DecodedEntity cylinder_wall = *decoder.decode_by_id(63);
    auto failing = program::GeometryProgram::product(
        program::ProductControl(cylinder_wall, program::product::SliverMode::Repair, nullptr, 2));
    EXPECT_EQ(
        std::move(failing).drain_type_parts(router, decoder).error().message(),
        "Geometry processing error: Unsupported representation type: IfcRightCircularCylinder");
}

TEST(ProductEntryPoint, AFailingItemEndsTheMergedProduct) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(63);
    auto parts = router.process_element_parts(wall, decoder);
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(
        parts.error().message(),
        "Geometry processing error: Unsupported representation type: IfcRightCircularCylinder");
    // Without body items: one empty mesh.
    auto none = router.process_element_parts(*decoder.decode_by_id(83), decoder);
    ASSERT_TRUE(none.has_value());
    ASSERT_EQ(none->size(), 1u);
    EXPECT_TRUE(none->front().positions.empty());
}

TEST(MergedOutput, MeshesGoToTheirFrameRtcOrObjectAccumulator) {
    using program::product::Merged;
    Merged merged;
    std::vector<Mesh> meshes;
    Mesh first = tessik::test::box({0, 0, 0}, {1, 1, 1});
    first.instance = InstanceBinding{};
    meshes.push_back(first);
    meshes.push_back(Mesh{}); // no positions: dropped, not counted
    ASSERT_TRUE(merged.merge(std::move(meshes)));
    EXPECT_EQ(merged.merged_count, 1u);
    EXPECT_TRUE(merged.dont_bake.has_value());

    Mesh near = tessik::test::box({0, 0, 0}, {1, 1, 1});
    near.origin = {999.999, 0, 0};
    Mesh far = tessik::test::box({0, 0, 0}, {1, 1, 1});
    far.origin = {1000.0, 0, 0};
    Mesh rtc = tessik::test::box({0, 0, 0}, {2, 2, 2});
    rtc.in_rtc_frame = 1;
    std::vector<Mesh> more;
    more.push_back(near);
    more.push_back(far);
    more.push_back(rtc);
    ASSERT_TRUE(merged.merge(std::move(more)));
    EXPECT_EQ(merged.merged_count, 4u);
    EXPECT_FALSE(merged.dont_bake.has_value());
    EXPECT_EQ(merged.object.triangle_count(), 24u);
    ASSERT_EQ(merged.frame_parts.size(), 1u);
    EXPECT_EQ(merged.frame_parts[0].mesh.origin, (Point{1000.0, 0, 0}));
    EXPECT_EQ(merged.rtc.triangle_count(), 12u);
    EXPECT_EQ(*merged.rtc_bounds, (std::array<float, 6>{0, 0, 0, 2, 2, 2}));

    // Placed with the identity, the parts come back: the object, then the far part; the RTC
    // accumulator joins the first result in its frame.
    GeometryRouter router;
    auto prepared =
        program::product::finish(std::move(merged), program::product::SliverMode::Repair, false);
    ASSERT_TRUE(prepared.has_value());
    auto out = std::move(*prepared).place(ProductPlacement{}, router);
    ASSERT_TRUE(out.has_value());
    const auto& parts = std::get<std::vector<Mesh>>(*out);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].triangle_count(), 36u);
    EXPECT_EQ(parts[1].triangle_count(), 12u);
}

TEST(MergedOutput, OnlyRtcMeshesBecomeThePrimaryMesh) {
    program::product::Merged merged;
    Mesh rtc = tessik::test::box({0, 0, 0}, {2, 2, 2});
    rtc.in_rtc_frame = 1;
    std::vector<Mesh> meshes;
    meshes.push_back(rtc);
    ASSERT_TRUE(merged.merge(std::move(meshes)));
    auto prepared =
        program::product::finish(std::move(merged), program::product::SliverMode::Repair, false);
    auto& form = std::get<program::product::PreparedMerged>(prepared->form);
    EXPECT_EQ(form.object.triangle_count(), 12u);
    EXPECT_TRUE(form.rtc.positions.empty());
    EXPECT_FALSE(form.rtc_bounds.has_value());
}

// A box whose first triangle (a, b, c) is tiled as (a, m, c), (m, b, c) and the thin (a, b, m),
// m being the midpoint of a-b moved `offset` towards c: still closed, one thin triangle more.
Mesh box_with_thin_triangle(float offset) {
    Mesh m = tessik::test::box({0, 0, 0}, {2, 1, 1});
    const std::uint32_t a = m.indices[0], b = m.indices[1], c = m.indices[2];
    const auto at = [&](std::uint32_t v, int k) { return m.positions[3 * v + k]; };
    float mid[3], towards[3], length = 0;
    for (int k = 0; k < 3; ++k) {
        mid[k] = (at(a, k) + at(b, k)) / 2;
        towards[k] = at(c, k) - mid[k];
        length += towards[k] * towards[k];
    }
    const auto v = static_cast<std::uint32_t>(m.vertex_count());
    for (int k = 0; k < 3; ++k)
        m.positions.push_back(mid[k] + offset * towards[k] / std::sqrt(length));
    if (m.normals.size() + 3 == m.positions.size())
        for (int k = 0; k < 3; ++k) m.normals.push_back(m.normals[3 * a + k]);
    m.indices[1] = v;
    m.indices.insert(m.indices.end(), {v, b, c, a, b, v});
    return m;
}

// Thin triangles are dropped at the finish, but not where that opens a body the kernel takes as
// closed: the cuts of its openings would all be refused.
TEST(MergedOutput, ThinTrianglesStayWhereDroppingThemOpensTheBody) {
    using program::product::SliverMode;
    struct Case {
        const char* name;
        SliverMode mode;
        float offset;
        bool kept; // the thin triangle stays; otherwise its neighbours are split across it
    };
    for (const Case& c :
         {Case{"dropped without repair", SliverMode::Plain, 0.0f, true},
          Case{"repaired", SliverMode::Repair, 0.0f, false},
          Case{"not collinear, so not repaired", SliverMode::CollinearRepair, 0x1p-20f, true}}) {
        SCOPED_TRACE(c.name);
        const Mesh body = box_with_thin_triangle(c.offset);
        ASSERT_TRUE(kernel::mesh_bridge::closed_operand(body));
        ASSERT_TRUE(body.needs_degenerate_cleanup());
        program::product::Merged merged;
        std::vector<Mesh> meshes;
        meshes.push_back(body);
        ASSERT_TRUE(merged.merge(std::move(meshes)));
        auto prepared = program::product::finish(std::move(merged), c.mode, false);
        ASSERT_TRUE(prepared.has_value());
        const Mesh& out = std::get<program::product::PreparedMerged>(prepared->form).object;
        EXPECT_TRUE(kernel::mesh_bridge::closed_operand(out));
        EXPECT_EQ(out.needs_degenerate_cleanup(), c.kept);
        if (c.kept) EXPECT_EQ(out.indices, body.indices);
    }
}

TEST(FrameParts, FrameRuleSingleFrameAndEmptyParts) {
    using namespace router::frame_parts;
    EXPECT_TRUE(same_frame({0, 0, 0}, {999.9, 0, 0}));
    EXPECT_FALSE(same_frame({0, 0, 0}, {1000, 0, 0}));
    EXPECT_TRUE(same_frame({0, 0, 0}, {std::nan(""), 0, 0}));

    std::vector<Mesh> meshes(3);
    meshes[1].origin = {1500, 0, 0};
    meshes[2].origin = {0, 2000.5, 0};
    EXPECT_EQ(single_frame(12, std::move(meshes)).error().message(),
              "Geometry processing error: Element #12: body items lie in 3 frames up to 2000.500 m "
              "apart; one f32 Mesh cannot keep all of them to 1e-5 m (#6349). Use the *_parts "
              "router API.");
    std::vector<Mesh> two(2);
    two[1].origin = {0, 0, 1200};
    EXPECT_EQ(single_frame_source("IfcMappedItem", 7, std::move(two)).error().message(),
              "Geometry processing error: IfcMappedItem #7: mapped source items lie in 2 frames up "
              "to 1200.000 m apart; one f32 Mesh cannot keep all of them to 1e-5 m (#6446). Use "
              "the *_parts router API.");
    auto empty = into_parts({});
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_TRUE(empty->front().positions.empty());

    SourceParts parts;
    Mesh bounded = tessik::test::box({0, 0, 0}, {1, 1, 1});
    bounded.object_bounds = std::array<float, 6>{0, 0, 0, 1, 1, 1};
    merge_source_part(parts, bounded);
    merge_source_part(parts, tessik::test::box({0, 0, 0}, {1, 1, 1}));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_FALSE(parts[0].bounds.has_value());
}

// A host 3, 4 from a site placed at map coordinates (2 000 000, 5 000 000), and one under a site
// at the origin.
constexpr std::string_view SITE_HOSTS = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#10=IFCCARTESIANPOINT((2000000.,5000000.,0.));
#11=IFCAXIS2PLACEMENT3D(#10,$,$);
#12=IFCLOCALPLACEMENT($,#11);
#13=IFCSITE('7DWgwt6o1FOx7466fPk$jl',$,$,$,$,#12,$,$,.ELEMENT.,$,$,$,$,$);
#20=IFCCARTESIANPOINT((3.,4.,0.));
#21=IFCAXIS2PLACEMENT3D(#20,$,$);
#22=IFCLOCALPLACEMENT(#12,#21);
#23=IFCWALL('8DWgwt6o1FOx7466fPk$jl',$,$,$,$,#22,$,$,$);
#24=IFCWALL('9DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,$,$,$);
#31=IFCAXIS2PLACEMENT3D(#1,$,$);
#32=IFCLOCALPLACEMENT($,#31);
#33=IFCSITE('ADWgwt6o1FOx7466fPk$jl',$,$,$,$,#32,$,$,.ELEMENT.,$,$,$,$,$);
#34=IFCLOCALPLACEMENT(#32,#21);
#35=IFCWALL('BDWgwt6o1FOx7466fPk$jl',$,$,$,$,#34,$,$,$);
)";

TEST(CutFrame, FarSiteHostsAreCutNearTheOriginAndBakedBack) {
    using router::transforms::cut_frame::CutFrame;
    const std::string bytes = fixture(SITE_HOSTS);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    router.set_rtc_offset({2000000.0, 5000000.0, 0.0});
    const core::DecodedEntity host = *decoder.decode_by_id(23);

    CutFrame frame;
    frame.choose(host, true, router, decoder);
    ASSERT_EQ(frame.state, CutFrame::State::ChosenWithInverse);
    EXPECT_EQ(frame.frame_placement, 12u);
    EXPECT_EQ(frame.root, translation(2000000, 5000000, 0));
    EXPECT_EQ(frame.host_world, translation(2000003, 5000004, 0));
    EXPECT_EQ(*frame.host_to_local, translation(-3, -4, 0));
    {
        GeometryRouter::CutFrameScope scope(router, frame.frame_placement);
        // The host resolves near the origin; an element without placement sees the world origin
        // from the frame.
        EXPECT_EQ(**router.placement_in_frame(host, decoder), translation(3, 4, 0));
        EXPECT_EQ(**router.placement_in_frame(*decoder.decode_by_id(24), decoder),
                  translation(-2000000, -5000000, 0));
        // Choosing while a frame is active gives none.
        CutFrame inner;
        inner.choose(host, true, router, decoder);
        EXPECT_EQ(inner.state, CutFrame::State::None);
    }
    EXPECT_FALSE(router.cut_frame_active());

    // Baked: back at the map position minus the offset, with the host's world placement.
    Mesh cut = triangle({0, 0, 0}, {3, 4, 0, 4, 4, 0, 3, 5, 1});
    router.bake_root_frame_cut(cut, frame);
    EXPECT_EQ(cut.positions, (std::vector<float>{3, 4, 0, 4, 4, 0, 3, 5, 1}));
    EXPECT_EQ(cut.in_rtc_frame, 1);
    EXPECT_EQ(*cut.object_bounds, (std::array<float, 6>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(math::to_column_major(*cut.placement), frame.host_world);

    // Vertices beyond 1000 from the frame origin abandon it.
    std::vector<Mesh> grown;
    grown.push_back(triangle({0, 0, 0}, {0, 0, 0, 1500, 0, 0, 0, 1, 0}));
    EXPECT_TRUE(frame.outgrown_by(grown));
    EXPECT_EQ(frame.state, CutFrame::State::None);

    // Under a site at the origin nothing is gained: no frame.
    CutFrame plain;
    plain.choose(*decoder.decode_by_id(35), true, router, decoder);
    EXPECT_EQ(plain.state, CutFrame::State::None);
}

// A product whose mapped item maps a representation holding the same mapped item, and a product
// whose mapped items re-expand one long Items list past the walk's budget.
std::string mapped_fixture(int mapped_items, int list_length) {
    std::string out = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCDIRECTION((0.,0.,1.));
#3=IFCAXIS2PLACEMENT3D(#1,$,$);
#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,2.);
#33=IFCEXTRUDEDAREASOLID(#30,#3,#2,3.);
#90=IFCMAPPEDITEM(#91,#94);
#91=IFCREPRESENTATIONMAP(#3,#92);
#92=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#90));
#93=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,$,$);
#94=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,$,$);
#95=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#90));
#96=IFCPRODUCTDEFINITIONSHAPE($,$,(#95));
#97=IFCWALL('4DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,#96,$,$);
#100=IFCREPRESENTATIONMAP(#3,#101);
)";
    out += "#101=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(";
    for (int i = 0; i < list_length; ++i) out += i ? ",#33" : "#33";
    out += "));\n#102=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(";
    for (int i = 0; i < mapped_items; ++i) {
        if (i) out += ",";
        out += "#" + std::to_string(1000 + i);
    }
    out += "));\n#103=IFCPRODUCTDEFINITIONSHAPE($,$,(#102));\n";
    out += "#104=IFCWALL('5DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,#103,$,$);\n";
    for (int i = 0; i < mapped_items; ++i)
        out += "#" + std::to_string(1000 + i) + "=IFCMAPPEDITEM(#100,#93);\n";
    return fixture(out);
}

TEST(ProductEntryPoint, CyclesAndOverBudgetExpansionsAreRefusedWithinTheBudget) {
    // 250 mapped items re-expanding a list of 300 references: 299 for the first expansion, 300
    // for each later one, past 65536 at the 219th.
    const std::string bytes = mapped_fixture(250, 300);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    auto cyclic = router.process_element_parts(*decoder.decode_by_id(97), decoder);
    ASSERT_TRUE(cyclic.has_value()) << cyclic.error().message();
    // The mapping control opens #90 once; meeting #90 again inside it, it drops that occurrence
    // as cyclic, and the product has no geometry left.
    ASSERT_EQ(cyclic->size(), 1u);
    EXPECT_TRUE(cyclic->front().positions.empty());
    const auto dropped = router.take_unsupported_items();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->first, "IfcMappedItem");

    auto over = router.process_element_parts(*decoder.decode_by_id(104), decoder);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
              "Geometry processing error: Representation expansion exceeded the work budget of "
              "65536 levels or item references at #104");
    auto [total, rows] = router.take_budget_refusal_report();
    EXPECT_EQ(total, 1u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].budget, "walk Items members");
    EXPECT_EQ(rows[0].limit, 65536u);
    EXPECT_GT(rows[0].reached, 65536u);
    EXPECT_EQ(rows[0].product_id, 104u);
    EXPECT_EQ(rows[0].product_type, "IfcWall");
}

TEST(ProductEntryPoint, AMergeRefusedByTheByteBudgetIsRecordedAgainstTheProduct) {
    // Two boxes in one body; the account admits the first merge's bytes only: each box is also
    // copied once out of the router's item sharing before it is merged.
    const std::string bytes = fixture(R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCDIRECTION((0.,0.,1.));
#3=IFCAXIS2PLACEMENT3D(#1,$,$);
#4=IFCCARTESIANPOINT((10.,0.,0.));
#5=IFCAXIS2PLACEMENT3D(#4,$,$);
#30=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,2.);
#33=IFCEXTRUDEDAREASOLID(#30,#3,#2,3.);
#34=IFCEXTRUDEDAREASOLID(#30,#5,#2,3.);
#40=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#33,#34));
#41=IFCPRODUCTDEFINITIONSHAPE($,$,(#40));
#50=IFCWALL('6DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,#41,$,$);
)");
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    auto whole = router.process_element_parts(wall, decoder);
    ASSERT_TRUE(whole.has_value());
    const std::uint64_t one_box =
        4 * (whole->front().positions.size() / 2 + whole->front().normals.size() / 2 +
             whole->front().indices.size() / 2);
    auto account = resource::ExecutionAccount::create(
        resource::Limits{}.with(core::Dimension::CopyBytes, 3 * one_box + one_box / 2));
    Result<std::vector<Mesh>> cut;
    {
        resource::ExecutionAccount::Restore installed(account);
        cut = router.process_element_parts(wall, decoder);
    }
    // Truncated geometry never passes for the product: the refusal is on record for the product
    // and the account's stop ends it.
    auto [total, rows] = router.take_budget_refusal_report();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].budget, "merged product bytes");
    EXPECT_EQ(rows[0].product_id, 50u);
    EXPECT_EQ(rows[0].reached, 2u);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::Stopped>(cut.error().kind()));
}

TEST(MergedOutput, ARefusedMergeStopsTheListAndKeepsWhatWasMerged) {
    // The account admits one mesh's bytes. Near meshes go to the object accumulator, where the
    // second is refused; far ones (1000 or more away) to the frame parts, where a new part takes
    // the second and merging the third into it is refused. Either refusal answers false, so the
    // product control learns that the product was cut short, and the list stops there.
    const struct {
        double x;
        std::size_t frame_parts;
        std::uint64_t counted;
    } cases[] = {{10.0, 0, 2}, {5000.0, 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const Mesh first = triangle({0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0});
        const std::uint64_t one = 4 * (first.positions.size() + first.indices.size());
        auto account = resource::ExecutionAccount::create(
            resource::Limits{}.with(core::Dimension::CopyBytes, one + one / 2));
        program::product::Merged merged;
        bool all = true;
        {
            resource::ExecutionAccount::Restore installed(account);
            std::vector<Mesh> list;
            list.push_back(first);
            for (int i = 0; i < 3; ++i)
                list.push_back(triangle({c.x, 0, 0}, {0, 0, 0, 2, 0, 0, 0, 2, 0}));
            all = merged.merge(std::move(list));
        }
        EXPECT_FALSE(all);
        EXPECT_EQ(merged.object.positions, first.positions);
        EXPECT_EQ(merged.object.indices, first.indices);
        ASSERT_EQ(merged.frame_parts.size(), c.frame_parts);
        if (c.frame_parts != 0) {
            EXPECT_EQ(merged.frame_parts[0].mesh.triangle_count(), 1u);
        }
        // The refused mesh was counted before its merge; the rest never reached.
        EXPECT_EQ(merged.merged_count, c.counted);
        EXPECT_TRUE(account.usage().stop.has_value());
    }
}

// A type map #10 whose representation #11 lists the face set #2 twice and the face set #3.
constexpr std::string_view TYPE_MAPS =
    R"(#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1000.,0.,0.),(0.,1000.,0.)));
#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),$);
#3=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,3,2)),$);
#4=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.)));
#5=IFCPOLYGONALFACESET(#4,$,(#6),$);
#6=IFCINDEXEDPOLYGONALFACE((1,2,3,4));
#7=IFCAXIS2PLACEMENT3D(#8,$,$);
#8=IFCCARTESIANPOINT((0.,0.,0.));
#10=IFCREPRESENTATIONMAP(#7,#11);
#11=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#2,#2,#3));
#12=IFCREPRESENTATIONMAP(#7);
#13=IFCREPRESENTATIONMAP(#7,'representation');
#14=IFCREPRESENTATIONMAP(#7,#15);
#15=IFCSHAPEREPRESENTATION($,'Body','Tessellation');
#16=IFCREPRESENTATIONMAP(#7,#17);
#17=IFCSHAPEREPRESENTATION($,'Body','Tessellation',$);
#18=IFCREPRESENTATIONMAP(#7,#99);
)";

std::string admission_error(const router::TypeMapAdmission& admitted) {
    const auto* error = std::get_if<Error>(&admitted);
    return error != nullptr ? error->message() : "admitted";
}

TEST(TypeMaps, AdmissionRefusesMalformedMapsWithTheirTexts) {
    const std::string bytes = fixture(TYPE_MAPS);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    program::mapping_budget::LogicalBudget budget;
    const struct {
        std::uint32_t map;
        std::string_view message;
    } cases[] = {
        {12, "Geometry processing error: RepresentationMap missing MappedRepresentation"},
        {13, "Geometry processing error: Failed to resolve MappedRepresentation"},
        {14, "Geometry processing error: Representation missing Items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        EXPECT_EQ(
            admission_error(router.admit_type_map(*decoder.decode_by_id(c.map), decoder, budget)),
            c.message);
    }
    // A representation that cannot be decoded passes the decoder's own error through.
    const auto missing = router.admit_type_map(*decoder.decode_by_id(18), decoder, budget);
    ASSERT_TRUE(std::holds_alternative<Error>(missing));
    EXPECT_NE(admission_error(missing).find("99"), std::string::npos);
    // Absent Items is an empty list, admitted without charge.
    const auto empty = router.admit_type_map(*decoder.decode_by_id(16), decoder, budget);
    ASSERT_TRUE(std::holds_alternative<router::TypeMapAdmitted>(empty));
    EXPECT_TRUE(std::get<router::TypeMapAdmitted>(empty).items.empty());
    EXPECT_EQ(budget.members(), 0u);
}

TEST(TypeMaps, AdmissionResolvesItemsAndChargesTheBudget) {
    const std::string bytes = fixture(TYPE_MAPS);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    program::mapping_budget::LogicalBudget budget;
    const core::DecodedEntity map = *decoder.decode_by_id(10);
    const auto first = router.admit_type_map(map, decoder, budget);
    ASSERT_TRUE(std::holds_alternative<router::TypeMapAdmitted>(first)) << admission_error(first);
    const auto& admitted = std::get<router::TypeMapAdmitted>(first);
    EXPECT_EQ(admitted.representation.id, 11u);
    ASSERT_EQ(admitted.items.size(), 3u);
    EXPECT_EQ(admitted.items[0].id, 2u);
    EXPECT_EQ(admitted.items[2].id, 3u);
    // The first expansion costs the repeated #2 only; the same list again costs all three.
    EXPECT_EQ(budget.members(), 1u);
    ASSERT_TRUE(std::holds_alternative<router::TypeMapAdmitted>(
        router.admit_type_map(map, decoder, budget)));
    EXPECT_EQ(budget.members(), 4u);
}

TEST(LogicalBudget, MembersAndAttemptsStopAtTheLimit) {
    using core::AttributeValue;
    using program::mapping_budget::LogicalBudget;
    const auto refs = [](std::size_t n, bool same) {
        std::vector<AttributeValue> list;
        for (std::size_t i = 0; i < n; ++i)
            list.emplace_back(
                AttributeValue::EntityRef{same ? 7u : static_cast<std::uint32_t>(i + 1)});
        return list;
    };
    LogicalBudget budget;
    EXPECT_EQ(budget.materialize_items(1, refs(10, false)), 1u);
    EXPECT_EQ(budget.members(), 0u);
    ASSERT_TRUE(budget.materialize_items(2, refs(10, true)));
    EXPECT_EQ(budget.members(), 9u);
    // Again, before any commit: the full length.
    ASSERT_TRUE(budget.materialize_items(2, refs(10, true)));
    EXPECT_EQ(budget.members(), 19u);
    budget.commit();
    ASSERT_TRUE(budget.materialize_items(1, refs(10, false)));
    EXPECT_EQ(budget.members(), 29u);

    // 65536 distinct members cost nothing the first time and exactly the limit the second.
    LogicalBudget full;
    const auto big = refs(65536, false);
    ASSERT_TRUE(full.materialize_items(5, big));
    ASSERT_TRUE(full.materialize_items(5, big));
    EXPECT_EQ(full.members(), 65536u);
    const auto refused = full.materialize_items(5, refs(1, false));
    ASSERT_FALSE(refused);
    const program::mapping_budget::refusal::Details members{"logical Items members", 65536, 65537};
    EXPECT_EQ(refused.error().details(), members);
    EXPECT_EQ(full.members(), 65536u);
    EXPECT_EQ(refused.error().to_error(42).message(),
              "Geometry processing error: Representation expansion exceeded the work budget of "
              "65536 levels or item references at #42");

    // Six more members fit exactly at the limit; seven do not, and change nothing.
    LogicalBudget edge;
    ASSERT_TRUE(edge.materialize_items(9, refs(65531, true)));
    EXPECT_EQ(edge.members(), 65530u);
    LogicalBudget seven = edge;
    ASSERT_TRUE(edge.materialize_items(10, refs(7, true)));
    EXPECT_EQ(edge.members(), 65536u);
    const auto past = seven.materialize_items(11, refs(8, true));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().details().requested, 65537u);
    EXPECT_EQ(seven.members(), 65530u);

    LogicalBudget attempts;
    for (int i = 0; i < 65536; ++i) ASSERT_TRUE(attempts.mapped_attempt());
    const auto over = attempts.mapped_attempt();
    ASSERT_FALSE(over);
    const program::mapping_budget::refusal::Details attempted{"logical mapped attempts", 65536,
                                                              65537};
    EXPECT_EQ(over.error().details(), attempted);
    EXPECT_EQ(attempts.attempts(), 65536u);
}

TEST(LogicalBudget, ASnapshotAndItsBudgetNeverDisturbEachOther) {
    using core::AttributeValue;
    using program::mapping_budget::LogicalBudget;
    const std::vector<AttributeValue> list{AttributeValue::EntityRef{1},
                                           AttributeValue::EntityRef{2}};
    LogicalBudget control;
    ASSERT_TRUE(control.materialize_items(30, list));
    control.commit();
    // A request charges its snapshot; the control sees nothing of it until it takes the reply.
    LogicalBudget snapshot = control;
    ASSERT_TRUE(snapshot.materialize_items(31, list));
    snapshot.commit();
    ASSERT_TRUE(control.materialize_items(31, list));
    EXPECT_EQ(control.members(), 0u);
    // The committed list is seen by the snapshot, not by the control.
    ASSERT_TRUE(snapshot.materialize_items(31, list));
    EXPECT_EQ(snapshot.members(), 2u);
    control.commit();
    ASSERT_TRUE(control.materialize_items(30, list));
    EXPECT_EQ(control.members(), 2u);
}

TEST(LogicalRefusals, SlotsAreOwnedReusedAndNameTheirProduct) {
    using program::mapping_budget::LogicalRefusal;
    const std::size_t before = program::mapping_budget::refusal::live_refusals();
    std::uint32_t freed = 0;
    std::uint32_t other = 0;
    {
        auto a = LogicalRefusal::exceeded(65536, 65530, 7);
        auto b = LogicalRefusal::exceeded(65536, 1, 2);
        EXPECT_NE(a.index(), b.index());
        EXPECT_EQ(program::mapping_budget::refusal::live_refusals(), before + 2);
        freed = a.index();
        other = b.index();
        // Moving hands the slot over; the moved-from handle frees nothing.
        LogicalRefusal moved = std::move(a);
        EXPECT_EQ(moved.index(), freed);
    }
    EXPECT_EQ(program::mapping_budget::refusal::live_refusals(), before);
    auto next = LogicalRefusal::exceeded(65536, 0, 1);
    // A freed slot is reused before the registry grows.
    EXPECT_TRUE(next.index() == freed || next.index() == other) << next.index();
    EXPECT_FALSE(next.product());

    const std::string bytes = fixture("#7=IFCWALL('2DWgwt6o1FOx7466fPk$jl',$,$,$,$,$,$,$,$);\n");
    core::EntityDecoder decoder(bytes);
    next.attach_product(*decoder.decode_by_id(7));
    const auto identity = next.product();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->product_id, 7u);
    EXPECT_EQ(identity->global_id, "2DWgwt6o1FOx7466fPk$jl");
    EXPECT_EQ(next.to_error(42).message(),
              "Geometry processing error: Representation expansion exceeded the work budget of "
              "65536 levels or item references at #42");
    const program::mapping_budget::refusal::Details details{"logical Items members", 65536, 1};
    EXPECT_EQ(next.details(), details);
}

processors::texture::TextureIndex texture_for(std::uint32_t face_set) {
    processors::texture::ResolvedTextureMap map;
    map.texture_coords = {{0.f, 0.f}, {1.f, 0.f}, {0.f, 0.25f}};
    map.source = processors::texture::ImageReference{"a.png", true, true};
    map.texture_id = 9;
    processors::texture::TextureIndex index;
    index.emplace(face_set, std::move(map));
    return index;
}

TEST(TexturedFaceSets, OnlyMappedTriangulatedSetsAreTexturedAndScaled) {
    const std::string bytes = fixture(TYPE_MAPS);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router = GeometryRouter::with_scale(0.001);
    const auto textures = texture_for(2);
    auto textured = router.textured_face_set(*decoder.decode_by_id(2), decoder, textures,
                                             std::array<double, 3>{0, 0, 0});
    ASSERT_TRUE(textured.has_value());
    EXPECT_EQ(textured->first.triangle_count(), 1u);
    EXPECT_EQ(textured->second.size(), textured->first.vertex_count() * 2);
    float largest = 0;
    for (float v : textured->first.positions) largest = std::max(largest, std::abs(v));
    EXPECT_EQ(largest, 1.0f);
    // Near the origin nothing is rebased, so no object-frame bounds are published.
    EXPECT_FALSE(textured->first.object_bounds.has_value());
    // A set without an entry, and a polygonal face set even with one, give none.
    EXPECT_FALSE(
        router.textured_face_set(*decoder.decode_by_id(3), decoder, textures, std::nullopt));
    EXPECT_FALSE(
        router.textured_face_set(*decoder.decode_by_id(5), decoder, texture_for(5), std::nullopt));
}

// A proxy at the origin whose body holds the face set #11, textured by the map #22, and the
// untextured face set #12.
constexpr std::string_view TEXTURED_PROXY = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#2=IFCAXIS2PLACEMENT3D(#1,$,$);
#3=IFCLOCALPLACEMENT($,#2);
#10=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(0.,2.,0.),(2.,2.,0.)));
#11=IFCTRIANGULATEDFACESET(#10,$,.F.,((1,2,3),(2,4,3)),$);
#12=IFCTRIANGULATEDFACESET(#10,$,.F.,((1,3,2)),$);
#20=IFCIMAGETEXTURE(.T.,.F.,'DIFFUSE',$,$,'wood.png');
#21=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(0.,1.),(1.,1.)));
#22=IFCINDEXEDTRIANGLETEXTUREMAP((#20),#11,#21,$);
#30=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#11,#12));
#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#30));
#40=IFCBUILDINGELEMENTPROXY('0DWgwt6o1FOx7466fPk$jl',$,$,$,$,#3,#31,$,$);
)";

// The proxy's model with its texture index, read from the file as the pipeline reads it.
struct TexturedProxyModel {
    std::string bytes = fixture(TEXTURED_PROXY);
    core::EntityDecoder decoder{bytes};
    processors::texture::TextureIndex textures =
        processors::texture::build_texture_index(bytes, decoder);
    GeometryRouter router;
    core::DecodedEntity proxy = *decoder.decode_by_id(40);
};

TEST(ProductTextures, SubMeshOutputTexturesTheMappedFaceSetAndMeshesTheOtherPlainly) {
    TexturedProxyModel m;
    ASSERT_EQ(m.textures.size(), 1u);
    auto program = program::GeometryProgram::product(
        program::ProductControl(m.proxy, program::product::SliverMode::Repair, &m.textures, 0));
    auto sub = std::move(program).drain_styled(m.router, m.decoder);
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
    ASSERT_EQ(sub->size(), 2u);

    const SubMesh& textured = sub->sub_meshes[0];
    EXPECT_EQ(textured.geometry_id, 11u);
    EXPECT_EQ(textured.mesh.triangle_count(), 2u);
    ASSERT_TRUE(textured.texture.has_value());
    EXPECT_EQ(textured.texture->texture_id, 20u);
    const auto* image = std::get_if<processors::texture::ImageReference>(&textured.texture->source);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(*image, (processors::texture::ImageReference{"wood.png", true, false}));
    // The texture vertices follow the points (u = x / 2, v = y / 2, v flipped), and stay with
    // their vertices through welding and placement.
    ASSERT_TRUE(textured.texture_coords.has_value());
    const auto& uv = *textured.texture_coords;
    ASSERT_EQ(uv.size(), 2 * textured.mesh.vertex_count());
    const auto points = world_points(textured.mesh);
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uv[2 * i], static_cast<float>(points[i][0] / 2));
        EXPECT_EQ(uv[2 * i + 1], static_cast<float>(1 - points[i][1] / 2));
    }

    const SubMesh& plain = sub->sub_meshes[1];
    EXPECT_EQ(plain.geometry_id, 12u);
    EXPECT_EQ(plain.mesh.triangle_count(), 1u);
    EXPECT_FALSE(plain.texture_coords.has_value());
    EXPECT_FALSE(plain.texture.has_value());
}

TEST(ProductTextures, AFaceSetWhoseTexturedMeshingDeclinesIsMeshedAsAPlainItem) {
    TexturedProxyModel m;
    program::ProductControl control(m.proxy, program::product::SliverMode::Repair, &m.textures, 1);
    int declined = 0;
    for (;;) {
        const auto stage = control.stage();
        ASSERT_TRUE(stage.has_value());
        if (!*stage) break;
        auto reply = control.execute(m.router, m.decoder);
        ASSERT_TRUE(reply.has_value());
        if (std::holds_alternative<program::product::TexturedMesh>(*reply)) {
            // Only the mapped face set is offered to the textured path; it meshed, and is told
            // here that it did not.
            const auto& faces = std::get<program::product::TexturedMesh>(*reply).faces;
            ASSERT_TRUE(faces.has_value() && faces->has_value());
            ++declined;
            *reply = program::product::TexturedMesh{std::nullopt};
        }
        control.accept(std::move(*reply), m.router);
    }
    EXPECT_EQ(declined, 1);
    auto result = control.take_result();
    ASSERT_TRUE(result.has_value() && result->has_value());
    auto* sub = std::get_if<SubMeshCollection>(&**result);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->size(), 2u);
    EXPECT_EQ(sub->sub_meshes[0].geometry_id, 11u);
    EXPECT_EQ(sub->sub_meshes[0].mesh.triangle_count(), 2u);
    EXPECT_FALSE(sub->sub_meshes[0].texture_coords.has_value());
    EXPECT_FALSE(sub->sub_meshes[0].texture.has_value());
    EXPECT_EQ(sub->sub_meshes[1].geometry_id, 12u);
}

TEST(ProductTextures, MergedOutputIgnoresTheTextureMap) {
    TexturedProxyModel m;
    auto program = program::GeometryProgram::product(
        program::ProductControl(m.proxy, program::product::SliverMode::Repair, &m.textures, 2));
    ASSERT_TRUE(program.run(m.router, m.decoder).has_value());
    auto parts = std::move(program).finish_parts();
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->front().triangle_count(), 3u);
}

TEST(ElementFrame, TheOffsetIsTurnedIntoTheElementsAxesWithoutItsTranslation) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    router.set_rtc_offset({100, 0, 0});
    // The wall's chain turns 90 degrees about Z and moves it by (100, 210, 300).
    const auto turned = router.element_frame_rtc(*decoder.decode_by_id(50), decoder);
    ASSERT_TRUE(turned.has_value()) << turned.error().message();
    EXPECT_EQ(*turned, (std::array<double, 3>{0, -100, 0}));
    // Without a placement the axes are the world's.
    const core::DecodedEntity unplaced(90, core::IfcType(core::IfcType::IfcWall),
                                       std::vector<core::AttributeValue>(9));
    EXPECT_EQ(*router.element_frame_rtc(unplaced, decoder), (std::array<double, 3>{100, 0, 0}));
    // A placement that cannot be resolved is the answer's error.
    const auto broken = router.element_frame_rtc(*decoder.decode_by_id(80), decoder);
    EXPECT_FALSE(broken.has_value());
}

TEST(TypeMaps, FinishMovesPartsKeepsTexturesAndDropsEmptyFrameParts) {
    router::TypeParts textured;
    processors::texture::TextureAttachment attachment{
        processors::texture::ImageReference{"a.png", true, true}, 9};
    textured.push_back(
        {triangle({0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0}), {0, 0, 1, 0, 0, 1}, attachment});
    router::frame_parts::SourceParts sources;
    router::frame_parts::merge_source_part(sources,
                                           triangle({0, 0, 0}, {0, 0, 0, 0, 2, 0, 2, 0, 0}));
    GeometryRouter router;
    auto parts =
        router.finish_type_map(std::move(textured), std::move(sources), translation(1500, 0, 0));
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].mesh.origin, (Point{1500, 0, 0}));
    EXPECT_EQ((*parts)[0].texture_coords, (std::vector<float>{0, 0, 1, 0, 0, 1}));
    ASSERT_TRUE((*parts)[0].texture.has_value());
    EXPECT_EQ((*parts)[0].texture->texture_id, 9u);
    EXPECT_EQ((*parts)[1].mesh.origin, (Point{1500, 0, 0}));
    EXPECT_TRUE((*parts)[1].texture_coords.empty());
    EXPECT_FALSE((*parts)[1].texture.has_value());

    // No source parts give one empty frame part, which is released.
    auto only_empty = router.finish_type_map({}, {}, std::nullopt);
    ASSERT_TRUE(only_empty.has_value());
    EXPECT_TRUE(only_empty->empty());
}

TEST(TypeMaps, APartRefusedByTheAccountLeavesThePartsAsTheyWere) {
    router::TypeParts parts;
    // Each new entry is charged as list growth, its new length as work: 1, then 2 more, past the
    // limit.
    auto account =
        resource::ExecutionAccount::create(resource::Limits{}.with(core::Dimension::Work, 2));
    resource::ExecutionAccount::Restore installed(account);
    ASSERT_TRUE(router::admit_textured_part(parts));
    EXPECT_EQ(parts.capacity(), 1u);
    parts.push_back({});
    EXPECT_FALSE(router::admit_textured_part(parts));
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts.capacity(), 1u);
}

TEST(RouterEntryPoints, StyledEntryGivesTheBodyAsSubMeshesAndTypeMapsNeedAMap) {
    const std::string bytes = fixture(CHAIN_WALL);
    core::EntityDecoder decoder(bytes);
    GeometryRouter router;
    const core::DecodedEntity wall = *decoder.decode_by_id(50);
    const auto sub = router.process_element_with_submeshes_textured(wall, decoder, {});
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
    const auto parts = router.process_element_parts(wall, decoder);
    ASSERT_TRUE(parts.has_value());
    // The same body either way: one sub-mesh per item, as many triangles as the merged parts.
    std::size_t sub_indices = 0, part_indices = 0;
    for (const auto& s : *sub) sub_indices += s.mesh.indices.size();
    for (const auto& m : *parts) part_indices += m.indices.size();
    EXPECT_FALSE(sub->empty());
    EXPECT_EQ(sub_indices, part_indices);
    // A wall is no representation map: its second attribute names no representation.
    const auto types = router.process_representation_map_for_product(wall, wall, decoder, {});
    ASSERT_FALSE(types.has_value());
    EXPECT_EQ(types.error().message(),
              "Geometry processing error: Failed to resolve MappedRepresentation");
    // Content-hash de-duplication has dropped nothing; the count is taken and reset.
    EXPECT_EQ(router.take_content_hash_oversized_ref_drops(), 0u);
    EXPECT_EQ(router.take_content_hash_oversized_ref_drops(), 0u);
}

TEST(RouterEntryPoints, MemberFacesOnlyForStructuralMembers) {
    GeometryRouter router;
    EXPECT_FALSE(router.member_face_selected(core::IfcType(core::IfcType::IfcFaceSurface),
                                             core::IfcType(core::IfcType::IfcBeam)));
    EXPECT_TRUE(
        router.member_face_selected(core::IfcType(core::IfcType::IfcFaceSurface),
                                    core::IfcType(core::IfcType::IfcStructuralCurveMember)));
    EXPECT_FALSE(
        router.member_face_selected(core::IfcType(core::IfcType::IfcExtrudedAreaSolid),
                                    core::IfcType(core::IfcType::IfcStructuralCurveMember)));
}

TEST(ProductEntryPoint, SampleWallIsOnePartOfTwelveTriangles) {
    TESSIK_REQUIRE_SHARED_IFC();
    const std::string text = tessik::test::read_file(tessik::test::shared_ifc_dir() /
                                                     "samples-ifc4x3/wall-extruded-solid.ifc");
    core::EntityDecoder decoder(text);
    GeometryRouter router = GeometryRouter::with_scale(decoder.length_unit_scale());
    auto parts = router.process_element_parts(*decoder.decode_by_id(303), decoder);
    ASSERT_TRUE(parts.has_value()) << parts.error().message();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ(parts->front().triangle_count(), 12u);
    Point lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Point& p : world_points(parts->front()))
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a], 0.0, 1e-6);
        EXPECT_NEAR(hi[a], (Point{5, 0.27, 2})[a], 1e-6);
    }
}

// Every single-element sample made of extrusions and face sets gives its meshes in world
// coordinates.
TEST(ProductEntryPoint, SingleElementSamplesGiveTheirMeshes) {
    TESSIK_REQUIRE_SHARED_IFC();
    const char* const files[] = {"beam-extruded-solid.ifc",
                                 "column-extruded-solid.ifc",
                                 "slab-extruded-solid.ifc",
                                 "extruded-solid.ifc",
                                 "wall-extruded-solid.ifc",
                                 "beam-curved-i-shape-tessellated.ifc",
                                 "beam-straight-i-shape-tessellated.ifc",
                                 "column-straight-rectangle-tessellation.ifc",
                                 "polygonal-face-tessellation.ifc",
                                 "slab-tessellated-unique-vertices.ifc",
                                 "tessellation-with-individual-colors.ifc",
                                 "triangulated-item.ifc"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string text =
            tessik::test::read_file(tessik::test::shared_ifc_dir() / "samples-ifc4x3" / name);
        core::EntityDecoder decoder(text);
        GeometryRouter router = GeometryRouter::with_scale(decoder.length_unit_scale());
        const auto products = tessik::test::products_of(decoder, text);
        ASSERT_EQ(products.size(), 1u);
        auto parts = router.process_element_parts(products[0], decoder);
        ASSERT_TRUE(parts.has_value()) << parts.error().message();
        ASSERT_FALSE(parts->empty());
        std::size_t triangles = 0;
        for (const Mesh& m : *parts) {
            triangles += m.triangle_count();
            // Placed: the world placement is recorded on every part.
            EXPECT_TRUE(m.placement.has_value());
            for (float v : m.positions) ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_GT(triangles, 0u);
    }
}

} // namespace
