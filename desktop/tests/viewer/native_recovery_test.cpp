// The scene's rebuild after a lost device and for the rehearsal: what is queued again and with
// which model numbers, the refusals (graphics memory, system memory under the guard's reserve
// from a meminfo fixture, slow frames) with their advice and notices, the load queue's reset,
// a failed queueing told as a failure; and the renderer thread over renderers on the recording
// fake GPU with losses injected into the device: three restarts, then the give-up, the view
// carried across, and out-of-memory refusing the reload.
#include "system/gpu/testing.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/device/recovery.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "viewer/native_renderer/tools/tools.hpp"
#include "state/panel_state/registry.hpp"
#include "../support/fake_renderer.hpp"
#include "../support/notice_hub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The whole text, so a change of wording or of the backend's name shows up in the tests that
// compare it.
constexpr std::string_view RESTARTED =
    "The graphics device was lost; the viewer restarted on Vulkan and is reloading the models.";
// 8 GiB of memory make a commit reserve of 819 MB; these leave well above or below it.
constexpr std::uint64_t PLENTY_KB = 6ull << 20;
// 300 MiB in kB, under the 819 MB reserve, while the 6 GiB above is far over it.
constexpr std::uint64_t SHORT_KB = 300ull << 10;

// One call to the replaced enqueue function, comparable as a whole so that a test checks path,
// visibility, number and order in one go.
struct Queued {
    std::string path;
    bool hidden = false;
    std::optional<std::uint32_t> model;
    bool operator==(const Queued&) const = default;
};

// Builds the meminfo text the guard reads. Without a value the MemAvailable line is missing
// altogether, which is a different case from a value of zero.
std::string meminfo(std::optional<std::uint64_t> available_kb) {
    std::string text = "MemTotal:        8388608 kB\nMemFree:          100000 kB\n";
    if (available_kb) text += "MemAvailable:   " + std::to_string(*available_kb) + " kB\n";
    return text + "SwapTotal:             0 kB\nSwapFree:              0 kB\n";
}

// A file that cannot be opened gives an empty string, so a search for a log line then fails in the
// test that makes it.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Recovery works on process-wide flags, counters and the stored session, so the fixture clears
// them both before and after each test. It swaps the real surroundings for its own: a proc
// directory with a written meminfo, a log directory, and an enqueue function that records calls
// instead of loading models.
class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs side by side out of each other's files. A
        // parameterised test has a slash in its name, which makes this a nested path;
        // create_directories builds all its levels.
        root_ = fs::temp_directory_path() /
                ("quovix-recovery-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "proc");
        set_meminfo(PLENTY_KB);
        load::testing::set_proc_root(root_ / "proc");
        load::testing::reset_guard();
        ASSERT_TRUE(logging::install(root_ / "logs"));
        // Has to come before the application is set below, since the reset would clear it again.
        reset_flags();
        {
            // The load state's reset forgets the application the hub set.
            std::lock_guard lock(APP_HANDLE.mutex);
            APP_HANDLE.app = &hub.app();
        }
        recovery::testing::set_enqueue(
            [this](const std::string& path, bool hidden,
                   std::optional<std::uint32_t> model) -> std::expected<void, std::string> {
                // Stands for a queue that turns down one path; the refused call is not recorded in
                // queued.
                if (refuse_path && path == *refuse_path)
                    return std::unexpected(std::string("the load queue stopped"));
                queued.push_back({path, hidden, model});
                return {};
            });
    }
    void TearDown() override {
        // The recording function holds a pointer to this fixture, so it must be taken out before
        // the fixture is destroyed.
        recovery::testing::set_enqueue({});
        load::testing::set_proc_root({});
        load::testing::reset_guard();
        // The environment belongs to the process, so a frame time left here would be judged in the
        // tests that follow.
        unsetenv(std::string(recovery::FRAME_MS_ENV).c_str());
        logging::uninstall();
        reset_flags();
        fs::remove_all(root_);
    }
    // Puts the globals that the recovery reads or changes back to their starting values. The frame
    // cost ring is emptied by reading it, as a read drops the samples whatever it returns. The
    // session is cleared under its own mutex.
    static void reset_flags() {
        testing::reset_load_state();
        GPU_OUT_OF_MEMORY = false;
        RECOVERING = false;
        DEVICE_LOST = false;
        RENDER_FAILED = false;
        RECOVERY_ATTEMPTS = 0;
        MODEL_READY = false;
        load::REMESHING = false;
        load::FEDERATION_ACTIVE = false;
        load::NEXT_ORDER = 0;
        load::FRAME_TURN = 0;
        load::MODEL_COUNTER = 0;
        (void)profile::take_recent_frame_cost_ms();
        std::lock_guard lock(SESSION.mutex);
        SESSION.session.reset();
    }

    void set_meminfo(std::optional<std::uint64_t> available_kb) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the guard is reset and can look at it.
        std::ofstream(root_ / "proc" / "meminfo") << meminfo(available_kb);
        load::testing::reset_guard();
    }
    // Two models in the hub's registry; their records.
    std::vector<panel_state::ModelRecord> open_two() {
        for (const char* path : {"/models/house.ifc", "/models/annex.ifc"})
            EXPECT_TRUE(panel_state::register_federation_model(
                hub.app(), path, fs::path(path).filename().string(), 1.0, 1000, false));
        return models();
    }
    // Gives a copy of the records, so a list taken before a recovery can be compared with the
    // registry after it.
    std::vector<panel_state::ModelRecord> models() {
        return hub.state().with_hub([](panel_state::StateHub& h) { return h.models(); });
    }
    std::string log() {
        // Lines may still be waiting to be written, so the log is flushed before the file is read.
        logging::flush();
        return read_text(logging::file());
    }

    fs::path root_;
    test_support::NoticeHub hub;
    std::vector<Queued> queued;
    // The one path that the recording enqueue function refuses; unset, every path is accepted.
    std::optional<std::string> refuse_path;
};

