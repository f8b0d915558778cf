// The native load queue and the load entry operations, against a fake renderer thread on
// MODEL_TX that keeps the model registry's promises to the loaders (a scene clear raises
// CLEARED_EPOCH, a finished model publishes its done record) and a fake job body in place of
// the real one: it waits for a load slot (one load at a time, in order), registers its cancel
// flag, sends Begin and, unless its file is named "hold.ifc", Finished, then waits for the done
// record as the real job does.
#include "../support/env_support.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/store.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_model_thread.hpp"
#include "../support/load_queue_guard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quovix::load_queue_test {
namespace {

namespace nr = native_renderer;
namespace load = native_renderer::load;
using load_test::WorkersStoppedFirst;
namespace mc = native_renderer::model_command;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using env_test::ScopedEnv;

// The upper bound of a wait, not a pause: a wait ends as soon as its condition holds. When the 10
// s run out, the helpers below return false and the ASSERT around them fails, so a stuck worker
// ends in a failed test and not in a hang.
constexpr auto PATIENCE = 10s;

using FakeRendererThread = test_support::FakeModelThread;

// What run_job records of one job at its very end, after the job has given up its slot and its
// cancel flag. Tests compare these records with the commands the renderer got.
struct Outcome {
    std::string file; // the file name
    std::uint32_t model = 0;
    std::uint64_t order = 0;
    std::uint64_t epoch = 0;
    std::uint8_t detail = 0;
    std::string status; // "loaded", "failed", "cancelled"
    // Taken right after the wait for the done record, before any cleanup, so a test can measure
    // how fast a cancel ended that wait.
    Clock::time_point ended;
};

// The job runner and the hooks capture this fixture, while the queue and its counters are globals
// of the process. So the workers have to be stopped before the fixture's members go away, and each
// test has to start from reset globals.
class LoadQueue : public ::testing::Test {
protected:
    // The reset comes first because it stops the queue: no worker is left that could call a hook
    // while the hooks are being replaced.
    void SetUp() override {
        reset();
        load::set_job_runner([this](load::LoadJob& job) { run_job(job); });
        // Counts the drains. This hook runs before the scene fit and the report, so a test that
        // checks either of those waits for a report instead.
        load::set_far_lod_totals_logger([this] {
            {
                std::lock_guard lock(mutex_);
                ++drains_;
            }
            cv_.notify_all();
        });
        ASSERT_FALSE(dir_.path().empty());
    }
    // The queue stops before the hooks are emptied, since a worker still running could call a
    // lambda that points into this fixture. The final reset leaves clean globals for whatever test
    // runs next in the process.
    void TearDown() override {
        load::testing::stop_queue();
        load::set_job_runner({});
        load::set_far_lod_totals_logger({});
        load::set_report_writer({});
        load::set_federation_clear_hooks({});
        if (logging::installed()) logging::uninstall();
        reset();
    }
    // Stopping the queue is the first step, so that no worker changes the counters while they are
    // reset. It also opens a queue again that stop_for_exit had closed. Setting nullopt drops the
    // overrides, so a worker count of 0 from one test does not starve the next.
    static void reset() {
        load::testing::stop_queue();
        load::testing::set_worker_count(std::nullopt);
        load::testing::set_cleared_scene_wait(std::nullopt);
        load::testing::set_clear_ack_wait(std::nullopt);
        load::testing::reset_entry_state();
        nr::protocol::clear_channels();
        nr::testing::reset_load_state();
        nr::testing::reset_model_state();
        nr::load::REMESHING = false;
        nr::RECOVERING = false;
    }

    // The fake job body.
    void run_job(load::LoadJob& job) {
        // The gate is ready by default and the wait returns at once. A test that puts in a future
        // of its own holds the jobs here, before they take a slot or an id, until it sets the
        // promise.
        gate_.wait();
        {
            // LOAD_SLOTS is a mutex that guards active_. A job passes when nobody loads and the
            // turn has reached its order: with order 1 it waits while FRAME_TURN is 0, even if the
            // slot is free.
            std::unique_lock lock(nr::load::LOAD_SLOTS);
            // Admitted in order, one at a time, as the memory guard admits loads while no
            // federation origin is fixed.
            nr::load::LOAD_SLOTS_CV.wait(
                lock, [&] { return active_ == 0 && load::FRAME_TURN.load() >= job.order; });
            // Set under the same lock as the check, so two jobs cannot both find the slot free.
            active_ = 1;
        }
        std::uint32_t id = 0;
        if (job.model) {
            id = *job.model;
            // Raises the counter to the preset id but never lowers it. A failed exchange loads the
            // current value into seen, and the loop ends once the counter is at or above the id.
            // With the counter at 0 and a preset 7 it becomes 7, and the next job without a preset
            // gets 8.
            std::uint32_t seen = load::MODEL_COUNTER.load();
            while (seen < id && !load::MODEL_COUNTER.compare_exchange_weak(seen, id)) {
            }
        } else {
            // fetch_add returns the value before the addition, so the 1 is added again: a fresh
            // counter of 0 gives model 1, and 0 is never handed out here.
            id = load::MODEL_COUNTER.fetch_add(1) + 1;
        }
        // Shared between this job and the registry, so the raw pointer passed to wait_done stays
        // valid even if the registry's entry is erased or replaced meanwhile.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
            // Registered before Begin is sent. A test that has seen Begin at the renderer can thus
            // rely on the flag being there to be set by a remove or a stop.
            nr::CANCEL_FLAGS.loads.push_back({id, flag});
        }
        // Stays "failed" when there is no renderer or Begin cannot be sent; in both cases the wait
        // is skipped, as no done record would come.
        std::string status = "failed";
        bool begun = false;
        if (auto tx = load::model_sender()) { // the loader's sender goes before the wait
            begun = tx->send(mc::Begin{job.path, job.epoch, id});
            // Without Finished the fake renderer publishes no done record, so a "hold.ifc" job
            // sits in wait_done until its cancel flag is set. The whole path is compared by its
            // ending.
            if (!job.path.ends_with("hold.ifc")) tx->send(mc::Finished{.model_id = id});
        }
        if (begun) {
            // An empty result means the flag ended the wait; a record with an error means the
            // model failed; a record without one means it loaded.
            const auto done = nr::model::wait_done(id, flag.get());
            status = !done ? "cancelled" : done->error ? "failed" : "loaded";
        }
        const Clock::time_point ended = Clock::now();
        {
            std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
            std::erase_if(nr::CANCEL_FLAGS.loads, [&](const auto& l) { return l.model == id; });
        }
        {
            std::lock_guard lock(nr::load::LOAD_SLOTS);
            // Cleared under the lock, so a job that has just checked the condition and is about to
            // sleep cannot miss the wake-up that follows.
            active_ = 0;
        }
        // All waiters are woken, since they wait for different orders and waking a single one
        // could pick a job whose turn has not come. FRAME_TURN is not raised here: that is left to
        // the queue once the runner returns.
        nr::load::LOAD_SLOTS_CV.notify_all();
        // The record is written before the runner returns, so by the time the queue reports a
        // drain the outcomes of its jobs can be read.
        std::lock_guard lock(mutex_);
        outcomes_.push_back({std::filesystem::path(job.path).filename().string(), id, job.order,
                             job.epoch, job.detail, status, ended});
    }

