// tessik-bench export-glb: the GLB export of one file beside one pipeline run of the same bytes.
//
//   tessik-bench export-glb FILE [--threads N] [--quantize]
//
// Prints, each phase with the process's peak memory reset before it: one pipeline run with a
// sink that drops every mesh, the size projection alone, the two-pass export, and the export
// with a retention budget of 1 GiB (one pipeline run when every shape fits); the GLB's size and
// each export's peak less the GLB it holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/export/gltf.hpp"
#include "tessik/processing/processor.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace gltf = tessik::exporter::gltf;

// Finds the line that starts with key and converts its kB figure to MB: with "VmHWM:", a line
// reading 204800 kB gives 200. The key must include the colon, since strtod starts right after it,
// skips the blanks and stops at the unit. The result is 0 where the file or the line does not
// exist.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0.0;
}

// Resets VmHWM to the current resident size, so that each phase reports its own peak.
void reset_peak() {
    // The temporary stream is closed at the end of this statement, so the reset reaches the kernel
    // before the phase begins. If the file cannot be opened nothing is reported, and the peaks
    // then include earlier phases.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Wall time and resident peak of one phase. The peak is that of the whole process, input file
// included, not the growth during the phase.
struct Phase {
    double seconds = 0;
    double peak_mb = 0;
};

// The clock starts after the reset and stops before the status file is read, so neither is part of
// the measured time. Objects local to body are destroyed inside the timed span.
Phase timed(const std::function<void()>& body) {
    reset_peak();
    const auto start = Clock::now();
    body();
    Phase p;
    p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.peak_mb = status_mb("VmHWM:");
    return p;
}

// Returns 2 for wrong usage and 1 for a failed read or export. A word that is no complete option
// is taken as the path, and the last such word wins. A thread count below 1, or one that is no
// number, becomes 1; 0 is kept for "not given".
int run_export_glb(std::span<const std::string> args) {
    std::string path;
    std::size_t threads = 0;
    bool quantize = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--threads" && i + 1 < args.size())
            threads = static_cast<std::size_t>(std::max(1, std::atoi(args[++i].c_str())));
        else if (args[i] == "--quantize")
            quantize = true;
        else
            path = args[i];
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: tessik-bench export-glb FILE [--threads N] [--quantize]\n");
        return 2;
    }
    std::string bytes;
    if (!tessik::bench::read_whole_file(path, bytes)) return 1;
    // A view of bytes without a copy, so bytes must stay unchanged until the last export is done.
    const std::span<const std::uint8_t> content(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    gltf::GltfOptions options;
    options.quantize = quantize;
    int status = 0;
    // The measurements sit in one lambda so that the same steps run with or without a thread
    // limit.
    const auto body = [&] {
        // Read after the input was loaded, so the file's bytes are already in this figure.
        const double before_mb = status_mb("VmRSS:");
        std::uint64_t delivered = 0;
        const Phase pipeline = timed([&] {
            tessik::processing::OnBatch sink(
                [&](std::span<const tessik::processing::MeshData> batch) {
                    // Just the count is kept; storing the meshes would add their memory to the
                    // pipeline's peak.
                    delivered += batch.size();
                });
            tessik::processing::ProcessingRequest request;
            request.first_batch_size = 50;
            request.batch_size = 50;
            tessik::processing::process(bytes, request, sink);
        });
        gltf::GlbSizeProjection projection;
        const Phase project = timed([&] { projection = gltf::project_glb_size(content, options); });
        std::uint64_t glb_bytes = 0;
        // The GLB dies with this lambda and leaves its size behind, so it is not held alongside
        // the one built in the next phase.
        const Phase two_pass = timed([&] {
            auto out = gltf::try_export_glb_streaming_bounded(content, options);
            if (!out) {
                std::fprintf(stderr, "tessik-bench: %s\n", out.error().display().c_str());
                // The report is still printed after a failure, with a GLB size of 0; the exit
                // status carries the error.
                status = 1;
                return;
            }
            glb_bytes = out->bytes.size();
        });
        // Copied from options so that the two exports differ in the retention budget alone.
        gltf::GltfOptions retained = options;
        retained.retain_budget = std::uint64_t{1} << 30;
        const Phase one_pass = timed([&] {
            auto out = gltf::try_export_glb_streaming_bounded(content, retained);
            if (!out) status = 1;
        });
        // Uses the same 1024-based unit as status_mb, since this figure is subtracted from the
        // peaks below.
        const double glb_mb = double(glb_bytes) / (1024.0 * 1024.0);
        std::printf("file: %s\n", path.c_str());
        // Asked inside the lambda, while a --threads limit is in force.
        std::printf("threads: %zu\n", tessik::core::worker_pool::thread_count());
        std::printf("file_mb: %.1f\n", double(bytes.size()) / (1024.0 * 1024.0));
        std::printf("meshes_delivered: %llu\n", static_cast<unsigned long long>(delivered));
        std::printf("glb_meshes: %llu\n", static_cast<unsigned long long>(projection.meshes));
        std::printf("glb_instanced_sources: %llu\n",
                    static_cast<unsigned long long>(projection.instanced_sources));
        std::printf("glb_mb: %.1f\n", glb_mb);
        // Prints 1 when the size projected without an export equals the exported size to the byte.
        std::printf("projected_matches: %d\n", projection.glb_bytes == glb_bytes ? 1 : 0);
        std::printf("rss_before_mb: %.1f\n", before_mb);
        std::printf("pipeline_s: %.3f\n", pipeline.seconds);
        std::printf("pipeline_peak_mb: %.1f\n", pipeline.peak_mb);
        std::printf("project_glb_size_s: %.3f\n", project.seconds);
        std::printf("project_glb_size_peak_mb: %.1f\n", project.peak_mb);
        std::printf("export_glb_s: %.3f\n", two_pass.seconds);
        std::printf("export_glb_per_pipeline: %.2f\n",
                    pipeline.seconds > 0 ? two_pass.seconds / pipeline.seconds : 0.0);
        std::printf("export_glb_peak_mb: %.1f\n", two_pass.peak_mb);
        std::printf("export_glb_peak_less_glb_mb: %.1f\n", two_pass.peak_mb - glb_mb);
        std::printf("export_glb_retained_s: %.3f\n", one_pass.seconds);
        std::printf("export_glb_retained_per_pipeline: %.2f\n",
                    pipeline.seconds > 0 ? one_pass.seconds / pipeline.seconds : 0.0);
        std::printf("export_glb_retained_peak_mb: %.1f\n", one_pass.peak_mb);
        // The size subtracted here is the one recorded by the two-pass export.
        std::printf("export_glb_retained_peak_less_glb_mb: %.1f\n", one_pass.peak_mb - glb_mb);
    };
    if (threads)
        tessik::core::worker_pool::with_thread_limit(threads, body);
    else
        body();
    return status;
}

// Being at namespace scope, this is constructed at program start-up and hands over the command
// name, its usage text and the handler; nothing else here calls run_export_glb.
const tessik::bench::BenchRegistration
    export_glb_registration("export-glb", "FILE [--threads N] [--quantize]", run_export_glb);

} // namespace
