// The render command dispatcher against a recording renderer: what each command does to the
// renderer's state and operations, and what the requests among them answer.
#include "../support/dispatch_support.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace quovix::dispatch_test {
namespace {

namespace cmd = native_renderer::command;

// The result is the dispatcher's signal to end the render loop: true means stop. The command is
// taken by value and moved on, so one that carries a reply sender can be passed through.
bool run(DispatchRenderer& r, RenderCommand c) {
    return dispatch::handle_command(r, std::move(c));
}

// Makes the two ends of a one-time answer. T has to be the answer type of the command under test:
// the sender is moved into the command and the receiver stays with the test, whose one-second wait
// turns a missing answer into a failure instead of a hang.
template <class T>
std::pair<runtime::OneshotSender<T>, runtime::OneshotReceiver<T>> reply() {
    return runtime::oneshot<T>();
}

// Everything except the viewport size is fixed, so two calls with the same size give equal poses.
// The tests rely on this when they compare the renderer's pose with a freshly made one.
CameraPoseV1 pose_for(std::uint32_t width, std::uint32_t height) {
    return {1,    "ifc-local-z-up", {10, 0, 2}, {0, 0, 0}, CameraProjection::perspective,
            0.8f, {width, height}};
}

TEST(RenderDispatch, OnlyShutdownEndsTheLoop) {
    DispatchRenderer r;
    EXPECT_FALSE(run(r, cmd::RefreshWelcome{}));
    EXPECT_FALSE(run(r, cmd::Theme{false}));
    EXPECT_TRUE(run(r, cmd::Shutdown{}));
    // This is the state the Theme command left behind, read after the shutdown.
    EXPECT_FALSE(r.fields_.dark_theme);
    EXPECT_TRUE(r.fields_.redraw_requested);
}

// An uncovered viewport asks for a frame and for nothing else: no focus taken from the dialog
// that just went, no camera or scene touched, also while a modal surface holds the input.
TEST(RenderDispatch, AnExposeAsksForAFrameAndDoesNothingElse) {
    for (const bool modal : {false, true}) {
        DispatchRenderer r;
        r.modal = modal;
        // Cleared first, so that the true expected below can come from the command alone.
        r.fields_.redraw_requested = false;
        // take() hands out the recorded lines and empties the record, so lines from before the
        // command cannot reach the comparison below.
        r.take();
        EXPECT_FALSE(run(r, cmd::Expose{})) << "modal " << modal;
        EXPECT_TRUE(r.fields_.redraw_requested) << "modal " << modal;
        EXPECT_EQ(r.take(), std::vector<std::string>{}) << "modal " << modal;
    }
}

TEST(RenderDispatch, AnUnchangedFrameSequenceNeverRefits) {
    DispatchRenderer r;
    // Each entry maps a pair of model and element to its slot: {1, 5} is slot 50. The pair {9, 9}
    // selected below is in none of them.
    r.slots = {{{1, 5}, 50}, {{1, 6}, 60}, {{2, 7}, 70}};
    // Runs one selection and returns the lines of that command alone. The three selected pairs
    // stay the same in each call, so any difference in the lines comes from the focus or the
    // sequence.
    auto select = [&](std::optional<ElementPair> focus, std::uint64_t seq) {
        r.take();
        run(r, cmd::Selection{focus, {{1, 5}, {1, 6}, {9, 9}}, seq});
        return r.take();
    };
    // A new sequence with a focus found frames the selection.
    EXPECT_EQ(select(ElementPair{1, 5}, 3),
              (std::vector<std::string>{"refresh_highlight", "apply_selection 50", "fit_selection",
                                        "mark_camera_changed"}));
    EXPECT_EQ(r.fields_.selection, (std::vector<Slot>{50, 60})); // the unknown pair dropped
    // The same sequence with another focus: selected, never refitted.
    EXPECT_EQ(select(ElementPair{2, 7}, 3),
              (std::vector<std::string>{"refresh_highlight", "apply_selection 70"}));
    // A new sequence whose focus is unknown stores the sequence without framing.
    EXPECT_EQ(select(ElementPair{4, 4}, 4),
              (std::vector<std::string>{"refresh_highlight", "apply_selection none"}));
    // The sequence moves from 3 to 4 although nothing was framed, so a further selection carrying
    // 4 is no longer a new one.
    EXPECT_EQ(r.fields_.selection_frame_seq, 4u);
}

TEST(RenderDispatch, APoseForAnotherViewportSizeIsRefusedAndTheCameraStays) {
    DispatchRenderer r;
    // The size a pose is checked against comes from this layout.
    r.layout_ = viewport_of(1024, 768);
    const CameraPoseV1 before = r.pose;
    auto [tx, rx] = reply<std::expected<void, std::string>>();
    run(r, cmd::CameraPoseSet{pose_for(800, 600), std::move(tx)});
    auto got = rx.wait_for(std::chrono::seconds(1));
    // Two layers are checked one after the other: first that an answer arrived in time, then
    // whether that answer is a value or an error.
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), "native viewport is 1024x768, camera pose requires 800x600");
    // Zero calls show that the refusal comes before the renderer is handed the pose, not that a
    // change was undone afterwards.
    EXPECT_EQ(r.count("camera_from_pose"), 0u);
    EXPECT_EQ(r.pose, before);

    // The matching size applies the pose.
    auto [ok_tx, ok_rx] = reply<std::expected<void, std::string>>();
    // This needs a pair of its own, as the first sender went away with the refused command.
    run(r, cmd::CameraPoseSet{pose_for(1024, 768), std::move(ok_tx)});
    auto ok = ok_rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    EXPECT_EQ(r.pose, pose_for(1024, 768));
}