    // Counts from the start of the test, not from the call: the second drain is waited for with 2,
    // and a drain that happened before the call satisfies it at once. The result is false when
    // PATIENCE runs out.
    bool wait_drains(int count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, PATIENCE, [&] { return drains_ >= count; });
    }
    // The report writer is the last hook of the drain: once it ran, the scene fit was sent or
    // not.
    void count_reports() {
        // Opt-in, because tests that leave it out have no report writer at all. The writer is
        // called just for drains that write a report, after a federation or with REPORT_ENV set,
        // so wait_reports needs one of the two.
        load::set_report_writer([this] {
            {
                std::lock_guard lock(mutex_);
                ++reports_;
            }
            cv_.notify_all();
        });
    }
    bool wait_reports(int count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, PATIENCE, [&] { return reports_ >= count; });
    }
    int reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // No job queued or running, and the last one's outcome recorded.
    bool wait_idle() {
        // Polls, because the pending counter has no condition variable to wait on. It suits tests
        // where the number of drains is not known beforehand.
        const auto until = Clock::now() + PATIENCE;
        while (nr::PENDING_JOBS.load() != 0) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Returns a copy made under the lock, so a test can sort and walk it while workers may still
    // add to the list.
    std::vector<Outcome> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    // Writes a 14-byte header and then sets the exact size: a larger size pads with zeros, a
    // smaller one cuts the header. The default of 16 leaves two zero bytes at the end. Calling it
    // again with the same name rewrites that file.
    std::string file(const std::string& name, std::uintmax_t bytes = 16) {
        const auto path = dir_.path() / name;
        saves_test::write_file(path, "ISO-10303-21;\n");
        std::filesystem::resize_file(path, bytes);
        return path.string();
    }
    // A copy taken under the lock; when no progress has been recorded it is a default record, so
    // callers need not test for an empty one.
    static nr::LoadProgress progress() {
        std::lock_guard lock(nr::LOAD_PROGRESS.mutex);
        return nr::LOAD_PROGRESS.progress.value_or(nr::LoadProgress{});
    }
    // Flushed first, so that lines logged just before the call are in the file when it is read.
    std::string log_text() {
        logging::flush();
        return saves_test::read_file(logging::file());
    }
    static std::size_t count_of(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search goes on one character after each hit, so overlapping hits count too: "aa" is
        // found twice in "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    saves_test::ScratchDir dir_;
    // Has to be declared before gate_, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    std::promise<void> open_gate_;
    std::shared_future<void> gate_ = [this] {
        open_gate_.set_value(); // open unless a test shuts it before any job
        return open_gate_.get_future().share();
    }();
    // Guards drains_, reports_ and outcomes_, which the workers write and the test thread reads.
    // active_ belongs to the other lock.
    std::mutex mutex_;
    std::condition_variable cv_;
    int drains_ = 0;
    int reports_ = 0;
    int active_ = 0; // under LOAD_SLOTS
    std::vector<Outcome> outcomes_;
};

// --- The worker count ------------------------------------------------------------------------

TEST_F(LoadQueue, TheWorkerCountIsAnUnsignedNumberClampedToOneToEightElseTwo) {
    // Three groups: a number out of range is clamped (0 gives 1, 12 gives 8, and so does one with
    // too many digits for an integer), a leading plus is accepted if a digit follows, and whatever
    // is no unsigned number gives 2. Spaces on either side and a minus count as no number.
    const std::vector<std::pair<std::optional<std::string>, unsigned>> cases{
        {std::nullopt, 2},
        {"0", 1},
        {"3", 3},
        {"+4", 4},
        {"12", 8},
        {"-1", 2},
        {" 3", 2},
        {"two", 2},
        {"", 2},
        {"+", 2},
        {"3 ", 2},
        {"8", 8},
        {"99999999999999999999999", 8},
        {"\xff", 2}};
    for (const auto& [value, count] : cases) {
        ScopedEnv env(std::string(load::PARALLEL_LOADS_ENV), value);
        EXPECT_EQ(load::parallel_loads_from_env(), count) << value.value_or("(unset)");
    }
}

// --- Enqueue and progress --------------------------------------------------------------------

TEST_F(LoadQueue, FilesQueuedWhileIdleCountTheLargestSizeAndShowTheFirstFileWaiting) {
    load::testing::set_worker_count(0); // nobody takes the jobs: the record stays as queued
    constexpr std::uintmax_t MB = 1048576;
    ASSERT_TRUE(load::enqueue_job_as(file("ten.ifc", 10 * MB), false, std::nullopt));
    ASSERT_TRUE(load::enqueue_job_as(file("fifty.ifc", 50 * MB), false, std::nullopt));
    ASSERT_TRUE(load::enqueue_job_as(file("twenty.ifc", 20 * MB), false, std::nullopt));
    const nr::LoadProgress p = progress();
    EXPECT_TRUE(p.busy);
    EXPECT_EQ(p.total, 3u);
    EXPECT_EQ(p.finished, 0u);
    // The largest file, not the sum: 10, 50 and 20 MB give 50 and not 80. The name, by contrast,
    // stays that of the first file in the queue.
    EXPECT_EQ(p.file_bytes, 50 * MB);
    EXPECT_EQ(p.file_name, "ten.ifc");
    EXPECT_EQ(p.message, "Waiting in the load queue\u2026");
    EXPECT_EQ(nr::PENDING_JOBS.load(), 3u);
    // The order the next job would get; the three jobs hold 0, 1 and 2.
    EXPECT_EQ(load::NEXT_ORDER.load(), 3u);
}

TEST_F(LoadQueue, EnqueuesAtOnceGetConsecutiveOrdersTheSameEpochAndOneSetOfWorkers) {
    // Both epochs are equal, so the jobs see their scene as cleared already and start without
    // waiting for a clear.
    nr::QUEUE_EPOCH = 4;
    nr::CLEARED_EPOCH = 4;
    FakeRendererThread renderer;
    std::promise<void> gate;
    gate_ = gate.get_future().share(); // both jobs are queued before either ends
    // Lets neither thread enqueue before both have arrived, so the two calls overlap as closely as
    // possible. The files are made beforehand to keep disk work out of that window.
    std::latch start(2);
    const std::string a = file("a.ifc"), b = file("b.ifc");
    std::thread ta([&] {
        start.arrive_and_wait();
        EXPECT_TRUE(load::enqueue_job_as(a, false, std::nullopt));
    });
    std::thread tb([&] {
        start.arrive_and_wait();
        EXPECT_TRUE(load::enqueue_job_as(b, true, std::nullopt));
    });
    ta.join();
    tb.join();
    gate.set_value();
    ASSERT_TRUE(wait_drains(1));
    // The two calls raced to start the workers; a second set would double this number.
    EXPECT_EQ(load::testing::running_workers(), load::parallel_loads());
    auto done = outcomes();
    ASSERT_EQ(done.size(), 2u);
    // Either thread may win order 0, so the checks go by order and say nothing about which file
    // got it.
    std::sort(done.begin(), done.end(), [](auto& x, auto& y) { return x.order < y.order; });
    EXPECT_EQ(done[0].order, 0u);
    EXPECT_EQ(done[1].order, 1u);
    EXPECT_EQ(done[0].epoch, 4u);
    EXPECT_EQ(done[1].epoch, 4u);
    EXPECT_EQ(done[0].status, "loaded");
    EXPECT_EQ(done[1].status, "loaded");
    // Every job, done, let the next in order start.
    EXPECT_EQ(load::FRAME_TURN.load(), 2u);
    const nr::LoadProgress p = progress();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.total, 2u);
    EXPECT_EQ(p.finished, 2u);
    EXPECT_EQ(p.errors, 0u);
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
}

