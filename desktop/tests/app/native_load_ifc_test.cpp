// The IFC loader over the fake renderer thread: small IFC texts written here (and the sample
// house under ../shared/ifc when it is there), with a registered hub behind the shell's test
// double, a log of the test's own and fresh XDG folders. Also the geometry statistics, their
// tally and the brake's mark.
#include "../support/env_support.hpp"
#include "models/ifczip/ifczip.hpp"
#include "models/native_files/open_queue.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/load/brake_mark.hpp"
#include "viewer/native_renderer/load/geometry_stats.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "state/panel_state/shared_state.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/fake_model_thread.hpp"
#include "../support/shared_paths.hpp"
#include "../support/small_ifc.hpp"

#include <tessik/core/parser/header.hpp>
#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
namespace tp = tessik::processing;
namespace header = tessik::core::parser::header;
using namespace test_support::small_ifc;
using Json = nlohmann::json;
using env_test::ScopedEnv;

// Worked out once during static initialization, before a test runs. Nothing checks here that the
// file exists, so a test that uses it must check for itself and skip.
const fs::path SAMPLE_HOUSE = test_support::sample_house();
constexpr std::uint32_t MODEL = 7;
// Kept far above MODEL so that a marker's line in the fake's log cannot equal one the loader sends
// for model 7.
constexpr std::uint32_t MARKER_MODEL = 1000; // and up: the drain markers' model ids

// ---- small models ------------------------------------------------------------------------------

// An archive holding one entry.
void write_archive(const fs::path& path, const std::string& entry, const std::string& data) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // An ASSERT returns from this helper alone. The calling test carries on with a recorded
    // failure and possibly no archive on disk.
    ASSERT_NE(zip, nullptr) << error;
    // The last argument 0 leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so `data` has to stay alive until zip_close below has returned.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    // The entry is compressed and written to disk here, so a failed write shows up in this result
    // and not in the calls before it.
    ASSERT_EQ(zip_close(zip), 0);
}

// The engine request the loader makes at detail `detail`.
tp::ProcessingRequest loader_request(std::uint8_t detail = 2) {
    // The sample house test runs the engine with this request and compares its totals with a load,
    // so a change in the loader's own request has to be repeated here or the totals drift apart.
    tp::ProcessingRequest request;
    request.first_batch_size = 128;
    request.batch_size = 2048;
    request.tessellation_quality = detail;
    request.instancing = true;
    request.keep_meshes = true;
    return request;
}

// A sink that hands everything on to the loader's, and can act after each batch.
class ForwardingSink final : public tp::ProcessingSink {
public:
    // The inner sink is held by reference and must outlive this object. The tests build the
    // forwarder on the stack inside the engine hook, where the loader's sink is a parameter.
    ForwardingSink(tp::ProcessingSink& inner, std::function<void()> after_batch)
        : inner_(inner), after_batch_(std::move(after_batch)) {}
    void on_frame(const tp::FrameInfo& frame) override { inner_.on_frame(frame); }
    void on_batch(std::span<const tp::MeshData> meshes, std::size_t done,
                  std::size_t total) override {
        // The inner sink takes the batch before the callback runs. A callback that raises the
        // cancel flag therefore acts on a load that has already received a batch, which is the
        // moment the cancel and brake tests need.
        inner_.on_batch(meshes, done, total);
        // An empty function is allowed and means that batches are just passed on.
        if (after_batch_) after_batch_();
    }

private:
    tp::ProcessingSink& inner_;
    std::function<void()> after_batch_;
};

// ---- the fixture
// ---------------------------------------------------------------------------------

struct Outcome {
    std::vector<std::string> commands; // as the fake renderer noted them
    // Filtered to LOAD_EVENT, so other events of the main window do not disturb the counts.
    std::vector<Json> events;          // the load status events {state, message}
    // Read from the hub as it stands after the load, not as a difference like the other fields: a
    // notice of an earlier load in the same test still shows here if nothing replaced it.
    std::string notice;                // the hub's notice text, "" when none
    std::string log;
};

