// The bare topology items of structural analysis models: edges resolved through vertices,
// curves and orientation into ribbons (widths, side directions, mitres, refusals of broken
// references), and faces meshed when planar, through the item and the member-face processors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ifc_model.hpp"
#include "processors/structural_edge.hpp"
#include "processors/structural_face.hpp"
#include "tessik/geometry/program/construct.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using namespace tessik::geometry::processors;
using Q = tessellation::TessellationQuality;

// #1 origin, #2 (10, 0, 0), #3 (0, 0, 4), their vertices #11 to #13, the edges #20 (along x) and
// #21 (up z).
const std::string EDGES = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((10.,0.,0.));\n"
                          "#3=IFCCARTESIANPOINT((0.,0.,4.));\n#11=IFCVERTEXPOINT(#1);\n"
                          "#12=IFCVERTEXPOINT(#2);\n#13=IFCVERTEXPOINT(#3);\n"
                          "#20=IFCEDGE(#11,#12);\n#21=IFCEDGE(#11,#13);\n";

// Inherits the constructors of IfcModel, so a test passes its STEP records straight in. The two
// helpers stop at different depths: points ends at the lowered polyline, where coordinates and
// error texts can be compared exactly, while edge goes on to the ribbon mesh with its widths and
// normals.
struct Model : tessik::test::IfcModel {
    using IfcModel::IfcModel;
    Result<structural_edge::EdgePoints> points(std::uint32_t id) {
        return IfcEdgeProcessor{}.lower(get(id), decoder, Q::Medium);
    }
    Result<Mesh> edge(std::uint32_t id) {
        return IfcEdgeProcessor{}.process(get(id), decoder, core::IfcSchema{}, Q::Medium);
    }
};

// Positions are a flat array of three numbers per vertex, so vertex 2 starts at index 6. There is
// no bounds check: v must be below the mesh's vertex count.
Vec3d vertex(const Mesh& m, std::size_t v) {
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}

TEST(StructuralEdge, StraightEdgesBecomeRibbonsAcrossTheirSideDirection) {
    Model m(EDGES);
    // Along x the side is t x Z = -y and the ribbon lies flat, facing +z; up z it is t x X = +y.
    const struct {
        std::uint32_t id;
        Vec3d side;
        Vec3d normal;
    } cases[] = {{20, {0, -1, 0}, {0, 0, 1}}, {21, {0, 1, 0}, {1, 0, 0}}};
    for (const auto& c : cases) {
        const auto mesh = m.edge(c.id);
        ASSERT_TRUE(mesh) << mesh.error().message();
        EXPECT_EQ(mesh->vertex_count(), 4u);
        // Each polyline point gives a pair of vertices: 0 and 1 at the start, 2 and 3 at the end.
        // The winding must agree with the normals checked below. For #20, vertex 1 lies towards -y
        // from vertex 0 and vertex 3 lies further along +x, so triangle 0, 1, 3 faces +z.
        EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 3, 0, 3, 2}));
        const Vec3d across = vertex(*mesh, 1) - vertex(*mesh, 0);
        // Comparing the whole vector checks the full width of 0.2 and the sign of the side
        // together. For #20 the step from vertex 0 to vertex 1 must be (0, -0.2, 0); a ribbon
        // mirrored about its path would miss by 0.4.
        EXPECT_NEAR(length(across - c.side * 0.2), 0.0, 1e-6) << c.id;
        EXPECT_NEAR(mesh->normals[0], c.normal.x, 1e-6);
        EXPECT_NEAR(mesh->normals[1], c.normal.y, 1e-6);
        EXPECT_NEAR(mesh->normals[2], c.normal.z, 1e-6);
    }
}