TEST_F(LoadQueue, AJobCarriesItsQueryDetailAndHiddenSettingsFromTheEnqueue) {
    FakeRendererThread renderer;
    std::vector<load::LoadJob> seen;
    std::mutex seen_mutex;
    // Replaces the fixture's runner: this one copies the job and returns, so no model is begun and
    // no outcome is recorded. It refers to locals of the test, which is one more reason for the
    // workers to be stopped inside the blocks below.
    load::set_job_runner([&](load::LoadJob& job) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(job);
    });
    {
        ScopedEnv queries(std::string(load::QUERIES_ENV), "0");
        ScopedEnv detail(std::string(load::DETAIL_ENV), "Highest");
        // Declared after the variables and therefore destroyed before them, so the workers are
        // stopped while the environment is still as the test set it. A worker that read it during
        // the restore would race with the change.
        const WorkersStoppedFirst stopped;
        // The detail override is kept once it has been read, so the kept value is dropped after
        // the variable is set. This job then sees "Highest", which is level 4 whatever the case of
        // its letters.
        load::testing::reset_entry_state();
        ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), true, 9u));
        ASSERT_TRUE(wait_drains(1));
    }
    {
        ScopedEnv queries(std::string(load::QUERIES_ENV), "off"); // only "0" turns them off
        const WorkersStoppedFirst stopped;
        ASSERT_TRUE(load::enqueue_job_as(file("b.ifc"), false, std::nullopt));
        ASSERT_TRUE(wait_drains(2));
    }
    // Read without the mutex, as the workers that wrote to the list were stopped at the end of
    // each block.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].queries);
    EXPECT_TRUE(seen[0].hidden);
    EXPECT_EQ(seen[0].model, 9u);
    EXPECT_EQ(seen[0].detail, 4);
    EXPECT_TRUE(seen[1].queries);
    EXPECT_FALSE(seen[1].hidden);
    EXPECT_EQ(seen[1].model, std::nullopt);
    EXPECT_EQ(seen[1].detail, 4); // the override was read once
}

// --- Epochs ----------------------------------------------------------------------------------

