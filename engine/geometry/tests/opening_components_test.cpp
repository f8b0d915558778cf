// The opening components as their host runs them: the probe over an opening's items in bounds
// and mesh mode, the classifier over a host's openings with its decisions and recording, the
// nested child programs, and the pure computations the components ask for.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ifc_model.hpp"
#include "mesh_check/volume.hpp"
#include "mesh_expectations.hpp"
#include "mesh_fixtures.hpp"
#include "opening_driver.hpp"
#include "program/execute.hpp"
#include "program/geometry_program.hpp"
#include "program/voids/classifier.hpp"
#include "program/voids/probe.hpp"
#include "program/voids/protocol.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/voids/voids.hpp"
#include "void_blocks.hpp"

namespace {

using namespace tessik;
using namespace tessik::geometry;
namespace voids = program::voids;
using router::voids::BoxCutter;
using router::voids::CutterKind;
using router::voids::MeshCutter;
using router::voids::RectParam;
using router::voids::Vec3;
using test::openings::Scripted;
using test::openings::Trace;
using voids::BoundsEntry;
using voids::OpeningReply;

// Opening #209 whose body is a mapped 1 x 1 x 1 extruded box moved 1 along x by its mapping, and
// opening #219 without a representation; both placed at (2, 0, 0).
constexpr std::string_view PROBED_OPENINGS = R"(#1=IFCCARTESIANPOINT((0.,0.,0.));
#9=IFCDIRECTION((0.,0.,1.));
#200=IFCCARTESIANPOINT((2.,0.,0.));
#201=IFCAXIS2PLACEMENT3D(#200,$,$);
#202=IFCLOCALPLACEMENT($,#201);
#203=IFCAXIS2PLACEMENT3D(#1,$,$);
#204=IFCCARTESIANPOINT((0.5,0.5));
#205=IFCAXIS2PLACEMENT2D(#204,$);
#206=IFCRECTANGLEPROFILEDEF(.AREA.,$,#205,1.,1.);
#207=IFCEXTRUDEDAREASOLID(#206,$,#9,1.);
#208=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#207));
#210=IFCREPRESENTATIONMAP(#203,#208);
#211=IFCCARTESIANPOINT((1.,0.,0.));
#212=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#211,1.,$);
#213=IFCMAPPEDITEM(#210,#212);
#214=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#213));
#215=IFCPRODUCTDEFINITIONSHAPE($,$,(#214));
#209=IFCOPENINGELEMENT('2DWgwt6o1FOx7466fPk$j1',$,$,$,$,#202,#215,$,$);
#219=IFCOPENINGELEMENT('2DWgwt6o1FOx7466fPk$j2',$,$,$,$,#202,$,$,$);
)";

constexpr std::uint32_t WALL = 60;

// A 5 x 0.3 x 3 m wall #60 with one window opening #109.
std::string wall_records() {
    using test::voids::block_records;
    // block_records gives its element the id nine past its first argument: 51 makes the wall #60,
    // 100 the opening #109. The six numbers are a corner and the sizes along x, y and z, so the
    // opening spans y from -0.1 to 0.4 and passes right through the 0.3 thick wall, and z from 1
    // to 2.2.
    return "#9=IFCDIRECTION((0.,0.,1.));\n" + block_records(51, {0, 0, 0, 5, 0.3, 3}, "IFCWALL") +
           block_records(100, {1, -0.1, 1, 1, 0.5, 1.2}, "IFCOPENINGELEMENT");
}

// A cancellation dressed as an Error. Tests tell it from ordinary failures with is_stop(), because
// a stop must end the whole program where a geometry error may cost just one item.
Error stop_error() {
    return Error(core::ProgramStop::cancelled());
}

// A success gives the text "a result", so a test that expects an error message fails with a
// readable mismatch instead of reading the error of a result that has none.
std::string message_of(const Result<voids::OpeningOutput>& out) {
    return out ? std::string("a result") : out.error().message();
}

// Builds the expected text through the same function the programs use, so the tests below pin the
// name of a failure and leave the wording of the prefix to OpeningProtocol alone.
std::string protocol(std::string_view name) {
    return voids::opening_protocol_error(name).message();
}

// The corners are narrowed to float on the way into the mesh. Whole numbers and halves, as used
// below, survive this unchanged, which is what permits exact comparisons of bounds and volumes.
Mesh cube_at(const Vec3& lo, const Vec3& hi) {
    return test::box({float(lo[0]), float(lo[1]), float(lo[2])},
                     {float(hi[0]), float(hi[1]), float(hi[2])});
}

// A flat strip of `n` triangles in the plane z = 0.
Mesh strip(std::size_t n) {
    Mesh m;
    // The vertices zigzag between y = 0 and y = 1 while x advances at every second one, so n
    // triangles need n + 2 vertices. strip(3) has 5 of them; strip(89) has 91, the last at x = 90
    // / 2 = 45.
    for (std::size_t i = 0; i < n + 2; ++i)
        m.positions.insert(m.positions.end(), {float(i / 2), float(i % 2), 0.0f});
    // Each triangle takes three consecutive vertices, so the winding alternates along the strip.
    // The tests use strips for their triangle counts, vertex counts and bounds, where winding
    // plays no part.
    for (std::uint32_t i = 0; i < n; ++i) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
    return m;
}