TEST(RenderDispatch, GridsAndCapsOfAnOlderModelOrSectionAreDropped) {
    DispatchRenderer r;
    // The renderer holds model 3 as this path at revision 2. A grid result has to agree in model
    // number, path and revision; each of the three dropped below differs in exactly one of them.
    r.sources[3] = {"/m/a.ifc", 2};
    auto grids = [](std::uint32_t model, std::string path, std::uint64_t revision) {
        return cmd::Grids{model, std::move(path), revision, nullptr};
    };
    run(r, grids(3, "/m/a.ifc", 1)); // computed before the reload
    run(r, grids(3, "/m/b.ifc", 2)); // another file under the same number
    run(r, grids(4, "/m/a.ifc", 2)); // a model the renderer does not hold
    EXPECT_TRUE(r.fields_.grids.empty());
    // A dropped result must leave the flag alone as well, or the overlay would be marked for a
    // rebuild with nothing new to show.
    EXPECT_FALSE(r.fields_.grid_overlay_dirty);
    run(r, grids(3, "/m/a.ifc", 2));
    EXPECT_EQ(r.fields_.grids.size(), 1u);
    EXPECT_TRUE(r.fields_.grid_overlay_dirty);

    // A section command drops the caps at once; the renderer's cap refresh then names the
    // generation it waits for, and caps of any other are dropped.
    run(r, cmd::Section{AxisPlane{2, 0.5f, false}});
    EXPECT_EQ(r.count("drop_section_caps"), 1u);
    EXPECT_TRUE(r.fields_.section_caps_dirty);
    // Set by hand in place of that refresh, so the generation awaited is 7.
    r.fields_.section_cap_revision = 7;
    // Both neighbours of 7 are tried, because the rule is equality: a result with a higher number
    // is dropped just like one with a lower number.
    run(r, cmd::SectionCaps{6, std::vector<float>(12, 1.0f), nullptr});
    run(r, cmd::SectionCaps{8, std::vector<float>(12, 1.0f), nullptr});
    EXPECT_EQ(r.count("upload_section_caps"), 0u);
    // The flag stays set after a dropped result, so the wait for generation 7 goes on.
    EXPECT_TRUE(r.fields_.section_caps_dirty);
    run(r, cmd::SectionCaps{7, std::vector<float>(12, 1.0f), nullptr});
    // Twelve floats make two vertices, six floats to each.
    EXPECT_EQ(r.count("upload_section_caps 2"), 1u);
    EXPECT_EQ(r.fields_.section_cap_vertices, 2u);
    EXPECT_FALSE(r.fields_.section_caps_dirty);
    // A current result without triangles (nothing is cut) is adopted too: it ends the wait.
    r.fields_.section_caps_dirty = true;
    run(r, cmd::SectionCaps{7, {}, nullptr});
    EXPECT_EQ(r.count("upload_section_caps 0"), 1u);
    EXPECT_EQ(r.fields_.section_cap_vertices, 0u);
    EXPECT_FALSE(r.fields_.section_caps_dirty);
}

