// Packed model batches onto the renderer on the recording fake: the device's buffer limit and
// the user's notice, which buffers a batch gets, the statistics the crease setting does and does
// not change, the first-batch framing; the entity state's growth and translucency rules; and the
// hub's view state applied to entities as they arrive; the render thread's intake report when a
// model completes.
#include "../support/native_upload_support.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/scene/entity_sync.hpp"
#include "viewer/native_renderer/scene/fitting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quovix::native_renderer::upload_test {
namespace {

using entity_sync::slot_translucent;
using entity_sync::state_capacity_for;
using entity_sync::surface_translucent;

// The tests open a renderer on a fake graphics device that journals its buffers and writes, feed
// it box batches, and compare the renderer's batches, model entries, camera and entity words with
// what the journal, log and hub show. The upload policy, the statistics counters, the remeshing
// flag and the profiling figures are process-wide, so a test publishes or resets what it depends
// on and checks counters as a difference from a value read beforehand. A policy has to be
// published before the batch it should govern. Entity and hub changes reach the drawn state
// through a sync, a refresh or a render, so those calls come before the assertions. The two
// EntitySync tests need no renderer and call the sizing and translucency rules directly.
class NativeUpload : public UploadFixture {};

// Counts instead of finding the first match, so a test can also prove that no such buffer was
// made. The loop below relies on the journal starting afresh with each opened renderer: its second
// case expects one crease-edge buffer and its third none.
std::size_t buffers_labelled(const gpu::fake::Journal& j, std::string_view label) {
    return static_cast<std::size_t>(
        std::ranges::count_if(j.buffers, [&](const auto& b) { return b.desc.label == label; }));
}

// ---- the device limit --------------------------------------------------------------------------

TEST_F(NativeUpload, AVertexBufferOfTheDeviceLimitUploadsAndOneByteMoreIsSkippedAndToldOnce) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    // The model has to be known before the batches arrive: its entry is read with at() at the end,
    // which throws for a missing id.
    r->handle_model_command(
        model_command::Begin{.path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
    ASSERT_TRUE(r->models().contains(model_));
    const Slot s = slot(1);
    const NativeModelBatch box = batch_of({{{0, 0, 0}, {1, 1, 1}, s}});
    // A box has 8 corners, so this is 8 * 24 = 192 bytes: a limit of 192 admits the batch and 191
    // refuses it.
    const std::uint64_t bytes = box.vertices.size() * 24; // plain records
    packing::UploadPolicy policy = device_policy();
    policy.max_buffer_size = bytes;
    packing::publish_upload_policy(policy);
    const std::uint64_t uploads = native_chunks::UPLOADS.load();

    upload(box);
    ASSERT_EQ(r->batches().size(), 1u);
    const auto* made = journal().buffer("native IFC vertices");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->desc.size, bytes);
    EXPECT_TRUE(made->desc.usage.has(gpu::BufferUsage::vertex));
    EXPECT_EQ(r->batches()[0].vertex_buffer.id, made->id);
    EXPECT_EQ(native_chunks::UPLOADS.load(), uploads + 1);
    // Read after the upload that fits, so the difference checked below belongs to the two refused
    // batches alone.
    const std::uint64_t notices_before =
        hub_->with_hub([](panel_state::StateHub& h) { return h.notice_counter(); });

    // One byte less allowed: the same batch is skipped twice, told once.
    policy.max_buffer_size = bytes - 1;
    // The renderer is already open and stays open, so this also shows that a newly published limit
    // counts for the next batch.
    packing::publish_upload_policy(policy);
    upload(box);
    upload(box);
    EXPECT_EQ(r->batches().size(), 1u);
    EXPECT_EQ(native_chunks::UPLOADS.load(), uploads + 1) << "a skipped batch records nothing";
    const std::string line = "native model batch skipped: " + std::to_string(bytes) +
                             " byte vertex buffer exceeds the device limit " +
                             std::to_string(bytes - 1);
    EXPECT_EQ(count_of(log_text(), line), 2u);
    // The counter and the text are read in one visit to the hub, so they belong together. A notice
    // that was never set becomes a JSON null and fails the is_object check instead of being
    // indexed.
    const auto [notices, notice] = hub_->with_hub([](panel_state::StateHub& h) {
        return std::pair(h.notice_counter(), h.value("notice").value_or(nullptr));
    });
    EXPECT_EQ(notices, notices_before + 1);
    ASSERT_TRUE(notice.is_object());
    EXPECT_EQ(notice["text"], "Part of tower.ifc is too large for this graphics device and is not "
                              "shown.");
    // The model's total is still the payload of the one batch that fitted, so a refusal must come
    // before any bytes are booked to the model.
    EXPECT_EQ(r->models().at(model_).gpu_bytes, r->batches()[0].payload_bytes)
        << "the skipped batches add nothing";
}

// ---- buffers and statistics --------------------------------------------------------------------

TEST_F(NativeUpload, BuffersFollowTheListsAndTheCreaseSettingWhileChunkStatisticsCountEdges) {
    struct Case {
        const char* name;
        bool crease;
        bool transparent;
    };
    const Case cases[] = {
        {"crease off, opaque only", false, false},
        {"crease on, opaque only", true, false},
        {"crease off, with transparency", false, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own renderer and journal. The renderer is let go at the end of the
        // turn, so the buffer counts of one case do not carry over into the next.
        NativeRenderer* r = open();
        ASSERT_NE(r, nullptr);
        packing::publish_upload_policy(device_policy(c.crease));
        // 100 m long: the chunk statistics count its edges as an oversized batch's.
        NativeModelBatch b = batch_of(
            {{{0, 0, 0}, {100, 1, 1}, slot(1)}, {{0, 2, 0}, {1, 3, 1}, slot(2), c.transparent}},
            true);
        // Taken now because the batch is moved into the renderer below. The figure counts indices,
        // two to an edge, which is why the statistics are compared with half of it and
        // index_counts[2] with all of it.
        const std::size_t edges = b.edge_indices.size();
        const std::uint64_t atomic_edges = native_chunks::ATOMIC_EDGES.load();
        const std::uint64_t index_buffers =
            native_index::U16_BUFFERS.load() + native_index::U32_BUFFERS.load();
        // Unprepared: prepared on the renderer thread for the policy in force.
        r->add_model_batch(model_, std::move(b));
        ASSERT_EQ(r->batches().size(), 1u) << c.name;
        const NativeGpuBatch& g = r->batches()[0];
        EXPECT_TRUE(g.vertex_buffer) << c.name;
        EXPECT_TRUE(g.indices[0]) << c.name;
        // The three index lists have fixed places: 0 opaque, 1 transparent, 2 crease edges. An
        // absent list leaves its place empty and does not move the others up.
        EXPECT_EQ(bool(g.indices[1]), c.transparent) << c.name;
        EXPECT_EQ(buffers_labelled(journal(), "native IFC transparent indices"),
                  c.transparent ? 1u : 0u)
            << c.name << ": an absent list has no buffer, not an empty one";
        EXPECT_EQ(bool(g.indices[2]), c.crease) << c.name;
        EXPECT_EQ(buffers_labelled(journal(), "native IFC crease-edge indices"), c.crease ? 1u : 0u)
            << c.name;
        EXPECT_EQ(g.index_counts[2], c.crease ? edges : 0u) << c.name;
        // The edge statistics grow in all three cases, including those that upload no edge list,
        // so they must be taken from the batch and not from the buffers made.
        EXPECT_EQ(native_chunks::ATOMIC_EDGES.load(), atomic_edges + edges / 2) << c.name;
        // Both widths are added up so that the check does not depend on which one is chosen. The
        // expected growth is 1 for the opaque list alone and 2 with either crease edges or
        // transparency.
        EXPECT_EQ(native_index::U16_BUFFERS.load() + native_index::U32_BUFFERS.load(),
                  index_buffers + 1 + (c.transparent ? 1 : 0) + (c.crease ? 1 : 0))
            << c.name << ": the index statistics see the lists uploaded";
        // This batch sets no level of detail, so it must start out drawable: threshold zero,
        // wanted and not hidden. Its group is still non-zero; a group that is already set is kept,
        // as the value 77 shows in the far-level test.
        EXPECT_EQ(g.lod_threshold, 0.0f);
        EXPECT_FALSE(g.lod_hidden);
        EXPECT_TRUE(g.lod_wanted);
        EXPECT_NE(g.lod_group, 0u) << "a fresh packet id";
        renderer_.reset();
    }
}

// The test encodes the vertices itself and hands them over in the prepared batch, so the expected
// sizes, layout and error come from the same encoding that the renderer uploads.
TEST_F(NativeUpload, EncodedVerticesUploadWithTheirPositionTable) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    // One element of four boxes: a slot group large enough to quantise.
    std::vector<BoxSpec> boxes;
    // The boxes span x = 0 to 1, 2 to 3, 4 to 5 and 6 to 7, so the whole batch measures 7 by 1 by
    // 1; the radius below is worked out from that.
    for (std::uint32_t k = 0; k < 4; ++k)
        boxes.push_back({{float(k) * 2, 0, 0}, {float(k) * 2 + 1, 1, 1}, slot(1)});
    NativeModelBatch b = batch_of(boxes);
    packing::PreparedBatch p = prepared_for(b, device_policy());
    const std::span<const std::uint32_t> lists[] = {b.opaque_indices};
    p.encoded = vertex::encoded_vertices(b.vertices, lists, false, 1.0f);
    ASSERT_TRUE(p.encoded) << "unit boxes near the origin quantise";
    // A copy, because the prepared batch and then the batch itself are moved away before the
    // assertions need the encoding.
    const vertex::EncodedVertices encoded = *p.encoded;
    b.prepared = std::move(p);
    r->add_model_batch(model_, std::move(b));
    ASSERT_EQ(r->batches().size(), 1u);
    const NativeGpuBatch& g = r->batches()[0];
    // The encoder may choose either packing. The test follows its choice and checks that the
    // batch's layout and the decode record's tag agree with it.
    const VertexLayout layout =
        encoded.packed.dictionary ? VertexLayout::dictionary : VertexLayout::compact;
    EXPECT_EQ(g.layout, layout);
    const auto* vertices = journal().buffer("native IFC vertices");
    ASSERT_NE(vertices, nullptr);
    // The buffer's size is rounded up to a multiple of four, so 130 bytes would take 132. The
    // payload below counts the bytes before rounding, and the two figures may therefore differ by
    // up to three.
    EXPECT_EQ(vertices->desc.size, (encoded.bytes.size() + 3) / 4 * 4);
    ASSERT_TRUE(g.position_decode);
    EXPECT_EQ(g.position_decode->layout_tag, static_cast<std::uint8_t>(layout));
    EXPECT_NE(journal().buffer("native local position table"), nullptr);
    const std::uint64_t table = encoded.packed.position_table.size() * 4;
    // The last term is four boxes of 36 indices at 4 bytes each, 576 bytes. The position table
    // counts towards the payload although it lives in a buffer of its own.
    EXPECT_EQ(g.payload_bytes, encoded.bytes.size() + table + 4u * 36 * 4);
    // Half the diagonal of the 7 by 1 by 1 box, about 3.57, plus the largest error of the
    // quantised positions, so that the sphere still encloses a vertex that decodes slightly
    // outside the box.
    EXPECT_FLOAT_EQ(g.radius,
                    0.5f * std::sqrt(49.0f + 1.0f + 1.0f) + encoded.packed.max_error_metres);
}

TEST_F(NativeUpload, ABatchPreparedUnderAnotherPolicyIsPreparedAgainForTheOneInForce) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    NativeModelBatch b = batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}}, true);
    const std::size_t edges = b.edge_indices.size();
    // Without edges in the source batch, the empty prepared list checked below would prove nothing
    // about the policy.
    ASSERT_GT(edges, 0u);
    // Packed while crease edges were off; the edge setting changed before the upload.
    b.prepared = prepared_for(b, device_policy(false));
    ASSERT_TRUE(b.prepared->edge_index_bytes.empty());
    // Published after the batch was prepared and before it is added; this order is what makes the
    // preparation stale.
    packing::publish_upload_policy(device_policy(true));
    r->add_model_batch(model_, std::move(b));
    ASSERT_EQ(r->batches().size(), 1u);
    const NativeGpuBatch& g = r->batches()[0];
    EXPECT_TRUE(g.indices[2]) << "prepared again: the crease edges are uploaded";
    EXPECT_EQ(g.index_counts[2], edges);
    // The index width is a second sign that the stale bytes were replaced as a whole, and not
    // merely given the missing edge list.
    EXPECT_EQ(g.index_format, gpu::IndexFormat::uint16)
        << "the renderer's own preparation chose the narrow width the stale one did not";
}