// Runs the loader against process-wide state (app handle, engine hook, logger, guard, federation
// origin), which SetUp and TearDown both reset so that one test cannot leak into the next. Tests
// go through load(), which isolates what a single run added.
class NativeLoadIfc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // The loader, logger and brake tests write below these folders, so they exist before
        // anything is installed. proc/self is for the fake process files of the brake test.
        for (const char* sub : {"config", "data", "cache", "state", "logs", "models", "proc/self"})
            fs::create_directories(dir_.path() / sub);
        native_renderer::testing::reset_load_state();
        clear_federation_origin();
        // An empty function takes out a test's replacement, so loads run the real engine again.
        testing::set_engine({});
        // Archives unpack under the configuration folder.
        eula::testing::reset_flag_store();
        eula::init_flag_store(dir_.path() / "config");
        shell_.install_main_poster();
        // The window is labelled "main" because load() reads the status events back under that
        // label.
        ASSERT_TRUE(shell_.app().create_window({"main", "Quovix", {800, 600}, "", true}));
        state_ = panel_state::manage(shell_.app());
        {
            // The app pointer is a global shared with other threads, so it is set and cleared
            // under its mutex.
            std::lock_guard lock(APP_HANDLE.mutex);
            APP_HANDLE.app = &shell_.app();
        }
        ASSERT_TRUE(logging::install(dir_.path() / "logs"));
        // Built last, when the log, the app handle and the hub are in place for whatever its
        // thread leads to.
        fake_.emplace();
    }
    void TearDown() override {
        // The fake renderer goes first, so its thread is not left running while the log, the app
        // handle and the hub are taken away below.
        fake_.reset();
        // A hook may capture locals of the finished test, so it must not stay installed after it.
        testing::set_engine({});
        load::testing::set_proc_root({});
        load::testing::reset_guard();
        eula::testing::reset_flag_store();
        logging::uninstall();
        {
            std::lock_guard lock(APP_HANDLE.mutex);
            // shell_ is a member and dies after TearDown. Clearing the pointer here keeps the
            // global from pointing at a destroyed app.
            APP_HANDLE.app = nullptr;
        }
        panel_state::unmanage(shell_.app());
        clear_federation_origin();
        native_renderer::testing::reset_load_state();
    }

    fs::path model_file(const std::string& name, std::string_view text) {
        const fs::path path = dir_.path() / "models" / name;
        saves_test::write_file(path, text);
        return path;
    }
    // Returns a copy of the sender taken under the lock, so the caller can send without holding
    // the mutex. The pointer is dereferenced unchecked, so this is for use while the fake renderer
    // is up.
    static runtime::Sender<ModelCommand> sender() {
        std::lock_guard lock(MODEL_TX.mutex);
        return *MODEL_TX.tx;
    }

    // Runs one load to its end and gathers what it left.
    // Only what this load added: commands, events and log lines of earlier loads are left out.
    Outcome load(const fs::path& path, CancelFlag cancel = nullptr) {
        // A caller that does not cancel gets a flag of its own that stays false. One that passes a
        // flag keeps a share in it and can raise it during the run.
        if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
        const std::size_t commands_before = fake_->commands().size();
        // Work still queued for the main thread is run before the events are counted. Otherwise a
        // late event of an earlier load would be taken for one of this load.
        shell_.drain();
        const std::size_t events_before = shell_.events("main").size();
        // The log is measured as a file, so buffered lines must reach it first or they would be
        // counted as this load's.
        logging::flush();
        const std::size_t log_before = saves_test::read_file(logging::file()).size();
        load_ifc_into_renderer(path.string(), MODEL, sender(), cancel, true, 2, 1);
        // Whatever the loader sent is seen once a command sent after it is.
        // (A marker of its own each time: the fake keeps every command it saw.)
        const std::uint32_t marker = MARKER_MODEL + markers_++;
        // Has to match the text the fake notes for a Visible command exactly, or the wait below
        // does not succeed. For the first load of a test it is "Visible #1000 1".
        const std::string marker_line = "Visible #" + std::to_string(marker) + " 1";
        EXPECT_TRUE(sender().send(model_command::Visible{marker, true}));
        EXPECT_TRUE(fake_->wait_for(marker_line));
        // Status events reach the window through the main queue, so they are drained once more
        // before they are read.
        shell_.drain();
        Outcome out;
        const auto commands = fake_->commands();
        // The marker is left out, so commands.back() is the last command of the load itself, which
        // many tests compare with "Finished #7".
        for (std::size_t i = commands_before; i < commands.size(); ++i)
            if (commands[i] != marker_line) out.commands.push_back(commands[i]);
        const auto events = shell_.events("main");
        for (std::size_t i = events_before; i < events.size(); ++i)
            if (events[i].event == LOAD_EVENT)
                out.events.push_back(Json::parse(events[i].json_text));
        const auto notice =
            state_->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("notice"); });
        // With no notice, or one that is not an object, the text stays empty.
        if (notice && notice->is_object()) out.notice = notice->value("text", "");
        logging::flush();
        // Relies on the log file only growing during a load: substr throws if the file has become
        // shorter than the offset noted before.
        out.log = saves_test::read_file(logging::file()).substr(log_before);
        return out;
    }
    static bool has(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    static std::size_t count_prefix(const std::vector<std::string>& list, std::string_view p) {
        return std::count_if(list.begin(), list.end(),
                             [&](const std::string& s) { return s.starts_with(p); });
    }
    static std::vector<std::string> messages(const Outcome& o, std::string_view state) {
        std::vector<std::string> out;
        // A missing state or message counts as empty text, so an event without a message still
        // adds an entry and the number of events stays visible to the caller.
        for (const Json& e : o.events)
            if (e.value("state", "") == state) out.push_back(e.value("message", ""));
        return out;
    }
    // The commands that end a load.
    static std::size_t endings(const Outcome& o) {
        // One for a load that ended either way, zero for one that was cancelled.
        return count_prefix(o.commands, "Finished #") + count_prefix(o.commands, "Failed #");
    }

    // Declared first because the variables below are built from its path, and destroyed last
    // because members are destroyed in reverse order.
    saves_test::ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ScopedEnv xdg_state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    // nullopt unsets the variable for the test's lifetime, so a value in the developer's own
    // environment cannot change the expected results.
    ScopedEnv instancing_{"QUOVIX_NATIVE_RENDERER_INSTANCING", std::nullopt};
    ScopedEnv stats_{std::string(GEOMETRY_STATS_ENV), std::nullopt};
    ScopedEnv guard_{std::string(GUARD_ENV), std::nullopt};
    // These loads are about the engine run: a file loaded twice must not replay the entry the
    // first load committed (the geometry cache has tests of its own).
    ScopedEnv cache_off_{std::string(CACHE_ENV), "0"};
    shell::TestShell shell_;
    std::shared_ptr<panel_state::SharedState> state_;
    // Optional so that SetUp can create it last and TearDown can destroy it first, whatever its
    // place among the members.
    std::optional<test_support::FakeModelThread> fake_;
    // Grows over all loads of a test, which gives the markers the ids 1000, 1001 and so on.
    std::uint32_t markers_ = 0;
};

