// Point and index lists of tessellated items, triangulated and polygonal face sets: the readers'
// fast and decoded paths, admission of coordinates that do not fit f32, orientation of closed
// sets, flat shading, texture coordinates, and refused faces noted for the step that met them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "processors/capture.hpp"
#include "processors/tessellated/polygonal.hpp"
#include "tessik/geometry/processors/tessellated.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
namespace ts = tessik::geometry::processors::tessellated;
// Stands in the index list for a corner that cannot be used, so that later corners keep their
// places.
constexpr std::uint32_t INV = ts::INVALID_INDEX;

using Model = tessik::test::IfcModel;

TEST(TessellatedPoints, CommentInsideTheListReadsAlikeWithAnOffset) {
    Model plain("#1=IFCCARTESIANPOINTLIST3D(((1.5,2.,3.),(4.,5.,6.25)));\n");
    Model commented("#1=IFCCARTESIANPOINTLIST3D(((1.5,2.,3.),/* between */(4.,5.,6.25)));\n");
    // The offset is subtracted from each point: (1.5, 2, 3) becomes (0.5, 0, 0) and (4, 5, 6.25)
    // becomes (3, 3, 3.25). These values are exact in f32, so the vectors can be compared with
    // plain equality.
    const ts::Offset offset{1.0, 2.0, 3.0};
    const auto a = ts::read_point_list(plain.decoder, 1, offset);
    const auto b = ts::read_point_list(commented.decoder, 1, offset);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, (std::vector<float>{0.5f, 0.f, 0.f, 3.f, 3.f, 3.25f}));
    EXPECT_EQ(*a, *b);
    const auto unshifted = ts::read_point_list(plain.decoder, 1, std::nullopt);
    ASSERT_TRUE(unshifted);
    EXPECT_EQ(*unshifted, (std::vector<float>{1.5f, 2.f, 3.f, 4.f, 5.f, 6.25f}));
}

// A value beyond f32 refuses the record with and without an offset (without one it used to be
// taken unchecked), and later reads of it fail fast.
TEST(TessellatedPoints, OverflowingCoordinateRefusesTheRecordEitherWay) {
    for (const bool with_offset : {true, false}) {
        // 1.E+40 fits a double but is beyond the f32 maximum of about 3.4e38, and subtracting an
        // offset of 1 does not bring it back into range. The valid first point does not save the
        // record.
        Model m("#7=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.E+40,0.,0.)));\n");
        std::optional<ts::Offset> offset;
        if (with_offset) offset = ts::Offset{1.0, 0.0, 0.0};
        const auto read = ts::read_point_list(m.decoder, 7, offset);
        ASSERT_FALSE(read) << with_offset;
        EXPECT_NE(
            read.error().message().find(
                "Entity #7 holds a REAL outside the double range; refused by input admission"),
            std::string::npos)
            << read.error().message();
        // The refused record's id is kept by the decoder, and it appears once.
        EXPECT_EQ(m.decoder.refused_record_ids(), std::vector<std::uint32_t>{7});
    }
}

// A record the byte reader cannot read but that decodes to finite points gives those points
// (they used to be decoded for the check and then dropped, leaving an empty list).
TEST(TessellatedPoints, DeclinedFastPathKeepsTheDecodedPoints) {
    // The first x is wrapped in a typed value and the fourth coordinate is an integer, 4. Both
    // must come out as ordinary numbers, in their written order.
    Model m("#3=IFCCARTESIANPOINTLIST3D(((IFCLENGTHMEASURE(1.),2.,3.),(4,5.,6.)));\n");
    const auto read = ts::read_point_list(m.decoder, 3, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<float>{1.f, 2.f, 3.f, 4.f, 5.f, 6.f}));
    // The offset must be applied on the decoded path as well, or the same record would land in a
    // different frame depending on how it was read: (1, 2, 3) less 1 gives (0, 1, 2).
    const auto shifted = ts::read_point_list(m.decoder, 3, ts::Offset{1.0, 1.0, 1.0});
    ASSERT_TRUE(shifted);
    EXPECT_EQ(*shifted, (std::vector<float>{0.f, 1.f, 2.f, 3.f, 4.f, 5.f}));
}

