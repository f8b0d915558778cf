// Records what the desktop answers a page that opens a model from a path, for the browser checks
// of the web viewer to replay without the desktop: each model is streamed through the IPC
// dispatcher as the page would stream it (a fresh disk cache, so the engine meshes it), and every
// reply is written to the output folder with one index.json naming the files per command and
// arguments. Models that are absent are skipped; none present ends with the skip code 77.
//
// Usage: quovix_web_replay_fixtures <output folder> <model.ifc>...
#include "../support/env_support.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/file_reads.hpp"
#include "system/shell/test_shell.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace gs = quovix::geometry_stream;
using Json = nlohmann::json;
using quovix::ipc::Reply;

// Kept apart from main's other results: 0 when a recording was written, 1 when a Failure was
// caught, 2 for a bad command line or output folder.
constexpr int SKIPPED = 77;
// The status, manifest and shard calls name the stream by this key alone. All models share it, so
// record must finish reading one model before the next is streamed.
const char* const STREAM_NAME = "replay";

// Thrown out of record, call, entry and the constructor, and caught in main, which prints the text
// and returns 1. It does not derive from std::exception, so a handler for that type would miss it.
struct Failure {
    std::string text;
};

// One instance serves all the models of a run. record sends each command through call, which waits
// for the reply, and then through entry, which writes the reply to a file and returns what the
// index says about it.
class Recorder {
public:
    // The environment members are set during member initialization, so the body below already runs
    // with the cache folder and the other variables in place.
    Recorder(fs::path out, const fs::path& cache_root)
        : out_(std::move(out)), cache_dir_{"QUOVIX_NATIVE_TEST_CACHE_DIR", cache_root.string()} {
        // These calls take no object: they act on state of the whole process, so they come before
        // any command is registered or run.
        gs::testing::allow_streams();
        gs::testing::reset_streams();
        gs::testing::reset_disk_cache_state();
        quovix::async_bodies::register_bodies(dispatcher_, shell_.app());
        quovix::native_files::register_file_commands(dispatcher_);
        gs::register_commands(dispatcher_);
        shell_.install_main_poster();
        // The handler captures this, so a Recorder has to stay at one address for as long as its
        // shell can deliver calls.
        shell_.app().set_ipc_handler(
            [this](quovix::ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        quovix::shell::WindowConfig config;
        // The label has to match the caller given in call and the name that record passes to
        // events.
        config.label = "main";
        if (!shell_.app().create_window(config)) throw Failure{"cannot create the main window"};
    }

    // Streams one model and writes its recording under `<out>/<stem>/`; its index entry.
    Json record(const fs::path& model) {
        // Done before the first command names the path, so a check against the registry finds it
        // as an opened file.
        quovix::PathRegistry::global().record(model, quovix::PathSource::opened);
        const std::string stem = model.stem().string();
        fs::create_directories(out_ / stem);
        Json commands = Json::array();
        // The shell's event list carries over from model to model. If the first model left 12
        // events, the second one's events start at index 12.
        const std::size_t events_before = shell_.events("main").size();

        const Json stream_args = {
            {"path", model.string()}, {"cacheKey", STREAM_NAME}, {"preferPackedShards", true}};
        commands.push_back(entry("get_geometry_streaming_from_path", stream_args,
                                 call("get_geometry_streaming_from_path", stream_args),
                                 stem + "/stream_reply.json"));

        Json events = Json::array();
        // call has drained the shell by now, so the events of the stream are in the list. Taking
        // the copy before the status and shard calls keeps out any events those might raise.
        const auto recorded = shell_.events("main");
        for (std::size_t i = events_before; i < recorded.size(); ++i)
            events.push_back(
                {{"event", recorded[i].event}, {"payload", Json::parse(recorded[i].json_text)}});

        const Json key = {{"cacheKey", STREAM_NAME}};
        const auto status = call("get_native_geometry_cache_stream_status", key);
        commands.push_back(
            entry("get_native_geometry_cache_stream_status", key, status, stem + "/status.json"));
        // An error reply is a JSON string, not an object, and value() throws on anything but an
        // object, so the type is tested first. A status without a "failed" field counts as failed.
        const Json status_json = Json::parse(status.text);
        if (!status_json.is_object() || status_json.value("failed", true))
            throw Failure{model.string() + ": the stream failed: " + status.text};
        const auto shard_count = status_json.at("readyShardCount").get<std::uint32_t>();

        commands.push_back(entry("get_native_geometry_cache_manifest", key,
                                 call("get_native_geometry_cache_manifest", key),
                                 stem + "/manifest.json"));

        // An entity can occur in several meshes or in both kinds of shard, and the set counts it
        // once. Packed meshes with ids 5, 5 and 9 plus an instanced id 9 give 3 meshes but 2
        // entities. The ids reach the index in ascending order.
        std::set<std::uint32_t> ids;
        std::uint64_t meshes = 0;
        for (std::uint32_t i = 0; i < shard_count; ++i) {
            char name[32];
            // Shard 7 becomes shard_00007.bin, so names sort in shard order up to 99999. The
            // buffer also holds the ten digits of the largest 32-bit index.
            std::snprintf(name, sizeof name, "%05u", i);
            const Json args = {{"cacheKey", STREAM_NAME}, {"shardIndex", i}};
            const auto shard = call("get_native_geometry_cache_packed_shard", args);
            commands.push_back(entry("get_native_geometry_cache_packed_shard", args, shard,
                                     stem + "/shard_" + name + ".bin"));
            // Decoding proves that the recorded bytes can be read and yields the ids. The file is
            // written before this, so a shard that fails to decode remains in the output folder
            // when the run stops.
            auto read = gs::read_shard(shard.bytes);
            if (!read) throw Failure{model.string() + ": shard " + name + ": " + read.error()};
            for (const auto& m : read->meshes) ids.insert(m.express_id);
            meshes += read->meshes.size();
            const auto blob = call("get_native_instanced_shard", args);
            commands.push_back(entry("get_native_instanced_shard", args, blob,
                                     stem + "/instanced_" + name + ".bin"));
            // Instanced shards add to the ids only. meshCount covers the packed shards alone and
            // cannot be compared with the length of entityIds.
            const auto blob_ids = gs::instanced_ids(blob.bytes);
            ids.insert(blob_ids.begin(), blob_ids.end());
        }

        // These two commands are keyed by the model's path instead of the stream name.
        const Json path = {{"path", model.string()}};
        commands.push_back(entry("ifc_file_size", path, call("ifc_file_size", path),
                                 stem + "/ifc_file_size.json"));
        commands.push_back(entry("get_native_store", path, call("get_native_store", path),
                                 stem + "/native_store.bin"));

        std::printf("recorded %s: %u shards, %llu meshes, %zu entities\n", model.c_str(),
                    shard_count, static_cast<unsigned long long>(meshes), ids.size());
        // The commands stay in the order they were issued, each with the exact arguments sent, so
        // a replay can match on command and arguments.
        return {{"path", model.string()},    {"name", model.filename().string()},
                {"streamName", STREAM_NAME}, {"shardCount", shard_count},
                {"meshCount", meshes},       {"entityIds", ids},
                {"events", events},          {"commands", commands}};
    }

private:
    // Sends one command as the app's own top frame in the main window and blocks until it is
    // answered. An error reply is returned like any other; only silence for 240 seconds throws.
    Reply call(const std::string& command, const Json& args) {
        auto c = shell_.invoke_as({"main", "main", "quovix", true}, command,
                                  quovix::ipc::JsonText{args.dump()});
        if (!shell_.run_until([&] { return c->answered; }, std::chrono::seconds(240)))
            throw Failure{command + " did not answer"};
        // Runs what is still queued after the answer, so that events posted along with it are
        // visible to the caller.
        shell_.drain();
        return c->reply;
    }

    // Writes the reply to `file` (relative to the output folder); the command's index entry.
    Json entry(const std::string& command, const Json& args, const Reply& reply,
               const std::string& file) {
        // Binary mode keeps the bytes as they are. The model's folder must already exist, which
        // record sees to before its first call.
        std::ofstream f(out_ / file, std::ios::binary);
        const char* kind = "json";
        if (reply.kind == Reply::Kind::bytes) {
            kind = "bytes";
            f.write(reinterpret_cast<const char*>(reply.bytes.data()),
                    static_cast<std::streamsize>(reply.bytes.size()));
        } else {
            // An error reply is recorded under its own kind, so the replay can answer the page
            // with the same error.
            kind = reply.kind == Reply::Kind::error ? "error" : "json";
            f << reply.text;
        }
        // A failed open leaves the stream in the failed state as well, so this test covers it too.
        if (!f) throw Failure{"cannot write " + (out_ / file).string()};
        return {{"command", command}, {"args", args}, {"kind", kind}, {"file", file}};
    }

    fs::path out_;
    // Members are built in declaration order and destroyed in reverse: the environment members
    // must stay above shell_ and dispatcher_ so that they are set first and released last.
    quovix::env_test::ScopedEnv renderer_{"QUOVIX_NATIVE_RENDERER", "1"};
    quovix::env_test::ScopedEnv cache_dir_;
    quovix::env_test::ScopedEnv min_ms_{"QUOVIX_CACHE_MIN_MESH_MS", "0"};
    quovix::shell::TestShell shell_;
    quovix::ipc::Dispatcher dispatcher_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <model.ifc>...\n", argv[0]);
        return 2;
    }
    // Absolute paths keep the output folder and the recorded model paths independent of the
    // working directory.
    const fs::path out = fs::absolute(argv[1]);
    // The process id gives each running recorder a cache of its own: /tmp/rec with process 4242
    // uses /tmp/rec.cache-4242.
    const fs::path cache_root = out.string() + ".cache-" + std::to_string(::getpid());
    std::error_code ec;
    // Only an earlier recording is replaced: a folder of anything else is left alone.
    if (fs::exists(out) && !fs::is_empty(out, ec) && !fs::exists(out / "index.json")) {
        std::fprintf(stderr, "replay fixtures: %s holds something other than a recording\n",
                     out.c_str());
        return 2;
    }
    // Clearing the folder keeps leftovers out, such as shard files beyond the new shard count.
    fs::remove_all(out, ec);
    fs::create_directories(out);
    int status = 0;
    try {
        // The recorder lives inside the try block, so its shell and dispatcher are gone before the
        // cache folder is removed below, also when a Failure is thrown.
        Recorder recorder(out, cache_root);
        Json models = Json::array();
        for (int i = 2; i < argc; ++i) {
            const fs::path model = fs::absolute(argv[i]);
            if (!fs::is_regular_file(model)) {
                std::printf("SKIPPED: %s is absent\n", model.c_str());
                continue;
            }
            models.push_back(recorder.record(model));
        }
        if (models.empty()) {
            status = SKIPPED;
        } else {
            // Written only after all models were recorded, so a run stopped by a Failure while
            // recording leaves no index.
            std::ofstream index(out / "index.json");
            index << Json{{"version", 1}, {"models", models}}.dump(1) << '\n';
            if (!index) throw Failure{"cannot write index.json"};
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "replay fixtures: %s\n", f.text.c_str());
        status = 1;
    }
    // Errors go into ec and are ignored, so a failed cleanup does not change the exit status.
    fs::remove_all(cache_root, ec);
    // A skipped run takes away the empty folder it created; a failed run keeps what it had
    // written.
    if (status == SKIPPED) fs::remove_all(out, ec);
    return status;
}
