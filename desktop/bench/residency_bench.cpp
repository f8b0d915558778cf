// The residency pieces the per-frame pass leans on: selection over 100,000 entries (it runs every
// frame), spill writes from four packers at once (200 MiB in 256 KiB records), reading them back
// with their checksums, and one reader-thread round trip of 64 records of 1 MiB. Each time is the
// median of a few runs.
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency_reader/reader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_residency;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;
// 200 MiB in 256 KiB records makes 800 records, 200 for each of the four writers. Keep the total
// divisible by both: the division below drops a remainder, while the printed rates use a literal
// 200 MiB.
constexpr std::uint64_t RECORD = 256u << 10;
constexpr std::uint64_t TOTAL = 200u << 20;
constexpr int WRITERS = 4;

// Runs `body` five times and returns the third smallest time. State that `body` fills must be
// reset inside it, and what remains afterwards comes from the last run.
double median_ms(const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// What reading a record back needs besides its length, which is RECORD for each of them.
struct Written {
    std::uint64_t offset;
    std::uint64_t checksum;
};

} // namespace

int main() {
    // The fixed seed gives every start of the program the same items, so times and kept counts can
    // be compared.
    std::mt19937 rng(28);
    std::vector<nr::Item> items(100'000);
    for (nr::Item& item : items) {
        item.bytes = 1024 + rng() % (2u << 20);
        item.visible = rng() % 3 == 0;
        // A visible item is always near; a hidden one is near about half the time, so roughly two
        // thirds of the items are near.
        item.near = item.visible || rng() % 2 == 0;
        item.resident = rng() % 2 == 0;
    }
    std::size_t kept = 0;
    const double select_ms = median_ms([&] {
        kept = 0;
        for (const bool s : nr::select(items, 512u << 20, 64u << 20)) kept += s;
    });
    std::printf("select_100k_ms: %.3f\n", select_ms);
    std::printf("select_100k_kept: %zu\n", kept);

    const std::vector<std::uint8_t> record(RECORD, 0x5a);
    const std::uint64_t per_writer = TOTAL / RECORD / WRITERS;
    std::vector<std::vector<Written>> written(WRITERS);
    // Each thread touches only its own list, so no lock is needed around it. Clearing the list
    // leaves just the last run's offsets for the read pass, though the five runs together write
    // 1000 MiB.
    const auto write_all = [&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < WRITERS; ++w) {
            threads.emplace_back([&, w] {
                written[w].clear();
                for (std::uint64_t r = 0; r < per_writer; ++r) {
                    const std::array<std::span<const std::uint8_t>, 1> parts{record};
                    const auto at = nr::spill_write(parts);
                    // The checksum is computed inside the timed body, so the write figure includes
                    // its cost.
                    if (at) written[w].push_back({*at, nr::checksum(parts)});
                }
            });
        }
        for (auto& t : threads) t.join();
    };
    const double write_ms = median_ms(write_all);
    std::printf("spill_write_200mib_4_writers_ms: %.1f\n", write_ms);
    std::printf("spill_write_mib_per_s: %.0f\n", 200.0 / (write_ms / 1000.0));

    std::uint64_t failures = 0;
    const double read_ms = median_ms([&] {
        // Reset for each run, so the printed count is that of the last run and not a sum over
        // five.
        failures = 0;
        for (const auto& list : written)
            for (const Written& w : list)
                if (!nr::read_checked({w.offset, RECORD, w.checksum})) ++failures;
    });
    std::printf("spill_read_checked_200mib_ms: %.1f\n", read_ms);
    std::printf("spill_read_checked_mib_per_s: %.0f\n", 200.0 / (read_ms / 1000.0));
    std::printf("spill_read_failures: %llu\n", static_cast<unsigned long long>(failures));

    // 64 records of 1 MiB through the reader thread, polled as the pass would each frame.
    const std::vector<std::uint8_t> mib(1u << 20, 0x33);
    std::vector<nr::Request> wanted;
    for (int i = 0; i < 64; ++i) {
        const std::array<std::span<const std::uint8_t>, 1> parts{mib};
        if (const auto at = nr::spill_write(parts))
            wanted.push_back({*at, mib.size(), nr::checksum(parts)});
    }
    auto reader = nr::Reader::create();
    if (!reader) {
        std::printf("reader_error: %s\n", reader.error().c_str());
        return 1;
    }
    std::uint64_t polls = 0;
    const double round_trip_ms = median_ms([&] {
        // One reader serves all five runs; the empty list separates a run's requests from the
        // identical ones of the run before.
        reader->prepare({});
        reader->prepare(wanted);
        // The 200 microsecond sleep is also the resolution: a batch that finishes during a sleep
        // is noticed only after it.
        while (reader->busy()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            reader->prepare(wanted);
            ++polls;
        }
    });
    std::printf("reader_64x1mib_round_trip_ms: %.1f\n", round_trip_ms);
    std::printf("reader_ready_after_round_trip: %zu\n", reader->ready().size());
    return 0;
}