// The counts of a "Ready: {} meshes, {} triangles in {:.1} s" status; none for another text.
struct ReadyCounts {
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
};
// Parses strictly, so a change in the wording or in the number of decimals fails the tests.
// "Ready: 2 meshes, 24 triangles in 0.3 s" gives {2, 24}.
std::optional<ReadyCounts> ready_counts(const std::string& text) {
    unsigned long long meshes = 0, triangles = 0;
    // %n is not part of sscanf's return value, and the result is 2 even if the text after the
    // second number differs. `used` stays 0 in that case, which is why both are checked.
    int used = 0;
    if (std::sscanf(text.c_str(), "Ready: %llu meshes, %llu triangles in %n", &meshes, &triangles,
                    &used) != 2 ||
        used == 0)
        return std::nullopt;
    // Then seconds with one decimal: digits, ".", one digit, " s".
    const std::string_view seconds = std::string_view(text).substr(used);
    const std::size_t point = seconds.find('.');
    const auto digits = [](std::string_view d) {
        // Empty text is refused explicitly because all_of is true for an empty range; without this
        // ".3 s" would pass.
        return !d.empty() &&
               std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The order of the checks matters: the point must exist and exactly three characters must
    // follow it before the later substr calls look at them. In "0.3 s" those three are "3 s".
    if (point == std::string_view::npos || !digits(seconds.substr(0, point)) ||
        seconds.substr(point + 1).size() != 3 || !digits(seconds.substr(point + 1, 1)) ||
        seconds.substr(point + 2) != " s")
        return std::nullopt;
    return ReadyCounts{meshes, triangles};
}

// ---- loads that end well
// -------------------------------------------------------------------------

TEST_F(NativeLoadIfc, TheReadyLineMatchesTheEngineOnTheSampleHouse) {
    if (!fs::exists(SAMPLE_HOUSE)) GTEST_SKIP() << "no sample models at " << SAMPLE_HOUSE;
    const std::string bytes = saves_test::read_file(SAMPLE_HOUSE);
    tp::ProcessingRequest request = loader_request();
    // The batches are dropped, as this run is needed for its totals alone.
    tp::OnBatch ignore([](std::span<const tp::MeshData>) {});
    const tp::ProcessingStats engine = tp::process(bytes, request, ignore).stats;
    // Keeps the comparisons below from passing with zero on both sides.
    ASSERT_GT(engine.triangles, 0u);

    const Outcome o = load(SAMPLE_HOUSE);
    EXPECT_EQ(count_prefix(o.commands, "Failed #"), 0u) << o.log;
    EXPECT_EQ(o.commands.back(), "Finished #7");
    EXPECT_GT(count_prefix(o.commands, "Batches #7"), 0u);
    const auto ready = messages(o, "ready");
    ASSERT_EQ(ready.size(), 1u);
    const auto counts = ready_counts(ready[0]);
    ASSERT_TRUE(counts) << ready[0];
    // The line counts every mesh, drawn flat or as an occurrence of an instanced template: what
    // the engine meshes with instancing off.
    tp::ProcessingRequest flat_request = loader_request();
    // Everything else in the request stays the same, so the two runs differ in instancing alone.
    flat_request.instancing = false;
    const tp::ProcessingStats flat = tp::process(bytes, flat_request, ignore).stats;
    EXPECT_EQ(counts->meshes, flat.meshes) << ready[0];
    EXPECT_EQ(counts->triangles, flat.triangles) << ready[0];
    // The triangles sent in batches are held to the run with instancing on, while the ready line
    // above is held to the flat run. The two totals answer different questions and may differ for
    // a model with repeated parts.
    EXPECT_EQ(fake_->batch_triangles(), engine.triangles);
    EXPECT_NE(o.log.find("native load stages: entity index "), std::string::npos);
    EXPECT_NE(o.log.find(" workers"), std::string::npos);
    EXPECT_NE(o.log.find("native model engine complete: parse="), std::string::npos);
    EXPECT_EQ(o.notice, "");
    // The model fixed the federation origin.
    EXPECT_TRUE(federation_origin().has_value());
}

TEST_F(NativeLoadIfc, AModelWithoutMeshesStillFinishesWithZeroCounts) {
    const Outcome o = load(model_file("empty.ifc", ifc_start() + IFC_END));
    // Compares the whole list: a model with nothing to draw sends no batch and no instanced group,
    // yet it still has to be finished.
    EXPECT_EQ(o.commands, std::vector<std::string>{"Finished #7"}) << o.log;
    const auto ready = messages(o, "ready");
    ASSERT_EQ(ready.size(), 1u);
    const auto counts = ready_counts(ready[0]);
    ASSERT_TRUE(counts) << ready[0];
    EXPECT_EQ(counts->meshes, 0u);
    EXPECT_EQ(counts->triangles, 0u);
    EXPECT_TRUE(messages(o, "error").empty());
}

TEST_F(NativeLoadIfc, AnArchiveLoadsTheModelItHolds) {
    const fs::path archive = dir_.path() / "models" / "walls.ifczip";
    // The entry sits in a subfolder of the archive, so the model must be found by more than a look
    // at the top level.
    write_archive(archive, "inner/walls.ifc", walls_ifc(2));
    const Outcome o = load(archive);
    EXPECT_EQ(o.commands.back(), "Finished #7") << o.log;
    EXPECT_GT(count_prefix(o.commands, "Batches #7"), 0u);
    const auto ready = messages(o, "ready");
    ASSERT_EQ(ready.size(), 1u);
    // Two walls are two boxes of 12 triangles, 24 in all. The elapsed time varies, so just the
    // start of the line is compared.
    EXPECT_TRUE(ready[0].starts_with("Ready: 2 meshes, 24 triangles in ")) << ready[0];
}

TEST_F(NativeLoadIfc, RepeatedColumnsAreOneInstancedGroupUnlessTheSwitchIsOff) {
    const fs::path path = model_file("columns.ifc", mapped_columns_ifc(6));
    // `value` is what the variable is set to, nullopt for unset, and `groups` is how many
    // instanced groups the load must send.
    struct Case {
        std::optional<std::string> value;
        std::size_t groups;
    };
    for (const Case& c : {Case{std::nullopt, 1}, Case{"1", 1}, Case{"0", 0}}) {
        const std::optional<std::string>& value = c.value;
        // Covers the fixture's unset value for this iteration and puts it back at the end of the
        // loop body.
        ScopedEnv instancing("QUOVIX_NATIVE_RENDERER_INSTANCING", value);
        const Outcome o = load(path);
        const std::vector<std::string>& mine = o.commands;
        EXPECT_EQ(count_prefix(mine, "Instanced #7"), c.groups)
            << value.value_or("<unset>") << o.log;
        // With the switch on, six mapped columns must be logged as five engine records joined into
        // a single template group.
        if (c.groups != 0)
            EXPECT_NE(o.log.find("native instancing: 5 engine records -> 1 template groups"),
                      std::string::npos)
                << o.log;
        // Every command of the model comes before its Finished.
        if (!mine.empty() && c.groups != 0)
            EXPECT_LT(std::ranges::find(mine, "Instanced #7") - mine.begin(),
                      std::ranges::find(mine, "Finished #7") - mine.begin());
        // back() on an empty vector is undefined, so an empty list has to stop the test here.
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine.back(), "Finished #7")
            << value.value_or("<unset>") << ::testing::PrintToString(mine) << o.log;
        EXPECT_GT(count_prefix(mine, "Batches #7"), 0u) << "the columns are drawn as batches";
    }
}

