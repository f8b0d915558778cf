// One load job from admission to its statistics record, run by the real queue against a fake
// renderer thread on MODEL_TX, fake loaders set through the loader table, the machine's memory
// read from /proc fixture files and fresh XDG folders: the model ids, the outcomes and their
// records, the notices the user reads (and the ones a cancel must not give), the point-cloud
// lock, the sampler that cannot start, the brake, and the pieces the loaders share.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/job.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/registry.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/saves_support.hpp"
#include "../support/fake_model_thread.hpp"
#include "../support/load_queue_guard.hpp"
#include "../support/notice_hub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::load_job_test {
namespace {

namespace nr = native_renderer;
namespace load = native_renderer::load;
using load_test::WorkersStoppedFirst;
namespace mc = native_renderer::model_command;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using env_test::ScopedEnv;

// Upper bound for the waits in these tests. A wait returns as soon as its condition holds, so the
// full ten seconds pass only when something has already gone wrong.
constexpr auto PATIENCE = 10s;
constexpr std::uint64_t MiB = 1048576;

// A /proc/meminfo without swap, the figures in MiB.
std::string meminfo(std::uint64_t total_mb, std::uint64_t avail_mb) {
    // The kernel's file counts in kB, so each MiB figure is multiplied by 1024: 16 * 1024 MiB is
    // written as 16777216 kB. MemFree is a fixed number that has no relation to the two arguments.
    return "MemTotal:       " + std::to_string(total_mb * 1024) +
           " kB\nMemFree:          123456 kB\nMemAvailable:   " + std::to_string(avail_mb * 1024) +
           " kB\nSwapTotal:      0 kB\nSwapFree:       0 kB\n";
}

// Waits up to PATIENCE for `done`, looking every millisecond.
template <class F>
bool eventually(F done) {
    // The condition is looked at before the clock, so one that already holds returns at once, even
    // with no time left. `done` runs on the calling thread with no lock held and must take
    // whatever lock its data needs.
    const auto until = Clock::now() + PATIENCE;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Polls the load's cancel flag as a loader does; false when it was never set.
bool await_cancel(const load::LoadArgs& args) {
    // The wait is bounded so that a cancel that does not arrive fails the caller's EXPECT_TRUE
    // instead of leaving a worker stuck in its loader.
    return eventually([&] { return args.cancel->load(); });
}

// The loaders, counters, slots, channels and probes are process-wide, so the fixture puts them
// back both before and after each test. Records arrive on worker threads and are kept under
// mutex_; the test thread reads copies.
class LoadJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(dir_ / "proc" / "self");
        // 12 GiB available out of 16 GiB is far above the 492 MB brake, so a load ends early for
        // lack of memory only where a test lowers these figures or sets a video memory probe.
        set_machine(meminfo(16 * 1024, 12 * 1024));
        // The fields are page counts, the first two being total size and resident size: 1000 and
        // 25 pages.
        put(dir_ / "proc" / "self" / "statm", "1000 25 10 1 0 50 0\n");
        // This must come before the settings below, because it also clears the worker count, the
        // hooks of the guard and the channels that they set up.
        reset();
        load::testing::set_proc_root(dir_ / "proc");
        load::testing::set_wait_scale(0.02);
        // With one worker the jobs run in the order they were queued, which the tests comparing a
        // whole command list depend on. The point-cloud test raises the number to let loads
        // overlap.
        load::testing::set_worker_count(1);
        // The hook runs on the worker's thread and captures the fixture, so the workers have to be
        // stopped before the fixture's members go. The lock is dropped before the notify so that
        // the woken test thread can take it straight away.
        load::set_guard_hooks({.record_stats = [this](const load::ModelStats& s) {
            {
                std::lock_guard lock(mutex_);
                stats_.push_back(s);
            }
            cv_.notify_all();
        }});
        load::set_job_runner(load::run_load_job);
        // Created after reset(), which clears the protocol channels and would take away the one
        // this fake thread listens on.
        renderer_.emplace();
        hub_.emplace();
    }
    void TearDown() override {
        // The workers stop first: a job still running could use the renderer, the hub or stats_,
        // all of which are about to be destroyed.
        load::testing::stop_queue();
        hub_.reset();
        renderer_.reset();
        load::set_job_runner({});
        // Only some tests install logging. Taking it down here also covers a test that a failed
        // ASSERT ended early.
        if (logging::installed()) logging::uninstall();
        reset();
        load::testing::set_proc_root({});
    }
    static void reset() {
        // Everything after this line changes globals that a running worker may read. TearDown has
        // already stopped the queue when it gets here, so stopping has to work twice in a row.
        load::testing::stop_queue();
        load::testing::set_worker_count(std::nullopt);
        load::testing::set_cleared_scene_wait(std::nullopt);
        load::testing::reset_entry_state();
        load::testing::reset_loaders();
        load::testing::set_done_wait(std::nullopt);
        load::testing::reset_frame_times();
        load::testing::reset_guard();
        load::testing::reset_estimator();
        load::testing::fail_sampler_spawn(false);
        renderer_settings::testing::reset();
        nr::protocol::clear_channels();
        nr::testing::reset_load_state();
        nr::testing::reset_model_state();
        // Held to the end of the function, so it covers the reset of the probe. With no probe set,
        // a test starts without any figure for video memory.
        std::lock_guard lock(nr::VRAM_PROBE.mutex);
        nr::VRAM_PROBE.probe.reset();
    }