TEST(TessellatedPoints, OffsetScannerRefusesMalformedLists) {
    // The scanner accepts a text only as one complete list of points. A missing or doubled comma,
    // a trailing one, an unclosed or surplus bracket, or a word in place of a number each refuses
    // the whole text, with no partial result. Spaces, integers and exponents are allowed.
    const std::pair<const char*, bool> cases[] = {
        {"((1.,2.,3.),(4.,5.,6.))", true},
        {"((1.,2.,3.)(4.,5.,6.))", false},
        {"((1.,2.,3.),)", false},
        {"((1. 2.,3.))", false},
        {"((1.,2.,3.)", false},
        {"((1.,2.,3.)))", false},
        {"((1.,,3.))", false},
        {"((1.,2.,3.),", false},
        {"((1.,x,3.))", false},
        {" ( ( -1 , 2.5E1 ,3.) ) ", true},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(ts::scan_coordinates_f64(text).has_value(), ok) << text;
    // The nesting is flattened, and 2.5E1 reads as 25.
    EXPECT_EQ(*ts::scan_coordinates_f64(" ( ( -1 , 2.5E1 ,3.) ) "),
              (std::vector<double>{-1, 25, 3}));
}

TEST(TessellatedIndices, CoordIndexKeepsTrianglePositionsAligned) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)));\n"
            "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(4,5),(0,1,2)),$);\n");
    // Written indices count from 1 and stored ones from 0. The short triple (4,5) becomes three
    // invalid slots instead of vanishing, and in (0,1,2) just the 0 is invalid. Triangle t
    // therefore stays at slot 3t, which keeps per-triangle data such as texture indices lined up
    // with it.
    const std::vector<std::uint32_t> expected{0, 1, 2, INV, INV, INV, INV, 0, 1};
    const auto fast = ts::indices::read_triangle_coord_index(m.get(2), m.decoder);
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, expected);
    // The same attributes on an entity the index does not hold take the decoded path.
    const core::DecodedEntity item = m.get(2);
    const core::DecodedEntity detached(999, item.ifc_type, *item.attributes);
    const auto decoded = ts::indices::read_triangle_coord_index(detached, m.decoder);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, expected);
    // With a single attribute the entity ends before CoordIndex, which must give an error and not
    // an empty list.
    const core::DecodedEntity short_item(998, item.ifc_type, {core::AttributeValue()});
    EXPECT_EQ(ts::indices::read_triangle_coord_index(short_item, m.decoder).error().message(),
              "Geometry processing error: TriangulatedFaceSet missing CoordIndex");
}

TEST(TessellatedIndices, PnIndexAndClosedFlag) {
    Model m("#1=IFCTRIANGULATEDFACESET(#9,$,.U.,((1,2,3)),((1,2),3));\n"
            "#2=IFCTRIANGULATEDFACESET(#9,$,.T.,((1,2,3)),(3,0,2));\n"
            "#3=IFCTRIANGULATEDFACESET(#9,$,.TRUE.,((1,2,3)));\n");
    // The argument 4 is the zero-based position of PnIndex. A nested list such as ((1,2),3) counts
    // as no map at all, and so does a record that ends before that attribute. A flat list is kept,
    // with its 0 turned into an invalid slot: (3,0,2) gives 2, INV, 1.
    EXPECT_FALSE(ts::indices::read_pn_index(m.get(1), 4).has_value());
    EXPECT_EQ(ts::indices::read_pn_index(m.get(2), 4), (std::vector<std::uint32_t>{2, INV, 1}));
    EXPECT_FALSE(ts::indices::read_pn_index(m.get(3), 4).has_value());
    // Attribute 2 is the closed flag. Both .T. and .TRUE. count as closed, while .U. and an absent
    // attribute do not, so such a set keeps its written winding.
    EXPECT_FALSE(ts::orients_outward(m.get(1).get(2)));
    EXPECT_TRUE(ts::orients_outward(m.get(2).get(2)));
    EXPECT_TRUE(ts::orients_outward(m.get(3).get(2)));
    EXPECT_FALSE(ts::orients_outward(nullptr));
}