// A closed tetrahedron of 4 vertices and 4 triangles. It is the standard piece that is not a box:
// paired with a bounds entry it stays a mesh cutter, where a cube turns into a box cutter.
Mesh wedge() {
    return test::mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                         {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

// The answer to a probe's "s1" request: the items of the opening and the transform that places
// them. The identity default lets scripted meshes and directions be read directly as placed ones.
OpeningReply sourced(std::vector<core::DecodedEntity> items,
                     const placement::Matrix& transform = placement::Matrix::identity()) {
    voids::ProbeSource source;
    source.items = std::move(items);
    source.transform = transform;
    return {voids::reply::ProbeSourced{std::move(source)}};
}

OpeningReply parts(std::vector<Mesh> meshes) {
    return {voids::reply::ChildParts{std::move(meshes)}};
}

// ChildParts holds either the child's meshes or an error. This fills the error side, which serves
// both for a plain meshing failure, where the item is skipped, and for a stop, which ends the
// probe.
OpeningReply failed_parts(Error error) {
    return {voids::reply::ChildParts{std::unexpected(std::move(error))}};
}

// The answer to "s3". Without a direction the reply is still a success that says no solid was
// found, which is different from a failed read. A matrix given without a direction is dropped.
OpeningReply probed(std::optional<Vec3> direction,
                    std::optional<placement::Matrix> matrix = std::nullopt) {
    std::optional<voids::ProbedSolid> solid;
    if (direction) solid = voids::ProbedSolid{*direction, matrix};
    return {voids::reply::CheckedProbe{solid}};
}

// The answer to "s2" for an element that has no offset. The optional is spelled out so that the
// reply is a successful read holding an empty optional, and not an error.
OpeningReply no_offset() {
    return {voids::reply::ElementOffset{std::optional<std::array<double, 3>>{}}};
}

// A cutter's tag is the position of its kind: 0 is a BoxCutter and 2 a MeshCutter, as the std::get
// calls below confirm. The same number indexes ClassificationStats, so one list of tags gives both
// the expected cutters and the expected counts.
std::vector<std::size_t> tags_of(const std::vector<CutterKind>& cutters) {
    std::vector<std::size_t> tags;
    for (const CutterKind& cutter : cutters) tags.push_back(cutter.tag());
    return tags;
}

// Gives null both for a failed result and for a success of another form, so one null check covers
// both. The pointer leads into the result passed in, which must therefore be a named variable that
// outlives it.
template <class Form>
const Form* form(const Result<voids::OpeningOutput>& out) {
    return out ? std::get_if<Form>(&out->value) : nullptr;
}

// The scripted probe of one opening: every item answers its bounds-mode reads (checked probe,
// then the child's meshes).
struct ScriptedItem {
    // Direction that the checked probe reports for the item. When empty, the probe finds no solid
    // and the item's bounds entry carries no hint.
    std::optional<Vec3> hint;
    std::vector<Mesh> meshes;
};

// Queues one source reply for the opening, then an "s3" and a "c" reply for each item, in the
// order the program asks. The same entity stands for all items, since it is needed just to give
// their number; the geometry comes from the scripted replies.
void script_bounds_probe(std::deque<Scripted>& script, const core::DecodedEntity& item,
                         const std::vector<ScriptedItem>& items) {
    script.push_back({"s1", sourced(std::vector<core::DecodedEntity>(items.size(), item))});
    for (const ScriptedItem& i : items) {
        script.push_back({"s3", probed(i.hint)});
        script.push_back({"c", parts(i.meshes)});
    }
}

// The mesh-mode counterpart: "s2" takes the place of "s3", and each item gives exactly one mesh.
// The number of meshes in `world` is thus the number of placed pieces the probe hands back, which
// the classifier compares with the number of bounds entries.
void script_mesh_probe(std::deque<Scripted>& script, const core::DecodedEntity& item,
                       const std::vector<Mesh>& world) {
    script.push_back({"s1", sourced(std::vector<core::DecodedEntity>(world.size(), item))});
    for (const Mesh& mesh : world) {
        script.push_back({"s2", no_offset()});
        script.push_back({"c", parts({mesh})});
    }
}

TEST(OpeningProtocol, FailuresAreNamedUnderOneFixedPrefix) {
    const Error error = voids::opening_protocol_error("classifier reply");
    const auto* plain = error.get_if<Error::Geometry>();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->message, "opening program protocol: classifier reply");
    // A failure reply goes by the name "error" whatever request it answers, and carries the same
    // prefixed error that opening_protocol_error builds for that name.
    const OpeningReply reply = OpeningReply::failure("planar source");
    ASSERT_TRUE(std::holds_alternative<voids::reply::Failure>(reply.value));
    EXPECT_EQ(reply.name(), "error");
    EXPECT_EQ(std::get<voids::reply::Failure>(reply.value).error,
              voids::opening_protocol_error("planar source"));
}

TEST(OpeningReadyComputations, RetainedMeshesAndClusters) {
    // A mesh with indices but no positions. It must be dropped, and its index triple must not
    // enter the triangle count.
    Mesh empty;
    empty.indices = {0, 1, 2};
    auto retained =
        voids::OpeningReady{voids::request::RetainMeshes{{wedge(), empty, strip(3)}}}.execute();
    const auto& kept = std::get<voids::reply::RetainedMeshes>(retained.value);
    EXPECT_EQ(kept.meshes.size(), 2u);
    // The totals cover the kept meshes alone: 4 triangles and 4 vertices from the wedge, 3 and 5
    // from the strip, so 7 and 9.
    EXPECT_EQ(kept.triangles, 4u + 3u);
    EXPECT_EQ(kept.vertices, 4u + 5u);

    const BoundsEntry a{{0, 0, 0}, {1, 1, 1}, std::nullopt};
    // The gap to `a` is 0.0005 along x, under the tolerance of 0.001, so the two boxes form one
    // cluster without touching.
    const BoundsEntry touching{{1.0005, 0, 0}, {2, 1, 1}, std::nullopt};
    const BoundsEntry apart{{5, 0, 0}, {6, 1, 1}, std::nullopt};
    struct Case {
        const char* what;
        std::vector<BoundsEntry> entries;
        // The flag means that the entries fall into more than one cluster. No entry and a single
        // entry are therefore both false.
        bool clustered;
    };
    const Case cases[] = {
        {"none", {}, false},
        {"one entry", {a}, false},
        {"within 0.001: one cluster", {a, touching}, false},
        {"apart: two clusters", {a, apart}, true},
    };
    for (const Case& c : cases) {
        auto reply = voids::OpeningReady{voids::request::Cluster{c.entries}}.execute();
        const auto& flag = std::get<voids::reply::Clustered>(reply.value);
        EXPECT_EQ(flag.clustered, c.clustered) << c.what;
        // The entries return with the flag, unchanged and in their order, so whoever handed them
        // over for the computation gets them back with its answer.
        EXPECT_EQ(flag.entries, c.entries) << c.what;
    }
}

TEST(OpeningReadyComputations, RectanglesShareTheHostFrameAndReconcile) {
    const RectParam host{{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, {0, 0, 0}, {2, 1, 1}};
    // A turn of 0.01 radians, a little over half a degree, is already too much to count as the
    // host's frame.
    const double t = 0.01;
    RectParam turned = host;
    turned.axes = {Vec3{std::cos(t), std::sin(t), 0}, Vec3{-std::sin(t), std::cos(t), 0},
                   Vec3{0, 0, 1}};
    RectParam swapped = host;
    // A quarter turn about z: each axis is one of the host's axes or its opposite. Such a
    // rectangle fits the host frame, and it comes back with its own axes, not rewritten to the
    // host's.
    swapped.axes = {Vec3{0, -1, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}};
    EXPECT_FALSE(voids::share_frame(host, {swapped, turned})) << "one turned rectangle refuses all";
    EXPECT_EQ(voids::share_frame(host, {swapped}), (std::vector<RectParam>{swapped}));
    // No rectangles at all share the frame trivially. The answer is an empty list, which is
    // distinct from the refusal above.
    EXPECT_EQ(voids::share_frame(host, {}), (std::vector<RectParam>{}));

    // The unit cube measures exactly 1, and half extents (1/2, 1/2, r/2) exactly r.
    const std::vector<Mesh> cube{cube_at({0, 0, 0}, {1, 1, 1})};
    ASSERT_EQ(voids::meshed_volume(cube), 1.0);
    struct Case {
        double ratio;
        bool accepted;
    };
    // The rectangle's volume is 8 * 0.5 * 0.5 * 0.5r = r against a measured 1, so the ratio reads
    // directly as the tolerance. It reaches 3 percent either way, with 0.97 itself accepted and
    // 1.03 itself refused; 1.0299 and 0.9699 show the inner and outer side of those limits.
    for (const Case c : {Case{0.97, true}, Case{1.0, true}, Case{1.0299, true}, Case{1.03, false},
                         Case{0.9699, false}}) {
        RectParam p = host;
        p.half_extents = {0.5, 0.5, 0.5 * c.ratio};
        EXPECT_EQ(voids::reconcile(std::vector<RectParam>{p}, cube).has_value(), c.accepted)
            << c.ratio;
    }
    RectParam unit = host;
    unit.half_extents = {0.5, 0.5, 0.5};
    // This rectangle would match the cube exactly, but with no mesh there is no volume to check it
    // against, and with no rectangle there is nothing to check. Both are refused.
    EXPECT_FALSE(voids::reconcile(std::vector<RectParam>{unit}, std::vector<Mesh>{}));
    EXPECT_FALSE(voids::reconcile(std::vector<RectParam>{}, cube));
}

TEST(OpeningReadyComputations, HostTransformInModelUnits) {
    placement::Matrix m = placement::Matrix::identity();
    // The elements are stored column by column: e[0] to e[2] are the image of x, e[4] to e[6] that
    // of y, and e[12] to e[14] the translation. Setting e[1] = 1 and e[4] = -1 turns x onto y.
    m.e[0] = 0.0;
    m.e[1] = 1.0;
    m.e[4] = -1.0;
    m.e[5] = 0.0;
    m.e[12] = 1000.0;
    m.e[13] = 2000.0;
    m.e[14] = 3000.0;
    auto reply =
        voids::OpeningReady{voids::request::ScaleTransform{m, 0.001, {0.5, 1.0, 0.0}}}.execute();
    const placement::Matrix& out = std::get<voids::reply::ScaledTransform>(reply.value).transform;
    // The turning part is scaled as well, because the points this matrix will be applied to are
    // still in file units.
    EXPECT_EQ(out.e[1], 0.001);
    EXPECT_EQ(out.e[4], -0.001);
    EXPECT_EQ(out.e[10], 0.001);
    // The translation is scaled first and the offset taken off afterwards, since the offset is
    // already in model units: 1000 * 0.001 - 0.5 = 0.5. Scaling the offset too would give 0.9995.
    EXPECT_DOUBLE_EQ(out.e[12], 1.0 - 0.5);
    EXPECT_DOUBLE_EQ(out.e[13], 2.0 - 1.0);
    EXPECT_DOUBLE_EQ(out.e[14], 3.0);
    EXPECT_EQ(out.e[15], 1.0) << "the bottom row is kept";
}

TEST(OpeningBounds, ThroughAProjectiveTransform) {
    Mesh mesh = test::mesh_of({{1, 2, 3}, {2, 0, 1}, {0, 0, 0}}, {0, 1, 2});
    // Sets the y of the first vertex to NaN, which must not leak into the bounds.
    mesh.positions[1] = std::nanf("");
    placement::Matrix m = placement::Matrix::identity();
    m.e[12] = 10.0;
    m.e[3] = 1.0; // w = x + 1
    const auto [lo, hi] = voids::opening_bounds::evaluate(mesh, m, {1.0, 0.0, 0.0});
    // (1, NaN, 3) carries its NaN into every coordinate and is ignored, (2, 0, 1) is divided by
    // 3, the origin by 1; then the offset comes off.
    EXPECT_EQ(lo, (Vec3{4.0 - 1.0, 0.0, 0.0}));
    // Vertex (2, 0, 1) moves to (12, 0, 1) and is divided by w = 3, giving (4, 0, 1/3); the origin
    // moves to (10, 0, 0) with w = 1. With the offset of 1 removed, x runs from 3 to 9.
    EXPECT_EQ(hi, (Vec3{10.0 - 1.0, 0.0, 1.0 / 3.0}));
    // A vertex where w is exactly 0 is left undivided; no positions: the origin alone.
    placement::Matrix flat = placement::Matrix::identity();
    flat.e[15] = 0.0;
    Mesh point;
    point.origin = {2.0, 3.0, 4.0};
    const auto [plo, phi] = voids::opening_bounds::evaluate(point, flat, {0.0, 0.0, 0.0});
    EXPECT_EQ(plo, (Vec3{2.0, 3.0, 4.0}));
    EXPECT_EQ(phi, plo);
}

TEST(OpeningProbe, AnOpeningWithoutItemsEndsAtOnce) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    for (const auto mode :
         {voids::OpeningProgram::Mode::Bounds, voids::OpeningProgram::Mode::Meshes}) {
        // A fresh program for each mode: one that has delivered its result answers further polls
        // with a protocol error.
        voids::OpeningProgram probe(mode);
        Trace trace;
        const auto out = test::openings::run_probe(probe, router, m.decoder, m.get(219), &trace);
        ASSERT_TRUE(out) << out.error().message();
        // The source read is the only step. Having nothing to mesh is a success with an empty
        // list, not an error, in both modes.
        EXPECT_EQ(trace, (Trace{"s1"}));
        if (mode == voids::OpeningProgram::Mode::Bounds) {
            ASSERT_NE(form<voids::output::ProbeBounds>(out), nullptr);
            EXPECT_TRUE(form<voids::output::ProbeBounds>(out)->entries.empty());
        } else {
            ASSERT_NE(form<voids::output::ProbeMeshes>(out), nullptr);
            EXPECT_TRUE(form<voids::output::ProbeMeshes>(out)->meshes.empty());
        }
    }
}

TEST(OpeningProbe, AMappedItemIsMeshedThroughItsMapping) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    voids::OpeningProgram bounds(voids::OpeningProgram::Mode::Bounds);
    Trace trace;
    const auto out = test::openings::run_probe(bounds, router, m.decoder, m.get(209), &trace);
    ASSERT_NE(form<voids::output::ProbeBounds>(out), nullptr) << message_of(out);
    // Bounds mode reads the solid with "s3" before the child meshes the item; mesh mode, further
    // down, reads the element offset with "s2" instead and has no "r4". The scripts of the later
    // tests hold replies for "s" and "c" steps alone, so "r" steps need no scripted answer.
    EXPECT_EQ(trace, (Trace{"s1", "s3", "r4", "c", "r5"}));
    const auto& entries = form<voids::output::ProbeBounds>(out)->entries;
    ASSERT_EQ(entries.size(), 1u);
    const BoundsEntry& entry = entries.front();
    for (int a = 0; a < 3; ++a) {
        // The profile is centred at (0.5, 0.5), so the solid starts at the origin. The mapping
        // moves it by 1 and the placement by 2 along x, which puts it between 3 and 4.
        EXPECT_NEAR(entry.min[a], (Vec3{3, 0, 0})[a], 1e-6);
        EXPECT_NEAR(entry.max[a], (Vec3{4, 1, 1})[a], 1e-6);
    }
    // The extrusion is found through the mapping, its direction in model axes.
    ASSERT_TRUE(entry.hint);
    EXPECT_NEAR((*entry.hint)[2], 1.0, 1e-12);

    voids::OpeningProgram meshes(voids::OpeningProgram::Mode::Meshes);
    trace.clear();
    const auto placed = test::openings::run_probe(meshes, router, m.decoder, m.get(209), &trace);
    ASSERT_NE(form<voids::output::ProbeMeshes>(placed), nullptr) << message_of(placed);
    EXPECT_EQ(trace, (Trace{"s1", "s2", "c", "r5"}));
    const auto& world = form<voids::output::ProbeMeshes>(placed)->meshes;
    ASSERT_EQ(world.size(), 1u);
    // Both modes must place the piece at the same spot, because the classifier combines the
    // entries of one with the meshes of the other. The tolerance leaves room for positions stored
    // as floats.
    const auto [lo, hi] = voids::piece_bounds(world.front());
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a], entry.min[a], 1e-6);
        EXPECT_NEAR(hi[a], entry.max[a], 1e-6);
    }
}

