// The render command protocol and the senders on it: the three sending failures, the reply
// channels and their time-outs, the model inbox's capacity, the checks each sender makes before
// anything is sent, the camera pose sender's resize, the placement rebuild worker, and the BCF
// scene's checks.
#include "../support/view_commands_support.hpp"

#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quovix::view_test {
namespace {

namespace command = native_renderer::command;
using native_renderer::RenderCommand;
using Clock = std::chrono::steady_clock;

// The commands that reached an inbox of the test's own.
class Inbox {
public:
    // Installs the sending half as the process-wide render sender, so whatever the api functions
    // send lands here, with no renderer thread behind it to answer.
    Inbox() {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        rx_ = std::make_unique<runtime::Receiver<RenderCommand>>(std::move(rx));
    }
    // Takes the sender back out, so the next test does not send into a channel whose receiver went
    // with this object.
    ~Inbox() { api::set_render_tx(std::nullopt); }
    // Empties the queue without blocking. A second call returns just what was sent since the
    // first, which lets a loop count the commands of one case at a time.
    std::vector<RenderCommand> take() {
        std::vector<RenderCommand> out;
        while (auto c = rx_->try_recv()) out.push_back(std::move(*c));
        return out;
    }

private:
    std::unique_ptr<runtime::Receiver<RenderCommand>> rx_;
};

// The channels and the sender settings are process-wide, so they are reset on both sides of a
// test: before it against what an earlier test left, after it for the next one.
class Protocol : public ::testing::Test {
protected:
    void SetUp() override { api::testing::reset(); }
    void TearDown() override {
        api::testing::reset();
        native_renderer::protocol::clear_channels();
    }
};

TEST_F(Protocol, ASendWithoutARendererIsRefusedAndTheCommandDropped) {
    // The receiving half stays in the test while the sending half travels inside the command, so
    // the fate of the command shows at rx.
    auto [tx, rx] = runtime::oneshot<std::expected<native_renderer::CameraPoseV1, std::string>>();
    auto sent = api::send_render(command::CameraPoseGet{std::move(tx)});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "native renderer renderer is not running");
    // The reply sender went with the command: nobody will ever answer.
    auto got = rx.wait_for(std::chrono::seconds(5));
    ASSERT_FALSE(got);
    // The wait ends because the sender was destroyed, not because the five seconds ran out; the
    // two cases have different error values.
    EXPECT_EQ(got.error(), runtime::WaitError::dropped);
    // A renderer whose inbox is gone.
    { auto rx_gone = native_renderer::protocol::open_render_channel(); }
    // The receiver died at the end of the block above but the sender is still installed, hence
    // "stopped" here and not "is not running".
    EXPECT_EQ(api::send_render(command::Theme{true}).error(), "native renderer renderer stopped");
    EXPECT_EQ(api::camera_pose_get().error(), "native renderer renderer stopped");
}