TEST_F(NativeUpload, AFarLevelIsPooledAndTheModelKeepsItsBytesAndFitSamples) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    add_registry_entry();
    NativeModelBatch far = batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}});
    // The threshold above zero is what sets this batch apart as a far level; its box is the same
    // as that of the near batch uploaded later.
    far.lod_threshold = 4.0f;
    far.fit_samples = {{0, 0, 0}};
    upload(std::move(far));
    // Only a placeholder without buffers joins the list; the pool waits for the load's end.
    ASSERT_EQ(r->batches().size(), 2u);
    EXPECT_FALSE(r->batches()[1].vertex_buffer);
    EXPECT_EQ(r->pending_coarse().size(), 1u);
    // A far level does not grow the scene's bounds, so a scene holding nothing else still has no
    // box.
    EXPECT_FALSE(r->scene_box());

    NativeModelBatch b = batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}});
    b.fit_samples = {{0, 0, 0}, {1, 1, 1}};
    b.lod_group = 77;
    upload(std::move(b));
    ASSERT_EQ(r->batches().size(), 3u);
    EXPECT_EQ(r->batches()[2].lod_group, 77u);
    const ModelInfo& info = r->models().at(model_);
    // That is 192 bytes of vertices and 144 of indices, 336 in all. The model's total equals this
    // one batch, so the waiting far level has added nothing to it.
    EXPECT_EQ(r->batches()[2].payload_bytes, 8u * 24 + 36u * 4) << "plain vertices, 32-bit indices";
    EXPECT_EQ(info.gpu_bytes, r->batches()[2].payload_bytes);
    // Two samples and not three: the far level's own sample is left out, or the same shape would
    // weigh in once for each level.
    EXPECT_EQ(info.fit_samples.size(), 2u);
    ASSERT_TRUE(info.bounds);
    EXPECT_EQ(info.bounds->max, (Vec3f{1, 1, 1}));
}

