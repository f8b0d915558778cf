// The renderer-thread self-checks: the published section plane's comparison, the dense label
// slots and the face scan as tables; then the renderer on lavapipe offscreen (skipped without
// it) with boxes seen from straight above, one world unit a pixel: the markup line, the section
// pick, the marquee, the dense label layout, the GPU layer's memory accounting, and the surfaces'
// key probe refusing outside its test mode.
#include "../support/fake_renderer.hpp"
#include "../support/gpu_support.hpp"
#include "../support/native_upload_support.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/self_check/checks.hpp"
#include "viewer/native_renderer/self_check/synthetic_input.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace quovix::native_renderer {
namespace {

using Json = nlohmann::json;
namespace sc = self_check;

// ---- the pure parts -----------------------------------------------------------------------------

TEST(NativeSelfCheckPlane, OnlyTheFacesPlaneAtTheIntegerPositionWithTheToolEndedMatches) {
    // These two stand for the picked face. The JSON object below publishes the same point and
    // normal, so the rows differ only in what they change in it or in the tool state passed.
    const std::array<float, 3> point{1.0f, 2.0f, 3.0f};
    const std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    const Json good = Json::parse(
        R"({"point":[1,2,3],"normal":[0,0,1],"arbitrary":true,"position":50,"flipped":false})");
    const std::string mismatch(sc::PLANE_MISMATCH);
    struct Case {
        const char* what;
        Json tools;
        std::uint8_t tool_after;
        std::string error; // empty: matches
    };
    // Works on a copy of the matching object and overwrites a single key, so a row built with it
    // can be refused only for that key.
    const auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    // The tolerance is pinned from both sides: 3.000005 is 5e-6 off and passes, 3.00002 is 2e-5
    // off and fails. Floats near 3 are about 2.4e-7 apart, so both offsets survive rounding.
    // Malformed points and normals must be told apart from a mere mismatch, hence the three
    // separate error texts.
    const Case cases[] = {
        {"as published", good, 0, ""},
        {"an unsigned position", with("position", Json(std::uint64_t{50})), 0, ""},
        {"within the tolerance", with("point", {1.0f, 2.0f, 3.000005f}), 0, ""},
        {"position 50.0", with("position", 50.0), 0, mismatch},
        {"position \"50\"", with("position", "50"), 0, mismatch},
        {"position 49", with("position", 49), 0, mismatch},
        {"no position",
         [&] {
             // A missing position counts as an ordinary mismatch, while a missing normal, further
             // down, is reported by name.
             Json j = good;
             j.erase("position");
             return j;
         }(),
         0, mismatch},
        {"the point 2e-5 off", with("point", {1.0f, 2.0f, 3.00002f}), 0, mismatch},
        {"the normal flipped", with("normal", {0, 0, -1}), 0, mismatch},
        {"not arbitrary", with("arbitrary", false), 0, mismatch},
        {"arbitrary as 1", with("arbitrary", 1), 0, mismatch},
        {"the tool still on", good, 2, mismatch},
        {"a point of two", with("point", {1, 2}), 0, "\"point\" is not an array of three numbers"},
        {"a text in the normal", with("normal", {0, "0", 1}), 0, "\"normal\"[1] is not a number"},
        {"no normal",
         [&] {
             Json j = good;
             j.erase("normal");
             return j;
         }(),
         0, "missing \"normal\""},
    };
    for (const Case& c : cases) {
        // The result is an expected value: success carries nothing, a refusal carries its text.
        // The message of EXPECT_TRUE is built only when the check fails, so error() is not called
        // on a success there.
        const auto got = sc::plane_matches(c.tools, point, normal, c.tool_after);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.what << ": " << got.error();
        else
            EXPECT_EQ(got ? std::string("matched") : got.error(), c.error) << c.what;
    }
}

TEST(NativeSelfCheckLabels, TheLowestThousandSlotsOnceEach) {
    // Gives n distinct slots from n + 7 down to 8. With 1200 the input runs from 1207 to 8, and
    // its lowest thousand are 8 to 1007, the two ends checked below.
    const auto count = [](std::uint32_t n) {
        std::vector<std::uint32_t> v;
        for (std::uint32_t i = n; i > 0; --i) v.push_back(i + 7); // descending, as a map may hold
        return v;
    };
    EXPECT_EQ(sc::dense_label_slots(count(950)).size(), 950u);
    const std::vector<std::uint32_t> most = sc::dense_label_slots(count(1200));
    ASSERT_EQ(most.size(), 1000u);
    EXPECT_EQ(most.front(), 8u);
    EXPECT_EQ(most.back(), 1007u);
    // The right first and last values alone would not show that the slots between them are in
    // order.
    EXPECT_TRUE(std::ranges::is_sorted(most));
    // Repeated slots must collapse, since an element is to get one label however often its slot
    // turns up in the input.
    EXPECT_EQ(sc::dense_label_slots(std::vector<std::uint32_t>{5, 3, 5, 3}),
              (std::vector<std::uint32_t>{3, 5}));
}

TEST(NativeSelfCheckScan, TheFirstCoveredCellInRowOrderEndsTheScan) {
    // Only the lower right of a 100 x 50 viewport at (10, 20) is covered: x >= 70, y >= 55.
    std::vector<std::pair<float, float>> cast;
    // Records every cast before deciding, so misses are counted too. The returned number encodes
    // the position it was cast at: 74.5 * 1000 + 68.5 is 74568.5, cut to 74568, which shows that
    // the value found belongs to the cell reported.
    const auto hit = [&](float x, float y) -> std::optional<int> {
        cast.emplace_back(x, y);
        if (x >= 70.0f && y >= 55.0f) return int(x * 1000 + y);
        return std::nullopt;
    };
    // Cells are 16 pixels wide, so the columns start at 10, 26, 42, 58, 74, 90 and 106. The third
    // row is cast at y = 52.5, still short of 55. The fourth starts at 68, although only two of
    // its pixel rows lie inside the viewport. Its first four casts miss and the fifth hits, which
    // makes 21 + 5 = 26 casts in all.
    const auto found = sc::scan_cells(10, 20, 100, 50, hit);
    ASSERT_TRUE(found);
    // Rows at 20, 36, 52, 68: the fourth row's cell at x = 74 is the first covered.
    EXPECT_EQ(found->first, (std::array<std::uint32_t, 2>{74, 68}));
    EXPECT_EQ(found->second, 74568) << "cast through the cell's first pixel centre (74.5, 68.5)";
    // Seven cells a row (ceil(100 / 16)), three rows missed, then four cells of the fourth.
    EXPECT_EQ(cast.size(), 7u * 3u + 5u);
    EXPECT_EQ(cast.front(), (std::pair<float, float>{10.5f, 20.5f}));
    // With no cell covered the scan runs to its end and gives an empty result instead of a default
    // cell.
    EXPECT_FALSE(sc::scan_cells(10, 20, 100, 50,
                                [](float, float) -> std::optional<int> { return std::nullopt; }));
}

TEST(NativeSelfCheckSurfaces, OutsideTestModeTheKeyProbeRefusesAndSendsNothing) {
    // The sender goes to the global slot the probes send through, and the receiver stays here, so
    // the test sees exactly what a renderer would have been given.
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    // Only the exact text "1" turns the mode on: a word, a zero or a trailing blank does not.
    for (const char* mode : {"true", "0", "", "1 "}) {
        ::setenv("QUOVIX_NATIVE_SURFACES_TEST", mode, 1);
        const auto got = synthetic::surface_input_smoke(true);
        ASSERT_FALSE(got) << mode;
        EXPECT_EQ(got.error(), "Surface input probe requires test mode") << mode;
    }
    ::unsetenv("QUOVIX_NATIVE_SURFACES_TEST");
    // With the variable unset the probe must refuse as well, here with the other value of its
    // argument.
    EXPECT_FALSE(synthetic::surface_input_smoke(false));
    // Read once after all the refusals, so a command sent by any of them would still be waiting in
    // the channel and fail this.
    EXPECT_FALSE(rx.try_recv()) << "nothing reached the renderer";

    // In test mode: every key released, then Escape pressed and not released, then a tool read
    // (answered here so the probe returns).
    ::setenv("QUOVIX_NATIVE_SURFACES_TEST", "1", 1);
    // Filled by the thread below and read only after its join, which is why it needs no lock.
    std::vector<RenderCommand> seen;
    // Plays the renderer for exactly three commands. The tool read is answered and not stored,
    // which leaves two in the list. If a command fails to come within five seconds the thread
    // returns, so the join cannot hang on a probe that sends too little.
    std::jthread renderer([&rx, &seen] {
        for (int i = 0; i < 3; ++i) {
            auto c = rx.recv_for(std::chrono::seconds(5));
            if (!c) return;
            if (auto* tools = std::get_if<command::InspectTools>(&*c))
                tools->reply.send(std::make_shared<const Json>(Json::object()));
            else
                seen.push_back(std::move(*c));
        }
    });
    EXPECT_TRUE(synthetic::surface_input_smoke(true));
    renderer.join();
    ::unsetenv("QUOVIX_NATIVE_SURFACES_TEST");
    // The sender is global to the process. Left in place, it would make a later test find a
    // renderer that no longer exists.
    api::set_render_tx(std::nullopt);
    ASSERT_EQ(seen.size(), 2u);
    // std::get throws when the command is of another kind, so a wrong order fails the test here
    // instead of comparing unrelated data.
    const auto& first = std::get<command::Input>(seen[0]).input;
    const auto& second = std::get<command::Input>(seen[1]).input;
    EXPECT_TRUE(std::holds_alternative<NativeInput::FocusLost>(first.event));
    EXPECT_EQ(std::get<NativeInput::Key>(second.event),
              (NativeInput::Key{.down = true, .key = input::VK_ESCAPE}));
}

TEST(NativeSelfCheckMarkup, TheRequestPassesTheSendErrorOnAndADroppedAnswerTimesOut) {
    // Cleared explicitly, because the first half of the test depends on there being no sender,
    // whatever ran before it.
    api::set_render_tx(std::nullopt);
    const auto no_renderer = synthetic::markup_smoke();
    ASSERT_FALSE(no_renderer);
    EXPECT_EQ(no_renderer.error(), api::RENDERER_NOT_RUNNING);
    // A renderer that takes the command and drops it unanswered.
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    // The received command is a local of this thread function. It is destroyed on return together
    // with the reply sender inside it, and that is how the answer gets dropped.
    std::jthread renderer([&rx] {
        auto c = rx.recv_for(std::chrono::seconds(5));
        EXPECT_TRUE(c && std::holds_alternative<command::MarkupSmoke>(*c));
    });
    const auto dropped = synthetic::markup_smoke();
    renderer.join();
    api::set_render_tx(std::nullopt);
    ASSERT_FALSE(dropped);
    // A dropped reply is reported with the same text as a wait that ran out, so callers cannot
    // tell the two apart by the message.
    EXPECT_EQ(dropped.error(), "Native markup smoke timed out");
}

TEST(NativeSelfCheckClicks, AClickIsAPressAndAReleaseAndCtrlAddsOnBoth) {
    auto [tx, rx] = runtime::channel<RenderCommand>();
    api::set_render_tx(std::move(tx));
    synthetic::click_native(120, 45);
    synthetic::ctrl_click_native(7, 9);
    api::set_render_tx(std::nullopt);
    // The commands already queued outlive the removal of the sender. They are taken out in the
    // order they were sent until the channel is empty.
    std::vector<NativeInput::Button> got;
    while (auto c = rx.try_recv())
        got.push_back(std::get<NativeInput::Button>(std::get<command::Input>(*c).input.event));
    // In each entry the second value tells press from release and the third is Ctrl. Ctrl has to
    // be set on the release too, so both events of a click agree.
    EXPECT_EQ(got, (std::vector<NativeInput::Button>{{0, true, false, 120, 45},
                                                     {0, false, false, 120, 45},
                                                     {0, true, true, 7, 9},
                                                     {0, false, true, 7, 9}}));
    // No renderer: dropped without effect.
    synthetic::click_native(1, 1);
    EXPECT_EQ(synthetic::exercise_camera_input().error(),
              "Native OS input smoke currently requires Win32; validate GTK input interactively "
              "on Linux");
}

// ---- the renderer on lavapipe ------------------------------------------------------------------

// Window 200 x 150: left panel 20, top strip 10, tools strip 10, bottom strip 10; the viewport
// is columns 20..179, rows 20..139, its centre pixel (100, 80) showing the scene origin.
layout::Layout check_layout() {
    // The numbers must add up by hand: 20 + 160 + 20 columns make the width of 200, and 150 rows
    // less three strips of 10 leave a viewport 120 high. The pixel positions the tests rely on
    // follow from these.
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

// The same strips and panels round an 800 x 610 viewport, room for a few two-line labels within
// their 5 % of it.
layout::Layout label_layout() {
    layout::Layout l = check_layout();
    // The width grows with the viewport because the side panels keep their 40 columns: 840 - 40 =
    // 800. The strips keep their 30 rows: 640 - 30 = 610.
    l.width = 840;
    l.height = 640;
    l.viewport_width = 800;
    return l;
}

// Runs the self-checks as real commands against a renderer on lavapipe. A test calls open_gpu
// first, then add_boxes, which uses the renderer and the stored layout without checking them. It
// then sends a command through ask or run_void and looks at the answer, the renderer's state or
// the hub. Messages collected while the renderer lived fail the test at teardown.
class NativeSelfChecks : public upload_test::UploadFixture {
protected:
    void TearDown() override {
        // The renderer goes before the check so that messages from its own destruction are counted
        // too. The list is held by a shared pointer and outlives it.
        renderer_.reset();
        EXPECT_TRUE(messages_->empty()) << messages_->front();
        UploadFixture::TearDown();
    }

    // Returns null and leaves the reason in skip_ when no renderer could be made. The test has to
    // skip by itself, because GTEST_SKIP returns only from the function it stands in.
    NativeRenderer* open_gpu(const layout::Layout& window = check_layout()) {
        // Kept because add_boxes needs the viewport's height to place the camera.
        layout_ = window;
        CreateOptions options;
        options.config.unlit = true;
        options.app = &shell_.app();
        auto made = test_support::open_lavapipe_renderer(window, std::move(options), messages_);
        if (!made) {
            skip_ = made.error();
            return nullptr;
        }
        // The fixture owns the renderer. The pointer returned is only a view of it and dangles
        // once renderer_ is reset.
        renderer_ = std::move(*made);
        // Opens the model that add_boxes later fills and finishes, so a renderer from here takes
        // one add_boxes call.
        renderer_->handle_model_command(model_command::Begin{
            .path = MODEL_PATH, .epoch = QUEUE_EPOCH.load(), .model_id = model_});
        return renderer_.get();
    }

    // Boxes 0..1 high at these (x0, y0, x1, y1) footprints, express ids 1, 2, ... in order: on
    // the GPU and in the CPU scene, the model finished, the camera straight down.
    std::vector<Slot> add_boxes(const std::vector<std::array<float, 4>>& footprints) {
        std::vector<upload_test::BoxSpec> specs;
        std::vector<Slot> slots;
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            const auto& f = footprints[i];
            // Express ids start at 1, so the box at index 0 has id 1. The returned slots are in
            // the order of the footprints.
            slots.push_back(slot(static_cast<std::uint32_t>(i + 1)));
            specs.push_back({{f[0], f[1], 0.0f}, {f[2], f[3], 1.0f}, slots.back()});
        }
        upload_test::NativeModelBatch batch = upload_test::batch_of(specs);
        // The CPU scene's copy has to be taken here, before the batch is moved into the upload
        // below.
        std::vector<Vec3f> positions;
        for (const auto& v : batch.vertices) positions.push_back(v.position);
        // The CPU scene wants one slot per triangle, where the batch has one per vertex. The first
        // corner is enough, since a triangle belongs to a single box.
        std::vector<std::uint32_t> per_triangle;
        for (std::size_t t = 0; t < batch.opaque_indices.size(); t += 3)
            per_triangle.push_back(batch.vertices[batch.opaque_indices[t]].slot);
        std::vector<std::uint32_t> indices = batch.opaque_indices;
        upload(std::move(batch));
        renderer_->handle_model_command(model_command::QueryGeometry{
            BatchGeometry::build(std::move(positions), std::move(indices), std::move(per_triangle)),
            model_});
        renderer_->handle_model_command(model_command::Finished{.model_id = model_});
        // The camera is set by hand once the geometry is in. The scale of 1 together with the
        // orthographic projection gives one world unit a pixel whatever the height, so footprints
        // can be read as pixel offsets from the viewport's centre.
        renderer_->camera_state() = welcome_camera(layout_.viewport_height(), 1.0f);
        // Has to follow the geometry, or the bounds would not include the boxes just added.
        renderer_->camera_state().scene_bounds = renderer_->scene_box();
        renderer_->fields().orthographic = true;
        renderer_->set_camera_placed(true);
        return slots;
    }

    // `n` unit boxes on a grid of 3-unit cells, 40 to a row, around the origin.
    std::vector<Slot> add_grid(std::size_t n) {
        // The division is on integers and gives the row. For 1200 boxes the last is in column 39
        // of row 29, at x = 57 and y = 42, so the grid spans -60 to 58 by -45 to 43 and fits the
        // label viewport. Neighbours are 2 units apart.
        std::vector<std::array<float, 4>> footprints;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = -60.0f + 3.0f * float(i % 40);
            const float y = -45.0f + 3.0f * float(i / 40);
            footprints.push_back({x, y, x + 1.0f, y + 1.0f});
        }
        return add_boxes(footprints);
    }