TEST_F(Protocol, ARequestQueuedBehindShutdownGetsItsTimeOutAsSoonAsTheInboxGoes) {
    auto inbox = native_renderer::protocol::open_render_channel();
    // The closure owns the receiver, so it is destroyed when the thread ends. Were it left in the
    // test's scope, the queued request would survive the renderer and wait its full time.
    std::thread renderer([rx = std::move(inbox)]() mutable {
        while (auto c = rx.recv())
            if (std::holds_alternative<command::Shutdown>(*c)) break;
        // The inbox must outlive the loop for a moment: the pose request then queues in an open
        // channel that nobody reads any more, and is not refused at sending.
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the request queues
    }); // the inbox goes with the thread, and every command still queued in it
    // Sent first, so the loop breaks on it and never takes the pose request behind it.
    ASSERT_TRUE(api::send_render(command::Shutdown{}));
    const auto start = Clock::now();
    auto pose = api::camera_pose_get(); // waits 3 s at most
    const auto waited = Clock::now() - start;
    renderer.join();
    ASSERT_FALSE(pose);
    EXPECT_EQ(pose.error(), "native camera pose read timed out");
    // The bound lies below the 3 s limit, so passing it shows that losing the reply sender ended
    // the wait, after roughly the 50 ms sleep, although the error text is the time-out's.
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(Protocol, TheRendererThreadNeverAwaitsAReplyItself) {
    Inbox inbox;
    std::expected<native_renderer::CameraPoseV1, std::string> pose;
    std::expected<void, std::string> refresh;
    std::thread renderer([&] {
        // Marks the current thread as the renderer's for as long as the scope lives. A request
        // from here would wait for an answer that only this same thread could give.
        native_renderer::protocol::RendererThreadScope scope;
        EXPECT_TRUE(native_renderer::protocol::on_renderer_thread());
        pose = api::camera_pose_get();
        refresh = api::hub_graphics_refresh();
    });
    renderer.join();
    // The mark belongs to the thread and not to the process: the test's own thread does not carry
    // it. The results are read after the join, so the two threads do not race on them.
    EXPECT_FALSE(native_renderer::protocol::on_renderer_thread());
    EXPECT_EQ(pose.error(), api::REQUEST_ON_RENDERER_THREAD);
    EXPECT_EQ(refresh.error(), api::REQUEST_ON_RENDERER_THREAD);
    EXPECT_TRUE(inbox.take().empty()); // refused before sending: nothing queued to wait on
}

TEST_F(Protocol, TheModelInboxHoldsTwoAndIsReplacedWhole) {
    EXPECT_EQ(api::send_model(native_renderer::model_command::Remove{1}).error(),
              "native renderer renderer is not running");
    auto first = native_renderer::protocol::replace_model_channel();
    // Copies the sender under its mutex and lets the lock go before sending. The copy stays tied
    // to the first channel after the replacement below.
    auto tx = [] {
        std::lock_guard lock(native_renderer::MODEL_TX.mutex);
        return *native_renderer::MODEL_TX.tx;
    }();
    // try_send returns an error or nothing, so false means that the command was queued. Two fit,
    // and the third is turned away at once instead of blocking.
    EXPECT_FALSE(tx.try_send(native_renderer::model_command::Remove{1}));
    EXPECT_FALSE(tx.try_send(native_renderer::model_command::Remove{2}));
    EXPECT_EQ(tx.try_send(native_renderer::model_command::Remove{3}), runtime::SendError::full);
    // After a device loss the loaders feed a fresh channel; the old one's data goes with it.
    auto second = native_renderer::protocol::replace_model_channel();
    // Goes through the sender installed now, so it reaches the second channel even though the
    // first one is still full.
    ASSERT_TRUE(api::send_model(native_renderer::model_command::Remove{4}));
    auto got = second.try_recv();
    ASSERT_TRUE(got);
    // The first command out is 4 and not 1 or 2: nothing queued in the old channel was carried
    // over.
    EXPECT_EQ(std::get<native_renderer::model_command::Remove>(*got).model_id, 4u);
}

// --- The senders' checks ---------------------------------------------------------------------

TEST_F(Protocol, ScreenshotPathsAreTrimmedAndOtherwiseUnchanged) {
    ViewRenderer renderer;
    // Shortens the waits for this test; they are put back at its end so that later tests run with
    // the usual ones.
    api::testing::set_waits(std::chrono::milliseconds(500));
    auto shot = api::screenshot(" a.PNG ");
    ASSERT_TRUE(shot) << shot.error();
    auto got = renderer.received(1);
    ASSERT_EQ(got.size(), 1u);
    // The outer blanks are gone while the upper-case extension stays as typed.
    EXPECT_EQ(got[0].path, "a.PNG");
    api::testing::reset_waits();
}

TEST_F(Protocol, SendersRefuseWhatTheRendererCouldNotDoAndSendNothing) {
    // A live inbox is needed even for the refusals: without one, an error could come from the
    // missing renderer instead of the check.
    Inbox inbox;
    struct Case {
        std::string name;
        std::function<std::expected<void, std::string>()> call;
        std::string error; // empty: sent
    };
    const std::vector<Case> cases = {
        {"box 0.005 thick",
         [] {
             // Only y is too thin, 0.005, so one short axis is enough to refuse the box. The case
             // with 0.01 below is the limit itself and passes.
             return api::clip_explicit({0, 0, 0}, {1, 0.005f, 1});
         },
         "Invalid crop bounds"},
        {"box reversed",
         [] {
             // Reversed corners are refused here and not put in order, unlike those of
             // frame_bounds.
             return api::clip_explicit({1, 1, 1}, {0, 0, 0});
         },
         "Invalid crop bounds"},
        {"box 0.01 thick",
         [] {
             return api::clip_explicit({0, 0, 0}, {1, 0.01f, 1});
         },
         ""},
        {"box not finite",
         [] {
             // An infinite side is thicker than any minimum, so the thickness test alone would let
             // it through.
             return api::clip_explicit({0, 0, 0}, {1, std::numeric_limits<float>::infinity(), 1});
         },
         "Invalid crop bounds"},
        {"frame not finite",
         [] {
             return api::frame_bounds({std::numeric_limits<float>::quiet_NaN(), 0, 0}, {1, 1, 1});
         },
         "native frame bounds must be finite"},
        {"overlay of 7", [] { return api::clash_overlay(std::vector<float>(7, 1.0f)); },
         "native clash overlay must be a line list (six floats per segment)"},
        {"overlay not finite",
         [] {
             // Six floats make one whole segment, so the length is right and only the infinity at
             // index 4 can cause the refusal.
             std::vector<float> v(6, 1.0f);
             v[4] = std::numeric_limits<float>::infinity();
             return api::clash_overlay(v);
         },
         "native clash overlay must be finite"},
        {"unknown tool", [] { return api::tool("lasso"); }, "unknown native tool action: lasso"},
        {"unknown measurement", [] { return api::tool("measure_Distance"); },
         "Unknown measurement: measure_Distance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = c.call();
        // Success is turned into an empty string, the same mark the table uses for a call that is
        // sent.
        EXPECT_EQ(done ? "" : done.error(), c.error);
        // Checks both directions: an accepted call queues exactly one command, a refused one none.
        // Taking them also empties the inbox for the next case.
        EXPECT_EQ(inbox.take().size(), c.error.empty() ? 1u : 0u);
    }
}

TEST_F(Protocol, FramesAndOverlaysArriveAsTheRendererUsesThem) {
    Inbox inbox;
    // x (4, 1) and z (3, 0) come reversed while y (-1, 2) is in order, so sorting whole corners
    // would not do: the result is min (1, -1, 0) and max (4, 2, 3).
    ASSERT_TRUE(api::frame_bounds({4, -1, 3}, {1, 2, 0})); // corners swapped per axis
    ASSERT_TRUE(api::clash_overlay({}));                   // clears
    ASSERT_TRUE(api::clash_overlay(std::vector<float>{0, 0, 0, 1, 2, 3}));
    auto got = inbox.take();
    ASSERT_EQ(got.size(), 3u);
    const auto& frame = std::get<command::FrameBounds>(got[0]);
    EXPECT_EQ(frame.min, (native_renderer::Vec3{1, -1, 0}));
    EXPECT_EQ(frame.max, (native_renderer::Vec3{4, 2, 3}));
    // An empty list is still sent as a command, since that is how the overlay on screen gets
    // cleared.
    EXPECT_TRUE(std::get<command::ClashOverlay>(got[1]).points.empty());
    EXPECT_EQ(std::get<command::ClashOverlay>(got[2]).points,
              (std::vector<native_renderer::Vec3>{{0, 0, 0}, {1, 2, 3}}));
}

TEST_F(Protocol, ToolWordsSendTheirActionAndArgument) {
    // Each row is the word, the action number and the argument. The numbers are written out so
    // that a renumbering on the sending side shows up here.
    const std::vector<std::tuple<std::string, int, int>> words = {
        {"select", 0, 0},
        {"marquee", 0, 1},
        {"section_pick", 0, 2},
        {"section_two_points", 0, 3},
        {"measure", 0, 4},
        {"measure_distance", 1, 0},
        {"measure_angle2", 1, 9},
        {"finish_measure", 2, 0},
        {"selection_dimensions", 3, 0},
        {"clear_measure", 4, 0},
        {"fit", 5, 0},
        {"fit_all", 5, 1},
        {"fit_selection", 7, 0},
        {"view_front", 8, 0},
        {"view_bottom", 8, 5},
    };
    for (const auto& [word, action, argument] : words) {
        SCOPED_TRACE(word);
        // Only builds the command and sends nothing, so this test needs no inbox.
        auto tool = api::tool_command(word);
        ASSERT_TRUE(tool) << tool.error();
        // The casts are needed because list initialisation does not allow narrowing an int
        // variable to a byte.
        EXPECT_EQ(*tool, (command::Tool{std::uint8_t(action), std::uint8_t(argument)}));
    }
}

// --- The camera pose sender ------------------------------------------------------------------

TEST_F(ViewCommands, APoseTheWindowCannotReachIsRefusedAndNothingIsSent) {
    ViewRenderer renderer;
    // The pose needs a window of 888 x 724 with the layout around the viewport. The width fits
    // into 900 but the height does not fit into 700, so one axis falling short is enough.
    window_.largest = native_renderer::layout::WindowSize{900, 700}; // 800 x 600 needs more
    const auto start = Clock::now();
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", valid_pose()}}),
              "native viewport did not reach the camera pose size");
    // The sender gives the window about two seconds to reach the size before it gives up. The
    // bound is a little lower to leave room for timing.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
    // The resize is asked for once; the waiting does not repeat it.
    EXPECT_EQ(window_.resizes, 1);
    EXPECT_TRUE(renderer.settled().empty());
}

TEST_F(ViewCommands, APoseResizesTheWindowToItsViewportFirst) {
    ViewRenderer renderer;
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", valid_pose()}}), "ok null");
    // The app layout's rails (44 + 44) and strips (48 + 44 + 32) around 800 x 600.
    EXPECT_EQ(window_.size(), (native_renderer::layout::WindowSize{888, 724}));
    auto got = renderer.settled();
    ASSERT_EQ(got.size(), 1u);
    // The record arrives after the resize with the pose unchanged: the window's larger size does
    // not leak into it.
    EXPECT_EQ(got[0].pose, valid_pose_record());
    // Without the viewer window nothing is sent either.
    native_renderer::layout::set_viewer_window(nullptr);
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", valid_pose()}}),
              "native renderer window is not running");
    EXPECT_TRUE(renderer.settled().empty());
}

