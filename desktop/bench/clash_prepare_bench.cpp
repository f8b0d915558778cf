// A clash session prepared from one model two ways: by meshing the file again (no cache entry)
// and from the geometry cache's finished entry (written here the way the streaming road writes
// it), each the median of RUNS prepares. Also the session's memory per element: the element
// arrays as held before any run, and the live heap's growth (glibc's allocator figures) while a
// session prepared from the cache is held, before and after a self-rule run builds its meshes.
//
// Usage: quovix_clash_prepare_bench [MODEL.ifc [RUNS]]   (default: the 20 MB synthetic building,
// 3 runs). Prints `name: value` lines: elements, triangles, prepare_ms_remesh,
// prepare_ms_cache, remesh_over_cache, session_bytes_per_element, heap_bytes_per_element_prepared,
// self_run_ms, self_run_records, heap_bytes_per_element_after_run.
#include "model_files.hpp"

#include "bridge/path_registry/path_registry.hpp"
#include "models/clash/commands.hpp"
#include "models/clash/sessions.hpp"
#include "models/geometry_stream/disk_cache.hpp"
#include "models/geometry_stream/shard.hpp"
#include "models/geometry_stream/sink.hpp"
#include "models/geometry_stream/streaming.hpp"
#include "models/ifc_engine/run.hpp"
#include "system/shell/test_shell.hpp"

#include <tessik/clash/session.hpp>
#include <tessik/processing/processor.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quovix;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Bytes the allocator has handed out and not had back.
double heap_in_use() {
    const auto m = ::mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The finished cache entry of `model` at the current detail, one shard per engine batch.
bool write_cache(const fs::path& root, const fs::path& model) {
    std::vector<std::vector<std::uint8_t>> shards;
    const std::string bytes = bench::read_file(model);
    tessik::processing::ProcessingRequest request;
    request.first_batch_size = geometry_stream::FIRST_BATCH_JOBS;
    request.batch_size = geometry_stream::BATCH_JOBS;
    request.tessellation_quality = geometry_stream::native_detail();
    request.product_budgets.time_ms = tessik::processing::ProductBudgets::DESKTOP_TIME_MS;
    ifc_engine::run::Sink sink(
        [&](std::span<const tessik::processing::MeshData> meshes, std::size_t, std::size_t) {
            std::vector<geometry_stream::PackMesh> packed;
            for (const auto& mesh : meshes)
                if (!mesh.positions.empty()) packed.push_back(geometry_stream::to_pack_mesh(mesh));
            packed = geometry_stream::merge_by_element(std::move(packed));
            if (!packed.empty()) shards.push_back(geometry_stream::pack_shard(packed, 1, 1));
        });
    (void)tessik::processing::process(bytes, request, sink);
    const auto key = geometry_stream::disk_cache_key(model, geometry_stream::native_detail());
    if (!key) return false;
    const fs::path entry = root / *key;
    fs::create_directories(entry);
    for (std::uint32_t i = 0; i < shards.size(); ++i)
        if (!geometry_stream::write_shard(entry, i, shards[i])) return false;
    geometry_stream::CachedManifest manifest;
    manifest.shard_count = std::uint32_t(shards.size());
    return bool(geometry_stream::write_manifest(entry, manifest));
}

} // namespace

int main(int argc, char** argv) {
    const fs::path model = argc > 1 ? fs::path(argv[1]) : bench::generated_building();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (model.empty() || !fs::exists(model)) {
        std::fprintf(stderr, "no model\n");
        return 1;
    }
    char dir_template[] = "/tmp/quovix-clash-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const fs::path scratch = dir_template;
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    ::setenv("QUOVIX_NATIVE_TEST_CACHE_DIR", (scratch / "cache").c_str(), 1);
    ::unsetenv("IFC_AUTO_OPEN");
    // A copy, so that the cache entry written here is keyed by a file of the bench's own.
    const fs::path copy = scratch / model.filename();
    fs::copy_file(model, copy);
    PathRegistry::global().record(copy, PathSource::opened);
    shell::TestShell shell;
    const std::string json = nlohmann::json{{"path", copy.native()}}.dump();

    std::vector<double> remesh_ms, cache_ms;
    std::uint32_t elements = 0;
    double session_bytes = 0, heap_prepared = 0, heap_after_run = 0, run_ms = 0;
    std::size_t triangles = 0;
    std::uint32_t run_records = 0;
    auto prepare_once = [&](std::vector<double>& into, bool measure_memory) {
        const double heap0 = heap_in_use();
        const auto t0 = Clock::now();
        auto reply = clash::prepare(shell.app(), {json});
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!reply) {
            std::fprintf(stderr, "prepare: %s\n", reply.error().c_str());
            std::exit(1);
        }
        const std::uint32_t id = u32_at(*reply, 8);
        elements = u32_at(*reply, 12);
        if (measure_memory) {
            heap_prepared = heap_in_use() - heap0;
            const auto entry = clash::find_session(id);
            double bytes = 0;
            triangles = 0;
            for (std::size_t r = 0; r < entry->session.size(); ++r) {
                const auto& e = entry->session.element(r);
                bytes += sizeof(e) + 8.0 * double(e.positions.capacity()) +
                         4.0 * double(e.indices.capacity());
                triangles += e.indices.size() / 3;
            }
            session_bytes = bytes;
            clash::RuleArgs args;
            args.session_id = id;
            for (std::uint32_t r = 0; r < elements; ++r) args.group_a.push_back(r);
            args.tolerance = 0.001;
            const auto r0 = Clock::now();
            auto run = clash::run_rule(args);
            run_ms = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();
            if (run) run_records = u32_at(*run, 8);
            run = {};
            args.group_a = {};
            heap_after_run = heap_in_use() - heap0;
        }
        clash::release(id);
    };
    for (int i = 0; i < runs; ++i) prepare_once(remesh_ms, false);
    if (!write_cache(scratch / "cache", copy)) {
        std::fprintf(stderr, "cache entry not written\n");
        return 1;
    }
    // Measured on the last warm prepare, so the engine's first-use set-up is not counted.
    for (int i = 0; i < runs; ++i) prepare_once(cache_ms, i == runs - 1);

    const double n = std::max<double>(1, elements);
    std::printf("model: %s\n", model.filename().c_str());
    std::printf("elements: %u\n", elements);
    std::printf("triangles: %zu\n", triangles);
    std::printf("prepare_ms_remesh: %.1f\n", median(remesh_ms));
    std::printf("prepare_ms_cache: %.1f\n", median(cache_ms));
    std::printf("remesh_over_cache: %.2f\n", median(remesh_ms) / std::max(1e-9, median(cache_ms)));
    std::printf("session_bytes_per_element: %.0f\n", session_bytes / n);
    std::printf("heap_bytes_per_element_prepared: %.0f\n", heap_prepared / n);
    std::printf("self_run_ms: %.1f\n", run_ms);
    std::printf("self_run_records: %u\n", run_records);
    std::printf("heap_bytes_per_element_after_run: %.0f\n", heap_after_run / n);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