TEST(FlatShading, DegenerateTrianglesAndTrailingIndices) {
    const std::vector<float> line{0, 0, 0, 1, 1, 1, 2, 2, 2};
    // Three points on a line have a zero cross product that cannot be normalised. The triangle is
    // kept, and its normals fall back to +z instead of becoming NaN.
    const Mesh collinear = ts::build_flat_shaded_mesh(line, std::vector<std::uint32_t>{0, 1, 2});
    ASSERT_EQ(collinear.triangle_count(), 1u);
    EXPECT_EQ(collinear.normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
    const std::vector<float> square{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The seventh index starts a triangle that is never completed, so it is ignored. The two full
    // triangles share corners 0 and 2, but flat shading gives each triangle its own three
    // vertices, hence 6 vertices and indices that simply count up.
    const Mesh m =
        ts::build_flat_shaded_mesh(square, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 1});
    EXPECT_EQ(m.triangle_count(), 2u);
    EXPECT_EQ(m.vertex_count(), 6u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

// A tetrahedron written with every triangle wound inward.
const char* INWARD_TETRA =
    "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n"
    "#2=IFCTRIANGULATEDFACESET(#1,$,.T.,((1,2,3),(1,4,2),(2,4,3),(1,3,4)),$);\n"
    "#3=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,4,2),(2,4,3),(1,3,4)),$);\n";

TEST(TriangulatedFaceSet, ClosedInwardSetIsTurnedOutward) {
    Model m(INWARD_TETRA);
    // Triangle (1,2,3) has its normal along +z while the fourth point lies above it, so it faces
    // into the solid. Turning a triangle swaps its last two corners: 0, 1, 2 becomes 0, 2, 1.
    auto closed = triangulated_plan::lower(m.get(2), m.decoder, std::nullopt);
    ASSERT_TRUE(closed);
    // oriented() is called on an rvalue and consumes the plan, so the plan must not be read again.
    const auto o = std::move(*closed).oriented();
    EXPECT_TRUE(o.flipped);
    EXPECT_EQ(o.indices, (std::vector<std::uint32_t>{0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}));
    TriangulatedFaceSetProcessor p;
    const auto mesh =
        p.process(m.get(2), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    ASSERT_TRUE(mesh);
    // The same turn has to reach the finished mesh when the item goes through the processor.
    EXPECT_GT(mesh_check::volume::signed_volume(*mesh), 0.0);
    auto open = triangulated_plan::lower(m.get(3), m.decoder, std::nullopt);
    ASSERT_TRUE(open);
    // These are the same inward triangles, but the set is not declared closed, so there is no
    // inside to judge by and the written order stays.
    const auto kept = std::move(*open).oriented();
    EXPECT_FALSE(kept.flipped);
    EXPECT_EQ(kept.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 3, 1, 1, 3, 2, 0, 2, 3}));
}

TEST(TriangulatedFaceSet, TooSmallClosedSetsAreNeverFlipped) {
    // Two points enclose no volume, and the second plan has points enough but fewer indices than
    // one triangle. In neither case is there a volume on which to base a turn.
    TriangulatedFaceSetPlan two_points{{0, 0, 0, 1, 0, 0}, {0, 1, 0}, std::nullopt, true, false};
    EXPECT_FALSE(std::move(two_points).oriented().flipped);
    TriangulatedFaceSetPlan two_indices{
        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1}, std::nullopt, true, false};
    EXPECT_FALSE(std::move(two_indices).oriented().flipped);
}

TEST(TriangulatedFaceSet, IndicesPastThePointListAreLeftOut) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.),(2.,0.,0.),"
            "(0.,2.,0.),(0.,0.,2.),(3.,0.,0.),(0.,3.,0.),(0.,0.,3.)));\n"
            "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,99),(1,2,3),(4294967296,1,2),(10,9,8)),$);\n"
            "#3=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),(3,2,1));\n"
            "#4=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),(3,2,11));\n");
    TriangulatedFaceSetProcessor p;
    // The list holds 10 points, so 99 is past its end, and 4294967296 is 2^32, one more than a
    // 32-bit index can hold. Triangles (1,2,3) and (10,9,8) remain, with their order preserved
    // around the dropped ones.
    const auto mesh =
        p.process(m.get(2), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->triangle_count(), 2u);
    // With a PnIndex, a corner first selects an entry of the map and that entry names the point.
    // Under (3,2,1) corner 1 reads point 3, so the positions come out as points 3, 2 and 1.
    const auto mapped =
        p.process(m.get(3), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->positions, (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
    // The map is long enough here, but its entry 11 is past the 10 points. The range check must
    // therefore also cover the mapped index. Losing the sole triangle gives an empty mesh, not an
    // error.
    const auto past =
        p.process(m.get(4), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->is_empty());
}

// Each triangle left out is counted by its cause in the reports of the step that met it; the
// same counts come through PnIndex, and through the textured entry for the triangles it skips.
TEST(TriangulatedFaceSet, DroppedTrianglesAreCountedByCause) {
    using Dropped = std::vector<construction::reports::DroppedParts>;
    const std::string points =
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n";
    // Here triangles is the number that survives, and dropped holds the expected counts, one entry
    // per cause that occurred.
    struct Case {
        const char* name;
        std::string record;
        std::size_t triangles;
        Dropped dropped;
    };
    // In the first case (1,2,3) survives, 99 is out of range, 0 and -1 both count as below 1, and
    // (1,1,1) repeats a point. In the network case the label follows the item's own type, and
    // index 5 is past the four points.
    const Case cases[] = {
        {"each cause",
         "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,2,99),(0,1,2),(-1,2,3),(1,1,1)),$);",
         1,
         {{"IfcTriangulatedFaceSet triangle (index out of range)", 1},
          {"IfcTriangulatedFaceSet triangle (index below 1)", 2},
          {"IfcTriangulatedFaceSet triangle (repeated index)", 1}}},
        {"nothing dropped", "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,3,4)),$);", 2, {}},
        // Through the map: (1,2,4) becomes (1,2,2), and 9 is past the map's end.
        {"through PnIndex",
         "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,2,4),(2,3,9)),(1,2,4,2));",
         1,
         {{"IfcTriangulatedFaceSet triangle (index out of range)", 1},
          {"IfcTriangulatedFaceSet triangle (repeated index)", 1}}},
        {"a network",
         "#2=IFCTRIANGULATEDIRREGULARNETWORK(#1,$,.F.,((1,2,3),(2,3,5)),$,(0,0));",
         1,
         {{"IfcTriangulatedIrregularNetwork triangle (index out of range)", 1}}},
    };
    TriangulatedFaceSetProcessor p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m(points + c.record + "\n");
        // capture runs the callable and returns its result together with the reports made during
        // that run, so counts from one case do not leak into the next.
        const auto [mesh, reports] = capture::capture([&] {
            return p.process(m.get(2), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
        });
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_EQ(mesh->triangle_count(), c.triangles);
        // The order of the entries matters in this comparison. It goes by cause and not by first
        // encounter: in the PnIndex case the repeated triangle comes before the one out of range,
        // yet is listed after it.
        EXPECT_EQ(reports.dropped, c.dropped);
        EXPECT_TRUE(reports.refused_types.empty());
    }
    // The textured entry skips the triangles that name no point and counts them alike.
    Model m(points + cases[0].record + "\n");
    const texture::ResolvedTextureMap map;
    const auto [textured, reports] = capture::capture(
        [&] { return p.process_with_texture_rebased(m.get(2), m.decoder, map, std::nullopt); });
    ASSERT_TRUE(textured);
    // The textured entry does not list (1,1,1): its indices name a real point, so it is not among
    // the triangles skipped there.
    EXPECT_EQ(reports.dropped, (Dropped{{"IfcTriangulatedFaceSet triangle (index out of range)", 1},
                                        {"IfcTriangulatedFaceSet triangle (index below 1)", 2}}));
}

TEST(TriangulatedFaceSet, LoweringErrorsAndSlots) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((1000.,0.,0.),(1001.,0.,0.),(1000.,1.,0.)));\n"
            "#2=IFCTRIANGULATEDFACESET(#1,$,$,((1,2,3)),$);\n"
            "#3=IFCTRIANGULATEDFACESET('x',$,$,((1,2,3)),$);\n"
            "#4=IFCTRIANGULATEDFACESET();\n");
    TriangulatedFaceSetProcessor p;
    // A string where the reference belongs and a record with no attributes are told apart by their
    // messages.
    EXPECT_EQ(p.process(m.get(3), m.decoder, core::IfcSchema{}, TessellationQuality::Medium)
                  .error()
                  .message(),
              "Geometry processing error: Expected entity reference for Coordinates");
    EXPECT_EQ(p.process(m.get(4), m.decoder, core::IfcSchema{}, TessellationQuality::Medium)
                  .error()
                  .message(),
              "Geometry processing error: TriangulatedFaceSet missing Coordinates");
    // The points lie near x = 1000 and the frame origin is subtracted, so the first x becomes 0.
    // The in_rtc_frame mark tells later steps that this has been done, so that they do not shift
    // the mesh a second time.
    const auto rtc = p.process_in_rtc_frame(m.get(2), m.decoder, core::IfcSchema{},
                                            TessellationQuality::Medium, {1000.0, 0.0, 0.0});
    ASSERT_TRUE(rtc && *rtc);
    EXPECT_EQ((*rtc)->in_rtc_frame, 1);
    EXPECT_EQ((*rtc)->positions[0], 0.0f);
    // The plan route must behave as the direct one does: the offset is taken at lowering, and the
    // mark has to survive construct.
    auto lowered =
        p.lower_owned(m.get(2), m.decoder, TessellationQuality::Medium, ts::Offset{1000, 0, 0});
    ASSERT_TRUE(lowered && *lowered);
    auto built = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->triangle_count(), 1u);
    EXPECT_EQ(built->in_rtc_frame, 1);
    EXPECT_EQ(p.supported_types().size(), 2u);
}

