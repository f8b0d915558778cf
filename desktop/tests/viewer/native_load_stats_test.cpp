// The load statistics list and the report run over it: the error count of the worker's load
// progress, the loaded-scene test, the report gathered from the real owners and written where
// the switch or the data folder says, and rewritten by every drain while the switch is set.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "state/native_federation/capacity.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/load_queue_guard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::load_stats_test {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;
namespace load = native_renderer::load;
using env_test::ScopedEnv;
using load_test::WorkersStoppedFirst;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Builds a record with a made-up path and a fixed size of 40 MB, so a test names only what it
// checks. The reason stays empty unless one is passed.
load::ModelStats stats(std::string name, std::string status,
                       std::optional<std::string> reason = std::nullopt) {
    load::ModelStats s;
    s.name = name;
    s.path = "/models/" + name;
    s.status = std::move(status);
    s.reason = std::move(reason);
    s.file_mb = 40.0;
    return s;
}

class LoadStats : public ::testing::Test {
protected:
    // Resets before the hub is set up, so state left in the process by an earlier test cannot
    // reach this one. The scratch folder must have a path, since the tests join their file names
    // to it and an empty one would make them relative to the working directory.
    void SetUp() override {
        reset();
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        ASSERT_FALSE(dir_.path().empty());
    }
    // Only some tests install logging, hence the check. Its files lie in the scratch folder, which
    // goes with the fixture after this method, so logging is closed here first.
    void TearDown() override {
        if (logging::installed()) logging::uninstall();
        panel_state::unmanage(shell_.app());
        reset();
    }
    // All of this is process-wide and outlives the fixture. The queue stops first, so no worker is
    // running a job or writing a report while the runner, the writer and the lists are replaced.
    static void reset() {
        load::testing::stop_queue();
        load::set_job_runner({});
        load::set_report_writer({});
        load::testing::reset_stats();
        nr::protocol::clear_channels();
        nr::testing::reset_load_state();
        nr::load::REMESHING = false;
    }
    // Stores a pointer to the fixture's own app, under the handle's lock. Only a test that expects
    // the progress in the hub needs it.
    void set_app_handle() {
        std::lock_guard lock(nr::APP_HANDLE.mutex);
        nr::APP_HANDLE.app = &shell_.app();
    }
    // Returns a copy taken under the lock, so callers compare it without holding the mutex. With
    // no progress set it gives a default one.
    static nr::LoadProgress progress() {
        std::lock_guard lock(nr::LOAD_PROGRESS.mutex);
        return nr::LOAD_PROGRESS.progress.value_or(nr::LoadProgress{});
    }
    // A key that was never set and a key set to null both read as JSON null here.
    Json published() {
        return state_->with_hub(
            [](panel_state::StateHub& hub) { return hub.value("loadProgress").value_or(nullptr); });
    }
    // Flushes first, because lines still buffered would be missing from the file that is read.
    std::string log_text() {
        logging::flush();
        return saves_test::read_file(logging::file());
    }
    // Parses with exceptions off: malformed or half-written text gives a discarded value, for
    // which is_object() is false, so a caller can test the result or poll again.
    static Json read_json(const fs::path& path) {
        return Json::parse(saves_test::read_file(path), nullptr, false);
    }

    // Members are destroyed in reverse order, so the folder outlives the shell and the state.
    saves_test::ScratchDir dir_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
};

