// Material layers: the layer index read from the material associations, the thin-layer merge,
// which bodies can be sliced, the interface planes, the slice itself, and the layer and styled
// controls that put them together (with their declines and protocol refusals).
#include <gtest/gtest.h>

#include <cmath>

#include "ifc_model.hpp"
#include "program/geometry_program.hpp"
#include "program/layer.hpp"
#include "program/styled.hpp"
#include "router/layers.hpp"
#include "tessik/geometry/material_layer_index.hpp"
#include "tessik/geometry/router/router.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using router::layers::ThinMergedLayer;
using tessik::test::IfcModel;

// A 4 x 0.3 x 3 m box wall (#400) whose body is one extrusion (#203), and a few more bodies.
const std::string WALL_RECORDS =
    "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
    "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
    "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
    "#306=IFCLOCALPLACEMENT($,#3);\n#315=IFCDIRECTION((0.0,0.0,1.0));\n"
    "#316=IFCDIRECTION((0.0,1.0,0.0));\n#317=IFCAXIS2PLACEMENT3D(#2,#315,#316);\n"
    "#318=IFCCARTESIANPOINT((5.0,0.0,0.0));\n#319=IFCAXIS2PLACEMENT3D(#318,$,$);\n"
    "#200=IFCCARTESIANPOINT((2.0,0.15));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
    "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,4.0,0.3);\n"
    "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.0);\n"
    "#204=IFCEXTRUDEDAREASOLID(#202,#317,#315,3.0);\n"
    "#205=IFCEXTRUDEDAREASOLID(#202,#319,#315,3.0);\n"
    "#206=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#207,#203);\n"
    "#207=IFCFACETEDBREP(#208);\n#208=IFCCLOSEDSHELL(());\n"
    "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
    "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
    "#302=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203,#205));\n"
    "#303=IFCPRODUCTDEFINITIONSHAPE($,$,(#302));\n"
    "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"
    "#401=IFCWALL('x',$,$,$,$,#306,#303,$,$);\n"
    "#611=IFCMATERIAL('a',$,$);\n#612=IFCMATERIAL('b',$,$);\n#613=IFCMATERIAL('c',$,$);\n"
    "#621=IFCMATERIALLAYER(#611,0.1,$,$,$,$,$);\n"
    "#622=IFCMATERIALLAYER(#612,0.05,$,$,$,$,$);\n"
    "#623=IFCMATERIALLAYER(#613,0.15,$,$,$,$,$);\n"
    "#624=IFCMATERIALLAYER(#613,0.0,$,$,$,$,$);\n"
    "#625=IFCMATERIALLAYERWITHOFFSETS(#613,0.1,$,$,$,$,$,.AXIS1.,(0.0));\n"
    "#630=IFCMATERIALLAYERSET((#621,#622,#623),'set',$);\n"
    "#631=IFCMATERIALLAYERSET((#621,#624,#623),'zero',$);\n"
    "#632=IFCMATERIALLAYERSET((#621),'one',$);\n"
    "#633=IFCMATERIALLAYERSET((#621,#625),'offsets',$);\n"
    "#640=IFCMATERIALLAYERSETUSAGE(#630,.AXIS2.,.POSITIVE.,0.0,$);\n"
    "#641=IFCMATERIALLAYERSETUSAGE(#631,.AXIS2.,.negative.,0.3,$);\n"
    "#642=IFCMATERIALLAYERSETUSAGE(#632,.AXIS2.,.POSITIVE.,0.0,$);\n"
    "#643=IFCMATERIALLAYERSETUSAGE(#633,.AXIS2.,.POSITIVE.,0.0,$);\n"
    "#644=IFCMATERIALLAYERSETUSAGE(#630,.AXIS4.,.POSITIVE.,0.0,$);\n";

// Shared by these tests and never reset, so a relation's number depends on what ran before. It
// starts above the fixed records, the highest of which is #652, so appended relations do not
// collide with them.
std::uint32_t relation_id = 700;

