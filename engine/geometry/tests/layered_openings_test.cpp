// Layered hosts with openings: a wall sliced into material layers has its openings cut from every
// layer, whether the layers are sliced from the cut body or, when that declines, cut one by one
// after slicing the whole body; and the styled control's void phase goes step by step through the
// program as it runs in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "program/geometry_program.hpp"
#include "program/styled.hpp"
#include "tessik/geometry/material_layer_index.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
using tessik::test::IfcModel;

// Every length is a sum of powers of two, so the f32 vertices hold the model exactly and the
// volumes can be compared to 1e-9.
constexpr double LENGTH = 4.0, HEIGHT = 3.0;
constexpr std::array<double, 3> LAYER_THICKNESS{0.125, 0.0625, 0.0625};
constexpr std::array<std::uint32_t, 3> LAYER_MATERIAL{611, 612, 613};
// The window's opening through the full thickness: x in [1.5, 2.5], z in [0.5, 2].
constexpr double HOLE_X0 = 1.5, HOLE_X1 = 2.5, HOLE_Z0 = 0.5, HOLE_Z1 = 2.0;

// Wall #400 (4 x 0.25 x 3 m, one extrusion) with the three-layer usage #640; its opening #500
// holds window #510. Wall #401 has the same body and layers, and its opening #520 takes away
// everything from y = 0.0625 outwards, the two outer layers whole.
const std::string RECORDS =
    "#1=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,0.0001,#3,$);\n"
    "#2=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#3=IFCAXIS2PLACEMENT3D(#2,$,$);\n"
    "#5=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#1,$,.MODEL_VIEW.,$);\n"
    "#306=IFCLOCALPLACEMENT($,#3);\n#315=IFCDIRECTION((0.0,0.0,1.0));\n"
    "#200=IFCCARTESIANPOINT((2.0,0.125));\n#201=IFCAXIS2PLACEMENT2D(#200,$);\n"
    "#202=IFCRECTANGLEPROFILEDEF(.AREA.,$,#201,4.0,0.25);\n"
    "#203=IFCEXTRUDEDAREASOLID(#202,$,#315,3.0);\n"
    "#300=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#203));\n"
    "#301=IFCPRODUCTDEFINITIONSHAPE($,$,(#300));\n"
    "#400=IFCWALL('w',$,$,$,$,#306,#301,$,$);\n"
    "#401=IFCWALL('v',$,$,$,$,#306,#301,$,$);\n"
    "#611=IFCMATERIAL('a',$,$);\n#612=IFCMATERIAL('b',$,$);\n#613=IFCMATERIAL('c',$,$);\n"
    "#621=IFCMATERIALLAYER(#611,0.125,$,$,$,$,$);\n"
    "#622=IFCMATERIALLAYER(#612,0.0625,$,$,$,$,$);\n"
    "#623=IFCMATERIALLAYER(#613,0.0625,$,$,$,$,$);\n"
    "#630=IFCMATERIALLAYERSET((#621,#622,#623),'set',$);\n"
    "#640=IFCMATERIALLAYERSETUSAGE(#630,.AXIS2.,.POSITIVE.,0.0,$);\n"
    "#650=IFCRELASSOCIATESMATERIAL('r',$,$,$,(#400,#401),#640);\n"
    // The window opening: 1 x 0.5 m in plan around the wall, 1.5 m high from z = 0.5.
    "#501=IFCLOCALPLACEMENT(#306,#3);\n"
    "#502=IFCCARTESIANPOINT((2.0,0.125));\n#503=IFCAXIS2PLACEMENT2D(#502,$);\n"
    "#504=IFCRECTANGLEPROFILEDEF(.AREA.,$,#503,1.0,0.5);\n"
    "#505=IFCCARTESIANPOINT((0.0,0.0,0.5));\n#506=IFCAXIS2PLACEMENT3D(#505,$,$);\n"
    "#507=IFCEXTRUDEDAREASOLID(#504,#506,#315,1.5);\n"
    "#508=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#507));\n"
    "#509=IFCPRODUCTDEFINITIONSHAPE($,$,(#508));\n"
    "#500=IFCOPENINGELEMENT('o',$,$,$,$,#501,#509,$,.OPENING.);\n"
    "#511=IFCRECTANGLEPROFILEDEF(.AREA.,$,#503,1.0,0.0625);\n"
    "#512=IFCEXTRUDEDAREASOLID(#511,#506,#315,1.5);\n"
    "#513=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#512));\n"
    "#514=IFCPRODUCTDEFINITIONSHAPE($,$,(#513));\n"
    "#510=IFCWINDOW('g',$,$,$,$,#501,#514,$,1.5,1.0,$,$,$);\n"
    "#515=IFCRELVOIDSELEMENT('v',$,$,$,#400,#500);\n"
    "#516=IFCRELFILLSELEMENT('f',$,$,$,#500,#510);\n"
    // The outer two layers' opening: 5 x 0.4375 m in plan from y = 0.0625, 4 m high from -0.5.
    "#522=IFCCARTESIANPOINT((2.0,0.28125));\n#523=IFCAXIS2PLACEMENT2D(#522,$);\n"
    "#524=IFCRECTANGLEPROFILEDEF(.AREA.,$,#523,5.0,0.4375);\n"
    "#525=IFCCARTESIANPOINT((0.0,0.0,-0.5));\n#526=IFCAXIS2PLACEMENT3D(#525,$,$);\n"
    "#527=IFCEXTRUDEDAREASOLID(#524,#526,#315,4.0);\n"
    "#528=IFCSHAPEREPRESENTATION(#5,'Body','SweptSolid',(#527));\n"
    "#529=IFCPRODUCTDEFINITIONSHAPE($,$,(#528));\n"
    "#520=IFCOPENINGELEMENT('p',$,$,$,$,#501,#529,$,.RECESS.);\n"
    "#521=IFCRELVOIDSELEMENT('u',$,$,$,#401,#520);\n";

