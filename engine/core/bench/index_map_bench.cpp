// tessik-bench index-map: filling and reading the hashed entity index over a file's records.
//
//   tessik-bench index-map FILE [--threads N]
//
// Prints the best of five rounds of: inserting every record in turn into a table pre-sized for
// one record per 50 bytes (as the serial scan does), the bulk fill from eight runs of rows (as
// the parallel scan does), looking every id up in file order, and looking ids up in a random
// order.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/worker_pool.hpp"

namespace {

using tessik::core::EntityIndexMap;
using tessik::core::IndexRow;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times five calls and keeps the shortest. The callable must do its full work on each call, so the
// fills build a new map inside it; destroying what the callable holds locally is timed as well.
template <class F>
double best_ms(F&& round) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        round();
        best = std::min(best, ms_since(start));
    }
    return best;
}

int run(std::span<const std::string> args) {
    std::string file;
    std::size_t threads = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Takes the following argument as the value and steps past it. Without the option threads
        // stays 0, which is handed to with_thread_limit as it is.
        if (args[i] == "--threads" && i + 1 < args.size())
            threads = std::stoul(args[++i]);
        else if (file.empty())
            file = args[i];
        else
            file.clear();
    }
    if (file.empty()) {
        std::fputs("usage: tessik-bench index-map FILE [--threads N]\n", stderr);
        return 2;
    }
    std::string bytes;
    if (!tessik::bench::read_whole_file(file, bytes)) return 1;
    // Rows store start and length in 32 bits. This check has to come before the casts below, which
    // would otherwise cut off larger offsets without notice.
    if (bytes.size() > UINT32_MAX) {
        std::fputs("tessik-bench: index-map takes files below 4 GiB\n", stderr);
        return 1;
    }
    std::vector<IndexRow> rows;
    tessik::core::parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity())
        rows.push_back({e->id, static_cast<std::uint32_t>(e->start),
                        static_cast<std::uint32_t>(e->end - e->start)});
    // A file of 5,000,000 bytes reserves 100,000 entries, whatever the number of records it turns
    // out to hold. Both fills get the same figure, so they start on equal terms.
    const std::size_t presize = bytes.size() / 50;

    std::vector<std::uint32_t> shuffled;
    for (const IndexRow& r : rows) shuffled.push_back(r.id);
    // The fixed seed gives the same order on repeated runs with the same file and standard
    // library, so timings can be compared.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));

    double serial_ms = 0, bulk_ms = 0, lookup_ms = 0, random_ms = 0;
    std::uint64_t sink = 0;
    std::size_t used_threads = 0;
    tessik::core::worker_pool::with_thread_limit(threads, [&] {
        // Read inside the callback, where the limit is in force, so the bulk fill and the report
        // use the actual number of threads.
        used_threads = tessik::core::worker_pool::thread_count();
        serial_ms = best_ms([&] {
            EntityIndexMap map;
            map.reserve(presize);
            for (const IndexRow& r : rows) map.insert_or_assign(r.id, r.span());
            sink += map.size();
        });
        std::vector<std::span<const IndexRow>> runs;
        // Cuts the rows at n * k / 8, so the runs join without gap or overlap for any n. Ten rows
        // are cut at 0, 1, 2, 3, 5, 6, 7, 8 and 10, and fewer than eight rows leave some runs
        // empty.
        for (std::size_t k = 0; k < 8; ++k)
            runs.emplace_back(rows.data() + rows.size() * k / 8,
                              rows.size() * (k + 1) / 8 - rows.size() * k / 8);
        // Outlives the rounds so that the lookups below have a full table to read. Each round
        // moves its map in here, and the last one stays.
        EntityIndexMap filled;
        bulk_ms = best_ms([&] {
            EntityIndexMap map;
            map.insert_rows(runs, used_threads, presize);
            sink += map.size();
            filled = std::move(map);
        });
        // The result of find is used without a check against end, which relies on every id looked
        // up having come from the same rows that filled the table.
        lookup_ms = best_ms([&] {
            for (const IndexRow& r : rows) sink += filled.find(r.id)->second.end;
        });
        random_ms = best_ms([&] {
            for (std::uint32_t id : shuffled) sink += filled.find(id)->second.end;
        });
    });
    std::printf("file: %s\n", file.c_str());
    std::printf("records: %zu\n", rows.size());
    std::printf("threads: %zu\n", used_threads);
    std::printf("serial_insert_ms: %.2f\n", serial_ms);
    std::printf("bulk_fill_ms: %.2f\n", bulk_ms);
    std::printf("lookup_in_file_order_ms: %.2f\n", lookup_ms);
    std::printf("lookup_in_random_order_ms: %.2f\n", random_ms);
    // Printing a value drawn from every loop keeps the lookups from being optimised away. The sum
    // is unsigned, so overflow merely wraps.
    std::printf("checksum: %llu\n", static_cast<unsigned long long>(sink % 1000));
    return 0;
}

const tessik::bench::BenchRegistration registration("index-map", "FILE [--threads N]", run);

} // namespace