    // Written whole and renamed into place, so a sampler running meanwhile never reads half.
    void put(const fs::path& path, const std::string& text) {
        // The temporary file lies in the same folder as its target, which keeps the rename within
        // one filesystem, where it replaces the old file in a single step.
        const fs::path temp = path.string() + ".new";
        saves_test::write_file(temp, text);
        fs::rename(temp, path);
    }
    void set_machine(const std::string& text) { put(dir_ / "proc" / "meminfo", text); }
    std::string file(const std::string& name, std::uintmax_t bytes = 16) {
        const fs::path path = dir_ / "models" / name;
        fs::create_directories(path.parent_path());
        saves_test::write_file(path, "ISO-10303-21;\n");
        // The header is 14 bytes long. The default of 16 adds two zero bytes, and 3 * MiB gives a
        // file of exactly that size without writing its content. The fake loaders do not read it,
        // so the same text serves every extension.
        fs::resize_file(path, bytes);
        return path.string();
    }
    std::vector<load::ModelStats> wait_stats(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The result of the wait is ignored: after a timeout the records that did arrive are
        // returned, so callers check the size before they index. More than `count` records may
        // come back too.
        cv_.wait_for(lock, PATIENCE, [&] { return stats_.size() >= count; });
        return stats_;
    }
    std::vector<load::ModelStats> stats() {
        std::lock_guard lock(mutex_);
        return stats_;
    }
    static bool wait_idle() {
        // A job's record can arrive before the job has given back its slot and cancel flag, so
        // tests that check those wait for this as well. A worker may still be busy draining the
        // queue when the count reaches zero.
        return eventually([] { return nr::PENDING_JOBS.load() == 0; });
    }
    std::vector<std::string> commands() { return renderer_->commands(); }
    bool saw(const std::string& command) {
        const auto seen = commands();
        // The whole text has to match: "Failed #1" does not find "Failed #1: no IFC header".
        return std::ranges::find(seen, command) != seen.end();
    }
    // Registers `path` in the hub as the file-opening code does before it queues the load.
    void register_model(const std::string& path) {
        // A failed ASSERT here leaves only this helper, not the test that called it. A test that
        // later expects the entry to be gone therefore checks first that it was there.
        ASSERT_TRUE(panel_state::register_federation_model(
            hub_->app(), path, fs::path(path).filename().string(), 0.0, 0, false));
    }
    bool registered(const std::string& path) {
        for (const auto& m : hub_->value("models"))
            if (m.value("path", "") == path) return true;
        return false;
    }
    std::string log_text() {
        // Lines still buffered by the logger would be missing from the file without this. The test
        // must have installed logging beforehand.
        logging::flush();
        return saves_test::read_file(logging::file());
    }
    static load::LoadSlotState slots() {
        // The lock lasts until the return value has been copied, so the caller gets figures that
        // belong to one moment.
        std::lock_guard lock(load::LOAD_SLOTS);
        return load::LOAD_SLOT_STATE;
    }
    static std::size_t cancel_flags() {
        // A job adds its flag to this list and has to take it out again however it ends, so tests
        // expect zero once the queue is idle.
        std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
        return nr::CANCEL_FLAGS.loads.size();
    }
    static std::size_t done_records() {
        // The renderer side leaves a record here when a model finishes or fails, and the waiting
        // job takes it. One left over after the job has ended would mean that nobody collected it.
        std::lock_guard lock(nr::MODEL_DONE.mutex);
        return nr::MODEL_DONE.records.size();
    }

