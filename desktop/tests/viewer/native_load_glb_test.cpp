// The glTF/GLB loader over a model channel of the test's own: what it sends for small generated
// models, where their vertices land, and how it fails.
#include "../support/ifcx_support.hpp"
#include "models/native_glb/gltf.hpp"
#include "../support/native_glb_support.hpp"
#include "models/native_ifcx/native_ifcx.hpp"
#include "viewer/native_renderer/load/glb_loader.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <variant>
#include <vector>

namespace quovix::native_renderer::load {
namespace {

using glb_test::Builder;
using glb_test::Folder;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The commands of one load, sorted by kind, with `order` keeping the sequence in which they came.
// `finished` and `failed` stay empty until their command arrives, so a test can tell a load that
// ended well from one that failed or sent neither.
struct Sent {
    std::vector<model_command::Batches> batches;
    std::vector<model_command::QueryGeometry> queries;
    std::vector<model_command::Points> points;
    std::optional<model_command::Finished> finished;
    std::optional<std::string> failed;
    // Point chunks add "P" to these. A command of another kind is taken off the channel without a
    // trace here.
    std::vector<std::string> order; // "Q", "B", "Finished", "Failed"
};

// The federation origin outlives a load: the first model that sets it fixes it for those that
// follow. It is therefore cleared on both sides of a test, so that no test inherits an origin from
// another.
class NativeLoadGlbBase : public ::testing::Test {
protected:
    void SetUp() override {
        native_renderer::testing::reset_load_state();
        clear_federation_origin();
    }
    void TearDown() override {
        clear_federation_origin();
        native_renderer::testing::reset_load_state();
    }

