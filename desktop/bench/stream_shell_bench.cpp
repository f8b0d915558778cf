// Geometry streams of one model file as a real page meets them: the page starts the stream,
// hears "native-shard-ready", and fetches every shard through the shell's raw-reply path. Run by
// hand under Xvfb:
//   xvfb-run -a dbus-run-session -- quovix_stream_shell_bench FILE
// (QUOVIX_CACHE_MIN_MESH_MS is 0 unless set; the disk cache's root is a temporary folder).
// Prints `name: value` lines, as the page measured them:
//   page_miss_ms, page_first_shard_ms   the miss's reply and its first announcement
//   page_hit_ms                         the replay's reply
//   shards, shard_mb                    the shards and their bytes
//   page_fetch_memory_mb_per_s          every shard of the miss (held in memory) fetched in turn
//   page_fetch_disk_mb_per_s            every shard of the replay (read from disk) fetched in turn
#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"
#include "system/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace quovix;
namespace fs = std::filesystem;

constexpr const char* bench_script = R"(
const ipc = window.__QUOVIX_IPC__;
const announced = new Map();
let firstShard = null, started = 0, current = '';
ipc.listen('native-shard-ready', (p) => {
  if (firstShard === null) firstShard = performance.now() - started;
  announced.get(current).push(p.shardIndex);
});
async function open(name) {
  current = name;
  announced.set(name, []);
  firstShard = null;
  started = performance.now();
  await ipc.invoke('get_geometry_streaming_from_path', { path: MODEL, cacheKey: name });
  return { ms: performance.now() - started, first: firstShard, shards: announced.get(name) };
}
async function fetchAll(name, shards) {
  let bytes = 0;
  const t = performance.now();
  for (const i of shards) {
    const b = await ipc.invoke('get_native_geometry_cache_packed_shard', { cacheKey: name, shardIndex: i });
    bytes += b.byteLength;
  }
  return { bytes, ms: performance.now() - t };
}
(async () => {
  await open('warm');
  await fetchAll('warm', announced.get('warm'));
  await ipc.invoke('bench_forget', {});
  const miss = await open('miss');
  const memory = await fetchAll('miss', miss.shards);
  const hit = await open('hit');
  const disk = await fetchAll('hit', hit.shards);
  await ipc.invoke('bench_result', {
    missMs: miss.ms, firstShardMs: miss.first, hitMs: hit.ms, shards: miss.shards.length,
    bytes: disk.bytes, memoryMs: memory.ms, diskMs: disk.ms,
  });
})().catch((e) => ipc.invoke('bench_failed', { error: String(e) }));
)";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quovix_stream_shell_bench FILE\n");
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    const fs::path root =
        fs::temp_directory_path() / ("quovix-stream-shell-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    ::setenv("QUOVIX_NATIVE_TEST_CACHE_DIR", root.c_str(), 1);
    ::setenv("QUOVIX_CACHE_MIN_MESH_MS", "0", 0);
    PathRegistry::global().record(model, PathSource::opened);

    shell::App app("org.quovix.streambench.p" + std::to_string(::getpid()));
    ipc::Dispatcher dispatcher;
    async_bodies::register_bodies(dispatcher, app);
    geometry_stream::register_commands(dispatcher);
    int status = 0;

    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                             "<script>const MODEL = " +
                             script_text::json_string(model.string()) + ";" + bench_script +
                             "</script></body></html>";
    app.register_scheme("quovix", [&page](const shell::SchemeRequest&) {
        return shell::SchemeResponse{200,
                                     {{"Content-Type", "text/html; charset=utf-8"},
                                      {"Cross-Origin-Opener-Policy", "same-origin"},
                                      {"Cross-Origin-Embedder-Policy", "require-corp"}},
                                     {page.begin(), page.end()}};
    });
    app.set_ipc_handler([&](ipc::Invocation&& call) {
        const std::string& cmd = call.command;
        if (cmd == "bench_result") {
            const auto r = nlohmann::json::parse(std::get<ipc::JsonText>(call.payload).text);
            const double mb = r.at("bytes").get<double>() / (1024.0 * 1024.0);
            std::printf("page_miss_ms: %.1f\n", r.at("missMs").get<double>());
            std::printf("page_first_shard_ms: %.1f\n", r.at("firstShardMs").get<double>());
            std::printf("page_hit_ms: %.1f\n", r.at("hitMs").get<double>());
            std::printf("shards: %d\n", r.at("shards").get<int>());
            std::printf("shard_mb: %.1f\n", mb);
            std::printf("page_fetch_memory_mb_per_s: %.0f\n",
                        mb / (r.at("memoryMs").get<double>() / 1000.0));
            std::printf("page_fetch_disk_mb_per_s: %.0f\n",
                        mb / (r.at("diskMs").get<double>() / 1000.0));
            call.reply(ipc::Reply::json("null"));
            app.quit();
            return true;
        }
        if (cmd == "bench_forget") {
            // The warm-up's entry goes, so the timed stream meshes.
            std::error_code ec;
            for (const auto& dir : fs::directory_iterator(root, ec)) fs::remove_all(dir.path(), ec);
            call.reply(ipc::Reply::json("null"));
            return true;
        }
        if (cmd == "bench_failed") {
            std::fprintf(stderr, "bench failed: %s\n",
                         std::get<ipc::JsonText>(call.payload).text.c_str());
            call.reply(ipc::Reply::json("null"));
            status = 1;
            app.quit();
            return true;
        }
        return dispatcher.handle(std::move(call));
    });
    app.on_ready([](shell::App& self) {
        auto main = self.create_window(
            {"main", "Quovix stream bench", {1000, 700}, "quovix://localhost/", true});
        if (main) main->show();
    });
    const int ran = app.run(1, argv); // the model is ours, not a file for the shell to open
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(root, ec);
    return status ? status : ran;
}
