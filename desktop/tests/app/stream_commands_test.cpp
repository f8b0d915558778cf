// Geometry streams as the page meets them, through the shell's test double and the dispatcher:
// a miss meshes the file and fills the disk cache, a hit replays it with every
// "native-shard-ready" before the reply, shards are fetched by index, and the registry's status,
// manifest and instanced blobs follow. The disk cache's root is a temporary folder.
#include "../support/env_support.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "base/assets/assets.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/startup/startup.hpp"
#include "base/runtime/runtime.hpp"
#include "system/shell/test_shell.hpp"
#include "../support/shared_paths.hpp"

#include <tessik/geometry/instancing/wire.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace quovix {
namespace {

namespace fs = std::filesystem;
namespace gs = geometry_stream;
using Json = nlohmann::json;
using ipc::Reply;

// The models sit in a shared folder that a checkout may not have, so a test that has to read one
// skips itself when the file is absent.
const fs::path kModels = test_support::shared_ifc_dir() / "real-models";

using env_test::ScopedEnv;

// Two random numbers go into the name, so runs side by side do not share a folder. The caller has
// to remove the folder.
fs::path fresh_temp(std::string_view stem) {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() /
                 (std::string(stem) + "-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(p);
    return p;
}

// One label fills both of the first two fields, so in these tests a caller's two names agree.
ipc::Caller caller_of(const std::string& window) {
    return {window, window, "quovix", true};
}

// Uses EXPECT since a function that returns a value cannot hold an ASSERT. Parsing runs without
// exceptions: malformed text gives a value that is no string, and the caller then compares against
// a marker that quotes the raw reply.
std::string error_of(const shell::RecordedCall& call) {
    EXPECT_EQ(call.reply.kind, Reply::Kind::error) << call.command << ": " << call.reply.text;
    auto j = Json::parse(call.reply.text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : "<not a JSON string: " + call.reply.text + ">";
}

// What a set of shards and blobs hold: mesh records, vertices, triangles, express ids.
struct Content {
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    // A set, so an element split over several meshes, or found both in a shard and in a blob,
    // counts once here, while `meshes` counts each record.
    std::set<std::uint32_t> ids;
    // The ASSERT ends this function, not the test that called it: after an unreadable shard the
    // test is marked failed but runs on with totals that lack that shard.
    void add_shard(const ipc::Bytes& bytes) {
        auto shard = gs::read_shard(bytes);
        ASSERT_TRUE(shard) << shard.error();
        for (const auto& m : shard->meshes) {
            ++meshes;
            // Positions and indices are flat arrays taken three at a time: 72 position numbers are
            // 24 vertices, and 36 indices are 12 triangles.
            vertices += m.positions.size() / 3;
            triangles += m.indices.size() / 3;
            ids.insert(m.express_id);
        }
    }
    void add_blob(const ipc::Bytes& bytes) {
        // An empty blob is the normal answer for a slot without instances, so it is passed over
        // before the decoder could reject it.
        if (bytes.empty()) return;
        ASSERT_TRUE(tessik::geometry::instancing::wire_decode::decode_instanced(bytes));
        // A blob adds express ids only. The mesh, vertex and triangle sums therefore describe the
        // packed shards alone.
        const auto blob_ids = gs::instanced_ids(bytes);
        ids.insert(blob_ids.begin(), blob_ids.end());
    }
};

// Each test gets its own shell, dispatcher and cache root, but the stream registry, the allowed
// paths and the main poster belong to the whole process. That is why both SetUp and TearDown clear
// them.
class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        // A start-up test before this one ends its run, which stops every later stream.
        gs::testing::allow_streams();
        gs::testing::reset_streams();
        gs::testing::reset_disk_cache_state();
        PathRegistry::global().clear();
        async_bodies::register_bodies(dispatcher_, shell_.app());
        gs::register_commands(dispatcher_);
        shell_.install_main_poster();
        // The handler keeps a pointer to the fixture, so a call has to be settled before the test
        // ends.
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        // "main" makes the calls; "second" asks for nothing and is there to show that
        // announcements reach web views other than the caller's.
        for (const char* label : {"main", "second"}) {
            shell::WindowConfig config;
            config.label = label;
            ASSERT_TRUE(shell_.app().create_window(config));
        }
    }
    void TearDown() override {
        gs::testing::allow_streams();
        gs::testing::reset_streams();
        // Takes the test's override away; left in place, it would decide instancing for the tests
        // that follow.
        gs::testing::set_instancing(std::nullopt);
        PathRegistry::global().clear();
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // the test.
        fs::remove_all(root_, ec);
    }

    // Records the path as one the user opened. The stream command refuses a path without such a
    // record, so this comes before the stream. The file itself need not exist: a missing one can
    // be recorded too.
    fs::path allowed(const fs::path& path) {
        EXPECT_TRUE(PathRegistry::global().record(path, PathSource::opened));
        return path;
    }

    // Runs the main loop until the reply is in, then drains what is still queued, so late events
    // are recorded and a second reply to the same call would show in the count. On a timeout the
    // test is marked failed but the unanswered record is still returned.
    std::shared_ptr<const shell::RecordedCall>
    settle(std::shared_ptr<const shell::RecordedCall> c,
           std::chrono::seconds limit = std::chrono::seconds(120)) {
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }, limit)) << c->command;
        shell_.drain();
        EXPECT_EQ(c->replies, 1) << c->command;
        return c;
    }
    std::shared_ptr<const shell::RecordedCall> call(const std::string& command, const Json& args,
                                                    const std::string& window = "main") {
        return settle(shell_.invoke_as(caller_of(window), command, ipc::JsonText{args.dump()}));
    }
    // `name` is the key under which the registry holds the stream. The disk entry is named from
    // the model and the detail level instead, as in `entry_of`, so two streams of one file under
    // different names share one entry.
    std::shared_ptr<const shell::RecordedCall> stream(const fs::path& path, const std::string& name,
                                                      const std::string& window = "main") {
        return call("get_geometry_streaming_from_path",
                    {{"path", path.string()}, {"cacheKey", name}}, window);
    }
    // Runs a stream as `stream` does, calling `after_task` after each task of the main loop, so a
    // test sees what the page had seen at each moment.
    std::shared_ptr<const shell::RecordedCall>
    traced_stream(const fs::path& path, const std::string& name,
                  std::function<void(const shell::RecordedCall&)> after_task) {
        std::shared_ptr<const shell::RecordedCall> c;
        // Each task handed to the main loop is wrapped so that `after_task` runs straight after
        // it. The wrapper refers to `c` and `after_task` by reference, so it must not outlive this
        // call.
        runtime::set_main_poster([&](runtime::Task task) {
            shell_.post([&, task = std::move(task)]() mutable {
                task();
                // `c` is still null for a task that runs before `invoke_as` has returned; there is
                // no call to show then.
                if (c) after_task(*c);
            });
        });
        c = shell_.invoke_as(
            caller_of("main"), "get_geometry_streaming_from_path",
            ipc::JsonText{Json{{"path", path.string()}, {"cacheKey", name}}.dump()});
        settle(c);
        // Put back only after `settle` has drained the queue, and before the locals the wrapper
        // refers to are gone.
        shell_.install_main_poster();
        return c;
    }
    // Malformed text comes back as a discarded value, not an exception, so a test can check
    // `is_object` and print the reply.
    Json stats_of(const shell::RecordedCall& c) {
        EXPECT_EQ(c.reply.kind, Reply::Kind::json) << c.reply.text;
        return Json::parse(c.reply.text, nullptr, false);
    }
    // A name the registry does not know gives JSON null, not an error. The same holds for
    // `manifest`.
    Json status(const std::string& name) {
        auto c = call("get_native_geometry_cache_stream_status", {{"cacheKey", name}});
        return Json::parse(c->reply.text);
    }
    Json manifest(const std::string& name) {
        auto c = call("get_native_geometry_cache_manifest", {{"cacheKey", name}});
        return Json::parse(c->reply.text);
    }
    // Fetching can change state: a shard still in memory is handed out once. With a disk entry a
    // later fetch reads the file; without one it is an error.
    std::shared_ptr<const shell::RecordedCall> shard(const std::string& name, std::uint64_t i) {
        return call("get_native_geometry_cache_packed_shard",
                    {{"cacheKey", name}, {"shardIndex", i}});
    }
    std::shared_ptr<const shell::RecordedCall> blob(const std::string& name, std::uint64_t i) {
        return call("get_native_instanced_shard", {{"cacheKey", name}, {"shardIndex", i}});
    }
    // The shard indices announced to web view `label` since `from`.
    std::vector<std::uint32_t> announced(const std::string& label, std::size_t from = 0) {
        // `from` counts events of every kind, not announcements. Take it from
        // `shell_.events(label).size()` before the stream starts, not from the length of an
        // earlier result.
        std::vector<std::uint32_t> out;
        const auto events = shell_.events(label);
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].event != gs::SHARD_READY_EVENT) continue;
            out.push_back(Json::parse(events[i].json_text).at("shardIndex").get<std::uint32_t>());
        }
        return out;
    }
    // If no key can be made the expectation fails, and the path returned names an entry "none" so
    // that the test can go on.
    fs::path entry_of(const fs::path& model) {
        auto key = gs::disk_cache_key(model, gs::native_detail());
        EXPECT_TRUE(key);
        return root_ / key.value_or("none");
    }
    // Fetches every packed shard and blob of a stream.
    Content fetch_all(const std::string& name, std::uint32_t shards) {
        // A shard and its blob share an index, so the announced shard count bounds both. Without a
        // disk entry this uses up the shards held in memory.
        Content content;
        for (std::uint32_t i = 0; i < shards; ++i) {
            auto s = shard(name, i);
            EXPECT_EQ(s->reply.kind, Reply::Kind::bytes) << s->reply.text;
            content.add_shard(s->reply.bytes);
            auto b = blob(name, i);
            EXPECT_EQ(b->reply.kind, Reply::Kind::bytes) << b->reply.text;
            content.add_blob(b->reply.bytes);
        }
        return content;
    }

    // Has to stay above `cache_dir_`, whose initializer reads it: members are initialized in the
    // order they are declared. The variables come before the shell for the same reason, so they
    // are set by the time it is built.
    fs::path root_ = fresh_temp("quovix-geometry-cache");
    ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv cache_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", root_.string()};
    // A threshold of zero lets even the quickest meshing earn a disk entry. A test that wants no
    // entry sets a higher value over this one.
    ScopedEnv min_ms_{"QUOVIX_CACHE_MIN_MESH_MS", "0"};
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

