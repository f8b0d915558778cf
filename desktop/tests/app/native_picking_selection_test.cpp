// Entity-id picking and the selection it feeds: the readback rows, the rectangle's clamping,
// the part of the view a rectangle draws and the unpacked slots as tables; then the renderer on
// lavapipe offscreen (skipped without it) with boxes seen from straight above, one world unit a
// pixel: both row pitches and the CPU rays agree, filtered elements are never picked, the viewport
// bounds the rectangle, a click selects, tells the web views and the hub, and a batch too small for
// the frame is still picked.
#include "../support/fake_renderer.hpp"
#include "../support/gpu_support.hpp"
#include "../support/native_upload_support.hpp"
#include "state/panel_state/forwarding.hpp"
#include "viewer/native_renderer/capture/capture.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/picking/gpu_pick.hpp"
#include "viewer/native_text/frame_records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using picking::PickRect;
using Json = nlohmann::json;
using Slots = std::vector<std::uint32_t>;

Slots ascending(std::vector<std::uint32_t> v) {
    std::ranges::sort(v);
    return v;
}

// ---- the pure parts -----------------------------------------------------------------------------

TEST(NativePickingRows, TheRowPitchIsFourBytesAPixelRoundedUpTo256) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 256}, {63, 256}, {64, 256}, {65, 512}, {128, 512}, {129, 768}, {1312, 5376}};
    for (auto [width, pitch] : cases) EXPECT_EQ(picking::pick_row_pitch(width), pitch) << width;
}