TEST_F(Recovery, ALossWithNoModelOpenEndsTheRecoveryWithoutANotice) {
    recovery::recover_scene(&hub.app(), false);
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(hub.value("rendererRecovery"), (Json{{"active", false}, {"total", 0}}));
    EXPECT_EQ(hub.notice(), "");
    EXPECT_FALSE(RECOVERING);
    // The queue's epoch moves on even with nothing to reload, and the cleared epoch follows it, so
    // nothing is left waiting for a clear.
    EXPECT_EQ(QUEUE_EPOCH.load(), 1u);
    EXPECT_EQ(CLEARED_EPOCH.load(), 1u);
}

TEST_F(Recovery, EveryModelIsQueuedAgainUnderItsOwnNumber) {
    struct Case {
        bool rehearsal;
        std::string_view notice;
        std::string_view line;
    };
    for (const Case& c :
         {Case{false, RESTARTED, "native renderer: 2 model(s) queued again after the device loss"},
          Case{true, recovery::REHEARSAL_NOTICE,
               "native renderer: 2 model(s) queued again for the recovery rehearsal"}}) {
        SCOPED_TRACE(c.rehearsal ? "rehearsal" : "device loss");
        queued.clear();
        // Each round starts from the same state. This also forgets the application in APP_HANDLE,
        // which does no harm here because recover_scene is handed the application directly.
        testing::reset_load_state();
        panel_state::clear_federation_models(hub.app());
        const std::vector<panel_state::ModelRecord> records = open_two();
        ASSERT_EQ(records.size(), 2u);
        // A running load, the queue's counters and an epoch cleared ahead of the queue.
        auto running = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(CANCEL_FLAGS.mutex);
            // Stands for a load still in progress when the device goes. The test keeps its own
            // reference to the flag and later sees that the recovery raised it.
            CANCEL_FLAGS.loads.push_back({.model = 1, .cancel = running});
        }
        QUEUE_EPOCH = 3;
        // Deliberately ahead of the queue's epoch, which goes from 3 to 4. The recovery raises the
        // cleared epoch only if it is behind; setting it to 4 here would move it backwards.
        CLEARED_EPOCH = 10;
        load::NEXT_ORDER = 5;
        load::FRAME_TURN = 4;
        load::MODEL_COUNTER = 2;
        MODEL_READY = true;

        recovery::recover_scene(&hub.app(), c.rehearsal);

        // The number is the record's index plus one, so index 0 comes back as model 1. It is
        // passed explicitly because the model counter is reset to 0 and could not be relied on to
        // give the same numbers again.
        EXPECT_EQ(queued,
                  (std::vector<Queued>{{records[0].path, false, records[0].model_index + 1},
                                       {records[1].path, false, records[1].model_index + 1}}));
        EXPECT_TRUE(*running);
        EXPECT_EQ(QUEUE_EPOCH.load(), 4u);
        EXPECT_EQ(CLEARED_EPOCH.load(), 10u); // never lowered
        EXPECT_EQ(load::NEXT_ORDER.load(), 0u);
        EXPECT_EQ(load::FRAME_TURN.load(), 0u);
        EXPECT_EQ(load::MODEL_COUNTER.load(), 0u);
        // The old scene is gone, so readiness is withdrawn while RECOVERING stays set: the queued
        // models have yet to arrive.
        EXPECT_FALSE(MODEL_READY);
        EXPECT_TRUE(RECOVERING);
        EXPECT_TRUE(load::FEDERATION_ACTIVE);
        EXPECT_EQ(hub.value("rendererRecovery"), (Json{{"active", true}, {"total", 2}}));
        EXPECT_EQ(hub.notice(), c.notice);
        EXPECT_NE(log().find(c.line), std::string::npos);
        // A successful recovery keeps the registry as it is.
        EXPECT_EQ(models(), records);
    }
}

