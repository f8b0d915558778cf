// The load progress every web view shows and the memory advice, over the shell's test double
// with a registered hub and a clock of the test's own for the "loading" throttle.
#include "viewer/native_renderer/device/effect_memory.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

namespace quovix::native_renderer {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::uint64_t MiB = 1024 * 1024;

// These tests act on process-wide state: the progress record, the queue epoch, the application
// handle and the status clock. The fixture therefore resets what it touches both before and after
// a test. Results are read in three places that can disagree: the record itself, its copy in the
// hub, and the events a web view received.
class LoadProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_load_state();
        // The clock reads now_ through this fixture, so TearDown has to replace it before the
        // fixture is destroyed. Time stands still unless a test adds to now_.
        testing::set_load_status_clock([this] { return now_; });
        set_effect_memory({});
        shell_.install_main_poster();
        ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {800, 600}, "", true}));
        ASSERT_TRUE(shell_.app().create_window({"native-settings", "", {400, 300}, "", true}));
        state_ = panel_state::manage(shell_.app());
        // The handle is set last, once the windows and the hub exist, so nothing reaches the
        // application through it half set up.
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = &shell_.app();
    }
    void TearDown() override {
        testing::reset_load_state();
        testing::set_load_status_clock({});
        set_effect_memory({});
        panel_state::unmanage(shell_.app());
    }

    // A file of `bytes` bytes (sparse: nothing is written).
    std::string file(const std::string& name, std::uint64_t bytes) {
        // The file has to exist at its stated length because job_queued receives only a path and
        // looks up the size itself.
        const std::filesystem::path path = dir_ / name;
        saves_test::write_file(path, "");
        std::filesystem::resize_file(path, bytes);
        return path.string();
    }
    LoadProgress progress() {
        std::lock_guard lock(LOAD_PROGRESS.mutex);
        // A missing record reads as a default one, so a comparison made through this helper cannot
        // tell the two apart.
        return LOAD_PROGRESS.progress.value_or(LoadProgress{});
    }
    Json hub_value(std::string_view key) {
        // A key that was never published becomes the string "absent", which keeps it distinct from
        // a key holding JSON null. The memory advice tests depend on that difference.
        auto v = state_->with_hub([&](panel_state::StateHub& hub) { return hub.value_ptr(key); });
        return v ? *v : Json("absent");
    }
    // The load events `label` received, as {state, message} objects.
    std::vector<Json> load_events(const std::string& label) {
        // Reading does not consume events: a later call returns the earlier ones again, so the
        // sizes tests expect are totals since SetUp.
        shell_.drain();
        std::vector<Json> out;
        for (const auto& e : shell_.events(label))
            if (e.event == LOAD_EVENT) out.push_back(Json::parse(e.json_text));
        return out;
    }
    void queue_one(std::uint64_t epoch, const std::string& name = "House.ifc") {
        // job_queued takes no epoch argument and uses QUEUE_EPOCH, so the epoch must be stored
        // first. An epoch other than the record's makes the job start a new record.
        QUEUE_EPOCH = epoch;
        load::job_queued(file(name, 10 * MiB));
    }

    // Members are destroyed in reverse order: the hub state goes before the shell it was made
    // from, and the folder goes last.
    saves_test::ScratchDir dir_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(LoadProgressTest, TenLoadingStatusesInHalfASecondGiveOneEventAndOneMessage) {
    queue_one(1);
    // The scope gives this thread the epoch of the queued job. Without it a status would still be
    // emitted but would leave the record alone.
    load::JobEpochScope worker(1);
    const std::uint64_t revision = progress().revision;
    for (int i = 0; i < 10; ++i) {
        emit_load_status("loading", "Meshing " + std::to_string(i));
        // Time moves after the call, so the ten statuses fall at 0, 50, … 450 ms and the loop ends
        // at 500 ms.
        now_ += 50ms;
    }
    const Json first = {{"message", "Meshing 0"}, {"state", "loading"}};
    EXPECT_EQ(load_events("main"), std::vector<Json>{first});
    EXPECT_EQ(load_events("native-settings"), std::vector<Json>{first}) << "every web view";
    EXPECT_EQ(progress().message, "Meshing 0");
    // The nine dropped statuses must not raise the revision either; only the one at 0 ms changed
    // the record.
    EXPECT_EQ(progress().revision, revision + 1);

    // A second after the one that went through, the next goes through too.
    now_ += 500ms;
    emit_load_status("loading", "Meshing 10");
    EXPECT_EQ(load_events("main").size(), 2u);
    EXPECT_EQ(progress().message, "Meshing 10");
}

