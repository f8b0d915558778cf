// What packing costs an IFC load: the engine alone over a generated 20 MB building against the
// engine with the test bridge and the packet workers sending to a renderer that drops what it
// receives (after counting its vertex and index encodings as the upload would), on 8 threads.
//
//   ninja quovix_packing_bench, then quovix_packing_bench [FILE.ifc] (in a release build)
//
// Without FILE the building is written by tools/synthetic_building into $TMPDIR. Prints the
// median of three runs of each, the ratio (with over alone), the packet report's packing and
// queue-wait times, the encoders' statistics, the batches the chunk partition cut, and the
// partition of one wide 750,000-triangle batch; then the renderer thread's time per Batches
// command: the first run's commands applied by the renderer on lavapipe (offscreen), whose
// device limits the packing used.
#include "app/ports/ports.hpp"
#include "../tests/support/packing_bridge.hpp"
#include "model_files.hpp"
#include "models/ifc_engine/run.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_vertex/native_vertex.hpp"
#include "percentiles.hpp"

#include <tessik/core/worker_pool.hpp>

#include <nlohmann/json.hpp>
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
using Clock = std::chrono::steady_clock;

constexpr std::size_t THREADS = 8;
constexpr int ROUNDS = 3;
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using quovix::bench::generated_building;
using quovix::bench::read_file;

// The vertex and index statistics of one full-detail batch, as its upload records them.
void record_upload(const nr::packing::NativeModelBatch& b) {
    quovix::native_vertex::UploadRecord vertex;
    vertex.vertex_count = b.vertices.size();
    const std::optional<nr::vertex::EncodedVertices>* encoded =
        b.prepared ? &b.prepared->encoded : nullptr;
    if (encoded && *encoded) {
        const auto& e = **encoded;
        vertex.encoded = true;
        vertex.dictionary = e.packed.dictionary;
        vertex.escaped = e.packed.escaped;
        vertex.max_error = e.packed.max_error_metres;
        vertex.uploaded_bytes = e.bytes.size() + 4 * e.packed.position_table.size();
    } else {
        vertex.uploaded_bytes = 24 * b.vertices.size();
    }
    quovix::native_vertex::record(vertex);
    const std::span<const std::uint32_t> lists[] = {b.opaque_indices, b.transparent_indices,
                                                    b.edge_indices};
    quovix::native_index::record(lists, b.prepared ? b.prepared->u32_indices
                                                   : quovix::native_index::needs_wide(lists));
}

