// The program's wiring of the native load pipeline and the page's load commands: the commands
// through the dispatcher (the path registry's refusals, what reaches the queue and the model
// channel), the seams of the open queue and the renderer start forwarding to the pipeline once
// it is installed and back to their stand-ins after, and the hooks the wiring sets (federation
// open, federation clear, the guard's statistics and language, the drain's report). A fake job
// body records each job; a fake renderer thread holds MODEL_TX.
#include "../support/env_support.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/load_port.hpp"
#include "app/seams/record.hpp"
#include "viewer/native_commands/load_commands.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/federation_open.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "viewer/native_renderer/load/stats.hpp"
#include "app/native_startup/load_wiring.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_model_thread.hpp"
#include "../support/load_queue_guard.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quovix::load_wiring_test {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;
namespace load = native_renderer::load;
using load_test::WorkersStoppedFirst;
namespace seam = native_files::load_port;
using env_test::ScopedEnv;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const ipc::Caller kPanelPage{"native-left", "native-renderer", "native-renderer", true};
const ipc::Caller kMainPage{"main", "main", "quovix", true};
constexpr std::string_view kNotRunning = "native renderer renderer is not running";

struct Job {
    std::string path;
    std::optional<std::uint32_t> model;
    bool hidden = false;
    bool operator==(const Job&) const = default;
};
void PrintTo(const Job& job, std::ostream* out) {
    *out << job.path << " #" << (job.model ? std::to_string(*job.model) : "none")
         << (job.hidden ? " hidden" : "");
}

class LoadWiring : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        ASSERT_FALSE(dir_.path().empty());
        state_ = panel_state::manage(shell_.app());
        state_->set_emitter([](const panel_state::Change&) {});
        shell_.install_main_poster();
        load::install_load_pipeline(shell_.app(), [this](load::LoadJob& job) { run(job); });
        native_commands::register_load_commands(dispatcher_);
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    void TearDown() override {
        if (logging::installed()) logging::uninstall();
        load::uninstall_load_pipeline();
        load::testing::stop_queue();
        panel_state::unmanage(shell_.app());
        reset();
    }
    static void reset() {
        load::uninstall_load_pipeline();
        load::testing::stop_queue();
        load::testing::reset_entry_state();
        load::testing::reset_stats();
        load::testing::reset_guard();
        nr::protocol::clear_channels();
        nr::testing::reset_load_state();
        nr::testing::reset_model_state();
        nr::clear_federation_origin();
        nr::load::REMESHING = false;
        PathRegistry::global().clear();
        seams::reset();
    }

    // The fake job body: notes the job and files a loaded record for it.
    void run(load::LoadJob& job) {
        load::ModelStats s;
        s.order = job.order;
        s.name = fs::path(job.path).filename().string();
        s.path = job.path;
        s.status = "loaded";
        load::record_stats(s);
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({job.path, job.model, job.hidden});
        }
        cv_.notify_all();
    }
    std::vector<Job> jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    // The jobs by path: two workers may end them in either order.
    std::vector<Job> jobs_by_path() {
        auto got = jobs();
        std::sort(got.begin(), got.end(),
                  [](const Job& l, const Job& r) { return l.path < r.path; });
        return got;
    }
    bool wait_jobs(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return jobs_.size() >= n; });
    }

    std::string file(const std::string& name) {
        const fs::path path = dir_.path() / name;
        saves_test::write_file(path, "ISO-10303-21;\n");
        return path.string();
    }
    // A setup file listing `members` as {"name", "path"[, "hidden"]}.
    std::string setup(const Json& members) {
        const fs::path path = dir_.path() / "site.quovixfed.json";
        saves_test::write_file(
            path,
            Json{{"kind", "quovix.federation-setup"}, {"version", 5}, {"models", members}}.dump());
        return path.string();
    }

    // A page's call: the error text, or "ok " and the JSON reply.
    std::string result(const std::string& command, const Json& args,
                       const ipc::Caller& caller = kPanelPage) {
        auto c = shell_.invoke_as(caller, command, ipc::JsonText{args.dump()});
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; })) << command;
        EXPECT_EQ(c->replies, 1) << command;
        if (c->reply.kind != ipc::Reply::Kind::error) return "ok " + c->reply.text;
        const Json text = Json::parse(c->reply.text, nullptr, false);
        return text.is_string() ? text.get<std::string>() : "<not a string: " + c->reply.text + ">";
    }

    saves_test::ScratchDir dir_;
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    ipc::Dispatcher dispatcher_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Job> jobs_;
};

