// The text overlay on the CPU: rasterisation per new glyph (every printable ASCII character at
// sizes 12 to 40 after a reset), then one frame of 1,000 labels with backgrounds and halos (the
// glyphs cached, as from the second frame on) with its vertex count, and the choice and layout
// of 5,000 element labels measured by the atlas as the frame measures them. Figures are medians
// of a few runs in milliseconds (microseconds per glyph), the labels' as percentiles.
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/labels/element_labels.hpp"
#include "viewer/native_text/atlas.hpp"
#include "viewer/native_text/frame_records.hpp"
#include "viewer/native_text/overlay.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <unordered_map>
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

// 5,000 labelled elements on a 100 x 50 grid over a 1920 x 1080 view, a few selected, laid out
// with the overlay's own item bounds.
void element_labels(const Atlas& atlas) {
    namespace nr = quovix::native_renderer;
    nr::camera::Camera camera;
    camera.yaw = -std::numbers::pi_v<float> / 2.0f;
    camera.pitch = 0.3f;
    camera.distance = 80.0f;
    const nr::interaction::Screen screen{camera.view_projection(1920.0f / 1080.0f), 0.0f, 0.0f,
                                         1920.0f, 1080.0f};
    std::vector<nr::LabelSpec> labels;
    std::unordered_map<std::uint32_t, nr::Vec3> centres;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        centres.emplace(i + 1, nr::Vec3{float(i % 100) * 0.6f - 30.0f,
                                        float(i / 100) * 0.4f - 10.0f, float(i % 7) * 0.5f});
        labels.push_back({1, i + 1, "Wall " + std::to_string(i + 1)});
    }
    nr::labels::LabelScene scene;
    scene.slot_of = [&](std::uint32_t, std::uint32_t id) -> std::optional<std::uint32_t> {
        return centres.contains(id) ? std::optional(id) : std::nullopt;
    };
    scene.centre = [&](std::uint32_t slot) -> std::optional<nr::Vec3> { return centres.at(slot); };
    scene.hidden = [](std::uint32_t) { return false; };
    scene.flagged = [](std::uint32_t slot) { return slot % 997 == 0; };
    scene.screen = screen;
    scene.eye = camera.eye();
    const nr::labels::ItemBounds bounds = [&atlas](const nr::native_text::TextItem& item) {
        const Rect4 b = item_bounds(from_frame(item), atlas);
        return nr::native_labels::Rect{b[0], b[1], b[2], b[3]};
    };
    std::vector<double> us;
    std::size_t shown = 0;
    for (int run = 0; run < 200; ++run) {
        const auto start = Clock::now();
        shown = nr::labels::label_items(labels, scene, {}, 1.0f, bounds).size();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("label_items_atlas_labels: 5000\nlabel_items_atlas_shown: %zu\n", shown);
    quovix::bench::report_percentiles("label_items_atlas", us);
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
    // As the renderer does: one vertex list kept from frame to frame; the first frame fills the
    // glyph cache.
    std::vector<TextVertex> list;
    build_frame(list, atlas, upload, 1920, 1080, {0, 0, 1920, 1080}, {}, labels);
    const double flush_ms = median_ms([&] {
        build_frame(list, atlas, upload, 1920, 1080, {0, 0, 1920, 1080}, {}, labels);
    });
    const std::size_t vertices = list.size();
    std::printf("text_flush_1000_labels_vertices: %zu\n", vertices);
    std::printf("text_flush_1000_labels_ms: %.3f\n", flush_ms);

    element_labels(atlas);
    return 0;
}