// Opening leaves no policy in force here; the explicit refresh publishes one. Clearing it and
// refreshing the graphics shows that this path publishes the policy again by itself.
TEST_F(NativeUpload, TheUploadPolicyIsThisDevicesLimitsAndTheEdgeSetting) {
    NativeRenderer* r = open(plain_layout(800, 600), true);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(packing::upload_policy());
    r->refresh_upload_policy();
    EXPECT_EQ(packing::upload_policy(), device_policy(true));
    packing::publish_upload_policy(std::nullopt);
    ASSERT_TRUE(r->refresh_graphics());
    EXPECT_EQ(packing::upload_policy(), device_policy(true));
}

// ---- first-batch framing -----------------------------------------------------------------------

TEST_F(NativeUpload, TheFirstBatchOfAnEmptySceneFramesTheCameraAndLaterOnesDoNot) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    upload(batch_of({{{10, 10, 0}, {12, 12, 2}, slot(1)}}));
    // The expected camera starts as a copy of the actual one, so angles and field of view agree
    // and framing the same box again must give the same distance. The target is checked against
    // plain numbers instead: the middle of 10 to 12 is 11, and of 0 to 2 it is 1.
    camera::Camera want = r->camera_state();
    fitting::frame_box(want, {10, 10, 0}, {12, 12, 2}, 800.0f / 600.0f);
    EXPECT_EQ(r->camera_state().target, (Vec3{11, 11, 1}));
    EXPECT_FLOAT_EQ(r->camera_state().distance, want.distance);
    EXPECT_EQ(r->camera_state().pitch, std::numbers::pi_v<float> / 2.0f) << "the angles stay";

    const camera::Camera before = r->camera_state();
    upload(batch_of({{{500, 0, 0}, {501, 1, 1}, slot(2)}}));
    EXPECT_EQ(r->camera_state().target, before.target);
    EXPECT_EQ(r->camera_state().distance, before.distance);
    ASSERT_TRUE(r->scene_box());
    // The union of both boxes: x reaches 501 through the second, while y = 12 and z = 2 still come
    // from the first.
    EXPECT_EQ(r->scene_box()->max, (Vec3{501, 12, 2}));
    EXPECT_EQ(r->camera_state().scene_bounds, r->scene_box()) << "the depth range follows";
}