TEST_F(LoadQueue, AJobQueuedBeforeAnotherFileIsOpenedIsSkippedAndLeavesNothing) {
    ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    FakeRendererThread renderer;
    // A scene clear is on its way (epoch 1, not cleared yet) when the first job is queued.
    nr::QUEUE_EPOCH = 1;
    const std::string old_path = file("old.ifc"), new_path = file("new.ifc");
    ASSERT_TRUE(load::enqueue_job_as(old_path, false, std::nullopt));
    // Raises the queue's epoch from 1 to 2. The first job carries epoch 1, so whenever a worker
    // gets to it, it is out of date and is dropped without reaching run_job.
    ASSERT_TRUE(load::open_ifc(new_path, std::nullopt));
    // The skipped job may drain the queue once before the new one is queued.
    ASSERT_TRUE(renderer.wait_for("Finished #1"));
    // A count of drains would not do here, because the skipped job may or may not have caused one
    // of its own. The pending counter reaches 0 in both cases.
    ASSERT_TRUE(wait_idle());
    // The new model is #1, so the skipped job took no id from the counter and sent nothing to the
    // renderer.
    EXPECT_EQ(renderer.commands(), (std::vector<std::string>{"ClearFederation 2 #0",
                                                             "Begin new.ifc #1", "Finished #1"}));
    const auto done = outcomes();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].file, "new.ifc");
    EXPECT_EQ(done[0].order, 0u); // the first job of the new scene
    {
        std::lock_guard lock(nr::MODEL_DONE.mutex);
        EXPECT_TRUE(nr::MODEL_DONE.records.empty());
    }
    const nr::LoadProgress p = progress();
    EXPECT_EQ(p.epoch, 2u);
    // The open started a new count: the skipped job is neither in the total nor among the finished
    // files or the errors.
    EXPECT_EQ(p.total, 1u);
    EXPECT_EQ(p.finished, 1u);
    EXPECT_EQ(p.errors, 0u);
    EXPECT_EQ(count_of(log_text(), std::string(load::SKIPPED_LINE) + old_path), 1u);
}

// The end of the program waits for the workers, so that none is still at a job when the exit
// tears down what a job's end uses; the queue then stays closed.
TEST_F(LoadQueue, TheStopAtExitWaitsForTheRunningJobAndClosesTheQueue) {
    EXPECT_TRUE(load::stop_for_exit(0ms)) << "no worker ever started";
    load::testing::stop_queue(); // open again
    std::promise<void> gate;
    gate_ = gate.get_future().share(); // the job runs until the test lets it end
    ASSERT_TRUE(load::enqueue_job_as(file("running.ifc"), false, std::nullopt));
    ASSERT_TRUE(load::enqueue_job_as(file("queued.ifc"), false, std::nullopt));
    // The first job is held at the gate, so the 50 ms run out. The call returns false but has
    // closed the queue all the same, which is why the next enqueue is refused.
    EXPECT_FALSE(load::stop_for_exit(50ms)) << "a job is still running";
    const auto late = load::enqueue_job_as(file("late.ifc"), false, std::nullopt);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), load::QUEUE_STOPPED);
    gate.set_value();
    // The stop can be called again after it timed out; it takes up the wait for the same workers.
    EXPECT_TRUE(load::stop_for_exit(PATIENCE));
    EXPECT_EQ(load::testing::running_workers(), 0u);
    // The job queued behind the running one still ran (and failed: no renderer), the late one
    // counted as finished with an error.
    auto done = outcomes();
    std::sort(done.begin(), done.end(), [](auto& x, auto& y) { return x.order < y.order; });
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].file, "running.ifc");
    EXPECT_EQ(done[1].file, "queued.ifc");
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
    EXPECT_FALSE(load::enqueue_job_as(file("later.ifc"), false, std::nullopt))
        << "the queue stays closed";
}

// A load that waits on the renderer (here for its done record, as the engine's run would go on
// parsing) is cancelled by the stop at exit rather than waited for to the limit.
TEST_F(LoadQueue, TheStopAtExitCancelsTheRunningLoad) {
    FakeRendererThread renderer;
    ASSERT_TRUE(load::enqueue_job_as(file("hold.ifc"), false, 5u));
    // Once Begin has arrived the cancel flag is registered, so the stop finds it. Asked any
    // earlier, it could miss the load it is meant to cancel.
    ASSERT_TRUE(renderer.wait_for("Begin hold.ifc #5"));
    const auto asked = Clock::now();
    EXPECT_TRUE(load::stop_for_exit(PATIENCE));
    // Half of the limit tells a cancelled load from one that was waited for until the time ran
    // out: under 5 s against 10 s.
    EXPECT_LT(Clock::now() - asked, PATIENCE / 2);
    const auto done = outcomes();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, "cancelled");
}

TEST_F(LoadQueue, AJobWhoseClearNeverComesStartsAfterTheWaitWithAWarning) {
    ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    load::testing::set_cleared_scene_wait(50ms);
    FakeRendererThread renderer;
    nr::QUEUE_EPOCH = 3; // the renderer never clears epoch 3
    nr::CLEARED_EPOCH = 2;
    const std::string path = file("late.ifc");
    // The job's epoch 3 is the current one, so it is not skipped; but only epoch 2 is cleared, so
    // it waits out the 50 ms set above and then loads anyway. The warning's text names 10 s
    // whatever wait a test sets.
    ASSERT_TRUE(load::enqueue_job_as(path, false, std::nullopt));
    ASSERT_TRUE(wait_drains(1));
    ASSERT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0].status, "loaded");
    EXPECT_EQ(count_of(log_text(), "native load of " + path +
                                       " did not see the previous scene cleared within 10 s"),
              1u);
}

// --- Cancelling ------------------------------------------------------------------------------