// Pastes objects in as written, so a caller can name several elements or mix in values that are
// not references. C++ leaves open in which order calls joined with + run, so the numbers need not
// rise along the text; index_of goes by text order, not by number.
std::string relate(const std::string& objects, std::uint32_t material) {
    const std::uint32_t id = relation_id++;
    return "#" + std::to_string(id) + "=IFCRELASSOCIATESMATERIAL('r',$,$,$,(" + objects + "),#" +
           std::to_string(material) + ");\n";
}

// Finds each material relation by its keyword and passes its id and byte range to from_spans in
// text order. That order matters where one element has two relations.
MaterialLayerIndex index_of(IfcModel& model) {
    std::vector<MaterialRelationSpan> spans;
    const std::string& text = model.text;
    for (std::size_t at = text.find("IFCRELASSOCIATESMATERIAL"); at != std::string::npos;
         at = text.find("IFCRELASSOCIATESMATERIAL", at + 1)) {
        // Only the record's own number and an equals sign stand before the keyword, so the nearest
        // # to the left begins the record. stoul reads the digits after it and stops at the equals
        // sign.
        const std::size_t start = text.rfind('#', at);
        const std::size_t end = text.find(';', at) + 1;
        spans.push_back(
            {start, static_cast<std::uint32_t>(std::stoul(text.substr(start + 1))), end});
    }
    return MaterialLayerIndex::from_spans(spans, model.decoder);
}

// Element #400 is related to #640 and later to #641 and keeps the first, while #407 meets the
// one-layer #642 before #640 and ends with the second. The order in which the relations are joined
// is therefore part of the test.
TEST(MaterialLayerIndex, UsableBuildUpsAndTheFirstWins) {
    IfcModel model(WALL_RECORDS + relate("#400", 640) + relate("#401,'text',#402", 641) +
                   relate("#403", 642) + relate("#404", 611) + relate("#405", 643) +
                   relate("#406", 644) + relate("#400", 641) + relate("#407", 642) +
                   relate("#407", 640));
    const MaterialLayerIndex index = index_of(model);
    ASSERT_TRUE(index.is_sliceable(400));
    const LayerBuildup& wall = *index.find(400);
    EXPECT_EQ(wall.direction, 1);
    EXPECT_EQ(wall.sense, 1.0);
    ASSERT_EQ(wall.layers->size(), 3u) << "the first usable association stays";
    // A layer holds its thickness and the id of its material (#612), not of the layer record
    // (#622).
    EXPECT_EQ((*wall.layers)[1], (LayerInfo{0.05, 612}));
    // Zero thickness dropped; the sense read in lower case; the offset kept.
    ASSERT_TRUE(index.is_sliceable(401));
    EXPECT_EQ(index.find(401)->layers->size(), 2u);
    EXPECT_EQ(index.find(401)->sense, -1.0);
    EXPECT_EQ(index.find(401)->offset, 0.3);
    EXPECT_TRUE(index.is_sliceable(402)) << "references among other values";
    struct Case {
        std::uint32_t element;
        // Whether find still gives an entry for an element that cannot be sliced. Of these, only
        // #499, which no relation names, has none.
        bool entry;
    } not_sliceable[] = {{403, true}, {404, true}, {405, true}, {406, true}, {499, false}};
    // In table order: a set of one layer, a plain material, a set with an offset layer, a usage
    // along AXIS4, and an element without a relation.
    for (const auto& c : not_sliceable) {
        SCOPED_TRACE(c.element);
        EXPECT_FALSE(index.is_sliceable(c.element));
        EXPECT_EQ(index.find(c.element) != nullptr, c.entry);
    }
    EXPECT_TRUE(index.is_sliceable(407)) << "a usable association replaces an unusable one";
}

