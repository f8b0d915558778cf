// tessik-bench export-step: the plain export of whole files, beside a scan of the same bytes.
//
//   tessik-bench export-step FILE... [--rounds N] [--schema LABEL]...
//
// Prints per file the scan time, the export time (best of N rounds), the output size and the
// memory: the high-water mark of the process, what it held before the first export (the file
// itself and the program), and their ratios to the file size. Each --schema adds the export
// converted to that schema, measured the same way in the same run (the high-water mark is reset
// before it), with its time beside the plain export's.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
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

// Starts a new high-water mark; false where the kernel does not offer it.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out.flush());
}

struct Run {
    double best_s = 1e30;
    std::size_t out_bytes = 0;
    std::size_t written = 0;
    double before_mb = 0;
    double peak_mb = 0;
};

std::optional<Run> run_export(const std::string& bytes, const std::optional<std::string>& schema,
                              int rounds) {
    Run run;
    reset_peak();
    run.before_mb = status_mb("VmRSS:");
    tessik::exporter::step::StepOptions options;
    options.schema = schema;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        auto result = tessik::exporter::step::export_step_with_stats(bytes, options);
        const double s = seconds_since(start);
        if (!result) {
            std::fprintf(stderr, "tessik-bench: export failed: %s\n",
                         result.error().message.c_str());
            return std::nullopt;
        }
        run.best_s = std::min(run.best_s, s);
        run.out_bytes = result->output.size();
        run.written = result->stats.records_written;
    }
    run.peak_mb = status_mb("VmHWM:");
    return run;
}

int measure_schemas(const std::string& bytes, const std::vector<std::string>& schemas, int rounds,
                    double plain_s, std::size_t records) {
    const double file_mb = double(bytes.size()) / (1024.0 * 1024.0);
    for (const auto& schema : schemas) {
        const auto run = run_export(bytes, schema, rounds);
        if (!run) return 1;
        const std::string k = "to_" + schema;
        std::printf("%s_s: %.3f\n", k.c_str(), run->best_s);
        std::printf("%s_per_plain: %.2f\n", k.c_str(), plain_s > 0 ? run->best_s / plain_s : 0.0);
        std::printf("%s_records_per_s: %.0f\n", k.c_str(),
                    run->best_s > 0 ? double(records) / run->best_s : 0.0);
        std::printf("%s_records_written: %zu\n", k.c_str(), run->written);
        std::printf("%s_output_mb: %.1f\n", k.c_str(), double(run->out_bytes) / (1024.0 * 1024.0));
        std::printf("%s_peak_rss_mb: %.1f\n", k.c_str(), run->peak_mb);
        std::printf("%s_export_rss_per_file_size: %.2f\n", k.c_str(),
                    file_mb > 0 ? (run->peak_mb - run->before_mb) / file_mb : 0.0);
    }
    return 0;
}

int measure(const std::string& path, const std::string& bytes, int rounds,
            const std::vector<std::string>& schemas) {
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
    std::printf("export_step_records_per_s: %.0f\n", best > 0 ? double(records) / best : 0.0);
    return measure_schemas(bytes, schemas, rounds, best, records);
}

int run_export_step(std::span<const std::string> args) {
    int rounds = 3;
    std::vector<std::string> files, schemas;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--schema" && i + 1 < args.size())
            schemas.push_back(args[++i]);
        else
            files.push_back(args[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: tessik-bench export-step FILE... [--rounds N] [--schema LABEL]...\n");
        return 2;
    }
    int status = 0;
    for (const auto& path : files) {
        std::string bytes;
        if (!tessik::bench::read_whole_file(path, bytes)) {
            status = 1;
            continue;
        }
        status |= measure(path, bytes, rounds, schemas);
    }
    return status;
}

const tessik::bench::BenchRegistration
    export_step_registration("export-step", "FILE... [--rounds N] [--schema LABEL]...",
                             run_export_step);

} // namespace
