// tessik-bench merge FILE...: merges the files (in order) into one in memory and prints the
// time, the sizes and the peak memory of this process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/export/merged.hpp"

namespace {

// Gives the highest resident size so far in MB, or 0 where the status file has no such line. The 6
// is the length of "VmHWM:".
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

int run_merge(std::span<const std::string> args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "merge: give at least two files\n");
        return 2;
    }
    std::vector<std::string> sources(args.size());
    std::size_t input = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!tessik::bench::read_whole_file(args[i], sources[i])) return 1;
        input += sources[i].size();
    }
    // This is already a high-water mark, and it is not reset before the merge. The merge shows in
    // the later figure just as far as it climbs above this one: 500 before and 500 after means it
    // stayed within memory that reading the files had reached.
    const double before = peak_rss_mb();
    std::vector<tessik::exporter::merged::MergedModel> models;
    for (const auto& s : sources) models.push_back({{}, std::nullopt, s});
    // Reading the files and building the model list are left out of the time.
    const auto start = std::chrono::steady_clock::now();
    const auto result = tessik::exporter::merged::export_merged_models(models, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("merge_models: %zu\n", models.size());
    // Sizes count 1e6 bytes per MB, whereas the peak figures divide kB by 1024, so the two differ
    // by about 5 percent.
    std::printf("merge_input_mb: %.2f\n", double(input) / 1e6);
    std::printf("merge_output_mb: %.2f\n", double(result.output.size()) / 1e6);
    std::printf("merge_written: %llu\n", static_cast<unsigned long long>(result.stats.written));
    std::printf("merge_warnings: %zu\n", result.stats.warnings.size());
    std::printf("merge_seconds: %.3f\n", seconds);
    std::printf("merge_peak_rss_mb: %.1f\n", peak_rss_mb());
    std::printf("merge_peak_rss_before_mb: %.1f\n", before);
    return 0;
}

const tessik::bench::BenchRegistration merge_registration("merge", "FILE FILE...", run_merge);

} // namespace