TEST_F(NativeUpload, NoBatchFramesWhileTheCameraIsPlacedOrTheModelsAreRemeshed) {
    // Each turn tests one reason alone: first a placed camera with no remeshing, then remeshing
    // with a camera that is not placed.
    for (const bool placed : {true, false}) {
        NativeRenderer* r = open();
        ASSERT_NE(r, nullptr);
        r->set_camera_placed(placed);
        load::REMESHING = !placed;
        const camera::Camera before = r->camera_state();
        upload(batch_of({{{10, 10, 0}, {12, 12, 2}, slot(1)}}));
        EXPECT_EQ(r->camera_state().target, before.target) << placed;
        EXPECT_EQ(r->camera_state().distance, before.distance) << placed;
        EXPECT_TRUE(r->scene_box()) << "the bounds grow all the same";
        // The flag outlives the renderer, so it is cleared here before another renderer or test
        // can see it.
        load::REMESHING = false;
        renderer_.reset();
    }
}

TEST_F(NativeUpload, ASinglePointBoxGetsTheMinimumRadiusAndADistanceOfAtLeastOne) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    NativeModelBatch point = batch_of({{{5, 5, 5}, {5, 5, 5}, slot(1)}});
    upload(std::move(point));
    const camera::Camera& c = r->camera_state();
    EXPECT_EQ(c.target, (Vec3{5, 5, 5}));
    const float h = 0.5f * c.fov_y; // the vertical half angle is the smaller at 4:3
    // A point has no extent, so a radius of 0.5 stands in for it. With a half angle of 30 degrees
    // the quotient is exactly 1; for wider angles it would fall below that and the lower limit of
    // 1 takes over.
    EXPECT_FLOAT_EQ(c.distance, std::max(0.5f / std::sin(h), 1.0f));
    EXPECT_GE(c.distance, 1.0f);
}

