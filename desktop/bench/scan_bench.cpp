// The scan readers' throughput, printed as `name: value` lines: LAS points per second on a
// generated 10 M-point format-3 file (one decoder thread, chunks of 262,144), and XYZ megabytes
// per second on a generated text file at 1 and 8 pool threads with the resident growth while it
// decodes. Run by hand: `ninja quovix_scan_bench && <build>/desktop/quovix_scan_bench [XYZ_MIB]`
// (XYZ_MIB defaults to 1024). The files are written to the temporary folder and removed.
#include "models/scan_native/decoder.hpp"

#include <tessik/core/worker_pool.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace quovix;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Resident and peak resident kilobytes of this process.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

template <class T>
void put(char* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

void write_las(const fs::path& path, std::uint64_t n) {
    constexpr std::size_t header = 227, length = 34;
    std::ofstream out(path, std::ios::binary);
    char h[header] = {};
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    put<std::uint16_t>(h + 94, header);
    put<std::uint32_t>(h + 96, header);
    h[104] = 3;
    put<std::uint16_t>(h + 105, length);
    put<std::uint32_t>(h + 107, static_cast<std::uint32_t>(n));
    for (int a = 0; a < 3; ++a) put<double>(h + 131 + 8 * a, 0.001);
    out.write(h, header);
    std::vector<char> block(length * 65536);
    for (std::uint64_t i = 0; i < n;) {
        const std::uint64_t m = std::min<std::uint64_t>(65536, n - i);
        for (std::uint64_t k = 0; k < m; ++k) {
            char* r = block.data() + k * length;
            const std::uint64_t p = i + k;
            put<std::int32_t>(r, std::int32_t(p % 100000));
            put<std::int32_t>(r + 4, std::int32_t(p / 100000));
            put<std::int32_t>(r + 8, std::int32_t(p % 977));
            put<std::uint16_t>(r + 12, std::uint16_t(p));
            r[15] = 2;
            for (int c = 0; c < 3; ++c) put<std::uint16_t>(r + 28 + 2 * c, std::uint16_t(p * (c + 1)));
        }
        out.write(block.data(), std::streamsize(m * length));
        i += m;
    }
}

void write_xyz(const fs::path& path, std::size_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::size_t written = 0;
    std::uint64_t row = 0;
    while (written < mib << 20) {
        block.clear();
        for (int k = 0; k < 20000; ++k, ++row) {
            char line[96];
            const int len = std::snprintf(line, sizeof line, "%.3f %.3f %.3f %u %u %u\n",
                                          double(row % 100000) * 0.01, double(row / 100000) * 0.01,
                                          double(row % 977) * 0.001, unsigned(row % 256),
                                          unsigned((row / 3) % 256), unsigned((row / 7) % 256));
            block.append(line, std::size_t(len));
        }
        out.write(block.data(), std::streamsize(block.size()));
        written += block.size();
    }
}

// Decodes the plan on the calling thread (so that a pool limit set around it holds) while a
// consumer thread takes the chunks, and counts the points.
// The highest anonymous resident kilobytes seen after each chunk (the mapped file's pages are
// resident too, but they are the page cache's, not the decoder's).
long anon_peak_kb = 0;

std::uint64_t drain(const scan_native::Plan& plan, std::size_t chunk) {
    auto [sender, receiver] = runtime::channel<scan_native::DecoderItem>(2);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t points = 0;
    anon_peak_kb = 0;
    std::thread consumer([&points, r = std::move(receiver)]() mutable {
        while (auto item = r.recv()) {
            anon_peak_kb = std::max(anon_peak_kb, status_kb("RssAnon:"));
            if (!item->has_value()) {
                std::fprintf(stderr, "decode failed: %s\n", item->error().c_str());
                std::exit(1);
            }
            points += (*item)->size();
        }
    });
    scan_native::run_decoder(plan, chunk, 1, scan_native::Origin{0, 0, 0}, cancel,
                             std::move(sender));
    consumer.join();
    return points;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t xyz_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const fs::path dir = fs::temp_directory_path();
    const std::string stem = "quovix-scan-bench-" + std::to_string(::getpid());

    const fs::path las = dir / (stem + ".las");
    constexpr std::uint64_t LAS_POINTS = 10'000'000;
    write_las(las, LAS_POINTS);
    auto opened = scan_native::las_open(las.string(), 1, {0, 0, 0});
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        const std::uint64_t n = drain(opened->plan, 262144);
        const double rate = double(n) / seconds(Clock::now() - t0);
        best = std::max(best, rate);
    }
    std::printf("las_format3_points_per_s: %.0f\n", best);
    fs::remove(las);

    const fs::path xyz = dir / (stem + ".xyz");
    write_xyz(xyz, xyz_mib);
    const double mb = double(fs::file_size(xyz)) / 1e6;
    std::printf("xyz_file_mb: %.0f\n", mb);
    double rates[2] = {};
    const std::size_t threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        tessik::core::worker_pool::with_thread_limit(threads[t], [&] {
            const auto t0 = Clock::now();
            auto plan = scan_native::ascii_open(xyz.string(), scan_native::ScanFormat::xyz, 1, {0, 0, 0});
            if (!plan) {
                std::fprintf(stderr, "%s\n", plan.error().c_str());
                std::exit(1);
            }
            const auto t1 = Clock::now();
            const long rss0 = status_kb("VmRSS:");
            const long anon0 = status_kb("RssAnon:");
            { std::ofstream("/proc/self/clear_refs") << "5"; } // restart the peak count
            const std::uint64_t n = drain(plan->plan, 262144);
            const auto t2 = Clock::now();
            const long peak = status_kb("VmHWM:");
            rates[t] = mb / seconds(t2 - t1);
            std::printf("xyz_open_mb_per_s_%zu_threads: %.1f\n", threads[t], mb / seconds(t1 - t0));
            std::printf("xyz_decode_mb_per_s_%zu_threads: %.1f\n", threads[t], rates[t]);
            std::printf("xyz_points_%zu_threads: %llu\n", threads[t], (unsigned long long)n);
            std::printf("xyz_decode_resident_growth_mib_%zu_threads: %.1f\n", threads[t],
                        double(peak - rss0) / 1024.0);
            std::printf("xyz_decode_anon_growth_mib_%zu_threads: %.1f\n", threads[t],
                        double(anon_peak_kb - anon0) / 1024.0);
            // One range's chunk per pool thread (a 32 MiB range of these rows holds about 1.08 M
            // points of 24 bytes), the output chunk and two in the channel.
            const double rows_per_range = double(32 << 20) / (mb * 1e6 / double(n));
            std::printf("xyz_decode_expected_chunks_mib_%zu_threads: %.1f\n", threads[t],
                        (double(threads[t]) * rows_per_range * 24 + 3 * 262144.0 * 24) / double(1 << 20));
        });
    }
    std::printf("xyz_decode_ratio_8_to_1: %.2f\n", rates[1] / rates[0]);
    fs::remove(xyz);
    return 0;
}