    // Declared first because the environment members below build their values from it. Members are
    // destroyed in reverse order, so the variables are restored before the folder is removed.
    saves_test::ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").string()};
    // No value is given for this variable and the next, so settings in the environment of whoever
    // runs the tests cannot change what the guard decides.
    ScopedEnv guard_{std::string(load::GUARD_ENV), std::nullopt};
    ScopedEnv reserve_{std::string(load::RESERVE_ENV), std::nullopt};
    // Optional so that SetUp can create it after the reset, TearDown can destroy it before the
    // globals are cleared, and a test can drop it to run without a renderer.
    std::optional<test_support::FakeModelThread> renderer_;
    std::optional<test_support::NoticeHub> hub_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<load::ModelStats> stats_;
};

// A loader that finishes its model at once.
void finish(const load::LoadArgs& args) {
    args.sender.send(mc::Finished{.model_id = args.model});
}

// ---- model ids and what the loader is handed ------------------------------------------------

TEST_F(LoadJob, APresetIdRaisesTheCounterAndTheNextJobDrawsTheOneAfter) {
    // Guards `handed`, which the loader fills on the worker's thread.
    std::mutex m;
    std::vector<load::LoadArgs> handed;
    load::set_loaders({.ifc = [&](const load::LoadArgs& args) {
        {
            std::lock_guard lock(m);
            handed.push_back(args);
        }
        finish(args);
    }});
    // The counter holds 3 and the first job brings its own id, 5, which lifts the counter to 5.
    // The second job has none and draws 6.
    load::MODEL_COUNTER = 3;
    const std::string a = file("a.ifc", 3 * MiB), b = file("b.ifc");
    // These two variables are read back from the loader's arguments below: "highest" arrives as
    // detail 4 and "0" as queries switched off.
    ScopedEnv detail(std::string(load::DETAIL_ENV), "highest");
    ScopedEnv queries(std::string(load::QUERIES_ENV), "0");
    // The worker reads the environment as the queue drains, after the waits below have seen no
    // job pending: it stops before the variables go back.
    const WorkersStoppedFirst stopped;
    ASSERT_TRUE(load::enqueue_job_as(a, false, 5u));
    // The first job is finished before the second is queued, so the counter has been raised by the
    // time the second id is drawn.
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(load::enqueue_job_as(b, false, std::nullopt));
    ASSERT_TRUE(wait_idle());

    EXPECT_EQ(load::MODEL_COUNTER.load(), 6u);
    const auto seen = commands();
    EXPECT_EQ(seen, (std::vector<std::string>{"Begin a.ifc #5", "Finished #5", "Begin b.ifc #6",
                                              "Finished #6"}));
    const auto records = wait_stats(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].model, 5u);
    EXPECT_EQ(records[0].status, "loaded");
    EXPECT_EQ(records[0].name, "a.ifc");
    EXPECT_EQ(records[0].path, a);
    EXPECT_DOUBLE_EQ(records[0].file_mb, 3.0);
    // For the 3 MB file this is 3.5 * 3 + 600 = 610.5 MB.
    EXPECT_EQ(records[0].predicted->peak_commit_mb, 3.5 * 3 + 600);
    EXPECT_EQ(records[1].model, 6u);
    // The order counts from zero, so the second job has 1.
    EXPECT_EQ(records[1].order, 1u);

    std::lock_guard lock(m);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].path, a);
    EXPECT_EQ(handed[0].model, 5u);
    // No scene was replaced during the test, so the epoch the job was queued under is still the
    // current one.
    EXPECT_EQ(handed[0].epoch, nr::QUEUE_EPOCH.load());
    EXPECT_FALSE(handed[0].queries);
    EXPECT_EQ(handed[0].detail, 4u);
    EXPECT_EQ(handed[0].stride, 1u);
    EXPECT_FALSE(handed[0].cancel->load());
    {
        std::lock_guard times(load::MODEL_FRAME_TIMES.mutex);
        EXPECT_EQ(load::MODEL_FRAME_TIMES.models.size(), 2u);
        EXPECT_TRUE(load::MODEL_FRAME_TIMES.models.contains(5));
        // Both models have an entry, but the one for model 6 holds no time because no frame was
        // measured for it.
        EXPECT_FALSE(load::MODEL_FRAME_TIMES.models.at(6).seconds);
    }
    // Everything is given back.
    EXPECT_EQ(slots().active, 0u);
    // Unlike `active`, which falls again when a job ends, this figure keeps counting: two loads
    // were admitted in all.
    EXPECT_EQ(slots().admissions, 2u);
    EXPECT_EQ(cancel_flags(), 0u);
    EXPECT_EQ(done_records(), 0u);
}