TEST(NativePickingRows, TheRectangleStartsInsideTheViewportAndIsClampedToIt) {
    const layout::Bounds viewport{20, 30, 100, 50}; // columns 20..119, rows 30..79
    struct Case {
        PickRect asked;
        std::optional<PickRect> read;
    };
    const Case cases[] = {
        {{20, 30, 10, 10}, PickRect{20, 30, 10, 10}},
        {{19, 30, 10, 10}, std::nullopt}, // left of the viewport
        {{20, 29, 10, 10}, std::nullopt}, // above it
        {{120, 30, 1, 1}, std::nullopt},  // one past its right edge
        {{20, 80, 1, 1}, std::nullopt},   // one past its bottom
        {{20, 30, 0, 10}, std::nullopt},
        {{20, 30, 10, 0}, std::nullopt},
        {{110, 70, 64, 64}, PickRect{110, 70, 10, 10}},
        {{119, 79, 0xFFFFFFFFu, 0xFFFFFFFFu}, PickRect{119, 79, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picking::clamp_pick_rect(c.asked, viewport), c.read)
            << c.asked.x << "," << c.asked.y << " " << c.asked.width << "x" << c.asked.height;
}

// The pick draws only what can reach into its rectangle. With the identity as the view's
// projection, world x and y are device coordinates: the 100-pixel viewport spans -1..1, a pixel
// is 0.02 wide, and pixel (50, 50) covers x 0..0.02 and y -0.02..0.
TEST(NativePickingRows, TheRectanglesProjectionCutsWhatCannotReachIntoIt) {
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        layout::Bounds viewport;
        PickRect rect;
        float margin;
        Vec3 centre;
        float radius;
        bool reaches;
    };
    const layout::Bounds at_origin{0, 0, 100, 100};
    const Case cases[] = {
        {"inside the pixel", at_origin, {50, 50, 1, 1}, 0, {0.01f, -0.01f, 0}, 0.001f, true},
        {"far away", at_origin, {50, 50, 1, 1}, 0, {0.5f, 0.5f, 0}, 0.1f, false},
        {"beside it, too small to reach",
         at_origin,
         {50, 50, 1, 1},
         0,
         {0.03f, -0.01f, 0},
         0.005f,
         false},
        {"beside it, reaching in", at_origin, {50, 50, 1, 1}, 0, {0.03f, -0.01f, 0}, 0.015f, true},
        {"above it (y up)", at_origin, {50, 50, 1, 1}, 0, {0.01f, 0.03f, 0}, 0.005f, false},
        {"the margin takes it in", at_origin, {50, 50, 1, 1}, 1, {0.03f, -0.01f, 0}, 0.005f, true},
        {"any depth", at_origin, {50, 50, 1, 1}, 0, {0.01f, -0.01f, 50}, 0.001f, true},
        {"the top left pixel", at_origin, {0, 0, 1, 1}, 0, {-0.99f, 0.99f, 0}, 0.001f, true},
        {"not the bottom left", at_origin, {0, 0, 1, 1}, 0, {-0.99f, -0.99f, 0}, 0.001f, false},
        {"a viewport off the window's corner",
         {10, 20, 100, 100},
         {60, 70, 1, 1},
         0,
         {0.01f, -0.01f, 0},
         0.001f,
         true},
        {"a wide rectangle", at_origin, {0, 50, 100, 1}, 0, {0.9f, -0.01f, 0}, 0.001f, true},
    };
    for (const Case& c : cases) {
        const auto within = picking::rect_projection(identity, c.viewport, c.rect, c.margin);
        const bool reaches =
            !culling::sphere_culled(c.centre, c.radius, within, true, true, 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(reaches, c.reaches) << c.what;
    }
}

TEST(NativePickingRows, UnpackedSlotsAreAscendingOnceEachAndThePaddingIsNeverRead) {
    // Two rows of three texels, 256 bytes apart; the padding holds words that are no slots.
    std::vector<std::byte> bytes(512, std::byte{0xEE});
    const std::uint32_t rows[2][3] = {{9, 0, 4}, {4, 0x01020304u, 9}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 4; ++b)
                bytes[r * 256 + c * 4 + b] = std::byte((rows[r][c] >> (8 * b)) & 0xFF);
    EXPECT_EQ(picking::unpack_pick_slots(bytes, 3, 2, 256), (Slots{4, 9, 0x01020304u}));
    EXPECT_EQ(picking::unpack_pick_slots(bytes, 3, 1, 256), (Slots{4, 9}));
    // Rows the bytes do not hold are not read.
    EXPECT_EQ(picking::unpack_pick_slots(std::span(bytes).first(256), 3, 2, 256), (Slots{4, 9}));
}

TEST(NativePickingRows, TheCpuRectangleCastsThroughPixelCentresOnTheSurfaceOnly) {
    std::vector<std::pair<float, float>> cast;
    const auto slot_of = [&](float x, float y) -> std::optional<std::uint32_t> {
        cast.emplace_back(x, y);
        if (x < 3.0f) return std::nullopt;
        return std::uint32_t(x < 4.0f ? 7 : 5);
    };
    EXPECT_EQ(picking::cpu_pick_rect({2, 1, 3, 2}, 100, 100, slot_of), (Slots{5, 7}));
    EXPECT_EQ(
        cast,
        (std::vector<std::pair<float, float>>{
            {2.5f, 1.5f}, {3.5f, 1.5f}, {4.5f, 1.5f}, {2.5f, 2.5f}, {3.5f, 2.5f}, {4.5f, 2.5f}}));
    cast.clear();
    // The ends saturate and the surface clamps them.
    constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(picking::cpu_pick_rect({3, 4, MAX, MAX}, 5, 6, slot_of), (Slots{5, 7}));
    EXPECT_EQ(cast.size(), 4u);
}

TEST(NativePickingRows, TheSelectionEventNamesTheExpressIdAndTheModel) {
    EXPECT_EQ(picking::selection_event_text(3, 189), R"({"id":189,"model":3})");
    EXPECT_EQ(picking::selection_event_text(0, 0), R"({"id":0,"model":0})");
    EXPECT_EQ(picking::map_status_text(gpu::MapStatus::device_lost), "device lost");
}

// ---- the renderer on lavapipe ------------------------------------------------------------------

constexpr std::string_view SIDE_PANEL = "native-renderer-left";

// Window 200 x 150: left panel 20, top strip 10, tools strip 10, bottom strip 10; the viewport
// is columns 20..179, rows 20..139, its centre pixel (100, 80) showing the scene origin.
layout::Layout picking_layout() {
    layout::Layout l;
    l.width = 200;
    l.height = 150;
    l.top = 10;
    l.bottom = 10;
    l.advice = 10;
    l.left = 20;
    l.right = 20;
    l.viewport_width = 160;
    return l;
}

class NativePicking : public upload_test::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        shell::WindowConfig viewer;
        viewer.label = std::string(layout::VIEWER_WINDOW);
        viewer.size = {200, 150};
        viewer.webview = false;
        ASSERT_TRUE(shell_.app().create_window(viewer));
        ASSERT_TRUE(shell_.app().create_child_webview(std::string(layout::VIEWER_WINDOW),
                                                      std::string(SIDE_PANEL), {}, ""));
        SELECTED_ENTITY = 99;
        PICKS_COMPLETED = 0;
    }
    void TearDown() override {
        renderer_.reset();
        EXPECT_TRUE(messages_->empty()) << messages_->front();
        UploadFixture::TearDown();
    }

    // The renderer on lavapipe, the model begun, the camera straight down at the origin.
    NativeRenderer* open_gpu() {
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        auto made =
            test_support::open_lavapipe_renderer(picking_layout(), std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        renderer_ = std::move(*made);
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        return renderer_.get();
    }

    // Boxes 0..1 high at these (x0, y0, x1, y1) footprints, express ids 1, 2, ... in order: on
    // the GPU and in the CPU scene, the model finished, the camera straight down.
    std::vector<Slot> add_boxes(const std::vector<std::array<float, 4>>& footprints,
                                std::uint8_t alpha = 255) {
        std::vector<upload_test::BoxSpec> specs;
        std::vector<Slot> slots;
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            const auto& f = footprints[i];
            slots.push_back(slot(static_cast<std::uint32_t>(i + 1)));
            specs.push_back({{f[0], f[1], 0.0f}, {f[2], f[3], 1.0f}, slots.back()});
        }
        upload_test::NativeModelBatch batch = upload_test::batch_of(specs);
        for (auto& v : batch.vertices) v.color[3] = alpha;
        std::vector<Vec3f> positions;
        for (const auto& v : batch.vertices) positions.push_back(v.position);
        std::vector<std::uint32_t> per_triangle;
        for (std::size_t t = 0; t < batch.opaque_indices.size(); t += 3)
            per_triangle.push_back(batch.vertices[batch.opaque_indices[t]].slot);
        std::vector<std::uint32_t> indices = batch.opaque_indices;
        upload(std::move(batch));
        renderer_->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(per_triangle)),
            model_});
        renderer_->handle_model_command(model_command::Finished{.model_id = model_});
        look_down();
        return slots;
    }

    void look_down() {
        renderer_->camera_state() = welcome_camera(picking_layout().viewport_height(), 1.0f);
        renderer_->camera_state().scene_bounds = renderer_->scene_box();
        renderer_->fields().orthographic = true;
        renderer_->set_camera_placed(true);
    }

    // A batch record without GPU buffers, as the residency manager leaves an evicted one.
    void evict_one() {
        NativeGpuBatch evicted;
        evicted.model_id = model_;
        renderer_->add_batch(std::move(evicted), {});
        ASSERT_TRUE(renderer_->pick_needs_cpu());
    }

    Slots viewport_pick() {
        auto slots = renderer_->pick_rect(20, 20, 160, 120);
        EXPECT_TRUE(slots) << (slots ? "" : slots.error());
        return slots ? *slots : Slots{};
    }

    // The payloads of "native-renderer-selection" the side panel heard since the last call.
    std::vector<Json> selection_events() {
        shell_.drain();
        std::vector<Json> out;
        const auto events = shell_.events(std::string(SIDE_PANEL));
        for (std::size_t i = seen_; i < events.size(); ++i)
            if (events[i].event == picking::SELECTION_EVENT)
                out.push_back(Json::parse(events[i].json_text));
        seen_ = events.size();
        return out;
    }
    Json hub_selection() {
        const auto value = hub_->with_hub(
            [](panel_state::StateHub& h) { return h.value_ptr(std::string_view("selection")); });
        return value ? *value : Json();
    }

    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
    std::size_t seen_ = 0;
};

