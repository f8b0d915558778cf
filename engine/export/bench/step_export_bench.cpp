// tessik-bench export-step: the plain export of whole files, beside a scan of the same bytes.
//
//   tessik-bench export-step FILE... [--rounds N]
//
// Prints per file the scan time, the export time (best of N rounds), the output size and the
// memory: the high-water mark of the process, what it held before the first export (the file
// itself and the program), and their ratios to the file size.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/export/step.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A "VmHWM:" or "VmRSS:" figure of this process in MB; VmHWM belongs to this image alone,
// where ru_maxrss would carry a parent's size over an exec.
double status_mb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int measure(const std::string& path, const std::string& bytes, int rounds) {
    const double file_mb = double(bytes.size()) / (1024.0 * 1024.0);
    const double before_mb = status_mb("VmRSS:");

    auto start = Clock::now();
    tessik::core::parser::EntityScanner scanner(bytes);
    std::size_t records = 0;
    while (scanner.next_entity()) ++records;
    const double scan_s = seconds_since(start);

    double best = 1e30;
    std::size_t out_bytes = 0, written = 0;
    for (int r = 0; r < rounds; ++r) {
        start = Clock::now();
        auto result = tessik::exporter::step::export_step_with_stats(bytes, {});
        const double s = seconds_since(start);
        if (!result) {
            std::fprintf(stderr, "tessik-bench: export failed: %s\n",
                         result.error().message.c_str());
            return 1;
        }
        best = std::min(best, s);
        out_bytes = result->output.size();
        written = result->stats.records_written;
    }
    const double peak_mb = status_mb("VmHWM:");

    std::printf("file: %s\n", path.c_str());
    std::printf("file_mb: %.1f\n", file_mb);
    std::printf("records: %zu\n", records);
    std::printf("records_written: %zu\n", written);
    std::printf("output_mb: %.1f\n", double(out_bytes) / (1024.0 * 1024.0));
    std::printf("scan_s: %.3f\n", scan_s);
    std::printf("export_step_s: %.3f\n", best);
    std::printf("export_step_mb_per_s: %.0f\n", best > 0 ? file_mb / best : 0.0);
    std::printf("rss_before_export_mb: %.1f\n", before_mb);
    std::printf("peak_rss_mb: %.1f\n", peak_mb);
    std::printf("peak_rss_per_file_size: %.2f\n", file_mb > 0 ? peak_mb / file_mb : 0.0);
    std::printf("export_rss_per_file_size: %.2f\n",
                file_mb > 0 ? (peak_mb - before_mb) / file_mb : 0.0);
    return 0;
}

int run_export_step(std::span<const std::string> args) {
    int rounds = 3;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else
            files.push_back(args[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: tessik-bench export-step FILE... [--rounds N]\n");
        return 2;
    }
    int status = 0;
    for (const auto& path : files) {
        std::string bytes;
        if (!tessik::bench::read_whole_file(path, bytes)) {
            status = 1;
            continue;
        }
        status |= measure(path, bytes, rounds);
    }
    return status;
}

const tessik::bench::BenchRegistration
    export_step_registration("export-step", "FILE... [--rounds N]", run_export_step);

} // namespace