TEST_F(LoadJob, AHiddenModelIsHiddenOnceItHasLoaded) {
    load::set_loaders({.ifc = finish});
    ASSERT_TRUE(load::enqueue_job_as(file("shown.ifc"), false, std::nullopt));
    ASSERT_TRUE(load::enqueue_job_as(file("hidden.ifc"), true, std::nullopt));
    ASSERT_TRUE(wait_idle());
    // The job waits for the outcome of Finished but not for that of Visible, so the fake thread
    // may still have to take the last command when the queue is idle. Comparing the list without
    // this wait could miss it.
    ASSERT_TRUE(renderer_->wait_for("Visible #2 0"));
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"Begin shown.ifc #1", "Finished #1", "Begin hidden.ifc #2",
                                        "Finished #2", "Visible #2 0"}));
}

// ---- outcomes -------------------------------------------------------------------------------

TEST_F(LoadJob, AFailingLoaderEndsFailedWithTheRenderersErrorAndTellsTheUser) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    load::set_loaders({.ifc = [](const load::LoadArgs& args) {
        // One call has to serve three readers: the checks below find its text in the renderer's
        // Failed command, in the user's notice and in the log.
        load::report_load_error(args.sender, args.model, args.path, "no IFC header");
    }});
    const std::string path = file("bad.ifc");
    register_model(path);
    ASSERT_TRUE(registered(path));
    ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "failed");
    EXPECT_EQ(records[0].reason, "no IFC header");
    EXPECT_TRUE(saw("Failed #1: no IFC header"));
    EXPECT_EQ(hub_->notice(), "bad.ifc could not be opened: no IFC header");
    // A failed load also takes the file out of the hub's list, whereas a user's cancel leaves it
    // there.
    EXPECT_FALSE(registered(path));
    EXPECT_NE(log_text().find("native model load failed for " + path + ": no IFC header"),
              std::string::npos);
    EXPECT_EQ(done_records(), 0u);
}

TEST_F(LoadJob, KindsWithoutALoaderEndWithFailedAndTheNotice) {
    // The extension is matched without regard to case. ".ifcx" goes to the glb loader although it
    // begins like ".ifc", while ".ifczip" stays with the IFC loader.
    EXPECT_EQ(load::loader_kind("/m/a.GLB"), load::LoaderKind::glb);
    EXPECT_EQ(load::loader_kind("/m/a.gltf"), load::LoaderKind::glb);
    EXPECT_EQ(load::loader_kind("/m/a.IfcX"), load::LoaderKind::glb);
    EXPECT_EQ(load::loader_kind("/m/a.laz"), load::LoaderKind::scan);
    EXPECT_EQ(load::loader_kind("/m/a.asc"), load::LoaderKind::scan);
    EXPECT_EQ(load::loader_kind("/m/a.ifczip"), load::LoaderKind::ifc);
    EXPECT_EQ(load::loader_kind("/m/a.ifc"), load::LoaderKind::ifc);

    struct Case {
        std::string name;
        std::string_view reason;
    };
    const std::vector<Case> cases{{"a.glb", load::GLB_LOADER_MISSING},
                                  {"b.gltf", load::GLB_LOADER_MISSING},
                                  {"c.ifcx", load::GLB_LOADER_MISSING},
                                  {"d.las", load::SCAN_LOADER_MISSING},
                                  {"e.ifc", load::IFC_LOADER_MISSING}};
    // Serves as both the expected model id and the expected number of records: each case draws the
    // next id and adds one record, even though it fails.
    std::uint32_t id = 0;
    for (const Case& c : cases) {
        ++id;
        const std::string path = file(c.name);
        ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
        const auto records = wait_stats(id);
        ASSERT_EQ(records.size(), id) << c.name;
        EXPECT_EQ(records.back().status, "failed") << c.name;
        EXPECT_EQ(records.back().reason, std::string(c.reason)) << c.name;
        EXPECT_TRUE(saw("Failed #" + std::to_string(id) + ": " + std::string(c.reason))) << c.name;
        EXPECT_EQ(hub_->notice(), c.name + " could not be opened: " + std::string(c.reason));
    }
    // A table that installs only the IFC loader keeps the stand-ins for the rest.
    load::set_loaders({.ifc = finish});
    ASSERT_TRUE(load::enqueue_job_as(file("f.glb"), false, std::nullopt));
    // `id` is still 5 from the loop, so this waits for the sixth record.
    EXPECT_EQ(wait_stats(id + 1).back().reason, std::string(load::GLB_LOADER_MISSING));
}