// One cause for refusing the reload, with the conditions to set up and the outcome to expect. The
// defaults describe a real loss with plenty of memory and no frame time, so each case names only
// what differs.
struct Refusal {
    std::string name;
    bool rehearsal = false;
    bool out_of_memory = false;
    std::optional<std::uint64_t> available_kb = PLENTY_KB;
    // Text for the FRAME_MS_ENV variable, which is left unset when this is empty.
    std::optional<std::string> frame_ms;
    std::string reason;
    // Whether the advice carries the kind "heavy". Low system memory does not, while exhausted
    // graphics memory and slow frames do.
    bool heavy = false;
    bool notice = false;
};

class RecoveryRefusal : public Recovery, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RecoveryRefusal, StopsTheReloadAndSaysWhy) {
    const Refusal& c = GetParam();
    const std::vector<panel_state::ModelRecord> records = open_two();
    set_meminfo(c.available_kb);
    GPU_OUT_OF_MEMORY = c.out_of_memory;
    if (c.frame_ms) setenv(std::string(recovery::FRAME_MS_ENV).c_str(), c.frame_ms->c_str(), 1);
    // Set beforehand so that the check below proves the refusal clears it, not merely that it was
    // never set.
    RECOVERING = true;

    recovery::recover_scene(&hub.app(), c.rehearsal);

    EXPECT_TRUE(queued.empty());
    EXPECT_FALSE(RECOVERING);
    // The flag is used up by the recovery that saw it; left set, it would refuse the reload after
    // the next loss as well.
    EXPECT_FALSE(GPU_OUT_OF_MEMORY);
    EXPECT_EQ(QUEUE_EPOCH.load(), 1u);
    EXPECT_EQ(CLEARED_EPOCH.load(), 1u);
    EXPECT_EQ(hub.value("rendererRecovery"), (Json{{"active", false}, {"total", 0}}));
    // Unlike a successful recovery, a refusal empties the registry. The advice therefore has to
    // carry the first model's path and the count of two.
    EXPECT_TRUE(models().empty());
    Json advice = {{"path", records[0].path}, {"models", 2}, {"reason", c.reason}};
    // The key is absent, not null or false, when the cause is not heavy; the advice is compared as
    // a whole, so an extra key would fail.
    if (c.heavy) advice["kind"] = "heavy";
    EXPECT_EQ(hub.value(MEMORY_ADVICE_KEY), advice);
    EXPECT_EQ(hub.notice(), c.notice ? std::string(recovery::MEMORY_NOTICE) : std::string());
    EXPECT_NE(log().find("native renderer: 2 model(s) not reopened: " + c.reason),
              std::string::npos);
}