// Footprints seen from above: a and b in the centre columns 90..110 (both orientations of the
// screen's y), c far right or left of the 64-pixel rectangles at x = 60.
const std::vector<std::array<float, 4>> THREE_BOXES = {
    {-10.0f, -40.0f, 10.0f, -30.0f}, {-10.0f, 25.0f, 10.0f, 35.0f}, {45.0f, -5.0f, 55.0f, 5.0f}};

TEST_F(NativePicking, BothRowPitchesAndTheCpuRaysGiveTheSameAscendingSlotsOnceEach) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    ASSERT_FALSE(r->pick_needs_cpu());

    const Slots both{std::min(s[0], s[1]), std::max(s[0], s[1])};
    for (const std::uint32_t width : {64u, 65u}) {
        auto gpu = r->pick_rect(60, 20, width, 120);
        ASSERT_TRUE(gpu) << gpu.error();
        EXPECT_EQ(*gpu, both) << "width " << width;
    }
    const Slots all = viewport_pick();
    EXPECT_EQ(all, ascending(s));
    auto centre_of_c = r->pick_at(150, 80);
    auto other_side = r->pick_at(50, 80);
    ASSERT_TRUE(centre_of_c && other_side);
    EXPECT_EQ(std::max(*centre_of_c, *other_side), s[2]) << "c lies 50 px from the centre";
    EXPECT_EQ(std::min(*centre_of_c, *other_side), 0u);

    evict_one();
    for (const std::uint32_t width : {64u, 65u}) {
        auto cpu = r->pick_rect(60, 20, width, 120);
        ASSERT_TRUE(cpu);
        EXPECT_EQ(*cpu, both) << "width " << width;
    }
    EXPECT_EQ(viewport_pick(), all);
    EXPECT_EQ(std::max(*r->pick_at(150, 80), *r->pick_at(50, 80)), s[2]);
    EXPECT_EQ(r->pick_at(100, 80), Slot{0}) << "the origin shows the background";
}

TEST_F(NativePicking, FilteredElementsAreNeverPickedAndTransparentOnesNotOnTheGpu) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    // A row of seven boxes across the viewport's middle.
    std::vector<std::array<float, 4>> row;
    for (int i = 0; i < 7; ++i) {
        const float x = -70.0f + 20.0f * float(i);
        row.push_back({x, -5.0f, x + 10.0f, 5.0f});
    }
    const std::vector<Slot> s = add_boxes(row);
    ASSERT_EQ(viewport_pick(), ascending(s)) << "all seven show before the filters";
    entities::EntityState& state = r->entity_state();
    state.apply(entities::Hide{{s[0]}});
    state.apply(entities::XRay{{s[1]}, true});
    panel_state::SlotEffects effects;
    effects.filtered_out = {s[2]}; // outside the isolation
    effects.deleted = {s[3]};
    effects.ghosted = {s[4]}; // the context's X-Ray
    effects.alphas = {{s[5], 0}};
    ASSERT_TRUE(state.apply_scene_effects(s, effects));
    const Slots visible{s[6]};
    EXPECT_EQ(viewport_pick(), visible);
    evict_one();
    EXPECT_EQ(viewport_pick(), visible) << "the CPU rays skip the same elements";
}

TEST_F(NativePicking, AnElementOfZeroVertexAlphaIsNotPickedOnTheGpu) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES, 0);
    EXPECT_EQ(viewport_pick(), Slots{});
    // The CPU copy holds no colours: only an opacity byte of 0 hides an element from its rays.
    evict_one();
    EXPECT_EQ(viewport_pick(), ascending(s));
}

TEST_F(NativePicking, TheViewportBoundsTheRectangle) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    const Slots all = viewport_pick();
    ASSERT_EQ(all.size(), 3u);
    for (const bool cpu : {false, true}) {
        if (cpu) evict_one();
        EXPECT_EQ(r->pick_rect(19, 20, 160, 120), Slots{}) << "starts left of the viewport";
        EXPECT_EQ(r->pick_rect(20, 19, 160, 120), Slots{}) << "starts above it";
        EXPECT_EQ(r->pick_rect(180, 20, 10, 10), Slots{}) << "starts right of it";
        EXPECT_EQ(r->pick_rect(20, 20, 0, 120), Slots{});
        // Past the right and the bottom edge: clamped, the same answer as the viewport's own.
        EXPECT_EQ(r->pick_rect(20, 20, 400, 400), all) << (cpu ? "cpu" : "gpu");
        EXPECT_EQ(r->pick_rect(20, 20, 0xFFFFFFFFu, 0xFFFFFFFFu), all);
    }
    (void)s;
}