// The scale is applied before a layer is judged: with 0.001, the thicknesses 100, 1 and 100 become
// 0.1, 0.001 and 0.1, and the middle one falls under the 2 mm limit.
TEST(LayerStack, ThinLayersMergeIntoTheirThickerNeighbour) {
    // Thicknesses rounded to the micrometre: the merge adds them in floating point.
    const auto merged = [](std::vector<LayerInfo> layers, double scale) {
        auto out = router::layers::stack::merge_thin_layers(layers, scale);
        // Dividing a whole number of micrometres by 1e6 gives the double nearest that decimal,
        // which is also what the literal in the expectation holds, so == works. For example, 0.1 +
        // 0.001 becomes 101000 / 1e6 = 0.101.
        for (auto& layer : out) layer.first = std::round(layer.first * 1e6) / 1e6;
        return out;
    };
    EXPECT_EQ(merged({{100, 1}, {1, 2}, {100, 3}}, 0.001),
              (std::vector<ThinMergedLayer>{{0.101, 1}, {0.1, 3}}));
    // Both layers are below 2 mm. The sum of 2.5 mm takes the material of the thicker one, 2,
    // although it comes second.
    EXPECT_EQ(merged({{0.001, 1}, {0.0015, 2}}, 1.0), (std::vector<ThinMergedLayer>{{0.0025, 2}}));
    EXPECT_EQ(merged({{0.002, 1}, {0.1, 2}}, 1.0),
              (std::vector<ThinMergedLayer>{{0.002, 1}, {0.1, 2}}))
        << "exactly 2 mm is not thin";
    EXPECT_EQ(merged({{0.1, 1}, {0.05, 2}, {0.001, 3}}, 1.0),
              (std::vector<ThinMergedLayer>{{0.1, 1}, {0.051, 2}}))
        << "the last layer merges into the previous one";
    EXPECT_EQ(merged({{0.1, 1}, {0.001, 2}, {0.1, 3}}, 1.0),
              (std::vector<ThinMergedLayer>{{0.101, 1}, {0.1, 3}}))
        << "equal neighbours: the previous one";
}

// What counts is a rotation, not a shift: #317 turns the local x axis to the parent's y, while
// #319 gives a location only and leaves both axes unset.
TEST(LayerSource, OnlyOneUnrotatedItemCanBeSliced) {
    IfcModel model(WALL_RECORDS);
    using router::layers::source::item_has_identity_position;
    EXPECT_TRUE(item_has_identity_position(model.get(203), model.decoder)) << "no position";
    EXPECT_FALSE(item_has_identity_position(model.get(204), model.decoder)) << "turned 90°";
    EXPECT_TRUE(item_has_identity_position(model.get(205), model.decoder)) << "moved only";
    EXPECT_TRUE(item_has_identity_position(model.get(206), model.decoder)) << "a B-rep operand";
    EXPECT_FALSE(item_has_identity_position(model.get(202), model.decoder)) << "a profile";
    using router::layers::source::element_is_single_unrotated_item;
    EXPECT_TRUE(element_is_single_unrotated_item(model.get(400), model.decoder));
    // Each item of #401 passes the position check alone, as #203 and #205 do above; their number
    // rules the wall out.
    EXPECT_FALSE(element_is_single_unrotated_item(model.get(401), model.decoder)) << "two items";
}