// Builds a map with three coordinates, so an index of 0 or above 3 names none of them. The
// optional index holds one triple per triangle, and leaving it out makes the map follow
// CoordIndex.
texture::ResolvedTextureMap uv_map(std::optional<std::vector<std::array<std::uint32_t, 3>>> index) {
    texture::ResolvedTextureMap map;
    map.texture_coords = {{0.f, 0.f}, {1.f, 0.f}, {0.f, 0.25f}};
    map.coord_index = std::move(index);
    map.source = texture::ImageReference{"a.png", true, true};
    map.texture_id = 5;
    return map;
}

TEST(TriangulatedFaceSet, TextureCoordinatesFollowTheMap) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n"
            "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,2,4)),$);\n");
    // Without its own index the map is read through CoordIndex: corner 4 has no coordinate.
    const auto textured = TriangulatedFaceSetProcessor::process_with_texture_rebased(
        m.get(2), m.decoder, uv_map(std::nullopt), std::nullopt);
    ASSERT_TRUE(textured);
    // V is turned upside down on output: (0, 0.25) becomes (0, 0.75) and (0, 0) becomes (0, 1). A
    // corner with no coordinate is treated as (0, 0) and so also comes out as (0, 1).
    EXPECT_EQ(textured->texture_coords,
              (std::vector<float>{0, 1, 1, 1, 0, 0.75f, 0, 1, 1, 1, 0, 1}));
    EXPECT_EQ(textured->mesh.triangle_count(), 2u);
    // The map's single triple (3,2,1) applies to the first triangle and reverses its coordinates.
    // The second triangle has no row, so its three corners take the (0, 1) filler, even though
    // points 1 and 2 would have had coordinates through CoordIndex.
    const auto own = TriangulatedFaceSetProcessor::process_with_texture_rebased(
        m.get(2), m.decoder, uv_map(std::vector<std::array<std::uint32_t, 3>>{{3, 2, 1}}),
        std::nullopt);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->texture_coords, (std::vector<float>{0, 0.75f, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST(TriangulatedFaceSet, FabricatedCornersAreCounted) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)));\n"
            "#2=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3),(1,2,4),(2,3,4),(1,3,4),(1,2,9)),$);\n");
    const auto map = uv_map(std::vector<std::array<std::uint32_t, 3>>{{1, 2, 3}, {3, 2, 1}});
    // The fifth triangle names point 9 of four, so it is skipped and its corners are not counted.
    // The map's two rows cover the first two triangles, leaving 2 x 3 = 6 corners with made-up
    // coordinates.
    EXPECT_EQ(TriangulatedFaceSetProcessor::fabricated_uv_corners(m.get(2), m.decoder, map), 6u);
    const auto partial = uv_map(std::vector<std::array<std::uint32_t, 3>>{{1, 0, 4}});
    // In the one row, 0 and 4 name no coordinate, which gives 2. The other three emitted triangles
    // have no row, which gives 9.
    EXPECT_EQ(TriangulatedFaceSetProcessor::fabricated_uv_corners(m.get(2), m.decoder, partial),
              2u + 9u);
}

