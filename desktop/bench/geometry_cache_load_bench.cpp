// An IFC load into the renderer with the native geometry cache, three ways: a miss that writes
// the entry, a miss with the cache off (QUOVIX_NATIVE_CACHE=0), and a hit that replays the entry.
// Each runs in a process of its own (forked before any thread exists), so its peak resident size
// is its own; the model commands are drained by a stand-in of the renderer thread, which adds up
// the geometry bytes they carry. Time to "Ready" is the loader's own clock (Finished's elapsed).
//
// Usage: quovix_geometry_cache_load_bench [MODEL.ifc [RUNS]]   (default: the 20 MB synthetic
// building, 5 runs of the three cases interleaved; medians reported)
// Prints `name: value` lines: ready_seconds_{miss_write,miss_no_cache,hit}, hit_speedup (no-cache
// miss over hit), write_overhead_percent (writing miss over no-cache miss), cache_file_mb,
// gpu_mb (vertex bytes as encoded and 4-byte indices of the full-detail batches and their
// levels, plus the instanced templates and 100-byte occurrences), cache_over_gpu, and
// peak_rss_mb_{miss_no_cache,hit}, replay_over_engine_rss.
#include "model_files.hpp"

#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/thread.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace nr = quovix::native_renderer;

struct Figures {
    double ready_seconds = 0;
    double gpu_bytes = 0;
    bool finished = false;
};

std::uint64_t batch_bytes(const nr::packing::NativeModelBatch& b) {
    std::uint64_t vertices = 24 * b.vertices.size();
    if (const auto* e = std::get_if<nr::vertex::EncodedVertices>(&b.encoded))
        vertices = e->bytes.size() + 4 * e->packed.position_table.size();
    return vertices +
           4 * (b.opaque_indices.size() + b.transparent_indices.size() + b.edge_indices.size());
}

// One load in this process; the figures go to `out` (a pipe).
[[noreturn]] void run_case(const fs::path& model, const fs::path& cache, bool cache_on, int out) {
    // The settings and every user folder under the bench's own, never the user's.
    const fs::path home = cache.parent_path();
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        setenv(name, (home / name).c_str(), 1);
    setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    setenv("QUOVIX_NATIVE_TEST_CACHE_DIR", cache.c_str(), 1);
    if (!cache_on) setenv("QUOVIX_NATIVE_CACHE", "0", 1);
    auto rx = nr::protocol::replace_model_channel();
    Figures figures;
    std::thread drain([&] {
        while (auto command = rx.recv()) {
            if (auto* b = std::get_if<nr::model_command::Batches>(&*command)) {
                for (const auto& batch : b->batches)
                    figures.gpu_bytes += double(batch_bytes(batch));
            } else if (auto* g = std::get_if<nr::model_command::Instanced>(&*command)) {
                figures.gpu_bytes += 24.0 * double(g->group.template_vertices.size()) +
                                     4.0 * double(g->group.template_indices.size()) +
                                     100.0 * double(g->group.occurrence_count());
            } else if (auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
                figures.ready_seconds = std::chrono::duration<double>(f->elapsed).count();
                figures.finished = true;
                return;
            } else if (std::holds_alternative<nr::model_command::Failed>(*command)) {
                return;
            }
        }
    });
    {
        auto tx = [] {
            std::lock_guard lock(nr::MODEL_TX.mutex);
            return *nr::MODEL_TX.tx;
        }();
        nr::load::load_ifc_into_renderer(model.string(), 1, tx,
                                         std::make_shared<std::atomic<bool>>(false), true, 2, 1);
    }
    drain.join();
    // A writing miss commits in the background: the entry is there before the figures count.
    for (int i = 0; cache_on && i < 6000; ++i) {
        bool sealed = false;
        for (const auto& e : fs::directory_iterator(cache))
            sealed = sealed || e.path().extension() == ".ngc";
        if (sealed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)!write(out, &figures, sizeof figures);
    std::_Exit(0);
}

struct Run {
    Figures figures;
    double peak_rss_mb = 0;
};

std::optional<Run> in_child(const fs::path& model, const fs::path& cache, bool cache_on) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(pipe_fds[0]);
        run_case(model, cache, cache_on, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    Run run;
    const bool got = read(pipe_fds[0], &run.figures, sizeof run.figures) ==
                     static_cast<ssize_t>(sizeof run.figures);
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !got || !run.figures.finished) return std::nullopt;
    run.peak_rss_mb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const fs::path model = argc > 1 ? fs::path(argv[1]) : quovix::bench::generated_building();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (model.empty() || !fs::exists(model)) {
        std::fprintf(stderr, "no model file\n");
        return 1;
    }
    char pattern[] = "/tmp/quovix-cache-load-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const fs::path cache = fs::path(made) / "cache";

    // The three cases interleaved, so that a busy machine weighs on each alike.
    std::vector<double> no_cache, write, hit, rss_engine, rss_write, rss_hit;
    std::uintmax_t file_bytes = 0;
    double gpu_bytes = 0;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(cache);
        fs::create_directories(cache);
        const auto a = in_child(model, cache, false);
        const auto b = in_child(model, cache, true);
        const auto c = in_child(model, cache, true);
        if (!a || !b || !c) {
            std::fprintf(stderr, "a load did not finish\n");
            fs::remove_all(made);
            return 1;
        }
        no_cache.push_back(a->figures.ready_seconds);
        write.push_back(b->figures.ready_seconds);
        hit.push_back(c->figures.ready_seconds);
        rss_engine.push_back(a->peak_rss_mb);
        rss_write.push_back(b->peak_rss_mb);
        rss_hit.push_back(c->peak_rss_mb);
        gpu_bytes = a->figures.gpu_bytes;
        for (const auto& e : fs::directory_iterator(cache))
            if (e.path().extension() == ".ngc") file_bytes = e.file_size();
    }
    fs::remove_all(made);
    const double mb = 1e6;
    const double t_none = median(no_cache), t_write = median(write), t_hit = median(hit);
    std::printf("model_mb: %.1f\n", double(fs::file_size(model)) / mb);
    std::printf("runs: %d\n", runs);
    std::printf("ready_seconds_miss_write: %.3f\n", t_write);
    std::printf("ready_seconds_miss_no_cache: %.3f\n", t_none);
    std::printf("ready_seconds_hit: %.3f\n", t_hit);
    std::printf("hit_speedup: %.2f\n", t_none / t_hit);
    std::printf("write_overhead_percent: %.1f\n", 100.0 * (t_write / t_none - 1.0));
    std::printf("cache_file_mb: %.1f\n", double(file_bytes) / mb);
    std::printf("gpu_mb: %.1f\n", gpu_bytes / mb);
    std::printf("cache_over_gpu: %.2f\n", double(file_bytes) / gpu_bytes);
    std::printf("peak_rss_mb_miss_no_cache: %.0f\n", median(rss_engine));
    std::printf("peak_rss_mb_miss_write: %.0f\n", median(rss_write));
    std::printf("peak_rss_mb_hit: %.0f\n", median(rss_hit));
    std::printf("replay_over_engine_rss: %.2f\n", median(rss_hit) / median(rss_engine));
    return 0;
}