TEST(LayerPlanes, OnePlanePerInterfaceAlongTheLayerAxis) {
    router::layers::LayerFrame frame;
    frame.matrix.at(0, 3) = 10.0;
    const std::vector<ThinMergedLayer> layers{{0.1, 1}, {0.05, 2}, {0.15, 3}};
    // After the layers come the axis (1 for y), the mesh origin, the sense and the offset. The
    // interfaces lie at the running sums 0.1 and 0.1 + 0.05 = 0.15. The outer faces at 0 and 0.3
    // get no plane, so three layers give two.
    const auto planes = frame.evaluate(layers, 1, {10.0, 0.0, 0.0}, 1.0, 0.0);
    ASSERT_TRUE(planes);
    ASSERT_EQ(planes->size(), 2u);
    EXPECT_NEAR((*planes)[0].point[1], 0.1, 1e-12);
    EXPECT_NEAR((*planes)[1].point[1], 0.15, 1e-12);
    // The frame is moved by 10 along x and the mesh origin is 10 too, so they cancel.
    EXPECT_NEAR((*planes)[0].point[0], 0.0, 1e-12) << "relative to the mesh origin";
    EXPECT_EQ((*planes)[0].normal, (std::array<double, 3>{0, 1, 0}));
    // With the sense at -1 the layers are counted the other way, so the first interface moves from
    // 0.1 to -0.1 and the normal turns with it. The normal thus points from the first layer
    // towards the next.
    const auto reversed = frame.evaluate(layers, 1, {}, -1.0, 0.0);
    ASSERT_TRUE(reversed);
    EXPECT_NEAR((*reversed)[0].point[1], -0.1, 1e-12);
    EXPECT_EQ((*reversed)[0].normal, (std::array<double, 3>{0, -1, 0}));
    const std::vector<ThinMergedLayer> two{{0.1, 1}, {0.2, 2}}, one{{0.1, 1}};
    EXPECT_EQ(frame.evaluate(two, 2, {}, 1.0, 0.0)->size(), 1u);
    EXPECT_TRUE(frame.evaluate(one, 2, {}, 1.0, 0.0)->empty());
    router::layers::LayerFrame flat;
    flat.matrix.at(2, 2) = 0.0;
    EXPECT_FALSE(flat.evaluate(layers, 2, {}, 1.0, 0.0)) << "a degenerate layer axis";
}

// The box [0, 1] x [0, 1] x [0, 1] as twelve triangles.
Mesh unit_box() {
    // Vertex i takes x, y and z from bits 0, 1 and 2 of i, so vertex 5 (binary 101) is (1, 0, 1).
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.insert(m.positions.end(), {float(i & 1), float((i >> 1) & 1), float(i >> 2)});
    // Two triangles a face, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1, each wound
    // counter-clockwise seen from outside. A changed triangle must keep that winding, or the box
    // is no longer a consistently oriented closed surface.
    m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return m;
}

// The heights 0.25 and 0.75 are exact in float and double, so the cut can be compared with == and
// needs no tolerance.
TEST(LayerSlice, PiecesFollowTheLayersAlongTheNormal) {
    const Mesh box = unit_box();
    const std::vector<ThinMergedLayer> layers{{0.25, 7}, {0.75, 8}};
    const std::vector<router::layers::InterfacePlane> up{{{0, 0, 0.25}, {0, 0, 1}}};
    const auto pieces = router::layers::slice::slice_mesh_into_layers(box, layers, up);
    ASSERT_EQ(pieces.size(), 2u);
    // Lowest and highest z of a mesh. The start values lie the wrong way round, so a piece without
    // vertices gives (1e9, -1e9) and fails the comparison.
    const auto z_range = [](const Mesh& m) {
        float lo = 1e9f, hi = -1e9f;
        for (std::size_t v = 0; v < m.vertex_count(); ++v) {
            lo = std::min(lo, m.positions[3 * v + 2]);
            hi = std::max(hi, m.positions[3 * v + 2]);
        }
        return std::pair{lo, hi};
    };
    EXPECT_EQ(pieces.sub_meshes[0].geometry_id, 7u);
    EXPECT_EQ(z_range(pieces.sub_meshes[0].mesh), (std::pair{0.0f, 0.25f})) << "below the plane";
    EXPECT_EQ(z_range(pieces.sub_meshes[1].mesh), (std::pair{0.25f, 1.0f}));
    // The normal now points down, so layer 7 is counted from the top: it is 0.25 thick and its
    // interface lies at 1 - 0.25 = 0.75. The first piece is again the one behind the plane, here
    // the upper part.
    const std::vector<router::layers::InterfacePlane> down{{{0, 0, 0.75}, {0, 0, -1}}};
    const auto flipped = router::layers::slice::slice_mesh_into_layers(box, layers, down);
    ASSERT_EQ(flipped.size(), 2u);
    EXPECT_EQ(z_range(flipped.sub_meshes[0].mesh), (std::pair{0.75f, 1.0f})) << "sense reversed";
}

