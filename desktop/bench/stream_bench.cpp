// Geometry streams of one model file, through the dispatcher and the shell's test double (the
// commands and events as the page meets them, without a real web view):
//   quovix_stream_bench FILE      (QUOVIX_CACHE_MIN_MESH_MS is 0 unless set)
// The disk cache's root is a temporary folder. Prints `name: value` lines:
//   miss_ms, first_shard_ms         a stream that meshes the file (the page taking each shard as
//   first_shard_to_miss               it is announced), and when its first shard was announced
//   hit_reply_ms, hit_to_miss       the same file replayed from the disk cache
//   shards, shard_mb                the stream's shards and their bytes
//   fetch_memory_mb_per_s           every shard fetched after a miss that kept them all in memory
//   fetch_disk_mb_per_s             every shard fetched after a hit (read from the entry)
//   peak_rss_mb                     the process's peak while shards are taken as announced
//   peak_rss_held_mb                the peak once a miss has held all its shards until the end
//   rss_baseline_mb, rss_after_ten_opens_mb   resident size before and after ten more opens
//                                   (each a miss, every shard taken)
// Compare peak_rss_mb with `tessik-bench mesh FILE`'s peak_rss_mb.
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "app/async_bodies/async_bodies.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/memory/memory.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "system/shell/test_shell.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace quovix;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double rss_mb() {
    return double(memory::process_resident_bytes().value_or(0)) / (1024.0 * 1024.0);
}

struct Run {
    double reply_ms = 0;
    double first_shard_ms = -1;
    std::uint32_t shards = 0;
    std::uint64_t bytes = 0;
};

class Bench {
public:
    explicit Bench(fs::path model) : model_(std::move(model)) {
        async_bodies::register_bodies(dispatcher_, shell_.app());
        geometry_stream::register_commands(dispatcher_);
        shell_.install_main_poster();
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
        shell::WindowConfig main;
        main.label = "main";
        (void)shell_.app().create_window(main);
        PathRegistry::global().record(model_, PathSource::opened);
    }

    // One stream; with `take`, every shard is fetched as soon as it is announced.
    Run stream(const std::string& name, bool take) {
        Run run;
        const std::size_t seen_before = shell_.events("main").size();
        std::size_t seen = seen_before;
        std::vector<std::shared_ptr<const shell::RecordedCall>> fetches;
        const auto start = Clock::now();
        auto call = invoke("get_geometry_streaming_from_path",
                           {{"path", model_.string()}, {"cacheKey", name}});
        for (;;) {
            shell_.run_until([&] { return call->answered || shell_.events("main").size() > seen; },
                             std::chrono::seconds(600));
            const auto events = shell_.events("main");
            for (; seen < events.size(); ++seen) {
                if (run.first_shard_ms < 0) run.first_shard_ms = ms_between(start, Clock::now());
                if (take) {
                    const auto index = Json::parse(events[seen].json_text).at("shardIndex");
                    fetches.push_back(invoke("get_native_geometry_cache_packed_shard",
                                             {{"cacheKey", name}, {"shardIndex", index}}));
                }
            }
            if (call->answered) break;
        }
        run.reply_ms = ms_between(start, Clock::now());
        if (call->reply.kind != ipc::Reply::Kind::json) {
            std::fprintf(stderr, "stream failed: %s\n", call->reply.text.c_str());
            std::exit(1);
        }
        run.shards = static_cast<std::uint32_t>(shell_.events("main").size() - seen_before);
        for (const auto& f : fetches) {
            shell_.run_until([&] { return f->answered; }, std::chrono::seconds(600));
            run.bytes += f->reply.bytes.size();
        }
        return run;
    }