struct LayeredWalls {
    IfcModel model{RECORDS};
    router::GeometryRouter router;
    VoidIndex voids;
    explicit LayeredWalls(bool layers = true) {
        voids.insert_or_assign(400, std::vector<std::uint32_t>{500});
        voids.insert_or_assign(401, std::vector<std::uint32_t>{520});
        if (!layers) return;
        const std::size_t start = model.text.find("#650=");
        const std::size_t end = model.text.find(';', start) + 1;
        const std::vector<MaterialRelationSpan> relations{{start, 650, end}};
        router.set_material_layer_index(std::make_shared<MaterialLayerIndex>(
            MaterialLayerIndex::from_spans(relations, model.decoder)));
    }
};

double volume(const Mesh& m) {
    return mesh_check::volume::signed_volume(m);
}

// The volume of the solid a layer bounds, as the flux of the field that is the coordinate `axis`
// along that axis. A layer is left open where it meets its neighbours (slicing does not cap the
// sections), but those faces lie in planes of constant y and carry no flux along x or z.
double flux_volume(const Mesh& m, int axis) {
    double total = 0.0;
    const int u = (axis + 1) % 3, w = (axis + 2) % 3;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        std::array<std::array<double, 3>, 3> p{};
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                p[c][a] = double(m.positions[3 * m.indices[t + c] + a]) + m.origin[a];
        const double du1 = p[1][u] - p[0][u], dw1 = p[1][w] - p[0][w];
        const double du2 = p[2][u] - p[0][u], dw2 = p[2][w] - p[0][w];
        // Twice the triangle's area times its normal's component along the axis, times the
        // mean coordinate along it.
        total += (du1 * dw2 - dw1 * du2) * (p[0][axis] + p[1][axis] + p[2][axis]) / 6.0;
    }
    return total;
}

// No vertex and no triangle's centre lies strictly inside the box [lo, hi].
void expect_outside(const Mesh& m, const std::array<double, 3>& lo,
                    const std::array<double, 3>& hi) {
    const auto inside = [&](const std::array<double, 3>& p) {
        for (int a = 0; a < 3; ++a)
            if (!(p[a] > lo[a] + 1e-9 && p[a] < hi[a] - 1e-9)) return false;
        return true;
    };
    const auto at = [&](std::uint32_t v) {
        std::array<double, 3> p{};
        for (int a = 0; a < 3; ++a) p[a] = double(m.positions[3 * v + a]) + m.origin[a];
        return p;
    };
    std::size_t in = 0;
    for (std::size_t v = 0; v < m.vertex_count(); ++v) in += inside(at(std::uint32_t(v)));
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const auto a = at(m.indices[t]), b = at(m.indices[t + 1]), c = at(m.indices[t + 2]);
        in +=
            inside({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3});
    }
    EXPECT_EQ(in, 0u) << "vertices and triangle centres inside the box";
}