TEST_F(ViewCommands, APoseIsSentAgainWhileTheRendererHasNotTakenTheNewSize) {
    // This renderer is played by hand because it has to refuse first and accept later.
    auto inbox = native_renderer::protocol::open_render_channel();
    std::atomic<int> tries{0};
    std::thread renderer([&, rx = std::move(inbox)]() mutable {
        while (auto c = rx.recv()) {
            auto* set = std::get_if<command::CameraPoseSet>(&*c);
            // Other commands are skipped, so only pose attempts are counted.
            if (!set) continue;
            // Tries 1 and 2 are answered with the size mismatch and try 3 succeeds. The sender has
            // to treat that error as a reason to send again, not as the final result.
            if (++tries < 3)
                set->answer.send(std::unexpected(
                    std::string("native viewport is 640x480, camera pose requires 800x600")));
            else
                set->answer.send({});
        }
    });
    EXPECT_EQ(result("native_spike_camera_pose_set", {{"pose", valid_pose()}}), "ok null");
    EXPECT_EQ(tries, 3);
    // Must come before the join: dropping the sender is what makes recv return nothing and ends
    // the loop. In the other order the join would never return.
    native_renderer::protocol::clear_channels();
    renderer.join();
}

TEST_F(ViewCommands, APoseOrSceneNamingAKeyTwiceIsRefusedWhole) {
    ViewRenderer renderer;
    std::string pose = valid_pose().dump();
    // Position 1 is just behind the opening brace, so the text now holds "version" twice. A Json
    // object could not carry this, as it keeps one value per key.
    pose.insert(1, "\"version\":1,");
    EXPECT_EQ(result("native_spike_camera_pose_set", Json::parse("{\"pose\":" + pose + "}")),
              "ok null"); // parsed by the test, the repetition is gone; as the page sends it:
    // JsonText passes the text on unparsed, so the repeated key reaches the command's own reader.
    auto c = shell_.invoke_as(kMain, "native_spike_camera_pose_set",
                              ipc::JsonText{"{\"pose\":" + pose + "}"});
    ASSERT_TRUE(shell_.run_until([&] { return c->answered; }));
    EXPECT_EQ(outcome(*c), "member \"version\" given twice in the object at /pose");
    // The same rule one level up: the key is repeated in the scene itself, and the error names
    // /scene while the one above names /pose.
    auto s = shell_.invoke_as(kMain, "native_bcf_apply",
                              ipc::JsonText{"{\"scene\":{\"camera\":" + valid_pose().dump() +
                                            ",\"lines\":[],\"lines\":[]}}"});
    ASSERT_TRUE(shell_.run_until([&] { return s->answered; }));
    EXPECT_EQ(outcome(*s), "member \"lines\" given twice in the object at /scene");
    auto got = renderer.settled();
    EXPECT_EQ(got.size(), 1u); // only the first, parsed by the test
}