// --- The page's commands ---------------------------------------------------------------------

TEST_F(LoadWiring, PathTakingCommandsRefuseAPathTheUserDidNotNameBeforeAnythingChanges) {
    test_support::FakeModelThread renderer;
    const std::string model = file("house.ifc");
    const std::string fed = setup(Json::array({{{"name", "House"}, {"path", model}}}));
    for (const char* command :
         {"native_spike_open_ifc", "native_spike_add_ifc", "native_spike_open_federation"}) {
        SCOPED_TRACE(command);
        const std::string path =
            std::string(command) == "native_spike_open_federation" ? fed : model;
        EXPECT_EQ(result(command, {{"path", path}}), path_not_allowed(path));
    }
    EXPECT_EQ(nr::QUEUE_EPOCH.load(), 0u); // no scene was cleared
    EXPECT_TRUE(renderer.commands().empty());
    EXPECT_TRUE(jobs().empty());
    EXPECT_FALSE(PathRegistry::global().allows(model)); // the refused setup listed nothing
}

TEST_F(LoadWiring, OpenAndAddQueueAPickedPathUnderTheModelTheyAreGiven) {
    test_support::FakeModelThread renderer;
    const std::string a = file("a.ifc");
    const std::string b = file("b.ifc");
    PathRegistry::global().record(a, PathSource::picked);
    PathRegistry::global().record(b, PathSource::opened);

    EXPECT_EQ(result("native_spike_open_ifc", {{"path", a}}), "ok null");
    ASSERT_TRUE(wait_jobs(1));
    EXPECT_EQ(renderer.commands().front(), "ClearFederation 1 #0");
    EXPECT_EQ(result("native_spike_add_ifc", {{"path", b}, {"model", 7}}), "ok null");
    ASSERT_TRUE(wait_jobs(2));
    EXPECT_EQ(jobs(), (std::vector<Job>{{a, std::nullopt, false}, {b, 7u, false}}));
    // The entry's own checks still answer for an allowed path.
    const std::string notes = file("notes.txt");
    PathRegistry::global().record(notes, PathSource::picked);
    EXPECT_EQ(result("native_spike_add_ifc", {{"path", notes}}), load::UNSUPPORTED_FILE);
}

TEST_F(LoadWiring, AFederationOpenRepliesWithItsCountsAndItsMembersBecomeAllowed) {
    test_support::FakeModelThread renderer;
    const std::string a = file("a.ifc");
    const std::string gone = (dir_.path() / "gone.ifc").string();
    const std::string fed = setup(Json::array(
        {{{"name", "A"}, {"path", a}, {"hidden", true}}, {{"name", "Gone"}, {"path", gone}}}));
    PathRegistry::global().record(fed, PathSource::picked);

    const Json reply{{"missing", {gone}}, {"queued", 1}, {"skipped", Json::array()}};
    EXPECT_EQ(result("native_spike_open_federation", {{"path", fed}}), "ok " + reply.dump());
    ASSERT_TRUE(wait_jobs(1));
    EXPECT_EQ(jobs(), (std::vector<Job>{{a, std::nullopt, true}}));
    EXPECT_TRUE(PathRegistry::global().allows(a));
    EXPECT_FALSE(PathRegistry::global().allows(gone));
}

TEST_F(LoadWiring, RemoveVisibleAndDetailReachTheRendererAndTheDetailInForce) {
    EXPECT_EQ(result("native_spike_remove_model", {{"model", 3}}), kNotRunning);
    EXPECT_EQ(result("native_spike_model_visible", {{"model", 3}, {"visible", true}}), kNotRunning);
    {
        test_support::FakeModelThread renderer;
        EXPECT_EQ(result("native_spike_remove_model", {{"model", 3}}), "ok null");
        EXPECT_EQ(result("native_spike_model_visible", {{"model", 2}, {"visible", false}}),
                  "ok null");
        ASSERT_TRUE(renderer.wait_for("Visible #2 0"));
        EXPECT_EQ(renderer.commands(), (std::vector<std::string>{"Remove #3", "Visible #2 0"}));
    }
    ScopedEnv detail(std::string(load::DETAIL_ENV), "HIGH");
    load::testing::reset_entry_state();
    EXPECT_EQ(result("native_detail_get", Json::object(), kMainPage), "ok \"high\"");
}

// --- The seams of the open queue and the renderer start --------------------------------------