// One request of each kind can be pending. A second one gets an error straight away and must not
// displace the first, whose caller is still waiting.
TEST(RenderDispatch, ASecondScreenshotOrCaptureIsAnsweredAtOnce) {
    DispatchRenderer r;
    auto [first_tx, first_rx] = reply<std::expected<ScreenshotInfo, std::string>>();
    auto [second_tx, second_rx] = reply<std::expected<ScreenshotInfo, std::string>>();
    run(r, cmd::Screenshot{"/s/a.png", std::move(first_tx)});
    run(r, cmd::Screenshot{"/s/b.png", std::move(second_tx)});
    // The second answer is read while the first is still open, which shows that it does not depend
    // on a frame being drawn.
    auto second = second_rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->error(), "another native screenshot is already pending");
    // The first waits for its frame; the capture answers it from the pending request.
    ASSERT_TRUE(r.fields_.pending_screenshot);
    // The path shows that the pending request is still the first one, not overwritten by the
    // second.
    EXPECT_EQ(r.fields_.pending_screenshot->path, "/s/a.png");
    // The test plays the part of the capture here and answers through the sender kept in the
    // pending request.
    r.fields_.pending_screenshot->answer.send(ScreenshotInfo{"/s/a.png", 4, 3});
    auto first = first_rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(first);
    // The first dereference opens the wait result, the second the value in the answer.
    EXPECT_EQ(**first, (ScreenshotInfo{"/s/a.png", 4, 3}));

    auto [bcf_tx, bcf_rx] = reply<std::expected<SharedJson, std::string>>();
    auto [again_tx, again_rx] = reply<std::expected<SharedJson, std::string>>();
    run(r, cmd::BcfCapture{std::move(bcf_tx)});
    run(r, cmd::BcfCapture{std::move(again_tx)});
    auto again = again_rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->error(), "BCF capture already pending");
}

// The defaults describe a first press without modifiers. The code comes first here but last in the
// Key record, and the fourth flag of that record is fixed to false.
NativeInput key(std::uint16_t code, bool down = true, bool ctrl = false, bool shift = false,
                bool repeat = false) {
    return {NativeInput::Key{down, ctrl, shift, false, repeat, code}};
}

TEST(RenderDispatch, AViewpointTheRendererRefusesIsAnsweredWithItsText) {
    DispatchRenderer r;
    r.layout_ = viewport_of(1024, 768);
    BcfScene scene;
    scene.camera = pose_for(1024, 768);
    // The scene is captured by reference, so a change made to its camera between two calls is part
    // of the next command.
    const auto apply = [&] {
        auto [tx, rx] = reply<std::expected<void, std::string>>();
        run(r, cmd::BcfApply{scene, std::move(tx)});
        auto got = rx.wait_for(std::chrono::seconds(1));
        EXPECT_TRUE(got);
        // Without an answer there is nothing to dereference. The check above has then already
        // recorded the failure, and the success returned in its place also trips the check for a
        // refusal further down.
        return got ? *got : std::expected<void, std::string>{};
    };
    EXPECT_TRUE(apply());
    // From here on the renderer answers a viewpoint with this error, and the text has to reach the
    // caller unchanged.
    r.bcf_result = std::unexpected(std::string("BCF bitmap upload failed: out of memory"));
    // Copied after the successful call, so it is the pose which that viewpoint placed.
    const CameraPoseV1 placed = r.pose;
    r.take();
    // The eye has to differ from the placed one, otherwise a camera moved by mistake would still
    // compare equal.
    scene.camera.eye = {0, -20, 5};
    const auto refused = apply();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "BCF bitmap upload failed: out of memory");
    // Nothing else of the viewpoint is taken: the camera stays.
    EXPECT_EQ(r.take(), std::vector<std::string>{"apply_bcf_scene"});
    EXPECT_EQ(r.pose, placed);
}