    // A request through the renderer's command dispatcher, answered before it returns.
    template <class T, class Make>
    T ask(Make make) {
        // The command is handled on this thread, so the answer must already be there when the call
        // returns. That is why the wait is zero seconds: a command that put its work off would
        // fail here.
        auto [tx, rx] = runtime::oneshot<T>();
        dispatch::handle_command(*renderer_, make(std::move(tx)));
        auto got = rx.wait_for(std::chrono::seconds(0));
        EXPECT_TRUE(got) << "answered within the command";
        // A missing answer falls back to a default value so the test can go on. For
        // std::expected<void, std::string> that default is a success, so it is the expectation
        // above that fails the test.
        return got ? std::move(*got) : T{};
    }
    std::expected<void, std::string> run_void(auto command_of) {
        return ask<std::expected<void, std::string>>(command_of);
    }

    // Reads what the renderer published for the panels, not its own fields. A hub without the key
    // gives a null JSON value.
    Json hub_tools() {
        const auto value = hub_->with_hub(
            [](panel_state::StateHub& h) { return h.value_ptr(std::string_view("native.tools")); });
        return value ? *value : Json();
    }

    std::shared_ptr<std::vector<std::string>> messages_ =
        std::make_shared<std::vector<std::string>>();
    std::string skip_;
    layout::Layout layout_;
};