TEST_F(LoadWiring, TheSeamsForwardToThePipelineWhileItIsInstalled) {
    test_support::FakeModelThread renderer;
    const std::string a = file("a.ifc");
    const std::string b = file("b.ifc");
    ASSERT_TRUE(seam::open_ifc(a, 0)); // 0: the pipeline draws the number
    ASSERT_TRUE(seam::add_ifc(b, 5));
    ASSERT_TRUE(wait_jobs(2));
    EXPECT_EQ(jobs_by_path(), (std::vector<Job>{{a, std::nullopt, false}, {b, 5u, false}}));
    ASSERT_TRUE(seam::remove_model(4));
    ASSERT_TRUE(renderer.wait_for("Remove #4"));
    // The calls are still recorded for the tests that read them.
    EXPECT_EQ(seams::count("native_renderer::load::open_ifc"), 1u);
    EXPECT_EQ(seams::calls()[0].detail, a + " #0");

    // The real detail operations: the override, and the busy queue's refusal. The workers that
    // ran the two jobs read the environment as the queue drains: they stop before the variable
    // is set.
    load::testing::stop_queue();
    ScopedEnv detail(std::string(load::DETAIL_ENV), "lowest");
    load::testing::reset_entry_state();
    EXPECT_EQ(seam::current_detail(), "lowest");
    nr::PENDING_JOBS += 1;
    EXPECT_EQ(seam::change_detail("low", {}).error(), load::DETAIL_BUSY);
    // The tool report counts the queue's loads, so a layer edit waits for them.
    EXPECT_EQ(seam::inspect_tools()->at("pendingLoads"), 1);
    nr::PENDING_JOBS -= 1;
    EXPECT_EQ(seam::inspect_tools()->at("pendingLoads"), 0);

    // A test's own answer still comes first.
    seam::testing::set_queue_answer([](std::string_view, const std::string&, std::uint32_t) -> seam::Done {
        return std::unexpected(std::string("answered"));
    });
    EXPECT_EQ(seam::add_ifc(a, 0).error(), "answered");
}

TEST_F(LoadWiring, AfterTheUninstallTheSeamsAreStandInsAgainAndTheQueueHasNoHooks) {
    test_support::FakeModelThread renderer;
    const std::string a = file("a.ifc");
    const std::string fed = setup(Json::array({{{"name", "A"}, {"path", a}}}));
    load::uninstall_load_pipeline();
    EXPECT_FALSE(seam::pipeline_installed());
    EXPECT_TRUE(seam::open_ifc(a, 0));
    EXPECT_TRUE(seam::open_federation(shell_.app(), fed));
    EXPECT_EQ(seam::current_detail(), seam::DEFAULT_DETAIL);
    EXPECT_EQ(load::open_federation(fed).error(), load::QUEUE_NOT_RUNNING);
    EXPECT_TRUE(renderer.commands().empty());
    EXPECT_EQ(nr::PENDING_JOBS.load(), 0u);
}

// --- The hooks ------------------------------------------------------------------------------