TEST_F(LoadQueue, RemovingALoadingModelEndsItsWaitAtOnceAsCancelledAndFreesItsSlot) {
    FakeRendererThread renderer;
    ASSERT_TRUE(load::enqueue_job_as(file("hold.ifc"), false, 7u));
    ASSERT_TRUE(load::enqueue_job_as(file("next.ifc"), false, std::nullopt));
    ASSERT_TRUE(renderer.wait_for("Begin hold.ifc #7"));
    // A job queued after the load being removed is not touched: it waits for the slot.
    const Clock::time_point removed = Clock::now();
    ASSERT_TRUE(load::remove_model(7));
    // One drain covers both jobs: the second was queued before the first ended, so the queue was
    // never empty in between.
    ASSERT_TRUE(wait_drains(1));
    const auto done = outcomes();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].file, "hold.ifc");
    EXPECT_EQ(done[0].status, "cancelled");
    // The hold job would otherwise wait without end, so a short bound shows that setting the flag
    // wakes the wait at once.
    EXPECT_LT(done[0].ended - removed, 200ms);
    EXPECT_EQ(done[1].file, "next.ifc");
    EXPECT_EQ(done[1].status, "loaded");
    EXPECT_EQ(done[1].model, 8u); // the preset id raised the counter
    // The Remove goes out after the flag is set, so the next load may begin before it, and the
    // renderer's thread may still hold it (or the next load's Finished) when the queue drains.
    ASSERT_TRUE(renderer.wait_for("Remove #7"));
    ASSERT_TRUE(renderer.wait_for("Finished #8"));
    auto commands = renderer.commands();
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"Begin hold.ifc #7", "Begin next.ifc #8",
                                                  "Finished #8", "Remove #7"}));
    // Both jobs have to take their own entry out of the registry, the cancelled one as well as the
    // loaded one.
    std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
    EXPECT_TRUE(nr::CANCEL_FLAGS.loads.empty());
}

TEST_F(LoadQueue, OpeningAFileCancelsEveryRunningLoadAndStartsTheOrderAfresh) {
    FakeRendererThread renderer;
    auto a = std::make_shared<std::atomic<bool>>(false);
    auto b = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
        // Two entries with no job behind them play the running loads, which lets the test look at
        // the flags without threads.
        nr::CANCEL_FLAGS.loads = {{1, a}, {2, b}};
    }
    int origin_cleared = 0, report_cleared = 0;
    load::set_federation_clear_hooks({[&] { ++origin_cleared; }, [&] { ++report_cleared; }});
    // The state in the middle of an earlier scene. Opening a file has to reset both numbers
    // together: with the turn back at 0 but the order going on at 5, the new job would wait for a
    // turn that nobody brings about.
    load::NEXT_ORDER = 5;
    load::FRAME_TURN = 4;
    load::MODEL_COUNTER = 3;
    ASSERT_TRUE(load::open_ifc(file("m.ifc"), std::nullopt));
    EXPECT_TRUE(*a);
    EXPECT_TRUE(*b);
    EXPECT_EQ(origin_cleared, 1);
    EXPECT_EQ(report_cleared, 1);
    ASSERT_TRUE(wait_drains(1));
    ASSERT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0].order, 0u);
    EXPECT_EQ(outcomes()[0].epoch, 1u);
    // Orders start again with each scene but model ids go on: the counter stood at 3, so the new
    // model is 4. The clear carries that 3 along with the new epoch, as the check below shows.
    EXPECT_EQ(outcomes()[0].model, 4u);
    EXPECT_EQ(renderer.commands().front(), "ClearFederation 1 #3");
}

// --- The end of the queue --------------------------------------------------------------------

TEST_F(LoadQueue, TheDrainLogsOnceAndFitsTheSceneUnlessADetailChangeCausedTheLoads) {
    ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    // With the variable set the drain writes a report even without a federation. The test needs
    // that report as its signal, since it comes after the decision about the scene fit.
    ScopedEnv report(std::string(load::REPORT_ENV), "");
    const WorkersStoppedFirst stopped;
    count_reports();
    FakeRendererThread renderer;
    auto render = nr::protocol::open_render_channel();
    std::promise<void> gate;
    gate_ = gate.get_future().share(); // both jobs are queued before either ends
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    ASSERT_TRUE(load::enqueue_job_as(file("b.ifc"), false, std::nullopt));
    gate.set_value();
    ASSERT_TRUE(wait_reports(1));
    std::vector<nr::RenderCommand> sent;
    while (auto c = render.try_recv()) sent.push_back(std::move(*c));
    // Two files, one fit: it is sent by the drain and not by each load.
    ASSERT_EQ(sent.size(), 1u);
    const auto* tool = std::get_if<nr::command::Tool>(&sent[0]);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(*tool, (nr::command::Tool{load::FIT_SCENE_ACTION, 0}));
    EXPECT_EQ(count_of(log_text(), "native load queue drained in "), 1u);

    // The flag makes the drain leave the camera alone, and the same drain lowers it again, so a
    // later ordinary load is fitted as usual. The log line is written in both cases.
    nr::load::REMESHING = true;
    ASSERT_TRUE(load::enqueue_job_as(file("c.ifc"), false, std::nullopt));
    ASSERT_TRUE(wait_reports(2));
    EXPECT_FALSE(render.try_recv());
    EXPECT_FALSE(nr::load::REMESHING.load());
    EXPECT_EQ(count_of(log_text(), "native load queue drained in "), 2u);
}

TEST_F(LoadQueue, TheDrainWritesTheReportAfterAFederationOrWhenAskedTo) {
    FakeRendererThread renderer;
    count_reports();
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    // Waits for a drain and not for a report, since this drain is expected to write none.
    ASSERT_TRUE(wait_drains(1));
    load::FEDERATION_ACTIVE = true;
    ASSERT_TRUE(load::enqueue_job_as(file("b.ifc"), false, std::nullopt));
    ASSERT_TRUE(wait_reports(1));
    // Checked as soon as the report is counted, so the drain has to lower the flag before it calls
    // the writer.
    EXPECT_FALSE(load::FEDERATION_ACTIVE.load());
    // The worker that wrote that report goes on reading the environment after it: the workers
    // stop before the variable is set.
    load::testing::stop_queue();
    {
        ScopedEnv report(std::string(load::REPORT_ENV), ""); // any value, the empty one too
        const WorkersStoppedFirst stopped;
        ASSERT_TRUE(load::enqueue_job_as(file("c.ifc"), false, std::nullopt));
        ASSERT_TRUE(wait_reports(2));
    }
    // The first drain, of no federation and without the variable, wrote none.
    EXPECT_EQ(reports(), 2);
}