// --- The placement rebuild worker ------------------------------------------------------------

TEST(PlacementRebuild, ABurstOfChangesRebuildsAtMostTwiceOnItsOwnThread) {
    std::atomic<int> rebuilds{0};
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::string thread_name;
    // The three callbacks are the rebuild, the question whether loads are pending (null here,
    // which counts as none) and whether a renderer is running.
    api::set_placement_rebuild({[&]() -> native_renderer::Status {
                                    char name[16] = {};
                                    // Linux thread names take at most 16 bytes including the
                                    // terminating zero, so this buffer holds any of them.
                                    pthread_getname_np(pthread_self(), name, sizeof name);
                                    {
                                        std::lock_guard lock(mutex);
                                        thread_name = name;
                                    }
                                    ++rebuilds;
                                    // Holds the first rebuild open while the burst goes on, so the
                                    // later changes meet a busy worker.
                                    while (!release)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                    return {};
                                },
                                nullptr, [] { return true; }});
    std::vector<panel_state::ModelRecord> models(1);
    models[0].id = "m0";
    models[0].model_index = 0;
    // tx runs from 1 to 10, so each call brings a placement that differs from the last. Changes
    // made during a rebuild collapse into one further run, hence 1 + 1 = 2 at most; a worker that
    // starts late may need just one.
    for (int i = 0; i < 10; ++i) {
        const Json map{
            {"m0", {{"tx", i + 1}, {"ty", 0}, {"tz", 0}, {"rx", 0}, {"ry", 0}, {"rz", 0}}}};
        api::hub_model_placements(models, map);
    }
    release = true;
    // Leaves time for a second rebuild, and for a third that must not happen, before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(rebuilds, 1);
    EXPECT_LE(rebuilds, 2);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(thread_name, "native-placemen"); // the kernel keeps 15 bytes of the name
    }
    // The callbacks hold references to this test's locals, so they are taken out before those
    // locals go.
    api::set_placement_rebuild({});
    // The placements are kept outside the test, and the next one uses the id m0 again.
    panel_state::model_placement::testing::reset();
}