TEST_F(LoadWiring, TheStartsFederationOpenReachesTheQueueAndItsDrainWritesTheReport) {
    const fs::path data = dir_.path() / "data";
    ScopedEnv data_home("XDG_DATA_HOME", data.string());
    ScopedEnv report(std::string(load::REPORT_ENV), std::nullopt);
    // A worker that drains the queue reads the environment after the report is written: the
    // workers stop before the variables go back.
    const WorkersStoppedFirst stopped;
    ASSERT_TRUE(logging::install(dir_.path() / "logs"));
    test_support::FakeModelThread renderer;
    const std::string a = file("a.ifc");
    const std::string b = file("b.ifc");
    const std::string fed = setup(Json::array(
        {{{"name", "A"}, {"path", a}}, {{"name", "B"}, {"path", b}, {"hidden", true}}}));

    ASSERT_TRUE(seam::open_federation(shell_.app(), fed));
    ASSERT_TRUE(wait_jobs(2));
    EXPECT_EQ(renderer.commands().front(), "ClearFederation 1 #0");
    EXPECT_EQ(jobs_by_path(),
              (std::vector<Job>{{a, std::nullopt, false}, {b, std::nullopt, true}}));

    // The federation was marked active, so the drain writes the report in the data folder.
    const fs::path written = data / "org.quovix.Desktop" / "logs" / "federation_report.json";
    const std::string written_line = "native federation report written to " + written.string();
    const auto log_text = [] {
        logging::flush();
        return saves_test::read_file(logging::file());
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log_text().find(written_line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const std::string log = log_text();
    ASSERT_NE(log.find(written_line), std::string::npos);
    // One drain for the whole federation, however quickly its first member ended.
    const Json file_report = Json::parse(saves_test::read_file(written), nullptr, false);
    ASSERT_TRUE(file_report.is_object());
    EXPECT_EQ(file_report["models"].size(), 2u);
    EXPECT_EQ(file_report["capacity"]["loaded_models"], 2);
    std::size_t drains = 0;
    for (auto at = log.find("native load queue drained in"); at != std::string::npos;
         at = log.find("native load queue drained in", at + 1))
        ++drains;
    EXPECT_EQ(drains, 1u);
}

TEST_F(LoadWiring, AFederationIsOneBatchEvenWhenAMemberEndsBeforeTheNextIsQueued) {
    ScopedEnv report(std::string(load::REPORT_ENV), std::nullopt);
    ScopedEnv data_home("XDG_DATA_HOME", (dir_.path() / "data").string());
    // The last member's worker may drain the queue, reading the environment after the report:
    // the workers stop before the variables go back.
    const WorkersStoppedFirst stopped;
    int reports = 0;
    std::vector<std::size_t> listed; // the records each report saw
    load::set_report_writer([&] {
        listed.push_back(load::fed_report().size());
        ++reports;
    });
    test_support::FakeModelThread renderer;
    // Each member's job has ended before the open queues the next one.
    load::set_federation_hooks(
        {.clear_scene = load::clear_federation,
         .set_active = [] { load::FEDERATION_ACTIVE = true; },
         .enqueue =
             [this](const std::string& p, bool hidden, std::optional<std::uint32_t> model) {
                 const std::size_t before = jobs().size();
                 auto queued = load::enqueue_job_as(p, hidden, model);
                 if (queued) {
                     EXPECT_TRUE(wait_jobs(before + 1));
                 }
                 return queued;
             },
         .consent = {}});
    const std::string fed = setup(Json::array({{{"name", "A"}, {"path", file("a.ifc")}},
                                               {{"name", "B"}, {"path", file("b.ifc")}},
                                               {{"name", "C"}, {"path", file("c.ifc")}}}));
    auto opened = load::open_federation_batch(fed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->queued, 3u);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (nr::PENDING_JOBS.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // The drain runs once, after the open, with every member's record.
    ASSERT_TRUE(shell_.run_until([&] { return reports == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listed, std::vector<std::size_t>{3});
    EXPECT_FALSE(load::FEDERATION_ACTIVE.load());
}

TEST_F(LoadWiring, TheFederationClearEmptiesTheOriginAndTheStatistics) {
    test_support::FakeModelThread renderer;
    {
        std::lock_guard lock(nr::FEDERATION_ORIGIN.mutex);
        nr::FEDERATION_ORIGIN.origin = nr::Origin{1.0, 2.0, 3.0};
    }
    load::record_stats(load::ModelStats{});
    ASSERT_TRUE(load::clear_federation());
    EXPECT_FALSE(nr::federation_origin());
    EXPECT_TRUE(load::fed_report().empty());
}

TEST_F(LoadWiring, TheGuardFilesItsRefusalsAndSpeaksTheInterfaceLanguage) {
    ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {800, 600}, "", true}));
    {
        std::lock_guard lock(nr::APP_HANDLE.mutex);
        nr::APP_HANDLE.app = &shell_.app();
    }
    const auto refusal_status = [&](const std::string& name) {
        load::AdmissionRequest request;
        request.name = name;
        request.path = "/models/" + name;
        load::Refused refused;
        refused.refusal = {"vram", "needs 900 MB", false};
        load::refuse(request, refused);
        shell_.drain();
        std::string message;
        for (const auto& e : shell_.events("main"))
            if (e.event == nr::LOAD_EVENT) message = Json::parse(e.json_text)["message"];
        return message;
    };
    EXPECT_EQ(refusal_status("a.ifc"), "Refused a.ifc: needs 900 MB");
    panel_state::set_shared(shell_.app(), "locale", "es", panel_state::HUB_ORIGIN);
    EXPECT_EQ(refusal_status("b.ifc"), "Rechazado b.ifc: needs 900 MB");
    const auto filed = load::fed_report();
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[1].name, "b.ifc");
    EXPECT_EQ(filed[1].status, "refused");
    // The interface language is process-wide: later tests draw the English welcome lettering.
    panel_state::set_shared(shell_.app(), "locale", "en", panel_state::HUB_ORIGIN);
}

} // namespace
} // namespace quovix::load_wiring_test