// ---- entity state ------------------------------------------------------------------------------

TEST(EntitySync, TheStateBufferGrowsToThePowerOfTwoThatHoldsSlotsAndTexels) {
    struct Case {
        std::uint64_t capacity, slots, texels, want;
    };
    // Slots and texels share one buffer, so their sum decides. 5 + 3 = 8 just fits a capacity of
    // 8, while 6 + 3 = 9 doubles it to 16. A need below the present capacity never shrinks it: 4
    // stays 4 with nothing to hold.
    const Case cases[] = {
        {4, 5, 3, 8}, {8, 8, 0, 8}, {8, 5, 3, 8}, {8, 6, 3, 16}, {64, 65, 0, 128}, {4, 0, 0, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state_capacity_for(c.capacity, c.slots, c.texels), c.want)
            << c.capacity << " " << c.slots << "+" << c.texels;
}

TEST(EntitySync, WhatMakesTheSceneTranslucent) {
    EXPECT_TRUE(surface_translucent("glass", {}));
    EXPECT_FALSE(surface_translucent("original", {}));
    const std::uint32_t rgb = 0x00112233;
    for (const auto& [alpha, translucent] :
         {std::pair{0xFFu, false}, {0xFDu, false}, {0xFCu, true}, {0x00u, true}}) {
        // The first texel is opaque throughout and only the second varies, so a single translucent
        // texel is enough. The limit is an alpha of 0.99: 0xFD is 253 / 255 = 0.992 and counts as
        // opaque, 0xFC is 252 / 255 = 0.988 and does not.
        const std::vector<std::uint32_t> texels{0xFF000000u | rgb, (alpha << 24) | rgb};
        EXPECT_EQ(surface_translucent("metal", texels), translucent) << alpha;
    }

    struct Case {
        const char* name;
        std::uint32_t word;
        std::optional<std::uint8_t> alpha;
        bool translucent;
    };
    // The order of the rules matters: a slot that is hidden, isolated out, deleted or replaced is
    // not drawn, so neither its alpha nor an x-ray bit can make the scene translucent. For a drawn
    // slot, either x-ray bit is enough without an alpha override.
    const Case cases[] = {
        {"plain", 0, std::nullopt, false},
        {"visible, alpha 0.5", 0, 128, true},
        {"hidden, alpha 0.5", HIDDEN_BIT, 128, false},
        {"isolated out, x-ray", ISOLATED_OUT_BIT | XRAY_BIT, std::nullopt, false},
        {"deleted, alpha 0.5", DELETED_BIT, 128, false},
        {"replaced, x-ray", REPLACED_BIT | XRAY_BIT, std::nullopt, false},
        {"visible x-ray without an override", XRAY_BIT, std::nullopt, true},
        {"context x-ray", CONTEXT_XRAY_BIT, std::nullopt, true},
        {"selected and coloured", SELECTED_BIT | COLOR_BIT | 0xFF, std::nullopt, false},
        {"alpha 253 of 255 is at least 0.99", 0, 253, false},
        {"alpha 252", 0, 252, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(slot_translucent(c.word, c.alpha), c.translucent) << c.name;
}

TEST_F(NativeUpload, TheSyncDecidesTranslucencyFromTheSurfaceAndTheDrawnSlots) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1);
    upload(batch_of({{{0, 0, 0}, {1, 1, 1}, a}}));
    r->sync_entity_state();
    EXPECT_FALSE(r->translucent_scene());

    // A visible x-rayed slot, then hidden as well.
    r->entity_state().apply(entities::XRay{{a}, true});
    // Applying a change alters the entity words; the scene's translucency is read after the sync
    // that follows, so each step here syncs before it checks.
    r->sync_entity_state();
    EXPECT_TRUE(r->translucent_scene());
    r->entity_state().apply(entities::Hide{{a}});
    r->sync_entity_state();
    EXPECT_FALSE(r->translucent_scene());

    // Glass: translucent, and stays so when nothing changes, without writing anything.
    ASSERT_TRUE(r->apply_appearance(nlohmann::json{{"material", "glass"}}));
    r->sync_entity_state();
    EXPECT_TRUE(r->translucent_scene());
    // Counted after the sync that took the glass over, so any further write would come from the
    // repeated sync, which has nothing new to send.
    const std::size_t writes = journal().buffer_writes.size();
    r->sync_entity_state();
    EXPECT_TRUE(r->translucent_scene());
    EXPECT_EQ(journal().buffer_writes.size(), writes);
}

TEST_F(NativeUpload, AHighlightCoversTheSelectionAndTheHoveredSlotOnce) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1), b = slot(2), c = slot(3);
    upload(batch_of(
        {{{0, 0, 0}, {1, 1, 1}, a}, {{2, 0, 0}, {3, 1, 1}, b}, {{4, 0, 0}, {5, 1, 1}, c}}));
    const auto selected = [&](Slot s) {
        return (r->entity_state().words()[s] & SELECTED_BIT) != 0;
    };
    r->fields().selection = {a};
    r->fields().hover = b;
    EXPECT_TRUE(r->refresh_highlight());
    EXPECT_TRUE(selected(a));
    EXPECT_TRUE(selected(b));
    EXPECT_FALSE(selected(c));
    // The hover moves onto a slot that is already selected. The highlight is the union of both, so
    // a keeps its bit, b loses its own, and the call reports a change for b alone.
    r->fields().hover = a;
    EXPECT_TRUE(r->refresh_highlight()) << "b lost its bit";
    EXPECT_FALSE(selected(b));
    EXPECT_FALSE(r->refresh_highlight()) << "nothing changes the second time";
}