TEST_F(LoadProgressTest, ReadyAndErrorAreNeverThrottled) {
    queue_one(1);
    load::JobEpochScope worker(1);
    emit_load_status("loading", "Meshing");
    emit_load_status("ready", "House.ifc ready");
    emit_load_status("error", "House.ifc failed");
    // Four statuses go out without the clock moving, so any throttling by time would show up as a
    // missing event.
    emit_load_status("ready", "again");
    const auto events = load_events("main");
    ASSERT_EQ(events.size(), 4u);
    // The event carries the given message; the record the substituted one.
    EXPECT_EQ(events[1], (Json{{"message", "House.ifc ready"}, {"state", "ready"}}));
    EXPECT_EQ(events[2], (Json{{"message", "House.ifc failed"}, {"state", "error"}}));
    // The last status was "ready" with the text "again", yet the record holds its own wording for
    // that state.
    EXPECT_EQ(progress().message, "Finalizing geometry…");
    // A new record starts at revision 0 and each of the four statuses adds one, including the
    // second "ready", which repeats a state already seen.
    EXPECT_EQ(progress().revision, 4u);
}

TEST_F(LoadProgressTest, AStaleEpochsStatusChangesNothingButIsEmitted) {
    queue_one(1);
    // This scope stays on epoch 1 while the record moves on to epoch 2 below, as with a worker
    // still running after its load was given up.
    load::JobEpochScope old_worker(1);
    // A cancel, then a new open: the record belongs to epoch 2.
    queue_one(2, "Other.ifc");
    const LoadProgress before = progress();
    ASSERT_EQ(before.epoch, 2u);
    emit_load_status("error", "House.ifc failed");
    emit_load_status("loading", "Meshing House.ifc");
    // The whole record is compared, so even a raised revision would fail here.
    EXPECT_EQ(progress(), before);
    EXPECT_EQ(load_events("main").size(), 2u);
}

TEST_F(LoadProgressTest, OnlyALoadWorkerHasAJobEpoch) {
    queue_one(1);
    // Seeded with a number so that an empty value afterwards can only have come from the thread's
    // own call.
    std::optional<std::uint64_t> elsewhere = 99;
    std::thread([&] {
        elsewhere = load::current_job_epoch();
        // The epoch belongs to a thread, not to the process. This status has none to match against
        // the record, which must keep its queue message.
        emit_load_status("error", "from an IPC thread");
    }).join();
    EXPECT_EQ(elsewhere, std::nullopt);
    EXPECT_EQ(progress().message, "Waiting in the load queue…");
    {
        load::JobEpochScope outer(1);
        {
            // Scopes nest: leaving the inner one brings back the outer epoch 1 instead of clearing
            // it, and only the outermost leaves the thread without an epoch.
            load::JobEpochScope inner(2);
            EXPECT_EQ(load::current_job_epoch(), 2u);
        }
        EXPECT_EQ(load::current_job_epoch(), 1u);
    }
    EXPECT_EQ(load::current_job_epoch(), std::nullopt);
}

TEST_F(LoadProgressTest, QueueingKeepsTheLargestFileAndTheFirstLabel) {
    QUEUE_EPOCH = 3;
    load::job_queued(file("First.ifc", 10 * MiB));
    load::job_queued(file("Large.ifc", 50 * MiB));
    load::job_queued(file("Third.ifc", 20 * MiB));
    load::job_queued((dir_ / "missing.ifc").string()); // its size cannot be read
    LoadProgress p = progress();
    // Sizes arrive as 10, 50, 20 and unreadable, and the maximum stays at 50 MiB. The unreadable
    // file still counts in the total of 4 and does not set the size back to zero.
    EXPECT_EQ(p.file_bytes, 50 * MiB);
    EXPECT_EQ(p.total, 4u);
    EXPECT_EQ(p.epoch, 3u);
    EXPECT_TRUE(p.busy);
    EXPECT_EQ(p.file_name, "First.ifc");
    EXPECT_EQ(p.message, "Waiting in the load queue…");
    // The hub holds what the record holds.
    EXPECT_EQ(hub_value("loadProgress"), load_progress_json(p));
    EXPECT_EQ(hub_value("loadProgress")["fileBytes"], 50 * MiB);
}