// Pairs a router with the layer index of its own model. The model is declared first and therefore
// built first, and the constructor body can read the index from it. With an empty relations string
// the router still gets an index, one without entries.
struct LayeredRouter {
    IfcModel model;
    router::GeometryRouter router;
    explicit LayeredRouter(const std::string& relations) : model(WALL_RECORDS + relations) {
        router.set_material_layer_index(std::make_shared<MaterialLayerIndex>(index_of(model)));
    }
};

TEST(LayerControl, ALayeredWallComesOutAsItsLayersAndOthersDecline) {
    LayeredRouter r(relate("#400", 640) + relate("#401", 640));
    const core::DecodedEntity wall = r.model.get(400);
    testing::internal::CaptureStderr();
    program::LayerControl control(wall, {});
    ASSERT_TRUE(control.run(r.router, r.model.decoder));
    const std::string said = testing::internal::GetCapturedStderr();
    // The layers of 0.1, 0.05 and 0.15 m are all above the thin limit and add up to the wall's 0.3
    // m, so none is merged or left outside the body.
    EXPECT_EQ(said, "[material-layers] #400: sliced into 3 layer sub-meshes\n");
    auto outcome = control.take_outcome();
    // Three levels are checked in turn: there is an outcome to take, it is no error, and it holds
    // sub-meshes. A declined wall passes the first two and lacks the third.
    ASSERT_TRUE(outcome && *outcome && **outcome);
    ASSERT_EQ((**outcome)->size(), 3u);
    EXPECT_EQ((**outcome)->sub_meshes[2].geometry_id, 613u);

    // Two items, and a wall without an entry: nothing, and nothing said.
    for (const std::uint32_t id : {401u, 402u}) {
        SCOPED_TRACE(id);
        // 402 is only a label here: it stands for wall #400 run against plain, whose index is
        // empty. The entity may come from r.model because both models hold the same wall records.
        const core::DecodedEntity other = r.model.get(id == 401 ? 401 : 400);
        LayeredRouter plain("");
        testing::internal::CaptureStderr();
        program::LayerControl declined(other, {});
        ASSERT_TRUE(declined.run(id == 401 ? r.router : plain.router,
                                 id == 401 ? r.model.decoder : plain.model.decoder));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        auto none = declined.take_outcome();
        ASSERT_TRUE(none && *none);
        EXPECT_FALSE(**none);
    }
}

TEST(LayerControl, ABuildUpOfTooManyLayersIsDrawnWhole) {
    // Layers of 10 mm: the 0.3 m wall meets about 30 of them whatever the set's length, so it is
    // sliced up to the cap and drawn whole beyond it.
    for (const std::size_t count :
         {router::layers::stack::MAX_SLICED_LAYERS, router::layers::stack::MAX_SLICED_LAYERS + 1}) {
        SCOPED_TRACE(count);
        // One 10 mm layer record is named over and over, and each mention counts as a layer. At 10
        // mm none is thin, so the merge cannot bring the count back under the cap.
        std::string records =
            "#650=IFCMATERIALLAYER(#611,0.01,$,$,$,$,$);\n#651=IFCMATERIALLAYERSET((";
        for (std::size_t i = 0; i < count; ++i) records += i == 0 ? "#650" : ",#650";
        records += "),'many',$);\n#652=IFCMATERIALLAYERSETUSAGE(#651,.AXIS2.,.POSITIVE.,0.0,$);\n";
        LayeredRouter r(records + relate("#400", 652));
        const core::DecodedEntity wall = r.model.get(400);
        testing::internal::CaptureStderr();
        program::LayerControl control(wall, {});
        ASSERT_TRUE(control.run(r.router, r.model.decoder));
        const std::string said = testing::internal::GetCapturedStderr();
        auto outcome = control.take_outcome();
        ASSERT_TRUE(outcome && *outcome);
        if (count <= router::layers::stack::MAX_SLICED_LAYERS) {
            // About 30 layers meet the body; float sums may leave one more sliver at the face.
            EXPECT_TRUE(said.starts_with("[material-layers] #400: sliced into ")) << said;
            ASSERT_TRUE(**outcome);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(**outcome);
        }
    }
}