// All three lie apart and inside the viewport. With the origin at pixel (100, 80), the third
// covers columns 145 to 155 and rows 75 to 85. A grid of 16-pixel cells from the corner (20, 20)
// has a cell centre at (148.5, 84.5), inside it, so a coarse scan does not step over the box.
const std::vector<std::array<float, 4>> THREE_BOXES = {
    {-10.0f, -40.0f, 10.0f, -30.0f}, {-10.0f, 25.0f, 10.0f, 35.0f}, {45.0f, -5.0f, 55.0f, 5.0f}};

TEST_F(NativeSelfChecks, TheMarqueeNeedsTwoElementsAndThenSelectsWithoutMovingTheCamera) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes({THREE_BOXES[0]});
    const auto marquee = [](AnswerSender tx) {
        return RenderCommand{command::MarqueeSmoke{std::move(tx)}};
    };
    auto one = run_void(marquee);
    ASSERT_FALSE(one);
    // The number in the text is the count of elements found, which shows that the probe saw the
    // one box and did not refuse over an empty view.
    EXPECT_EQ(one.error(), "marquee GPU probe found only 1 elements");
    EXPECT_EQ(r->tool_state(), 0) << "refused before the tool changed";
}

TEST_F(NativeSelfChecks, TheMarqueeOverThreeElementsPassesAndEndsInSelectMode) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    // A copy, not a reference, since it is compared with the live camera after the check has run.
    const camera::Camera before = r->camera_state();
    auto got = run_void(
        [](AnswerSender tx) { return RenderCommand{command::MarqueeSmoke{std::move(tx)}}; });
    EXPECT_TRUE(got) << got.error();
    EXPECT_EQ(r->tool_state(), 0);
    EXPECT_EQ(r->camera_state().target, before.target);
    EXPECT_EQ(r->camera_state().distance, before.distance);
}