TEST_F(LoadJob, WithoutTheModelChannelTheLoadFailsAsNotRunningWithoutANotice) {
    // Destroying the fake thread takes the model channel away before the job is queued.
    renderer_.reset();
    bool called = false;
    load::set_loaders({.ifc = [&](const load::LoadArgs&) { called = true; }});
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "failed");
    EXPECT_EQ(records[0].reason, "the native renderer is not running");
    // The id is drawn before the channel is found missing. A load that the guard refuses keeps 0
    // instead.
    EXPECT_EQ(records[0].model, 1u);
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(called);
    EXPECT_EQ(hub_->notice(), "");
    EXPECT_EQ(cancel_flags(), 0u);
    EXPECT_EQ(slots().active, 0u);
}

TEST_F(LoadJob, ASamplerThatCannotStartRefusesTheLoadBeforeAnythingIsSent) {
    load::testing::fail_sampler_spawn(true);
    bool called = false;
    load::set_loaders({.ifc = [&](const load::LoadArgs&) { called = true; }});
    const std::string path = file("a.ifc");
    ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "refused");
    ASSERT_TRUE(records[0].reason);
    // Only the prefix is fixed. The notice is compared further down with the record's own text, so
    // the rest of the message may differ.
    EXPECT_TRUE(records[0].reason->starts_with("spawn memory sampler: ")) << *records[0].reason;
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(called);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(hub_->notice(), "a.ifc was not opened: " + *records[0].reason);
    EXPECT_EQ(slots().active, 0u);
    EXPECT_EQ(cancel_flags(), 0u);
}