// ---- the hub's view state on arriving entities -------------------------------------------------

TEST_F(NativeUpload, AnElementHiddenInTheHubBeforeItsBatchArrivesIsHiddenInItsFirstFrame) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1), b = slot(2), c = slot(3), d = slot(4);
    // The hub names elements by global id and the renderer by slot; global(2) and slot(2) stand
    // for the same element. These entries are stored before the upload, so the batch's arrival has
    // to pick them up.
    const std::vector<panel_state::ElementId> hidden{global(2)}, xray{global(3)};
    panel_state::patch_shared(*hub_, "hidden.ids", hidden, {}, "main");
    panel_state::patch_shared(*hub_, "transparent.ids", xray, {}, "main");
    panel_state::set_shared(*hub_, "selection", nlohmann::json{{"selectedId", global(4)}}, "main");
    upload(batch_of({{{0, 0, 0}, {1, 1, 1}, a},
                     {{2, 0, 0}, {3, 1, 1}, b},
                     {{4, 0, 0}, {5, 1, 1}, c},
                     {{6, 0, 0}, {7, 1, 1}, d}}));
    // The records are read back from the state the frame uploaded, so one render has to come
    // first. It is also the first frame, which proves that the element is not shown even once.
    ASSERT_TRUE(r->render());
    const std::vector<EntityAppearance> records = state_records();
    // Records are looked up by slot, so the buffer must reach past the slot before it is indexed.
    ASSERT_GT(records.size(), std::size_t(d));
    EXPECT_EQ(records[a].word, 0u);
    EXPECT_NE(records[b].word & HIDDEN_BIT, 0u);
    EXPECT_NE(records[c].word & XRAY_BIT, 0u);
    EXPECT_NE(records[d].word & SELECTED_BIT, 0u);
    EXPECT_EQ(r->primary_selection(), d);
    EXPECT_TRUE(r->translucent_scene()) << "the x-rayed element";

    // The same slots again: the selection keeps one entry.
    r->register_entities(std::vector<Slot>{a, b, c, d});
    EXPECT_EQ(r->fields().selection, std::vector<Slot>{d});
}