TEST(StructuralEdge, OrientedEdgesReverseAndRefuseCycles) {
    // #32 names itself as its own element, the shortest possible cycle, and #33 points at a vertex
    // where an edge belongs.
    Model m(EDGES + "#30=IFCORIENTEDEDGE(*,*,#20,.F.);\n#31=IFCORIENTEDEDGE(*,*,#20,.T.);\n"
                    "#32=IFCORIENTEDEDGE(*,*,#32,.T.);\n#33=IFCORIENTEDEDGE(*,*,#11,.T.);\n");
    const auto reversed = m.points(30);
    ASSERT_TRUE(reversed) << reversed.error().message();
    // The .F. flag swaps the ends of #20, so the list starts at (10, 0, 0). Order matters in this
    // comparison, and the .T. case below keeps the order of the underlying edge.
    EXPECT_EQ(*reversed, (structural_edge::EdgePoints{{10, 0, 0}, {0, 0, 0}}));
    const auto kept = m.points(31);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (structural_edge::EdgePoints{{0, 0, 0}, {10, 0, 0}}));
    // Resolution has to end in an error that names the repeated record, since following the
    // reference from #32 would lead back to #32 forever.
    const auto cycle = m.points(32);
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message(),
              "Geometry processing error: Ifc edge reference cycle at #32");
    const auto vertex_element = m.points(33);
    ASSERT_FALSE(vertex_element);
    EXPECT_EQ(vertex_element.error().message(),
              "Geometry processing error: IfcOrientedEdge #33 EdgeElement #11 is IfcVertexPoint, "
              "expected IfcEdge");
}

TEST(StructuralEdge, BrokenReferencesNameTheirRecords) {
    // Every row defines #40, the record under test, and uses #41 and #42 for the vertex and point
    // it depends on. The rows break the chain one link further each time: edge to vertex, vertex
    // to point, then the point's coordinates. The last two cover an oriented edge without an
    // element and a record that is no edge at all.
    const struct {
        std::string records;
        std::string message;
    } cases[] = {
        {"#40=IFCEDGE($,#12);", "IfcEdge #40 missing vertex reference at attribute 0"},
        {"#40=IFCEDGE(#11,#1);", "IfcEdge #40 vertex #1 is IfcCartesianPoint, expected "
                                 "IfcVertexPoint"},
        {"#41=IFCVERTEXPOINT($);\n#40=IFCEDGE(#41,#12);", "IfcVertexPoint #41 missing "
                                                          "VertexGeometry"},
        {"#41=IFCVERTEXPOINT(#20);\n#40=IFCEDGE(#41,#12);",
         "IfcVertexPoint #41 VertexGeometry #20 is IfcEdge, expected IfcCartesianPoint"},
        {"#42=IFCCARTESIANPOINT((1.,2.,3.,4.));\n#41=IFCVERTEXPOINT(#42);\n"
         "#40=IFCEDGE(#41,#12);",
         "IfcCartesianPoint #42 must be 2D or 3D"},
        {"#42=IFCCARTESIANPOINT((1.,'a'));\n#41=IFCVERTEXPOINT(#42);\n#40=IFCEDGE(#41,#12);",
         "IfcCartesianPoint #42 has a non-finite coordinate"},
        {"#40=IFCORIENTEDEDGE(*,*,$,.T.);", "IfcOrientedEdge #40 missing EdgeElement"},
        {"#40=IFCEDGELOOP((#20));", "Expected IfcEdge, got IfcEdgeLoop #40"},
    };
    for (const auto& c : cases) {
        // A fresh model per row is needed because the rows reuse the same ids with different
        // contents.
        Model m(EDGES + c.records + "\n");
        const auto points = m.points(40);
        ASSERT_FALSE(points) << c.records;
        EXPECT_EQ(points.error().message(), "Geometry processing error: " + c.message);
    }
}

TEST(StructuralEdge, ClosedPolylinesMitreTheirCorners) {
    // A unit square, closed by repeating its first point: four quads, the corners mitred at
    // 0.1 sqrt 2 along the bisector.
    const structural_edge::EdgePoints square = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0},
                                                {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    const Mesh closed = structural_edge::ribbon_mesh(square);
    // Six input points leave four: the repeated (1, 0, 0) is dropped and the closing point merges
    // with the first. Four points give 4 x 2 = 8 vertices, and four segments give 4 x 2 = 8
    // triangles.
    EXPECT_EQ(closed.vertex_count(), 8u);
    EXPECT_EQ(closed.triangle_count(), 8u);
    // By the quad pattern 0, 1, 3, 0, 3, 2 the last quad is 6, 7, 1, 6, 1, 0. Its second to last
    // index is 1 only when the ribbon wraps round to the first pair instead of adding a new one at
    // the end.
    EXPECT_EQ(closed.indices[closed.indices.size() - 2], 1u);
    for (std::size_t v = 0; v < 4; ++v) {
        // Half the distance between a pair is the mitre length at that corner. A right angle turns
        // by 90 degrees, so it is 0.1 / cos 45° = 0.141. The first corner is included, which an
        // open ribbon would leave at 0.1.
        const Vec3d half = (vertex(closed, 2 * v + 1) - vertex(closed, 2 * v)) * 0.5;
        EXPECT_NEAR(length(half), 0.1 * std::sqrt(2.0), 1e-6) << v;
    }
    // A hairpin's mitre stops growing at 0.4.
    const structural_edge::EdgePoints hairpin = {{0, 0, 0}, {10, 0, 0}, {0, 0.5, 0}};
    // The path turns by about 177 degrees at the middle point, so an unlimited mitre would be 0.1
    // / cos 88.6°, roughly 4. Vertices 2 and 3 belong to that point.
    const Mesh sharp = structural_edge::ribbon_mesh(hairpin);
    ASSERT_EQ(sharp.vertex_count(), 6u);
    EXPECT_NEAR(length(vertex(sharp, 3) - vertex(sharp, 2)) * 0.5, 0.4, 1e-6);
    // Coincident ends and non-finite segments give no ribbon.
    EXPECT_TRUE(
        structural_edge::ribbon_mesh(structural_edge::EdgePoints{{1, 2, 3}, {1, 2, 3}}).is_empty());
    EXPECT_TRUE(
        structural_edge::ribbon_mesh(structural_edge::EdgePoints{{0, 0, 0}, {INFINITY, 0, 0}})
            .is_empty());
}

