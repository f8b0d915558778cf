// content-hash FILE: throughput of ContentHash over a file's bytes and over f32 arrays, and of
// GlobalId minting.
#include "bench_registry.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "tessik/core/guid.hpp"
#include "tessik/core/hash.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(std::span<const std::string> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: tessik-bench content-hash FILE\n");
        return 2;
    }
    // Holds the bytes for all three measurements. It is filled before any clock starts, so reading
    // the disk is not part of a figure.
    std::string bytes;
    if (!tessik::bench::read_whole_file(args[0], bytes)) return 1;

    auto start = std::chrono::steady_clock::now();
    const auto digest = tessik::core::hash::ContentHash().write(bytes).finish();
    const double bytes_s = seconds_since(start);

    // The file's bytes seen as f32 values, written in arrays of 300 as mesh positions would be.
    std::vector<float> values(bytes.size() / 4);
    // Each float is the number in the first byte of its group of four, not the group's bit
    // pattern, so no NaN can arise. Up to three bytes left at the end are dropped.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(bytes[i * 4]);
    start = std::chrono::steady_clock::now();
    tessik::core::hash::ContentHash arrays;
    // 700 values go in as slices of 300, 300 and 100; the min keeps the last subspan within the
    // array.
    for (std::size_t i = 0; i < values.size(); i += 300)
        arrays.write_f32s(std::span<const float>(values).subspan(
            i, std::min<std::size_t>(300, values.size() - i)));
    const auto digest_f32 = arrays.finish();
    const double f32_s = seconds_since(start);

    constexpr int MINTS = 100000;
    start = std::chrono::steady_clock::now();
    std::size_t check = 0;
    // The time per mint includes building the decimal string. Summing one character of each result
    // keeps the calls in use.
    for (int i = 0; i < MINTS; ++i)
        check +=
            static_cast<unsigned char>(tessik::core::guid::deterministic(std::to_string(i))[5]);
    const double mint_s = seconds_since(start);

    const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    std::printf("bytes: %zu\n", bytes.size());
    std::printf("hash_bytes_mib_per_s: %.1f\n", bytes_s > 0 ? mib / bytes_s : 0.0);
    std::printf("hash_f32_mib_per_s: %.1f\n", f32_s > 0 ? mib / f32_s : 0.0);
    std::printf("deterministic_ns_each: %.1f\n", mint_s * 1e9 / MINTS);
    // Printing a mix of all three results gives the timed work a visible effect, so an optimiser
    // cannot drop it as unused.
    std::printf("digest_low_bits: %u\n",
                static_cast<unsigned>(digest ^ digest_f32 ^ check) & 0xFFFFu);
    return 0;
}

const tessik::bench::BenchRegistration registration("content-hash", "FILE", run);

} // namespace