TEST(OpeningProbe, ChildProgramsByItemKind) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    struct Case {
        const char* what;
        voids::OpeningChild child;
        bool frame_parts;
        bool in_one_go;
    };
    // The children read their entities while they run.
    const core::DecodedEntity mapped = m.get(213), solid = m.get(207), opening = m.get(209);
    Case cases[] = {
        {"mapped item: mapping control", voids::item_child(mapped, {}), true, false},
        {"solid: item cache", voids::item_child(solid, {}), false, false},
        {"opening as a product", voids::opening_child(opening), true, true},
    };
    router::GeometryRouter router;
    for (Case& c : cases) {
        EXPECT_EQ(c.child.frame_parts(), c.frame_parts) << c.what;
        EXPECT_EQ(c.child.in_one_go(), c.in_one_go) << c.what;
        // run is called on an rvalue and uses up the child, so the flags are read before it and
        // the table of cases cannot be const.
        auto meshes = std::move(c.child).run(router, m.decoder);
        ASSERT_TRUE(meshes) << c.what << ": " << meshes.error().message();
        // All three routes lead to the same single extruded solid: directly, through its mapping,
        // or through the whole opening.
        EXPECT_EQ(meshes->size(), 1u) << c.what;
    }
}

TEST(OpeningProbe, ItemsByWhatTheirReadsFound) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    const core::DecodedEntity item = m.get(207);
    const core::DecodedEntity opening = m.get(209);
    // A quarter turn about z: x goes to y.
    placement::Matrix quarter = placement::Matrix::identity();
    quarter.e[0] = 0.0;
    quarter.e[1] = 1.0;
    quarter.e[4] = -1.0;
    quarter.e[5] = 0.0;
    const Mesh unit = cube_at({0, 0, 0}, {1, 1, 1});
    // Three collinear corners: the sliver cleaning leaves nothing.
    const Mesh sliver = test::mesh_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2});
    struct Case {
        const char* what;
        std::deque<Scripted> script;
        // One element for each expected entry, so the length is checked too: two items of which
        // one fails to mesh leave a single entry, and a lost sliver does not remove the entry of
        // its item.
        std::vector<std::optional<Vec3>> hints;
    };
    // The direction passes through the item matrix first and the opening's transform second, and
    // comes out with unit length. With quarter turns, (2, 0, 0) becomes (0, 1, 0) after the item
    // matrix and (-1, 0, 0) after both.
    Case cases[] = {
        {"no solid found: meshed, without a hint",
         {{"s1", sourced({item})}, {"s3", probed(std::nullopt)}, {"c", parts({unit})}},
         {std::nullopt}},
        {"an item matrix turns the direction first",
         {{"s1", sourced({item})}, {"s3", probed(Vec3{2, 0, 0}, quarter)}, {"c", parts({unit})}},
         {Vec3{0, 1, 0}}},
        {"then the opening's placement",
         {{"s1", sourced({item}, quarter)},
          {"s3", probed(Vec3{2, 0, 0}, quarter)},
          {"c", parts({unit})}},
         {Vec3{-1, 0, 0}}},
        {"a piece lost to the sliver cleaning adds nothing",
         {{"s1", sourced({item})}, {"s3", probed(Vec3{0, 0, 1})}, {"c", parts({sliver, unit})}},
         {Vec3{0, 0, 1}}},
        {"an item that fails to mesh is skipped",
         {{"s1", sourced({item, item})},
          {"s3", probed(Vec3{0, 0, 1})},
          {"c", failed_parts(Error::geometry("unsupported"))},
          {"s3", probed(std::nullopt)},
          {"c", parts({unit})}},
         {std::nullopt}},
    };
    for (Case& c : cases) {
        voids::OpeningProgram probe(voids::OpeningProgram::Mode::Bounds);
        const auto out = test::openings::run_scripted(probe, router, std::move(c.script));
        const auto* bounds = form<voids::output::ProbeBounds>(out);
        ASSERT_NE(bounds, nullptr) << c.what << ": " << message_of(out);
        ASSERT_EQ(bounds->entries.size(), c.hints.size()) << c.what;
        for (std::size_t i = 0; i < c.hints.size(); ++i) {
            // Presence is asserted before the values are compared, since both optionals are
            // dereferenced below.
            ASSERT_EQ(bounds->entries[i].hint.has_value(), c.hints[i].has_value()) << c.what;
            if (!c.hints[i]) continue;
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR((*bounds->entries[i].hint)[a], (*c.hints[i])[a], 1e-12) << c.what;
        }
    }
    (void)opening;
}

