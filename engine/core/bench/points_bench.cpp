// tessik-bench points: the cost of one point read, from the record's bytes (`point3`,
// `get_cartesian_point_fast`) and through the point cache that the loop readers fill (every
// poly loop of the file read with an empty cache, then again with the filled one), with the
// allocations each path makes.
//
//   tessik-bench points FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace {

using tessik::core::EntityDecoder;
using tessik::core::decoder::Point3;
using tessik::core::parser::equals_ignoring_ascii_case;
using Clock = std::chrono::steady_clock;

// Each figure is the best of this many rounds; every round reads at least TARGET_READS points.
constexpr int ROUNDS = 5;
constexpr std::size_t TARGET_READS = 2'000'000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
    double best_ns = 0;          // per point, best round
    std::size_t allocations = 0; // in the last round
    std::size_t reads = 0;       // points read in one round
    std::size_t failures = 0;    // calls that answered nothing, in one round
};

void keep(Timing& t, double seconds, std::size_t reads, std::size_t allocations) {
    const double ns = reads == 0 ? 0 : seconds * 1e9 / static_cast<double>(reads);
    if (t.best_ns == 0 || ns < t.best_ns) t.best_ns = ns;
    t.allocations = allocations;
    t.reads = reads;
}

// Repeats `ids` so that one round reads about TARGET_READS points.
std::size_t repeats_for(std::size_t per_pass) {
    return per_pass == 0 ? 0 : std::max<std::size_t>(1, TARGET_READS / per_pass);
}

template <class Read>
Timing time_point_reads(const std::vector<std::uint32_t>& ids, Read read) {
    Timing t;
    const std::size_t repeats = repeats_for(ids.size());
    double sink = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::size_t failures = 0;
        const std::size_t allocations = tessik::bench::allocation_count();
        const auto start = Clock::now();
        for (std::size_t r = 0; r < repeats; ++r) {
            for (const std::uint32_t id : ids) {
                if (const auto p = read(id)) {
                    sink += (*p)[0];
                } else {
                    ++failures;
                }
            }
        }
        keep(t, seconds_since(start), repeats * ids.size(),
             tessik::bench::allocation_count() - allocations);
        t.failures = failures / std::max<std::size_t>(1, repeats);
    }
    if (sink == 0.5) std::printf("#\n"); // keeps the reads from being optimised away
    return t;
}

void print(const char* name, const Timing& t) {
    std::printf("%s_ns_per_point: %.1f\n", name, t.best_ns);
    std::printf("%s_allocations: %zu\n", name, t.allocations);
    std::printf("%s_failures: %zu\n", name, t.failures);
}

int measure(const std::string& path) {
    std::string bytes;
    if (!tessik::bench::read_whole_file(path, bytes)) return 1;
    std::vector<std::uint32_t> points;
    std::vector<std::uint32_t> loops;
    {
        tessik::core::parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) {
            if (equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINT"))
                points.push_back(e->id);
            if (equals_ignoring_ascii_case(e->keyword, "IFCPOLYLOOP")) loops.push_back(e->id);
        }
    }
    std::printf("file: %s\n", path.c_str());
    std::printf("points: %zu\n", points.size());
    std::printf("loops: %zu\n", loops.size());

    EntityDecoder decoder(bytes);
    decoder.build_index();
    if (!points.empty()) {
        // Without the cache: every call reads the record's bytes.
        const Timing point3 = time_point_reads(points, [&](std::uint32_t id) {
            const auto p = decoder.point3(id);
            return p ? std::optional<Point3>(*p) : std::nullopt;
        });
        print("point3", point3);
        print("get_cartesian_point_fast", time_point_reads(points, [&](std::uint32_t id) {
                  return decoder.get_cartesian_point_fast(id);
              }));
        std::printf("point3_refused: %zu\n", decoder.refused_records());
    }
    if (loops.empty()) return 0;

    // Loop points, first with an empty cache (each point record read once and cached), then
    // with the filled cache (hash lookups only) into one reused array.
    std::vector<Point3> into;
    Timing cold;
    Timing cached;
    std::size_t cold_reads_from_bytes = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        (void)decoder.take_point_cache();
        const auto misses = decoder.point_cache_misses();
        std::size_t read = 0;
        std::size_t failures = 0;
        std::size_t allocations = tessik::bench::allocation_count();
        auto start = Clock::now();
        for (const std::uint32_t loop : loops) {
            if (decoder.get_polyloop_coords_cached_into(loop, into)) {
                read += into.size();
            } else {
                ++failures;
            }
        }
        keep(cold, seconds_since(start), read, tessik::bench::allocation_count() - allocations);
        cold.failures = failures;
        cold_reads_from_bytes = decoder.point_cache_misses() - misses;

        const std::size_t repeats = repeats_for(read);
        read = 0;
        allocations = tessik::bench::allocation_count();
        start = Clock::now();
        for (std::size_t r = 0; r < repeats; ++r) {
            for (const std::uint32_t loop : loops) {
                if (decoder.get_polyloop_coords_cached_into(loop, into)) read += into.size();
            }
        }
        keep(cached, seconds_since(start), read, tessik::bench::allocation_count() - allocations);
        cached.failures = failures;
    }
    std::printf("loop_points: %zu\n", cold.reads);
    std::printf("loop_points_read_from_bytes: %zu\n", cold_reads_from_bytes);
    // The empty-cache pass allocates the cache's own entries; the filled one nothing.
    print("polyloop_empty_cache", cold);
    print("polyloop_point_cache", cached);
    return 0;
}

int run_points(std::span<const std::string> args) {
    if (args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench points FILE...\n");
        return 2;
    }
    int status = 0;
    for (const std::string& path : args) status |= measure(path);
    return status;
}

const tessik::bench::BenchRegistration points_registration{"points", "FILE...", run_points};

} // namespace