TEST_F(LoadStats, AResultOtherThanLoadedCountsAnErrorOnlyForTheWorkersEpoch) {
    set_app_handle();
    struct Case {
        const char* status;
        std::optional<std::uint64_t> worker_epoch; // none: not on a load worker
        // A running total, not the change made by this case.
        std::uint64_t errors_after;
    };
    // The order matters, as the count carries over: refused, failed and cancelled on epoch 4 take
    // it to 1, 2 and 3, and the other three cases leave it at 3.
    const Case cases[] = {
        {"refused", 4, 1},           {"failed", 4, 2}, {"cancelled", 4, 3}, {"loaded", 4, 3},
        {"refused", 3, 3}, // a job that outlived its epoch
        {"failed", std::nullopt, 3},
    };
    {
        std::lock_guard lock(nr::LOAD_PROGRESS.mutex);
        // The progress is on epoch 4, the one the first four cases work for; the case on epoch 3
        // does not match it.
        nr::LOAD_PROGRESS.progress = nr::LoadProgress{4, 9, 0, true, false, 6, 0, 0, "a.ifc", ""};
    }
    std::vector<std::string> filed;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " on epoch " +
                     (c.worker_epoch ? std::to_string(*c.worker_epoch) : "none"));
        // Wipes the published value before each case. Otherwise, where the count stays at 3, the
        // value from the case before would satisfy the comparison below even if nothing had been
        // published.
        state_->with_hub(
            [](panel_state::StateHub& hub) { hub.set("loadProgress", nullptr, "test"); });
        {
            // The scope marks this thread as a worker of the given epoch until the block ends, so
            // it never reaches the next case. Without an epoch no scope is opened.
            std::optional<load::JobEpochScope> worker;
            if (c.worker_epoch) worker.emplace(*c.worker_epoch);
            load::record_stats(stats("m" + std::to_string(filed.size()) + ".ifc", c.status));
        }
        // Repeats the name given to the record, m0.ifc, m1.ifc and so on; the size is read before
        // the push changes it.
        filed.push_back("m" + std::to_string(filed.size()) + ".ifc");
        EXPECT_EQ(progress().errors, c.errors_after);
        // Published whether or not anything changed.
        EXPECT_EQ(published(), nr::load_progress_json(progress()));
    }
    std::vector<std::string> names;
    for (const auto& s : load::fed_report()) names.push_back(s.name);
    EXPECT_EQ(names, filed); // every record filed, in order
}

TEST_F(LoadStats, TheSceneHasALoadedModelOnceALoadedRecordIsFiledUntilTheClear) {
    EXPECT_FALSE(load::scene_has_loaded_model());
    // A list that is not empty is not enough: neither of these two records counts as a loaded
    // model.
    load::record_stats(stats("a.ifc", "refused"));
    load::record_stats(stats("b.ifc", "failed"));
    EXPECT_FALSE(load::scene_has_loaded_model());
    load::record_stats(stats("c.ifc", "loaded"));
    EXPECT_TRUE(load::scene_has_loaded_model());
    load::clear_fed_report();
    EXPECT_FALSE(load::scene_has_loaded_model());
    EXPECT_TRUE(load::fed_report().empty());
}

TEST_F(LoadStats, AnAllRefusedFederationReportsTheEmptyEstimateAndEveryRefusal) {
    ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    const fs::path path = dir_.path() / "report.json";
    // The variable holds a full path, so the report goes exactly there; the guard restores the
    // variable when the test ends.
    ScopedEnv report(std::string(load::REPORT_ENV), path.string());
    load::record_stats(stats("a.ifc", "refused", "commit: not enough memory"));
    load::record_stats(stats("b.ifc", "refused", "vram: not enough video memory"));

    load::write_federation_report();
    const Json file = read_json(path);
    // On a failed parse the raw text is printed, since the discarded value would show nothing
    // useful.
    ASSERT_TRUE(file.is_object()) << saves_test::read_file(path);
    EXPECT_EQ(file["capacity"], native_federation::to_json(native_federation::Capacity{}));
    ASSERT_EQ(file["models"].size(), 2u);
    EXPECT_EQ(file["models"][0]["name"], "a.ifc");
    EXPECT_EQ(file["models"][0]["status"], "refused");
    EXPECT_EQ(file["models"][0]["reason"], "commit: not enough memory");
    EXPECT_EQ(file["models"][1]["reason"], "vram: not enough video memory");
    // The owners' values: the statistics, the snapshot, the settings; what has no owner yet.
    EXPECT_EQ(file["residency"], Json::object());
    EXPECT_EQ(file["benchmark"], nullptr);
    // No source of first geometry times is set in this test, so the field is an empty object and
    // not null.
    EXPECT_EQ(file["firstGeometryPresentSeconds"], Json::object());
    EXPECT_EQ(file["vertexBytes"], 24);
    EXPECT_TRUE(file["end"].contains("avail_commit_mb"));
    EXPECT_TRUE(file["settings"].is_object());
    EXPECT_TRUE(file["chunkUploads"].is_object());
    EXPECT_TRUE(file["learnedRates"].contains("peak_commit_per_mb"));
    EXPECT_NE(log_text().find("native federation done: 0 loaded, 2 refused, 0 other"),
              std::string::npos);
    EXPECT_NE(log_text().find("native federation report written to " + path.string()),
              std::string::npos);
    // The list is left as it was: only a new scene empties it.
    EXPECT_EQ(load::fed_report().size(), 2u);
}