// Corners of the unit cube: points 1 to 4 run counter-clockwise round the bottom, and 5 to 8 sit
// directly above them in the same order.
const char* BOX_POINTS =
    "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,1.,0.),(0.,0.,1.),(1.,0.,1.),"
    "(1.,1.,1.),(0.,1.,1.)));\n";

TEST(PolygonalFaceSet, BoxOfQuadsGivesTwelveTrianglesWoundLikeTheirFaces) {
    // Both sets describe the same cube. The faces of #2 wind outward, for example (1,4,3,2) with
    // its normal pointing down, and those of #9 are the same loops reversed.
    Model m(std::string(BOX_POINTS) +
            "#2=IFCPOLYGONALFACESET(#1,.T.,(#3,#4,#5,#6,#7,#8),$);\n"
            "#3=IFCINDEXEDPOLYGONALFACE((1,4,3,2));\n#4=IFCINDEXEDPOLYGONALFACE((5,6,7,8));\n"
            "#5=IFCINDEXEDPOLYGONALFACE((1,2,6,5));\n#6=IFCINDEXEDPOLYGONALFACE((2,3,7,6));\n"
            "#7=IFCINDEXEDPOLYGONALFACE((3,4,8,7));\n#8=IFCINDEXEDPOLYGONALFACE((4,1,5,8));\n"
            "#9=IFCPOLYGONALFACESET(#1,.T.,(#10,#11,#12,#13,#14,#15),$);\n"
            "#10=IFCINDEXEDPOLYGONALFACE((1,2,3,4));\n#11=IFCINDEXEDPOLYGONALFACE((5,8,7,6));\n"
            "#12=IFCINDEXEDPOLYGONALFACE((1,5,6,2));\n#13=IFCINDEXEDPOLYGONALFACE((2,6,7,3));\n"
            "#14=IFCINDEXEDPOLYGONALFACE((3,7,8,4));\n#15=IFCINDEXEDPOLYGONALFACE((4,8,5,1));\n");
    PolygonalFaceSetProcessor p;
    for (std::uint32_t id : {2u, 9u}) {
        const auto mesh =
            p.process(m.get(id), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->triangle_count(), 12u);
        // Outward either way: the inward-written box is turned by the vote.
        EXPECT_NEAR(mesh_check::volume::signed_volume(*mesh), 1.0, 1e-9) << id;
    }
    // Each triangle agrees with its face's Newell normal.
    std::vector<std::uint32_t> out;
    const std::vector<float> pts{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // The face's indices are given counting from 1, while those added to out count from 0 and can
    // be used directly against the points. The empty argument means that the face has no holes.
    PolygonalFaceSetProcessor::triangulate_polygon(
        core::IfcType(core::IfcType::IfcIndexedPolygonalFace),
        std::vector<std::uint32_t>{1, 2, 3, 4}, {}, pts, out);
    const Mesh flat = ts::build_flat_shaded_mesh(pts, out);
    ASSERT_EQ(flat.triangle_count(), 2u);
    // The square runs counter-clockwise in the z = 0 plane, so each vertex normal must be exactly
    // +z.
    for (std::size_t v = 0; v < flat.vertex_count(); ++v) EXPECT_EQ(flat.normals[3 * v + 2], 1.0f);
}

TEST(PolygonalFaceSet, QuadWithHoleUsesTheConstrainedTriangulation) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(4.,0.,0.),(4.,4.,0.),(0.,4.,0.),(1.,1.,0.),"
            "(3.,1.,0.),(3.,3.,0.),(1.,3.,0.)));\n"
            "#2=IFCPOLYGONALFACESET(#1,.F.,(#3),$);\n"
            "#3=IFCINDEXEDPOLYGONALFACEWITHVOIDS((1,2,3,4),((5,8,7,6)));\n");
    PolygonalFaceSetProcessor p;
    const auto mesh =
        p.process(m.get(2), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    ASSERT_TRUE(mesh);
    // A polygon with n points and h holes splits into n + 2h - 2 triangles: 8 + 2 - 2 = 8.
    EXPECT_EQ(mesh->triangle_count(), 8u);
    double area = 0.0;
    for (std::size_t t = 0; t < mesh->triangle_count(); ++t) {
        // Flat shading stores three unshared vertices per triangle in sequence, so triangle t
        // begins at float 9t and its corners are at a[0], a[3] and a[6].
        const float* a = &mesh->positions[9 * t];
        // This is twice the signed area in the xy plane. A positive value means the triangle winds
        // like the outer quad, so a reversed triangle cannot hide in the total.
        const double z = (a[3] - a[0]) * (a[7] - a[1]) - (a[4] - a[1]) * (a[6] - a[0]);
        EXPECT_GT(z, 0.0);
        area += z / 2;
    }
    // The 4 x 4 quad less the 2 x 2 hole leaves 16 - 4 = 12. Triangles covering the hole would
    // bring the sum to 16.
    EXPECT_NEAR(area, 12.0, 1e-9);
}