TEST_F(NativePicking, AClickSelectsTellsTheWebViewsAndTheHubAndTheBackgroundClears) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    // The pixel of box a: whichever of rows 45 and 115 shows it.
    const std::uint32_t row = *r->pick_at(100, 45) == s[0] ? 45 : 115;
    ASSERT_EQ(*r->pick_at(100, row), s[0]);
    (void)selection_events();

    r->camera_input().click = camera::Click{100, row, false};
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->camera_input().click) << "taken";
    EXPECT_EQ(r->primary_selection(), s[0]);
    EXPECT_EQ(SELECTED_ENTITY.load(), 1u);
    EXPECT_EQ(PICKS_COMPLETED.load(), 1u);
    EXPECT_EQ(r->fields().selection, std::vector<Slot>{s[0]});
    EXPECT_EQ(selection_events(),
              std::vector<Json>{Json::parse(R"({"id":1,"model":)" + std::to_string(model_) + "}")});
    EXPECT_EQ(hub_selection()["selectedId"], global(1)) << hub_selection();

    // Shift adds b to the multi-selection.
    const std::uint32_t b_row = row == 45 ? 110 : 50;
    ASSERT_EQ(*r->pick_at(100, b_row), s[1]);
    r->camera_input().click = camera::Click{100, b_row, true};
    ASSERT_TRUE(r->render());
    EXPECT_EQ(r->primary_selection(), s[1]);
    EXPECT_EQ(r->fields().selection, (std::vector<Slot>{s[0], s[1]}));
    const Json multi = hub_selection()["multi"];
    EXPECT_EQ(std::set<std::int64_t>(multi.begin(), multi.end()),
              (std::set<std::int64_t>{global(1), global(2)}))
        << hub_selection();

    // The background: slot 0, {"id": 0, "model": 0}, and the hub given express id 0.
    (void)selection_events();
    r->camera_input().click = camera::Click{100, 80, false};
    ASSERT_TRUE(r->render());
    EXPECT_EQ(r->primary_selection(), 0u);
    EXPECT_EQ(SELECTED_ENTITY.load(), 0u);
    EXPECT_EQ(PICKS_COMPLETED.load(), 3u);
    EXPECT_TRUE(r->fields().selection.empty());
    EXPECT_EQ(selection_events(), std::vector<Json>{Json::parse(R"({"id":0,"model":0})")});
    EXPECT_TRUE(hub_selection()["selectedId"].is_null()) << hub_selection();
    // Only the viewer window's web views hear it.
    for (const auto& e : shell_.events("main")) EXPECT_NE(e.event, picking::SELECTION_EVENT);
}

TEST_F(NativePicking, TheHubsSelectionAppliesUnpublishedAndRemovingTheModelClearsAndPublishes) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    r->apply_selection(s[0], true, false);
    ASSERT_EQ(hub_selection()["selectedId"], global(1)) << hub_selection();
    (void)selection_events();
    const Json before = hub_selection();
    // The hub's selection changed: its primary element is applied without writing back.
    r->apply_selection(std::optional<Slot>(s[1]));
    EXPECT_EQ(r->primary_selection(), s[1]);
    EXPECT_EQ(SELECTED_ENTITY.load(), 2u);
    EXPECT_EQ(selection_events(),
              std::vector<Json>{Json::parse(R"({"id":2,"model":)" + std::to_string(model_) + "}")});
    EXPECT_EQ(hub_selection(), before);
    // The model holding it goes: nothing selected, and the hub told.
    r->handle_model_command(model_command::Remove{model_});
    EXPECT_EQ(r->primary_selection(), 0u);
    EXPECT_EQ(SELECTED_ENTITY.load(), 0u);
    EXPECT_EQ(selection_events(), std::vector<Json>{Json::parse(R"({"id":0,"model":0})")});
    EXPECT_TRUE(hub_selection()["selectedId"].is_null()) << hub_selection();
}

TEST_F(NativePicking, AnUnknownSlotAppliesAsNoElement) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    r->apply_selection(Slot{0x7FFFFF}, true, false);
    EXPECT_EQ(SELECTED_ENTITY.load(), 0u);
    EXPECT_EQ(r->express_of(Slot{0x7FFFFF}), 0u);
    EXPECT_EQ(selection_events(), std::vector<Json>{Json::parse(R"({"id":0,"model":0})")});
}

TEST_F(NativePicking, ABatchTooSmallForTheFrameIsStillPicked) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    const auto frame = [r] {
        EXPECT_TRUE(r->render());
        auto image = r->read_viewport_rgb(r->offscreen_frame());
        EXPECT_TRUE(image) << image.error();
        return image ? image->bytes : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> drawn = frame();
    r->entity_state().apply(entities::Hide{s});
    const std::vector<std::uint8_t> background = frame();
    ASSERT_NE(drawn, background) << "the boxes show in a frame that culls nothing";
    r->entity_state().apply(entities::Show{s});
    // The frame culls everything under 1000 pixels: nothing of the boxes is drawn.
    r->fields().cull = {1000.0f, false};
    EXPECT_EQ(frame(), background);
    EXPECT_EQ(viewport_pick(), ascending(s));
}