TEST_F(LoadQueue, TheDrainAfterARecoveryTellsTheUserTheViewIsBack) {
    shell::TestShell shell;
    shell.install_main_poster();
    ASSERT_TRUE(shell.app().create_window({"main", "Quovix", {800, 600}, "", true}));
    auto state = panel_state::manage(shell.app());
    // Copies the value while the hub is held and gives "absent" for a missing key, which keeps a
    // key that was never set apart from one set to null.
    const auto hub_value = [&](std::string_view key) {
        auto v = state->with_hub([&](panel_state::StateHub& hub) { return hub.value_ptr(key); });
        return v ? *v : nlohmann::json("absent");
    };
    {
        std::lock_guard lock(nr::APP_HANDLE.mutex);
        // A plain pointer to the app of the local shell. It is set back to null below, before the
        // shell is destroyed, so that later tests do not find a dangling one.
        nr::APP_HANDLE.app = &shell.app();
    }
    load::on_queue_idle(); // no recovery: no notice
    EXPECT_EQ(hub_value("notice"), "absent");
    nr::RECOVERING = true;
    // Called directly, without a job or a worker, so everything it changes has happened when it
    // returns. It lowers the recovery flag, posts the notice and marks the recovery as inactive in
    // the hub.
    load::on_queue_idle();
    EXPECT_FALSE(nr::RECOVERING.load());
    EXPECT_EQ(hub_value("notice").value("text", ""), "The 3D view has been restored.");
    EXPECT_EQ(hub_value("rendererRecovery"), (nlohmann::json{{"active", false}, {"total", 0}}));
    {
        std::lock_guard lock(nr::APP_HANDLE.mutex);
        nr::APP_HANDLE.app = nullptr;
    }
    panel_state::unmanage(shell.app());
}

// --- Entry operations ------------------------------------------------------------------------

// The working folder for one scope.
class InFolder {
public:
    // The old folder is stored before the change, so the destructor can go back to it. The working
    // folder belongs to the whole process, so this is for tests where no other thread resolves
    // relative paths.
    explicit InFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(old_); }
    // A copy would set the folder back a second time, at a moment of its own.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path old_;
};

using LoadEntry = LoadQueue;

// The same fixture under a second suite name. The extension is compared without regard to case and
// just its last part counts ("a.b.ifc" passes), while the accepted path comes back as given, not
// in lower case.
TEST_F(LoadEntry, OnlyExistingFilesOfTheNativeKindsPassThePathCheck) {
    for (const char* name : {"model.IFC", "model.Ifc", "scan.IFCX", "site.ifczip", "cloud.LAS",
                             "part.glb", "scene.gltf", "points.e57", "a.b.ifc"}) {
        const std::string path = file(name);
        EXPECT_EQ(load::validate_ifc_path(path), path) << name;
    }
    // A folder with a fitting name and two links: one to a file, one to the folder. The check
    // follows links, so link.ifc passes and dirlink.ifc is refused like the folder itself, with
    // the message for a missing file.
    std::filesystem::create_directory(dir_.path() / "x.ifc");
    std::filesystem::create_symlink(dir_.path() / "model.IFC", dir_.path() / "link.ifc");
    std::filesystem::create_symlink(dir_.path() / "x.ifc", dir_.path() / "dirlink.ifc");
    const std::string accepts(load::UNSUPPORTED_FILE);
    // Makes the bare names in the table resolve inside the scratch folder. The expected "link.ifc"
    // shows that a relative path is not made absolute.
    InFolder here(dir_.path());
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases{
        {"x.ifc", std::unexpected("IFC file does not exist: x.ifc")},
        {"dirlink.ifc", std::unexpected("IFC file does not exist: dirlink.ifc")},
        {"gone.ifc", std::unexpected("IFC file does not exist: gone.ifc")},
        {"link.ifc", "link.ifc"},
        {file("notes.txt"), std::unexpected(accepts)},
        {file(".ifc"), std::unexpected(accepts)}, // a leading dot alone is no extension
        {file("model"), std::unexpected(accepts)},
        {file("model.ifc.bak"), std::unexpected(accepts)},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(load::validate_ifc_path(path), expected) << path;
    EXPECT_EQ(accepts, "Native renderer accepts local IFC, IFCZIP, IFCX, GLB/glTF and supported "
                       "point-cloud files");
}

TEST_F(LoadEntry, ARefusedPathChangesNothing) {
    FakeRendererThread renderer;
    nr::QUEUE_EPOCH = 2;
    EXPECT_EQ(load::open_ifc(file("notes.txt"), std::nullopt),
              std::unexpected(std::string(load::UNSUPPORTED_FILE)));
    EXPECT_EQ(load::add_ifc((dir_.path() / "gone.ifc").string(), 1u),
              std::unexpected("IFC file does not exist: " + (dir_.path() / "gone.ifc").string()));
    // An unchanged epoch shows that the path is checked before anything else: a later check would
    // already have made the current scene's jobs out of date.
    EXPECT_EQ(nr::QUEUE_EPOCH.load(), 2u);
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
    EXPECT_TRUE(renderer.commands().empty());
}

TEST_F(LoadEntry, WithoutARendererTheOperationsSaySoAndTheClearStaysDone) {
    const std::string not_running(nr::api::RENDERER_NOT_RUNNING);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
        nr::CANCEL_FLAGS.loads = {{3, flag}};
    }
    // The epoch is raised and the running load is cancelled before the send to the renderer fails.
    // The error is returned, but those two steps are not undone, and the file is not queued.
    EXPECT_EQ(load::open_ifc(file("m.ifc"), std::nullopt), std::unexpected(not_running));
    EXPECT_EQ(nr::QUEUE_EPOCH.load(), 1u);
    EXPECT_TRUE(*flag);
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u); // nothing queued
    EXPECT_EQ(load::remove_model(3), std::unexpected(not_running));
    EXPECT_EQ(load::model_visible(3, false), std::unexpected(not_running));
    EXPECT_EQ(load::model_sender().error(), not_running);
}