TEST(PolygonalFaceSet, UnusableFacesAreNotedAndSkipped) {
    Model m(std::string(BOX_POINTS) +
            "#2=IFCPOLYGONALFACESET(#1,.F.,(#3,#4,#5,#50),$);\n"
            "#3=IFCINDEXEDPOLYGONALFACE((1,2,3));\n#4=IFCINDEXEDPOLYGONALFACE((1,2,0));\n"
            "#5=IFCINDEXEDPOLYGONALFACE((1,2,9,4));\n"
            "#6=IFCPOLYGONALFACESET(#1,.F.,(#3,#7),$);\n#7=IFCINDEXEDPOLYGONALFACE((1,2,3)\n;\n");
    PolygonalFaceSetProcessor p;
    const auto [mesh, reports] = capture::capture([&] {
        return p.process(m.get(2), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    });
    ASSERT_TRUE(mesh);
    // A face with one bad index is dropped whole, not trimmed: (1,2,9,4) without its 9 would still
    // form a triangle and make the count 2. Face #4 holds a 0 and #50 is not in the model, so #3
    // alone gives geometry.
    EXPECT_EQ(mesh->triangle_count(), 1u);
    // Three faces are lost, but the step notes one refused entry, naming the face type.
    ASSERT_EQ(reports.refused_types.size(), 1u);
    EXPECT_EQ(reports.refused_types[0], core::IfcType(core::IfcType::IfcIndexedPolygonalFace));
    // A face record that is present but does not decode fails the item.
    EXPECT_FALSE(p.process(m.get(6), m.decoder, core::IfcSchema{}, TessellationQuality::Medium));
}

TEST(PolygonalFaceSet, ErrorsAndEmptyLists) {
    Model m("#1=IFCCARTESIANPOINTLIST3D(());\n#2=IFCPOLYGONALFACESET(#1,.F.,(#3),$);\n"
            "#3=IFCINDEXEDPOLYGONALFACE((1,2,3));\n"
            "#4=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)));\n#5=IFCPOLYGONALFACESET(#4,.F.);\n"
            "#6=IFCPOLYGONALFACESET(#4,.F.,#3,$);\n#7=IFCPOLYGONALFACESET(#4,.F.,(1),$);\n"
            "#8=IFCPOLYGONALFACESET(#4,.F.,(#9),$);\n#9=IFCINDEXEDPOLYGONALFACE();\n"
            "#10=IFCPOLYGONALFACESET(#4,.F.,(#11),$);\n#11=IFCINDEXEDPOLYGONALFACE(1);\n");
    PolygonalFaceSetProcessor p;
    // Returns the Result unchecked, so the same helper serves the empty success and the errors
    // below.
    const auto run = [&](std::uint32_t id) {
        return p.process(m.get(id), m.decoder, core::IfcSchema{}, TessellationQuality::Medium);
    };
    // An empty point list is not an error, even though the set still lists a face with indices.
    // The result is an empty mesh.
    const auto empty = run(2);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->is_empty());
    // Each record fails one level deeper than the last: no Faces attribute, a reference where the
    // list belongs, a number inside that list, a face with no attributes, and a face whose index
    // list is a bare number.
    const std::pair<std::uint32_t, const char*> errors[] = {
        {5, "PolygonalFaceSet missing Faces"},     {6, "Expected faces list"},
        {7, "Expected entity reference for face"}, {8, "IndexedPolygonalFace missing CoordIndex"},
        {10, "Expected coord index list"},
    };
    for (const auto& [id, text] : errors)
        EXPECT_EQ(run(id).error().message(), std::string("Geometry processing error: ") + text)
            << id;
}

} // namespace

namespace {

TEST(TessellatedPoints, PolyLoopPointsInLoopOrder) {
    Model m("#1=IFCCARTESIANPOINT((0.,0.,1.));\n#2=IFCCARTESIANPOINT((1.,0.));\n"
            "#3=IFCCARTESIANPOINT((1.,1.,2.));\n#4=IFCPOLYLOOP((#1,#2,#3));\n"
            "#5=IFCPOLYLOOP((#1,#9,#3));\n");
    const auto loop = ts::read_loop_points_by_id(4, m.decoder);
    ASSERT_TRUE(loop);
    // Point #2 is written with two coordinates and gets z = 0. The loop is returned in double
    // precision, without narrowing to f32.
    EXPECT_EQ(*loop, (std::vector<std::array<double, 3>>{{0, 0, 1}, {1, 0, 0}, {1, 1, 2}}));
    // One unresolvable point fails the whole loop. Dropping it would return a loop of a different
    // shape with no sign of the loss.
    EXPECT_FALSE(ts::read_loop_points_by_id(5, m.decoder));
    // An id with no record behind it is likewise a failure, not an empty loop.
    EXPECT_FALSE(ts::read_loop_points_by_id(77, m.decoder));
}

} // namespace