// A section placed with the mouse: the hits under the clicks come from an installed cast.
TEST_F(NativePicking, SectionClicksPublishThePendingPointThenThePlane) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    std::vector<std::optional<SceneHit>> hits;
    r->set_pixel_hit_cast([&](float, float) {
        std::optional<SceneHit> h = hits.front();
        hits.erase(hits.begin());
        return h;
    });
    auto tools = [&] {
        const auto value = hub_->with_hub(
            [](panel_state::StateHub& h) { return h.value_ptr(std::string_view("native.tools")); });
        return value ? *value : Json();
    };
    SceneHit first;
    first.point = {1, 2, 3};
    SceneHit above = first;
    above.point = {1, 2, 7};
    SceneHit second = first;
    second.point = {4, 2, 0};
    hits = {std::nullopt, first, above, first, second};
    EXPECT_FALSE(r->section_pick_click(10, 10, 3)); // the background
    EXPECT_TRUE(r->section_pick_click(10, 10, 3));
    EXPECT_EQ(tools()["pendingPoint"], Json::parse(R"({"x":1.0,"y":3.0,"z":-2.0})")) << tools();
    // Straight above: no plane, the first point forgotten, the hub's point left until the next.
    EXPECT_FALSE(r->section_pick_click(10, 10, 3));
    EXPECT_FALSE(tools().value("sectionEnabled", false));
    EXPECT_TRUE(r->section_pick_click(10, 10, 3));
    EXPECT_TRUE(r->section_pick_click(10, 10, 3));
    EXPECT_EQ(tools()["sectionEnabled"], true);
    EXPECT_EQ(tools()["normal"], Json::parse("[0.0,-1.0,0.0]")) << tools();
    EXPECT_EQ(tools()["point"], Json::parse("[1.0,2.0,3.0]"));

    // A face pick: the face's own normal, even one facing away from the camera.
    SceneHit face;
    face.point = {0.5f, 0.5f, 1.0f};
    face.normal = {0, 0, -1};
    hits = {face};
    EXPECT_TRUE(r->section_pick_click(10, 10, 2));
    EXPECT_EQ(tools()["normal"], Json::parse("[0.0,0.0,-1.0]")) << tools();
    EXPECT_EQ(tools()["point"], Json::parse("[0.5,0.5,1.0]"));
}

// The clip box's handles through the renderer's pointer offering: a press on the X max handle
// starts a drag, the drag stops a hundredth short of the X min face, and a lost focus ends it
// with the box published, "box" copied.
TEST_F(NativePicking, AHandleDragResizesTheClipBoxAndItsEndPublishesIt) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    EXPECT_TRUE(r->clip_handles().empty()) << "no box";
    r->set_clip_box(Bounds{{-50.0f, -50.0f, 0.0f}, {50.0f, 50.0f, 1.0f}}, 0.0f);
    const std::vector<interaction::ClipHandle> handles = r->clip_handles();
    ASSERT_FALSE(handles.empty());
    const auto x_max = std::ranges::find_if(
        handles, [](const interaction::ClipHandle& h) { return h.axis == 0 && h.side == 1; });
    ASSERT_NE(x_max, handles.end());
    const auto x_min = std::ranges::find_if(
        handles, [](const interaction::ClipHandle& h) { return h.axis == 0 && h.side == 0; });
    ASSERT_NE(x_min, handles.end());
    // Far past the X min handle, on the side away from X max.
    const float far_x = x_min->screen_x + (x_min->screen_x - x_max->screen_x) * 50.0f;
    const float far_y = x_min->screen_y + (x_min->screen_y - x_max->screen_y) * 50.0f;
    r->pointer_input(
        NativeInput{NativeInput::Button{0, true, false, x_max->screen_x, x_max->screen_y}});
    NativeInput::Motion m;
    m.left = true;
    m.x = far_x;
    m.y = far_y;
    r->pointer_input(NativeInput{m});
    const std::optional<interaction::Box> box = r->resolved_clip_box();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->max[0], -50.0f + interaction::MIN_BOX_THICKNESS, 1e-4f);
    EXPECT_NEAR(box->min[0], -50.0f, 1e-4f);
    EXPECT_NEAR(box->max[1], 50.0f, 1e-4f);

    r->pointer_input(NativeInput{NativeInput::FocusLost{}});
    const auto tools = hub_->with_hub(
        [](panel_state::StateHub& h) { return h.value_ptr(std::string_view("native.tools")); });
    ASSERT_TRUE(tools);
    EXPECT_EQ((*tools)["resolvedBox"], (*tools)["box"]) << *tools;
    EXPECT_NEAR((*tools)["box"][1][0].get<float>(), -49.99f, 1e-4f) << *tools;
    // The drag is over: a motion changes nothing.
    m.x = x_max->screen_x;
    r->pointer_input(NativeInput{m});
    EXPECT_EQ(r->resolved_clip_box(), box);
}

// The frame's labels: one on a known element on screen, none on an unknown one.
TEST_F(NativePicking, LabelsStandOnlyOnKnownElements) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    const auto bounds = [](const native_text::TextItem& item) {
        return native_labels::Rect{item.position[0] - 2, item.position[1] - 2, 4, 4};
    };
    EXPECT_TRUE(r->label_items(bounds).empty()) << "no labels";
    r->fields().labels = {{model_, 1, "a"}, {model_, 99, "unknown"}};
    r->fields().label_text_color = 0xFFFFFF;
    const std::vector<native_text::TextItem> items = r->label_items(bounds);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "a");
    EXPECT_FALSE(items[0].boxed);
    EXPECT_EQ(items[0].color, (native_text::Rgba{1, 1, 1, 1}));
}