    // Runs one load to its end and then empties the channel. Nobody receives while the loader
    // works, so the channel has to hold the whole load's commands, and the non-blocking try_recv
    // ends the loop at the first empty read instead of waiting for more.
    Sent load(const fs::path& path, std::uint32_t model = 7, bool cancelled = false) {
        auto [tx, rx] = runtime::channel<ModelCommand>();
        // The flag has its value before the loader starts, so `cancelled` tests a load that is
        // cancelled from the outset, not one stopped halfway.
        auto cancel = std::make_shared<std::atomic<bool>>(cancelled);
        load_glb_into_renderer(path.string(), model, tx, cancel, true);
        Sent sent;
        while (auto command = rx.try_recv()) {
            if (auto* b = std::get_if<model_command::Batches>(&*command)) {
                sent.order.push_back("B");
                sent.batches.push_back(std::move(*b));
            } else if (auto* q = std::get_if<model_command::QueryGeometry>(&*command)) {
                sent.order.push_back("Q");
                sent.queries.push_back(std::move(*q));
            } else if (auto* p = std::get_if<model_command::Points>(&*command)) {
                sent.order.push_back("P");
                sent.points.push_back(std::move(*p));
            } else if (auto* f = std::get_if<model_command::Finished>(&*command)) {
                sent.order.push_back("Finished");
                sent.finished = *f;
            } else if (auto* e = std::get_if<model_command::Failed>(&*command)) {
                sent.order.push_back("Failed");
                sent.failed = e->message;
            }
        }
        return sent;
    }

};

class NativeLoadGlb : public NativeLoadGlbBase {
protected:
    Folder folder_;
};

TEST_F(NativeLoadGlb, ABoxArrivesInZUpRelativeToTheFederationOrigin) {
    const Sent sent = load(folder_.write("box.glb", glb_test::box().glb()));
    ASSERT_FALSE(sent.failed) << *sent.failed;
    ASSERT_TRUE(sent.finished);
    // Query geometry comes ahead of the batch it belongs to, and Finished has to be the last
    // command, since its totals cover what was sent before it.
    EXPECT_EQ(sent.order.front(), "Q");
    EXPECT_EQ(sent.order.back(), "Finished");
    EXPECT_EQ(sent.finished->model_id, 7u);
    EXPECT_EQ(sent.finished->meshes, 1u);
    EXPECT_EQ(sent.finished->vertices, 8u);
    EXPECT_EQ(sent.finished->triangles, 12u);
    EXPECT_EQ(sent.finished->query_geometries, 1u);
    ASSERT_EQ(sent.batches.size(), 1u);
    ASSERT_EQ(sent.batches[0].batches.size(), 1u);
    const packing::NativeModelBatch& batch = sent.batches[0].batches[0];
    EXPECT_EQ(batch.vertices.size(), 8u);
    EXPECT_EQ(batch.opaque_indices.size(), 36u);
    EXPECT_FALSE(batch.edge_indices.empty());
    // glTF y up becomes the renderer's z up; glTF +z comes towards -y.
    EXPECT_EQ(batch.bounds_min, (packing::Vec3f{0, -1, 0}));
    // A glTF point (x, y, z) lands at (x, -z, y): the corner (1, 1, 1) goes to (1, -1, 1), which
    // is why y runs from -1 to 0 while x and z run from 0 to 1.
    EXPECT_EQ(batch.bounds_max, (packing::Vec3f{1, 0, 1}));
    EXPECT_EQ(federation_origin(), (Origin{0, 0, 0}));
    // One entity for the primitive, white and opaque.
    EXPECT_NE(batch.vertices[0].slot, 0u);
    EXPECT_EQ(batch.slots, (std::vector<std::uint32_t>{batch.vertices[0].slot}));
    EXPECT_EQ(batch.vertices[0].color, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST_F(NativeLoadGlb, TheSecondModelIsPlacedRelativeToTheFirstModelsOrigin) {
    const Sent first =
        load(folder_.write("t.glb", glb_test::triangle({{"translation", {10, 20, 30}}}).glb()), 7);
    ASSERT_TRUE(first.finished) << first.failed.value_or("");
    // The node's (10, 20, 30) after the turn to z up: x stays, y is -30 and z is 20.
    EXPECT_EQ(federation_origin(), (Origin{10, -30, 20}));
    // Nothing is cleared between the two loads, so the box adopts the stored origin. Its own
    // corners (0, -1, 0) and (1, 0, 1) less (10, -30, 20) give the bounds below.
    const Sent second = load(folder_.write("box.glb", glb_test::box().glb()), 8);
    ASSERT_TRUE(second.finished) << second.failed.value_or("");
    const packing::NativeModelBatch& batch = second.batches.at(0).batches.at(0);
    EXPECT_EQ(batch.bounds_min, (packing::Vec3f{-10, 29, -20}));
    EXPECT_EQ(batch.bounds_max, (packing::Vec3f{-9, 30, -19}));
    EXPECT_NE(batch.vertices[0].slot, first.batches.at(0).batches.at(0).vertices[0].slot);
}

TEST_F(NativeLoadGlb, AStripOfFiveVerticesDrawsThreeTriangles) {
    Builder b;
    // 5 is glTF's mode for triangle strips. Each vertex after the second closes a triangle with
    // the two before it, so n vertices give n - 2: (0, 1, 2), (1, 2, 3) and (2, 3, 4), winding
    // aside.
    const std::size_t mesh = b.mesh(b.vec3({0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 2, 0, 0}), {}, 5);
    b.scene({b.node({{"mesh", mesh}})});
    const Sent sent = load(folder_.write("strip.gltf", b.embedded()));
    ASSERT_TRUE(sent.finished) << sent.failed.value_or("");
    EXPECT_EQ(sent.finished->triangles, 3u);
    EXPECT_EQ(sent.queries.at(0).geometry.triangle_count(), 3u);
}

TEST_F(NativeLoadGlb, AChainOf513NodesOpensWithItsTriangle) {
    // 513 is the deepest chain that opens; the failure test below has 514 nodes refused as too
    // deep. The two belong together, and a change of the limit has to move both.
    const Sent sent = load(folder_.write("deep.glb", glb_test::chain(513).glb()));
    ASSERT_TRUE(sent.finished) << sent.failed.value_or("");
    EXPECT_EQ(sent.finished->triangles, 1u);
}

TEST_F(NativeLoadGlb, FailuresEndTheLoadWithFailedAndTheirText) {
    // Mode 1 is glTF's line list, so the model has a primitive but no triangle to draw.
    Builder lines = glb_test::triangle({}, 1);
    Builder remote = glb_test::box();
    remote.buffer("https://example.invalid/box.bin");
    Builder truncated = glb_test::box();
    // The file is one byte shorter than the length that the document declares for it, the smallest
    // shortfall there can be.
    folder_.write("short.bin",
                  std::vector<std::uint8_t>(truncated.bin.begin(), truncated.bin.end() - 1));
    truncated.buffer("short.bin", truncated.bin.size());
    Builder header = glb_test::box();
    std::vector<std::uint8_t> bad_header = header.glb();
    // Bytes 8 to 11 of a GLB hold the length of the whole file, little-endian. Setting them to
    // 0xFF claims 4,294,967,295 bytes, far more than the file has.
    bad_header[8] = 0xFF, bad_header[9] = 0xFF, bad_header[10] = 0xFF, bad_header[11] = 0xFF;
    // The files are written while this table is built, so they exist before the first load. The
    // texts come from the loader's own constants: rewording a message needs no change here,
    // sending a different one does.
    const std::pair<fs::path, std::string> cases[] = {
        {folder_.write("lines.glb", lines.glb()), std::string(native_glb::NO_SUPPORTED_GEOMETRY)},
        {folder_.write("remote.gltf", remote.doc.dump()), std::string(native_glb::REMOTE_BUFFER)},
        {folder_.write("truncated.gltf", truncated.doc.dump()),
         std::string(native_glb::TRUNCATED_BUFFER)},
        {folder_.write("nobin.glb", glb_test::box().glb(false)),
         std::string(native_glb::BINARY_BUFFER_MISSING)},
        {folder_.write("header.glb", bad_header), std::string(native_glb::INVALID_GLB_HEADER)},
        {folder_.write("chain.glb", glb_test::chain(514).glb()),
         std::string(native_glb::HIERARCHY_TOO_DEEP)},
    };
    // The six loads follow one another without a reset, so the check after the loop covers them
    // together: had one of them stored an origin, it would still be there.
    for (const auto& [path, error] : cases) {
        const Sent sent = load(path);
        EXPECT_EQ(sent.failed.value_or("(none)"), error) << path;
        EXPECT_FALSE(sent.finished) << path;
        EXPECT_TRUE(sent.batches.empty()) << path;
    }
    EXPECT_FALSE(federation_origin()) << "a failed load fixes no origin";
}

TEST_F(NativeLoadGlb, ACancelledLoadFailsBeforeItsNextMesh) {
    const Sent sent = load(folder_.write("box.glb", glb_test::box().glb()), 7, true);
    EXPECT_EQ(sent.failed.value_or("(none)"), GLTF_LOAD_CANCELLED);
    EXPECT_TRUE(sent.batches.empty());
    EXPECT_EQ(sent.order, (std::vector<std::string>{"Failed"}));
}

TEST_F(NativeLoadGlb, TranslucentColoursGoToTheTransparentList) {
    Builder b = glb_test::box();
    b.doc["meshes"][0]["primitives"][0]["material"] = 0;
    // The material names no alphaMode; the alpha of 0.5 in its base colour is enough to move the
    // primitive. As a byte it is 0.5 * 255 = 127.5, rounded up to 128.
    b.doc["materials"] =
        Json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 0.5}}}}}});
    const Sent sent = load(folder_.write("glass.glb", b.glb()));
    ASSERT_TRUE(sent.finished) << sent.failed.value_or("");
    const packing::NativeModelBatch& batch = sent.batches.at(0).batches.at(0);
    EXPECT_TRUE(batch.opaque_indices.empty());
    EXPECT_TRUE(batch.edge_indices.empty());
    EXPECT_EQ(batch.transparent_indices.size(), 36u);
    EXPECT_EQ(batch.vertices[0].color, (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
}

} // namespace
} // namespace quovix::native_renderer::load