TEST_F(LoadProgressTest, AJobsLifeEndsWithAnIdleRecord) {
    queue_one(1, "A.ifc");
    queue_one(1, "B.ifc");
    load::job_started("A.ifc", 1);
    EXPECT_EQ(progress().message, "Preparing model…");
    // A job reports its result before it finishes. The result decides whether errors goes up; the
    // finish decides whether the record goes idle.
    load::job_result("loaded", 1);
    load::job_finished(1);
    load::job_started("B.ifc", 1);
    EXPECT_EQ(progress().file_name, "B.ifc");
    load::job_result("refused", 1);
    load::job_finished(1);
    const LoadProgress p = progress();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.file_name, "");
    EXPECT_EQ(p.message, "");
    EXPECT_EQ(p.finished, 2u);
    EXPECT_EQ(p.errors, 1u) << "only a result other than loaded counts";
    // The starts, results and finishes of both jobs add only two revisions in all, so the number
    // is not a count of calls.
    EXPECT_EQ(p.revision, 2u);
    EXPECT_EQ(hub_value("loadProgress")["busy"], false);

    // The first job of the next epoch starts the record afresh.
    queue_one(2, "C.ifc");
    const LoadProgress next = progress();
    EXPECT_EQ(next.epoch, 2u);
    EXPECT_EQ((std::array{next.total, next.finished, next.errors, next.revision}),
              (std::array<std::uint64_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(next.file_name, "C.ifc");
}

TEST_F(LoadProgressTest, UpdatesOfAnOlderEpochAreDropped) {
    queue_one(2);
    // The record is at epoch 2, so all three calls for epoch 1 must be ignored. Taking even the
    // finish would make the only queued job look done and clear busy.
    load::job_started("Old.ifc", 1);
    load::job_result("failed", 1);
    load::job_finished(1);
    const LoadProgress p = progress();
    EXPECT_EQ(p.file_name, "House.ifc");
    EXPECT_EQ(p.message, "Waiting in the load queue…");
    EXPECT_EQ((std::array{p.finished, p.errors, p.revision}), (std::array<std::uint64_t, 3>{}));
    EXPECT_TRUE(p.busy);
}

TEST_F(LoadProgressTest, AJobThatCouldNotBeQueuedCountsAsAFailure) {
    queue_one(1, "A.ifc");
    queue_one(1, "B.ifc");
    // Each call stands for one of the two queued jobs: at 1 of 2 the record stays busy, at 2 of 2
    // it goes idle. Otherwise a job that never ran would keep the progress display up.
    load::job_not_queued();
    EXPECT_TRUE(progress().busy);
    load::job_not_queued();
    const LoadProgress p = progress();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.finished, 2u);
    EXPECT_EQ(p.errors, 2u);
}

TEST_F(LoadProgressTest, WithoutTheApplicationNothingIsPublishedOrEmitted) {
    {
        // SetUp has already set the handle, so it is cleared here under the same mutex before
        // anything is queued.
        std::lock_guard lock(APP_HANDLE.mutex);
        APP_HANDLE.app = nullptr;
    }
    queue_one(1);
    load::JobEpochScope worker(1);
    emit_load_status("ready", "done");
    EXPECT_EQ(progress().message, "Finalizing geometry…") << "the record still follows";
    EXPECT_EQ(hub_value("loadProgress"), "absent");
    EXPECT_TRUE(load_events("main").empty());
    publish_memory_advice("/m/House.ifc", "memory: too large", {});
    EXPECT_EQ(hub_value("renderer.memoryAdvice"), "absent");
}

TEST_F(LoadProgressTest, MemoryAdviceDescribesTheRefusal) {
    set_effect_memory({300.0, 120.0});
    // Byte counts come out in MiB: 3 * 1024 MiB reads as 3072.0. The light saving is the
    // difference of the two effect figures, 300 - 120 = 180, and the budget that was not given
    // becomes null.
    publish_memory_advice("/m/House.ifc", "memory: too large",
                          {512 * MiB, 3 * 1024 * MiB, 256 * MiB, std::nullopt});
    const Json advice = hub_value("renderer.memoryAdvice");
    EXPECT_EQ(advice["path"], "/m/House.ifc");
    EXPECT_EQ(advice["reason"], "memory: too large");
    EXPECT_EQ(advice["geometryMb"], 512.0);
    EXPECT_EQ(advice["peakCommitMb"], 3072.0);
    EXPECT_EQ(advice["effectsMb"], 300.0);
    EXPECT_EQ(advice["lightSavingsMb"], 180.0);
    EXPECT_EQ(advice["vramFreeMb"], 256.0);
    EXPECT_TRUE(advice["vramBudgetMb"].is_null());
    // The machine's figures now; this machine has a /proc/meminfo.
    EXPECT_TRUE(advice["availableRamMb"].is_number());
    EXPECT_TRUE(advice["availableCommitMb"].is_number());
    // The checks above name all ten keys, so adding a field to the advice means changing this test
    // too.
    EXPECT_EQ(advice.size(), 10u);

    // A lighter profile that would cost more saves nothing, never a negative figure.
    set_effect_memory({100.0, 150.0});
    publish_memory_advice("/m/House.ifc", "vram: too large", {});
    // Here 100 - 150 would be -50, and the figure stops at 0.
    EXPECT_EQ(hub_value("renderer.memoryAdvice")["lightSavingsMb"], 0.0);

    clear_memory_advice();
    // Clearing publishes null and keeps the key, unlike the "absent" of a hub that never had
    // advice.
    EXPECT_TRUE(hub_value("renderer.memoryAdvice").is_null());
}

TEST(LoadFileLabel, IsTheFinalComponentAsText) {
    EXPECT_EQ(load::file_label("/models/site/House.ifc"), "House.ifc");
    EXPECT_EQ(load::file_label("House.ifc"), "House.ifc");
    // The byte ff is never valid in UTF-8, so it becomes the replacement character U+FFFD, the
    // bytes ef bf bd. Each hex escape ends at the "u", which is not a hex digit.
    EXPECT_EQ(load::file_label("/models/Ha\xffus.ifc"), "Ha\xef\xbf\xbdus.ifc");
}

} // namespace
} // namespace quovix::native_renderer