TEST(OpeningProbe, FailuresAndStops) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    const core::DecodedEntity item = m.get(207);
    const Mesh unit = cube_at({0, 0, 0}, {1, 1, 1});
    using Mode = voids::OpeningProgram::Mode;
    struct Case {
        const char* what;
        Mode mode;
        std::deque<Scripted> script;
        // Empty: a stop; else the error's message, or "2 pieces" for a result with that count.
        std::string outcome;
    };
    // An ordinary error in the element offset costs one item. The same reply carrying a stop, in
    // the case after it, ends the probe.
    const OpeningReply element_error{
        voids::reply::ElementOffset{std::unexpected(Error::geometry("far away"))}};
    // Where an error strikes decides how far it reaches. A failed source or checked probe fails
    // the whole probe with that error, a failed element offset or child loses its item alone, and
    // a stop ends the probe from any of these places. In the offset case three items are sourced,
    // the first is skipped, and 2 pieces remain.
    Case cases[] = {
        {"a failing probe source fails the probe",
         Mode::Bounds,
         {{"s1", {voids::reply::ProbeSourced{std::unexpected(Error::geometry("no body"))}}}},
         Error::geometry("no body").message()},
        {"a failing checked probe fails the probe",
         Mode::Bounds,
         {{"s1", sourced({item})},
          {"s3", {voids::reply::CheckedProbe{std::unexpected(Error::geometry("bad solid"))}}}},
         Error::geometry("bad solid").message()},
        {"a stopped child stops the probe",
         Mode::Bounds,
         {{"s1", sourced({item, item})},
          {"s3", probed(std::nullopt)},
          {"c", failed_parts(stop_error())}},
         ""},
        {"an element offset that fails skips the item",
         Mode::Meshes,
         {{"s1", sourced({item, item, item})},
          {"s2", OpeningReply(element_error)},
          {"s2", no_offset()},
          {"c", parts({unit})},
          {"s2", no_offset()},
          {"c", parts({unit})}},
         "2 pieces"},
        {"a stopped element offset stops the probe",
         Mode::Meshes,
         {{"s1", sourced({item})},
          {"s2", {voids::reply::ElementOffset{std::unexpected(stop_error())}}}},
         ""},
        {"an error reply ends the probe with it",
         Mode::Meshes,
         {{"s1", sourced({item})}, {"s2", OpeningReply::failure("rectangle source")}},
         protocol("rectangle source")},
        {"a reply of another kind",
         Mode::Bounds,
         {{"s1", {voids::reply::Decoded{m.get(209)}}}},
         protocol("opening probe reply")},
    };
    for (Case& c : cases) {
        voids::OpeningProgram probe(c.mode);
        const auto out = test::openings::run_scripted(probe, router, std::move(c.script));
        // A stop is checked by its kind and not by its text, because is_stop() is how a stop is
        // told from an error that may be skipped.
        if (c.outcome.empty()) {
            ASSERT_FALSE(out) << c.what;
            EXPECT_TRUE(out.error().is_stop()) << c.what << ": " << out.error().message();
        } else if (c.outcome == "2 pieces") {
            const auto* meshes = form<voids::output::ProbeMeshes>(out);
            ASSERT_NE(meshes, nullptr) << c.what << ": " << message_of(out);
            EXPECT_EQ(meshes->meshes.size(), 2u) << c.what;
        } else {
            EXPECT_EQ(message_of(out), c.outcome) << c.what;
        }
    }
}