// The hub holds a hidden id and a selection for the very element that is registered, yet its word
// stays zero and nothing is selected. The panels' record is set before the renderer opens, and the
// inner block gives the lock back first.
TEST_F(NativeUpload, WithoutTheWebPanelsRegisteringOnlyGrowsTheEntityState) {
    {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        layout::PANEL_VISIBILITY.record = layout::PanelVisibility::initial(false);
    }
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1);
    const std::vector<panel_state::ElementId> hidden{global(1)};
    panel_state::patch_shared(*hub_, "hidden.ids", hidden, {}, "main");
    panel_state::set_shared(*hub_, "selection", nlohmann::json{{"selectedId", global(1)}}, "main");
    r->register_entities(std::vector<Slot>{a});
    ASSERT_GT(r->entity_state().words().size(), std::size_t(a));
    EXPECT_EQ(r->entity_state().words()[a], 0u);
    EXPECT_TRUE(r->fields().selection.empty());
    EXPECT_EQ(r->primary_selection(), 0u);
}

TEST_F(NativeUpload, SceneEffectsReachEveryLiveSlotAndAreLogged) {
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    const Slot a = slot(1), b = slot(2);
    upload(batch_of({{{0, 0, 0}, {1, 1, 1}, a}, {{2, 0, 0}, {3, 1, 1}, b}}));
    // The counter is process-wide; zeroing it means that the count checked below comes from this
    // refresh.
    ENTITY_HIDDEN = 0;
    panel_state::set_shared(
        *hub_, "colors.ids",
        nlohmann::json::parse("[[16711680,[" + std::to_string(global(2)) + "]]]"), "main");
    // The corners are given out of order on x alone, 4 before 1. They are sorted axis by axis,
    // giving 1 to 4, 0 to 2 and 0 to 3, and the margin is passed on unchanged.
    panel_state::set_shared(*hub_, "clash.clip",
                            nlohmann::json::parse(R"({"min":[4,0,0],"max":[1,2,3],"margin":0.5})"),
                            "main");
    std::vector<panel_state::ElementId> gone{global(1)};
    hub_->with_hub([&](panel_state::StateHub& h) {
        h.edit_log().mark_deleted(gone);
        return 0;
    });
    r->refresh_scene_effects();
    EXPECT_NE(r->entity_state().words()[a] & DELETED_BIT, 0u);
    EXPECT_NE(r->entity_state().words()[b] & COLOR_BIT, 0u);
    EXPECT_GE(ENTITY_HIDDEN.load(), 1u);
    EXPECT_EQ(r->section_state().clash_clip, (section::ExplicitBox{{1, 0, 0}, {4, 2, 3}, 0.5f}))
        << "the section clips to the ordered box";
    const std::string log = log_text();
    EXPECT_NE(log.find("native hub scene effects: "), std::string::npos);
    EXPECT_NE(log.find(" 0 outside the isolation, 1 coloured ("), std::string::npos) << log;
}