TEST(PlacementRebuild, WaitsOutPendingLoadsAndDropsTheWakeWithoutARenderer) {
    std::atomic<int> rebuilds{0};
    std::atomic<bool> busy{true};
    std::atomic<bool> running{false};
    api::set_placement_rebuild({[&]() -> native_renderer::Status {
                                    ++rebuilds;
                                    return {};
                                },
                                [&] { return busy.load(); }, [&] { return running.load(); }});
    std::vector<panel_state::ModelRecord> models(1);
    models[0].id = "m0";
    // Only tx varies, so a new value is what makes a call a change.
    auto place = [&](int tx) {
        api::hub_model_placements(
            models,
            Json{{"m0", {{"tx", tx}, {"ty", 0}, {"tz", 0}, {"rx", 0}, {"ry", 0}, {"rz", 0}}}});
    };
    // That something does not happen can only be seen by waiting, so a fixed pause stands in for a
    // condition.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    // Loads pending: it waits; once they are done, no renderer takes model data: no rebuild.
    place(1);
    settle();
    EXPECT_EQ(rebuilds, 0);
    // No new change comes with this. The worker waiting since place(1) sees by itself that the
    // loads are done, then finds no renderer and lets the wake go.
    busy = false;
    settle();
    EXPECT_EQ(rebuilds, 0);
    // With a renderer the next change rebuilds.
    running = true;
    place(2);
    settle();
    // Exactly one: the wake dropped earlier was not saved up and added to this one.
    EXPECT_EQ(rebuilds, 1);
    api::set_placement_rebuild({});
    panel_state::model_placement::testing::reset();
}