TEST(OpeningProbe, GuardsOfTheMachine) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    const core::DecodedEntity opening = m.get(209);
    voids::OpeningProgram probe(voids::OpeningProgram::Mode::Bounds);
    // Gives "none" for a request and for a success, so a guard that fails to fire shows up as a
    // plain text mismatch. The helper after it does the same for replies.
    const auto error_of = [](const voids::OpeningPoll& poll) {
        const auto* result = std::get_if<Result<voids::OpeningOutput>>(&poll.value);
        return result != nullptr && !*result ? result->error().message() : std::string("none");
    };
    const auto failure_of = [](const OpeningReply& reply) {
        const auto* failure = std::get_if<voids::reply::Failure>(&reply.value);
        return failure != nullptr ? failure->error.message() : std::string("none");
    };
    // Before any item: no item-bound source, no child.
    EXPECT_EQ(failure_of(probe.source(2, router, m.decoder, opening)),
              protocol("opening probe source"));
    // Source 0 is the decoding of an opening, which belongs to the classifier. A probe refuses it
    // under the same name as an item source asked for too early.
    EXPECT_EQ(failure_of(probe.source(0, router, m.decoder, opening)),
              protocol("opening probe source"));
    auto child = probe.child(router);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), protocol("opening probe child"));

    EXPECT_EQ(test::openings::request_name(probe.poll()), "s1");
    // Polling again before the reply is in gives an error, but the pending request stays valid:
    // the resume that follows is still accepted and completes the probe.
    EXPECT_EQ(error_of(probe.poll()), protocol("opening probe reply pending"));
    probe.resume(sourced({}), router);
    // With no items the reply finishes the work, so this poll delivers the result. It is handed
    // out once; the next poll finds the probe complete.
    const auto done = probe.poll();
    EXPECT_FALSE(done.is_request());
    EXPECT_EQ(error_of(probe.poll()), protocol("opening probe already complete"));
}

// One scripted opening as the classifier sees it: its pieces as a product, what its items give
// the bounds probe and the mesh probe.
struct OpeningCase {
    const char* what;
    std::vector<Mesh> pieces;
    std::vector<ScriptedItem> bounds;
    // Empty when no mesh probe is expected.
    std::vector<Mesh> world;
    // Expected cutters in order, 0 for a box and 2 for a mesh. Their number is also the opening
    // count that the diagnostics must show.
    std::vector<std::size_t> tags;
};

// Lays out the replies in the order the classifier asks for them: decode the opening, mesh it as a
// product, probe its items for bounds, and probe them for meshes if a decision needs it. With
// `world` empty the script ends after the bounds probe, where the classifier is expected to have
// its cutters.
std::deque<Scripted> opening_script(const OpeningCase& c, const core::DecodedEntity& opening,
                                    const core::DecodedEntity& item) {
    std::deque<Scripted> script;
    script.push_back({"s0", {voids::reply::Decoded{opening}}});
    script.push_back({"c", parts(c.pieces)});
    script_bounds_probe(script, item, c.bounds);
    if (!c.world.empty()) script_mesh_probe(script, item, c.world);
    return script;
}

