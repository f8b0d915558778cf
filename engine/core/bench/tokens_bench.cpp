// tessik-bench tokens FILE: records per second of the token parser over a whole file.
#include <chrono>
#include <cstdio>

#include "bench_registry.hpp"
#include "data_records.hpp"
#include "tessik/core/parser/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run_tokens(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tessik-bench tokens FILE\n");
        return 2;
    }
    std::string bytes;
    if (!tessik::bench::read_whole_file(args[0], bytes)) return 1;

    // Enough passes for about a second of parsing, at least three.
    const auto records = tessik::bench::split_data_records(bytes);
    std::size_t errors = 0, tokens = 0, passes = 0;
    const auto start = Clock::now();
    do {
        for (const auto& r : records) {
            auto parsed = tessik::core::parser::tokenizer::parse_entity(r.text);
            if (!parsed) {
                ++errors;
                continue;
            }
            tokens += parsed->attributes.size();
        }
        ++passes;
    } while (passes < 3 || seconds_since(start) < 1.0);
    const double elapsed = seconds_since(start);

    std::printf("tokens_file_bytes: %zu\n", bytes.size());
    std::printf("tokens_records: %zu\n", records.size());
    std::printf("tokens_parse_errors: %zu\n", errors / passes);
    std::printf("tokens_attributes: %zu\n", tokens / passes);
    std::printf("tokens_passes: %zu\n", passes);
    std::printf("tokens_records_per_second: %.0f\n",
                static_cast<double>(records.size() * passes) / elapsed);
    std::printf("tokens_megabytes_per_second: %.1f\n",
                static_cast<double>(bytes.size()) * static_cast<double>(passes) / elapsed / 1e6);
    return 0;
}

const tessik::bench::BenchRegistration registration("tokens", "FILE", run_tokens);

} // namespace