TEST_F(LoadEntry, RemovingAModelStopsOnlyItsLoadAndVisibilityGoesToTheRenderer) {
    FakeRendererThread renderer;
    auto three = std::make_shared<std::atomic<bool>>(false);
    auto four = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(nr::CANCEL_FLAGS.mutex);
        nr::CANCEL_FLAGS.loads = {{3, three}, {4, four}};
    }
    ASSERT_TRUE(load::remove_model(3));
    ASSERT_TRUE(load::model_visible(4, false));
    // The visibility command is sent after the remove, so once it has arrived the renderer's list
    // holds both and can be compared in order.
    ASSERT_TRUE(renderer.wait_for("Visible #4 0"));
    EXPECT_TRUE(*three);
    EXPECT_FALSE(*four);
    EXPECT_EQ(renderer.commands(), (std::vector<std::string>{"Remove #3", "Visible #4 0"}));
}

// --- Detail ----------------------------------------------------------------------------------

class LoadDetail : public LoadQueue {
protected:
    // The base runs first, so the queue is stopped before the settings change. The flag store is
    // then pointed at the scratch folder, where settings_text looks for the saved file, and the
    // tests start with no stored level.
    void SetUp() override {
        LoadQueue::SetUp();
        eula::testing::reset_flag_store();
        eula::init_flag_store(dir_.path() / "config");
        renderer_settings::testing::reset();
    }
    void TearDown() override {
        eula::testing::reset_flag_store();
        renderer_settings::testing::reset();
        LoadQueue::TearDown();
    }
    // No file gives nullopt, which is how the tests show that a refused change or a plain reload
    // saved nothing, as opposed to saving the same level again.
    std::optional<std::string> settings_text() const {
        const auto path = dir_.path() / "config" / "native-renderer.json";
        if (!std::filesystem::exists(path)) return std::nullopt;
        return saves_test::read_file(path);
    }
    static panel_state::ModelRecord record(std::string path, std::uint32_t index) {
        panel_state::ModelRecord r;
        r.path = std::move(path);
        // Counts from 0 while model ids count from 1: the indexes 0 and 4 used below come back as
        // models 1 and 5.
        r.model_index = index;
        return r;
    }
    // The records' models 1 and 5 loaded again after one clear at `detail`, with the camera
    // left where the user put it and the remesh flag down again.
    void expect_both_reloaded_at(int detail, FakeRendererThread& renderer,
                                 runtime::Receiver<nr::RenderCommand>& render) {
        // Needs count_reports and REPORT_ENV set by the caller; without them no report is written
        // and this wait runs out.
        ASSERT_TRUE(wait_reports(1));
        auto done = outcomes();
        ASSERT_EQ(done.size(), 2u);
        std::sort(done.begin(), done.end(), [](auto& x, auto& y) { return x.order < y.order; });
        EXPECT_EQ(done[0].model, 1u);
        EXPECT_EQ(done[1].model, 5u);
        for (const Outcome& o : done) {
            EXPECT_EQ(o.epoch, 1u);
            EXPECT_EQ(o.detail, detail);
            EXPECT_EQ(o.status, "loaded");
        }
        EXPECT_EQ(renderer.commands().front(), "Clear 1");
        EXPECT_FALSE(render.try_recv());
        EXPECT_FALSE(nr::load::REMESHING.load());
    }
    // Takes the variable out of the environment for the whole test, so a value set on the machine
    // cannot change a result. Tests that need an override put their own ScopedEnv inside this one.
    ScopedEnv no_override_{std::string(load::DETAIL_ENV), std::nullopt};
};

TEST_F(LoadDetail, OnlyTheExactLowerCaseNamesAreLevels) {
    const std::vector<std::pair<std::string, std::expected<std::uint8_t, std::string>>> cases{
        {"lowest", 0},
        {"low", 1},
        {"medium", 2},
        {"high", 3},
        {"highest", 4},
        {"High", std::unexpected(std::string(load::UNKNOWN_DETAIL))},
        {" high", std::unexpected(std::string(load::UNKNOWN_DETAIL))},
        {"", std::unexpected(std::string(load::UNKNOWN_DETAIL))},
    };
    for (const auto& [text, level] : cases) EXPECT_EQ(load::parse_detail(text), level) << text;
    // The level's name is checked before anything is stored, so the settings file is not even
    // created.
    EXPECT_EQ(load::change_detail("High", {}), std::unexpected(std::string(load::UNKNOWN_DETAIL)));
    EXPECT_EQ(settings_text(), std::nullopt);
}

TEST_F(LoadDetail, TheOverrideIsLowerCasedAndAnythingElseIsMedium) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"HIGH", "high"}, {"Lowest", "lowest"}, {"ultra", "medium"}, {"", "medium"}};
    for (const auto& [value, level] : cases) {
        ScopedEnv env(std::string(load::DETAIL_ENV), value);
        // The override is kept after its first read; without this reset the later values in the
        // table would not be seen.
        load::testing::reset_entry_state();
        EXPECT_EQ(load::current_detail(), level) << value;
    }
    // Unset: the stored setting ("low" in a fresh folder).
    load::testing::reset_entry_state();
    EXPECT_EQ(load::current_detail(), "low");
    EXPECT_EQ(load::detail_from_env(), 1);
    ASSERT_TRUE(renderer_settings::save_detail("highest"));
    // No reset is needed here: with no override in force the stored level is looked up anew, so
    // the save shows at once.
    EXPECT_EQ(load::current_detail(), "highest");
    EXPECT_EQ(load::detail_from_env(), 4);
}

TEST_F(LoadDetail, ADetailChangeWhileALoadIsQueuedOrTheSceneRecoversIsRefused) {
    FakeRendererThread renderer;
    const std::string busy(load::DETAIL_BUSY);
    EXPECT_EQ(busy, "Wait for model loading to finish before changing detail");
    // With no workers the job stays pending, so the change is refused for as long as the test
    // needs it to be.
    load::testing::set_worker_count(0);
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    EXPECT_EQ(load::change_detail("high", {record(file("a.ifc"), 0)}), std::unexpected(busy));
    load::testing::stop_queue();
    // The job that was never taken is written off by hand. The pending count no longer gives a
    // reason to refuse, so the second refusal can come from the recovery flag alone.
    nr::PENDING_JOBS = 0;
    nr::RECOVERING = true;
    EXPECT_EQ(load::change_detail("high", {}), std::unexpected(busy));
    EXPECT_EQ(settings_text(), std::nullopt);
    EXPECT_TRUE(renderer.commands().empty());
}

