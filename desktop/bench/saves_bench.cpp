// The streamed save against a plain sequential write of the same bytes, both synced to disk.
// Run by hand: `ninja quovix_saves_bench`, then
//   quovix_saves_bench [folder] [MiB]      (default: the system's temporary folder, 512 MiB)
// Prints `name: value` lines:
//   plain_write_mib_per_s      write(2) of 8 MiB chunks into a new file, then fsync
//   streamed_save_mib_per_s    PendingSave: 8 MiB chunks through its buffer, then finish
//                              (flush, fsync, rename onto the target)
//   streamed_vs_plain          the ratio of the two (medians of seven runs each, alternating,
//                              each after a sync); 0.8 or more is the aim
#include "state/save_file/save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t MiB = 1 << 20;
constexpr std::size_t CHUNK = 8 * MiB;
constexpr int RUNS = 7;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool plain_write(const std::filesystem::path& path, const std::vector<std::uint8_t>& chunk,
                 std::size_t chunks) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    for (std::size_t i = 0; i < chunks; ++i) {
        std::size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool streamed_save(const std::filesystem::path& path, const std::vector<std::uint8_t>& chunk,
                   std::size_t chunks) {
    auto save = quovix::save_file::PendingSave::create(path);
    if (!save) return false;
    for (std::size_t i = 0; i < chunks; ++i)
        if (!save->write(chunk)) return false;
    return save->finish().has_value();
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::size_t total_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
    const std::size_t chunks = std::max<std::size_t>(1, total_mib * MiB / CHUNK);
    const double mib = static_cast<double>(chunks * CHUNK) / MiB;

    std::vector<std::uint8_t> chunk(CHUNK);
    std::uint32_t x = 1;
    for (auto& b : chunk) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);

    const auto plain_path = folder / ("quovix-bench-plain-" + std::to_string(::getpid()) + ".bin");
    const auto saved_path = folder / ("quovix-bench-saved-" + std::to_string(::getpid()) + ".bin");
    std::vector<double> plain_rates;
    std::vector<double> streamed_rates;
    // Alternating runs, each going first every other time, so that the disk's state and the
    // page cache weigh on both alike.
    for (int run = 0; run < 2 * RUNS; ++run) {
        const bool plain = (run % 2 == 0) == (run / 2 % 2 == 0);
        const auto& path = plain ? plain_path : saved_path;
        ::sync(); // the previous run's write-back must not land on this one
        const auto start = Clock::now();
        const bool ok =
            plain ? plain_write(path, chunk, chunks) : streamed_save(path, chunk, chunks);
        if (!ok) {
            std::fprintf(stderr, "%s into %s failed\n", plain ? "plain write" : "streamed save",
                         folder.c_str());
            return 1;
        }
        (plain ? plain_rates : streamed_rates).push_back(mib / seconds_since(start));
        std::filesystem::remove(path);
    }
    const double plain = median(plain_rates);
    const double streamed = median(streamed_rates);
    std::printf("size_mib: %.0f\n", mib);
    std::printf("plain_write_mib_per_s: %.1f\n", plain);
    std::printf("streamed_save_mib_per_s: %.1f\n", streamed);
    std::printf("streamed_vs_plain: %.3f\n", streamed / plain);
    return 0;
}