TEST_F(NativeSelfChecks, TheSectionPickPublishesThePlaneOfTheFirstVisibleFace) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    // Only the lower right of the viewport is covered, by c.
    add_boxes({THREE_BOXES[2]});
    auto got = run_void(
        [](AnswerSender tx) { return RenderCommand{command::SectionPickSmoke{std::move(tx)}}; });
    ASSERT_TRUE(got) << got.error();
    const Json tools = hub_tools();
    EXPECT_EQ(tools["position"], 50) << tools;
    // The comparison with 50 would also hold for 50.0, as the JSON library compares numbers by
    // value, so the type is checked on its own.
    EXPECT_TRUE(tools["position"].is_number_integer()) << tools;
    EXPECT_EQ(tools["arbitrary"], true);
    // The top face of c, seen from above: its point at height 1, its normal up.
    EXPECT_NEAR(tools["point"][2].get<double>(), 1.0, 1e-5) << tools;
    EXPECT_NEAR(tools["normal"][2].get<double>(), 1.0, 1e-5) << tools;
    // The third box starts at x = 45, so this ties the published point to that box.
    EXPECT_GE(tools["point"][0].get<double>(), 45.0);
    EXPECT_EQ(r->tool_state(), 0);
    // The same hub value with "position" 50.0 no longer matches the face.
    Json floating = tools;
    floating["position"] = 50.0;
    const std::array<float, 3> point{tools["point"][0], tools["point"][1], tools["point"][2]};
    const std::array<float, 3> normal{tools["normal"][0], tools["normal"][1], tools["normal"][2]};
    // The untouched value is matched first, which leaves the type of the position as the only
    // possible cause of the mismatch that follows.
    EXPECT_TRUE(sc::plane_matches(tools, point, normal, 0));
    EXPECT_EQ(sc::plane_matches(floating, point, normal, 0).error(), sc::PLANE_MISMATCH);
}

