// The native geometry cache key over a 200 MB model: the whole key (build lock text, switches,
// engine environment and the source bytes hashed in place from a read-only mapping), as the IFC
// loader computes it before every load. The model is the file given as the first argument, else
// a generated 200 MB buffer of IFC-like text. Each figure is the median of five runs.
#include "viewer/native_geometry_cache/key.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ngc = quovix::native_geometry_cache;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;
constexpr std::size_t GENERATED_BYTES = 200'000'000;

std::string generated_model() {
    std::string out;
    out.reserve(GENERATED_BYTES + 128);
    out = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n";
    for (std::size_t id = 1; out.size() < GENERATED_BYTES; ++id)
        out += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(id % 977) +
               ".25," + std::to_string(id % 311) + ".5,0.));\n";
    out.resize(GENERATED_BYTES);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string generated;
    std::string_view source;
    void* mapping = nullptr;
    std::size_t mapped = 0;
    if (argc > 1) {
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        mapped = static_cast<std::size_t>(st.st_size);
        mapping = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (mapping == MAP_FAILED) return 1;
        source = std::string_view(static_cast<const char*>(mapping), mapped);
    } else {
        generated = generated_model();
        source = generated;
    }

    // A first pass pages the file in: the loader hashes a mapping it has just read as well.
    auto warm = ngc::content_key(source, {});
    if (!warm) {
        std::fprintf(stderr, "%s\n", warm.error().message.c_str());
        return 1;
    }
    std::vector<double> seconds;
    for (int i = 0; i < RUNS; ++i) {
        const auto start = Clock::now();
        const auto key = ngc::content_key(source, {});
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!key || *key != *warm) return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("key_source_bytes: %zu\n", source.size());
    std::printf("key_build_lock_bytes: %zu\n", ngc::build_lock_text().size());
    std::printf("key_ms: %.1f\n", median * 1e3);
    std::printf("key_gb_per_s: %.2f\n", static_cast<double>(source.size()) / median / 1e9);
    if (mapping) ::munmap(mapping, mapped);
    return 0;
}