TEST_F(Streams, AMissFillsTheCacheAndAHitReplaysItBeforeItsReply) {
    for (const char* name : {"IfcOpenHouse_IFC4.ifc", "tested_sample_project.ifc"}) {
        SCOPED_TRACE(name);
        const fs::path model = kModels / name;
        // The skip leaves the whole test, not just this round, so a missing first model means the
        // second is not tried either.
        if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
        allowed(model);
        // The shell keeps the events of the earlier round, so the announcements of this one are
        // counted from here.
        const std::size_t events_before = shell_.events("main").size();

        // The miss: shards announced as they come, to every web view.
        auto miss = stream(model, "miss");
        const Json miss_stats = stats_of(*miss);
        ASSERT_TRUE(miss_stats.is_object()) << miss->reply.text;
        const auto miss_shards = announced("main", events_before);
        ASSERT_FALSE(miss_shards.empty());
        // Indices have to run 0, 1, 2 and on without a gap, in the order they were announced,
        // since a page fetches by these numbers.
        for (std::uint32_t i = 0; i < miss_shards.size(); ++i) EXPECT_EQ(miss_shards[i], i);
        EXPECT_EQ(announced("second", events_before).size(), miss_shards.size());
        const auto n = static_cast<std::uint32_t>(miss_shards.size());

        const fs::path entry = entry_of(model);
        EXPECT_TRUE(fs::is_regular_file(entry / "manifest.json"));
        for (std::uint32_t i = 0; i < n; ++i)
            EXPECT_TRUE(fs::is_regular_file(gs::shard_path(entry, i)));
        // One index past the last must have no file, so with the loop above the entry holds
        // exactly the shards that were announced.
        EXPECT_FALSE(fs::exists(gs::shard_path(entry, n)));
        EXPECT_TRUE(fs::is_regular_file(entry / ".accessed"));

        const Json miss_status = status("miss");
        EXPECT_EQ(miss_status.at("done"), true);
        EXPECT_EQ(miss_status.at("failed"), false);
        EXPECT_EQ(miss_status.at("readyShardCount"), n);
        EXPECT_EQ(miss_status.at("totalMeshes"), miss_stats.at("totalMeshes"));
        EXPECT_FALSE(miss_status.contains("errorMessage"));

        ipc::Bytes first_shard;
        Content miss_content;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto s = shard("miss", i);
            ASSERT_EQ(s->reply.kind, Reply::Kind::bytes) << s->reply.text;
            // Kept to compare later with the copies read from disk, which must match byte for
            // byte.
            if (i == 0) first_shard = s->reply.bytes;
            miss_content.add_shard(s->reply.bytes);
        }
        // The totals in the reply are checked against what the shards really hold. No blob is
        // added, since instancing is not switched on here and the shards carry all the geometry.
        EXPECT_EQ(miss_content.meshes, miss_stats.at("totalMeshes"));
        EXPECT_EQ(miss_content.vertices, miss_stats.at("totalVertices"));
        EXPECT_EQ(miss_content.triangles, miss_stats.at("totalTriangles"));
        // The miss's shards are on disk now, so a second fetch reads them from there.
        auto again = shard("miss", 0);
        ASSERT_EQ(again->reply.kind, Reply::Kind::bytes) << again->reply.text;
        EXPECT_EQ(again->reply.bytes, first_shard);

        // The hit: every shard announced before the reply arrives.
        const std::size_t before_hit = shell_.events("main").size();
        std::optional<std::size_t> announced_at_reply;
        auto current = traced_stream(model, "hit", [&](const shell::RecordedCall& c) {
            // Taken once, after the first task that finds the call answered. Were the reply to
            // overtake the last of three announcements, this would hold 2 and the comparison with
            // 3 would fail.
            if (c.answered && !announced_at_reply)
                announced_at_reply = announced("main", before_hit).size();
        });
        // An empty optional is not equal to `n` either, so a callback that did not see the answer
        // fails here as well.
        EXPECT_EQ(announced_at_reply, n);
        const auto hit_shards = announced("main", before_hit);
        EXPECT_EQ(hit_shards, miss_shards);

        const Json hit_stats = stats_of(*current);
        for (const char* key : {"totalMeshes", "totalVertices", "totalTriangles"})
            EXPECT_EQ(hit_stats.at(key), miss_stats.at(key)) << key;
        // Zero times are the mark of a replay: nothing was parsed or meshed. Other tests read a
        // geometry time above zero as proof that the file was meshed.
        EXPECT_EQ(hit_stats.at("geometryTimeMs"), 0.0);
        EXPECT_EQ(hit_stats.at("parseTimeMs"), 0.0);
        // Only the presence of the diagnostics is compared: the replay has them exactly when the
        // miss had them.
        EXPECT_EQ(hit_stats.contains("geometryDiagnostics"),
                  miss_stats.contains("geometryDiagnostics"));

        const Json hit_status = status("hit");
        EXPECT_EQ(hit_status.at("done"), true);
        EXPECT_EQ(hit_status.at("readyShardCount"), n);
        EXPECT_EQ(hit_status.at("readyMeshes"), hit_stats.at("totalMeshes"));

        // Shard 0 twice, both times from disk, both times the miss's bytes.
        for (int k = 0; k < 2; ++k) {
            auto s = shard("hit", 0);
            ASSERT_EQ(s->reply.kind, Reply::Kind::bytes) << s->reply.text;
            EXPECT_EQ(s->reply.bytes, first_shard);
        }
        // The offset keeps the index past the end whatever the model gives. With three shards it
        // asks for shard 8 and expects "shard 8 not ready for hit".
        EXPECT_EQ(error_of(*shard("hit", 5 + n)),
                  "shard " + std::to_string(5 + n) + " not ready for hit");

        // The frame: final coordinates on both, the hit's read back from the manifest.
        const Json miss_manifest = manifest("miss");
        const Json hit_manifest = manifest("hit");
        EXPECT_EQ(hit_manifest, miss_manifest);
        EXPECT_EQ(hit_manifest.at("shardCount"), n);
        EXPECT_EQ(hit_manifest.at("metadataSnapshotSize"), 0);
        ASSERT_TRUE(hit_manifest.contains("coordinates"));
        EXPECT_NE(hit_manifest.at("coordinates").at("meshCoordinateSpace"), "baked");
    }
}