// The two memory causes show a notice, the slow frames give only the advice. The rehearsal case
// shows that frame time is judged there too, and that 612.6 is rounded to 613 in the reason.
INSTANTIATE_TEST_SUITE_P(
    Causes, RecoveryRefusal,
    ::testing::Values(Refusal{.name = "GraphicsMemory",
                              .out_of_memory = true,
                              .reason = std::string(recovery::OUT_OF_MEMORY_REASON),
                              .heavy = true,
                              .notice = true},
                      Refusal{.name = "SystemMemoryBelowTheReserve",
                              .available_kb = SHORT_KB,
                              .reason = std::string(recovery::LOW_MEMORY_REASON),
                              .notice = true},
                      Refusal{.name = "SlowFrames",
                              .frame_ms = "500",
                              .reason = "gpu: the graphics device was reset at 500 ms per frame",
                              .heavy = true},
                      Refusal{.name = "SlowFramesInARehearsal",
                              .rehearsal = true,
                              .frame_ms = "612.6",
                              .reason = "gpu: the graphics device was reset at 613 ms per frame",
                              .heavy = true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Recovery, ARehearsalSkipsBothMemoryChecks) {
    open_two();
    // Together with the flag below, this sets both conditions that each refuse the reload after a
    // real loss.
    set_meminfo(SHORT_KB);
    GPU_OUT_OF_MEMORY = true;
    recovery::recover_scene(&hub.app(), true);
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_FALSE(GPU_OUT_OF_MEMORY); // taken all the same, so a later loss does not see it
    EXPECT_EQ(hub.notice(), recovery::REHEARSAL_NOTICE);
}

// An unknown amount lets the reload go ahead. The fixture's MemFree is about 98 MB, far below the
// reserve, so falling back to that figure would refuse the models and fail here.
TEST_F(Recovery, MemoryIsNotJudgedWithoutMemAvailable) {
    open_two();
    set_meminfo(std::nullopt);
    recovery::recover_scene(&hub.app(), false);
    EXPECT_EQ(queued.size(), 2u);
}

TEST_F(Recovery, TheMeasuredFrameCostJudgesUnlessTheSwitchReplacesIt) {
    open_two();
    // Three is the fewest samples for which the ring gives a median. At 700 ms it would refuse the
    // reload, so the two queued models show that the 20 ms of the variable was judged in its
    // place.
    for (int i = 0; i < 3; ++i) profile::record_frame_cost(std::chrono::milliseconds(700));
    setenv(std::string(recovery::FRAME_MS_ENV).c_str(), "20", 1);
    recovery::recover_scene(&hub.app(), false);
    EXPECT_EQ(queued.size(), 2u);

    unsetenv(std::string(recovery::FRAME_MS_ENV).c_str());
    // Three fresh samples, so the second recovery has a median however many the first one left. It
    // is 700 ms either way.
    for (int i = 0; i < 3; ++i) profile::record_frame_cost(std::chrono::milliseconds(700));
    recovery::recover_scene(&hub.app(), false);
    // Still the two from the first recovery: the second one, judged by the measured cost, added
    // none.
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_EQ(hub.value(MEMORY_ADVICE_KEY)["reason"],
              "gpu: the graphics device was reset at 700 ms per frame");
}

TEST_F(Recovery, APlacedCameraStaysWhereItIsWhileTheModelsComeBack) {
    open_two();
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "placed" : "not placed");
        // Cleared in each round, so a true result comes from this recovery and not from the one
        // before.
        load::REMESHING = false;
        {
            std::lock_guard lock(SESSION.mutex);
            SESSION.session = device::Session{};
            SESSION.session->camera.placed = placed;
        }
        recovery::recover_scene(&hub.app(), false);
        // The reload's framing is skipped exactly for a placed camera.
        EXPECT_EQ(load::REMESHING.load(), placed);
    }
    // Nothing queued, nothing to rebuild: the flag does not outlive the recovery.
    load::REMESHING = false;
    // From here on every model is refused. The session left by the loop has a placed camera, the
    // case in which REMESHING was raised.
    recovery::testing::set_enqueue(
        [](const std::string&, bool,
           std::optional<std::uint32_t>) -> std::expected<void, std::string> {
            return std::unexpected(std::string("no"));
        });
    recovery::recover_scene(&hub.app(), true);
    EXPECT_FALSE(load::REMESHING);
}

