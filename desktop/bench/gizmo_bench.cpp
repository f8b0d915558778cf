// The view cube's CPU side: the label font opened, the label sheet rendered (what a change of
// interface language costs, once), and one frame's widget pass recorded on the recording GPU
// fake with its uniform bytes. Figures are medians of a few runs in milliseconds (microseconds
// per frame).
#include "system/gpu/fake.hpp"
#include "viewer/native_gizmo/gpu.hpp"
#include "viewer/native_gizmo/sheet.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace quovix;
constexpr int RUNS = 7;

// Binds the shared helper to RUNS, so that the three figures below rest on the same number of
// runs.
double median_ms(const std::function<void()>& body) {
    return quovix::bench::median_ms(RUNS, body);
}

} // namespace

int main() {
    const double open_ms = median_ms([] { (void)native_gizmo::sheet_font(); });
    // The timed opens drop their result; this one is kept for the sheet and checked for failure.
    auto font = native_gizmo::sheet_font();
    if (!font) {
        std::fprintf(stderr, "%s\n", font.error().c_str());
        return 1;
    }
    std::uint8_t language = native_gizmo::ENGLISH;
    const double sheet_ms = median_ms([&] {
        (void)native_gizmo::render_sheet(*font, language);
        // The next run renders another language. The value wraps at 7, so seven runs in a row
        // cover 0 to 6 once each.
        language = std::uint8_t((language + 1) % 7);
    });

    gpu::Device device =
        gpu::fake::create_instance().request_adapter({}).value().request_device({}).value();
    gpu::Queue queue = device.queue();
    auto gizmo = native_gizmo::Gpu::create(device, queue, gpu::TextureFormat::bgra8_unorm_srgb);
    if (!gizmo) {
        std::fprintf(stderr, "%s\n", gizmo.error().c_str());
        return 1;
    }
    // Makes a 1400 x 900 attachment in the format given. The colour one has to match the format
    // passed to Gpu::create.
    const auto view = [&](gpu::TextureFormat format) {
        return device.create_view(
            device.create_texture({.label = "target",
                                   .size = {1400, 900, 1},
                                   .format = format,
                                   .usage = gpu::TextureUsage::render_attachment}));
    };
    const gpu::TextureView target = view(gpu::TextureFormat::bgra8_unorm_srgb);
    const gpu::TextureView depth = view(gpu::TextureFormat::depth32_float);
    constexpr int FRAMES = 1000;
    // The journal may already hold writes from the set-up, so its length is noted before the
    // frames.
    const std::size_t written_before = gpu::fake::journal(device)->buffer_writes.size();
    const double frames_ms = median_ms([&] {
        // One run records 1000 frames, and the loop index varies the arguments from frame to
        // frame.
        for (int i = 0; i < FRAMES; ++i) {
            gpu::CommandEncoder encoder = device.create_command_encoder();
            gizmo->draw(queue, encoder, target, depth, {1300, 800, 76}, {12, 800, 76}, 1.0f,
                        0.001f * float(i), 0.5f, std::uint8_t(i % 6), true, true);
            (void)encoder.finish();
        }
    });
    const auto& writes = gpu::fake::journal(device)->buffer_writes;
    // The size of the last buffer write, or zero if the frames wrote nothing.
    const std::size_t frame_bytes = writes.size() > written_before ? writes.back().data.size() : 0;

    std::printf("gizmo font open ms: %.2f\n", open_ms);
    std::printf("gizmo sheet render ms: %.3f\n", sheet_ms);
    // The time of a run in ms times 1000 is in microseconds, then split over the frames: 5 ms for
    // 1000 frames is 5 us each.
    std::printf("gizmo frame record us: %.2f\n", frames_ms * 1000.0 / FRAMES);
    std::printf("gizmo frame uniform bytes: %zu\n", frame_bytes);
    return 0;
}