TEST_F(Streams, ShardFiveOfThreeIsNotReady) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    stream(model, "k");
    const auto n = announced("main").size();
    // Index 5 is past the end only while the model gives at most five shards, numbered 0 to 4.
    ASSERT_LE(n, 5u);
    EXPECT_EQ(error_of(*shard("k", 5)), "shard 5 not ready for k");
    // An unknown name and an unknown index have different messages, so a page can tell a stream
    // that is not there from a shard that is not there.
    EXPECT_EQ(error_of(*shard("nobody", 0)), "no cache entry for nobody");
    // Past the end of the instanced slots is no error, only nothing.
    auto past = blob("k", 5);
    ASSERT_EQ(past->reply.kind, Reply::Kind::bytes);
    EXPECT_TRUE(past->reply.bytes.empty());
    EXPECT_EQ(error_of(*blob("nobody", 0)), "no cache entry for nobody");
}

TEST_F(Streams, AMissingPathFailsWithAReadError) {
    const fs::path gone = root_ / "gone.ifc";
    // Allowed on purpose: the request has to pass the path check so that the failure comes from
    // reading the file.
    allowed(gone);
    const std::string text = error_of(*stream(gone, "k"));
    EXPECT_EQ(text, "read error: No such file or directory");
    const Json s = status("k");
    EXPECT_EQ(s.at("failed"), true);
    // A failed stream is not a done one. A page that waits for `done` alone would wait for ever,
    // so it has to look at `failed` too.
    EXPECT_EQ(s.at("done"), false);
    EXPECT_EQ(s.at("errorMessage"), text);
    EXPECT_EQ(s.at("readyShardCount"), 0);
    EXPECT_TRUE(announced("main").empty());
}