TEST_F(LoadStats, TheFirstGeometryTimesComeFromTheirSource) {
    const fs::path path = dir_.path() / "report.json";
    ScopedEnv report(std::string(load::REPORT_ENV), path.string());
    // The braces make an object with the keys 1 and 2. The null under 2 must come through as null,
    // not be dropped.
    load::set_first_geometry_seconds([] { return Json{{"1", 0.5}, {"2", nullptr}}; });
    load::write_federation_report();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read_json(path)["firstGeometryPresentSeconds"], (Json{{"1", 0.5}, {"2", nullptr}}));
}

TEST_F(LoadStats, TheSwitchPlacesTheReportInTheDataFolderOrExactlyAtItsPath) {
    const fs::path data = dir_.path() / "data";
    // Redirects the data folder into the scratch folder, so the case with the value 1 does not
    // write into the user's own.
    ScopedEnv data_home("XDG_DATA_HOME", data.string());
    struct Case {
        std::string value;
        fs::path written;
    };
    // The value 1 selects the default name under the data folder; another value is taken as the
    // path itself, and its missing parent folders are created.
    const Case cases[] = {
        {"1", data / "org.quovix.Desktop" / "logs" / "federation_report.json"},
        {(dir_.path() / "deep" / "er" / "fed.json").string(),
         dir_.path() / "deep" / "er" / "fed.json"},
    };
    load::record_stats(stats("a.ifc", "loaded"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv report(std::string(load::REPORT_ENV), c.value);
        load::write_federation_report();
        EXPECT_EQ(read_json(c.written)["models"].size(), 1u);
    }
    EXPECT_FALSE(fs::exists(fs::path("1"))); // "1" is no file name
}

TEST_F(LoadStats, WithTheSwitchSetEveryDrainRewritesTheReportWithTheWholeList) {
    const fs::path path = dir_.path() / "report.json";
    // Must stay above the guard that follows: locals are destroyed in reverse order, so the
    // workers stop while the variable is still set.
    ScopedEnv report(std::string(load::REPORT_ENV), path.string());
    // The workers read the variable as the queue drains: they stop before it goes back.
    const WorkersStoppedFirst stopped;
    load::set_report_writer([] { load::write_federation_report(); });
    // Takes the place of a real load: it files a loaded record under the bare file name, so only
    // the queue, the list and the report are at work.
    load::set_job_runner([](load::LoadJob& job) {
        load::ModelStats s = stats(fs::path(job.path).filename().string(), "loaded");
        s.order = job.order;
        load::record_stats(s);
    });
    // Gives an empty list while the file does not hold a JSON object, so reading it in the middle
    // of a rewrite only means another try.
    const auto models_in_file = [&] {
        const Json file = read_json(path);
        std::vector<std::string> names;
        if (file.is_object())
            for (const auto& m : file["models"]) names.push_back(m["name"].get<std::string>());
        return names;
    };
    // Polls every 5 ms for at most 10 s, because the workers write on their own threads. The last
    // read decides, so a report that lands right at the deadline still counts.
    const auto wait_for = [&](const std::vector<std::string>& names) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (models_in_file() != names && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return models_in_file() == names;
    };
    const std::string a = (dir_.path() / "a.ifc").string();
    const std::string b = (dir_.path() / "b.ifc").string();
    saves_test::write_file(a, "ISO-10303-21;");
    saves_test::write_file(b, "ISO-10303-21;");

    // The first report is awaited before the second file is queued, which forces two separate
    // drains; queued together, both jobs could end in one.
    ASSERT_TRUE(load::enqueue_job_as(a, false, std::nullopt));
    EXPECT_TRUE(wait_for({"a.ifc"}));
    ASSERT_TRUE(load::enqueue_job_as(b, false, std::nullopt));
    // The second report still names a.ifc, so a drain writes the whole list and not just its own
    // jobs.
    EXPECT_TRUE(wait_for({"a.ifc", "b.ifc"}));
}

} // namespace
} // namespace quovix::load_stats_test
