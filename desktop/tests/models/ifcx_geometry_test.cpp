/*
 * These tests feed small hand-built JSON values to the IFCX geometry functions and compare the
 * results, or the exact error texts, with values worked out by hand. The first part calls
 * mesh_data, transform, placed and decode_points directly, with placements that matrix_of builds
 * through transform itself. The later tests compose whole documents from text or from a layer
 * file, then receive meshes and points through callbacks. The PCD reader and the state cleared by
 * testing::reset outlive a single test, so the tests that touch them put them back.
 */
#include "models/native_ifcx/geometry.hpp"
#include "models/native_ifcx/native_ifcx.hpp"

#include "../support/ifcx_support.hpp"
#include "../support/base64.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace quovix::native_ifcx {
namespace {

using ifcx_test::cls;
using ifcx_test::element;
using ifcx_test::Json;
using ifcx_test::node;

// The unit square in the z = 0 plane. It has four points, so 3 is the last valid index and 4 the
// first one outside.
Json quad_points() {
    return Json::array({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
}

Json rows(std::array<std::array<double, 4>, 4> r) {
    Json out = Json::array();
    for (const auto& row : r) out.push_back(Json::array({row[0], row[1], row[2], row[3]}));
    return out;
}

// Wraps a placement as the attribute map that transform reads. The operand is passed on as given,
// so malformed ones reach transform unchanged.
std::map<std::string, Value> attrs(const Json& xformop) {
    return {{"usd::xformop", std::make_shared<const Json>(xformop)}};
}

// Builds the matrix through transform rather than by hand, so the row order the tests rely on is
// the one the parser gives. A refusal is recorded as a failure and IDENTITY is returned, which
// lets the calling test run on.
Matrix matrix_of(std::array<std::array<double, 4>, 4> r) {
    auto m = transform(attrs(Json{{"transform", rows(r)}}));
    EXPECT_TRUE(m);
    return m ? *m : IDENTITY;
}

// One mesh and its outcome. An empty error means success is expected and triangles is compared;
// otherwise only the error text is.
struct MeshCase {
    const char* what;
    Json mesh;
    std::vector<std::uint32_t> triangles; // when ok
    std::string error;                    // else
};

// The leading :: picks gtest's namespace. Inside native_ifcx a plain testing names the nested one
// that holds reset.
class IfcxMesh : public ::testing::TestWithParam<MeshCase> {};

TEST_P(IfcxMesh, Triangulates) {
    const MeshCase& c = GetParam();
    auto m = mesh_data(c.mesh, IDENTITY, 7, DEFAULT_COLOUR);
    if (c.error.empty()) {
        // The streamed error() is evaluated only when the assertion fails, so it is not called on
        // a result that holds a mesh.
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->indices, c.triangles);
        EXPECT_EQ(m->express_id, 7u);
        // mesh_data is given an id but no type, so this is the type name a mesh carries until a
        // caller with the entity at hand sets another.
        EXPECT_EQ(m->ifc_type_name, "IfcBuildingElementProxy");
    } else {
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.error);
    }
}

// Without counts the faceVertexCounts member is absent altogether. That is a different input from
// a member of the wrong type, which the table also covers.
Json mesh(Json points, Json indices, std::optional<Json> counts = std::nullopt) {
    Json m{{"points", std::move(points)}, {"faceVertexIndices", std::move(indices)}};
    if (counts) m["faceVertexCounts"] = *counts;
    return m;
}

// A face of n corners is fanned from its first corner: 0, 1, 2, 3 with count 4 gives (0,1,2) and
// (0,2,3), while counts of 0 or 2 give no triangle and no error. The counts must add up to exactly
// the number of indices. Numbers written with a fraction part are refused as indices and as
// counts, even when whole, such as 1.0 or 3.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IfcxMesh,
    ::testing::Values(
        MeshCase{"quad fan",
                 mesh(quad_points(), {0, 1, 2, 3}, Json::array({4})),
                 {0, 1, 2, 0, 2, 3},
                 ""},
        MeshCase{"empty face after",
                 mesh(quad_points(), {0, 1, 2, 3}, Json::array({4, 0})),
                 {0, 1, 2, 0, 2, 3},
                 ""},
        MeshCase{"two-corner face", mesh(quad_points(), {0, 1}, Json::array({2})), {}, ""},
        MeshCase{"counts not an array mean triangles",
                 mesh(quad_points(), {0, 1, 2}, Json("x")),
                 {0, 1, 2},
                 ""},
        MeshCase{"no counts, not three by three",
                 mesh(quad_points(), {0, 1, 2, 3}),
                 {},
                 "IFCX triangle index count is not a multiple of three"},
        MeshCase{"index equal to the point count",
                 mesh(quad_points(), {0, 1, 4}),
                 {},
                 "IFCX mesh index is outside points"},
        MeshCase{"index written as 1.0",
                 mesh(quad_points(), Json::parse("[0, 1.0, 2]")),
                 {},
                 "IFCX mesh index is outside points"},
        MeshCase{"negative index",
                 mesh(quad_points(), {0, -1, 2}),
                 {},
                 "IFCX mesh index is outside points"},
        MeshCase{"fractional count",
                 mesh(quad_points(), {0, 1, 2}, Json::parse("[3.0]")),
                 {},
                 "IFCX invalid face count"},
        MeshCase{"counts beyond indices",
                 mesh(quad_points(), {0, 1, 2}, Json::array({4})),
                 {},
                 "IFCX face counts exceed indices"},
        MeshCase{"counts short of indices",
                 mesh(quad_points(), {0, 1, 2, 3}, Json::array({3})),
                 {},
                 "IFCX face counts do not cover indices"},
        MeshCase{
            "no points", Json{{"faceVertexIndices", Json::array()}}, {}, "IFCX mesh needs points"},
        MeshCase{
            "no indices", Json{{"points", quad_points()}}, {}, "IFCX mesh needs faceVertexIndices"},
        MeshCase{"vertex of two",
                 mesh(Json::array({{0, 0}}), Json::array()),
                 {},
                 "IFCX needs xyz triples"},
        MeshCase{"vertex not numeric",
                 mesh(Json::array({{0, "1", 0}}), Json::array()),
                 {},
                 "IFCX geometry contains a non-finite/non-numeric value"}));