// Each layer of wall #400 is its slab of the wall less the window's part of it: the volume to
// 1e-9, measured two ways, and nothing left inside the hole.
void expect_layers_cut(const SubMeshCollection& layers) {
    ASSERT_EQ(layers.size(), 3u);
    double from = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SubMesh& layer = layers.sub_meshes[i];
        const double t = LAYER_THICKNESS[i];
        EXPECT_EQ(layer.geometry_id, LAYER_MATERIAL[i]);
        test::expect_finite(layer.mesh);
        const double expected = LENGTH * t * HEIGHT - (HOLE_X1 - HOLE_X0) * t * (HOLE_Z1 - HOLE_Z0);
        EXPECT_NEAR(flux_volume(layer.mesh, 0), expected, 1e-9 * expected) << "along x";
        EXPECT_NEAR(flux_volume(layer.mesh, 2), expected, 1e-9 * expected) << "along z";
        expect_outside(layer.mesh, {HOLE_X0, -1.0, HOLE_Z0}, {HOLE_X1, 1.0, HOLE_Z1});
        const auto [lo, hi] = layer.mesh.bounds();
        EXPECT_EQ(double(lo[1]) + layer.mesh.origin[1], from);
        EXPECT_EQ(double(hi[1]) + layer.mesh.origin[1], from + t);
        from += t;
    }
}

// Requests, executes and accepts every remaining step; the step kinds requested, in order.
std::vector<std::uint8_t> step_to_end(program::GeometryProgram& program, GeometryRouter& router,
                                      core::EntityDecoder& decoder) {
    std::vector<std::uint8_t> kinds;
    for (;;) {
        auto request = program.request();
        EXPECT_TRUE(request);
        if (!request || !*request) return kinds;
        kinds.push_back((*request)->step_kind);
        auto executed = program.execute(**request, router, decoder);
        EXPECT_TRUE(executed);
        if (!executed || !program.accept(std::move(*executed), router)) {
            ADD_FAILURE() << "step " << kinds.size() << " refused";
            return kinds;
        }
    }
}

TEST(LayeredOpenings, EveryLayerOfAWallWithAWindowIsCut) {
    LayeredWalls walls;
    testing::internal::CaptureStderr();
    auto layers = router::voids::process_element_with_submeshes_and_voids(
        walls.router, walls.model.get(400), walls.model.decoder, walls.voids);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[material-layers] #400: sliced into 3 layer sub-meshes\n")
        << "sliced once, from the cut body";
    ASSERT_TRUE(layers) << layers.error().message();
    expect_layers_cut(*layers);
    const auto hosts = walls.router.take_host_opening_diagnostics();
    ASSERT_TRUE(hosts.contains(400));
    EXPECT_EQ(hosts.at(400).opening_count, 1u);
}

TEST(LayeredOpenings, AStyledProgramSteppedGivesWhatItsRunGives) {
    // Layered: the layer phase's base mesh is the void control's, step by step; not layered:
    // the styled control's own void phase.
    for (const bool layered : {true, false}) {
        SCOPED_TRACE(layered ? "layered" : "one solid");
        LayeredWalls ran(layered), stepped(layered);
        const core::DecodedEntity wall = ran.model.get(400);
        const core::DecodedEntity stepped_wall = stepped.model.get(400);
        program::styled::Decision opening_path;
        opening_path.kind = 1;
        testing::internal::CaptureStderr();
        auto whole = program::GeometryProgram::styled(
                         program::StyledControl(wall, ran.voids.at(400), opening_path))
                         .drain_styled(ran.router, ran.model.decoder);
        auto program = program::GeometryProgram::styled(
            program::StyledControl(stepped_wall, stepped.voids.at(400), opening_path));
        const auto kinds = step_to_end(program, stepped.router, stepped.model.decoder);
        auto steps = std::move(program).drain_styled(stepped.router, stepped.model.decoder);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(whole) << whole.error().message();
        ASSERT_TRUE(steps) << steps.error().message();
        // The walk reads the model, the openings are prepared, each part is cut and cleaned as
        // a computation.
        EXPECT_GE(std::count(kinds.begin(), kinds.end(), 2), 2);
        ASSERT_EQ(steps->size(), whole->size());
        for (std::size_t i = 0; i < steps->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(steps->sub_meshes[i].geometry_id, whole->sub_meshes[i].geometry_id);
            EXPECT_TRUE(test::same_bytes(steps->sub_meshes[i].mesh, whole->sub_meshes[i].mesh));
        }
        if (layered) {
            expect_layers_cut(*steps);
            continue;
        }
        ASSERT_EQ(steps->size(), 1u);
        const double t = 0.25;
        const double expected = LENGTH * t * HEIGHT - (HOLE_X1 - HOLE_X0) * t * (HOLE_Z1 - HOLE_Z0);
        EXPECT_NEAR(volume(steps->sub_meshes[0].mesh), expected, 1e-9 * expected);
    }
}