TEST(OpeningClassifier, DecisionsByWhatTheProbesFound) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    // The classifier keeps a reference to its host.
    const core::DecodedEntity host = m.get(219);
    const core::DecodedEntity opening = m.get(209);
    const core::DecodedEntity item = m.get(207);
    const Mesh cube = cube_at({0, 0, 0}, {1, 2, 3});
    // `near` and `far` lie 9 apart on each axis, so together they form two clusters, while `near`
    // alone is one. That difference decides what happens to an opening with many triangles.
    const ScriptedItem near{std::nullopt, {cube_at({0, 0, 0}, {1, 1, 1})}};
    const ScriptedItem far{Vec3{0, 0, 1}, {cube_at({10, 10, 10}, {11, 11, 11})}};
    // A cube has 12 triangles, so strip(89) with it makes 101 and strip(88) makes 100, the two
    // sides of the limit. Above it, a single cluster is cut with its pieces as they lie; two
    // clusters go on to the mesh probe all the same. There, equal numbers of entries and meshes
    // are paired and each mesh is judged a box or not; unequal numbers, 2 against 3, fall back to
    // a box per entry. Without entries even the wedge becomes its box.
    const OpeningCase cases[] = {
        {"no entries: a box per piece", {wedge(), cube}, {}, {}, {0, 0}},
        {"paired: the wedge stays a mesh", {wedge()}, {near}, {wedge()}, {2}},
        {"paired: a box is a box", {cube}, {near}, {cube}, {0}},
        {"two entries, three world meshes: a box per entry",
         {wedge()},
         {near, far},
         {wedge(), wedge(), wedge()},
         {0, 0}},
        {"101 triangles in one cluster: mesh cutters per piece",
         {strip(89), cube},
         {near},
         {},
         {2, 2}},
        {"100 triangles: decided", {strip(88), cube}, {near}, {wedge()}, {2}},
        {"101 triangles in two clusters: decided",
         {strip(89), cube},
         {near, far},
         {cube, wedge()},
         {0, 2}},
    };
    for (const OpeningCase& c : cases) {
        // The cutters must come out the same with and without recording, so each case runs both
        // ways on a router of its own.
        for (const bool recording : {true, false}) {
            router::GeometryRouter router;
            const std::uint32_t ids[] = {209};
            auto classifier = voids::Classifier::with_ids(host, ids, recording);
            auto script = opening_script(c, opening, item);
            const auto out = test::openings::run_scripted(classifier, router, std::move(script));
            const auto* list = form<voids::output::CutterList>(out);
            ASSERT_NE(list, nullptr) << c.what << ": " << message_of(out);
            EXPECT_EQ(tags_of(list->cutters), c.tags) << c.what;
            // Counted per published cutter when recording; nothing is written otherwise.
            router::ClassificationStats expected{};
            if (recording)
                for (const std::size_t tag : c.tags) ++expected[tag];
            EXPECT_EQ(router.take_classification_stats(), expected) << c.what;
            const auto hosts = router.take_host_opening_diagnostics();
            EXPECT_EQ(hosts.size(), recording ? 1u : 0u) << c.what;
            if (recording && !hosts.empty()) {
                // The count follows the published cutters, not the opening ids: the single opening
                // #209 with two cutters is recorded as 2.
                EXPECT_EQ(hosts.begin()->second.opening_count, c.tags.size()) << c.what;
            }
        }
    }
}

TEST(OpeningClassifier, BoxesFromMeshesWhenTheItemsTeachNothing) {
    // A round duct #139 of radius 0.2 through a 5 x 4 x 0.3 slab #149, meshed coarsely as a
    // product; its items give the bounds probe nothing, so it is cut as its box.
    using test::voids::block_records;
    // The ids follow the same step of nine: 130 gives the duct #139 and 140 the slab #149. The
    // duct spans 1.8 to 2.2 in x and y, and -0.1 to 0.4 in z, so it passes through the whole 0.3
    // of the slab.
    test::IfcModel m{
        "#9=IFCDIRECTION((0.,0.,1.));\n" +
        block_records(130, {1.8, 1.8, -0.1, 0.4, 0.4, 0.5}, "IFCOPENINGELEMENT", "$", 0.2) +
        block_records(140, {0, 0, 0, 5, 4, 0.3}, "IFCSLAB")};
    router::GeometryRouter router;
    // Coarse meshing keeps the round duct within the triangle limit, which the assertion on
    // PIECEWISE_TRIANGLES confirms before the classifier runs. This way the box below stems from
    // the missing entries and not from the size of the mesh.
    router.set_tessellation_quality(tessellation::TessellationQuality::Lowest);
    const core::DecodedEntity slab = m.get(149), duct = m.get(139);
    auto pieces = router.process_element_parts(duct, m.decoder);
    ASSERT_TRUE(pieces && !pieces->empty());
    std::uint64_t triangles = 0;
    for (const Mesh& mesh : *pieces) triangles += mesh.indices.size() / 3;
    ASSERT_LE(triangles, voids::PIECEWISE_TRIANGLES);
    const std::uint32_t ids[] = {139};
    auto classifier = voids::Classifier::with_ids(slab, ids, true);
    // The pieces are the real meshes of the duct, but the probe's source is scripted without
    // items, so the classifier learns no entry and no direction.
    const auto out = test::openings::run_scripted(
        classifier, router,
        {{"s0", {voids::reply::Decoded{duct}}}, {"c", parts(*pieces)}, {"s1", sourced({})}});
    const auto* list = form<voids::output::CutterList>(out);
    ASSERT_NE(list, nullptr) << message_of(out);
    router::voids::VoidContext context;
    context.cutters = list->cutters;
    ASSERT_EQ(context.cutters.size(), 1u);
    const auto* box = std::get_if<BoxCutter>(&context.cutters.front().value);
    ASSERT_NE(box, nullptr);
    // A direction can come only from a bounds entry, and there is none here.
    EXPECT_FALSE(box->direction);
    EXPECT_NEAR(box->min[0], 1.8, 1e-6);
    EXPECT_NEAR(box->max[1], 2.2, 1e-6);
    // No merging takes place in this test, so the merged list is simply the same single cutter.
    context.merged_cutters = context.cutters;

    // Exactly one piece is required, because the first is moved out and cut on behalf of the whole
    // slab.
    auto host = router.process_element_parts(slab, m.decoder);
    ASSERT_TRUE(host && host->size() == 1);
    program::execute::Execution execution(0);
    const Mesh cut =
        router::voids::apply_void_context(execution, std::move(host->front()), context, 149);
    test::expect_closed_outward(cut);
    // The faces of the box come from float positions, so the side of the hole is the difference of
    // the two rounded values and not exactly 0.4.
    const double side = double(float(2.2)) - double(float(1.8));
    // The slab has 6 cubic metres and the square hole takes 0.4 * 0.4 * 0.3 = 0.048, leaving
    // 5.952. A round hole of radius 0.2 would take about 0.038, far outside the tolerance, so the
    // volume proves that the duct was cut as its box.
    EXPECT_NEAR(mesh_check::volume::signed_volume(cut), 5 * 4 * 0.3 - side * side * 0.3, 1e-5);
}