TEST(StructuralEdge, EdgeCurvesAndTheLoweredPlan) {
    // Both edges share a readable curve, but #41 has no vertices. The curve alone is not enough to
    // give it endpoints.
    Model m(EDGES + "#5=IFCPOLYLINE((#1,#2));\n#40=IFCEDGECURVE(#11,#12,#5,.T.);\n"
                    "#41=IFCEDGECURVE($,$,#5,.T.);\n");
    const auto points = m.points(40);
    ASSERT_TRUE(points) << points.error().message();
    EXPECT_EQ(points->front(), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(points->back(), (std::array<double, 3>{10, 0, 0}));
    const auto broken = m.points(41);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "Geometry processing error: IfcEdgeCurve #41 has no resolvable endpoints");
    IfcEdgeProcessor p;
    // A default Offset still counts as an offset, unlike nullopt, and with one present this
    // processor offers no plan.
    EXPECT_FALSE(p.lower_owned(m.get(40), m.decoder, Q::Medium, router::processor::Offset{}));
    auto lowered = p.lower_owned(m.get(40), m.decoder, Q::Medium, std::nullopt);
    // There are two layers to test: the outer one tells whether a plan is offered, the inner one
    // whether lowering succeeded. Both must hold before the double dereference below, which moves
    // the plan out and leaves lowered unfit for further use.
    ASSERT_TRUE(lowered && *lowered);
    const auto mesh = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(mesh) << mesh.error().message();
    EXPECT_EQ(mesh->vertex_count(), 4u);
}

// A unit square in z = 5 (#50 to #53), its loop #55 and bound #56, the plane #58 through it, a
// cylinder #59, and a second square at x + 3 (#60 to #65).
const std::string FACES = "#50=IFCCARTESIANPOINT((0.,0.,5.));\n#51=IFCCARTESIANPOINT((1.,0.,5.));\n"
                          "#52=IFCCARTESIANPOINT((1.,1.,5.));\n#53=IFCCARTESIANPOINT((0.,1.,5.));\n"
                          "#55=IFCPOLYLOOP((#50,#51,#52,#53));\n#56=IFCFACEOUTERBOUND(#55,.T.);\n"
                          "#57=IFCAXIS2PLACEMENT3D(#50,$,$);\n#58=IFCPLANE(#57);\n"
                          "#59=IFCCYLINDRICALSURFACE(#57,1.);\n"
                          "#60=IFCCARTESIANPOINT((3.,0.,5.));\n#61=IFCCARTESIANPOINT((4.,0.,5.));\n"
                          "#62=IFCCARTESIANPOINT((4.,1.,5.));\n#63=IFCCARTESIANPOINT((3.,1.,5.));\n"
                          "#64=IFCPOLYLOOP((#60,#61,#62,#63));\n#65=IFCFACEBOUND(#64,.T.);\n";

