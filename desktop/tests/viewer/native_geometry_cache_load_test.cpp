// The native geometry cache inside the IFC load: a first opening writes the entry while the
// engine runs and commits it in the background, a second one replays it without the engine; a
// refused entry is deleted, the model re-meshed and cached anew; a placed model replays an entry
// re-transformed and never writes one. Loads run through the real packet workers into a
// recording stand-in of the renderer thread, with the cache folder given by
// QUOVIX_NATIVE_TEST_CACHE_DIR. Also the capture of packet groups and the instanced groups
// rebuilt from cached templates.
#include "../support/env_support.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_geometry_cache/format.hpp"
#include "viewer/native_geometry_cache/reader.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/instanced_groups.hpp"
#include "viewer/native_renderer/load/cache_write.hpp"
#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/hub.hpp"
#include "state/panel_state/model_placement.hpp"
#include "../support/saves_support.hpp"
#include "../support/shared_paths.hpp"
#include "../support/small_ifc.hpp"

#include <tessik/processing/processor.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the environment as an argument. The test with a second process hands over this
// one, which holds the variables it has just set.
extern char** environ;

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
namespace tp = tessik::processing;
namespace ngc = native_geometry_cache;
using namespace test_support::small_ifc;
using env_test::ScopedEnv;
using packing::NativeModelBatch;

// place_model files its record under index MODEL - 1, so a placement reaches the loads that use
// this id.
constexpr std::uint32_t MODEL = 7;
// Markers count up from here and travel as Visible commands. The wait looks for both the kind and
// the id, so commands of a loaded model are not taken for a marker.
constexpr std::uint32_t MARKER_MODEL = 1000;

// ---- the renderer thread's stand-in ------------------------------------------------------------

// What one command was, kept whole where a test compares geometry.
struct Seen {
    std::string what; // "Begin", "Batches", "QueryGeometry", "Instanced", "Remove", "Finished", ...
    std::uint32_t model = 0;
    // Filled for Batches only and moved out of the command. In the same way group belongs to
    // Instanced, finished to Finished and message to Failed.
    std::vector<NativeModelBatch> batches;
    std::optional<model::InstancedGroup> group;
    std::optional<model_command::Finished> finished;
    std::string message;
};

// Takes MODEL_TX's place and keeps every command; Finished and Failed publish done records as
// the registry would. `on_batches` runs on the stand-in's thread after each Batches.
class Recorder {
public:
    Recorder() : rx_(protocol::replace_model_channel()), thread_([this] { run(); }) {}
    // With the sender dropped, recv() comes back empty and run() ends. Without that, join would
    // wait forever, and a copy of the sender held elsewhere would have the same effect.
    ~Recorder() {
        {
            std::lock_guard lock(MODEL_TX.mutex);
            MODEL_TX.tx.reset();
        }
        thread_.join();
    }
    // Leaves an empty list behind, so the next load starts counting afresh. Call it after
    // wait_for_marker, or commands still in the channel end up in the next load's outcome.
    std::vector<Seen> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }
    // Searches the whole list each time, because the marker may have been noted before the wait
    // began. Gives false after 30 seconds.
    bool wait_for_marker(std::uint32_t marker) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::ranges::any_of(
                seen_, [&](const Seen& s) { return s.what == "Visible" && s.model == marker; });
        });
    }
    // Runs before the command is noted and without the mutex held. Set it between loads, while no
    // Batches are under way, as nothing guards it.
    std::function<void()> on_batches;

private:
    // The lock is released before the notification, so the woken test can take the mutex at once.
    void note(Seen s) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(s));
        }
        cv_.notify_all();
    }
    static Seen seen(std::string what, std::uint32_t model) {
        Seen s;
        s.what = std::move(what);
        s.model = model;
        return s;
    }
    void run() {
        // Ends when the channel is closed and empty. Commands are noted in the order they were
        // sent, which the tests on order rely on.
        while (auto command = rx_.recv()) {
            Seen s;
            if (auto* c = std::get_if<model_command::Begin>(&*command)) {
                s = seen("Begin", c->model_id);
            } else if (auto* c = std::get_if<model_command::Batches>(&*command)) {
                s = seen("Batches", c->model_id);
                s.batches = std::move(c->batches);
                if (on_batches) on_batches();
            } else if (auto* c = std::get_if<model_command::QueryGeometry>(&*command)) {
                s = seen("QueryGeometry", c->model_id);
            } else if (auto* c = std::get_if<model_command::Instanced>(&*command)) {
                s = seen("Instanced", c->model_id);
                s.group = std::move(c->group);
            } else if (auto* c = std::get_if<model_command::Remove>(&*command)) {
                s = seen("Remove", c->model_id);
            } else if (auto* c = std::get_if<model_command::Finished>(&*command)) {
                s = seen("Finished", c->model_id);
                s.finished = *c;
                ModelDone done;
                done.model_id = c->model_id;
                model::publish_done(std::move(done));
            } else if (auto* c = std::get_if<model_command::Failed>(&*command)) {
                s = seen("Failed", c->model_id);
                s.message = c->message;
                ModelDone done;
                done.error = c->message;
                done.model_id = c->model_id;
                model::publish_done(std::move(done));
            } else if (auto* c = std::get_if<model_command::Visible>(&*command)) {
                s = seen("Visible", c->model_id);
            } else {
                // Other kinds of command are not noted, so they do not show in names() or in any
                // count.
                continue;
            }
            note(std::move(s));
        }
    }

    runtime::Receiver<ModelCommand> rx_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
    // Declared last on purpose. Members are built in this order, and run() uses the receiver, the
    // mutex and the list as soon as the thread starts.
    std::thread thread_;
};

// ---- what a load left --------------------------------------------------------------------------