TEST_F(NativeLoadIfc, MeshesTheEngineBakedAfterItsBatchesAreDrawnToo) {
    // Occurrences that cannot be placed relative to their template come back baked at the end
    // of the result's meshes, never through a batch.
    testing::set_engine(
        [](std::string_view bytes, const tp::ProcessingRequest& request, tp::ProcessingSink& sink) {
            tp::ProcessingResult result = tp::process(bytes, request, sink);
            // Checks the starting point: before the extra mesh is added, the kept meshes agree
            // with the engine's own count.
            EXPECT_EQ(result.meshes.size(), result.stats.meshes);
            tp::MeshData baked = result.meshes.front();
            // A new id and a place 50 units away make the copy an element of its own. The
            // statistics are left as they were, so they say 2 meshes while the list now holds 3.
            baked.express_id += 1000;
            baked.origin[1] += 50.0;
            result.meshes.push_back(std::move(baked));
            return result;
        });
    const Outcome o = load(model_file("walls.ifc", walls_ifc(2)));
    EXPECT_EQ(o.commands.back(), "Finished #7") << o.log;
    const auto ready = messages(o, "ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].starts_with("Ready: 3 meshes, 36 triangles in ")) << ready[0];
    // Three boxes of 12 triangles. The count comes from what the renderer received, so it shows
    // that the added mesh was sent and not merely counted.
    EXPECT_EQ(fake_->batch_triangles(), 36u);
}

TEST_F(NativeLoadIfc, GeometryStatisticsAreLoggedUnderTheFileNameWithoutChunkCells) {
    ScopedEnv stats(std::string(GEOMETRY_STATS_ENV), "1");
    // The switches are read from the environment at the time of the call, so the variable has to
    // be set first.
    const LoadSwitches switches = read_load_switches(3);
    EXPECT_TRUE(switches.geometry_stats);
    EXPECT_EQ(switches.key.chunk_cell, 0.0f) << "no chunk cells";
    EXPECT_EQ(switches.key.detail, 3);

    const Outcome o = load(model_file("walls.ifc", walls_ifc(3)));
    EXPECT_EQ(o.commands.back(), "Finished #7") << o.log;
    const auto ready = messages(o, "ready");
    ASSERT_EQ(ready.size(), 1u);
    const auto counts = ready_counts(ready[0]);
    ASSERT_TRUE(counts) << ready[0];
    EXPECT_EQ(counts->meshes, 3u);
    // Three boxes: 12 triangles each.
    const std::string first =
        "native geometry stats walls.ifc: meshes=3 triangles=" + std::to_string(counts->triangles) +
        " vertices=";
    EXPECT_NE(o.log.find(first), std::string::npos) << o.log;
    // The classes are cumulative and the first one printed already stands at 100 %, so the three
    // walls all fall into the class below 10.24 m.
    for (const char* line : {"native geometry stats walls.ifc: MB / bytes per triangle - ",
                             "native geometry stats walls.ifc: welded per element ",
                             "native geometry stats walls.ifc: elements by bounding diameter, "
                             "cumulative share of triangles - <10.24 m: 100 % of triangles"})
        EXPECT_NE(o.log.find(line), std::string::npos) << line << "\n" << o.log;
}

TEST_F(NativeLoadIfc, TheLoadSwitchesHoldOnlyForTheirExactValues) {
    ScopedEnv cache_unset(std::string(CACHE_ENV), std::nullopt); // the fixture turns it off
    struct Case {
        // The name of the variable to set. In the "unset" row it is merely a label, as that row
        // has no value.
        std::string name;
        std::optional<std::string> value;
        bool stats;
        unsigned workers;
        bool cache;
        // Defaults to true, so that just the rows about instancing need to state it.
        bool instancing = true;
    };
    // The near misses show the rules. Statistics and stable batches need exactly "1", so "true"
    // and " 1" do nothing; the cache stays on for anything but "0"; instancing is on when unset or
    // "1", and "yes" turns it off.
    const std::vector<Case> cases{
        {"unset", std::nullopt, false, 2, true},
        {std::string(GEOMETRY_STATS_ENV), "1", true, 2, true},
        {std::string(GEOMETRY_STATS_ENV), "true", false, 2, true},
        {"QUOVIX_NATIVE_D22_STABLE_BATCHES", "1", false, 1, true},
        {"QUOVIX_NATIVE_D22_STABLE_BATCHES", " 1", false, 2, true},
        {"QUOVIX_NATIVE_CACHE", "0", false, 2, false},
        {"QUOVIX_NATIVE_CACHE", "off", false, 2, true},
        {"QUOVIX_NATIVE_RENDERER_INSTANCING", "1", false, 2, true, true},
        {"QUOVIX_NATIVE_RENDERER_INSTANCING", "0", false, 2, true, false},
        {"QUOVIX_NATIVE_RENDERER_INSTANCING", "yes", false, 2, true, false},
    };
    for (const Case& c : cases) {
        // Lives for one iteration, so a row does not inherit the variable of the row before it.
        std::optional<ScopedEnv> set;
        if (c.value) set.emplace(c.name, c.value);
        const LoadSwitches s = read_load_switches(2);
        EXPECT_EQ(s.geometry_stats, c.stats) << c.name << "=" << c.value.value_or("");
        EXPECT_EQ(s.packet_workers, c.workers) << c.name << "=" << c.value.value_or("");
        EXPECT_EQ(s.cache_enabled, c.cache) << c.name << "=" << c.value.value_or("");
        EXPECT_EQ(s.instancing, c.instancing) << c.name << "=" << c.value.value_or("");
        EXPECT_EQ(s.key.instancing, c.instancing) << "the cache key follows what the load does";
        // The cell size is part of the cache key: statistics run without chunk cells, so their key
        // must not match that of a normal load.
        EXPECT_EQ(s.key.chunk_cell, c.stats ? 0.0f : packing::chunk_cell_size());
    }
}

TEST_F(NativeLoadIfc, ATruncatedFileLoadsWhatItHoldsAndSaysSo) {
    const Outcome o = load(model_file("cut.ifc", walls_ifc(2, 10, false)));
    EXPECT_EQ(count_prefix(o.commands, "Failed #"), 0u) << o.log;
    EXPECT_EQ(o.commands.back(), "Finished #7");
    EXPECT_GT(count_prefix(o.commands, "Batches #7"), 0u);
    const std::string sentence(header::describe(header::StructureFault::Truncated));
    // The notice names the file without its folder, while the log line below carries the full
    // path.
    EXPECT_EQ(o.notice, "cut.ifc: " + sentence);
    EXPECT_NE(o.log.find("native model " + (dir_.path() / "models/cut.ifc").string() +
                         " is incomplete: " + sentence),
              std::string::npos);
}

// Files that are odd but whole, or cut short, made from the hand-written small house: the source
// check takes each (its highest id, as the engine indexes it) and the load draws it; only the
// one that is really cut says so. Files that hold no model are still refused with their reason.
TEST_F(NativeLoadIfc, UnusualFilesPassTheSourceCheckAndLoad) {
    const std::string house = saves_test::read_file(fs::path(tessik::test::paths::source_dir) /
                                                    "engine/core/tests/fixtures/small_house.ifc");
    // Cases below append bytes after this ending, so they test what they claim only if the fixture
    // really stops here.
    ASSERT_TRUE(house.ends_with("END-ISO-10303-21;\n"));
    const std::string description = "FILE_DESCRIPTION(('ViewDefinition [DesignTransferView]')";
    const std::size_t at = house.find(description);
    ASSERT_NE(at, std::string::npos);
    std::string long_header = house;
    long_header.insert(at + description.size() - 2, ",'" + std::string(70 * 1024, 'x') + "'");
    const std::size_t half = house.size() / 2;
    const std::string truncated(header::describe(header::StructureFault::Truncated));
    struct Case {
        std::string file;
        std::string text;
        bool whole; // false: cut, loaded with the notice
    };
    // The cut file last: the notice stays in the hub until another replaces it.
    const Case cases[] = {
        {"long-description.ifc", long_header, true},
        {"comment-after-end.ifc", house + "/* written by an exporter */\n", true},
        {"trailing-nul.ifc", house + std::string(1, '\0'), true},
        {"nul-padding.ifc", house + std::string(4096, '\0'), true},
        {"cut-in-half.ifc", house.substr(0, half), false},
    };
    // The 70 * 1024 inserted characters are 71680 bytes, more than 65536 on their own, so the
    // first ENDSEC lies beyond that mark.
    ASSERT_GT(long_header.find("ENDSEC;"), std::size_t{65536}) << "the header outgrows 64 KiB";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = model_file(c.file, c.text);
        auto info = native_files::source_info_layers(path.string(), {});
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->byte_size, c.text.size());
        // Padding and comments after the end must not change the highest id, 50. The half file has
        // lost some records, so its highest id lies between 1 and 49.
        if (c.whole)
            EXPECT_EQ(info->id_count, 50u);
        else
            EXPECT_TRUE(info->id_count > 0 && info->id_count < 50) << info->id_count;

        const Outcome o = load(path);
        EXPECT_EQ(count_prefix(o.commands, "Failed #"), 0u) << o.log;
        ASSERT_FALSE(o.commands.empty());
        EXPECT_EQ(o.commands.back(), "Finished #7");
        if (c.whole) {
            EXPECT_EQ(o.notice, "") << "a whole file says nothing";
            EXPECT_EQ(o.log.find("is incomplete"), std::string::npos) << o.log;
        } else {
            EXPECT_EQ(o.notice, c.file + ": " + truncated);
        }
    }

    // What holds no model is refused before anything loads, with what is wrong with it.
    const std::string head = house.substr(0, house.find("DATA;"));
    struct Refusal {
        std::string file;
        std::string text;
        std::string error;
    };
    // The first two errors start with the file's name and the last two are the bare text. A
    // complete header is not enough: without a data section, or with one that holds no records,
    // the file is refused.
    const Refusal refused[] = {
        {"empty.ifc", "", "empty.ifc" + std::string(native_files::FILE_IS_EMPTY)},
        {"other.ifc", "PK\x03\x04" + house,
         "other.ifc" + std::string(native_files::FILE_IS_NOT_STEP)},
        {"header-only.ifc", head + "END-ISO-10303-21;\n", std::string(native_files::INVALID_STEP)},
        {"no-records.ifc", head + "DATA;\nENDSEC;\nEND-ISO-10303-21;\n",
         std::string(native_files::INVALID_STEP)},
    };
    for (const Refusal& r : refused) {
        auto info = native_files::source_info_layers(model_file(r.file, r.text).string(), {});
        ASSERT_FALSE(info) << r.file;
        EXPECT_EQ(info.error(), r.error) << r.file;
    }
}