// The renderer's labels in priority order: the primary or any selected element's first, then
// the nearer to the eye (b at 30, a at 35, c at 50 units off the view's axis).
TEST_F(NativePicking, SelectedElementsLabelsComeFirst) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    const auto bounds = [](const native_text::TextItem& item) {
        return native_labels::Rect{item.position[0] - 2, item.position[1] - 2, 4, 4};
    };
    r->fields().labels = {{model_, 1, "a"}, {model_, 2, "b"}, {model_, 3, "c"}};
    const auto order = [&] {
        std::string out;
        for (const native_text::TextItem& item : r->label_items(bounds)) out += item.text;
        return out;
    };
    EXPECT_EQ(order(), "bac");
    r->fields().selection = {s[0], s[2]};
    EXPECT_EQ(order(), "acb") << "a and c selected";
    r->fields().selection.clear();
    r->apply_selection(s[2], false, false);
    EXPECT_EQ(order(), "cba") << "c the primary selection";
}

// The hovered element's label is flagged like a selected one: it beats the nearer unflagged ones,
// and with the pointer gone the order is the distance's again.
TEST_F(NativePicking, TheHoveredLabelBeatsANearerUnflaggedOne) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    const auto bounds = [](const native_text::TextItem& item) {
        return native_labels::Rect{item.position[0] - 2, item.position[1] - 2, 4, 4};
    };
    r->fields().labels = {{model_, 1, "a"}, {model_, 2, "b"}, {model_, 3, "c"}};
    const auto order = [&] {
        std::string out;
        for (const native_text::TextItem& item : r->label_items(bounds)) out += item.text;
        return out;
    };
    r->fields().hover = s[2];
    EXPECT_EQ(order(), "cba") << "c hovered, the farthest";
    r->fields().selection = {s[0]};
    EXPECT_EQ(order(), "acb") << "a selected and c hovered: both flagged, by distance";
    r->fields().selection.clear();
    r->fields().hover.reset();
    EXPECT_EQ(order(), "bac") << "nothing flagged";
}

// ---- the text overlays drawn over the frame -----------------------------------------------------

using Rgb = std::array<int, 3>;

// The frame's viewport, read back, and written as a PNG beside the other frames of the tests.
// A scan whose points (class 2) stand at these scene positions.
void add_scan(NativeRenderer& r, std::uint32_t model, Slot slot, const std::vector<Vec3f>& at) {
    std::vector<native_points::Point> points;
    for (const Vec3f& p : at) points.push_back({p[0], p[1], p[2], 0xFF00FF00u, 2});
    r.handle_model_command(
        model_command::Points{*native_points::Chunk::build(std::move(points)), model, slot});
}

// Scan points beside the boxes (x -30), over box c (its top is z 1) and inside box a.
const std::vector<Vec3f> SCAN_POINTS = {{-30.0f, 0.0f, 2.0f}, {50.0f, 0.0f, 2.0f},
                                        {0.0f, -35.0f, 0.5f}};

TEST_F(NativePicking, AScanPointIsPickedWhereItIsNearestAndSnapsAsAVertex) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const Slot scan = slot(100);
    add_scan(*r, model_, scan, SCAN_POINTS);
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    r->set_point_style(0, 8.0f);
    ASSERT_FALSE(r->pick_needs_cpu());
    // Box a's rows: whichever of 45 and 115 shows it.
    const std::uint32_t a_row = *r->pick_at(100, 45) == s[0] ? 45 : 115;
    ASSERT_EQ(*r->pick_at(100, a_row), s[0]);

    for (const bool cpu : {false, true}) {
        if (cpu) evict_one();
        const char* path = cpu ? "cpu" : "gpu";
        EXPECT_EQ(*r->pick_at(70, 80), scan) << path << ": over the background";
        EXPECT_EQ(*r->pick_at(150, 80), scan) << path << ": above box c";
        EXPECT_EQ(*r->pick_at(100, a_row), s[0]) << path << ": the box's top hides the point";
        EXPECT_EQ(*r->pick_at(60, 80), Slot{0}) << path << ": away from every point";
        std::vector<Slot> all = s;
        all.push_back(scan);
        EXPECT_EQ(viewport_pick(), ascending(all)) << path;
    }

    const std::optional<SceneHit> over_c = r->cast_ray_pixel(150.5f, 80.5f);
    ASSERT_TRUE(over_c);
    EXPECT_EQ(over_c->slot, scan);
    EXPECT_EQ(over_c->point, SCAN_POINTS[1]);
    EXPECT_EQ(over_c->normal, (Vec3f{0.0f, 0.0f, 0.0f}));
    const std::optional<SceneHit> box_top = r->cast_ray_pixel(100.5f, float(a_row) + 0.5f);
    ASSERT_TRUE(box_top);
    EXPECT_EQ(box_top->slot, s[0]);
    EXPECT_NEAR(box_top->point[2], 1.0f, 1e-3f);

    // Within the disc but off its centre: the snap is the point itself, as a vertex.
    const std::optional<picking::SnapHit> snap = r->snap_at(71.9f, 81.2f);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->hit.slot, scan);
    EXPECT_EQ(snap->kind, SnapKind::Vertex);
    EXPECT_EQ(snap->point, SCAN_POINTS[0]);
}