TEST_F(Recovery, AModelThatCannotBeQueuedIsSkipped) {
    const std::vector<panel_state::ModelRecord> records = open_two();
    refuse_path = records[0].path;
    recovery::recover_scene(&hub.app(), false);
    // The second model keeps its own number and does not move up into the place of the refused
    // one. One queued model is enough for RECOVERING to stay set and for the normal notice.
    EXPECT_EQ(queued, (std::vector<Queued>{{records[1].path, false, records[1].model_index + 1}}));
    EXPECT_TRUE(RECOVERING);
    EXPECT_EQ(hub.notice(), RESTARTED);
    const std::string text = log();
    EXPECT_NE(text.find("native renderer: could not queue /models/house.ifc again: the load "
                        "queue stopped"),
              std::string::npos);
    EXPECT_NE(text.find("native renderer: 1 model(s) queued again after the device loss"),
              std::string::npos);
}

TEST_F(Recovery, WhenNoModelCouldBeQueuedTheNoticeSaysSo) {
    struct Case {
        bool rehearsal;
        std::string notice;
    };
    for (const Case& c : {Case{false, recovery::not_reloaded_notice("Vulkan")},
                          Case{true, std::string(recovery::REHEARSAL_FAILED_NOTICE)}}) {
        SCOPED_TRACE(c.rehearsal ? "rehearsal" : "device loss");
        // Starts both rounds from the same two records, whatever the round before has left in the
        // registry.
        panel_state::clear_federation_models(hub.app());
        open_two();
        recovery::testing::set_enqueue(
            [](const std::string&, bool,
               std::optional<std::uint32_t>) -> std::expected<void, std::string> {
                return std::unexpected(std::string("no"));
            });
        recovery::recover_scene(&hub.app(), c.rehearsal);
        EXPECT_FALSE(RECOVERING);
        EXPECT_EQ(hub.value("rendererRecovery"), (Json{{"active", false}, {"total", 0}}));
        // The device loss and the rehearsal each have their own wording for this failure, and
        // neither may promise a reload that is not coming.
        EXPECT_EQ(hub.notice(), c.notice);
        EXPECT_EQ(hub.notice().find("is reloading"), std::string::npos);
    }
}

// ---- the renderer thread over renderers on the fake GPU, losses injected into the device ----

struct LossRun {
    // Filled by run, so the callbacks can send commands into the loop that is calling them.
    // Keeping the sender here also keeps the channel open for the whole run.
    std::optional<runtime::Sender<RenderCommand>> render_tx;
    // Messages from both the start error and the fallback hook, which share one handler.
    std::vector<std::string> errors;
    std::vector<std::string> notices; // after each recovery
    std::size_t created = 0;
    // Called on each new renderer before the thread gets it, with 0 for the first one. Tests use
    // it to set up a view and to inject the fault.
    std::function<void(NativeRenderer&, std::size_t run)> configure;
    std::function<void()> on_recover;          // after each recovery
    std::function<void(RendererOps&)> on_stop; // on the stop command, before it stops

    // Runs the renderer thread's body on the test's own thread and returns when the loop ends. The
    // callbacks run inside that call, so the vectors and counters need no lock. Only the hooks are
    // replaced; the recovery and the command dispatch are the real ones.
    void run(test_support::NoticeHub& hub) {
        auto [tx, rx] = runtime::channel<RenderCommand>();
        render_tx.emplace(std::move(tx));
        auto [model_tx, model_rx] = runtime::channel<ModelCommand>(2);
        thread::Start s{.render_inbox = std::move(rx),
                        .model_inbox = std::move(model_rx),
                        .layout = test_support::window_layout(320, 240),
                        .app_layout = false,
                        .hooks = {},
                        .clock = nullptr};
        thread::Hooks& h = s.hooks;
        // Called at the start and again for every restart, so created is the number of renderers
        // made. It is raised after configure, which therefore sees the count of earlier ones.
        h.create_renderer = [this](const layout::Layout& l)
            -> std::expected<std::unique_ptr<RendererOps>, std::string> {
            auto made = test_support::open_fake_renderer(l, CreateOptions{});
            if (!made) return std::unexpected(made.error());
            if (configure) configure(**made, created);
            ++created;
            return std::unique_ptr<RendererOps>(std::move(*made));
        };
        h.show_start_error = [this](const std::string& m) { errors.push_back(m); };
        h.fall_back_to_webview = h.show_start_error;
        h.recover_scene = [this, &hub](bool rehearsal) {
            recovery::recover_scene_for_app(rehearsal);
            // Read straight after the recovery, since a later one may replace the notice. A test's
            // on_recover runs after this and may already ask the loop to stop.
            notices.push_back(hub.notice());
            if (on_recover) on_recover();
        };
        h.handle_command = [this](RendererOps& ops, RenderCommand c) {
            // Runs before the command is dispatched, while the renderer can still be read.
            if (std::holds_alternative<command::Shutdown>(c) && on_stop) on_stop(ops);
            return dispatch::handle_command(ops, std::move(c));
        };
        h.replace_model_channel = [] {
            auto [tx, rx] = runtime::channel<ModelCommand>(2);
            // The move has to be written out: rx is a structured binding, which a return statement
            // does not move from by itself.
            return std::move(rx);
        };
        thread::body(std::move(s));
    }
};