// A placement with a negative determinant turns a triangle's winding round, so mesh_data must swap
// two corners to keep the normal on the outer side.
TEST(IfcxGeometry, MirroredPlacementSwapsWindingSoNormalsFaceOut) {
    const Json tri = mesh(Json::array({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), {0, 1, 2});
    auto plain = mesh_data(tri, IDENTITY, 1, DEFAULT_COLOUR);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->normals[2], 1.0f);

    // Mirrored in z: the face now points down; the winding swap keeps its normal pointing down
    // with the face rather than inside it.
    const Matrix mirror = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}});
    // Under this placement the corners become (0,0,0), (-1,0,0), (0,1,0). In the order 0, 1, 2
    // their cross product points to -z; the order 0, 2, 1 brings it back to +z, which the checks
    // on indices and normals expect.
    const Matrix flip_x = matrix_of({{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    EXPECT_LT(determinant(flip_x), 0.0);
    auto mirrored = mesh_data(tri, flip_x, 1, DEFAULT_COLOUR);
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->indices, (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(mirrored->normals[2], 1.0f);
    // A translation leaves the determinant at 1, so moving an object must not trigger the swap.
    EXPECT_GT(determinant(matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}})),
              0.0);
    EXPECT_LT(determinant(mirror), 0.0);
}

TEST(IfcxGeometry, DegenerateTrianglesAddNoNormal) {
    // The second triangle (3, 3, 4) repeats a corner, so its cross product is zero. Normalising
    // that without a guard would divide by zero and leave NaN in the buffer.
    auto m = mesh_data(mesh(Json::array({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 6, 6}}),
                            {0, 1, 2, 3, 3, 4}),
                       IDENTITY, 1, DEFAULT_COLOUR);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::vector<float>(m->normals.begin(), m->normals.begin() + 3),
              (std::vector<float>{0, 0, 1}));
    // Normals hold three floats for each vertex, so offset 9 is where vertex 3 begins. Vertices 3
    // and 4 belong only to the degenerate triangle and keep a zero normal.
    EXPECT_EQ(std::vector<float>(m->normals.begin() + 9, m->normals.end()),
              (std::vector<float>{0, 0, 0, 0, 0, 0}));
}