TEST(LayerControl, ABaseMeshThatFailsIsReportedAndDeclines) {
    // A layered wall whose one extrusion has no profile: its base mesh fails with an ordinary
    // error, so the wall is meshed the ordinary way (nothing from the layer control).
    LayeredRouter r(relate("#402", 640) +
                    "#209=IFCEXTRUDEDAREASOLID(#999,$,#315,3.0);\n"
                    "#309=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#209));\n"
                    "#310=IFCPRODUCTDEFINITIONSHAPE($,$,(#309));\n"
                    "#402=IFCWALL('z',$,$,$,$,#306,#310,$,$);\n");
    // Wall #402 has a single item without a position, so it passes the checks for slicing. The
    // error comes later, when its base mesh needs profile #999, which no record defines; that
    // number has to stay free.
    const core::DecodedEntity wall = r.model.get(402);
    testing::internal::CaptureStderr();
    program::LayerControl control(wall, {});
    ASSERT_TRUE(control.run(r.router, r.model.decoder));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[material-layers] #402: sliceable but slicing errored\n");
    auto outcome = control.take_outcome();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(**outcome);
}

// Requests, executes and accepts every remaining step of a program; the number of steps.
std::size_t step_to_end(program::GeometryProgram& program, GeometryRouter& router,
                        core::EntityDecoder& decoder) {
    std::size_t steps = 0;
    for (;;) {
        // An empty request inside a successful result means that no step is left, which is the
        // normal way out of the loop.
        auto request = program.request();
        EXPECT_TRUE(request);
        // EXPECT only records a failure, and ASSERT cannot be used in a function that returns a
        // value, so a failed check needs its own return. Going on would dereference an empty
        // result.
        if (!request || !*request) return steps;
        auto executed = program.execute(**request, router, decoder);
        EXPECT_TRUE(executed);
        if (!executed || !program.accept(std::move(*executed), router)) {
            ADD_FAILURE() << "step " << steps << " refused";
            return steps;
        }
        ++steps;
    }
}

TEST(LayerControl, StepByStepGivesWhatRunGives) {
    LayeredRouter r(relate("#400", 640));
    const core::DecodedEntity wall = r.model.get(400);
    program::styled::Decision decision;
    // The variable has the name of the namespace. A name in front of :: is looked up among
    // namespaces, types and templates only, so program::StyledControl still means the namespace.
    auto program = program::GeometryProgram::styled(program::StyledControl(wall, {}, decision));
    testing::internal::CaptureStderr();
    const std::size_t steps = step_to_end(program, r.router, r.model.decoder);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(steps, 5u);
    auto stepped = std::move(program).drain_styled(r.router, r.model.decoder);
    ASSERT_TRUE(stepped) << stepped.error().message();
    EXPECT_EQ(stepped->size(), 3u);
}

