// tessik-bench placements FILE: placement chains resolved per second over every IfcLocalPlacement
// of a file, with the decoder's placement cache as the router uses it:
//   cold          a fresh decoder per round (index build and decoding included);
//   walk          entities decoded, placement cache emptied before the round: each chain walks
//                 up to its first cached ancestor and fills the cache;
//   cached        every world matrix already cached;
//   uncached      the full walk and composition of every chain without the cache, for scale.
// Also the allocations per chain of the walk and cached rounds.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "math/mat4.hpp"
#include "placement/chain.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace {

using tessik::core::DecodedEntity;
using tessik::core::EntityDecoder;
using tessik::geometry::placement::Matrix;
namespace chain = tessik::geometry::placement::chain;
using Clock = std::chrono::steady_clock;

// Speed figures keep the fastest of these rounds, while failures, allocations and the checksum are
// reported from the last one.
constexpr int ROUNDS = 7;

// Matches the whole keyword whatever its case. Just the file's side is upper-cased, so the
// constant has to stay in capitals. The length test comes first because std::equal, given one end
// iterator, would otherwise read past the shorter string.
bool is_local_placement(std::string_view keyword) {
    constexpr std::string_view name = "IFCLOCALPLACEMENT";
    return keyword.size() == name.size() &&
           std::equal(keyword.begin(), keyword.end(), name.begin(), [](char a, char b) {
               // The cast is needed because toupper is undefined for negative char values other
               // than EOF.
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

struct Pass {
    double seconds = 0;
    std::size_t failures = 0;
    // Difference between two readings of the counter, so the counter itself is not reset.
    std::uint64_t allocations = 0;
    // Keeps the results observable.
    double checksum = 0;
};

// Runs resolve once per placement and measures the whole sweep. The result of resolve must test
// true on success and dereference to a matrix with at(); a failed one is counted and adds nothing
// to the checksum.
template <class F>
Pass time_pass(const std::vector<DecodedEntity>& placements, F&& resolve) {
    Pass pass;
    // Read before the clock starts and again after it stops, which keeps the counter calls out of
    // the timed span.
    const std::uint64_t allocations = tessik::bench::allocation_count();
    const auto start = Clock::now();
    for (const DecodedEntity& placement : placements) {
        const auto world = resolve(placement);
        if (world)
            pass.checksum += world->at(0, 3);
        else
            ++pass.failures;
    }
    pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pass.allocations = tessik::bench::allocation_count() - allocations;
    return pass;
}

// An id that fails to decode is dropped, so the result can be shorter than ids. The passes over it
// therefore take their rates from its own size.
std::vector<DecodedEntity> decode_all(EntityDecoder& decoder,
                                      const std::vector<std::uint32_t>& ids) {
    std::vector<DecodedEntity> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids)
        if (auto entity = decoder.decode_by_id(id)) out.push_back(std::move(*entity));
    return out;
}

// Returns 2 for a wrong argument count, 1 for an unreadable file or one without placements, and 0
// otherwise. Each round runs its passes in a fixed order, because every pass depends on the cache
// state left by the one before.
int run(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tessik-bench placements FILE\n");
        return 2;
    }
    std::string bytes;
    if (!tessik::bench::read_whole_file(args[0], bytes)) return 1;
    // Collected once, before any clock starts, so this scan is not part of the cold figure.
    std::vector<std::uint32_t> ids;
    {
        tessik::core::parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity())
            if (is_local_placement(e->keyword)) ids.push_back(e->id);
    }
    if (ids.empty()) {
        std::fprintf(stderr, "tessik-bench: %s holds no IfcLocalPlacement\n", args[0].c_str());
        return 1;
    }

    double cold = 0, walk = 0, cached = 0, uncached = 0;
    Pass last_walk, last_cached, last_uncached;
    std::size_t links = 0, deepest = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = Clock::now();
        EntityDecoder decoder = EntityDecoder(bytes).with_strict_reals();
        std::size_t cold_failures = 0;
        // Ancestors are shared within the round as well: a placement resolved late can stop at a
        // matrix cached by an earlier one.
        for (std::uint32_t id : ids) {
            auto placement = decoder.decode_by_id(id);
            if (!placement || !chain::resolve_chain(*placement, decoder)) ++cold_failures;
        }
        const double cold_s = std::chrono::duration<double>(Clock::now() - start).count();
        // The maximum keeps the round least disturbed by other load. For example, 1000 ids in
        // 0.004 s give 250000 chains per second. A duration of zero is skipped to avoid dividing
        // by it.
        if (cold_s > 0) cold = std::max(cold, ids.size() / cold_s);

        // Decoding here, between the timed parts, keeps it out of the passes below. The cache
        // taken and dropped next still holds the matrices of the cold round; left in place, it
        // would turn the walk pass into a second cached pass.
        const std::vector<DecodedEntity> placements = decode_all(decoder, ids);
        (void)decoder.take_placement_transform_cache();
        last_walk = time_pass(
            placements, [&](const DecodedEntity& p) { return chain::resolve_chain(p, decoder); });
        // The same call as the walk pass, differing just in that the cache is now full, so it must
        // follow that pass directly.
        last_cached = time_pass(
            placements, [&](const DecodedEntity& p) { return chain::resolve_chain(p, decoder); });
        last_uncached = time_pass(placements, [&](const DecodedEntity& p) {
            auto walked = chain::full_climb(p, decoder);
            using Out = tessik::geometry::placement::PlacementResult<Matrix>;
            // The error is handed on rather than skipped, so that time_pass counts the chain as a
            // failure.
            if (!walked) return Out(std::unexpected(std::move(walked.error())));
            Matrix acc;
            // Composes from the last frame down to the first: with three frames, i takes 2, 1, 0.
            // Testing before decrementing keeps the unsigned index from wrapping, also for an
            // empty list.
            for (std::size_t i = walked->frames.size(); i-- > 0;) {
                auto local = chain::frame_matrix(walked->frames[i], decoder);
                if (!local) return Out(std::unexpected(std::move(local.error())));
                // The new frame goes in as the left argument. Matrix products do not commute, so
                // the argument order and the loop direction must change together.
                acc = Matrix{tessik::geometry::math::mat4::mul(local->e, acc.e)};
            }
            return Out(acc);
        });
        // The chain lengths do not depend on the round, so they are gathered once, outside the
        // timed passes. A chain that cannot be walked adds no links.
        if (round == 0) {
            for (const DecodedEntity& p : placements) {
                if (const auto l = chain::chain(p, decoder)) {
                    links += l->size();
                    deepest = std::max(deepest, l->size());
                }
            }
            if (cold_failures != last_walk.failures)
                std::fprintf(stderr, "tessik-bench: cold and walk rounds disagree\n");
        }
        if (last_walk.seconds > 0) walk = std::max(walk, placements.size() / last_walk.seconds);
        if (last_cached.seconds > 0)
            cached = std::max(cached, placements.size() / last_cached.seconds);
        if (last_uncached.seconds > 0)
            uncached = std::max(uncached, placements.size() / last_uncached.seconds);
    }
    // Not zero, since an empty id list has already returned above.
    const double n = static_cast<double>(ids.size());
    std::printf("file: %s\n", args[0].c_str());
    std::printf("local_placements: %zu\n", ids.size());
    std::printf("mean_chain_links: %.2f\n", links / n);
    std::printf("deepest_chain_links: %zu\n", deepest);
    std::printf("failures: %zu\n", last_walk.failures);
    std::printf("cold_chains_per_s: %.0f\n", cold);
    std::printf("walk_chains_per_s: %.0f\n", walk);
    std::printf("cached_chains_per_s: %.0f\n", cached);
    std::printf("uncached_chains_per_s: %.0f\n", uncached);
    std::printf("walk_allocations_per_chain: %.2f\n", last_walk.allocations / n);
    std::printf("cached_allocations_per_chain: %.2f\n", last_cached.allocations / n);
    std::printf("uncached_allocations_per_chain: %.2f\n", last_uncached.allocations / n);
    // Printing the sum makes the matrices part of the output, so the optimizer cannot discard the
    // work; 17 significant digits identify a double exactly.
    std::printf("checksum: %.17g\n",
                last_walk.checksum + last_cached.checksum + last_uncached.checksum);
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION{"placements", "placements FILE", run};

} // namespace
