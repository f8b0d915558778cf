// What far detail levels cost the packing of an IFC load, and what they hold: the load through
// the test bridge and the packet workers into a renderer that drops what it receives, on 8
// threads, alternately with far levels (the packing's own) and without (a level generator that
// makes none), three runs each.
//
//   ninja quovix_far_levels_bench, then quovix_far_levels_bench [FILE.ifc] (release build)
//
// Without FILE the 20 MB building of tools/synthetic_building is written into $TMPDIR. Prints
// the medians of the packet report's packing and far-level times, their ratio, and the
// triangles and batches per level of one load.
#include "../tests/support/packing_bridge.hpp"
#include "model_files.hpp"
#include "native_renderer/culling.hpp"
#include "native_renderer/model.hpp"
#include "native_renderer/packet_workers.hpp"
#include "native_renderer/packing.hpp"
#include "native_renderer/protocol.hpp"

#include <tessik/core/worker_pool.hpp>

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace fs = std::filesystem;

constexpr std::size_t THREADS = 8;
constexpr int ROUNDS = 3;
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

} // namespace

int main(int argc, char** argv) {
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
        for (std::size_t k = 0; k < 6; ++k) {
            nr::packing::FAR_LOD_TRIANGLES[k].store(0);
            nr::packing::FAR_LOD_PACKETS[k].store(0);
        }
        std::thread renderer = dropping_renderer(nr::protocol::replace_model_channel());
        quovix::test_support::BridgeOptions options;
        options.path = path.string();
        options.model_id = 9100 + static_cast<std::uint32_t>(round);
        std::expected<quovix::test_support::BridgeRun, std::string> run;
        tessik::core::worker_pool::with_thread_limit(
            THREADS, [&] { run = quovix::test_support::load_through_bridge(bytes, options); });
        (void)nr::protocol::replace_model_channel(); // closes the old channel: the thread ends
        renderer.join();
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

    const double with = median(packing_with), without = median(packing_without);
    std::printf("model: %s\n", path.filename().string().c_str());
    std::printf("packing_without_far_levels_ms: %.1f\n", without);
    std::printf("packing_with_far_levels_ms: %.1f\n", with);
    std::printf("packing_ratio_with_over_without: %.2f\n", without > 0 ? with / without : 0.0);
    std::printf("far_level_generation_ms_summed_over_threads: %.1f\n", median(levels_ms));
    for (std::size_t k = 0; k < 6; ++k) {
        std::printf("triangles_%s: %llu\n", CELL_NAMES[k],
                    static_cast<unsigned long long>(triangles[k]));
        std::printf("batches_%s: %llu\n", CELL_NAMES[k],
                    static_cast<unsigned long long>(packets[k]));
    }
    return 0;
}
