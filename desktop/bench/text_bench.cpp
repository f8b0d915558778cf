// The text overlay on the CPU: rasterisation per new glyph (every printable ASCII character at
// sizes 12 to 40 after a reset), then one frame of 1,000 labels with backgrounds and halos (the
// glyphs cached, as from the second frame on) with its vertex count. Figures are medians of a few
// runs in milliseconds (microseconds per glyph).
#include "native_text/atlas.hpp"
#include "native_text/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace quovix::native_text;
using Clock = std::chrono::steady_clock;
constexpr int RUNS = 5;

class DiscardUpload : public GlyphUpload {
public:
    std::size_t bytes = 0;
    void write(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::span<const std::uint8_t> data) override {
        bytes += data.size();
    }
};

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

} // namespace

int main() {
    auto made = Atlas::create();
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    Atlas atlas = std::move(*made);
    DiscardUpload upload;

    std::size_t glyphs = 0;
    const double raster_ms = median_ms([&] {
        atlas.reset();
        glyphs = 0;
        for (std::uint16_t size = 12; size <= 40; size += 4)
            for (char32_t c = 0x21; c < 0x7f; ++c)
                if (atlas.glyph(upload, c, size)) ++glyphs;
    });
    std::printf("text_glyphs_rasterised: %zu\n", glyphs);
    std::printf("text_raster_us_per_glyph: %.3f\n", raster_ms * 1000.0 / double(glyphs));

    std::vector<TextItem> labels;
    for (int i = 0; i < 1000; ++i)
        labels.push_back({.text = "IfcWall #" + std::to_string(1000 + i) + "\nLevel 2",
                          .position = {float(i % 40) * 48.0f, float(i / 40) * 40.0f},
                          .anchor = {0.5f, 1.0f},
                          .size = 13,
                          .color = {1, 1, 1, 1},
                          .padding = {6, 3},
                          .background = std::array<float, 4>{0.1f, 0.1f, 0.1f, 0.8f},
                          .halo = std::array<float, 4>{0, 0, 0, 1},
                          .radius = 4});
    atlas.reset();
    std::size_t vertices = 0;
    build_frame(atlas, upload, 1920, 1080, {0, 0, 1920, 1080}, {}, labels); // fills the cache
    const double flush_ms = median_ms([&] {
        vertices = build_frame(atlas, upload, 1920, 1080, {0, 0, 1920, 1080}, {}, labels).size();
    });
    std::printf("text_flush_1000_labels_vertices: %zu\n", vertices);
    std::printf("text_flush_1000_labels_ms: %.3f\n", flush_ms);
    return 0;
}