TEST(RenderDispatch, EscapeClosesTransientSurfacesFirst) {
    DispatchRenderer r;
    r.tool = dispatch::TOOL_MEASURE;
    // One surface is open, so the first Escape has something to close and the second has not.
    r.transient_open = true;
    run(r, cmd::Input{key(dispatch::VK_ESCAPE)});
    // Consumed: no key event, the measure tool untouched.
    EXPECT_EQ(r.take(), std::vector<std::string>{"dismiss_transient"});
    EXPECT_EQ(r.tool, dispatch::TOOL_MEASURE);
    // With nothing left to close, Escape finishes and leaves the measure tool.
    run(r, cmd::Input{key(dispatch::VK_ESCAPE)});
    // Each Escape first tries to dismiss a surface, and the key goes on when nothing was closed.
    // 27 is the code of Escape. Finishing the measurement has to come before the switch to tool 0,
    // which leaves the measure tool.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"dismiss_transient", "emit_native_key 27",
                                                  "handle_tool 2 0", "handle_tool 0 0"}));
}

TEST(RenderDispatch, ARightPressFinishesTheMeasurementOnlyInMeasureMode) {
    // The first field is the button, 2 for right and 0 for left; the second tells a press from a
    // release.
    const NativeInput right_press{NativeInput::Button{2, true, false, 10, 10}};
    const NativeInput right_release{NativeInput::Button{2, false, false, 10, 10}};
    const NativeInput left_press{NativeInput::Button{0, true, false, 10, 10}};
    DispatchRenderer r;
    r.tool = dispatch::TOOL_MEASURE;
    run(r, cmd::Input{right_press});
    // The measurement is finished before the pointer chain sees the press, and the press is still
    // passed on rather than consumed.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"handle_tool 2 0", "pointer_input"}));
    // Each of these differs from the right press in one field, which shows that both the button
    // and the press are needed.
    for (const NativeInput& in : {right_release, left_press}) {
        run(r, cmd::Input{in});
        EXPECT_EQ(r.take(), std::vector<std::string>{"pointer_input"});
    }
    // The same right press under another tool reaches the pointer chain alone.
    r.tool = dispatch::TOOL_SELECT;
    run(r, cmd::Input{right_press});
    EXPECT_EQ(r.take(), std::vector<std::string>{"pointer_input"});
}