TEST_F(Streams, APathNoUserActionGaveIsRefusedAndFailsTheStream) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    // There is no `allowed` call before this. The refusal does not depend on the file being there,
    // so the test needs no skip.
    const std::string text = error_of(*stream(model, "k"));
    EXPECT_EQ(text, path_not_allowed(model));
    EXPECT_EQ(status("k").at("failed"), true);
    EXPECT_EQ(status("k").at("errorMessage"), text);
    // The refusal comes before anything is written under the cache root.
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(Streams, AtTheProgramsEndAStreamStopsAndLeavesNoCacheEntry) {
    const fs::path model = kModels / "tested_sample_project.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    // The stop stays in force for streams started later, not just for running ones, until
    // `allow_streams` lifts it.
    gs::stop_streams();
    const std::string text = error_of(*stream(model, "k"));
    gs::testing::allow_streams();
    EXPECT_EQ(text, gs::STREAM_STOPPED);
    EXPECT_EQ(status("k").at("failed"), true);
    // A stopped stream must not leave a partial entry, which a later open could take for a
    // finished one.
    EXPECT_FALSE(fs::exists(entry_of(model)));
    EXPECT_TRUE(fs::is_empty(root_));

    // The next run meshes and caches as usual.
    auto again = stream(model, "k");
    EXPECT_EQ(again->reply.kind, Reply::Kind::json) << again->reply.text;
    EXPECT_TRUE(fs::exists(entry_of(model) / "manifest.json"));
}