TEST_F(NativeSelfChecks, TheSectionPickOnAnEmptyViewFindsNoFace) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    // No boxes were added, so there is nothing to hit. The check has to answer with an error
    // instead of publishing a plane.
    auto got = run_void(
        [](AnswerSender tx) { return RenderCommand{command::SectionPickSmoke{std::move(tx)}}; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No visible face for section pick smoke");
}

TEST_F(NativeSelfChecks, TheMarkupCheckCommitsOneLine) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    auto got = run_void(
        [](AnswerSender tx) { return RenderCommand{command::MarkupSmoke{std::move(tx)}}; });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(r->markup().document.items.size(), 1u);
    EXPECT_EQ(r->markup().document.tool, "line") << "left on after the check";
    // The document holds the line as data. This makes sure that shapes to draw were built from it
    // as well.
    EXPECT_FALSE(r->markup_shapes().empty());
}

TEST_F(NativeSelfChecks, TheDenseLabelCheckLabelsAtMostAThousandAndNeedsNineHundred) {
    struct Case {
        std::size_t elements;
        std::size_t requested; // 0: refused
    };
    // 950 lies between the two limits and is taken whole, 1200 is cut to a thousand, and 899 is
    // one short of the minimum.
    for (const Case c : {Case{950, 950}, Case{1200, 1000}, Case{899, 0}}) {
        SCOPED_TRACE(c.elements);
        // Each round gets a fresh renderer. The old one is dropped before the model is released
        // from the shared entity index, which is not part of the renderer and would carry the last
        // round's elements over.
        renderer_.reset();
        entities::shared_entity_index()->write()->release_model(model_);
        NativeRenderer* r = open_gpu(label_layout());
        if (!r) GTEST_SKIP() << skip_;
        const std::vector<Slot> slots = add_grid(c.elements);
        using Reply = std::expected<SharedJson, std::string>;
        const Reply got = ask<Reply>([](Answer<SharedJson> tx) {
            return RenderCommand{command::LabelRegression{nullptr, std::move(tx)}};
        });
        // Holds for the refused round too: with 899 elements the labels are already set when the
        // answer turns out to be an error.
        EXPECT_EQ(r->fields().labels.size(), std::min<std::size_t>(c.elements, 1000));
        if (c.requested == 0) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "Dense regression requires at least 900 elements");
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        const Json& report = **got;
        EXPECT_EQ(report["requested"], c.requested) << report;
        EXPECT_EQ(report["success"], true);
        EXPECT_EQ(report["noOverlaps"], true);
        // Far fewer labels are shown than requested, because they may not overlap and may cover at
        // most 5 % of the viewport: 0.05 * 800 * 610 is 24,400 pixels for all of them. At least
        // one has to be placed.
        EXPECT_GE(report["displayed"].get<int>(), 1) << report;
        EXPECT_LE(report["coverage"].get<double>(), 0.05) << report;
        EXPECT_EQ(report["viewport"], Json({800, 610}));
        // The lowest slots, each with its express id in the text.
        const std::vector<Slot> sorted = sc::dense_label_slots(slots);
        // The last label must belong to the highest slot that was kept. With 1200 elements that is
        // the thousandth lowest slot, not the last box of the grid.
        const LabelSpec& last = r->fields().labels.back();
        EXPECT_EQ(last.express_id, r->express_of(sorted.back()));
        EXPECT_EQ(last.text, "Element " + std::to_string(last.express_id) + "\nDense label");
        EXPECT_EQ(r->fields().label_text_color, 0xFFFFFFu);
        EXPECT_TRUE(r->fields().label_background);
    }
}

