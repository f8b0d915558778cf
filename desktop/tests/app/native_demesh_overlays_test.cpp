// Simplified-element overlays on the recording fake: the desired map turned into overlay groups
// under private model ids, the source hidden by bit 24 while its overlay mirrors its state, and
// the groups going with a reconcile, a removed model or a federation clear.
#include "../support/native_upload_support.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace quovix::native_renderer {
namespace {

using tessik::processing::MeshData;
using Json = nlohmann::json;

// A box-shaped mesh of `vertices` vertices (the first eight are a box's corners at x0..x0+1,
// the rest repeat the origin), twelve triangles.
native_demesh::MeshPtr box_mesh(std::uint32_t express, float x0, std::size_t vertices = 8) {
    auto m = std::make_shared<MeshData>();
    m->express_id = express;
    m->ifc_type_name = "IfcWall";
    m->color = {0.5f, 0.5f, 0.5f, 1.0f};
    m->positions.assign(3 * std::max<std::size_t>(vertices, 8), 0.0f);
    for (std::uint32_t c = 0; c < 8; ++c) {
        m->positions[3 * c] = x0 + ((c & 4) ? 1.0f : 0.0f);
        m->positions[3 * c + 1] = (c & 2) ? 1.0f : 0.0f;
        m->positions[3 * c + 2] = (c & 1) ? 1.0f : 0.0f;
    }
    m->normals.assign(m->positions.size(), 0.0f);
    m->indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                  2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return m;
}

class DemeshOverlays : public upload_test::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        native_demesh::testing::reset();
        clear_federation_origin();
        (void)load::adopt_federation_origin({0.0, 0.0, 0.0}, false);
    }
    void TearDown() override {
        // The entity index outlives the renderer: its overlay slots and aliases go first.
        if (renderer_) renderer_->drop_demesh_groups([](const DemeshGroup&) { return true; });
        native_demesh::testing::reset();
        clear_federation_origin();
        UploadFixture::TearDown();
    }
    // The model with its own boxes drawn: express ids 100, 101 and 102.
    NativeRenderer* scene() {
        NativeRenderer* r = open();
        if (!r) return nullptr;
        add_registry_entry();
        upload(upload_test::batch_of({{{0, 0, 0}, {1, 1, 1}, slot(100)},
                                      {{2, 0, 0}, {3, 1, 1}, slot(101)},
                                      {{4, 0, 0}, {5, 1, 1}, slot(102)}}));
        return r;
    }
    // Wants these (express id, level, mesh) for the test's model, then reconciles.
    void want(const std::vector<std::tuple<std::uint32_t, std::uint8_t, native_demesh::MeshPtr>>&
                  entries) {
        std::vector<native_demesh::Row> rows;
        for (const auto& [express, level, mesh] : entries) {
            native_demesh::cache_insert(record_.path, express, level, mesh);
            rows.push_back({global(express), level});
        }
        (void)native_demesh::push_desired(std::vector{record_}, rows);
        renderer_->reconcile_demesh();
        renderer_->sync_entity_state();
    }
    // The state word the GPU holds for the slot.
    std::uint32_t word(Slot s) {
        const auto records = state_records();
        return s < records.size() ? records[s].word : 0xDEADBEEFu;
    }
    std::optional<Slot> overlay_slot(std::uint32_t express) const {
        for (const DemeshGroup& g : renderer_->demesh_groups())
            if (g.elements.contains(express))
                return entities::shared_entity_index()->read()->slot_in(g.overlay_id, express);
        return std::nullopt;
    }
    std::size_t overlay_batches() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(renderer_->batches(), [](const NativeGpuBatch& b) {
                return b.model_id >= FIRST_OVERLAY_ID;
            }));
    }
    Json tools() const { return *renderer_->inspect_tools(); }
};