TEST_F(Streams, UnknownNamesHaveNoStatusAndNoManifest) {
    EXPECT_TRUE(status("never").is_null());
    EXPECT_TRUE(manifest("never").is_null());
}

TEST_F(Streams, AFastMissLeavesNoEntryAndHandsEachShardOutOnce) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    // 3,600,000 ms is one hour, far above what this model needs, so the miss counts as too quick
    // to be worth an entry. It overrides the fixture's zero until the test ends.
    ScopedEnv slow{"QUOVIX_CACHE_MIN_MESH_MS", "3600000"};
    stream(model, "k");
    EXPECT_FALSE(fs::exists(entry_of(model)));
    EXPECT_TRUE(fs::is_empty(root_));
    ASSERT_EQ(shard("k", 0)->reply.kind, Reply::Kind::bytes);
    // The first fetch took the only copy, which was in memory, and there is no file to read again.
    // The message differs from "not ready", which means the shard was not there to take.
    EXPECT_EQ(error_of(*shard("k", 0)), "shard 0 already taken for k");

    // A second open meshes again, and a stream under an existing name starts afresh.
    const std::size_t before = shell_.events("main").size();
    auto again = stream(model, "k");
    EXPECT_EQ(again->reply.kind, Reply::Kind::json) << again->reply.text;
    EXPECT_GT(stats_of(*again).at("geometryTimeMs").get<double>(), 0.0);
    EXPECT_FALSE(announced("main", before).empty());
    // Shard 0 was used up under this name a moment ago; the new stream brings its own.
    EXPECT_EQ(shard("k", 0)->reply.kind, Reply::Kind::bytes);
}

TEST_F(Streams, AStreamUnderAnExistingNameStartsFromNothing) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    // Fills the name with a finished stream first, so anything the failing stream below does not
    // clear would show.
    stream(model, "k");
    ASSERT_EQ(status("k").at("done"), true);
    ASSERT_GT(status("k").at("readyShardCount").get<int>(), 0);

    const fs::path gone = root_ / "gone.ifc";
    allowed(gone);
    stream(gone, "k");
    const Json s = status("k");
    EXPECT_EQ(s.at("done"), false);
    EXPECT_EQ(s.at("failed"), true);
    EXPECT_EQ(s.at("readyShardCount"), 0);
    EXPECT_EQ(s.at("totalMeshes"), 0);
    EXPECT_EQ(s.at("readyMeshes"), 0);
    EXPECT_TRUE(manifest("k").is_null());
    // The name is still known, so the error is about the shard and not the entry. The first
    // stream's shard 0 must not be served under the second.
    EXPECT_EQ(error_of(*shard("k", 0)), "shard 0 not ready for k");
}