TEST_F(NativeSelfChecks, TheGpuMemoryReportGrowsByANewBuffersSize) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    using Reply = std::optional<GpuMemory>;
    const auto report = [](ReplyTo<Reply> tx) {
        return RenderCommand{command::GpuMemoryReport{std::move(tx)}};
    };
    const Reply before = ask<Reply>(report);
    ASSERT_TRUE(before);
    EXPECT_GT(before->allocated, 0u);
    // Reserved memory includes the unused room in blocks already taken, so it cannot be less than
    // what is allocated from them.
    EXPECT_GE(before->reserved, before->allocated);
    constexpr std::uint64_t SIZE = std::uint64_t{40} << 20; // past half a block: its own memory
    gpu::Buffer buffer = r->device().create_buffer(
        {.label = "self-check probe", .size = SIZE, .usage = gpu::BufferUsage::vertex});
    const Reply grown = ask<Reply>(report);
    ASSERT_TRUE(grown);
    // Exactly 41,943,040 bytes more in both figures. A buffer placed inside an existing block
    // would raise the allocated figure and could leave the reserved one unchanged.
    EXPECT_EQ(grown->allocated, before->allocated + SIZE);
    EXPECT_EQ(grown->reserved, before->reserved + SIZE);
    r->device().destroy(buffer);
    // Has to come between the destroy and the last report: the figures are expected back at their
    // start only once the device has been polled to completion.
    r->device().poll(true);
    const Reply freed = ask<Reply>(report);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, *before);
}

