// The marquee over the whole viewport of a real model, on lavapipe without a window (1312 x 776
// offscreen, the viewport the whole surface): `ninja quovix_marquee_bench`, then
// `quovix_marquee_bench [FILE.ifc ...]` by hand in a release build. LP_NUM_THREADS is 4 unless
// the caller set it.
//
// Each model (IfcOpenHouse and the 20 MB synthetic building unless files are named) is loaded
// through the test bridge into the renderer, the camera fitted; then a drag from corner to
// corner goes through the renderer's pointer offering in marquee mode, as a crossing (right to
// left) and as a window (left to right): the entity state brought up to date, the picking pass
// over the viewport, the window's corner test, the slots mapped to elements.
//
// Lines, per model (prefix model<N>_):
//   triangles, elements             what the load gave
//   frame_ms                        median of one frame (render, then the wait for the GPU)
//   crossing_ms, window_ms          medians of a whole-viewport release
//   picked, enclosed                the elements the picking pass saw, and of them those the
//                                   window encloses
#include "../tests/support/packing_bridge.hpp"
#include "model_files.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1312;
constexpr std::uint32_t HEIGHT = 776;
constexpr int ROUNDS = 15;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
}

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.scale = 1.0f;
    l.viewport_width = WIDTH;
    return l;
}

// The load's model commands, kept for the renderer to take on this thread.
std::thread collecting(quovix::runtime::Receiver<nr::ModelCommand> rx,
                       std::vector<nr::ModelCommand>& out) {
    return std::thread([rx = std::move(rx), &out]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv())
            out.push_back(std::move(*command));
    });
}

void press(nr::NativeRenderer& r, bool pressed, float x, float y) {
    r.pointer_input(nr::NativeInput{nr::NativeInput::Button{0, pressed, false, x, y}});
}

double drag(nr::NativeRenderer& r, float x0, float y0, float x1, float y1) {
    press(r, true, x0, y0);
    nr::NativeInput::Motion m;
    m.left = true;
    m.x = x1;
    m.y = y1;
    r.pointer_input(nr::NativeInput{m});
    const auto t = Clock::now();
    press(r, false, x1, y1);
    return ms_since(t);
}

int bench_model(const fs::path& path, std::uint32_t model_id, const char* prefix) {
    const std::string bytes = quovix::bench::read_file(path);
    if (bytes.empty()) {
        std::printf("%sskipped: %s not found\n", prefix, path.string().c_str());
        return 0;
    }
    std::vector<nr::ModelCommand> commands;
    std::thread keeper = collecting(nr::protocol::replace_model_channel(), commands);
    quovix::test_support::BridgeOptions options;
    options.path = path.string();
    options.model_id = model_id;
    options.wait_done = false;
    const auto run = quovix::test_support::load_through_bridge(bytes, options);
    nr::protocol::clear_channels();
    keeper.join();
    if (!run || run->report.failure) {
        std::fprintf(stderr, "%sload failed: %s\n", prefix,
                     !run ? run.error().c_str() : run->report.failure->c_str());
        return 1;
    }

    nr::CreateOptions create;
    create.config.unlit = true;
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(create));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        return 1;
    }
    nr::NativeRenderer& r = **made;
    for (nr::ModelCommand& c : commands) r.handle_model_command(std::move(c));
    r.handle_tool(5, 0); // fit
    r.handle_tool(0, nr::tools::MODE_MARQUEE);

    const auto frame = [&r] {
        const auto t = Clock::now();
        if (auto done = r.render(); !done) std::fprintf(stderr, "render failed\n");
        r.device().poll(true);
        return ms_since(t);
    };
    frame();
    std::vector<double> frames, crossing, window;
    for (int i = 0; i < ROUNDS; ++i) {
        frames.push_back(frame());
        crossing.push_back(drag(r, WIDTH - 1.0f, 1.0f, 1.0f, HEIGHT - 1.0f));
        window.push_back(drag(r, 1.0f, 1.0f, WIDTH - 1.0f, HEIGHT - 1.0f));
    }
    const auto picked = r.pick_rect(0, 0, WIDTH, HEIGHT);
    std::uint64_t triangles = 0;
    for (const nr::BatchGeometry& b : r.scene_geometry().batches) triangles += b.triangle_count();
    std::printf("%sfile: %s\n", prefix, path.string().c_str());
    std::printf("%striangles: %llu\n", prefix, static_cast<unsigned long long>(triangles));
    std::printf("%selements: %llu\n", prefix, static_cast<unsigned long long>(r.entity_count()));
    std::printf("%sframe_ms: %.3f\n", prefix, median(frames));
    std::size_t enclosed = 0;
    if (picked)
        for (const nr::Slot slot : *picked)
            enclosed += r.marquee_encloses(slot, {1.0f, 1.0f}, {WIDTH - 1.0f, HEIGHT - 1.0f});
    std::printf("%spicked: %zu\n", prefix, picked ? picked->size() : std::size_t{0});
    std::printf("%senclosed: %zu\n", prefix, enclosed);
    std::printf("%scrossing_ms: %.3f\n", prefix, median(crossing));
    std::printf("%swindow_ms: %.3f\n", prefix, median(window));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("LP_NUM_THREADS", "4", 0);
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        files.push_back(fs::path(QUOVIX_SOURCE_DIR) /
                        "../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc");
        files.push_back(quovix::bench::generated_building());
    }
    int failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string prefix = "model" + std::to_string(i + 1) + "_";
        failed |= bench_model(files[i], std::uint32_t(i + 1), prefix.c_str());
    }
    return failed;
}