TEST(PlacementRebuild, AFailedRebuildIsANotice) {
    shell::TestShell shell;
    shell.install_main_poster();
    auto state = panel_state::manage(shell.app());
    std::vector<std::string> notices;
    {
        // The failure arises on the worker thread, which has no shell of its own; the handle set
        // here is how the notice finds this test's app. The mutex guards it against that thread.
        std::lock_guard lock(native_renderer::APP_HANDLE.mutex);
        native_renderer::APP_HANDLE.app = &shell.app();
    }
    std::atomic<bool> done{false};
    api::set_placement_rebuild({[&]() -> native_renderer::Status {
                                    done = true;
                                    return std::unexpected(std::string("out of memory"));
                                },
                                nullptr, [] { return true; }});
    std::vector<panel_state::ModelRecord> models(1);
    models[0].id = "m0";
    models[0].model_index = 0;
    api::hub_model_placements(
        models, Json{{"m0", {{"tx", 7}, {"ty", 0}, {"tz", 0}, {"rx", 0}, {"ry", 0}, {"rz", 0}}}});
    // Runs the shell's loop until the notice is in the hub, because it arrives from another
    // thread. Its text is a fixed beginning followed by the error the rebuild returned.
    ASSERT_TRUE(shell.run_until([&] {
        auto notice =
            state->with_hub([](panel_state::StateHub& hub) { return hub.value("notice"); });
        return notice &&
               notice->value("text", "") == "Model placement could not be displayed: out of memory";
    }));
    EXPECT_TRUE(done);
    // The callbacks go first, so that no rebuild starts while the state it reports to is taken
    // down.
    api::set_placement_rebuild({});
    panel_state::model_placement::testing::reset();
    native_renderer::testing::reset_load_state();
    panel_state::unmanage(shell.app());
}

// --- The BCF scene's checks ------------------------------------------------------------------