namespace quovix::native_renderer::load {
namespace {

using ifcx_test::element;
using ifcx_test::node;

// IFCX stacks through the same loader: meshes as batches, point clouds as point chunks, the
// layers the hub records for the model.
class NativeLoadIfcx : public NativeLoadGlbBase {
protected:
    void TearDown() override {
        native_ifcx::testing::reset();
        NativeLoadGlbBase::TearDown();
    }
    ifcx_test::Folder stack_;
};

ifcx_test::Json colour(double r, double g, double b) {
    return ifcx_test::Json::array({r, g, b});
}

TEST_F(NativeLoadIfcx, MeshesArriveWithTheWalksColourAndPointsAsChunks) {
    using J = ifcx_test::Json;
    // Colour and opacity are set on the site, and the cloud has no IFC class of its own: what
    // hangs below a node takes these from above. The wall's matrix has its translation (5, 6, 7)
    // in the last row, as USD writes it.
    const std::string path = stack_.layer(
        "site.ifcx",
        J::array({node("site", {{"bsi::ifc::class", ifcx_test::cls("IfcSite")},
                                {"bsi::ifc::presentation::diffuseColor", colour(1, 0, 0)},
                                {"bsi::ifc::presentation::opacity", 0.5}},
                       {{"wall", "w1"}, {"scan", "cloud"}}),
                  element("w1", "IfcWall",
                          {{"usd::xformop", {{"transform", J::array({J::array({1, 0, 0, 0}),
                                                                     J::array({0, 1, 0, 0}),
                                                                     J::array({0, 0, 1, 0}),
                                                                     J::array({5, 6, 7, 1})})}}}}),
                  node("cloud", {{"points::array",
                                  {{"positions", J::array({J::array({1, 2, 3}),
                                                           J::array({2, 2, 3})})}}}})}));
    const Sent sent = load(path);
    ASSERT_FALSE(sent.failed) << *sent.failed;
    ASSERT_TRUE(sent.finished);
    EXPECT_EQ(sent.finished->meshes, 1u);
    EXPECT_EQ(sent.finished->triangles, 1u);
    EXPECT_EQ(sent.finished->vertices, 3u + 2u) << "mesh vertices and points";
    // The wall's first vertex (5, 6, 7) fixes the origin; the colour is the site's, translucent.
    EXPECT_EQ(federation_origin(), (Origin{5, 6, 7}));
    const packing::NativeModelBatch& batch = sent.batches.at(0).batches.at(0);
    EXPECT_EQ(batch.vertices[0].color, (std::array<std::uint8_t, 4>{255, 0, 0, 128}));
    EXPECT_TRUE(batch.opaque_indices.empty());
    EXPECT_EQ(batch.transparent_indices.size(), 3u);
    // The points, relative to the same origin, under the site's entity slot.
    ASSERT_EQ(sent.points.size(), 1u);
    const native_points::Chunk& chunk = sent.points[0].chunk;
    ASSERT_EQ(chunk.points.size(), 2u);
    // (1, 2, 3) and (2, 2, 3) less the origin (5, 6, 7). No axes are swapped, unlike the glTF path
    // above: IFCX coordinates are already z up.
    EXPECT_EQ(chunk.min, (std::array<float, 3>{-4, -4, -4}));
    EXPECT_EQ(chunk.max, (std::array<float, 3>{-3, -4, -4}));
    EXPECT_NE(sent.points[0].slot, 0u);
    EXPECT_NE(sent.points[0].slot, batch.vertices[0].slot) << "the site owns the points";
    EXPECT_EQ(sent.order.back(), "Finished");
}

TEST_F(NativeLoadIfcx, FailuresEndTheLoadWithTheirText) {
    using J = ifcx_test::Json;
    // A chain of 257 nested children counting the root.
    J chain = J::array();
    // Builds n0 to n256, each with the next as its child. The last gets an empty child list, so
    // the refusal is about the depth of the chain, not about a child that does not exist.
    for (int i = 0; i < 257; ++i) {
        J children = i + 1 < 257 ? J{{"c", "n" + std::to_string(i + 1)}} : J::object();
        chain.push_back(node("n" + std::to_string(i),
                             i == 0 ? J{{"bsi::ifc::class", ifcx_test::cls("IfcSite")}}
                                    : J::object(),
                             children));
    }
    // Geometry needs a node with an IFC class at or above it, and an entity without geometry is no
    // model either. In the chain the refusal names n256, the 257th node.
    const std::pair<std::string, std::string> cases[] = {
        {stack_.layer("orphan.ifcx", J::array({node("g", {{"usd::usdgeom::mesh",
                                                            ifcx_test::triangle_mesh()}})})),
         "IFCX geometry at g has no IFC entity"},
        {stack_.layer("bare.ifcx", J::array({node("s", {{"bsi::ifc::class",
                                                          ifcx_test::cls("IfcSite")}})})),
         // The composer's own refusal passes through unchanged.
         "IFCX contains no supported visible geometry. Compose property-only overlays with a "
         "base file."},
        {stack_.layer("chain.ifcx", chain), "IFCX cyclic/deep children at n256"},
    };
    for (const auto& [path, error] : cases) {
        const Sent sent = load(path);
        EXPECT_EQ(sent.failed.value_or("(none)"), error) << path;
        EXPECT_FALSE(sent.finished) << path;
    }
}

TEST_F(NativeLoadIfcx, ACancelledLoadStops) {
    const std::string path = stack_.layer(
        "one.ifcx", ifcx_test::Json::array({element("w", "IfcWall")}));
    const Sent sent = load(path, 7, true);
    EXPECT_EQ(sent.failed.value_or("(none)"), GLTF_LOAD_CANCELLED);
    EXPECT_TRUE(sent.batches.empty());
}

// The hub's layer list decides what is composed: a disabled override layer draws nothing of its.
TEST_F(NativeLoadIfcx, TheHubsLayersAreComposed) {
    using J = ifcx_test::Json;
    shell::TestShell shell;
    // The loader gets no hub as an argument, so the one made here has to be in place before the
    // first load and stay there until the last one is done.
    auto state = panel_state::manage(shell.app());
    const std::string base = stack_.layer("base.ifcx", J::array({element("w", "IfcWall")}));
    const std::string extra =
        stack_.layer("extra.ifcx", J::array({element("v", "IfcWall"), element("u", "IfcSlab")}));
    auto registered = state->with_hub([&](panel_state::StateHub& hub) {
        return hub.register_model(base, "base.ifcx", 0.1, 10, false);
    });
    ASSERT_TRUE(registered) << registered.error();
    const std::uint32_t model = registered->record.model_index + 1;
    const auto configure = [&](bool extra_on) {
        return state->with_hub([&](panel_state::StateHub& hub) {
            return hub.configure_model(registered->record.id, registered->record.scene, "",
                                       {{"l0", base, "base", true}, {"l1", extra, "extra", extra_on}},
                                       10);
        });
    };
    ASSERT_TRUE(configure(true));
    // The path names the base layer alone, yet three meshes arrive: w from it, v and u from the
    // extra layer. The model number is what leads the load to the layer list.
    const Sent both = load(base, model);
    ASSERT_TRUE(both.finished) << both.failed.value_or("");
    EXPECT_EQ(both.finished->meshes, 3u);
    ASSERT_TRUE(configure(false));
    const Sent one = load(base, model);
    ASSERT_TRUE(one.finished) << one.failed.value_or("");
    EXPECT_EQ(one.finished->meshes, 1u);
    panel_state::unmanage(shell.app());
}

} // namespace
} // namespace quovix::native_renderer::load