TEST(IfcxGeometry, PlacementRowsAndHomogeneousDivide) {
    // Row-vector convention: the translation is the fourth row.
    const Matrix moved = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}}});
    auto p = placed({1, 2, 3}, moved);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (std::array<double, 3>{11, 22, 33}));
    // Only the last element differs from identity, giving w = 2, so (2, 4, 6) is divided down to
    // (1, 2, 3).
    const Matrix halve = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}}});
    EXPECT_EQ(*placed({2, 4, 6}, halve), (std::array<double, 3>{1, 2, 3}));
    // w = 1 - x vanishes at x = 1.
    const Matrix vanishing = matrix_of({{{1, 0, 0, -1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    EXPECT_EQ(placed({1, 0, 0}, vanishing).error(), "IFCX invalid homogeneous transform");
    // The mesh has a point but no indices, and is still refused: points are placed whether or not
    // a face uses them.
    auto m = mesh_data(mesh(Json::array({{1, 0, 0}}), Json::array()), vanishing, 1, DEFAULT_COLOUR);
    EXPECT_EQ(m.error(), "IFCX invalid homogeneous transform");

    // The mesh origin keeps far coordinates in double; positions are relative to it.
    const Matrix far = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2.5e6, 1e7, 0, 1}}});
    // Near 2,500,000 neighbouring floats are 0.25 apart, so a float position would lose the 0.001.
    // Held in the double origin it survives, and positions[3], the second vertex's x, is the plain
    // difference 1.0.
    auto f = mesh_data(mesh(Json::array({{0.001, 0, 0}, {1.001, 0, 0}, {0.001, 1, 0}}), {0, 1, 2}),
                       far, 1, DEFAULT_COLOUR);
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->origin[0], 2500000.001);
    EXPECT_FLOAT_EQ(f->positions[3], 1.0f);
}

TEST(IfcxGeometry, TransformRefusals) {
    // The operands go wrong at successive depths: no transform member or one that is not an array,
    // too few rows, rows that are not arrays, a short row, and a single bad element. The four
    // plain numbers have the right row count, so they get as far as the row check.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"matrix", 1}}, "IFCX xformop needs a transform matrix"},
        {Json{{"transform", "x"}}, "IFCX xformop needs a transform matrix"},
        {Json{{"transform", Json::array({Json::array({1, 0, 0, 0})})}},
         "IFCX transform must be 4x4"},
        {Json{{"transform", Json::array({1, 2, 3, 4})}}, "IFCX transform row is not an array"},
        {Json{{"transform", Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0}),
                                         Json::array({0, 0, 1, 0}), Json::array({0, 0, 0, 1})})}},
         "IFCX transform must be 4x4"},
        {Json{{"transform", Json::array({Json::array({1, 0, 0, 0}), Json::array({0, 1, 0, 0}),
                                         Json::array({0, 0, 1, 0}), Json::array({0, 0, "z", 1})})}},
         "IFCX geometry contains a non-finite/non-numeric value"},
    };
    for (const auto& [op, error] : cases) {
        auto m = transform(attrs(op));
        ASSERT_FALSE(m) << op.dump();
        EXPECT_EQ(m.error(), error) << op.dump();
    }
    // An entity without a usd::xformop attribute is not an error; it is placed by the identity.
    EXPECT_EQ(*transform({}), IDENTITY);
}

// Packs floats as raw 4-byte values in the host's byte order, then encodes them, which is the form
// the positions channel takes under points::base64.
std::string base64_of(const std::vector<float>& values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return test_support::base64(bytes);
}

