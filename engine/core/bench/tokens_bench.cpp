// tessik-bench tokens FILE: records per second of the token parser over a whole file, beside
// the entity scanner's figure for the same file in the same run.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tessik::core::parser::EntityScanner;
using tessik::core::parser::ScannedEntity;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats `pass` for about a second, at least three times; gives passes and seconds.
template <class Pass> std::pair<std::size_t, double> timed(Pass&& pass) {
    std::size_t passes = 0;
    const auto start = Clock::now();
    do {
        pass();
        ++passes;
    } while (passes < 3 || seconds_since(start) < 1.0);
    return {passes, seconds_since(start)};
}

int run_tokens(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tessik-bench tokens FILE\n");
        return 2;
    }
    std::string bytes;
    if (!tessik::bench::read_whole_file(args[0], bytes)) return 1;

    std::vector<ScannedEntity> records;
    // This has to run before the parse timing, which walks the records left by the last pass.
    // Clearing first keeps one set instead of one per pass, and the vector's capacity is reused.
    const auto [scan_passes, scan_seconds] = timed([&] {
        records.clear();
        EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) records.push_back(*e);
    });

    std::size_t errors = 0, attributes = 0;
    const auto [parse_passes, parse_seconds] = timed([&] {
        // Reset on each pass, so the printed counts describe one reading of the file however many
        // passes ran.
        errors = attributes = 0;
        for (const auto& r : records) {
            // Offsets index into `bytes`, with `end` exclusive, so the buffer must stay unchanged
            // after the scan.
            auto parsed = tessik::core::parser::tokenizer::parse_entity(
                std::string_view(bytes).substr(r.start, r.end - r.start));
            if (!parsed) {
                ++errors;
                continue;
            }
            attributes += parsed->attributes.size();
        }
    });

    // Records that fail to parse count too. 50,000 records in 4 passes over 1.25 s give 160,000
    // per second.
    const auto per_second = [&](std::size_t passes, double seconds) {
        return static_cast<double>(records.size() * passes) / seconds;
    };
    std::printf("tokens_file_bytes: %zu\n", bytes.size());
    std::printf("tokens_records: %zu\n", records.size());
    std::printf("tokens_parse_errors: %zu\n", errors);
    std::printf("tokens_attributes: %zu\n", attributes);
    std::printf("scanner_records_per_second: %.0f\n", per_second(scan_passes, scan_seconds));
    std::printf("tokens_records_per_second: %.0f\n", per_second(parse_passes, parse_seconds));
    // Based on the whole file's size, including text between records that the parser is never
    // given; a megabyte here is 1e6 bytes.
    std::printf("tokens_megabytes_per_second: %.1f\n",
                static_cast<double>(bytes.size() * parse_passes) / parse_seconds / 1e6);
    return 0;
}

// Constructed during static initialisation, so the command is in place before main looks up its
// name.
const tessik::bench::BenchRegistration registration("tokens", "FILE", run_tokens);

} // namespace
