// tessik-bench decode: entities per second decoding every express id of a file, cold (a fresh
// decoder, index build included) and cached (the same ids again on the warm decoder).
//
//   tessik-bench decode FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scan_report.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace {

using tessik::core::EntityDecoder;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Pass {
    double seconds = 0;
    std::size_t errors = 0;
    std::size_t allocations = 0;
};

// The first pass over a fresh decoder gives the cold figures, and a second call with the same
// decoder and ids gives the cached ones. A failed decode is counted and the pass goes on. Both
// readings of the allocation counter lie outside the timed stretch.
Pass decode_every(EntityDecoder& decoder, const std::vector<std::uint32_t>& ids) {
    Pass pass;
    const std::size_t allocations = tessik::bench::allocation_count();
    const auto start = Clock::now();
    for (std::uint32_t id : ids)
        if (!decoder.decode_by_id(id)) ++pass.errors;
    pass.seconds = seconds_since(start);
    pass.allocations = tessik::bench::allocation_count() - allocations;
    return pass;
}

int measure(const std::string& path) {
    std::string bytes;
    if (!tessik::bench::read_whole_file(path, bytes)) return 1;
    std::vector<std::uint32_t> ids;
    {
        // The inner scope destroys this scanner before the measured rounds begin.
        tessik::core::parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) ids.push_back(e->id);
    }
    // A repeated id would already be warm the second time and flatter the cold pass, so 7, 3, 7
    // becomes 3, 7. unique drops neighbours only, hence the sort, which also means that decoding
    // runs in ascending id order and not in file order.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Also guards the divisions by ids.size() in the report.
    if (ids.empty()) {
        std::fprintf(stderr, "tessik-bench: %s holds no records\n", path.c_str());
        return 1;
    }

    // Best of several rounds, each on a fresh strict decoder as a worker job would use.
    double cold = 0, cached = 0;
    Pass last_cold, last_cached;
    std::size_t refused = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Every round scans the file anew; what the scan has to say is said once.
        std::optional<tessik::core::parser::report_sink::Silence> quiet;
        // Declared ahead of the decoder so that it is destroyed after it, which keeps the silence
        // up for the whole of the round.
        if (round > 0) quiet.emplace();
        EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
        // This pass must come first: it pays for the index and fills the cache that the next line
        // measures.
        last_cold = decode_every(decoder, ids);
        last_cached = decode_every(decoder, ids);
        refused = decoder.refused_records();
        if (last_cold.seconds > 0) cold = std::max(cold, ids.size() / last_cold.seconds);
        if (last_cached.seconds > 0) cached = std::max(cached, ids.size() / last_cached.seconds);
    }
    std::printf("file: %s\n", path.c_str());
    std::printf("bytes: %zu\n", bytes.size());
    std::printf("entities: %zu\n", ids.size());
    std::printf("errors: %zu\n", last_cold.errors);
    std::printf("refused: %zu\n", refused);
    std::printf("cold_entities_per_s: %.0f\n", cold);
    std::printf("cached_entities_per_s: %.0f\n", cached);
    std::printf("cold_allocations_per_entity: %.2f\n",
                static_cast<double>(last_cold.allocations) / ids.size());
    std::printf("cached_allocations_per_entity: %.2f\n",
                static_cast<double>(last_cached.allocations) / ids.size());
    std::fflush(stdout);
    return 0;
}

int run_decode(std::span<const std::string> args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench decode FILE...\n");
        return 2;
    }
    int status = 0;
    // Combining with |= lets the remaining files run after one fails, while a single failure still
    // makes the exit status 1.
    for (const auto& path : args) status |= measure(path);
    return status;
}

const tessik::bench::BenchRegistration REGISTRATION{"decode", "decode FILE...", run_decode};

} // namespace
