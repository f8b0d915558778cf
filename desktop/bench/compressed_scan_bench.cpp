// Compressed scan decoders on one core: LAZ records per second over plane.laz decoded again and
// again (the decompressor alone, then through the scan decoder into chunks), and E57 points per
// second over bunnyInt32.e57. `ninja quovix_compressed_scan_bench`, then
// `quovix_compressed_scan_bench [POINTCLOUD_DIR]` (default /work/shared/pointclouds).
#include "models/scan_native/decoder.hpp"
#include "models/scan_native/las.hpp"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace sn = quovix::scan_native;
using Clock = std::chrono::steady_clock;

// CPU seconds of this thread or of the whole process: on a shared machine steadier figures than
// the wall clock.
double cpu_seconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Rates {
    double per_s = 0;
    double per_cpu_s = 0; // over the CPU time of both threads, the decoder's and the receiver's
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decodes the plan `rounds` times through run_decoder on this thread's partner and returns the
// points per second (0 on a failure, which is printed).
Rates through_decoder(const sn::Plan& plan, int rounds) {
    std::uint64_t points = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < rounds; ++i) {
        auto [sender, receiver] = quovix::runtime::channel<sn::DecoderItem>(2);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::thread thread(sn::run_decoder, plan, 262144, 1, sn::Origin{0, 0, 0}, cancel,
                           std::move(sender));
        while (auto item = receiver.recv()) {
            if (!item->has_value()) {
                std::printf("error: %s\n", item->error().c_str());
                thread.join();
                return {};
            }
            points += (*item)->size();
        }
        thread.join();
    }
    return {points / seconds_since(start),
            points / (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start)};
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? argv[1] : "/work/shared/pointclouds";
    const std::string plane = (dir / "las" / "plane.laz").string();
    auto header = sn::read_las_header(plane);
    if (!header) {
        std::printf("error: %s\n", header.error().c_str());
        return 1;
    }
    const int rounds = 40;
    std::vector<std::uint8_t> buffer(std::size_t{65536} * header->record_length);
    std::uint64_t records = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    for (int i = 0; i < rounds; ++i) {
        auto reader = sn::open_records(plane, *header);
        if (!reader) {
            std::printf("error: %s\n", reader.error().c_str());
            return 1;
        }
        for (;;) {
            auto got = (*reader)->read(buffer.data(), 65536);
            if (!got || *got == 0) break;
            records += *got;
        }
    }
    std::printf("laz_records_per_s: %.0f\n", records / seconds_since(start));
    std::printf("laz_records_per_cpu_s: %.0f\n", records / (cpu_seconds() - cpu_start));
    auto opened = sn::open_scan(plane, sn::ScanFormat::laz, 1, {0, 0, 0});
    if (opened) {
        const Rates laz = through_decoder(opened->plan, rounds);
        std::printf("laz_points_per_s: %.0f\n", laz.per_s);
        std::printf("laz_points_per_cpu_s: %.0f\n", laz.per_cpu_s);
    }
    const std::string bunny = (dir / "e57" / "bunnyInt32.e57").string();
    auto e57 = sn::open_scan(bunny, sn::ScanFormat::e57, 1, {0, 0, 0});
    if (e57) std::printf("e57_points_per_s: %.0f\n", through_decoder(e57->plan, rounds).per_s);
    else std::printf("e57: %s\n", e57.error().c_str());
    return 0;
}