// ---- loads that fail
// -------------------------------------------------------------------------------

TEST_F(NativeLoadIfc, AFileThatCannotBeLoadedFailsWithItsReason) {
    const fs::path models = dir_.path() / "models";
    fs::create_directories(models / "folder.ifc");
    // A blocking open of a pipe for reading waits until a writer appears, and none ever does here.
    // The loader has to refuse it by its type, or this case would hang.
    ASSERT_EQ(::mkfifo((models / "pipe.ifc").c_str(), 0600), 0);
    // The length is given because the eighth byte is a NUL, where a plain C string would end after
    // seven of the twelve bytes.
    model_file("noise.ifc", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00\xde\xad\xbe\xef", 12));
    model_file("zero.ifc", "");
    model_file("header.ifc", "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n"
                             "END-ISO-10303-21;\n");
    write_archive(models / "notes.ifczip", "notes.txt", "no model here");
    // The expected text is taken from the resolver itself, so this test checks that the loader
    // passes the reason on unchanged and does not pin its wording.
    const auto resolver_error = ifczip::resolve_path(models / "notes.ifczip");
    ASSERT_FALSE(resolver_error.has_value());
    ASSERT_TRUE(resolver_error.error().starts_with("ifczip: ")) << resolver_error.error();
    // Rules out the error for a missing unpack folder, with which the archive case would pass for
    // a reason that has nothing to do with its content.
    ASSERT_NE(resolver_error.error(), ifczip::NO_CACHE_DIR_ERROR);

    struct Case {
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases{
        {"missing.ifc", "open IFC: No such file or directory"},
        {"folder.ifc", "open IFC: not a regular file"},
        {"pipe.ifc", "open IFC: not a regular file"},
        {"noise.ifc", std::string(header::describe(header::StructureFault::NotExchangeStructure))},
        {"zero.ifc", std::string(header::describe(header::StructureFault::Empty))},
        {"header.ifc", std::string(header::describe(header::StructureFault::NoDataSection))},
        {"notes.ifczip", resolver_error.error()},
    };
    for (const Case& c : cases) {
        const fs::path path = models / c.file;
        const Outcome o = load(path);
        // The list holds the failure and nothing else, so no batch was sent before the file was
        // refused.
        EXPECT_EQ(o.commands, std::vector<std::string>{"Failed #7: " + c.error}) << c.file;
        EXPECT_EQ(o.notice, c.file + " could not be opened: " + c.error) << c.file;
        EXPECT_EQ(messages(o, "error"), std::vector<std::string>{c.error}) << c.file;
        EXPECT_TRUE(messages(o, "ready").empty()) << c.file;
        EXPECT_NE(o.log.find("native model load failed for " + path.string() + ": " + c.error),
                  std::string::npos)
            << c.file;
    }
}

// The hook ignores the file's text and delivers one triangle without calling on_frame. The mesh
// itself is complete, so the missing frame is what the load has to fail on, and no batch may reach
// the renderer.
TEST_F(NativeLoadIfc, AFramelessEngineFailsTheLoad) {
    testing::set_engine(
        [](std::string_view, const tp::ProcessingRequest&, tp::ProcessingSink& sink) {
            std::vector<tp::MeshData> meshes(1);
            meshes[0].positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            meshes[0].normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
            meshes[0].indices = {0, 1, 2};
            meshes[0].express_id = 42;
            sink.on_batch(meshes, 1, 1); // no frame came first
            return tp::ProcessingResult{};
        });
    const Outcome o = load(model_file("frameless.ifc", walls_ifc(1)));
    const std::string error = "invalid IFC mesh world frame: missing IFC mesh world frame";
    EXPECT_EQ(o.commands, std::vector<std::string>{"Failed #7: " + error});
    EXPECT_EQ(o.notice, "frameless.ifc could not be opened: " + error);
}

// ---- loads that stop
// -------------------------------------------------------------------------------

TEST_F(NativeLoadIfc, CancellingDuringTheEngineRunSendsNeitherFinishedNorFailed) {
    // Shared by the hook and by load(), so what the sink raises is the very flag the loader
    // watches.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    testing::set_engine([cancel](std::string_view bytes, const tp::ProcessingRequest& request,
                                 tp::ProcessingSink& sink) {
        // The user removes the model once the first batch is in.
        ForwardingSink forward(sink, [cancel] { cancel->store(true); });
        // The run goes on after the flag is raised. The engine call returns normally, and it is up
        // to the loader to treat the load as cancelled.
        return tp::process(bytes, request, forward);
    });
    const fs::path path = model_file("walls.ifc", walls_ifc(4));
    const Outcome o = load(path, cancel);
    // Just the endings are counted, because the batch delivered before the cancel may well have
    // reached the renderer.
    EXPECT_EQ(endings(o), 0u) << ::testing::PrintToString(o.commands);
    EXPECT_EQ(o.notice, "") << "a user's cancel is silent";
    EXPECT_TRUE(messages(o, "error").empty());
    EXPECT_TRUE(messages(o, "ready").empty());
    EXPECT_NE(o.log.find("native model load cancelled: " + path.string()), std::string::npos);
}