TEST_F(NativePicking, AHiddenXRayedOrClassHiddenScanIsNeverPicked) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const Slot scan = slot(100);
    add_scan(*r, model_, scan, SCAN_POINTS);
    const std::vector<Slot> s = add_boxes(THREE_BOXES);
    r->set_point_style(0, 8.0f);
    struct Case {
        const char* what;
        std::function<void()> apply, undo;
    };
    entities::EntityState& state = r->entity_state();
    const std::vector<Case> cases = {
        {"hidden", [&] { state.apply(entities::Hide{{scan}}); },
         [&] { state.apply(entities::ShowAll{}); }},
        {"x-rayed", [&] { state.apply(entities::XRay{{scan}, true}); },
         [&] { state.apply(entities::XRay{{scan}, false}); }},
        {"its class hidden",
         [&] { ASSERT_TRUE(r->set_point_classes(std::vector<std::uint8_t>{1, 3})); },
         [&] { ASSERT_TRUE(r->set_point_classes(std::nullopt)); }},
    };
    for (const bool cpu : {false, true}) {
        if (cpu) evict_one();
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (cpu ? " (cpu)" : " (gpu)");
            ASSERT_EQ(*r->pick_at(70, 80), scan) << what << ": picked before";
            c.apply();
            EXPECT_EQ(*r->pick_at(70, 80), Slot{0}) << what;
            EXPECT_EQ(*r->pick_at(150, 80), s[2]) << what << ": box c shows through";
            EXPECT_EQ(viewport_pick(), ascending(s)) << what;
            EXPECT_FALSE(r->cast_ray_pixel(70.5f, 80.5f)) << what;
            c.undo();
        }
    }
}

TEST_F(NativePicking, AClickOnAScanPointSelectsTheScanAndTheMeasureToolSnapsToIt) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    const Slot scan = slot(100);
    add_scan(*r, model_, scan, SCAN_POINTS);
    (void)add_boxes(THREE_BOXES);
    r->set_point_style(0, 8.0f);
    (void)selection_events();
    r->camera_input().click = camera::Click{70, 80, false};
    ASSERT_TRUE(r->render());
    EXPECT_EQ(r->primary_selection(), scan);
    EXPECT_EQ(SELECTED_ENTITY.load(), 100u);
    EXPECT_EQ(selection_events(), std::vector<Json>{Json::parse(R"({"id":100,"model":)" +
                                                                std::to_string(model_) + "}")});
    EXPECT_EQ(hub_selection()["selectedId"], global(100)) << hub_selection();

    r->measure_click(camera::Click{151, 79, false});
    ASSERT_EQ(r->measured_points().size(), 1u);
    EXPECT_EQ(r->measured_points()[0], SCAN_POINTS[1]);
}

TEST_F(NativePicking, ThePointProbePassesOnAVisibleScanAndFailsWithoutPoints) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    (void)add_boxes(THREE_BOXES);
    const auto none = r->point_probe(true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No native points uploaded");
    const auto report = r->point_probe(false);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["points"], 0);
    EXPECT_EQ((*report)["cpuBytes"], 0);

    const Slot scan = slot(100);
    add_scan(*r, model_, scan, SCAN_POINTS);
    r->set_point_style(0, 8.0f);
    const std::uint32_t before = r->entity_state().words()[scan];
    const auto probed = r->point_probe(true);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ((*probed)["points"], SCAN_POINTS.size());
    EXPECT_GE((*probed)["cpuBytes"].get<std::uint64_t>(), 20 * SCAN_POINTS.size());
    EXPECT_TRUE((*probed).contains("resources"));
    EXPECT_EQ(r->entity_state().words()[scan], before) << "the hidden test is undone";
    EXPECT_FALSE(r->section_state().axis_plane) << "the clip test is undone";
    EXPECT_EQ(*r->pick_at(70, 80), scan) << "still pickable afterwards";
}