TEST_F(LoadDetail, ADetailChangeWithoutModelsSavesTheLevelAndDropsTheOverrideOnly) {
    FakeRendererThread renderer;
    ScopedEnv env(std::string(load::DETAIL_ENV), "HIGH");
    load::testing::reset_entry_state();
    EXPECT_EQ(load::current_detail(), "high");
    // The result is the number of models queued again, here none. The saved level now wins over
    // "HIGH": the override is dropped in memory, while the environment variable itself keeps its
    // value.
    EXPECT_EQ(load::change_detail("lowest", {}), 0u);
    EXPECT_EQ(load::current_detail(), "lowest");
    EXPECT_STREQ(std::getenv(std::string(load::DETAIL_ENV).c_str()), "HIGH");
    EXPECT_EQ(renderer_settings::detail_setting(), "lowest");
    EXPECT_TRUE(renderer.commands().empty());
    EXPECT_EQ(nr::QUEUE_EPOCH.load(), 0u);
}

TEST_F(LoadDetail, ADetailChangeReloadsEveryModelAtTheNewLevelAfterTheClear) {
    FakeRendererThread renderer;
    auto render = nr::protocol::open_render_channel();
    ScopedEnv report(std::string(load::REPORT_ENV), "");
    const WorkersStoppedFirst stopped;
    count_reports();
    const std::string a = file("a.ifc"), b = file("b.ifc");
    EXPECT_EQ(load::change_detail("high", {record(a, 0), record(b, 4)}), 2u);
    // "high" is level 3, and both jobs have to carry it: they read the level after it was saved.
    expect_both_reloaded_at(3, renderer, render);
    EXPECT_EQ(renderer_settings::detail_setting(), "high");
}

TEST_F(LoadDetail, AnUnansweredClearQueuesNothingAndLowersTheRemeshFlag) {
    FakeRendererThread renderer(/*acknowledge_clear=*/false);
    EXPECT_EQ(load::change_detail("lowest", {record(file("a.ifc"), 0)}),
              std::unexpected(std::string(load::CLEAR_NOT_ACKNOWLEDGED)));
    // A flag left up would make the drain of the next ordinary load skip its scene fit.
    EXPECT_FALSE(nr::load::REMESHING.load());
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
    // The epoch stays raised although the clear was not answered, so jobs of the scene before it
    // remain out of date.
    EXPECT_EQ(nr::QUEUE_EPOCH.load(), 1u);
    EXPECT_EQ(renderer_settings::detail_setting(), "lowest"); // saved before the clear
    EXPECT_TRUE(outcomes().empty());
}

TEST_F(LoadDetail, ADetailChangeChecksEveryPathAndTheRendererBeforeSaving) {
    const std::string gone = (dir_.path() / "gone.ifc").string();
    // One missing file refuses the whole change, the valid a.ifc included. No renderer runs in
    // this test, yet the path error is the one returned, so the paths are checked first.
    EXPECT_EQ(load::change_detail("high", {record(file("a.ifc"), 0), record(gone, 1)}),
              std::unexpected("IFC file does not exist: " + gone));
    EXPECT_EQ(load::change_detail("high", {record(file("a.ifc"), 0)}),
              std::unexpected(std::string(nr::api::RENDERER_NOT_RUNNING)));
    EXPECT_EQ(settings_text(), std::nullopt);
}

// A placement change reloads the loaded models as a detail change does, at the level in force
// (here the environment's), and neither saves a level nor drops the override.
TEST_F(LoadDetail, AReloadLoadsEveryModelAgainAtTheLevelInForceAndSavesNothing) {
    FakeRendererThread renderer;
    auto render = nr::protocol::open_render_channel();
    ScopedEnv report(std::string(load::REPORT_ENV), "");
    ScopedEnv env(std::string(load::DETAIL_ENV), "highest");
    load::testing::reset_entry_state();
    const WorkersStoppedFirst stopped;
    count_reports();
    const std::string a = file("a.ifc"), b = file("b.ifc");
    EXPECT_EQ(load::reload_models({record(a, 0), record(b, 4)}), 2u);
    // "highest" is level 4 and comes from the override. The check on the epoch in the helper shows
    // that a reload, too, clears the scene once for all models.
    expect_both_reloaded_at(4, renderer, render);
    EXPECT_EQ(settings_text(), std::nullopt);
    EXPECT_EQ(load::current_detail(), "highest");
}

TEST_F(LoadDetail, AReloadWaitsForLoadsAndNeedsTheRenderer) {
    // No renderer has been started yet and the path is valid, so this error is about the renderer
    // alone; the fake one starts on the next line.
    EXPECT_EQ(load::reload_models({record(file("a.ifc"), 0)}),
              std::unexpected(std::string(nr::api::RENDERER_NOT_RUNNING)));
    FakeRendererThread renderer;
    load::testing::set_worker_count(0);
    ASSERT_TRUE(load::enqueue_job_as(file("a.ifc"), false, std::nullopt));
    EXPECT_EQ(load::reload_models({record(file("a.ifc"), 0)}),
              std::unexpected(std::string(load::DETAIL_BUSY)));
    load::testing::stop_queue();
    // Clears the count left by the job nobody took, so the empty reload below is not refused as
    // busy.
    nr::PENDING_JOBS = 0;
    // Nothing loaded, nothing to clear.
    EXPECT_EQ(load::reload_models({}), 0u);
    EXPECT_TRUE(renderer.commands().empty());
}

} // namespace
} // namespace quovix::load_queue_test