TEST_F(NativeLoadIfc, ALoadTheBrakeStoppedFailsWithTheBrakesText) {
    // 300 MB free of 16 GiB: below the 492 MB brake at the sampler's first reading.
    saves_test::write_file(
        dir_.path() / "proc/meminfo",
        "MemTotal:       16777216 kB\nMemFree:          123456 kB\n"
        "MemAvailable:   307200 kB\nSwapTotal:      0 kB\nSwapFree:       0 kB\n");
    saves_test::write_file(dir_.path() / "proc/self/statm", "1000 25 10 1 0 50 0\n");
    // Points the memory readings at the files written above, so the result does not depend on the
    // machine that runs the test.
    load::testing::set_proc_root(dir_.path() / "proc");
    load::testing::reset_guard();
    const std::string error = "commit brake: free system commit fell below 492 MB";
    EXPECT_EQ(brake_text(), error);

    // The brake trips before the engine starts, or once the first batch is on its way.
    for (const bool during_run : {false, true}) {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // Outside the lambda, because the sampler has to live until finish() is called after the
        // load.
        std::optional<LoadWatch> watch;
        // Starts the watch and waits up to 500 times 10 ms, about 5 seconds, for it to raise the
        // flag. A failed ASSERT in here leaves only the lambda, so the test checks `watch` again
        // after the load.
        const auto brake = [&] {
            auto started = start_watch(cancel, std::chrono::seconds(30));
            ASSERT_TRUE(started) << started.error();
            watch.emplace(std::move(*started));
            for (int i = 0; i < 500 && !cancel->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(cancel->load());
        };
        if (during_run)
            testing::set_engine([&](std::string_view bytes, const tp::ProcessingRequest& request,
                                    tp::ProcessingSink& sink) {
                ForwardingSink forward(sink, [&] {
                    // The callback runs after every batch, but the watch may be started just once.
                    // The filled optional serves as the mark for that.
                    if (!watch) brake();
                });
                return tp::process(bytes, request, forward);
            });
        else
            brake();
        const Outcome o = load(model_file("big.ifc", walls_ifc(2)), cancel);
        ASSERT_TRUE(watch);
        // The brake raises the same flag a user's cancel does. The separate mark is what makes the
        // loader report a failure here and stay silent there.
        EXPECT_TRUE(braked(cancel));
        EXPECT_EQ(count_prefix(o.commands, "Finished #"), 0u) << during_run;
        // Compares the last command, since in the second round a batch may come before the
        // failure.
        EXPECT_EQ(o.commands.empty() ? "" : o.commands.back(), "Failed #7: " + error)
            << during_run << ::testing::PrintToString(o.commands);
        EXPECT_EQ(o.notice, "big.ifc could not be opened: " + error) << during_run;
        // finish() consumes the sampler, so it is called once, after everything else that needs
        // the watch.
        EXPECT_TRUE(std::move(watch->sampler).finish().braked);
        // The hook captures locals of this iteration by reference, so it has to be gone before
        // they are.
        testing::set_engine({});
    }
}

TEST(NativeLoadBrakeMark, OnlyTheFlagTheBrakeRaisedIsMarked) {
    auto braked_flag = std::make_shared<std::atomic<bool>>(false);
    auto user_flag = std::make_shared<std::atomic<bool>>(false);
    mark_braked(braked_flag);
    mark_braked(braked_flag); // twice is once
    EXPECT_TRUE(braked(braked_flag));
    EXPECT_FALSE(braked(user_flag));
    // A null flag counts as not braked, and marking one below must do nothing.
    EXPECT_FALSE(braked(nullptr));
    mark_braked(nullptr);
    // A mark does not outlive its flag, nor pass to a flag made later at the same place.
    braked_flag.reset();
    auto later = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(braked(later));
}

// ---- geometry statistics
// ---------------------------------------------------------------------------

TEST(NativeLoadGeometryStats, LinesWithoutGeometryDivideByOneTriangle) {
    // All counts are zero, so the divisor falls back to one triangle. The sizes of 12 and 6 bytes
    // are then the three indices of that triangle, at 4 and at 2 bytes each.
    const std::vector<std::string> lines = GeometryStats{}.lines("none.ifc");
    const std::vector<std::string> expected{
        "native geometry stats none.ifc: meshes=0 triangles=0 vertices=0 (v/t 0.00); unique "
        "position+normal=0 (v/t 0.00), unique position=0 (v/t 0.00)",
        "native geometry stats none.ifc: MB / bytes per triangle - current 44 B vertex 0 / 12; "
        "welded float pos+normal 0 / 12; quantized 12 B vertex 0 / 12; quantized + u16 indices 0 "
        "/ 6",
        "native geometry stats none.ifc: welded per element (unique positions 0 = v/t 0.00) - flat "
        "normals + 16 B vertex 0 MB / 12 B per triangle; + 16-bit positions and u16 indices (8 B "
        "vertex) 0 MB / 6 B per triangle; vs current 0 MB",
        "native geometry stats none.ifc: elements by bounding diameter, cumulative share of "
        "triangles - ",
    };
    EXPECT_EQ(lines, expected);
}

// A unit square of four vertices and two triangles that share the diagonal from 0 to 2. `nz` sets
// the direction of the normals, and a `kind` other than 0 makes it geometry that the tally leaves
// out.
tp::MeshData square(std::array<double, 3> origin, float nz, std::uint8_t kind = 0) {
    tp::MeshData m;
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.normals = {0, 0, nz, 0, 0, nz, 0, 0, nz, 0, 0, nz};
    m.indices = {0, 1, 2, 0, 2, 3};
    m.origin = origin;
    m.kind = kind;
    return m;
}

TEST(NativeLoadGeometryStats, TheTallyCountsDistinctVerticesAcrossTheModel) {
    struct Case {
        const char* what;
        std::vector<tp::MeshData> meshes;
        // The unique counts are taken over the whole model, while `welded` adds up the distinct
        // positions of each element separately.
        std::uint64_t meshes_counted, vertices, triangles, unique_pn, unique_p, welded;
    };
    tp::MeshData unindexed = square({0, 0, 0}, 1);
    // The vertices remain, but without indices there is no triangle, so the tally must pass over
    // the whole mesh.
    unindexed.indices.clear();
    std::vector<Case> cases;
    cases.push_back({"one square", {square({0, 0, 0}, 1)}, 1, 4, 2, 4, 4, 4});
    // Eight vertices are read but four are distinct. Welding does not reach across elements, so
    // that count is 4 + 4 = 8.
    cases.push_back(
        {"the same square twice", {square({0, 0, 0}, 1), square({0, 0, 0}, 1)}, 2, 8, 4, 4, 4, 8});
    // The normals double the distinct pairs to 8, while the positions alone stay at 4.
    cases.push_back({"flipped normals share the positions",
                     {square({0, 0, 0}, 1), square({0, 0, 0}, -1)},
                     2,
                     8,
                     4,
                     8,
                     4,
                     8});
    // The local coordinates are equal, so the expected 8 distinct positions come out only if the
    // origin is added before vertices are compared.
    cases.push_back({"another origin is another place",
                     {square({0, 0, 0}, 1), square({10, 0, 0}, 1)},
                     2,
                     8,
                     4,
                     8,
                     8,
                     8});
    // Kinds 1 and 2 and the mesh without indices add to no count at all, not even to the vertices.
    cases.push_back({"type geometry and empty meshes are not drawn",
                     {square({0, 0, 0}, 1, 1), square({0, 0, 0}, 1, 2), unindexed},
                     0,
                     0,
                     0,
                     0,
                     0,
                     0});
    for (const Case& c : cases) {
        GeometryTally tally;
        // Split across two calls: the distinct sets span engine batches.
        const std::span<const tp::MeshData> all(c.meshes);
        // The half is rounded down. One square gives an empty first call, which must be harmless;
        // two squares are split one and one, so finding their duplicates depends on sets kept
        // between calls.
        tally.add(all.first(all.size() / 2));
        tally.add(all.subspan(all.size() / 2));
        const GeometryStats& s = tally.stats();
        EXPECT_EQ(s.meshes, c.meshes_counted) << c.what;
        EXPECT_EQ(s.vertices, c.vertices) << c.what;
        EXPECT_EQ(s.triangles, c.triangles) << c.what;
        EXPECT_EQ(s.unique_position_normals, c.unique_pn) << c.what;
        EXPECT_EQ(s.unique_positions, c.unique_p) << c.what;
        EXPECT_EQ(s.welded_element_positions, c.welded) << c.what;
        // A 1 m square's diagonal of 1.41 m is class 7 (below 2.56 m).
        EXPECT_EQ(s.elements_by_size[7], c.meshes_counted) << c.what;
        // Two triangles per counted square, all in the same class, so this entry must equal the
        // model's total.
        EXPECT_EQ(s.triangles_by_size[7], c.triangles) << c.what;
    }
}

} // namespace
} // namespace quovix::native_renderer::load