TEST(IfcxGeometry, PointChannels) {
    // The placement adds 10 to z, so the decoded (1, 2, 3) must come back as (1, 2, 13). With no
    // colors channel the point gets the default colour.
    const Matrix moved = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}}});
    auto one = decode_points("points::base64", Json{{"positions", base64_of({1, 2, 3})}}, moved);
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].position, (std::array<double, 3>{1, 2, 13}));
    EXPECT_EQ((*one)[0].colour, DEFAULT_POINT_COLOUR);

    // 11 bytes: "AAAAAAAAAAAAAAA=" is 15 characters plus one of padding.
    auto eleven =
        decode_points("points::base64", Json{{"positions", "AAAAAAAAAAAAAAA="}}, IDENTITY);
    // One xyz triple takes 12 bytes, so 11 cannot be split into whole points.
    EXPECT_EQ(eleven.error(), "IFCX point channel is not xyz float32 triples");

    auto coloured = decode_points(
        "points::array",
        Json{{"positions", Json::array({{0, 0, 0}})}, {"colors", Json::array({{1.2, -0.1, 0.5}})}},
        IDENTITY);
    ASSERT_TRUE(coloured) << coloured.error();
    // Channels are clamped to 0..1 and scaled to a byte: 1.2 gives FF, -0.1 gives 00, and 0.5
    // gives 127.5, rounded to 80 hex. Red sits in the lowest byte and opaque alpha in the highest,
    // hence FF 80 00 FF.
    EXPECT_EQ((*coloured)[0].colour, 0xFF8000FFu);
    auto null_colours =
        decode_points("points::array",
                      Json{{"positions", Json::array({{0, 0, 0}})}, {"colors", nullptr}}, IDENTITY);
    ASSERT_TRUE(null_colours);
    // A null colors member counts as no colours rather than as a channel of the wrong type.
    EXPECT_EQ((*null_colours)[0].colour, 0xFFCDBEB4u);

    const float inf = std::numeric_limits<float>::infinity();
    // The key fixes the form a channel must have, so an array under points::base64 is refused just
    // as a string under points::array is. The infinity encodes without trouble and can only be
    // caught after decoding. Two colours for one position are refused rather than cut to fit.
    const std::vector<std::tuple<std::string, Json, std::string>> refusals = {
        {"points::array", Json{{"colors", Json::array()}}, "IFCX points missing positions"},
        {"points::array", Json{{"positions", "x"}}, "IFCX points channel must be an array"},
        {"points::base64", Json{{"positions", Json::array()}},
         "IFCX points channel must be base64"},
        {"points::base64", Json{{"positions", base64_of({1, inf, 3})}}, "IFCX non-finite point"},
        {"points::array", Json{{"positions", Json::array()}}, "IFCX point cloud is empty"},
        {"points::array",
         Json{{"positions", Json::array({{0, 0, 0}})},
              {"colors", Json::array({{0, 0, 0}, {1, 1, 1}})}},
         "IFCX point colors do not match positions"},
        {"pcd::base64", Json(3), "IFCX pcd::base64 must be a string"},
    };
    for (const auto& [key, value, error] : refusals) {
        auto r = decode_points(key, value, IDENTITY);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error(), error) << value.dump();
    }
}

TEST(IfcxGeometry, PcdPointsGoThroughTheInstalledReader) {
    // This needs no reader to be installed yet, so a test that installs one has to remove it
    // again.
    EXPECT_EQ(decode_points("pcd::base64", Json("AAAA"), IDENTITY).error(), PCD_NOT_AVAILABLE);
    set_pcd_reader([](std::span<const std::uint8_t> bytes)
                       -> std::expected<std::vector<PointRecord>, std::string> {
        return std::vector<PointRecord>{PointRecord{{double(bytes.size()), 0, 0}, 0xFF0000FFu}};
    });
    const Matrix moved = matrix_of({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 5, 0, 1}}});
    auto r = decode_points("pcd::base64", Json("AAAA"), moved);
    // The reader is shared by the whole process. It is removed before the first ASSERT, because a
    // failed ASSERT returns at once and would leave it installed for later tests.
    set_pcd_reader({});
    ASSERT_TRUE(r) << r.error();
    // x = 3 comes from the reader and y = 5 from the placement, so the placement is applied to
    // what the reader returns.
    EXPECT_EQ((*r)[0].position, (std::array<double, 3>{3, 5, 0}));
    EXPECT_EQ((*r)[0].colour, 0xFF0000FFu);
}