capture::RgbImage drawn_viewport(NativeRenderer& r, const std::string& name) {
    EXPECT_TRUE(r.render());
    auto image = r.read_viewport_rgb(r.offscreen_frame());
    EXPECT_TRUE(image) << (image ? "" : image.error());
    if (!image) return {};
    const fs::path dir = fs::temp_directory_path() / "quovix-native-frames";
    fs::create_directories(dir);
    if (auto png = capture::encode_png_rgb(image->width, image->height, image->bytes)) {
        std::ofstream out(dir / (name + ".png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    return std::move(*image);
}

// At a window pixel of the 200 x 150 picking layout (the viewport starts at (20, 20)).
Rgb rgb_at(const capture::RgbImage& image, int x, int y) {
    const std::size_t i = (std::size_t(y - 20) * image.width + std::size_t(x - 20)) * 3;
    return {image.bytes[i], image.bytes[i + 1], image.bytes[i + 2]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance = 2) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

// Counts the window pixels of the viewport that `take` accepts, and those of them within the
// rectangle [x0, x1] x [y0, y1].
struct PixelCount {
    int all = 0;
    int inside = 0;
};
template <class Take>
PixelCount count_pixels(const capture::RgbImage& image, int x0, int y0, int x1, int y1, Take take) {
    PixelCount n;
    for (int y = 20; y < 20 + int(image.height); ++y)
        for (int x = 20; x < 20 + int(image.width); ++x) {
            if (!take(rgb_at(image, x, y))) continue;
            ++n.all;
            n.inside += x >= x0 && x <= x1 && y >= y0 && y <= y1;
        }
    return n;
}

// The 8-bit sRGB value of a linear channel.
int srgb_byte(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(std::lround(s * 255.0));
}

// A label without a background: its glyphs in the text colour around its anchor, the halo
// darkening the frame round them, and nothing of either anywhere else.
TEST_F(NativePicking, TheLabelIsDrawnInItsTextColourAtItsAnchorWithItsHalo) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    ASSERT_NE(r->text_overlay(), nullptr);
    add_boxes(THREE_BOXES);
    const Rgb yellow{255, 255, 0};
    const auto is_text = [&](const Rgb& c) { return near(c, yellow); };
    const capture::RgbImage plain = drawn_viewport(*r, "overlay-no-labels");
    EXPECT_EQ(count_pixels(plain, 0, 0, 0, 0, is_text).all, 0);

    r->fields().labels = {{model_, 1, "HH"}};
    r->fields().label_text_color = 0xFFFF00;
    const auto bounds = [r](const native_text::TextItem& item) {
        const auto b = ::quovix::native_text::item_bounds(::quovix::native_text::from_frame(item),
                                                          r->text_overlay()->atlas());
        return native_labels::Rect{b[0], b[1], b[2], b[3]};
    };
    const std::vector<native_text::TextItem> items = r->label_items(bounds);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].halo);
    const int ax = int(items[0].position[0]);
    const int ay = int(items[0].position[1]);
    const capture::RgbImage image = drawn_viewport(*r, "overlay-label");
    // "HH" at 12 px: about 7 px each side of the anchor, 4 above and below.
    const PixelCount text = count_pixels(image, ax - 10, ay - 7, ax + 10, ay + 7, is_text);
    EXPECT_GE(text.inside, 10) << "anchor " << ax << "," << ay;
    EXPECT_EQ(text.all, text.inside);
    // The halo is the only thing that darkens every channel.
    PixelCount halo;
    for (int y = 20; y < 140; ++y)
        for (int x = 20; x < 180; ++x) {
            const Rgb before = rgb_at(plain, x, y);
            const Rgb after = rgb_at(image, x, y);
            if (after[0] < before[0] - 3 && after[1] < before[1] - 3 && after[2] < before[2] - 3) {
                ++halo.all;
                halo.inside += std::abs(x - ax) <= 12 && std::abs(y - ay) <= 9;
            }
        }
    EXPECT_GT(halo.inside, 0);
    EXPECT_EQ(halo.all, halo.inside);
}

// The clip box's handles as discs in their axis colours (X red, Y green, Z blue), drawn at 90 %
// over the frame at the pixels `clip_handles` gives.
TEST_F(NativePicking, TheClipBoxHandlesAreDrawnWhereTheyAreOffered) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    const Rgb background = rgb_at(drawn_viewport(*r, "overlay-no-box"), 170, 130);
    r->set_clip_box(Bounds{{-50.0f, -50.0f, 0.0f}, {50.0f, 50.0f, 1.0f}}, 0.0f);
    const std::vector<interaction::ClipHandle> handles = r->clip_handles();
    ASSERT_EQ(handles.size(), 6u);
    const capture::RgbImage image = drawn_viewport(*r, "overlay-clip-handles");
    const std::array<std::array<float, 3>, 3> axis_colour{
        {{0.9f, 0.2f, 0.15f}, {0.15f, 0.7f, 0.2f}, {0.15f, 0.4f, 1.0f}}};
    for (const interaction::ClipHandle& h : handles) {
        // X max lies on box c; the others over the background.
        if (h.axis == 0 && h.side == 1) continue;
        // Seen from above, the two Z handles lie on one pixel: the second covers the first.
        const int layers = h.axis == 2 ? 2 : 1;
        Rgb want{};
        for (int c = 0; c < 3; ++c) {
            double linear = frame::srgb_to_linear(std::uint8_t(background[c]));
            for (int i = 0; i < layers; ++i) linear = 0.9 * axis_colour[h.axis][c] + 0.1 * linear;
            want[c] = srgb_byte(linear);
        }
        const Rgb got = rgb_at(image, int(h.screen_x), int(h.screen_y));
        EXPECT_TRUE(near(got, want)) << "axis " << h.axis << " side " << int(h.side) << ": got "
                                     << got[0] << "," << got[1] << "," << got[2];
        // 8 px away the disc (radius 6) has ended.
        EXPECT_FALSE(near(rgb_at(image, int(h.screen_x) + 8, int(h.screen_y)), want));
    }
}

// The orbit pivot's marker shows only while an orbit drag is on: its centre dot in the dark
// theme's pivot colour, sRGB (91, 140, 255), and its ring of radius 5 to 7 px in the same.
TEST_F(NativePicking, TheOrbitPivotIsMarkedWhileOrbiting) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    // Between the boxes, at the viewport's centre pixel (100, 80) seen from above.
    r->camera_state().orbit_pivot = Vec3{0.0f, 0.0f, 0.5f};
    const Rgb pivot{91, 140, 255};
    const capture::RgbImage still = drawn_viewport(*r, "overlay-pivot-still");
    EXPECT_FALSE(near(rgb_at(still, 100, 80), pivot));
    r->camera_input().orbiting = true;
    const capture::RgbImage orbiting = drawn_viewport(*r, "overlay-pivot");
    EXPECT_TRUE(near(rgb_at(orbiting, 100, 80), pivot));
    EXPECT_TRUE(near(rgb_at(orbiting, 106, 80), pivot)) << "on the ring";
    EXPECT_FALSE(near(rgb_at(orbiting, 103, 80), pivot)) << "inside the ring";
    // Without a pivot nothing is marked, orbiting or not.
    r->camera_state().orbit_pivot.reset();
    EXPECT_FALSE(near(rgb_at(drawn_viewport(*r, "overlay-no-pivot"), 100, 80), pivot));
}

} // namespace
} // namespace quovix::native_renderer