// ---- the intake report
// ---------------------------------------------------------------------------

// A model's completion reports the render thread's share of its load: the loop's turns that
// applied its commands and the stages of each batch and query geometry, with profiling on only;
// either way the figures start again for the next model.
TEST_F(NativeUpload, AModelsCompletionReportsItsIntakeWithProfilingOnOnly) {
    for (const bool profiling : {true, false}) {
        // Clears figures left by earlier tests or by the previous turn, since the report below is
        // compared with exact totals.
        profile::testing::reset();
        profile::testing::override_profiling(profiling);
        NativeRenderer* r = open();
        ASSERT_NE(r, nullptr);
        r->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        NativeModelBatch box = batch_of({{{0, 0, 0}, {1, 1, 1}, slot(1)}});
        box.prepared = prepared_for(box, device_policy());
        std::vector<NativeModelBatch> batches;
        batches.push_back(std::move(box));
        r->handle_model_command(
            model_command::Batches{.batches = std::move(batches), .model_id = model_});
        // The commands are handed to the renderer directly, so the test notes the loop's turns
        // itself. 3 ms with one command and 2 ms with two make 2 passes, 3 commands, 5 ms in total
        // and a longest pass of 3 ms.
        profile::note_intake(std::chrono::milliseconds(3), 1);
        r->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {slot(1)}), model_});
        profile::note_intake(std::chrono::milliseconds(2), 2);
        // The log keeps growing, so its length before the completion is used to cut off everything
        // that earlier commands or the previous turn wrote.
        const std::string before = log_text();
        r->handle_model_command(model_command::Finished{.query_geometries = 1, .model_id = model_});
        const std::string log = log_text().substr(before.size());
        const std::string label = "model " + std::to_string(model_);
        const std::size_t passes = log.find("native intake passes " + label +
                                            ": 2 passes, 3 commands, 5 ms in total, longest 3 ms");
        const std::size_t stages =
            log.find("native intake profile " + label + " (ms on the render thread): total=");
        if (profiling) {
            EXPECT_NE(passes, std::string::npos) << log;
            ASSERT_NE(stages, std::string::npos) << log;
            // Keeps the search for stage names within the one profile line. If no line end
            // follows, the length is merely very large and substr stops at the end of the log.
            const std::string line = log.substr(stages, log.find('\n', stages) - stages);
            for (const char* stage :
                 {" prepare=", " guard=", " records=", " register=", " element_facts=",
                  " gpu_buffers=", " tail=", " query_geometry="})
                EXPECT_NE(line.find(stage), std::string::npos) << stage << " in " << line;
        } else {
            EXPECT_EQ(passes, std::string::npos) << log;
            EXPECT_EQ(stages, std::string::npos) << log;
        }
        renderer_.reset();
        // The entity index is shared and outlives the renderer, so the model's entries are
        // released before the next turn begins the same model id again.
        entities::shared_entity_index()->write()->release_model(model_);
    }
    // An empty override gives the choice back to the normal setting, so later tests do not inherit
    // the last turn's value.
    profile::testing::override_profiling(std::nullopt);
    profile::testing::reset();
}

} // namespace
} // namespace quovix::native_renderer::upload_test