TEST_F(Recovery, ThreeInjectedLossesRestartAndTheFourthGivesUp) {
    const std::vector<panel_state::ModelRecord> records = open_two();
    LossRun loss;
    // The first renderer's view; each later one is fresh, imports the record and is taken
    // again at its own loss, so the record at the end holds that view only if every one of
    // them carried it.
    loss.configure = [](NativeRenderer& r, std::size_t run) {
        if (run == 0) {
            r.apply_section(AnchoredPlane{.normal = {0, 0, 1}, .point = {0, 0, 1.5f}});
            r.handle_tool(0, tools::MODE_MEASURE);
            r.camera_state().yaw = 0.75f;
            r.camera_state().distance = 17.0f;
            r.set_camera_placed(true);
        }
        // Done for every renderer, not just the first, so each restart ends in another loss until
        // the thread gives up.
        gpu::testing::inject_fault(r.device(), gpu::testing::Fault::device_lost);
    };
    loss.run(hub);

    // The first renderer and three restarts. The fourth loss is still counted as an attempt, but
    // it creates no renderer and runs no recovery, hence four attempts against three notices.
    EXPECT_EQ(loss.created, 4u);
    EXPECT_EQ(loss.notices, std::vector<std::string>(3, std::string(RESTARTED)));
    EXPECT_EQ(loss.errors, (std::vector<std::string>{"The graphics device was lost repeatedly."}));
    EXPECT_TRUE(RENDER_FAILED);
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 4u);
    EXPECT_EQ(queued.size(), 6u); // both models after each of the three restarts
    const std::string text = log();
    EXPECT_NE(text.find("native renderer: restarting after a device loss (recovery 3/3)"),
              std::string::npos);
    std::lock_guard lock(SESSION.mutex);
    ASSERT_TRUE(SESSION.session);
    EXPECT_EQ(SESSION.session->tool, tools::MODE_MEASURE);
    EXPECT_TRUE(SESSION.session->section.anchor);
    EXPECT_TRUE(SESSION.session->camera.placed);
    // Only the first renderer was given these values, so 0.75 and 17 must have passed through
    // three later renderers to be here.
    ASSERT_TRUE(SESSION.session->camera.view);
    EXPECT_EQ(SESSION.session->camera.view->yaw, 0.75f);
    EXPECT_EQ(SESSION.session->camera.view->distance, 17.0f);
}