TEST(LayeredOpenings, LayersSlicedFromTheWholeBodyAreCutOneByOne) {
    // Cut first, wall #401 keeps only part of its inner layer: one piece, so the layers are
    // sliced from the whole body and sent on to have the opening cut from each: the outer two,
    // wholly inside it, vanish.
    LayeredWalls walls;
    testing::internal::CaptureStderr();
    auto layers = router::voids::process_element_with_submeshes_and_voids(
        walls.router, walls.model.get(401), walls.model.decoder, walls.voids);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[material-layers] #401: sliceable but produced 1 sub-mesh(es) (<2) — keeping "
              "single solid\n"
              "[material-layers] #401: sliced into 3 layer sub-meshes\n");
    ASSERT_TRUE(layers) << layers.error().message();
    ASSERT_EQ(layers->size(), 1u);
    const SubMesh& inner = layers->sub_meshes[0];
    EXPECT_EQ(inner.geometry_id, LAYER_MATERIAL[0]) << "the layer's id, not the body's";
    EXPECT_FALSE(inner.texture_coords);
    // The inner layer is open where it met the others, which is no solid for the opening
    // strategies to cut: it stays as sliced.
    const auto [lo, hi] = inner.mesh.bounds();
    EXPECT_EQ(double(lo[1]) + inner.mesh.origin[1], 0.0);
    EXPECT_LE(double(hi[1]) + inner.mesh.origin[1], LAYER_THICKNESS[0]);

    // Without openings the same decision gives the layers uncut.
    walls.voids.clear();
    program::styled::Decision void_phase;
    void_phase.kind = 2;
    const core::DecodedEntity wall = walls.model.get(401);
    testing::internal::CaptureStderr();
    auto uncut = program::GeometryProgram::styled(program::StyledControl(wall, {}, void_phase))
                     .drain_styled(walls.router, walls.model.decoder);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(uncut) << uncut.error().message();
    ASSERT_EQ(uncut->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(flux_volume(uncut->sub_meshes[i].mesh, 0), LENGTH * LAYER_THICKNESS[i] * HEIGHT,
                    1e-9);
}

TEST(LayeredOpenings, AStopWhileTheBaseMeshIsCutEndsTheLayerControlWithIt) {
    LayeredWalls walls;
    const core::DecodedEntity wall = walls.model.get(400);
    const std::vector<std::uint32_t> openings{500};
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    resource::Controls controls;
    controls.cancel_flag = flag;
    const auto account = resource::ExecutionAccount::create(resource::Limits(), controls);
    testing::internal::CaptureStderr();
    account.source_scope([&] {
        auto program = program::GeometryProgram::layer(program::LayerControl(wall, openings));
        // The admission, then the host's walk; the stop comes while the void control works.
        for (std::size_t step = 0; step < 3; ++step) {
            auto request = program.request();
            ASSERT_TRUE(request && *request);
            auto executed = program.execute(**request, walls.router, walls.model.decoder);
            ASSERT_TRUE(executed);
            ASSERT_TRUE(program.accept(std::move(*executed), walls.router));
        }
        flag->store(true);
        step_to_end(program, walls.router, walls.model.decoder);
        auto outcome = std::move(program).finish_parts();
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().is_stop()) << outcome.error().message();
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a stop is not a slicing error";
}

} // namespace