TEST_F(Streams, ARunningMissHasAFrameByItsFirstShard) {
    const fs::path model = kModels / "tested_sample_project.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    // The first announcement comes after the entry got its (provisional) coordinates, so a page
    // that asks for the manifest on it gets one.
    std::optional<std::string> at_first_event;
    // The manifest is asked from the registry directly, not through a command: this callback runs
    // inside a task of the main loop, and waiting for a reply here would run the loop within
    // itself.
    traced_stream(model, "k", [&](const shell::RecordedCall&) {
        if (!at_first_event && !announced("main").empty())
            at_first_event = gs::get_native_geometry_cache_manifest("k").value_or("null");
    });
    ASSERT_TRUE(at_first_event);
    const Json early = Json::parse(*at_first_event);
    ASSERT_TRUE(early.is_object());
    ASSERT_TRUE(early.contains("coordinates"));
    EXPECT_TRUE(early.at("coordinates").contains("worldToBakedBasis"));
}

// A small model whose columns all place one mapped box, beside one wall of its own.
std::string mapped_columns_ifc(int columns) {
    std::string s =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
        "FILE_NAME('columns.ifc','2026-01-01T00:00:00',(''),(''),'','','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n"
        "#2=IFCDIRECTION((0.,0.,1.));\n"
        "#3=IFCDIRECTION((1.,0.,0.));\n"
        "#4=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
        "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#4,$);\n"
        "#6=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#5,$,.MODEL_VIEW.,$);\n"
        "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#8=IFCUNITASSIGNMENT((#7));\n"
        "#9=IFCPROJECT('0000000000000000000001',$,'Columns',$,$,$,$,(#5),#8);\n"
        "#10=IFCLOCALPLACEMENT($,#4);\n"
        "#11=IFCSITE('0000000000000000000002',$,'Site',$,$,#10,$,$,.ELEMENT.,$,$,$,$,$);\n"
        "#12=IFCLOCALPLACEMENT(#10,#4);\n"
        "#13=IFCBUILDINGSTOREY('0000000000000000000003',$,'Level',$,$,#12,$,$,.ELEMENT.,0.);\n"
        "#14=IFCRELAGGREGATES('0000000000000000000004',$,$,$,#9,(#11));\n"
        "#15=IFCRELAGGREGATES('0000000000000000000005',$,$,$,#11,(#13));\n"
        "#16=IFCCARTESIANPOINT((0.,0.));\n"
        "#17=IFCAXIS2PLACEMENT2D(#16,$);\n"
        "#18=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,0.4,0.4);\n"
        "#19=IFCEXTRUDEDAREASOLID(#18,#4,#2,3.);\n"
        "#20=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(#19));\n"
        "#21=IFCREPRESENTATIONMAP(#4,#20);\n"
        "#22=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#1,1.,$);\n"
        "#23=IFCRECTANGLEPROFILEDEF(.AREA.,$,#17,8.,0.2);\n"
        "#24=IFCEXTRUDEDAREASOLID(#23,#4,#2,3.);\n"
        "#25=IFCSHAPEREPRESENTATION(#6,'Body','SweptSolid',(#24));\n"
        "#26=IFCPRODUCTDEFINITIONSHAPE($,$,(#25));\n"
        "#27=IFCCARTESIANPOINT((5.,-3.,0.));\n"
        "#28=IFCAXIS2PLACEMENT3D(#27,$,$);\n"
        "#29=IFCLOCALPLACEMENT(#12,#28);\n"
        "#30=IFCWALL('0000000000000000000006',$,'Wall',$,$,#29,#26,$,.STANDARD.);\n";
    // Starts with the wall, so the list is well formed even with no columns.
    std::string contained = "#30";
    // Ids from 100 keep clear of the fixed #1 to #30. Each column takes seven: the first has 100
    // to 106, the second 107 to 113, and six columns end at 141.
    int id = 100;
    for (int c = 0; c < columns; ++c) {
        const int p = id++, a = id++, lp = id++, mi = id++, sr = id++, ps = id++, col = id++;
        // Columns stand two metres apart along x. The dot after the number is needed, as STEP
        // writes reals with a decimal point: column 3 gives "6.,0.,0.".
        s += "#" + std::to_string(p) + "=IFCCARTESIANPOINT((" + std::to_string(2 * c) +
             ".,0.,0.));\n";
        s += "#" + std::to_string(a) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(p) + ",$,$);\n";
        s += "#" + std::to_string(lp) + "=IFCLOCALPLACEMENT(#12,#" + std::to_string(a) + ");\n";
        s += "#" + std::to_string(mi) + "=IFCMAPPEDITEM(#21,#22);\n";
        s += "#" + std::to_string(sr) +
             "=IFCSHAPEREPRESENTATION(#6,'Body','MappedRepresentation',(#" + std::to_string(mi) +
             "));\n";
        s += "#" + std::to_string(ps) + "=IFCPRODUCTDEFINITIONSHAPE($,$,(#" + std::to_string(sr) +
             "));\n";
        char guid[32];
        // An IFC GUID has 22 characters: a "1" and 21 padded digits. The leading 1 keeps them
        // apart from the fixed ids above, which start with 0, and the buffer has room for the
        // terminator.
        std::snprintf(guid, sizeof guid, "1%021d", c);
        s += "#" + std::to_string(col) + "=IFCCOLUMN('" + guid + "',$,'Column',$,$,#" +
             std::to_string(lp) + ",#" + std::to_string(ps) + ",$,.COLUMN.);\n";
        contained += ",#" + std::to_string(col);
    }
    // `id` is now the first free number, #142 for six columns.
    s += "#" + std::to_string(id) +
         "=IFCRELCONTAINEDINSPATIALSTRUCTURE('0000000000000000000007',$,$,$,(" + contained +
         "),#13);\n";
    s += "ENDSEC;\nEND-ISO-10303-21;\n";
    return s;
}