TEST(StructuralFace, PlanarFacesMeshOthersAreEmpty) {
    Model m(FACES + "#70=IFCFACESURFACE((#56),#58,.T.);\n#71=IFCFACESURFACE((#56),#59,.T.);\n"
                    "#72=IFCFACESURFACE((#56));\n#73=IFCFACESURFACE((#56),$,.T.);\n");
    IfcFaceSurfaceProcessor p;
    const auto planar = p.process(m.get(70), m.decoder, core::IfcSchema{}, Q::Medium);
    ASSERT_TRUE(planar) << planar.error().message();
    EXPECT_EQ(planar->vertex_count(), 4u);
    EXPECT_EQ(planar->triangle_count(), 2u);
    // Unlike the edge ribbons, face meshes come without normals.
    EXPECT_TRUE(planar->normals.empty());
    for (const std::uint32_t id : {71u}) {
        // A curved surface is a success with an empty mesh, not an error, and both processors must
        // agree on that.
        const auto curved = p.process(m.get(id), m.decoder, core::IfcSchema{}, Q::Medium);
        ASSERT_TRUE(curved) << curved.error().message();
        EXPECT_TRUE(curved->is_empty());
        const auto member = StructuralMemberFaceProcessor{}.process(m.get(id), m.decoder,
                                                                    core::IfcSchema{}, Q::Medium);
        ASSERT_TRUE(member) << member.error().message();
        EXPECT_TRUE(member->is_empty());
    }
    // #72 ends before the surface attribute while #73 has it as $, and each case has its own
    // message.
    const std::pair<std::uint32_t, const char*> errors[] = {{72, "FaceSurface missing FaceSurface"},
                                                            {73, "Failed to resolve FaceSurface"}};
    for (const auto& [id, message] : errors) {
        const auto failed = p.process(m.get(id), m.decoder, core::IfcSchema{}, Q::Medium);
        ASSERT_FALSE(failed) << id;
        EXPECT_EQ(failed.error().message(), std::string("Geometry processing error: ") + message);
    }
}

TEST(StructuralFace, MemberFacesMeshEveryPlanarRegionInTheirOwnVertices) {
    // Here #70 is a plain face with two bounds. #65 is not an outer bound, yet its square spans x
    // from 3 to 4, apart from the first, and has to be meshed as a region of its own and not cut
    // out as a hole.
    Model m(FACES + "#70=IFCFACE((#56,#65));\n#74=IFCCURVEBOUNDEDPLANE(#58,$,$);\n"
                    "#75=IFCFACESURFACE((#56),#74,.T.);\n#76=IFCCURVEBOUNDEDPLANE(#59,$,$);\n"
                    "#77=IFCFACESURFACE((#56),#76,.T.);\n");
    StructuralMemberFaceProcessor p;
    const auto two = p.process(m.get(70), m.decoder, core::IfcSchema{}, Q::Medium);
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(two->vertex_count(), 8u);
    EXPECT_EQ(two->triangle_count(), 4u);
    // The second square's triangles use only its own vertices.
    for (std::size_t i = 6; i < 12; ++i) EXPECT_GE(two->indices[i], 4u);
    // #74 wraps the plane #58 and leaves its own boundaries unset, so the square comes from the
    // face's bound #56. The wrapped surface decides planarity: #76 wraps the cylinder and gives an
    // empty mesh below.
    const auto bounded = p.process(m.get(75), m.decoder, core::IfcSchema{}, Q::Medium);
    ASSERT_TRUE(bounded) << bounded.error().message();
    EXPECT_EQ(bounded->triangle_count(), 2u);
    const auto curved = p.process(m.get(77), m.decoder, core::IfcSchema{}, Q::Medium);
    ASSERT_TRUE(curved) << curved.error().message();
    EXPECT_TRUE(curved->is_empty());
    // With an offset the positions are relative to it and the mesh says so.
    auto lowered =
        p.lower_owned(m.get(75), m.decoder, Q::Medium, router::processor::Offset{0, 0, 5});
    ASSERT_TRUE(lowered && *lowered);
    const auto shifted = program::construct::construct(std::move(**lowered));
    ASSERT_TRUE(shifted) << shifted.error().message();
    // The offset (0, 0, 5) is subtracted from a square at z = 5, so each z becomes 0. The flag
    // tells users of the mesh that this has been done, and the mesh made without an offset keeps
    // it at 0.
    EXPECT_EQ(shifted->in_rtc_frame, 1);
    for (std::size_t v = 0; v < shifted->vertex_count(); ++v)
        EXPECT_FLOAT_EQ(shifted->positions[3 * v + 2], 0.0f);
    EXPECT_EQ(bounded->in_rtc_frame, 0);
}

} // namespace
