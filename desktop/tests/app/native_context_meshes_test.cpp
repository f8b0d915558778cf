// Context meshes: the page's list as the command reads it, the desired set the commands keep,
// and the renderer's one context batch (on the recording fake): nothing before a federation
// origin exists, slots under the context pseudo model, no pick geometry, gone with the scene.
#include "viewer/native_renderer/scene/context_meshes.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "../support/native_upload_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <variant>

namespace quovix::native_renderer {
namespace {

using Json = nlohmann::json;
using context::CONTEXT_MODEL_ID;

// One triangle in the plane z = 0, spanning x to x + 1 and 0 to 1 in y. The extra key is there to
// show that the reader passes over fields it does not know.
Json mesh_json(std::uint32_t id, float x = 0.0f) {
    return Json{{"expressId", id},
                {"positions", {x, 0, 0, x + 1, 0, 0, x, 1, 0}},
                {"normals", {0, 0, 1, 0, 0, 1, 0, 0, 1}},
                {"indices", {0, 1, 2}},
                {"color", {0.2, 0.6, 0.2, 1.0}},
                {"unknown", "ignored"}};
}

// Reports a failed read but returns an empty list, so the calling test goes on; an ASSERT could
// not be used in a function that returns a value.
std::vector<context::ContextMeshInput> inputs(const Json& list) {
    auto read = context::read_inputs(list);
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : std::vector<context::ContextMeshInput>{};
}

// Keeps the order of desired_meshes(), so the comparisons below check order as well as content.
std::vector<std::uint32_t> desired_ids() {
    std::vector<std::uint32_t> ids;
    for (const context::MeshPtr& m : context::desired_meshes()) ids.push_back(m->express_id);
    return ids;
}

TEST(ContextMeshInputs, TheReaderRefusesWhatIsNoListOfMeshes) {
    // Every row is wrong in a single respect or stops at the first fault, since the whole message
    // is compared and not just the failure.
    const std::vector<std::pair<Json, std::string>> cases{
        {Json::object(), "invalid type: map, expected a sequence"},
        {Json(3), "invalid type: integer `3`, expected a sequence"},
        {Json::array({Json{{"positions", Json::array()}}}), "missing field `expressId`"},
        {Json::array({Json{{"expressId", -1}}}), "invalid value: integer `-1`, expected u32"},
        {[] {
             // Starts from a mesh that reads well, so the three-part colour is the only thing that
             // can be refused.
             Json m = mesh_json(1);
             m["color"] = {1, 1, 1};
             return Json::array({m});
         }(),
         "invalid length 3, expected an array of length 4"},
        {[] {
             Json m = mesh_json(1);
             m["indices"] = {0, "1", 2};
             return Json::array({m});
         }(),
         "invalid type: string \"1\", expected u32"},
    };
    for (const auto& [value, error] : cases) {
        auto read = context::read_inputs(value);
        ASSERT_FALSE(read) << value.dump();
        EXPECT_EQ(read.error(), error) << value.dump();
    }
    // An empty list is valid input, unlike the empty object above.
    auto empty = context::read_inputs(Json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const auto one = inputs(Json::array({mesh_json(7, 2.0f)}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].express_id, 7u);
    EXPECT_EQ(one[0].positions.size(), 9u);
    // The JSON numbers are doubles; narrowed to float they equal these float literals exactly.
    EXPECT_EQ(one[0].color, (std::array<float, 4>{0.2f, 0.6f, 0.2f, 1.0f}));
}

// The desired set with a render inbox of the test's own, so what is sent can be counted.
class ContextDesired : public ::testing::Test {
protected:
    void SetUp() override {
        // The desired set is shared state that outlives a test, so it is emptied before and after
        // each one.
        context::clear_desired();
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    void TearDown() override {
        api::set_render_tx(std::nullopt);
        context::clear_desired();
    }
    // Empties the inbox while counting, so each call reports what came since the last one.
    // Commands of other kinds are taken out too, but not counted.
    std::size_t sent() {
        std::size_t n = 0;
        while (auto c = rx_->try_recv())
            if (std::holds_alternative<command::ContextMeshes>(*c)) ++n;
        return n;
    }
    // Holds the receiving end for the length of the test. It is optional because the channel is
    // only made in SetUp.
    std::optional<runtime::Receiver<RenderCommand>> rx_;
};

// The second add moves id 5 from x = 0 to x = 9, and one mesh with the new position is left. Each
// add sends its own command, even when it only replaces a mesh.
TEST_F(ContextDesired, AnIdGivenAgainReplacesItsMesh) {
    ASSERT_TRUE(context::add_context_meshes(inputs(Json::array({mesh_json(5, 0.0f)}))));
    ASSERT_TRUE(context::add_context_meshes(inputs(Json::array({mesh_json(5, 9.0f)}))));
    EXPECT_EQ(sent(), 2u);
    const auto meshes = context::desired_meshes();
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->positions[0], 9.0f);
    EXPECT_EQ(meshes[0]->ifc_type_name, "IfcGeographicElement");
}

TEST_F(ContextDesired, AnIdAboveTwentyFourBitsStopsTheCallAndSendsNothing) {
    // 16777216 is 2^24 itself, the first id refused; 16777215 below is the largest accepted.
    // Meshes ahead of the bad one are already in the set and are not taken back, yet no command
    // goes out for them.
    auto added = context::add_context_meshes(
        inputs(Json::array({mesh_json(1), mesh_json(2), mesh_json(16'777'216)})));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "Context mesh expressId 16777216 exceeds 2^24 limit");
    EXPECT_EQ(desired_ids(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(sent(), 0u) << "shown only at the next add or remove";
    ASSERT_TRUE(context::add_context_meshes(inputs(Json::array({mesh_json(16'777'215)}))));
    EXPECT_EQ(sent(), 1u);
}

TEST_F(ContextDesired, RemovingAnAbsentIdStillReconciles) {
    ASSERT_TRUE(context::add_context_meshes(inputs(Json::array({mesh_json(1), mesh_json(2)}))));
    // Id 99 was never added. It is passed over without an error, and the two commands counted are
    // one for the add and one for this removal.
    const std::uint32_t ids[] = {2, 99};
    ASSERT_TRUE(context::remove_context_meshes(ids));
    EXPECT_EQ(desired_ids(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(sent(), 2u);
}

// The set is changed before the send is tried, so an error here does not mean that the meshes were
// lost.
TEST_F(ContextDesired, WithoutARendererTheSetIsStillKept) {
    api::set_render_tx(std::nullopt);
    auto added = context::add_context_meshes(inputs(Json::array({mesh_json(3)})));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), api::RENDERER_NOT_RUNNING);
    EXPECT_EQ(desired_ids(), (std::vector<std::uint32_t>{3}));
}

// The renderer's context batch.
class ContextBatch : public upload_test::UploadFixture {
protected:
    // The origin is cleared so that each test decides for itself when one exists.
    void SetUp() override {
        UploadFixture::SetUp();
        clear_federation_origin();
        context::clear_desired();
    }
    // The shared entity index outlives the renderer, so the pseudo model's slots must be released
    // here or the next test would find them.
    void TearDown() override {
        context::clear_desired();
        clear_federation_origin();
        entities::shared_entity_index()->write()->release_model(CONTEXT_MODEL_ID);
        UploadFixture::TearDown();
    }
    // Without a sender the add returns an error but still keeps the meshes, so the test can call
    // reconcile_context() itself, on its own thread and at a moment of its choosing.
    void want(const Json& list) {
        api::set_render_tx(std::nullopt);
        (void)context::add_context_meshes(inputs(list)); // no renderer thread: reconciled below
    }
    std::size_t context_batches() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(renderer_->batches(), [](const NativeGpuBatch& b) {
                return b.model_id == CONTEXT_MODEL_ID;
            }));
    }
    std::optional<Slot> context_slot(std::uint32_t express) const {
        return entities::shared_entity_index()->read()->slot_in(CONTEXT_MODEL_ID, express);
    }
};

TEST_F(ContextBatch, NothingIsUploadedBeforeAFederationOriginExists) {
    NativeRenderer* r = open();
    ASSERT_TRUE(r);
    want(Json::array({mesh_json(1), mesh_json(2, 5.0f)}));
    r->reconcile_context();
    EXPECT_EQ(context_batches(), 0u);
    EXPECT_FALSE(context_slot(1));

    (void)load::adopt_federation_origin({100.0, 0.0, 0.0}, false);
    // Nothing is wanted anew in between: the meshes stayed in the desired set, and the same call
    // now uploads both in a single batch.
    r->reconcile_context();
    ASSERT_EQ(context_batches(), 1u);
    const auto one = context_slot(1), two = context_slot(2);
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
    EXPECT_FALSE(entities::shared_entity_index()->read()->slot_in(model_, 1))
        << "context slots belong to the pseudo model, not to a loaded one";
    // No pick geometry: a ray through the surroundings finds nothing.
    for (const BatchGeometry& g : r->batch_geometry()) EXPECT_NE(g.model, CONTEXT_MODEL_ID);
    // Placed relative to the origin: the meshes lie 100 m towards -x.
    const NativeGpuBatch& batch = *std::ranges::find_if(
        r->batches(), [](const NativeGpuBatch& b) { return b.model_id == CONTEXT_MODEL_ID; });
    // With the origin at x = 100, mesh 1 spans 0 to 1 and lands at -100 to -99, and mesh 2 spans 5
    // to 6 and lands at -95 to -94. The batch's box covers both.
    EXPECT_FLOAT_EQ(batch.box.min[0], -100.0f);
    EXPECT_FLOAT_EQ(batch.box.max[0], -94.0f);
}

TEST_F(ContextBatch, RemovingTheLastMeshRemovesTheBatchAndItsSlots) {
    NativeRenderer* r = open();
    ASSERT_TRUE(r);
    (void)load::adopt_federation_origin({0.0, 0.0, 0.0}, false);
    want(Json::array({mesh_json(4)}));
    r->reconcile_context();
    ASSERT_EQ(context_batches(), 1u);
    const std::uint32_t ids[] = {4};
    (void)context::remove_context_meshes(ids);
    // The removal changes only the desired set; the batch and its slot go when this reconcile
    // finds the set empty.
    r->reconcile_context();
    EXPECT_EQ(context_batches(), 0u);
    EXPECT_FALSE(context_slot(4));
}

TEST_F(ContextBatch, ClearingTheSceneForgetsTheSurroundings) {
    NativeRenderer* r = open();
    ASSERT_TRUE(r);
    (void)load::adopt_federation_origin({0.0, 0.0, 0.0}, false);
    want(Json::array({mesh_json(4)}));
    r->reconcile_context();
    ASSERT_EQ(context_batches(), 1u);
    // The argument is the highest model id to clear, so the maximum takes in every model.
    r->clear_models(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(context_batches(), 0u);
    // The desired set must be emptied along with the batch, or the next reconcile would have
    // meshes to upload again.
    EXPECT_TRUE(context::desired_meshes().empty());
}

} // namespace
} // namespace quovix::native_renderer