TEST_F(LoadJob, TheGuardsRefusalEndsTheJobBeforeBegin) {
    {
        // 24 MB of video memory free against a 102 MB reserve.
        std::lock_guard lock(nr::VRAM_PROBE.mutex);
        // The block ends before the job is queued, which frees the probe's mutex for the worker.
        // System memory stays at 12 GiB available, so video memory alone decides the refusal.
        nr::VRAM_PROBE.probe = nr::VramProbe{1024 * MiB, 24 * MiB};
    }
    bool called = false;
    load::set_loaders({.ifc = [&](const load::LoadArgs&) { called = true; }});
    ASSERT_TRUE(load::enqueue_job_as(file("big.ifc", 20 * MiB), false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "refused");
    EXPECT_EQ(records[0].model, 0u);
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(called);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(load::MODEL_COUNTER.load(), 0u); // no id was drawn
    EXPECT_EQ(hub_->notice(), "big.ifc was not opened: not enough free graphics memory");
}

// ---- cancelling -----------------------------------------------------------------------------

TEST_F(LoadJob, RemovingALoadingModelEndsItsJobCancelledAndSilentlyWithEverythingReleased) {
    // The loader stops at the flag and sends nothing more, as a cancelled loader does.
    std::atomic<int> loading{0};
    const auto hold = [&](const load::LoadArgs& args) {
        ++loading;
        EXPECT_TRUE(await_cancel(args));
    };
    // Both kinds are held because a scan also owns the point-cloud lock while it loads, and that
    // has to be released on a cancel too.
    load::set_loaders({.ifc = hold, .scan = hold});
    std::uint32_t id = 0;
    for (const std::string name : {"hold.ifc", "hold.las"}) {
        ++id;
        const std::string path = file(name);
        register_model(path);
        ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
        // Waits until the loader is really running, so that the removal meets a load in progress
        // and not a job still in the queue.
        ASSERT_TRUE(eventually([&] { return loading.load() == int(id); })) << name;
        EXPECT_EQ(slots().active, 1u) << name;

        const auto removed = Clock::now();
        // This has to do two things: set the flag that the held loader is polling, and send the
        // renderer the Remove command checked below.
        ASSERT_TRUE(load::remove_model(id));
        const auto records = wait_stats(id);
        const auto took = Clock::now() - removed;
        ASSERT_EQ(records.size(), id) << name;
        EXPECT_EQ(records.back().status, "cancelled") << name;
        EXPECT_EQ(records.back().reason, std::nullopt) << name;
        EXPECT_LT(took, 1s) << name; // the wait looks at the flag at least every 200 ms
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(slots().active, 0u) << name;
        EXPECT_EQ(cancel_flags(), 0u) << name;
        EXPECT_TRUE(saw("Remove #" + std::to_string(id))) << name;
        // A user's cancel tells nobody and keeps the hub's record of the file.
        EXPECT_EQ(hub_->notice(), "") << name;
        EXPECT_TRUE(registered(path)) << name;
    }
    // The point-cloud lock went with its job.
    ASSERT_TRUE(load::SCAN_LOAD_LOCK.try_lock());
    load::SCAN_LOAD_LOCK.unlock();
}

TEST_F(LoadJob, ALoadCancelledWhileItsLastRecordIsOnTheWayLeavesNoRecordBehind) {
    // The loader fails only after the flag; its record reaches the list after the wait saw
    // the flag, or before: the outcome is cancelled either way and the record is taken.
    load::set_loaders({.ifc = [](const load::LoadArgs& args) {
        EXPECT_TRUE(await_cancel(args));
        args.sender.send(mc::Failed{"stopped", args.model});
    }});
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    // Once Begin has been seen, id 1 belongs to a running load and can be removed.
    ASSERT_TRUE(renderer_->wait_for("Begin a.ifc #1"));
    ASSERT_TRUE(load::remove_model(1));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "cancelled");
    // The flag decides the status, but the reason still comes from the record. In the test above,
    // where the loader sent nothing, there is no reason at all.
    EXPECT_EQ(records[0].reason, "stopped");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(done_records(), 0u);
}

TEST_F(LoadJob, NoDoneRecordBeforeTheDeadlineIsACancel) {
    // Shortens the wait for an outcome so that the test need not sit through the normal deadline.
    load::testing::set_done_wait(50ms);
    load::set_loaders({.ifc = [](const load::LoadArgs&) {}}); // sends nothing
    ASSERT_TRUE(load::enqueue_job_as(file("mute.ifc"), false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "cancelled");
    // There is no record to take a reason from.
    EXPECT_EQ(records[0].reason, std::nullopt);
}

TEST_F(LoadJob, AJobQueuedBeforeASceneReplacementIsSkippedWithoutATrace) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    std::atomic<bool> holding{false};
    // The held load occupies the single worker, so the next two jobs stay queued behind it until
    // the scene is replaced.
    load::set_loaders({.ifc = [&](const load::LoadArgs& args) {
        if (args.path.ends_with("hold.ifc")) {
            holding = true;
            EXPECT_TRUE(await_cancel(args));
            return;
        }
        finish(args);
    }});
    ASSERT_TRUE(load::enqueue_job_as(file("hold.ifc"), false, std::nullopt));
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    const std::string stale = file("stale.ifc");
    // Adding keeps the current scene and its epoch; the opening on the next line replaces the
    // scene. That leaves this job with an outdated epoch and also cancels the held load.
    ASSERT_TRUE(load::add_ifc(stale, std::nullopt));
    ASSERT_TRUE(load::open_ifc(file("new.ifc"), std::nullopt));
    // The new file gets id 2, straight after the held one: the skipped job drew no id.
    ASSERT_TRUE(renderer_->wait_for("Finished #2"));
    ASSERT_TRUE(wait_idle());

    const auto records = wait_stats(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "hold.ifc");
    EXPECT_EQ(records[0].status, "cancelled");
    EXPECT_EQ(records[1].name, "new.ifc");
    EXPECT_EQ(records[1].status, "loaded");
    // The replacement starts the order again, so the first file of the new scene has 0 although
    // another load ran before it.
    EXPECT_EQ(records[1].order, 0u);
    for (const std::string& c : commands()) EXPECT_EQ(c.find("stale.ifc"), std::string::npos);
    EXPECT_NE(log_text().find("native load skipped (federation was replaced): " + stale),
              std::string::npos);
}