struct Outcome {
    std::vector<Seen> commands;
    std::string log;
    // Calls of the counting engine during this one load: 0 for a replay, 1 when the model was
    // meshed.
    int engine_runs = 0;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Seen& s : commands) out.push_back(s.what);
        return out;
    }
    std::size_t count(std::string_view what) const {
        return std::ranges::count_if(commands, [&](const Seen& s) { return s.what == what; });
    }
    // Points into commands, so it stays valid only as long as this outcome is neither changed nor
    // destroyed. Null when the load failed or was cancelled.
    const model_command::Finished* finished() const {
        for (const Seen& s : commands)
            if (s.finished) return &*s.finished;
        return nullptr;
    }
    // The full-detail batches after the last Begin (what the renderer keeps after a reset).
    std::vector<const NativeModelBatch*> kept_batches() const {
        // Stays 0 when there was no Begin, so everything counts. For Batches, Remove, Begin,
        // Batches it becomes 3, and the batches of the refused replay are left out.
        std::size_t from = 0;
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (commands[i].what == "Begin") from = i + 1;
        std::vector<const NativeModelBatch*> out;
        // Commands other than Batches have an empty list and add nothing. A threshold other than 0
        // marks a far level, which shows elements again at lower detail and would make them count
        // more than once.
        for (std::size_t i = from; i < commands.size(); ++i)
            for (const NativeModelBatch& b : commands[i].batches)
                if (b.lod_threshold == 0.0f) out.push_back(&b);
        return out;
    }
    // Three indices make a triangle. Instanced groups are not in this number; their triangles are
    // compared through Finished.
    std::uint64_t kept_triangles() const {
        std::uint64_t t = 0;
        for (const NativeModelBatch* b : kept_batches())
            t += (b->opaque_indices.size() + b->transparent_indices.size()) / 3;
        return t;
    }
    // Takes the groups of the whole load, unlike kept_batches, which starts after the last Begin.
    std::vector<const model::InstancedGroup*> groups() const {
        std::vector<const model::InstancedGroup*> out;
        for (const Seen& s : commands)
            if (s.group) out.push_back(&*s.group);
        return out;
    }
    bool logged(std::string_view text) const { return log.find(text) != std::string::npos; }
};

// Per entity slot, the box of its full-detail vertices: equal geometry whatever the batching.
using SlotBoxes = std::map<std::uint32_t, std::pair<packing::Vec3f, packing::Vec3f>>;
// The order of batches and vertices does not matter, so a replay that splits the model differently
// still compares equal. Instanced geometry is not covered.
SlotBoxes slot_boxes(const Outcome& o) {
    SlotBoxes boxes;
    for (const NativeModelBatch* b : o.kept_batches())
        for (const vertex::SceneVertex& v : b->vertices) {
            // The first vertex of a slot sets both corners, and later ones widen the box. For x
            // values 2 and then 5 the corners end at 2 and 5, and no start value can leak into the
            // result.
            auto [at, fresh] = boxes.try_emplace(v.slot, v.position, v.position);
            for (int a = 0; a < 3; ++a) {
                at->second.first[a] = std::min(at->second.first[a], v.position[a]);
                at->second.second[a] = std::max(at->second.second[a], v.position[a]);
            }
        }
    return boxes;
}

std::string read_bytes(const fs::path& p) {
    return saves_test::read_file(p);
}
void write_bytes(const fs::path& p, const std::string& bytes) {
    saves_test::write_file(p, bytes);
}

// The records of an entry: offset of the kind byte, kind, payload length.
struct RecordAt {
    std::size_t offset = 0;
    std::uint8_t kind = 0;
    std::uint64_t length = 0;
};
std::vector<RecordAt> records_of(const std::string& file) {
    std::vector<RecordAt> out;
    // Skips the eight bytes of the format name.
    std::size_t at = 8;
    // A record begins with nine bytes, and the last 40 bytes of the file belong to no record. The
    // function expects a complete entry, so tests call it before they damage one.
    while (at + 9 <= file.size() - 40) {
        RecordAt r;
        r.offset = at;
        r.kind = static_cast<std::uint8_t>(file[at]);
        // Copied byte by byte because the length starts at an odd offset, where a direct 64-bit
        // read may not be allowed.
        std::memcpy(&r.length, file.data() + at + 1, 8);
        out.push_back(r);
        // One byte of kind, eight of length and eight of digest surround the payload. A header of
        // 153 bytes takes 170, so the second record starts at 178.
        at += 17 + r.length;
    }
    return out;
}
// Recomputes the record digest of `r` after its payload changed.
void redigest(std::string& file, const RecordAt& r) {
    const auto* payload = reinterpret_cast<const std::uint8_t*>(file.data() + r.offset + 9);
    const std::uint64_t digest = ngc::record_digest(r.kind, {payload, r.length});
    std::memcpy(file.data() + r.offset + 9 + r.length, &digest, 8);
}

// Whether the reader takes the whole file.
bool reads_whole(const fs::path& p) {
    auto reader = ngc::CacheReader::open(p);
    if (!reader) return false;
    for (;;) {
        auto record = reader->next_record();
        if (!record) return false;
        if (std::holds_alternative<ngc::CachedTail>(*record)) return true;
    }
}

// ---- the fixture -------------------------------------------------------------------------------

class GeometryCacheLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        for (const char* sub : {"config", "data", "xdg-cache", "state", "logs", "models", "cache"})
            fs::create_directories(dir_.path() / sub);
        // Origin, placements, counters and load state belong to the process and not to the
        // fixture, so what an earlier test left would change the slots and positions seen here.
        native_renderer::testing::reset_load_state();
        clear_federation_origin();
        panel_state::model_placement::testing::reset();
        native_geometry_cache::testing::reset();
        ASSERT_TRUE(logging::install(dir_.path() / "logs"));
        set_counting_engine();
        // Comes last because it replaces the model channel and starts the thread: from here on a
        // load can send.
        recorder_.emplace();
    }
    // The recorder goes first, so its thread has ended before the state it publishes to is reset.
    void TearDown() override {
        recorder_.reset();
        // The counting engine holds a pointer to this fixture and must not outlive it.
        testing::set_engine({});
        logging::uninstall();
        panel_state::model_placement::testing::reset();
        native_geometry_cache::testing::reset();
        clear_federation_origin();
        native_renderer::testing::reset_load_state();
    }

    // Counts the call and passes it on to the real engine, so the geometry in these tests is real.
    // A replay is recognised by the counter standing still.
    void set_counting_engine() {
        testing::set_engine([this](std::string_view bytes, const tp::ProcessingRequest& request,
                                   tp::ProcessingSink& sink) {
            engine_runs_.fetch_add(1);
            return tp::process(bytes, request, sink);
        });
    }

    fs::path cache_dir() const { return dir_.path() / "cache"; }
    fs::path model_file(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / "models" / name;
        write_bytes(path, text);
        return path;
    }
    // The committed entries and the pending files in the cache folder.
    std::vector<fs::path> files(std::string_view suffix) const {
        std::vector<fs::path> out;
        // With an error code a missing folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache_dir(), ec))
            if (e.path().filename().string().ends_with(suffix)) out.push_back(e.path());
        // A directory is listed in no fixed order; sorting makes the result the same on every run.
        std::ranges::sort(out);
        return out;
    }
    // Counts over the whole log of this test. Callers therefore take the number before a load and
    // wait for one more.
    std::size_t sealed_lines() {
        logging::flush();
        const std::string log = read_bytes(logging::file());
        std::size_t n = 0;
        for (std::size_t at = log.find("MISS sealed: "); at != std::string::npos;
             at = log.find("MISS sealed: ", at + 1))
            ++n;
        return n;
    }
    // Waits for the background commit that makes `n` sealed entries in this test.
    bool wait_sealed(std::size_t n) {
        // 3000 steps of 5 ms, so about 15 seconds before it gives up. The log line alone is not
        // enough: no pending file may be left either.
        for (int i = 0; i < 3000; ++i) {
            if (sealed_lines() >= n && files(".pending").empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Runs one load to its end and returns what it sent, logged and cost. The commit of a new
    // entry may still be going on in the background when this returns.
    Outcome load(const fs::path& path, CancelFlag cancel = nullptr, std::uint32_t model = MODEL) {
        if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
        logging::flush();
        // Marks where this load's text begins, so lines from earlier loads of the same test cannot
        // satisfy a check. A sealed line written late falls outside the text that is taken.
        const std::size_t log_before = read_bytes(logging::file()).size();
        const int runs_before = engine_runs_.load();
        // Copies the sender while holding the lock, as the channel is shared. The copy is dropped
        // on return and so does not keep the channel open for the recorder.
        runtime::Sender<ModelCommand> tx = [] {
            std::lock_guard lock(MODEL_TX.mutex);
            return *MODEL_TX.tx;
        }();
        load_ifc_into_renderer(path.string(), model, tx, cancel, true, 2, 1);
        const std::uint32_t marker = MARKER_MODEL + markers_++;
        // The channel keeps its order, so once the marker has been noted, everything the load sent
        // before it has been noted too.
        EXPECT_TRUE(tx.send(model_command::Visible{marker, true}));
        EXPECT_TRUE(recorder_->wait_for_marker(marker));
        Outcome out;
        // Takes the marker out again, so that tests can check that the last command is Finished.
        for (Seen& s : recorder_->take())
            if (s.what != "Visible") out.commands.push_back(std::move(s));
        logging::flush();
        out.log = read_bytes(logging::file()).substr(log_before);
        out.engine_runs = engine_runs_.load() - runs_before;
        return out;
    }
    // A first load that writes and commits the entry; its path.
    fs::path cached(const fs::path& model, Outcome* first = nullptr) {
        // Read before the load, since the commit may finish before load() returns.
        const std::size_t before = sealed_lines();
        Outcome o = load(model);
        EXPECT_EQ(o.engine_runs, 1);
        EXPECT_TRUE(wait_sealed(before + 1)) << o.log;
        const auto entries = files(".ngc");
        // Exactly one entry is expected in the folder, so a test that caches several models has to
        // remove the older entries first.
        EXPECT_EQ(entries.size(), 1u);
        if (first) *first = std::move(o);
        return entries.empty() ? fs::path() : entries.front();
    }
    void place_model(const std::string& placement_json) {
        panel_state::ModelRecord record;
        // The id must match the "m" in the JSON below, which is how the placement finds its
        // record.
        record.id = "m";
        record.model_index = MODEL - 1;
        // reconcile has to report a change. If the placement had not been taken, the test would go
        // on with an unplaced model.
        ASSERT_TRUE(panel_state::model_placement::reconcile(
            {record}, nlohmann::json::parse(R"({"m":)" + placement_json + "}")));
    }

    // Declared before the variables, whose values use its path. Members are destroyed in reverse
    // order, so the variables are put back before the folder object goes.
    saves_test::ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    ScopedEnv xdg_cache_{"XDG_CACHE_HOME", (dir_.path() / "xdg-cache").string()};
    ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv test_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", (dir_.path() / "cache").string()};
    // No value: a setting in the developer's own environment must not switch the cache or the
    // instancing for these tests.
    ScopedEnv cache_switch_{"QUOVIX_NATIVE_CACHE", std::nullopt};
    ScopedEnv stats_{"QUOVIX_NATIVE_RENDERER_GEOMETRY_STATS", std::nullopt};
    ScopedEnv instancing_{"QUOVIX_NATIVE_RENDERER_INSTANCING", std::nullopt};
    ScopedEnv guard_{"QUOVIX_NATIVE_RENDERER_GUARD", std::nullopt};
    // Optional so that SetUp can create it after the log and the engine, and TearDown can end it
    // before them.
    std::optional<Recorder> recorder_;
    std::atomic<int> engine_runs_{0};
    // Gives each load a marker of its own, so the wait cannot be met by the marker of an earlier
    // load.
    std::uint32_t markers_ = 0;
};

// ---- replay on real and small models -----------------------------------------------------------

TEST_F(GeometryCacheLoad, TheSampleHouseOpenedTwiceReplaysWithoutTheEngine) {
    const fs::path house = test_support::sample_house();
    if (!fs::exists(house)) GTEST_SKIP() << "no sample models at " << house;
    Outcome miss;
    const fs::path entry = cached(house, &miss);
    // The background commit writes this line, perhaps after the load's own part of the log was cut
    // out. The whole log file is searched as well for that reason.
    EXPECT_TRUE(miss.logged("native geometry cache MISS sealed: ") ||
                read_bytes(logging::file()).find("MISS sealed: " + entry.string() + " (") !=
                    std::string::npos);
    EXPECT_EQ(native_geometry_cache::CACHE_MISSES.load(), 1u);
    EXPECT_EQ(native_geometry_cache::CACHE_SEALED.load(), 1u);

    const Outcome hit = load(house);
    EXPECT_EQ(hit.engine_runs, 0) << hit.log;
    EXPECT_TRUE(
        hit.logged("native geometry cache HIT (QVXNGC04): " + entry.string() + " total_ms="))
        << hit.log;
    // Both pointers are used below, so a missing Finished has to stop the test here.
    ASSERT_NE(miss.finished(), nullptr);
    ASSERT_NE(hit.finished(), nullptr) << hit.log;
    EXPECT_EQ(hit.finished()->triangles, miss.finished()->triangles);
    EXPECT_TRUE(hit.logged(" triangles=" + std::to_string(miss.finished()->triangles)));
    EXPECT_EQ(hit.finished()->meshes, miss.finished()->meshes);
    EXPECT_EQ(hit.finished()->occurrences, miss.finished()->occurrences);
    EXPECT_EQ(hit.finished()->unmaterialized_triangles, miss.finished()->unmaterialized_triangles);
    EXPECT_EQ(hit.kept_batches().size(), miss.kept_batches().size());
    EXPECT_EQ(hit.kept_triangles(), miss.kept_triangles());
    EXPECT_EQ(hit.count("Instanced"), miss.count("Instanced"));
    // The renderer completes the model after as many query geometries as Finished announces.
    EXPECT_EQ(hit.count("QueryGeometry"), hit.finished()->query_geometries);
    // Both loads use the same model id. The comparison is exact, so an element must get the same
    // slot again and the same coordinates, without a tolerance.
    EXPECT_EQ(slot_boxes(hit), slot_boxes(miss));
    EXPECT_EQ(native_geometry_cache::CACHE_HITS.load(), 1u);
    EXPECT_EQ(hit.names().back(), "Finished");
}

// The first opening in another process: this test program run again, with only the load of
// the child test below.
constexpr const char* CHILD_MODEL_ENV = "QUOVIX_TEST_CACHE_CHILD_MODEL";
constexpr const char* CHILD_DIR_ENV = "QUOVIX_TEST_CACHE_CHILD_DIR";

TEST_F(GeometryCacheLoad, AnEntryAnotherProcessWroteIsReplayed) {
    fs::path model = test_support::sample_house();
    if (!fs::exists(model)) model = model_file("walls.ifc", walls_ifc(4, 40));
    // The child learns its model and cache folder through these variables. They also tell
    // ChildProcessLoad that it was started on purpose; without them it skips itself.
    ScopedEnv child_model(CHILD_MODEL_ENV, model.string());
    ScopedEnv child_dir(CHILD_DIR_ENV, cache_dir().string());
    const std::string filter = "--gtest_filter=GeometryCacheLoad.ChildProcessLoad";
    // /proc/self/exe is the running test program, so no path has to be known. posix_spawn wants
    // pointers to non-const text, hence the casts; `filter` has to live until the call is done.
    char* const argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                          nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A skipped test also exits with 0, so the exit status alone does not show that the child
    // loaded anything. The entry in the folder does.
    ASSERT_EQ(files(".ngc").size(), 1u);

    const Outcome hit = load(model);
    EXPECT_EQ(hit.engine_runs, 0) << hit.log;
    EXPECT_TRUE(hit.logged("native geometry cache HIT (QVXNGC04): " + files(".ngc")[0].string()))
        << hit.log;
    ASSERT_NE(hit.finished(), nullptr);
    EXPECT_GT(hit.finished()->triangles, 0u);
}

// Only as the child of the test above.
TEST_F(GeometryCacheLoad, ChildProcessLoad) {
    const char* model = std::getenv(CHILD_MODEL_ENV);
    const char* dir = std::getenv(CHILD_DIR_ENV);
    if (!model || !dir) GTEST_SKIP() << "run by AnEntryAnotherProcessWroteIsReplayed";
    // The fixture has already pointed the cache at its own scratch folder. This points it at the
    // parent's, where the entry is looked for.
    ScopedEnv cache("QUOVIX_NATIVE_TEST_CACHE_DIR", dir);
    // The entry appears before its background commit has pruned the cache folder, which reads
    // the folder's variables; the commit logs the sealed entry after that, before the variable
    // goes back.
    const env_test::AtScopeEnd committed([this] {
        for (int i = 0; i < 3000 && sealed_lines() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const Outcome o = load(model);
    ASSERT_EQ(o.engine_runs, 1);
    for (int i = 0; i < 3000; ++i) {
        bool sealed = false;
        // Looks at every file, because a pending file can lie beside the finished entry.
        for (const auto& e : fs::directory_iterator(dir)) sealed |= e.path().extension() == ".ngc";
        if (sealed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no entry was committed";
}

// A replay gives the elements their slots in the order the engine run did, so that whatever
// follows a slot (the screen-door pattern of a transparent element) looks the same.
TEST_F(GeometryCacheLoad, AReplayGivesSlotsInTheEngineRunsOrder) {
    // Walls towards -x: the engine meets them in that order, the entry holds their cells in
    // ascending order, last wall first.
    const fs::path model = model_file("walls.ifc", walls_ifc(6, -40));
    // Model ids no other test loads: each takes fresh slots, in its load's order.
    constexpr std::uint32_t ENGINE = 7000, OTHER = 7001;
    // The two loads use different model ids and still share one entry: the id is not part of the
    // key.
    const Outcome miss = load(model, nullptr, ENGINE);
    ASSERT_EQ(miss.engine_runs, 1);
    ASSERT_TRUE(wait_sealed(1)) << miss.log;
    const Outcome hit = load(model, nullptr, OTHER);
    ASSERT_EQ(hit.engine_runs, 0) << hit.log;
    const auto index = entities::shared_entity_index();
    auto read = index->read();
    // A released slot is handed out again before a new one, and the list would then no longer
    // follow the order of the load.
    if (!read->free_slots().empty()) GTEST_SKIP() << "released slots would be taken first";
    std::vector<std::uint32_t> engine_order, replay_order;
    // The index holds the elements of many models. Both lists keep its order and take only the
    // express ids of one load, so they can be compared directly.
    for (const ElementPair& e : read->entities()) {
        if (e.model == ENGINE) engine_order.push_back(e.local);
        if (e.model == OTHER) replay_order.push_back(e.local);
    }
    // Guards the comparison below, which two empty lists would also pass.
    EXPECT_EQ(engine_order.size(), 6u);
    EXPECT_TRUE(std::ranges::is_sorted(engine_order)) << "walls come in file order";
    EXPECT_EQ(replay_order, engine_order);
}

// The instanced groups come back equal, template and occurrences alike.
TEST_F(GeometryCacheLoad, InstancedGroupsReplayEqual) {
    struct Case {
        std::string name;
        bool instanced; // the engine instances something of it
        std::function<std::optional<fs::path>()> model;
    };
    // The model is a function so that each file is written or looked up only when its turn comes.
    const std::vector<Case> cases{
        {"six mapped columns", true,
         [&]() -> std::optional<fs::path> {
             return model_file("columns.ifc", mapped_columns_ifc(6, true));
         }},
        {"mapped shape with a transformation", false, []() -> std::optional<fs::path> {
             const fs::path p = test_support::shared_ifc_dir() / "samples-ifc4x3" /
                                "mapped-shape-with-transformation.ifc";
             if (!fs::exists(p)) return std::nullopt;
             return p;
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<fs::path> model = c.model();
        if (!model) continue; // without ../shared/ifc
        // cached() expects a single entry in the folder, so the one of the case before has to go.
        for (const fs::path& f : files(".ngc")) fs::remove(f);
        // The case before may have fixed an origin, and this model would then be placed relative
        // to a foreign one.
        clear_federation_origin();
        Outcome miss;
        cached(*model, &miss);
        const Outcome hit = load(*model);
        EXPECT_EQ(hit.engine_runs, 0) << hit.log;
        const auto a = miss.groups();
        const auto b = hit.groups();
        ASSERT_EQ(a.size(), b.size());
        // Two empty lists would compare equal. Where instancing is certain, the test insists on at
        // least one group.
        if (c.instanced) {
            ASSERT_FALSE(a.empty()) << miss.log;
        }
        ASSERT_NE(hit.finished(), nullptr) << hit.log;
        EXPECT_EQ(hit.finished()->occurrences, miss.finished()->occurrences);
        EXPECT_EQ(hit.finished()->triangles, miss.finished()->triangles);
        for (std::size_t g = 0; g < a.size(); ++g) {
            // Compared exactly and pair by pair, so the groups must also come back in the same
            // order.
            EXPECT_EQ(a[g]->template_vertices, b[g]->template_vertices);
            EXPECT_EQ(a[g]->template_indices, b[g]->template_indices);
            EXPECT_EQ(a[g]->edge_indices, b[g]->edge_indices);
            EXPECT_EQ(a[g]->opaque, b[g]->opaque);
            EXPECT_EQ(a[g]->transparent, b[g]->transparent);
            EXPECT_EQ(a[g]->slots, b[g]->slots);
            EXPECT_EQ(a[g]->fit_samples, b[g]->fit_samples);
        }
        EXPECT_EQ(slot_boxes(hit), slot_boxes(miss));
    }
}

TEST_F(GeometryCacheLoad, APlacedModelReplaysRetransformedAndWritesNoEntry) {
    const fs::path model = model_file("walls.ifc", walls_ifc(6, 12));
    // Placed, a miss writes nothing.
    place_model("[0,0,0,0,0,90,1]");
    // This run also serves as the reference for the replay further down: the engine's geometry
    // with the same placement.
    const Outcome placed_engine = load(model);
    EXPECT_EQ(placed_engine.engine_runs, 1);
    // A file that should not appear cannot be waited for, so a background write gets a moment to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(files(".ngc").empty());
    EXPECT_TRUE(files(".pending").empty());
    ASSERT_FALSE(placed_engine.kept_batches().empty()) << placed_engine.log;

    // Unplaced, the entry is written; placed again, it is replayed turned by 90 degrees.
    panel_state::model_placement::testing::reset();
    cached(model);
    place_model("[0,0,0,0,0,90,1]");
    const Outcome replayed = load(model);
    EXPECT_EQ(replayed.engine_runs, 0) << replayed.log;
    EXPECT_TRUE(replayed.logged("native geometry cache HIT (QVXNGC04): ")) << replayed.log;
    // The slots can be matched because both loads use the same model id and an element keeps its
    // slot.
    const SlotBoxes want = slot_boxes(placed_engine);
    const SlotBoxes got = slot_boxes(replayed);
    ASSERT_EQ(want.size(), got.size());
    for (const auto& [slot, box] : want) {
        ASSERT_TRUE(got.contains(slot)) << slot;
        for (int a = 0; a < 3; ++a) {
            // A small tolerance, since the replay turns stored floats while the engine's path
            // rounds at another point.
            EXPECT_NEAR(got.at(slot).first[a], box.first[a], 1e-4) << slot << " axis " << a;
            EXPECT_NEAR(got.at(slot).second[a], box.second[a], 1e-4) << slot << " axis " << a;
        }
    }
    // Normals turn with the model: a wall's long side faced -y and now faces +x.
    bool turned = false;
    for (const NativeModelBatch* b : replayed.kept_batches())
        for (const vertex::SceneVertex& v : b->vertices)
            if (v.normal[0] == 127 && v.normal[1] == 0) turned = true;
    EXPECT_TRUE(turned);
    // Still the entry from the unplaced load: the placed replay added none.
    EXPECT_EQ(files(".ngc").size(), 1u);
}

TEST_F(GeometryCacheLoad, AModelWithoutMeshesCachesHeaderAndTailOnly) {
    // The start and the end of a file with no element in between.
    const fs::path model = model_file("empty.ifc", ifc_start() + IFC_END);
    const fs::path entry = cached(model);
    const std::string bytes = read_bytes(entry);
    const auto records = records_of(bytes);
    ASSERT_EQ(records.size(), 2u);
    // Kind 1 is the header and kind 3 the tail. Packet groups have kind 2 and are missing here.
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[1].kind, 3);
    // The format name, the header record with its 153 bytes, the tail record and the closing 40
    // bytes, with nothing in between. The 17 is the kind, length and digest around a payload.
    EXPECT_EQ(bytes.size(), 8 + (17 + 153) + (17 + records[1].length) + 40);
    // Without a usable mesh the header carries no model origin.
    auto reader = ngc::CacheReader::open(entry);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header().reserved_flag, 0);

    const Outcome hit = load(model);
    EXPECT_EQ(hit.engine_runs, 0);
    // A replay sends no Begin of its own, so Finished is the only command left when there is
    // nothing to draw.
    EXPECT_EQ(hit.names(), std::vector<std::string>{"Finished"}) << hit.log;
    EXPECT_TRUE(hit.logged(" triangles=0")) << hit.log;
}

// ---- refused entries ---------------------------------------------------------------------------

TEST_F(GeometryCacheLoad, ARefusedEntryIsDeletedRemeshedAndCachedAnew) {
    const fs::path model = model_file("walls.ifc", walls_ifc(4, 40));
    struct Case {
        std::string name;
        std::function<void(std::string&)> damage;
    };
    // The format name and the closing part need 48 bytes, so 47 cannot hold even an entry without
    // records. The other cases go further: wrong length, a payload that no longer fits its digest,
    // a foreign file and another format name.
    const std::vector<Case> cases{
        {"47 bytes", [](std::string& f) { f.resize(47); }},
        {"cut by one byte", [](std::string& f) { f.pop_back(); }},
        {"one byte appended", [](std::string& f) { f.push_back('\0'); }},
        {"a flipped payload byte",
         [](std::string& f) {
             // The second record, the first one after the header. One bit in the middle of its
             // payload is flipped and the digest left alone.
             const RecordAt r = records_of(f)[1];
             f[r.offset + 9 + r.length / 2] ^= 0x10;
         }},
        {"a flip with its record digest recomputed",
         [](std::string& f) {
             // Here the record agrees with its own digest again, so that check alone would let it
             // through. The entry still has to be refused.
             const RecordAt r = records_of(f)[1];
             f[r.offset + 9 + r.length - 1] ^= 0x01;
             redigest(f, r);
         }},
        {"a PNG renamed to the key",
         [](std::string& f) {
             // The lengths are given because the text holds zero bytes. The result is 76 bytes
             // long, so it is not refused for being too short.
             f = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0') + "IEND";
         }},
        {"an older format", [](std::string& f) { f.replace(0, 8, "QVXNGC03"); }},
    };
    Outcome first;
    fs::path entry = cached(model, &first);
    const std::uint64_t triangles = first.kept_triangles();
    ASSERT_GT(triangles, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = read_bytes(entry);
        c.damage(bytes);
        write_bytes(entry, bytes);
        // Taken after the damage and before the load, so the wait below is for the entry that
        // replaces the damaged one.
        const std::size_t sealed = sealed_lines();
        const Outcome o = load(model);
        EXPECT_TRUE(o.logged("native geometry cache discarded: " + entry.string() + ": ")) << o.log;
        EXPECT_EQ(o.engine_runs, 1);
        EXPECT_EQ(o.count("Failed"), 0u) << o.log;
        EXPECT_EQ(o.names().back(), "Finished");
        // The user sees the model once, whatever the refused replay had sent.
        EXPECT_EQ(o.kept_triangles(), triangles);
        // Batches at the very front came from the replay, before any Begin. They must then have
        // been taken away by exactly one Remove; a replay refused earlier needs none.
        if (o.count("Batches") > 0 && o.commands.front().what == "Batches") {
            EXPECT_EQ(o.count("Remove"), 1u);
        }
        ASSERT_TRUE(wait_sealed(sealed + 1)) << o.log;
        ASSERT_EQ(files(".ngc").size(), 1u);
        // Read again from the folder, so the next case damages the new entry.
        entry = files(".ngc").front();
        EXPECT_TRUE(reads_whole(entry));
    }
}

TEST_F(GeometryCacheLoad, ADamagedRecordPastTheFirstBatchesResetsTheModelBeforeTheEngineRuns) {
    // Ten walls 40 m apart: ten cells, ten packet-group records.
    const fs::path model = model_file("walls.ifc", walls_ifc(10, 40));
    Outcome first;
    const fs::path entry = cached(model, &first);
    std::string bytes = read_bytes(entry);
    const auto records = records_of(bytes);
    ASSERT_GE(records.size(), 5u);
    // The record before the tail, so the groups ahead of it are good and can already be on their
    // way when the damage is met.
    const RecordAt last_group = records[records.size() - 2];
    ASSERT_EQ(last_group.kind, 2);
    // The digest is not renewed, so the record fails when it is read and not when the file is
    // opened.
    bytes[last_group.offset + 9 + last_group.length / 2] ^= 0x40;
    write_bytes(entry, bytes);

    const std::size_t sealed = sealed_lines();
    const Outcome o = load(model);
    EXPECT_TRUE(o.logged("native geometry cache discarded: " + entry.string() +
                         ": invalid native geometry cache"))
        << o.log;
    // Batches of the good records went first; then the model was removed and begun again.
    const auto names = o.names();
    // The order matters as much as the commands: Batches, then Remove, then Begin directly after
    // it. Without the Remove the walls already sent would be drawn twice.
    const auto remove = std::ranges::find(names, "Remove");
    ASSERT_NE(remove, names.end()) << ::testing::PrintToString(names);
    EXPECT_LT(std::ranges::find(names, "Batches") - names.begin(), remove - names.begin());
    ASSERT_NE(remove + 1, names.end());
    EXPECT_EQ(*(remove + 1), "Begin");
    EXPECT_EQ(o.engine_runs, 1);
    // Each element is drawn once: the batches after the new Begin hold the model exactly once.
    EXPECT_EQ(o.kept_triangles(), first.kept_triangles());
    std::map<std::uint32_t, int> batches_per_slot;
    for (const NativeModelBatch* b : o.kept_batches()) {
        std::vector<std::uint32_t> slots;
        for (const auto& v : b->vertices) slots.push_back(v.slot);
        // A slot appears once per vertex. unique only drops equal neighbours, so the list is
        // sorted first, and each batch then counts once for a slot.
        std::ranges::sort(slots);
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
        for (const std::uint32_t s : slots) batches_per_slot[s] += 1;
    }
    // One slot per wall. An element left over from the replay would show as a second batch for its
    // slot.
    EXPECT_EQ(batches_per_slot.size(), 10u);
    for (const auto& [slot, n] : batches_per_slot) EXPECT_EQ(n, 1) << slot;
    EXPECT_TRUE(wait_sealed(sealed + 1));
    EXPECT_TRUE(reads_whole(files(".ngc").front()));
}

TEST_F(GeometryCacheLoad, AReplayFarFromTheFederationOriginIsDiscardedAndNotCachedAgain) {
    const fs::path model = model_file("walls.ifc", walls_ifc(3, 12));
    const fs::path entry = cached(model);
    // Another model fixed the federation origin 20 km away.
    clear_federation_origin();
    // Returns the origin now in force. The check proves that the new one was taken and that no
    // earlier origin stayed in place.
    ASSERT_EQ(adopt_federation_origin({20'000.0, 0.0, 0.0}, false)[0], 20'000.0);
    const Outcome o = load(model);
    EXPECT_TRUE(o.logged("native geometry cache discarded: " + entry.string() +
                         ": federation origin exceeds cached f32 range"))
        << o.log;
    EXPECT_EQ(o.engine_runs, 1);
    EXPECT_EQ(o.names().back(), "Finished");
    // The refused entry is gone and must not come back, so any background write gets time to
    // appear before the folder is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(files(".ngc").empty());
    EXPECT_TRUE(files(".pending").empty());
}

// ---- cancelled and switched off ----------------------------------------------------------------

TEST_F(GeometryCacheLoad, ACancelledReplayEndsSilentlyAndKeepsItsEntry) {
    const fs::path model = model_file("walls.ifc", walls_ifc(6, 40));
    const fs::path entry = cached(model);
    const std::string bytes = read_bytes(entry);
    struct Case {
        std::string name;
        bool before; // cancelled before the load, else at its first batches
    };
    for (const Case& c :
         {Case{"before the replay", true}, Case{"after the first batches", false}}) {
        SCOPED_TRACE(c.name);
        auto cancel = std::make_shared<std::atomic<bool>>(c.before);
        // Holds its own reference to the flag, which therefore lives as long as the hook.
        recorder_->on_batches = [cancel] { cancel->store(true); };
        const Outcome o = load(model, cancel);
        // Taken off while no load is running, so it cannot cancel a later one.
        recorder_->on_batches = nullptr;
        // A cancelled load is neither a failure nor an end, and it asks for no removal either.
        EXPECT_EQ(o.count("Failed"), 0u) << o.log;
        EXPECT_EQ(o.count("Finished"), 0u) << o.log;
        EXPECT_EQ(o.count("Remove"), 0u);
        EXPECT_EQ(o.engine_runs, 0);
        EXPECT_TRUE(o.logged("native model load cancelled: " + model.string())) << o.log;
        EXPECT_FALSE(o.logged("native geometry cache discarded"));
        EXPECT_FALSE(o.logged("native model load failed"));
        // Byte for byte the same: cancelling must not be mistaken for damage, which would delete
        // the entry.
        EXPECT_EQ(read_bytes(entry), bytes);
    }
}

TEST_F(GeometryCacheLoad, TheCacheIsNeitherReadNorWrittenWhenSwitchedOff) {
    const fs::path model = model_file("walls.ifc", walls_ifc(3, 12));
    struct Case {
        std::string variable;
        std::string value;
    };
    for (const Case& c :
         {Case{"QUOVIX_NATIVE_CACHE", "0"}, Case{"QUOVIX_NATIVE_RENDERER_GEOMETRY_STATS", "1"}}) {
        SCOPED_TRACE(c.variable);
        ScopedEnv off(c.variable, c.value);
        // The second load would replay an entry the first one had written, so two engine runs show
        // that nothing was kept.
        for (int i = 0; i < 2; ++i) {
            const Outcome o = load(model);
            EXPECT_EQ(o.engine_runs, 1);
            EXPECT_FALSE(o.logged("native geometry cache"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(files(".ngc").empty());
        EXPECT_TRUE(files(".pending").empty());
    }
    // A load with the cache off is not counted as a miss either.
    EXPECT_EQ(native_geometry_cache::CACHE_MISSES.load(), 0u);
    // Switched on again, the same file is cached.
    cached(model);
}

TEST_F(GeometryCacheLoad, ACutShortFileIsLoadedButNotCached) {
    std::string text = walls_ifc(3, 12);
    // Drops exactly the closing part, so the walls are still complete and the engine can mesh
    // them.
    text.resize(text.size() - IFC_END.size());
    const fs::path model = model_file("cut.ifc", text);
    // Loaded twice for the same reason as with the cache off: a written entry would save the
    // second engine run.
    for (int i = 0; i < 2; ++i) {
        const Outcome o = load(model);
        EXPECT_EQ(o.engine_runs, 1);
        EXPECT_EQ(o.names().back(), "Finished") << o.log;
        EXPECT_GT(o.kept_triangles(), 0u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(files(".ngc").empty());
    EXPECT_TRUE(files(".pending").empty());
}

// ---- the capture of packet groups --------------------------------------------------------------

TEST(GeometryCacheCapture, SlotsBecomeExpressIdsAndPositionsMoveByTheOffset) {
    entities::SharedEntityIndex index;
    std::uint32_t slot = 0;
    {
        // The write access ends with this block, before the capture below reads the same index.
        auto write = index.write();
        slot = write->assign_in(9001, 4242);
    }
    NativeModelBatch b;
    for (int i = 0; i < 3; ++i) {
        vertex::SceneVertex v;
        v.position = {float(i), 1.0f, 2.0f};
        // The third vertex has a slot the index does not know, to show what the capture makes of
        // it.
        v.slot = i == 2 ? 77777 : slot; // 77777: no entity has it
        b.vertices.push_back(v);
    }
    b.opaque_indices = {0, 1, 2};
    b.slots = {slot, 77777};
    b.fit_samples = {{1.0f, 1.0f, 1.0f}};
    b.bounds_min = {0.0f, 1.0f, 2.0f};
    b.bounds_max = {2.0f, 1.0f, 2.0f};
    b.encoded = packing::NoEncoding{};
    const std::vector<std::vector<NativeModelBatch>> groups{{b}};
    // The offset is added to each position: vertex 1 at (1, 1, 2) is stored at (11, 1, 1). Bounds
    // and fit samples move with it, or they would no longer enclose the stored vertices.
    const auto captured = packing::capture_packet_group(groups, {10.0f, 0.0f, -1.0f}, index);
    ASSERT_EQ(captured.size(), 1u);
    ASSERT_EQ(captured[0].size(), 1u);
    const ngc::CachedPacket& p = captured[0][0];
    ASSERT_TRUE(std::holds_alternative<vertex::CachedF32>(p.encoding));
    ASSERT_EQ(p.vertex_bytes.size(), 3u * 24u);
    // The stored bytes have the layout of SceneVertex, 24 bytes each, so they can be copied
    // straight into it.
    std::vector<vertex::SceneVertex> stored(3);
    std::memcpy(stored.data(), p.vertex_bytes.data(), p.vertex_bytes.size());
    EXPECT_EQ(stored[0].slot, 4242u);
    EXPECT_EQ(stored[1].slot, 4242u);
    // The unknown slot 77777 is stored as 0 and does not make the capture fail.
    EXPECT_EQ(stored[2].slot, 0u);
    EXPECT_EQ(stored[1].position, (packing::Vec3f{11.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.bounds_min, (packing::Vec3f{10.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.bounds_max, (packing::Vec3f{12.0f, 1.0f, 1.0f}));
    ASSERT_EQ(p.fit_samples.size(), 1u);
    EXPECT_EQ(p.fit_samples[0], (packing::Vec3f{11.0f, 1.0f, 0.0f}));
    // Three vertices are well within 16 bits, so the indices are stored in the short form.
    EXPECT_TRUE(p.u16_indices);
    EXPECT_EQ(p.opaque.count, 3u);
    EXPECT_EQ(ngc::decode_index_bytes(p.opaque.bytes, 3, true, 3).value(),
              (std::vector<std::uint32_t>{0, 1, 2}));
    // The batch itself is left as it was.
    EXPECT_EQ(groups[0][0].vertices[2].slot, 77777u);
}

TEST(GeometryCacheCapture, AFarLevelWithRepeatedPositionsIsStoredAsADictionary) {
    entities::SharedEntityIndex index;
    NativeModelBatch level;
    // A threshold above 0 makes this a far level; the batch in the test above has none and is
    // stored as plain vertices.
    level.lod_threshold = 0.3f;
    // Six vertices on two positions: 16 x 6 + 4 x 6 bytes beat 24 x 6.
    for (int i = 0; i < 6; ++i) {
        vertex::SceneVertex v;
        v.position = {float(i % 2), 0.0f, 0.0f};
        level.vertices.push_back(v);
    }
    level.bounds_min = {0, 0, 0};
    level.bounds_max = {1, 0, 0};
    const std::vector<std::vector<NativeModelBatch>> groups{{level}};
    const auto captured = packing::capture_packet_group(groups, {0.0f, 0.0f, 0.0f}, index);
    const ngc::CachedPacket& p = captured.at(0).at(0);
    const auto* dictionary = std::get_if<vertex::CachedDictionary>(&p.encoding);
    ASSERT_NE(dictionary, nullptr);
    // Each position is stored once, in the order of its first appearance: (0, 0, 0), then (1, 0,
    // 0).
    EXPECT_EQ(dictionary->position_table, (std::vector<float>{0, 0, 0, 1, 0, 0}));
    // The dictionary loses nothing: decoding gives back all six vertices exactly as they were.
    const auto decoded = vertex::decode_cached_vertices(p.encoding, p.vertex_bytes, 6);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, level.vertices);
}

// ---- instanced groups from cached templates ----------------------------------------------------

ngc::CachedTemplate box_template() {
    ngc::CachedTemplate t;
    t.key = 5;
    t.color = {0.5f, 0.5f, 0.5f, 1.0f};
    // Positions are relative to this origin, so the second vertex at (1, 0, 0) lies at x = 101.
    t.origin = {100.0, 0.0, 0.0};
    t.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // One signed byte per axis, lowest byte first. 127 in the third byte is a normal along +z.
    t.normals = {std::uint32_t(127) << 16, std::uint32_t(127) << 16, std::uint32_t(127) << 16};
    t.u16_indices = true;
    t.triangles = {3, ngc::encode_index_bytes(std::vector<std::uint32_t>{0, 1, 2}, true)};
    t.edges = {2, ngc::encode_index_bytes(std::vector<std::uint32_t>{0, 1}, true)};
    return t;
}
ngc::CachedOccurrence occurrence(std::uint32_t express, float x) {
    ngc::CachedOccurrence o;
    o.express_id = express;
    o.template_key = 5;
    o.color = {1, 0, 0, 1};
    // Stored row by row, so the shift along x is the fourth number.
    o.transform = {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return o;
}

TEST(GeometryCacheInstanced, UndecodableIndexBytesBuildNothing) {
    // A second template whose triangle bytes lack one byte; no occurrence uses it.
    ngc::CachedTemplate broken = box_template();
    broken.key = 6;
    // Three 16-bit indices need six bytes, and five are left.
    broken.triangles.bytes.pop_back();
    std::vector<std::uint32_t> asked;
    // The last argument turns an express id into a slot. Here it records each question, so the
    // test can tell whether slots were asked for before the refusal.
    const auto built = model::build_instanced_groups_from_cache(
        std::vector{box_template(), broken}, std::vector{occurrence(1, 0)}, {0, 0, 0},
        WorldFrame::identity(), IDENTITY_MATRIX, true, [&](std::uint32_t e) {
            asked.push_back(e);
            return e;
        });
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, ngc::INVALID_CACHE);
    // All templates are decoded before the first slot is requested, so a refused entry leaves no
    // slots behind, even when the bad template is used by nothing.
    EXPECT_TRUE(asked.empty());
}

TEST(GeometryCacheInstanced, APlacementTurnsTemplatesAndNormals) {
    // rz = 90: x becomes y.
    const Matrix4 turn{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        std::string name;
        Matrix4 placement;
        // Tells the builder that the placement is the identity, so it goes together with
        // IDENTITY_MATRIX in the first case.
        bool unchanged;
        std::array<float, 3> second_vertex;
        std::array<std::int8_t, 4> normal;
    };
    // The second vertex starts at (101, 0, 0). The turn about z takes it to (0, 101, 0) and leaves
    // the +z normal alone; the turn about x does the reverse, so each case shows one of the two
    // effects.
    const std::vector<Case> cases{
        {"unplaced", IDENTITY_MATRIX, true, {101, 0, 0}, {0, 0, 127, 0}},
        {"turned about z", turn, false, {0, 101, 0}, {0, 0, 127, 0}},
        // About x by 90 degrees, +z turns to -y.
        {"turned about x",
         Matrix4{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1},
         false,
         {101, 0, 0},
         {0, -127, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots are the express ids plus 100, so slots and ids cannot be confused in the result.
        const auto built = model::build_instanced_groups_from_cache(
            std::vector{box_template()}, std::vector{occurrence(1, 0), occurrence(2, 3)}, {0, 0, 0},
            WorldFrame::identity(), c.placement, c.unchanged,
            [](std::uint32_t e) { return e + 100; });
        ASSERT_TRUE(built);
        ASSERT_EQ(built->size(), 1u);
        const model::InstancedGroup& g = built->front();
        ASSERT_EQ(g.template_vertices.size(), 3u);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(g.template_vertices[1].position[a], c.second_vertex[a], 1e-5);
        EXPECT_EQ(g.template_vertices[1].normal, c.normal);
        // 0.5 x 255 is 127.5 and is rounded up to 128. The template keeps its own colour, not the
        // red of the occurrences.
        EXPECT_EQ(g.template_vertices[1].color, (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
        EXPECT_EQ(g.edge_indices, (std::vector<std::uint32_t>{0, 1}));
        EXPECT_EQ(g.slots, (std::vector<std::uint32_t>{101, 102}));
        // Both occurrences have an alpha of 1 and are therefore opaque.
        EXPECT_EQ(g.opaque.size(), 2u);
    }
}

// The frame the header stores is the one the reader rebuilds.
TEST(GeometryCacheHeader, TheFrameBasisRoundTripsThroughTheFrameBuilder) {
    // A quarter turn about z with a shift of (5, -7, 2) in the fourth column, so swapped rows and
    // columns or a lost shift would show.
    const Matrix4 rows{0, -1, 0, 5, 1, 0, 0, -7, 0, 0, 1, 2, 0, 0, 0, 1};
    const auto frame = WorldFrame::from_basis(rows);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame_basis(*frame), rows);
    // The origin is optional. The flag tells a reader whether the three numbers mean anything,
    // since zeros alone could also be a real origin.
    const ngc::CachedHeader with = cache_header(rows, std::array<double, 3>{1, 2, 3});
    EXPECT_EQ(with.reserved_flag, 1);
    EXPECT_EQ(with.reserved, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(cache_header(rows, std::nullopt).reserved_flag, 0);
}

} // namespace
} // namespace quovix::native_renderer::load
