// `tessik-bench schema [ROUNDS]`: cost of the type-name lookups. Every figure is an average over
// ROUNDS passes (default 2000) over all 1,021 names; allocations are counted over the
// upper-case pass, the path the token parser takes for record keywords.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tessik/core/generated/schema_registry.hpp"
#include <tessik/core/generated/schema.hpp>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"


namespace {

using tessik::core::IfcType;
using Clock = std::chrono::steady_clock;

template <class Body>
double nanoseconds_per_call(std::size_t rounds, std::size_t calls_per_round, Body&& body) {
    const auto start = Clock::now();
    for (std::size_t r = 0; r < rounds; ++r) body();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return elapsed.count() / static_cast<double>(rounds * calls_per_round);
}

int run(std::span<const std::string> args) {
    std::size_t rounds = 2000;
    // Text that does not start with a number parses to 0, so the check below turns it away
    // together with a literal 0, which would make the divisor zero.
    if (!args.empty()) rounds = std::strtoul(args[0].c_str(), nullptr, 10);
    if (rounds == 0) {
        std::fprintf(stderr, "tessik-bench schema: ROUNDS must be a positive number\n");
        return 2;
    }
    std::vector<std::string_view> upper;
    std::vector<std::string> mixed;
    // Casting the counter relies on the named variants being numbered from 0 without gaps. Both
    // lists are filled before any clock or allocation reading, so their growth stays out of the
    // figures.
    for (std::uint16_t i = 0; i < tessik::core::generated::schema::NAMED_TYPE_COUNT; ++i) {
        const IfcType t(static_cast<IfcType::Variant>(i));
        upper.push_back(t.as_str());
        mixed.emplace_back(t.name());
    }
    const std::size_t n = upper.size();
    std::size_t sink = 0;

    // The difference covers all rounds, not one pass: a single allocation per lookup would show as
    // rounds * n.
    const std::size_t allocations_before = tessik::bench::allocation_count();
    const double upper_ns = nanoseconds_per_call(rounds, n, [&] {
        for (std::string_view name : upper)
            sink += static_cast<std::size_t>(IfcType::from_str(name).variant());
    });
    const std::size_t upper_allocations = tessik::bench::allocation_count() - allocations_before;

    // Adds 1 per name found, so a full set of hits raises the sink by rounds * n.
    const double canonical_ns = nanoseconds_per_call(rounds, n, [&] {
        for (std::string_view name : upper) sink += IfcType::from_canonical_name(name).has_value();
    });
    const double mixed_ns = nanoseconds_per_call(rounds, n, [&] {
        for (const std::string& name : mixed)
            sink += static_cast<std::size_t>(IfcType::from_str(name).variant());
    });
    const tessik::core::SchemaVersion ifc4 = tessik::core::SchemaVersion::Ifc4;
    const double subtype_ns = nanoseconds_per_call(rounds, n, [&] {
        for (std::string_view name : upper) sink += ifc4.is_subtype_of(name, "IFCROOT");
    });

    std::printf("schema_names: %zu\n", n);
    std::printf("schema_from_str_upper_ns: %.2f\n", upper_ns);
    std::printf("schema_from_str_upper_allocations: %zu\n", upper_allocations);
    std::printf("schema_from_canonical_name_ns: %.2f\n", canonical_ns);
    std::printf("schema_from_str_mixed_case_ns: %.2f\n", mixed_ns);
    std::printf("schema_registry_is_subtype_of_ifc4_ns: %.2f\n", subtype_ns);
    // Printing the sum gives every lookup result a visible use, so the optimiser cannot drop the
    // loops. It grows with ROUNDS, so compare it only between runs with the same count.
    std::printf("schema_checksum: %zu\n", sink);
    return 0;
}

const tessik::bench::BenchRegistration registration{
    "schema", "[ROUNDS]  ns per type-name lookup, allocations on the upper-case path", run};

} // namespace