// ---- point clouds and the brake -------------------------------------------------------------

TEST_F(LoadJob, PointCloudsLoadOneAfterTheOtherWhileOtherModelsOverlap) {
    // Three workers leave room for the point clouds to meet each other, so the limit of one at a
    // time has to come from their lock and not from a lack of threads.
    load::testing::set_worker_count(3);
    std::mutex m;
    std::condition_variable cv;
    int scans = 0, most_scans = 0, ifcs = 0;
    bool ifcs_met = false;
    load::set_loaders({.ifc =
                           [&](const load::LoadArgs& args) {
                               std::unique_lock lock(m);
                               ++ifcs;
                               cv.notify_all();
                               // The wait gives up `m` while it sleeps, which lets the other IFC
                               // loader in to raise the count and wake this one.
                               if (cv.wait_for(lock, PATIENCE, [&] { return ifcs >= 2; }))
                                   ifcs_met = true;
                               // Released before the send so that the other loaders are not held
                               // up by it.
                               lock.unlock();
                               finish(args);
                           },
                       .scan =
                           [&](const load::LoadArgs& args) {
                               {
                                   std::lock_guard lock(m);
                                   // Counts this scan in and keeps the highest number seen at
                                   // once. Two overlapping scans would leave 2 here.
                                   most_scans = std::max(most_scans, ++scans);
                               }
                               // Sleeps without the lock, long enough for a second scan to enter
                               // and be counted if nothing kept it out.
                               std::this_thread::sleep_for(60ms);
                               {
                                   std::lock_guard lock(m);
                                   --scans;
                               }
                               finish(args);
                           }});
    for (const std::string name : {"d.ifc", "e.ifc", "a.las", "b.e57", "c.ply"})
        ASSERT_TRUE(load::enqueue_job_as(file(name), false, std::nullopt));
    ASSERT_TRUE(wait_idle());
    const auto records = wait_stats(5);
    ASSERT_EQ(records.size(), 5u);
    for (const auto& r : records) EXPECT_EQ(r.status, "loaded") << r.name;
    std::lock_guard lock(m);
    EXPECT_TRUE(ifcs_met); // the workers do run loads side by side
    EXPECT_EQ(most_scans, 1);
}

TEST_F(LoadJob, AFirstSamplerReadingBelowTheBrakeCancelsTheLoadAndTheUserReadsWhy) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));
    // The loader lets free memory fall below the 492 MB brake of 16 GiB, then ends as the IFC
    // loader ends a braked load.
    load::set_loaders({.ifc = [&](const load::LoadArgs& args) {
        // Memory drops only once the loader runs, so the load is admitted with 12 GiB available
        // and the sampler then reads 100 MB, below the brake.
        set_machine(meminfo(16 * 1024, 100));
        EXPECT_TRUE(await_cancel(args));
        load::report_load_error(args.sender, args.model, args.path, load::brake_text());
    }});
    const std::string path = file("huge.ifc");
    ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
    const auto records = wait_stats(1);
    ASSERT_EQ(records.size(), 1u);
    // Spelled out instead of taken from brake_text(), so that a change to the wording or the
    // figure shows up here.
    const std::string brake = "commit brake: free system commit fell below 492 MB";
    EXPECT_EQ(records[0].status, "cancelled");
    EXPECT_EQ(records[0].reason, brake);
    ASSERT_TRUE(wait_idle());
    // The renderer was told to drop the partial model, and the user why.
    EXPECT_TRUE(saw("Failed #1: " + brake));
    // The status is the same as for a user's cancel, but this one is announced, because the user
    // did not ask for it.
    EXPECT_EQ(hub_->notice(), "huge.ifc could not be opened: " + brake);
    EXPECT_EQ(done_records(), 0u);
    EXPECT_NE(log_text().find("native commit brake tripped: cancelling the model being loaded"),
              std::string::npos);
}

// ---- the shared pieces ----------------------------------------------------------------------