TEST(OpeningClassifier, PiecesCutAsTheyLieTakeTheFirstHint) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    router::GeometryRouter router;
    const core::DecodedEntity host = m.get(219);
    const ScriptedItem plain{std::nullopt, {cube_at({0, 0, 0}, {1, 1, 1})}};
    // Overlaps the first item's box between 0.5 and 1, so the two entries form one cluster. With
    // 101 triangles in `dense`, the pieces are then cut as they lie and no mesh probe is scripted.
    const ScriptedItem hinted{Vec3{0, 0, 1}, {cube_at({0.5, 0.5, 0.5}, {2, 2, 2})}};
    const OpeningCase dense{
        "", {strip(89), cube_at({0, 0, 0}, {1, 2, 3})}, {plain, hinted}, {}, {2, 2}};
    const std::uint32_t ids[] = {209};
    auto classifier = voids::Classifier::with_ids(host, ids, true);
    const auto out = test::openings::run_scripted(classifier, router,
                                                  opening_script(dense, m.get(209), m.get(207)));
    const auto* list = form<voids::output::CutterList>(out);
    ASSERT_NE(list, nullptr) << message_of(out);
    ASSERT_EQ(tags_of(list->cutters), (std::vector<std::size_t>{2, 2}));
    // Each piece keeps its own box; the direction is the first entry's that has one.
    const auto& first = std::get<MeshCutter>(list->cutters[0].value);
    // The first item gave no hint, so the one from the second item is used, even for a piece that
    // has no tie to that item.
    EXPECT_EQ(first.direction, (std::optional<Vec3>(Vec3{0, 0, 1})));
    EXPECT_EQ(first.min, (Vec3{0, 0, 0}));
    EXPECT_EQ(first.max, (Vec3{45, 1, 0}));
    EXPECT_EQ(std::get<MeshCutter>(list->cutters[1].value).max, (Vec3{1, 2, 3}));
}

TEST(OpeningClassifier, OpeningsThatDoNotMeshAndStops) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    // The classifier keeps a reference to its host.
    const core::DecodedEntity host = m.get(219);
    const core::DecodedEntity opening = m.get(209);
    const core::DecodedEntity item = m.get(207);
    // The child succeeds here, yet its mesh has an index triple and no vertices. Such a piece is
    // dropped, and an opening left with no piece counts as unmeshable, just like one whose child
    // failed.
    Mesh no_positions;
    no_positions.indices = {0, 1, 2};
    struct Case {
        const char* what;
        std::deque<Scripted> script;
        // Empty: a stop; "cutters N" for a list of N cutters; else the error's message.
        std::string outcome;
        // The type recorded unmeshable, if any.
        std::string unmeshable;
    };
    // An opening that cannot be decoded has no type to report, so it is recorded under the general
    // IfcFeatureElementSubtraction; decoded ones go under their own type. Neither is an error for
    // the host, which gets an empty list. A probe that fails costs less: the product's mesh is
    // already there, gives one box, and nothing is recorded. Stops and protocol errors end the
    // classifier.
    Case cases[] = {
        {"a missing opening",
         {{"s0", {voids::reply::Decoded{std::unexpected(Error::geometry("no such entity"))}}}},
         "cutters 0",
         "IfcFeatureElementSubtraction"},
        {"pieces without positions",
         {{"s0", {voids::reply::Decoded{opening}}}, {"c", parts({no_positions})}},
         "cutters 0",
         "IfcOpeningElement"},
        {"a product that does not mesh",
         {{"s0", {voids::reply::Decoded{opening}}},
          {"c", failed_parts(Error::geometry("unsupported"))}},
         "cutters 0",
         "IfcOpeningElement"},
        {"a failing probe teaches nothing: boxes from meshes",
         {{"s0", {voids::reply::Decoded{opening}}},
          {"c", parts({wedge()})},
          {"s1", {voids::reply::ProbeSourced{std::unexpected(Error::geometry("no body"))}}}},
         "cutters 1",
         ""},
        {"a stop while the product is meshed",
         {{"s0", {voids::reply::Decoded{opening}}}, {"c", failed_parts(stop_error())}},
         "",
         ""},
        {"a stop inside the probe",
         {{"s0", {voids::reply::Decoded{opening}}},
          {"c", parts({wedge()})},
          {"s1", sourced({item})},
          {"s3", {voids::reply::CheckedProbe{std::unexpected(stop_error())}}}},
         "",
         ""},
        {"an error reply",
         {{"s0", OpeningReply::failure("planar source")}},
         protocol("planar source"),
         ""},
        {"a reply of another kind",
         {{"s0", {voids::reply::UnitFrame{}}}},
         protocol("classifier reply"),
         ""},
    };
    for (Case& c : cases) {
        router::GeometryRouter router;
        const std::uint32_t ids[] = {209};
        auto classifier = voids::Classifier::with_ids(host, ids, true);
        const auto out = test::openings::run_scripted(classifier, router, std::move(c.script));
        if (c.outcome.empty()) {
            ASSERT_FALSE(out) << c.what;
            EXPECT_TRUE(out.error().is_stop()) << c.what << ": " << out.error().message();
        } else if (c.outcome.starts_with("cutters ")) {
            const auto* list = form<voids::output::CutterList>(out);
            ASSERT_NE(list, nullptr) << c.what << ": " << message_of(out);
            // "cutters " is eight characters long, so the rest of the text is the expected number.
            EXPECT_EQ(std::to_string(list->cutters.size()), c.outcome.substr(8)) << c.what;
        } else {
            EXPECT_EQ(message_of(out), c.outcome) << c.what;
        }
        // Checked for every outcome, so a stop or a protocol error must leave no opening recorded
        // as unmeshable either.
        const auto unsupported = router.take_unsupported_items();
        if (c.unmeshable.empty()) {
            EXPECT_TRUE(unsupported.empty()) << c.what;
        } else {
            EXPECT_EQ(unsupported.size(), 1u) << c.what;
            EXPECT_EQ(unsupported.count(c.unmeshable), 1u) << c.what;
        }
        // A classifier that ended is complete for good.
        EXPECT_EQ(message_of(std::get<Result<voids::OpeningOutput>>(classifier.poll().value)),
                  protocol("classifier already complete"))
            << c.what;
    }
}