TEST(RenderDispatch, KeysReachEditsWalkingAndModalSurfacesAsTheirStateSays) {
    // A case prepares a new renderer with set, sends one input and lists the complete record in
    // order. An empty list therefore means that the input had no recorded effect at all.
    struct Case {
        std::string name;
        std::function<void(DispatchRenderer&)> set;
        NativeInput input;
        std::vector<std::string> lines;
    };
    // The numbers in the lines are key codes: 46 is Delete, 90 is Z and 27 is Escape. Where an
    // edit follows, the key event is emitted before the action.
    const std::vector<Case> cases = {
        {"delete",
         [](DispatchRenderer&) {},
         key(dispatch::VK_DELETE),
         {"emit_native_key 46", "viewport_action delete"}},
        {"ctrl+z",
         [](DispatchRenderer&) {},
         key(dispatch::VK_Z, true, true),
         {"emit_native_key 90", "viewport_action undo"}},
        {"ctrl+shift+z",
         [](DispatchRenderer&) {},
         key(dispatch::VK_Z, true, true, true),
         {"emit_native_key 90", "viewport_action redo"}},
        {"a repeat is no edit",
         [](DispatchRenderer&) {},
         key(dispatch::VK_DELETE, true, false, false, true),
         {}},
        {"markup keeps delete",
         [](DispatchRenderer& r) { r.markup_on = true; },
         key(dispatch::VK_DELETE),
         {"emit_native_key 46"}},
        {"escape cancels a drawing",
         [](DispatchRenderer& r) {
             // The two markup flags are separate: the tool can be on with nothing being drawn,
             // which the next case covers with the same expected lines.
             r.markup_on = true;
             r.markup_draws = true;
         },
         key(dispatch::VK_ESCAPE),
         {"dismiss_transient", "emit_native_key 27", "cancel_markup"}},
        {"escape leaves the markup tool with nothing drawn",
         [](DispatchRenderer& r) { r.markup_on = true; },
         key(dispatch::VK_ESCAPE),
         {"dismiss_transient", "emit_native_key 27", "cancel_markup"}},
        {"the escape release leaves the markup tool alone",
         [](DispatchRenderer& r) { r.markup_on = true; },
         key(dispatch::VK_ESCAPE, false),
         {}},
        {"escape leaves walking",
         [](DispatchRenderer& r) { r.fields_.walk.active = true; },
         key(dispatch::VK_ESCAPE),
         {"dismiss_transient", "set_walk off", "publish_walk off"}},
        {"walking takes other keys",
         [](DispatchRenderer& r) { r.fields_.walk.active = true; },
         key(0x57, false),
         {"walk_key 87"}},
        {"a modal surface takes keys",
         [](DispatchRenderer& r) { r.modal = true; },
         key(dispatch::VK_DELETE),
         {}},
        {"a modal surface still stops walking and ends the drag on focus loss",
         [](DispatchRenderer& r) { r.modal = true; },
         NativeInput{NativeInput::FocusLost{}},
         {"stop_walk_motion", "pointer_input"}},
        {"a focus loss ends the drag",
         [](DispatchRenderer&) {},
         NativeInput{NativeInput::FocusLost{}},
         {"stop_walk_motion", "pointer_input"}},
        {"a modal surface takes pointer events",
         [](DispatchRenderer& r) { r.modal = true; },
         NativeInput{NativeInput::Button{0, true, false, 5, 5}},
         {}},
        {"pointer events go to the pointer chain",
         [](DispatchRenderer&) {},
         NativeInput{NativeInput::Wheel{false, false, 120.0f, {}}},
         {"pointer_input"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new renderer for each case keeps modal, markup and walk state from leaking into the
        // next.
        DispatchRenderer r;
        c.set(r);
        run(r, cmd::Input{c.input});
        EXPECT_EQ(r.take(), c.lines);
    }
    // F switches walking and flying; G toggles collision only while flying. Each change places
    // the body afresh and tells the hub; releases and repeats of F and G reach the walk.
    const std::vector<std::string> changed{"reset_walk_motion", "publish_walk on"};
    // One renderer is kept through the whole sequence, as each step builds on the last. It starts
    // out flying with collision off, so G turns collision on, F changes to walking, G is then
    // ignored, F returns to flying and G turns collision off again.
    DispatchRenderer r;
    r.fields_.walk.active = true;
    run(r, cmd::Input{key(dispatch::VK_G)});
    EXPECT_TRUE(r.fields_.walk.collision);
    EXPECT_EQ(r.take(), changed);
    run(r, cmd::Input{key(dispatch::VK_F)});
    EXPECT_EQ(r.fields_.walk.mode, "walk");
    EXPECT_EQ(r.take(), changed);
    run(r, cmd::Input{key(dispatch::VK_G)});
    EXPECT_TRUE(r.fields_.walk.collision) << "walking always collides; G waits for flying";
    // The ignored press leaves no walk_key line either: it is swallowed, not handed on as a
    // movement key.
    EXPECT_EQ(r.take(), std::vector<std::string>{});
    run(r, cmd::Input{key(dispatch::VK_G, false)});
    run(r, cmd::Input{key(dispatch::VK_F, true, false, false, true)});
    // 71 is G and 70 is F.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"walk_key 71", "walk_key 70"}));
    EXPECT_EQ(r.fields_.walk.mode, "walk") << "an auto-repeat of F switches nothing";
    run(r, cmd::Input{key(dispatch::VK_F)});
    EXPECT_EQ(r.fields_.walk.mode, "fly");
    // Collision was still on from the first G, since the press during walking changed nothing;
    // this one turns it off.
    run(r, cmd::Input{key(dispatch::VK_G)});
    EXPECT_FALSE(r.fields_.walk.collision);
}

TEST(RenderDispatch, WalkSettingsReplaceTheRecordAndStartingToWalkPlacesTheWalker) {
    const auto settings = [](bool active, std::string mode, bool collision = false) {
        native_walk::Settings s;
        s.active = active;
        s.mode = std::move(mode);
        s.collision = collision;
        // Each record asks for 90 degrees, also the one that ends walking, where the expected
        // angle is the default instead.
        s.fov_deg = 90.0f;
        return s;
    };
    struct Case {
        const char* name;
        native_walk::Settings was;
        native_walk::Settings next;
        std::vector<std::string> lines;
        float fov;
    };
    // 90 degrees in radians, the unit the renderer keeps its walking field of view in.
    const float fov90 = std::numbers::pi_v<float> / 2.0f;
    // The motion is reset where walking or flying was already active and goes on with changed
    // settings. The walker is placed where walking begins, from standing still or from flying, so
    // a collision switch in flight resets the motion without placing anyone.
    const std::vector<Case> cases{
        {"walking starts", settings(false, "walk"), settings(true, "walk"),
         {"set_walk on", "spawn_walker"}, fov90},
        {"flying starts: no floor is looked for", settings(false, "fly"), settings(true, "fly"),
         {"set_walk on"}, fov90},
        {"flying turns to walking", settings(true, "fly"), settings(true, "walk"),
         {"reset_walk_motion", "set_walk on", "spawn_walker"}, fov90},
        {"collisions switch on", settings(true, "fly"), settings(true, "fly", true),
         {"reset_walk_motion", "set_walk on"}, fov90},
        {"walking ends", settings(true, "walk"), settings(false, "walk"), {"set_walk off"},
         dispatch::DEFAULT_WALK_FOV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DispatchRenderer r;
        // The earlier state is written straight into the renderer, so that the command under test
        // is the first one it handles.
        r.fields_.walk = c.was;
        run(r, cmd::Walk{c.next});
        EXPECT_EQ(r.take(), c.lines);
        EXPECT_EQ(r.fields_.walk, c.next);
        EXPECT_FLOAT_EQ(r.fields_.walk_fov_radians, c.fov);
    }
}

TEST(RenderDispatch, ShadowsAreRemadeOnlyWhenTheirValuesChange) {
    DispatchRenderer r;
    r.largest_texture = 4096;
    run(r, cmd::Shadows{true, 8192}); // clamped to the device
    run(r, cmd::Shadows{true, 4096}); // the same once clamped: nothing
    run(r, cmd::Shadows{false, 4096});
    run(r, cmd::Shadows{true, 4096});
    run(r, cmd::Shadows{false, 4096});
    run(r, cmd::Shadows{true, 4096});
    // The six commands give the sizes 4096, none, 1, 4096, 1, 4096: three maps at full size and
    // two at size 1, which is what switching shadows off makes.
    EXPECT_EQ(r.count("recreate_shadow_map 4096"), 3u);
    EXPECT_EQ(r.count("recreate_shadow_map 1"), 2u);
    EXPECT_EQ(r.fields_.shadow_resolution, 4096u);
}

TEST(RenderDispatch, ClipCommandsSetTheBoxFromWhatIsThere) {
    DispatchRenderer r;
    run(r, cmd::ClipModel{}); // no models: nothing
    EXPECT_EQ(r.take(), std::vector<std::string>{});
    r.models_box = Bounds{{0, 0, 0}, {1, 1, 1}};
    run(r, cmd::ClipModel{});
    EXPECT_EQ(r.take(), (std::vector<std::string>{"set_clip_box 0", "publish_clip whole"}));
    // Capturing without a selection takes the models' bounds.
    run(r, cmd::ClipSelection{0.5f, true});
    // The 0.5 of the command reaches the box, where clipping to the whole model passes 0. The kind
    // published differs too, even though both start from the same bounds.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"set_clip_box 0.5", "publish_clip box"}));
}

TEST(RenderDispatch, ModelFootprintsAndDecimationFollowTheScanRecords) {
    struct Scans : DispatchRenderer {
        // Model 5 holds 1000 points in 20000 bytes and 4 chunks and declares 3000 points. Model 6
        // declares -1, which is no usable count.
        std::vector<ScanModel> scan_models() const override {
            return {
                {5, 1000, 20000, 4, shared_json(nlohmann::json::object({{"declaredCount", 3000}}))},
                {6, 500, 10000, 1, shared_json(nlohmann::json::object({{"declaredCount", -1}}))}};
        }
        // Returns the point counts before and after. Model 5 is thinned to the target; model 6
        // stays at 500, as if there were nothing to remove.
        std::pair<std::uint64_t, std::uint64_t> decimate_model(std::uint32_t model,
                                                               std::uint64_t target) override {
            return model == 5 ? std::pair<std::uint64_t, std::uint64_t>{1000, target}
                              : std::pair<std::uint64_t, std::uint64_t>{500, 500};
        }
        // Keeps the numbers in a list, so the test can check the arithmetic that the dispatcher
        // did for them.
        void set_scan_residency(std::uint32_t model, std::uint64_t points, std::uint64_t bytes,
                                std::uint64_t stride) override {
            residency.push_back({model, points, bytes, stride});
        }
        static SharedJson shared_json(nlohmann::json j) {
            return std::make_shared<const nlohmann::json>(std::move(j));
        }
        std::vector<std::array<std::uint64_t, 4>> residency;
    } r;
    auto [tx, rx] = reply<std::vector<ModelFootprint>>();
    run(r, cmd::ModelFootprints{std::move(tx)});
    auto footprints = rx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(footprints);
    // The third number is the declared count: 3000 for model 5, while model 6 falls back to its
    // 500 held points because -1 is not accepted.
    EXPECT_EQ(*footprints,
              (std::vector<ModelFootprint>{{5, 1000, 3000, 20000}, {6, 500, 500, 10000}}));

    auto [dtx, drx] = reply<Decimation>();
    run(r, cmd::DecimateScans{{{5, 400}, {6, 500}}, std::move(dtx)});
    auto thinned = drx.wait_for(std::chrono::seconds(1));
    ASSERT_TRUE(thinned);
    // The totals run over both models, 1000 + 500 points before and 400 + 500 after, but just one
    // model changed.
    EXPECT_EQ(*thinned, (Decimation{1500, 900, 1}));
    // 400 points kept: 20 bytes each and 64 per chunk; stride 3000 / 400 rounded up.
    ASSERT_EQ(r.residency.size(), 1u);
    // That is 8256 bytes. The stride comes from the 3000 declared points, 7.5 rounded up to 8; the
    // 1000 held points would have given 3.
    EXPECT_EQ(r.residency[0], (std::array<std::uint64_t, 4>{5, 400, 400 * 20 + 4 * 64, 8}));
    // The models are announced once for the command, although it named two of them.
    EXPECT_EQ(r.count("emit_models"), 1u);
}

TEST(RenderDispatch, SelfCheckCommandsGoToTheSelfChecks) {
    DispatchRenderer r;
    auto [tx, rx] = reply<std::expected<void, std::string>>();
    run(r, cmd::MarqueeSmoke{std::move(tx)});
    // What counts here is the hand-over to the self-checks; the test does not wait for an answer
    // on the receiver.
    EXPECT_EQ(r.take(), std::vector<std::string>{"self_check 56"});
}

} // namespace
} // namespace quovix::dispatch_test