TEST(LoadJobPieces, ALabelIsTheFinalComponentOrElseTheWholePath) {
    // A closing slash or "." is skipped, so "/models/site/." gives "site". A path that ends in
    // ".." or is just the root has no final name and is shown whole. The byte 0xff is not valid
    // UTF-8 and comes out as EF BF BD, the replacement character, in both forms of label.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/models/site/House.ifc", "House.ifc"},
        {"House.ifc", "House.ifc"},
        {"/models/site/", "site"},
        {"/models/site/.", "site"},
        {"a/..", "a/.."},
        {"..", ".."},
        {"/", "/"},
        {"", ""},
        {"/models/Ha\xffus.ifc", "Ha\xef\xbf\xbdus.ifc"},
        {"/m\xff/..", "/m\xef\xbf\xbd/.."}};
    for (const auto& [path, label] : cases) EXPECT_EQ(load::file_label(path), label) << path;
}

TEST(LoadJobPieces, ACacheResetRemovesAndBeginsTheModelAgainUnlessCancelled) {
    // With room for eight commands the two that are sent fit without a receiver running, so the
    // whole test can stay on one thread.
    auto [tx, rx] = runtime::channel<nr::ModelCommand>(8);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(load::reset_model_after_cache_error(tx, 7, 3, "/m/a.ifc", cancel));
    auto first = rx.recv();
    ASSERT_TRUE(first);
    // The order matters because both commands carry the same id: a Remove that came second would
    // throw away the model just begun.
    ASSERT_TRUE(std::holds_alternative<mc::Remove>(*first));
    EXPECT_EQ(std::get<mc::Remove>(*first).model_id, 3u);
    auto second = rx.recv();
    ASSERT_TRUE(second);
    ASSERT_TRUE(std::holds_alternative<mc::Begin>(*second));
    const auto& begin = std::get<mc::Begin>(*second);
    EXPECT_EQ(begin.path, "/m/a.ifc");
    EXPECT_EQ(begin.epoch, 7u);
    EXPECT_EQ(begin.model_id, 3u);

    *cancel = true;
    EXPECT_EQ(load::reset_model_after_cache_error(tx, 7, 3, "/m/a.ifc", cancel),
              std::unexpected(std::string(load::LOAD_CANCELLED)));
    // The cancelled call must not have sent even the Remove, so the channel stays empty.
    EXPECT_FALSE(rx.recv_for(10ms));
    *cancel = false;
    { auto gone = std::move(rx); }
    // The flag is clear again, but the receiver was moved into a block and destroyed there. The
    // commands can no longer be delivered, and that has its own error.
    EXPECT_EQ(load::reset_model_after_cache_error(tx, 7, 3, "/m/a.ifc", cancel),
              std::unexpected(std::string(load::CACHE_RECOVERY_STOPPED)));
}

TEST(LoadJobPieces, TheFailureNoticeReachesTheHubOnlyInTheApplicationLayout) {
    // This test does not use the fixture, so it clears the shared load state itself.
    nr::testing::reset_load_state();
    // No application yet: nothing to tell, nothing breaks.
    load::report_failure("/m/a.ifc", "a.ifc could not be opened: x");
    test_support::NoticeHub hub;
    ASSERT_TRUE(
        panel_state::register_federation_model(hub.app(), "/m/a.ifc", "a.ifc", 0, 0, false));
    // Switches the layout off and keeps the old value for the end of the test. The lambda limits
    // the lock to this one step, so it is not held during the calls to report_failure.
    const bool was = [] {
        std::lock_guard lock(nr::layout::PANEL_VISIBILITY.mutex);
        return std::exchange(nr::layout::PANEL_VISIBILITY.record.app_layout, false);
    }();
    load::report_failure("/m/a.ifc", "a.ifc could not be opened: x");
    EXPECT_EQ(hub.notice(), "");
    {
        std::lock_guard lock(nr::layout::PANEL_VISIBILITY.mutex);
        nr::layout::PANEL_VISIBILITY.record.app_layout = true;
    }
    load::report_failure("/m/a.ifc", "a.ifc could not be opened: x");
    EXPECT_EQ(hub.notice(), "a.ifc could not be opened: x");
    // In the application layout the failed model also leaves the hub's list. The identical call
    // before it left no notice.
    EXPECT_EQ(hub.value("models"), nlohmann::json::array());
    std::lock_guard lock(nr::layout::PANEL_VISIBILITY.mutex);
    // Puts the global back as it was found for the tests that run after this one.
    nr::layout::PANEL_VISIBILITY.record.app_layout = was;
}

} // namespace
} // namespace quovix::load_job_test
