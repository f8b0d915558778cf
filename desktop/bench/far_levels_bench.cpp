// What far detail levels cost the packing of an IFC load, and what they hold: the load through
// the test bridge and the packet workers into a renderer that drops what it receives, on 8
// threads, alternately with far levels (the packing's own) and without (a level generator that
// makes none), five runs each, after one load that keeps a copy of every full-detail batch.
// Those batches then get their levels again one after another, which times the level search
// alone (a large batch still spreads its passes over the pool).
//
//   ninja quovix_far_levels_bench, then quovix_far_levels_bench [FILE.ifc] (release build)
//
// Without FILE the 20 MB building of tools/synthetic_building is written into $TMPDIR. Prints
// the medians of the packet report's packing and far-level times, their ratio, and the
// triangles and batches per level of one load, and the batch-by-batch level time.
#include "app/ports/ports.hpp"
#include "../tests/support/packing_bridge.hpp"
#include "model_files.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <tessik/core/worker_pool.hpp>

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace fs = std::filesystem;

constexpr std::size_t THREADS = 8;
constexpr int ROUNDS = 5;
constexpr const char* CELL_NAMES[] = {"full", "0.1", "0.3", "0.9", "2.7", "8.1"};

double ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using quovix::bench::generated_building;
using quovix::bench::read_file;

// Takes every model command and answers Finished and Failed with their done records.
std::thread dropping_renderer(quovix::runtime::Receiver<nr::ModelCommand> rx) {
    return std::thread([rx = std::move(rx)]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv()) {
            if (const auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
                nr::ModelDone done;
                done.meshes = f->meshes;
                done.triangles = f->triangles;
                done.model_id = f->model_id;
                nr::model::publish_done(done);
            } else if (const auto* failed = std::get_if<nr::model_command::Failed>(&*command)) {
                nr::ModelDone done;
                done.error = failed->message;
                done.model_id = failed->model_id;
                nr::model::publish_done(done);
            }
        }
    });
}

void reset_counts() {
    for (std::size_t k = 0; k < 6; ++k) {
        nr::packing::FAR_LOD_TRIANGLES[k].store(0);
        nr::packing::FAR_LOD_PACKETS[k].store(0);
    }
}

// One load of `bytes` through the bridge and the packet workers into a dropping renderer.
std::expected<quovix::test_support::BridgeRun, std::string>
load_run(const fs::path& path, const std::string& bytes, std::uint32_t model_id) {
    std::thread renderer = dropping_renderer(nr::protocol::replace_model_channel());
    quovix::test_support::BridgeOptions options;
    options.path = path.string();
    options.model_id = model_id;
    std::expected<quovix::test_support::BridgeRun, std::string> run;
    tessik::core::worker_pool::with_thread_limit(
        THREADS, [&] { run = quovix::test_support::load_through_bridge(bytes, options); });
    (void)nr::protocol::replace_model_channel(); // closes the old channel: the thread ends
    renderer.join();
    return run;
}

// The error of a load, empty when it succeeded.
std::string load(const fs::path& path, const std::string& bytes, std::uint32_t model_id) {
    auto run = load_run(path, bytes, model_id);
    return run ? std::string() : run.error();
}

} // namespace

int main(int argc, char** argv) {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    const fs::path path = argc > 1 ? fs::path(argv[1]) : generated_building();
    const std::string bytes = path.empty() ? std::string() : read_file(path);
    if (bytes.empty()) {
        std::fprintf(stderr, "usage: quovix_far_levels_bench [FILE.ifc] (no model to read)\n");
        return 1;
    }
    if (!nr::packing::far_lod_enabled()) {
        std::fprintf(stderr, "far levels are switched off in this environment\n");
        return 1;
    }
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, THREADS);
    nr::packing::publish_upload_policy(nr::packing::UploadPolicy{1ull << 31, 1ull << 27, false});

    // The warm-up load: the batches the level generator sees, kept for the one-thread timing.
    std::mutex kept_mutex;
    std::vector<nr::packing::NativeModelBatch> kept;
    nr::packing::testing::set_far_levels([&](const nr::packing::NativeModelBatch& b) {
        {
            std::lock_guard lock(kept_mutex);
            kept.push_back(b);
        }
        return nr::packing::far_lod_levels(b, b.lod_group);
    });
    if (const std::string error = load(path, bytes, 9099); !error.empty()) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> packing_with, packing_without, levels_ms;
    std::array<std::uint64_t, 6> triangles{};
    std::array<std::uint64_t, 6> packets{};
    for (int round = 0; round < 2 * ROUNDS; ++round) {
        const bool with_levels = round % 2 == 0;
        nr::packing::testing::set_far_levels(
            with_levels ? nr::packing::testing::FarLevels{}
                        : [](const nr::packing::NativeModelBatch&) {
                              return std::vector<nr::packing::NativeModelBatch>{};
                          });
        reset_counts();
        std::expected<quovix::test_support::BridgeRun, std::string> run =
            load_run(path, bytes, 9100 + static_cast<std::uint32_t>(round));
        if (!run) {
            std::fprintf(stderr, "load failed: %s\n", run.error().c_str());
            return 1;
        }
        if (with_levels) {
            packing_with.push_back(ms(run->report.packing));
            levels_ms.push_back(ms(run->report.far_levels));
            for (std::size_t k = 0; k < 6; ++k) {
                triangles[k] = nr::packing::FAR_LOD_TRIANGLES[k].load();
                packets[k] = nr::packing::FAR_LOD_PACKETS[k].load();
            }
        } else {
            packing_without.push_back(ms(run->report.packing));
        }
    }
    nr::packing::testing::set_far_levels({});

    std::vector<double> batch_by_batch;
    std::size_t levels_made = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = std::chrono::steady_clock::now();
        levels_made = 0;
        for (const nr::packing::NativeModelBatch& b : kept)
            levels_made += nr::packing::far_lod_levels(b, b.lod_group).size();
        batch_by_batch.push_back(ms(std::chrono::steady_clock::now() - start));
    }
    reset_counts();

    const double with = median(packing_with), without = median(packing_without);
    std::printf("model: %s\n", path.filename().string().c_str());
    std::printf("packing_without_far_levels_ms: %.1f\n", without);
    std::printf("packing_with_far_levels_ms: %.1f\n", with);
    std::printf("packing_ratio_with_over_without: %.2f\n", without > 0 ? with / without : 0.0);
    std::printf("far_level_generation_ms_summed_over_threads: %.1f\n", median(levels_ms));
    std::printf("far_level_generation_ms_batch_by_batch: %.1f\n", median(batch_by_batch));
    std::printf("far_level_batches_analysed: %zu\n", kept.size());
    std::printf("far_level_levels_made: %zu\n", levels_made);
    for (std::size_t k = 0; k < 6; ++k) {
        std::printf("triangles_%s: %llu\n", CELL_NAMES[k],
                    static_cast<unsigned long long>(triangles[k]));
        std::printf("batches_%s: %llu\n", CELL_NAMES[k],
                    static_cast<unsigned long long>(packets[k]));
    }
    return 0;
}