TEST_F(DemeshOverlays, AnOverlayStandsInForItsSourceAndMirrorsItsState) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    const Slot source = slot(100);
    want({{100, 5, box_mesh(100, 0.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    const DemeshGroup& g = r->demesh_groups()[0];
    EXPECT_EQ(g.overlay_id, FIRST_OVERLAY_ID);
    EXPECT_EQ(g.source_model, model_);
    const auto overlay = overlay_slot(100);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(r->demesh_pairs().size(), 1u);
    EXPECT_EQ(overlay_batches(), 1u);
    // The source is not drawn; the overlay is, and reports the source element.
    EXPECT_TRUE(word(source) & REPLACED_BIT);
    EXPECT_FALSE(word(*overlay) & REPLACED_BIT);
    EXPECT_EQ(entities::shared_entity_index()->read()->entity(*overlay),
              (ElementPair{model_, 100}));
    EXPECT_EQ(tools()["replaced"], 1);
    EXPECT_EQ(tools()["demeshGroups"], 1);
    EXPECT_EQ(tools()["demeshOverlaySlots"], 1);
    // Hiding the source hides its overlay; a click on the overlay picks the source.
    const EntityCommand hide{EntityAction::hide, {100}, std::nullopt, model_};
    const std::vector<Slot> hidden = r->entity_slots(hide);
    ASSERT_EQ(hidden, std::vector<Slot>{source});
    r->apply_entity_slots(hide, hidden);
    r->sync_entity_state();
    EXPECT_TRUE(word(*overlay) & HIDDEN_BIT);
    EXPECT_EQ(r->pick_source(*overlay), source);
    EXPECT_EQ(r->pick_source(slot(101)), slot(101));
    // The overlay's CPU pick geometry is there under its own model id.
    EXPECT_TRUE(std::ranges::any_of(
        r->batch_geometry(), [&](const BatchGeometry& b) { return b.model == g.overlay_id; }));
}

TEST_F(DemeshOverlays, AnUnchangedMapKeepsTheGroupsAndALevelChangeRebuildsOnlyItsGroup) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    // Elements far apart in size go into one group: 100 and 101 together, under one id.
    want({{100, 2, box_mesh(100, 0.0f)}, {101, 2, box_mesh(101, 2.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    const std::uint32_t first = r->demesh_groups()[0].overlay_id;
    want({{100, 2, box_mesh(100, 0.0f)}, {101, 2, box_mesh(101, 2.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    EXPECT_EQ(r->demesh_groups()[0].overlay_id, first) << "nothing is rebuilt";
    // Adding one element leaves the group and makes one more.
    want({{100, 2, box_mesh(100, 0.0f)},
          {101, 2, box_mesh(101, 2.0f)},
          {102, 2, box_mesh(102, 4.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 2u);
    EXPECT_EQ(r->demesh_groups()[0].overlay_id, first);
    const std::uint32_t third = r->demesh_groups()[1].overlay_id;
    // A level change of 101 rebuilds its group with both of its elements; 102's stays.
    want({{100, 2, box_mesh(100, 0.0f)},
          {101, 4, box_mesh(101, 2.0f)},
          {102, 2, box_mesh(102, 4.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 2u);
    EXPECT_EQ(r->demesh_groups()[0].overlay_id, third);
    const DemeshGroup& rebuilt = r->demesh_groups()[1];
    EXPECT_GT(rebuilt.overlay_id, third);
    EXPECT_EQ(rebuilt.elements, (std::map<std::uint32_t, std::uint8_t>{{100, 2}, {101, 4}}));
    EXPECT_EQ(overlay_batches(), 2u);
    EXPECT_EQ(r->demesh_pairs().size(), 3u);
    EXPECT_EQ(tools()["replaced"], 3);
}

TEST_F(DemeshOverlays, AnEmptyMapDropsEveryOverlayAndDrawsTheSourcesAgain) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    want({{100, 5, box_mesh(100, 0.0f)}, {102, 3, box_mesh(102, 4.0f)}});
    const auto overlay = overlay_slot(100);
    ASSERT_TRUE(overlay);
    ASSERT_EQ(tools()["replaced"], 2);
    want({});
    EXPECT_TRUE(r->demesh_groups().empty());
    EXPECT_TRUE(r->demesh_pairs().empty());
    EXPECT_EQ(overlay_batches(), 0u);
    EXPECT_FALSE(word(slot(100)) & REPLACED_BIT);
    EXPECT_FALSE(word(slot(102)) & REPLACED_BIT);
    EXPECT_EQ(entities::shared_entity_index()->read()->entity(*overlay), ElementPair{})
        << "the overlay's slot is released";
    EXPECT_TRUE(entities::shared_entity_index()->read()->model_aliases().empty());
    EXPECT_TRUE(std::ranges::none_of(
        r->batch_geometry(), [](const BatchGeometry& b) { return b.model >= FIRST_OVERLAY_ID; }));
    EXPECT_EQ(tools()["replaced"], 0);
    EXPECT_EQ(tools()["demeshGroups"], 0);
    EXPECT_EQ(tools()["demeshOverlaySlots"], 0);
}

TEST_F(DemeshOverlays, RunsHoldAtMostOneAndAHalfMillionVertices) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    want({{100, 1, box_mesh(100, 0.0f, 1'000'000)}, {101, 1, box_mesh(101, 2.0f, 1'000'000)}});
    EXPECT_EQ(r->demesh_groups().size(), 2u);
    want({});
    want({{100, 2, box_mesh(100, 0.0f, 700'000)}, {101, 2, box_mesh(101, 2.0f, 700'000)}});
    EXPECT_EQ(r->demesh_groups().size(), 1u);
}

TEST_F(DemeshOverlays, ElementsOfAModelNotLoadedWaitAndARemovedModelTakesItsGroups) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    // A desired element of another model that the renderer does not hold: nothing yet.
    native_demesh::cache_insert("/models/other.ifc", 7, 5, box_mesh(7, 9.0f));
    panel_state::ModelRecord other = record_;
    other.path = "/models/other.ifc";
    other.offset = record_.offset + 1'000'000;
    other.model_index = record_.model_index + 5;
    native_demesh::cache_insert(record_.path, 100, 5, box_mesh(100, 0.0f));
    (void)native_demesh::push_desired(
        std::vector{record_, other},
        std::vector<native_demesh::Row>{{global(100), 5}, {other.offset + 7, 5}});
    r->reconcile_demesh();
    r->sync_entity_state();
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    EXPECT_EQ(r->demesh_groups()[0].source_model, model_);
    // Removing the source model drops its overlays with it.
    r->remove_model_data(model_);
    EXPECT_TRUE(r->demesh_groups().empty());
    EXPECT_TRUE(r->demesh_pairs().empty());
    EXPECT_EQ(overlay_batches(), 0u);
    EXPECT_TRUE(entities::shared_entity_index()->read()->model_aliases().empty());
}

TEST_F(DemeshOverlays, AFederationClearTakesTheOverlaysOfTheModelsItClears) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    want({{100, 5, box_mesh(100, 0.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    r->clear_models(model_ - 1);
    EXPECT_EQ(r->demesh_groups().size(), 1u) << "a model loaded after the request stays";
    r->clear_models(model_);
    EXPECT_TRUE(r->demesh_groups().empty());
    EXPECT_EQ(overlay_batches(), 0u);
}

// A reload (a detail change removes and loads the model again) brings its overlays back once
// the model has finished, and a source whose slot came after its overlay is hidden then too.
TEST_F(DemeshOverlays, AModelLoadedAgainGetsItsOverlaysBackWhenItFinishes) {
    NativeRenderer* r = scene();
    ASSERT_TRUE(r);
    want({{100, 5, box_mesh(100, 0.0f)}});
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    r->remove_model_data(model_);
    ASSERT_TRUE(r->demesh_groups().empty());
    // Loaded again: registered first, overlays reconciled before its own geometry arrived.
    add_registry_entry();
    r->reconcile_demesh();
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    EXPECT_TRUE(r->demesh_pairs().empty()) << "the source has no slot yet";
    upload(upload_test::batch_of({{{0, 0, 0}, {1, 1, 1}, slot(100)}}));
    r->demesh_model_finished(model_);
    r->sync_entity_state();
    EXPECT_EQ(r->demesh_pairs().size(), 1u);
    EXPECT_TRUE(word(slot(100)) & REPLACED_BIT);
    // Removed and registered again without a reconcile: the finish alone rebuilds the group.
    r->remove_model_data(model_);
    add_registry_entry();
    upload(upload_test::batch_of({{{0, 0, 0}, {1, 1, 1}, slot(100)}}));
    r->demesh_model_finished(model_);
    r->sync_entity_state();
    ASSERT_EQ(r->demesh_groups().size(), 1u);
    EXPECT_TRUE(word(slot(100)) & REPLACED_BIT);
}

TEST(DemeshOverlayIds, IdsRunUpwardAndWrapBackToTheFirst) {
    EXPECT_EQ(next_overlay_id(FIRST_OVERLAY_ID), FIRST_OVERLAY_ID + 1);
    EXPECT_EQ(next_overlay_id(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(next_overlay_id(0xFFFFFFFFu), FIRST_OVERLAY_ID);
}

} // namespace
} // namespace quovix::native_renderer