// A program rooted in a layer control checks each reply against the step it answers, and its
// outcome is the control's own: no finishing operation takes it as frame parts or sub-meshes.
TEST(LayerControl, ALayerRootStepsThroughTheProtocolAndChecksEachReply) {
    LayeredRouter r(relate("#400", 640));
    const core::DecodedEntity wall = r.model.get(400);
    auto program = program::GeometryProgram::layer(program::LayerControl(wall, {}));
    EXPECT_EQ(program.root_kind(), program::RootKind::Layer);
    testing::internal::CaptureStderr();
    // The first reply is the admission; a reply of another step is refused and the real one is
    // accepted after it.
    auto request = program.request();
    ASSERT_TRUE(request && *request);
    auto executed = program.execute(**request, r.router, r.model.decoder);
    ASSERT_TRUE(executed);
    // The indices pick a layer reply that belongs to another step than the admission. It is sent
    // with the right request, so the payload alone gets it refused.
    program::ExecutedReply other{
        program::ReplyValue{std::in_place_index<5>, program::LayerReply{std::in_place_index<4>}},
        **request};
    auto rejected = program.accept(std::move(other), r.router);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().error, program::ProgramError::WrongPayload);
    // A refusal leaves the pending step as it was, so the reply executed earlier still fits.
    ASSERT_TRUE(program.accept(std::move(*executed), r.router));
    const std::size_t steps = step_to_end(program, r.router, r.model.decoder);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(steps, 2u);
    EXPECT_EQ(std::move(program).finish_parts().error().message(),
              "Geometry processing error: this program does not complete as frame parts");

    auto ran = program::GeometryProgram::layer(program::LayerControl(wall, {}));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ran.run(r.router, r.model.decoder));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[material-layers] #400: sliced into 3 layer sub-meshes\n");
    EXPECT_EQ(std::move(ran).drain_styled(r.router, r.model.decoder).error().message(),
              "Geometry processing error: this program does not complete as sub-meshes");
}

TEST(StyledControl, DeclinesAndRefusals) {
    LayeredRouter r("");
    const core::DecodedEntity wall = r.model.get(400);
    // Without openings the opening path (kind 1) has nothing to cut and finishes empty, not
    // with an error; the void phase (kind 2) gives the host back as its walk made it.
    for (const std::uint8_t kind : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(kind));
        program::styled::Decision opening_path;
        opening_path.kind = kind;
        program::StyledControl control(wall, {}, opening_path);
        ASSERT_TRUE(control.run(r.router, r.model.decoder));
        auto result = control.take_result();
        ASSERT_TRUE(result);
        ASSERT_TRUE(*result) << result->error().message();
        const auto* sub = std::get_if<SubMeshCollection>(&**result);
        ASSERT_NE(sub, nullptr);
        if (kind == 1) {
            EXPECT_TRUE(sub->empty());
            continue;
        }
        ASSERT_EQ(sub->size(), 1u);
        EXPECT_FALSE(sub->sub_meshes[0].mesh.positions.empty());
    }
    // A product phase whose control completes as frame parts is refused.
    program::styled::Decision as_parts;
    as_parts.output_mode = 2;
    program::StyledControl parts_control(wall, {}, as_parts);
    // The run itself succeeds; the refusal shows only in the result taken afterwards, so a caller
    // that checks run alone would miss it.
    ASSERT_TRUE(parts_control.run(r.router, r.model.decoder));
    auto refused = parts_control.take_result();
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().message(),
              "Geometry processing error: styled entry completed as frame parts");
    program::styled::Decision opening_path;
    opening_path.kind = 1;
    program::StyledControl opening(wall, {}, opening_path);
    ASSERT_TRUE(opening.run(r.router, r.model.decoder));
    // Finished: a further step is refused.
    auto again = opening.execute(r.router, r.model.decoder);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), program::ProgramError::StaleRequest);
    // A layer-phase reply while the product phase runs changes nothing, nor does a void-phase
    // reply.
    program::StyledControl product(wall, {}, program::styled::Decision{});
    auto first = product.execute(r.router, r.model.decoder);
    ASSERT_TRUE(first);
    // One real reply goes in first, so that the product phase is under way when the foreign ones
    // arrive.
    product.accept(std::move(*first), r.router);
    // This is a copy, so it still holds the stage from before the two foreign replies when it is
    // compared below.
    const auto stage = product.stage();
    product.accept(program::StyledReply{program::LayerReply{
                       program::layer::Admission{program::layer::NotLayered{}}}},
                   r.router);
    product.accept(program::StyledReply{program::voids::VoidReply{}}, r.router);
    EXPECT_EQ(product.stage(), stage);
    EXPECT_FALSE(product.done());
}

} // namespace