TEST(IfcxGeometry, SpatialTypesAndEdgeKinds) {
    // Names are matched whole and by case: a Type suffix or lower-case spelling makes a name
    // non-spatial.
    EXPECT_TRUE(is_spatial("IfcBuildingStorey"));
    EXPECT_TRUE(is_spatial("IfcFacilityPart"));
    EXPECT_FALSE(is_spatial("IfcBuildingStoreyType"));
    EXPECT_FALSE(is_spatial("ifcsite"));

    auto r = compose_document(*parse_text(ifcx_test::file_text(Json::array({
        node("storey", {{"bsi::ifc::class", cls("IfcBuildingStorey")}},
             {{"Wall", "wall"}, {"Room", "space"}}),
        node("wall",
             {{"bsi::ifc::class", cls("IfcWall")},
              {"usd::usdgeom::mesh", ifcx_test::triangle_mesh()}},
             {{"Hole", "opening"}}),
        node("space", {{"bsi::ifc::class", cls("IfcSpace")}}),
        node("opening", {{"bsi::ifc::class", cls("IfcOpeningElement")}}),
        // A storey that another storey inherits from is a type, and not spatial.
        node("proto", {{"bsi::ifc::class", cls("IfcBuildingStorey")}}, {{"W", "wall2"}}),
        node("user", {}, {}, {{"t", "proto"}}),
        element("wall2", "IfcWall"),
        node("cloud", {{"points::array", {{"positions", Json::array({{0, 0, 0}})}}}}),
    }))));
    ASSERT_TRUE(r) << r.error();
    auto id = [&](const std::string& p) { return r->ids.at(p); };
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> kinds;
    // Edges are keyed by their two ends, so a missing edge makes at() throw and fail the test,
    // while a second edge between the same ends would replace the first.
    for (const auto& e : r->metadata.edges) kinds[{e.from, e.to}] = e.kind;
    // Kind 1 joins a spatial parent to a building element. Kind 2 joins the other pairs here, a
    // space under a storey and an opening under a wall.
    EXPECT_EQ(kinds.at({id("storey"), id("wall")}), 1);
    EXPECT_EQ(kinds.at({id("storey"), id("space")}), 2);
    EXPECT_EQ(kinds.at({id("wall"), id("opening")}), 2);
    EXPECT_EQ(r->entity(id("proto"))->type, "IfcBuildingStoreyType");
    // A bare point cloud is an entity of its own, with geometry.
    EXPECT_EQ(r->entity(id("cloud"))->type, "IfcGeographicElement");
    EXPECT_TRUE(r->entity(id("cloud"))->has_geometry);
    EXPECT_FALSE(r->entity(id("storey"))->has_geometry);

    std::vector<std::uint32_t> clouds;
    // Each cloud is handed over with the id of its owner, and an empty expected tells the loader
    // to go on. Exactly one call is expected, since only "cloud" carries points.
    ASSERT_TRUE(load_points(*r,
                            [&](std::uint32_t owner, std::vector<PointRecord>&& points)
                                -> std::expected<void, std::string> {
                                clouds.push_back(owner);
                                EXPECT_EQ(points.size(), 1u);
                                return {};
                            }));
    EXPECT_EQ(clouds, (std::vector<std::uint32_t>{id("cloud")}));
}

TEST(IfcxGeometry, ColourAndOpacityPassToDescendants) {
    // The wall has no colour of its own and takes what comes down through b and a, merged channel
    // by channel. Node a sets red and blue to 0, but its green is the text "x", so green stays at
    // b's 0.25. Opacity 0.5 is set only on b and passes through a untouched. The 1.5 in b's red is
    // replaced before it reaches the wall.
    auto r = compose_document(*parse_text(ifcx_test::file_text(Json::array({
        node("b",
             {{"bsi::ifc::class", cls("IfcBuilding")},
              {"bsi::ifc::presentation::diffuseColor", Json::array({1.5, 0.25})},
              {"bsi::ifc::presentation::opacity", 0.5}},
             {{"A", "a"}}),
        node("a", {{"bsi::ifc::presentation::diffuseColor", Json::array({0.0, "x", 0.0})}},
             {{"W", "w"}}),
        element("w", "IfcWall"),
    }))));
    ASSERT_TRUE(r) << r.error();
    std::vector<Colour> colours;
    ASSERT_TRUE(
        load_meshes(*r, [&](tessik::processing::MeshData&& m) -> std::expected<void, std::string> {
            colours.push_back(m.color);
            return {};
        }));
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0], (Colour{0.0f, 0.25f, 0.0f, 0.5f}));
}

TEST(IfcxGeometry, LoadPassesOpenTheStack) {
    ifcx_test::Folder f;
    // Clears state left by earlier tests; the call at the end does the same for later ones.
    testing::reset();
    const std::string path = f.layer("m.ifcx", Json::array({element("w", "IfcWall")}));
    std::size_t meshes = 0;
    ASSERT_TRUE(load_meshes_layers(
        path, {}, [&](tessik::processing::MeshData&& m) -> std::expected<void, std::string> {
            ++meshes;
            EXPECT_EQ(m.ifc_type_name, "IfcWall");
            return {};
        }));
    EXPECT_EQ(meshes, 1u);
    // An error returned by the callback ends the load and comes back unchanged, which is how a
    // caller cancels. The same path is loaded a second time, so the first load must leave it
    // usable.
    auto stopped = load_meshes_layers(
        path, {}, [](tessik::processing::MeshData&&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("glTF load cancelled"));
        });
    EXPECT_EQ(stopped.error(), "glTF load cancelled");
    // No layer of this name was written, so the system's own error text is returned and the empty
    // callback is not needed.
    EXPECT_EQ(load_points_layers(f.path("none.ifcx"), {}, {}).error(), "No such file or directory");
    testing::reset();
}

} // namespace
} // namespace quovix::native_ifcx
