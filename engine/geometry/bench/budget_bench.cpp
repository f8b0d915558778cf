// kernel-budget: the cost of the budget test and charges in a hot loop.
#include "bench_registry.hpp"

#include <chrono>
#include <cstdio>

#include "tessik/geometry/kernel/budget.hpp"

namespace {

namespace budget = tessik::geometry::kernel::budget;

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench kernel-budget\n");
        return 2;
    }
    constexpr std::uint64_t STEPS = 50'000'000;
    budget::begin();
    // The cap is lifted after begin and before the first charge, so that the whole loop is
    // measured with no limit set.
    budget::OP_CAP = budget::UNLIMITED;

    auto start = std::chrono::steady_clock::now();
    std::uint64_t charged = 0;
    // Adding up the returned flags keeps each result in use, and the total is printed at the end.
    for (std::uint64_t i = 0; i < STEPS; ++i) charged += budget::charge() ? 1 : 0;
    const double charge_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The clock is restarted so that the ticks are timed apart from the charges. Both loops run on
    // the budget begun once above.
    start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < STEPS; ++i) budget::tick();
    const double tick_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("steps: %llu\n", static_cast<unsigned long long>(STEPS));
    // Seconds for the whole loop become nanoseconds per step: 0.1 s over 50 million steps is 2 ns.
    std::printf("charge_ns_each: %.3f\n", charge_s * 1e9 / STEPS);
    std::printf("tick_ns_each: %.3f\n", tick_s * 1e9 / STEPS);
    std::printf("count: %llu\n", static_cast<unsigned long long>(budget::COUNT));
    std::printf("charged: %llu\n", static_cast<unsigned long long>(charged));
    return 0;
}

const tessik::bench::BenchRegistration registration("kernel-budget", "", run);

} // namespace