    // Fetches every shard of a stream in order; MB/s over the bytes fetched.
    double fetch_all(const std::string& name, std::uint32_t shards, std::uint64_t* bytes) {
        std::uint64_t total = 0;
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < shards; ++i) {
            auto f = invoke("get_native_geometry_cache_packed_shard",
                            {{"cacheKey", name}, {"shardIndex", i}});
            shell_.run_until([&] { return f->answered; }, std::chrono::seconds(600));
            if (f->reply.kind != ipc::Reply::Kind::bytes) {
                std::fprintf(stderr, "fetch failed: %s\n", f->reply.text.c_str());
                std::exit(1);
            }
            total += f->reply.bytes.size();
        }
        const double seconds = ms_between(start, Clock::now()) / 1000.0;
        if (bytes) *bytes = total;
        return double(total) / (1024.0 * 1024.0) / seconds;
    }

    void forget_entry(const fs::path& root) {
        std::error_code ec;
        for (const auto& dir : fs::directory_iterator(root, ec)) fs::remove_all(dir.path(), ec);
    }

private:
    std::shared_ptr<const shell::RecordedCall> invoke(const std::string& command,
                                                      const Json& args) {
        return shell_.invoke_as({"main", "main", "quovix", true}, command,
                                ipc::JsonText{args.dump()});
    }

    fs::path model_;
    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quovix_stream_bench FILE\n");
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    const fs::path root =
        fs::temp_directory_path() / ("quovix-stream-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    ::setenv("QUOVIX_NATIVE_TEST_CACHE_DIR", root.c_str(), 1);
    ::setenv("QUOVIX_CACHE_MIN_MESH_MS", "0", 0);

    Bench bench(model);
    // A first miss warms the process (the worker pool, the engine's tables); it is not timed.
    bench.stream("warm", true);
    bench.forget_entry(root);

    const Run miss = bench.stream("miss", true);
    const double peak = peak_rss_mb();
    const Run hit = bench.stream("hit", false);
    std::uint64_t disk_bytes = 0;
    const double disk_rate = bench.fetch_all("hit", hit.shards, &disk_bytes);

    bench.forget_entry(root);
    const Run held = bench.stream("held", false);
    const double memory_rate = bench.fetch_all("held", held.shards, nullptr);
    const double peak_held = peak_rss_mb();

    const double baseline = rss_mb();
    // QUOVIX_BENCH_OPENS sets how many opens (10), QUOVIX_BENCH_TRACE_RSS prints RSS after each.
    const char* opens_text = std::getenv("QUOVIX_BENCH_OPENS");
    const int opens = opens_text ? std::max(1, std::atoi(opens_text)) : 10;
    for (int i = 0; i < opens; ++i) {
        bench.forget_entry(root);
        bench.stream("open-" + std::to_string(i), true);
        if (std::getenv("QUOVIX_BENCH_TRACE_RSS"))
            std::printf("rss_open_%d_mb: %.1f\n", i, rss_mb());
    }
    const double after = rss_mb();

    std::printf("file_mb: %.1f\n", double(fs::file_size(model)) / (1024.0 * 1024.0));
    std::printf("miss_ms: %.1f\n", miss.reply_ms);
    std::printf("first_shard_ms: %.1f\n", miss.first_shard_ms);
    std::printf("first_shard_to_miss: %.3f\n", miss.first_shard_ms / miss.reply_ms);
    std::printf("hit_reply_ms: %.1f\n", hit.reply_ms);
    std::printf("hit_to_miss: %.3f\n", hit.reply_ms / miss.reply_ms);
    std::printf("shards: %u\n", miss.shards);
    std::printf("shard_mb: %.1f\n", double(disk_bytes) / (1024.0 * 1024.0));
    std::printf("fetch_memory_mb_per_s: %.0f\n", memory_rate);
    std::printf("fetch_disk_mb_per_s: %.0f\n", disk_rate);
    std::printf("peak_rss_mb: %.1f\n", peak);
    std::printf("peak_rss_held_mb: %.1f\n", peak_held);
    std::printf("rss_baseline_mb: %.1f\n", baseline);
    std::printf("rss_after_ten_opens_mb: %.1f\n", after);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