TEST(BcfSceneChecks, RunInOrderAndNameTheFirstFault) {
    using native_renderer::BcfScene;
    using native_renderer::Vec3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Makes n images of one pixel. 33 of them are far below 32 MiB in size and still refused with
    // that message, so the number of bitmaps has a limit of its own, 32.
    auto tiny = [](int n) {
        return std::vector<native_bitmap::SceneBitmap>(
            n, native_bitmap::SceneBitmap::from_text(R"({"widthPx":1,"heightPx":1})"));
    };
    // The points are finite, so only their number matters: 3 fails as an odd count, 100,000 is the
    // largest accepted, and 100,002 is even and fails on the limit alone.
    auto points = [](std::size_t n) { return std::vector<Vec3>(n, Vec3{1, 2, 3}); };
    struct Case {
        std::string name;
        std::function<void(BcfScene&)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"camera only", [](BcfScene&) {}, ""},
        {"the camera's fault first",
         [&](BcfScene& s) {
             // Two faults at once, a wrong version and an odd number of line points. The camera's
             // message has to win, which fixes the order of the checks.
             s.camera.version = 2;
             s.lines = points(3);
         },
         "camera pose version must be 1"},
        {"32 tiny bitmaps", [&](BcfScene& s) { s.bitmaps = tiny(32); }, ""},
        {"33 tiny bitmaps", [&](BcfScene& s) { s.bitmaps = tiny(33); },
         "BCF bitmaps exceed 32 MiB"},
        {"one bitmap over 32 MiB",
         [](BcfScene& s) {
             // At four bytes a pixel 4096 x 2048 is exactly 32 MiB, and one more column adds 2048
             // x 4 = 8,192 bytes. The size is taken from the stated width and height, as the text
             // holds no image data.
             s.bitmaps = {
                 native_bitmap::SceneBitmap::from_text(R"({"widthPx":4097,"heightPx":2048})")};
         },
         "BCF bitmaps exceed 32 MiB"},
        {"3 line points", [&](BcfScene& s) { s.lines = points(3); }, "Invalid BCF lines"},
        {"100,000 line points", [&](BcfScene& s) { s.lines = points(100000); }, ""},
        {"100,002 line points", [&](BcfScene& s) { s.lines = points(100002); },
         "Invalid BCF lines"},
        {"a line point not finite",
         [&](BcfScene& s) {
             // Two points make a valid segment, so the NaN in the second one is the only fault.
             s.lines = points(2);
             s.lines[1][2] = nan;
         },
         "Invalid BCF lines"},
        {"origin not finite",
         [](BcfScene& s) { s.origin[0] = std::numeric_limits<double>::infinity(); },
         "BCF origin is invalid"},
        {"plane without a normal",
         [](BcfScene& s) {
             // The first three numbers are the normal. With all of them zero the plane has no
             // direction, whatever the fourth says.
             s.plane = std::array<float, 4>{0, 0, 0, 1};
         },
         "BCF clipping plane is invalid"},
        {"clip box flat on one axis",
         [](BcfScene& s) {
             // y runs from 0 to 0 while x and z have a length, so a single flat axis makes the box
             // invalid.
             s.clip_box = std::array<Vec3, 2>{Vec3{0, 0, 0}, Vec3{1, 0, 1}};
         },
         "BCF clip box is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new valid scene for each case, so an edit cannot carry over into the next and the
        // error belongs to that edit alone.
        BcfScene scene;
        scene.camera = valid_pose_record();
        c.edit(scene);
        auto checked = native_renderer::validate(scene);
        EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
}

TEST(CameraPoseText, AKeyGivenTwiceIsTheReadersError) {
    std::string text = valid_pose().dump();
    // Puts a second "eye" at the front of the object. The pose is the whole text here, so the
    // error's path is the root, "/".
    text.insert(1, "\"eye\":[0,0,0],");
    auto pose = native_renderer::camera_pose_from_text(text);
    ASSERT_FALSE(pose);
    EXPECT_EQ(pose.error(), "member \"eye\" given twice in the object at /");
    // The same text without the insertion is accepted, so it was the repetition that got it
    // refused.
    EXPECT_TRUE(native_renderer::camera_pose_from_text(valid_pose().dump()));
}

} // namespace
} // namespace quovix::view_test