TEST_F(NativeSelfChecks, TheResidencyReportRefusesOutsideItsTestModeAndEvictsNothing) {
    NativeRenderer* r = open_gpu();
    if (!r) GTEST_SKIP() << skip_;
    add_boxes(THREE_BOXES);
    // A precondition of the test: with the variable set in the environment, the refusal below
    // would not be what is tested.
    ASSERT_EQ(std::getenv("QUOVIX_NATIVE_D29_TEST"), nullptr);
    using Reply = std::expected<SharedJson, std::string>;
    const Reply got = ask<Reply>([](Answer<SharedJson> tx) {
        return RenderCommand{command::ResidencyReport{0, true, std::move(tx)}};
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Residency smoke requires explicit test mode");
    for (const NativeGpuBatch& b : r->batches()) EXPECT_TRUE(b.vertex_buffer);
}

TEST_F(NativeSelfChecks, TheFakeGpuKeepsNoAccounting) {
    // Uses the fixture's fake device instead of lavapipe, so this test runs without a driver and
    // has no skip.
    NativeRenderer* r = open();
    ASSERT_NE(r, nullptr);
    auto [tx, rx] = runtime::oneshot<std::optional<GpuMemory>>();
    dispatch::handle_command(*r, command::GpuMemoryReport{std::move(tx)});
    // The result is an optional within an optional. The outer one says that an answer arrived, and
    // the inner one is empty because the fake has no figures to give.
    auto got = rx.wait_for(std::chrono::seconds(0));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
}

} // namespace
} // namespace quovix::native_renderer