// Takes every model command, counts the uploads (when `kept` is given: the statistics are of
// one load, and its Batches commands are kept for the renderer's turn) and answers Finished with
// its done record.
std::thread dropping_renderer(quovix::runtime::Receiver<nr::ModelCommand> rx,
                              std::vector<nr::model_command::Batches>* kept) {
    return std::thread([rx = std::move(rx), kept]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv()) {
            if (auto* b = std::get_if<nr::model_command::Batches>(&*command)) {
                if (!kept) continue;
                for (const auto& batch : b->batches)
                    if (batch.lod_threshold == 0.0f) record_upload(batch);
                kept->push_back(std::move(*b));
            } else if (const auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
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

// The renderer on lavapipe without a window (1280 x 720 offscreen).
std::expected<std::unique_ptr<nr::NativeRenderer>, std::string> open_renderer() {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && fs::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    nr::layout::Layout l;
    l.width = 1280;
    l.height = 720;
    l.viewport_width = 1280;
    return nr::NativeRenderer::create(nullptr, l, nr::CreateOptions{});
}

// The renderer thread's share: the kept Batches commands of one load applied one by one, each
// command's time in microseconds.
std::vector<double> apply_on_renderer(nr::NativeRenderer& r,
                                      std::vector<nr::model_command::Batches> kept,
                                      std::uint32_t model) {
    r.handle_model_command(nr::model_command::Begin{"bench.ifc", nr::QUEUE_EPOCH.load(), model});
    std::vector<double> us;
    us.reserve(kept.size());
    for (auto& command : kept) {
        command.model_id = model;
        const Clock::time_point start = Clock::now();
        r.handle_model_command(std::move(command));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

// The largest batch the intake forms (1,500,000 vertices in 750,000 triangles of 2 m, pairs
// sharing an edge) spread over 200 m x 200 m, as a site model without grouping cells sends it.
nr::packing::NativeModelBatch wide_batch() {
    nr::packing::NativeModelBatch b;
    constexpr std::size_t TRIANGLES = 750'000;
    b.vertices.reserve(1'500'000);
    std::uint32_t seed = 81;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    float x = 0, y = 0, z = 0;
    for (std::size_t t = 0; t < TRIANGLES; ++t) {
        if (t % 2 == 0) {
            x = 200.0f * next();
            y = 200.0f * next();
            z = 20.0f * next();
        }
        const std::uint32_t slot = static_cast<std::uint32_t>(t / 100);
        const auto add = [&](float dx, float dy) {
            nr::vertex::SceneVertex v;
            v.position = {x + dx, y + dy, z};
            v.slot = slot;
            b.vertices.push_back(v);
        };
        // The second triangle of a pair shares the first one's first two corners.
        if (t % 2 == 0) {
            add(0, 0);
            add(2, 0);
            add(0, 2);
        } else {
            add(2, 2);
        }
        const std::uint32_t last = static_cast<std::uint32_t>(b.vertices.size() - 1);
        const std::uint32_t first = t % 2 == 0 ? last - 2 : last - 3;
        b.opaque_indices.insert(b.opaque_indices.end(), {first, first + 1, last});
    }
    for (const auto& v : b.vertices)
        for (int a = 0; a < 3; ++a) {
            b.bounds_min[a] = std::min(b.bounds_min[a], v.position[a]);
            b.bounds_max[a] = std::max(b.bounds_max[a], v.position[a]);
        }
    return b;
}

// The chunk partition of that batch, through `bounded_model_batches`: median of three.
void bench_partition() {
    const nr::packing::NativeModelBatch source = wide_batch();
    std::vector<double> times;
    std::size_t chunks = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        nr::packing::NativeModelBatch b = source;
        const Clock::time_point start = Clock::now();
        auto result = nr::packing::bounded_model_batches(std::move(b));
        times.push_back(ms(Clock::now() - start));
        chunks = result ? result->size() : 0;
    }
    std::printf("partition_batch_vertices: %zu\n", source.vertices.size());
    std::printf("partition_batch_triangles: %zu\n", source.opaque_indices.size() / 3);
    std::printf("partition_chunks: %zu\n", chunks);
    std::printf("partition_ms: %.1f\n", median(times));
}

} // namespace

int main(int argc, char** argv) {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    const fs::path path = argc > 1 ? fs::path(argv[1]) : generated_building();
    const std::string bytes = path.empty() ? std::string() : read_file(path);
    if (bytes.empty()) {
        std::fprintf(stderr, "usage: quovix_packing_bench [FILE.ifc] (no model to read)\n");
        return 1;
    }
    // The packet workers' per-batch steps run on the pool from threads of their own, outside
    // the caller's arena: the process-wide limit keeps them to the same 8 threads.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, THREADS);
    // The renderer publishes its device's limits for the packing, as its thread does at start;
    // without one, lavapipe's, roughly.
    auto renderer = open_renderer();
    if (renderer)
        (*renderer)->refresh_upload_policy();
    else
        nr::packing::publish_upload_policy(
            nr::packing::UploadPolicy{1ull << 31, 1ull << 27, false});

    std::vector<double> alone, bridged, engine_in_bridge, callback, push_wait, packing, queue_wait;
    quovix::test_support::BridgeRun last;
    std::uint64_t meshes = 0;
    std::vector<nr::model_command::Batches> kept;
    for (int round = 0; round < ROUNDS; ++round) {
        tessik::core::worker_pool::with_thread_limit(THREADS, [&] {
            std::uint64_t delivered = 0;
            quovix::ifc_engine::run::Sink sink([&](std::span<const tessik::processing::MeshData> m,
                                                   std::size_t,
                                                   std::size_t) { delivered += m.size(); });
            const Clock::time_point start = Clock::now();
            (void)tessik::processing::process(bytes, quovix::test_support::renderer_load_request(),
                                              sink);
            alone.push_back(ms(Clock::now() - start));
            meshes = delivered;
        });

        std::thread renderer =
            dropping_renderer(nr::protocol::replace_model_channel(), round == 0 ? &kept : nullptr);
        quovix::test_support::BridgeOptions options;
        options.path = path.string();
        options.model_id = 9000 + static_cast<std::uint32_t>(round);
        std::expected<quovix::test_support::BridgeRun, std::string> run;
        tessik::core::worker_pool::with_thread_limit(THREADS, [&] {
            const Clock::time_point start = Clock::now();
            run = quovix::test_support::load_through_bridge(bytes, options);
            bridged.push_back(ms(Clock::now() - start));
        });
        nr::protocol::clear_channels();
        renderer.join();
        if (!run || run->report.failure || !run->done) {
            std::fprintf(stderr, "bridge failed: %s\n",
                         !run ? run.error().c_str()
                              : run->report.failure.value_or("no done record").c_str());
            return 1;
        }
        engine_in_bridge.push_back(ms(run->engine_elapsed));
        callback.push_back(ms(run->callback));
        push_wait.push_back(ms(run->push_wait));
        packing.push_back(ms(run->report.packing));
        queue_wait.push_back(ms(run->report.queue_wait));
        last = std::move(*run);
    }

    const nlohmann::json vertex = quovix::native_vertex::stats();
    const nlohmann::json index = quovix::native_index::stats();
    const double ratio = median(bridged) / median(alone);
    std::printf("model: %s\n", path.string().c_str());
    std::printf("model_mb: %.1f\n", static_cast<double>(bytes.size()) / 1e6);
    std::printf("threads: %zu\n", THREADS);
    std::printf("meshes: %llu\n", static_cast<unsigned long long>(meshes));
    std::printf("bridge_engine_meshes: %llu\n",
                static_cast<unsigned long long>(last.engine_meshes));
    std::printf("packets: %llu\n", static_cast<unsigned long long>(last.packets));
    std::printf("vertices: %llu\n", static_cast<unsigned long long>(last.report.vertices));
    std::printf("triangles: %llu\n", static_cast<unsigned long long>(last.report.triangles));
    std::printf("packet_workers: %llu\n", static_cast<unsigned long long>(last.report.workers));
    std::printf("engine_alone_ms: %.1f\n", median(alone));
    std::printf("engine_bridge_packing_ms: %.1f\n", median(bridged));
    std::printf("engine_within_bridge_ms: %.1f\n", median(engine_in_bridge));
    std::printf("bridge_callback_ms: %.1f\n", median(callback));
    std::printf("bridge_push_wait_ms: %.1f\n", median(push_wait));
    std::printf("packing_ms: %.1f\n", median(packing));
    std::printf("queue_wait_ms: %.1f\n", median(queue_wait));
    std::printf("vertex_saved_bytes: %s\n",
                vertex.value("savedBytes", nlohmann::json()).dump().c_str());
    std::printf("vertex_max_world_error_metres: %s\n",
                vertex.value("maxWorldErrorMetres", nlohmann::json()).dump().c_str());
    std::printf("index_saved_bytes: %s\n",
                index.value("savedBytes", nlohmann::json()).dump().c_str());
    std::printf("ratio: %.3f\n", ratio);
    std::printf("ratio_target: 1.25\n");
    std::printf("split_input_batches: %llu\n",
                static_cast<unsigned long long>(quovix::native_chunks::SPLIT_INPUTS.load()));
    bench_partition();

    // The same load's Batches commands on the renderer thread, after the timed rounds.
    if (!renderer) {
        std::printf("renderer_batches_commands: skipped (%s)\n", renderer.error().c_str());
    } else {
        const std::size_t commands = kept.size();
        const std::vector<double> applied = apply_on_renderer(**renderer, std::move(kept), 9100);
        double total = 0.0;
        for (double u : applied) total += u;
        std::printf("renderer_batches_commands: %zu\n", commands);
        std::printf("renderer_batches_total_ms: %.1f\n", total / 1000.0);
        quovix::bench::report_percentiles("renderer_batches_command", applied);
    }
    return 0;
}