TEST_F(Streams, WithInstancingTheReplayShowsTheMissesExpressIds) {
    gs::testing::set_instancing(true);
    // Placed beside the cache root, not in it, so that it does not look like part of the cache.
    // TearDown does not reach it there, so the test removes it itself.
    const fs::path model = root_.parent_path() / (root_.filename().string() + "-columns.ifc");
    { std::ofstream(model) << mapped_columns_ifc(6); }
    allowed(model);

    stream(model, "miss");
    const auto n = static_cast<std::uint32_t>(announced("main").size());
    ASSERT_GT(n, 0u);
    const Content miss = fetch_all("miss", n);
    ASSERT_EQ(miss.ids.size(), 7u); // the wall and six columns
    // Some of them went as instances: the shards alone lack them.
    Content flat;
    const fs::path entry = entry_of(model);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Read straight from the disk, past the commands, to see what the packed shards hold
        // without their blobs.
        std::ifstream in(gs::shard_path(entry, i), std::ios::binary);
        flat.add_shard(ipc::Bytes(std::istreambuf_iterator<char>(in), {}));
    }
    // The comparison must be strict: were the ids equal, nothing had been instanced and the rest
    // of the test would prove nothing.
    EXPECT_LT(flat.ids.size(), miss.ids.size());

    stream(model, "hit");
    EXPECT_EQ(stats_of(*call("get_native_geometry_cache_stream_status", {{"cacheKey", "hit"}}))
                  .at("done"),
              true);
    const Content hit = fetch_all("hit", n);
    EXPECT_EQ(hit.ids, miss.ids);
    // Blobs too come from disk every time.
    EXPECT_EQ(fetch_all("hit", n).ids, miss.ids);

    // A blob file lost from the entry: the entry no longer counts, the file is meshed again.
    std::uint32_t lost = n;
    for (std::uint32_t i = 0; i < n; ++i)
        if (fs::file_size(gs::instanced_path(entry, i)) > 0) lost = i;
    ASSERT_LT(lost, n);
    fs::remove(gs::instanced_path(entry, lost));
    auto remeshed = stream(model, "again");
    // A time above zero shows that the damaged entry was not replayed.
    EXPECT_GT(stats_of(*remeshed).at("geometryTimeMs").get<double>(), 0.0);
    EXPECT_EQ(fetch_all("again", n).ids, miss.ids);

    // The same entry replayed without instancing still shows every instance.
    gs::testing::set_instancing(false);
    // The entry on disk was written with instancing on, so its blobs must still be served although
    // the setting is now off; without them columns would be missing.
    stream(model, "plain");
    EXPECT_EQ(stats_of(*call("get_native_geometry_cache_stream_status", {{"cacheKey", "plain"}}))
                  .at("done"),
              true);
    EXPECT_EQ(fetch_all("plain", n).ids, miss.ids);
    fs::remove(model);
}

TEST_F(Streams, AnEntryWrittenWithoutInstancingHasNoBlobFiles) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    stream(model, "k");
    for (const auto& file : fs::directory_iterator(entry_of(model)))
        EXPECT_FALSE(file.path().filename().string().starts_with("instanced_")) << file.path();
    // Asking for a blob that was not written gives empty bytes and not an error, so a page can ask
    // for the blob of any shard.
    auto b = blob("k", 0);
    ASSERT_EQ(b->reply.kind, Reply::Kind::bytes);
    EXPECT_TRUE(b->reply.bytes.empty());
}