TEST_F(Recovery, TheRehearsalRebuildsTheSceneAndKeepsTheView) {
    const std::vector<panel_state::ModelRecord> records = open_two();
    // Must be set before the run starts. The test unsets it itself afterwards, because TearDown
    // clears only the frame time variable.
    setenv(std::string(thread::REHEARSAL_ENV).c_str(), "0", 1);
    LossRun run;
    // Filled only when the stop command is reached, so the check after the run also proves that
    // the loop got that far.
    std::optional<RendererFields> at_stop;
    run.configure = [](NativeRenderer& r, std::size_t) {
        r.fields().clash_markers = {{1, 2, 3}, {4, 5, 6}};
        r.fields().focus_pivot = device::SessionPoint{7, 8, 9};
        r.fields().labels = {LabelSpec{.model = 1, .express_id = 5, .text = "Door"}};
        r.apply_section(AnchoredPlane{.normal = {0, 0, 1}, .point = {0, 0, 1.5f}});
        r.camera_state().yaw = 0.5f;
        r.set_camera_placed(true);
    };
    // Stops the run once the rehearsal has rebuilt the scene, reading the renderer first. The
    // reload's loaders enter the new copy's elements at once, as this does: the clear of the old
    // scene must not take them.
    run.on_recover = [&run] {
        // Model 1 is the number under which the first record comes back, so this entry is in the
        // place a clear by model number would empty.
        entities::shared_entity_index()->write()->set_type(1, 5, "IfcOpeningElement");
        run.render_tx->send(RenderCommand{command::Shutdown{}});
    };
    std::string reloaded_type;
    run.on_stop = [&at_stop, &reloaded_type](RendererOps& ops) {
        {
            // The inner block releases the read access before the renderer's fields are touched.
            // If the entry is gone, the type stays empty and the comparison at the end fails.
            const auto index = entities::shared_entity_index()->read();
            if (const auto slot = index->slot_in(1, 5))
                reloaded_type = std::string(index->type_name(*slot));
        }
        // Copies just the fields under test, because the renderer belongs to the run and cannot be
        // read once that has returned.
        RendererFields& f = ops.fields();
        at_stop.emplace();
        at_stop->clash_markers = f.clash_markers;
        at_stop->focus_pivot = f.focus_pivot;
        at_stop->labels = f.labels;
    };
    run.run(hub);
    unsetenv(std::string(thread::REHEARSAL_ENV).c_str());

    // The rehearsal rebuilds the scene within the same renderer; it still counts as one recovery
    // attempt below.
    EXPECT_EQ(run.created, 1u);
    EXPECT_EQ(run.notices, std::vector<std::string>{std::string(recovery::REHEARSAL_NOTICE)});
    EXPECT_EQ(queued.size(), 2u);
    EXPECT_EQ(RECOVERY_ATTEMPTS.load(), 1u);
    EXPECT_TRUE(load::REMESHING); // the placed camera stays while the models come back
    ASSERT_TRUE(at_stop);
    EXPECT_EQ(at_stop->clash_markers, (std::vector<device::SessionPoint>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(at_stop->focus_pivot, (device::SessionPoint{7, 8, 9}));
    EXPECT_EQ(at_stop->labels.size(), 1u);
    EXPECT_EQ(reloaded_type, "IfcOpeningElement");
    // The record of the view is stored for a later loss, and the renderer kept its own.
    std::lock_guard lock(SESSION.mutex);
    ASSERT_TRUE(SESSION.session);
    EXPECT_EQ(SESSION.session->labels.size(), 1u);
    EXPECT_TRUE(SESSION.session->section.anchor);
}

TEST_F(Recovery, GraphicsMemoryRunningOutRefusesTheReload) {
    open_two();
    LossRun loss;
    // Only the first renderer runs out of memory. The second one is told to stop, which ends the
    // run; the sender is reached through loss because run fills it only after this callback is
    // set.
    loss.configure = [&loss](NativeRenderer& r, std::size_t run) {
        if (run == 0)
            gpu::testing::inject_fault(r.device(), gpu::testing::Fault::out_of_memory);
        else
            loss.render_tx->send(RenderCommand{command::Shutdown{}});
    };
    loss.run(hub);

    // The refusal concerns the models only: a second renderer is still made, and no error or
    // fallback is reported.
    EXPECT_EQ(loss.created, 2u);
    EXPECT_TRUE(loss.errors.empty());
    EXPECT_EQ(loss.notices, (std::vector<std::string>{std::string(recovery::MEMORY_NOTICE)}));
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(hub.value(MEMORY_ADVICE_KEY)["reason"], recovery::OUT_OF_MEMORY_REASON);
    EXPECT_EQ(hub.value(MEMORY_ADVICE_KEY)["kind"], "heavy");
    EXPECT_NE(log().find("gpu: graphics memory was exhausted; automatic model reload was stopped"),
              std::string::npos);
}

} // namespace
} // namespace quovix::native_renderer