TEST(OpeningClassifier, AWallsOpeningsWithAndWithoutRecording) {
    test::IfcModel m{wall_records()};
    const core::DecodedEntity host = m.get(WALL);
    // An id with no record, then the window.
    const std::vector<std::uint32_t> ids{999, 109};
    std::vector<CutterKind> cutters[2];
    for (const bool recording : {true, false}) {
        router::GeometryRouter router;
        auto classifier = voids::Classifier::with_ids(host, ids, recording);
        Trace trace;
        const auto out = test::openings::run_classifier(
            classifier, router, m.decoder, [](const Trace&) {}, &trace);
        const auto* list = form<voids::output::CutterList>(out);
        ASSERT_NE(list, nullptr) << message_of(out);
        // The missing opening is decoded and skipped; the window is meshed, probed for bounds,
        // then for meshes, and decided.
        EXPECT_EQ(trace, (Trace{"s0", "s0", "c", "r0", "s1", "s3", "r4", "c", "r5", "r1", "s1",
                                "s2", "c", "r5", "r2", "r2", "r6"}));
        // Slot 0 keeps the cutters of the recorded run and slot 1 those of the other, for the
        // comparison after the loop.
        cutters[recording ? 0 : 1] = list->cutters;
        const auto unsupported = router.take_unsupported_items();
        const auto hosts = router.take_host_opening_diagnostics();
        const auto stats = router.take_classification_stats();
        if (recording) {
            EXPECT_EQ(unsupported.count("IfcFeatureElementSubtraction"), 1u);
            // One box cutter was published, counted at its tag 0. The missing opening adds nothing
            // here or to the host's opening count, which stays at 1 for two ids.
            EXPECT_EQ(stats, (router::ClassificationStats{1, 0, 0}));
            ASSERT_TRUE(hosts.contains(WALL));
            EXPECT_EQ(hosts.at(WALL).opening_count, 1u);
        } else {
            EXPECT_TRUE(unsupported.empty());
            EXPECT_EQ(stats, (router::ClassificationStats{0, 0, 0}));
            EXPECT_TRUE(hosts.empty());
        }
    }
    ASSERT_EQ(cutters[0].size(), 1u);
    EXPECT_EQ(cutters[0], cutters[1]) << "recording changes nothing of the cutters";
    const auto& box = std::get<BoxCutter>(cutters[0].front().value);
    // The window starts at x = 1 and its top lies at 1 + 1.2 = 2.2, so the box is the opening's
    // own and is not trimmed to the wall, which begins at x = 0.
    EXPECT_NEAR(box.min[0], 1.0, 1e-6);
    EXPECT_NEAR(box.max[2], 2.2, 1e-6);
    // The items were probed for real here, so the box carries the extrusion direction of the
    // opening, straight up.
    ASSERT_TRUE(box.direction);
    EXPECT_NEAR((*box.direction)[2], 1.0, 1e-12);
}

TEST(OpeningClassifier, AStopMidProbeEndsTheClassifierAndRecordsNothing) {
    test::IfcModel m{wall_records()};
    const core::DecodedEntity host = m.get(WALL);
    // The same window twice: a second "s0" in the trace would show that the classifier moved on to
    // the next opening after the stop.
    const std::vector<std::uint32_t> ids{109, 109};
    const auto flag = std::make_shared<std::atomic<bool>>(false);
    resource::Controls controls;
    controls.cancel_flag = flag;
    const auto account = resource::ExecutionAccount::create(resource::Limits(), controls);
    router::GeometryRouter router;
    Trace trace;
    // The classifier is built and run inside the account's scope, which is what makes its steps
    // see the cancel flag. The flag is shared, so the callback can raise it while the run is under
    // way.
    account.source_scope([&] {
        auto classifier = voids::Classifier::with_ids(host, ids, true);
        // Stopped once the bounds probe has read its source.
        const auto out = test::openings::run_classifier(
            classifier, router, m.decoder,
            [&](const Trace& seen) {
                // The fifth step is "s3", the read of the solid. The stop therefore falls between
                // that read and the child that would mesh the item.
                if (seen.size() == 5) flag->store(true);
            },
            &trace);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().is_stop()) << out.error().message();
    });
    // Nothing follows "s3": the stop is noticed before the next computation, and the second
    // opening is not started.
    EXPECT_EQ(trace, (Trace{"s0", "c", "r0", "s1", "s3"}));
    // Recording is switched on and the product had already been meshed, but no cutter was
    // published, so statistics, diagnostics and unsupported items all stay empty.
    EXPECT_EQ(router.take_classification_stats(), (router::ClassificationStats{0, 0, 0}));
    EXPECT_TRUE(router.take_host_opening_diagnostics().empty());
    EXPECT_TRUE(router.take_unsupported_items().empty());
}

TEST(OpeningChild, ProtocolFailuresAreNamedAndStopsTravelUnchanged) {
    test::IfcModel m{std::string(PROBED_OPENINGS)};
    const core::DecodedEntity item = m.get(207), opening = m.get(209);
    // A program that took one step with another router is bound to it.
    const auto bound_elsewhere = [&](bool product) {
        router::GeometryRouter other;
        auto program =
            product
                ? program::GeometryProgram::product(program::ProductControl(
                      opening, program::product::SliverMode::CollinearRepair, nullptr, 2))
                : program::GeometryProgram::cache(item, program::CacheControl({0, 0, 0}, false));
        auto request = program.request();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return the program.
        EXPECT_TRUE(request && *request);
        auto executed = program.execute(**request, other, m.decoder);
        EXPECT_TRUE(executed);
        EXPECT_TRUE(program.accept(std::move(*executed), other));
        return program;
    };
    router::GeometryRouter router;
    struct Case {
        const char* what;
        voids::OpeningChild child;
        std::string message;
    };
    // Both children are refused by the router used below, yet the text shows how each was driven.
    // The stepped child names the failure itself, while the one run in one go passes on the
    // geometry program's own protocol message behind the opening prefix.
    Case cases[] = {
        {"stepped", voids::OpeningChild(bound_elsewhere(false), false, false),
         protocol("opening child WrongOwner")},
        {"in one go", voids::OpeningChild(bound_elsewhere(true), true, true),
         protocol("geometry program protocol: WrongOwner")},
    };
    for (Case& c : cases) {
        auto out = std::move(c.child).run(router, m.decoder);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().message(), c.message) << c.what;
    }
    // A stopped account is checked before the child's first step; its stop is not renamed.
    const auto flag = std::make_shared<std::atomic<bool>>(true);
    resource::Controls controls;
    controls.cancel_flag = flag;
    const auto account = resource::ExecutionAccount::create(resource::Limits(), controls);
    account.source_scope([&] {
        // Both ways of driving a child must notice the stop: the item child is stepped, the
        // opening child runs in one go. The flag is raised before either starts.
        for (const bool in_one_go : {false, true}) {
            auto child = in_one_go ? voids::opening_child(opening) : voids::item_child(item, {});
            auto out = std::move(child).run(router, m.decoder);
            ASSERT_FALSE(out);
            EXPECT_TRUE(out.error().is_stop()) << out.error().message();
        }
    });
}

} // namespace