TEST_F(Streams, TheRegistryHoldsItsDirectoriesAgainstClearing) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    allowed(model);
    stream(model, "k");
    const fs::path entry = entry_of(model);
    // While a stream is registered its shards may still be read from the entry's folder, so the
    // registry reports that folder as in use.
    EXPECT_EQ(gs::registry_directories(), std::vector<fs::path>{entry});
    gs::clear_disk_cache(shell_.app(), true);
    EXPECT_TRUE(fs::exists(entry / "manifest.json"));
    // Forgetting the streams lets the folder go; the same clearing call that spared the entry now
    // deletes it.
    gs::testing::reset_streams();
    EXPECT_TRUE(gs::registry_directories().empty());
    gs::clear_disk_cache(shell_.app(), true);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(StreamSettings, TheCachingThresholdReadsADecimalNumber) {
    struct Case {
        std::optional<std::string_view> text;
        double ms;
    };
    // The whole text has to be a finite number. "12ms" is not read as 12 and " 5" is not trimmed:
    // both fall back to the default of 2000, as do unset, empty and "nan". A negative number is
    // accepted as it stands.
    const Case cases[] = {{std::nullopt, 2000.0}, {"", 2000.0},   {"0", 0.0},
                          {"150.5", 150.5},       {"-1", -1.0},   {"ten", 2000.0},
                          {"12ms", 2000.0},       {" 5", 2000.0}, {"nan", 2000.0}};
    for (const Case& c : cases)
        EXPECT_EQ(gs::min_mesh_ms_from(c.text), c.ms) << (c.text ? *c.text : "(unset)");
}

// Start-up's own wiring: a window that closes takes its streams' untaken shards with it.
TEST(StreamWindows, AClosedWindowsUntakenShardsAreFreed) {
    const fs::path model = kModels / "IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is absent";
    // This test does not use the fixture, so it clears the registry itself before and after.
    gs::testing::reset_streams();
    const fs::path root = fresh_temp("quovix-geometry-cache");
    ScopedEnv renderer{"QUOVIX_NATIVE_RENDERER", "1"};
    ScopedEnv cache_dir{"QUOVIX_NATIVE_TEST_CACHE_DIR", root.string()};
    ScopedEnv slow{"QUOVIX_CACHE_MIN_MESH_MS", "3600000"}; // no disk entry to read back from
    shell::TestShell shell;
    shell.install_main_poster();
    startup::Startup s(
        shell.app(),
        {std::string(startup::APPLICATION_ID), startup::main_window_config(), &assets::pages()},
        {});
    // Start-up registers the commands and the window handling here. The test adds no handler of
    // its own, so the freeing it checks has to come from this wiring.
    s.assemble();
    for (const char* label : {"viewer", "other"}) {
        shell::WindowConfig config;
        config.label = label;
        ASSERT_TRUE(shell.app().create_window(config));
    }
    PathRegistry::global().record(model, PathSource::opened);
    auto run = [&](const std::string& window, const std::string& name) {
        auto c = shell.invoke_as(
            caller_of(window), "get_geometry_streaming_from_path",
            ipc::JsonText{Json{{"path", model.string()}, {"cacheKey", name}}.dump()});
        EXPECT_TRUE(shell.run_until([&] { return c->answered; }, std::chrono::seconds(120)));
        shell.drain();
    };
    // One stream for each window, neither with a shard fetched, so both still hold their shards in
    // memory when the first window closes.
    run("viewer", "v");
    run("other", "o");
    const std::string before = *gs::get_native_geometry_cache_stream_status("v");

    ASSERT_TRUE(shell.app().window("viewer")->close());
    // Closing frees the shards' bytes only: the stream keeps its name and its status text stays
    // the same.
    EXPECT_EQ(*gs::get_native_geometry_cache_stream_status("v"), before);
    // Asked from the registry directly, since the window that owned the stream is gone. A freed
    // shard answers just like one already fetched.
    EXPECT_EQ(gs::get_native_geometry_cache_packed_shard("v", 0).error(),
              "shard 0 already taken for v");
    // Another window's stream keeps its shards.
    EXPECT_TRUE(gs::get_native_geometry_cache_packed_shard("o", 0).has_value());
    gs::testing::reset_streams();
    PathRegistry::global().clear();
    fs::remove_all(root);
}

} // namespace
} // namespace quovix
