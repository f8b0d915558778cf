// The renderer thread's loop on this machine: its CPU time while the viewer is idle, and how
// long a camera pose takes to come back, idle and while frames are being drawn. The renderer is
// the native renderer with an empty scene; with a display it presents on lavapipe in a 1400 x
// 900 window, without one on the GPU layer's recording fake. Run by hand: `ninja
// quovix_renderer_thread_bench`, then `quovix_renderer_thread_bench [idle seconds]` (default 5),
// under `xvfb-run -a` for the window. Prints `name: value` lines:
//   renderer_backend                 "lavapipe" or "fake"
//   renderer_idle_cpu_percent        the thread's CPU time over wall time, idle (% of a core)
//   camera_pose_idle_p50_ms, _p99_ms the reply time of camera_pose_get while idle (one read
//                                    every 150 ms, each finding the loop waiting)
//   camera_pose_drawing_p50_ms, _p99_ms  the same while frames are drawn back to back
//   drawing_fps                      frames presented per second meanwhile
#include "system/gpu/fake.hpp"
#include "app/eula/eula.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "system/platform/surface.hpp"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace nr = quovix::native_renderer;
using namespace quovix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Reply times of `count` pose reads, one every `spacing`; nothing when a read fails.
std::optional<std::vector<double>> pose_times(int count, std::chrono::milliseconds spacing) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(spacing);
        const auto t0 = Clock::now();
        auto pose = nr::api::camera_pose_get();
        const auto t1 = Clock::now();
        if (!pose) {
            std::fprintf(stderr, "camera pose failed: %s\n", pose.error().c_str());
            return std::nullopt;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(icd)) {
        ::setenv("VK_ICD_FILENAMES", icd, 0);
        ::setenv("LP_NUM_THREADS", "2", 0);
    }
    std::string pattern = (fs::temp_directory_path() / "quovix-thread-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path scratch = pattern;
    fs::create_directories(scratch / "config");
    eula::init_flag_store(scratch / "config");

    nr::layout::Layout layout{.width = 1400,
                              .height = 900,
                              .top = 48,
                              .bottom = 32,
                              .advice = 44,
                              .scale = 1.0f,
                              .left = 44,
                              .viewport_width = 1312,
                              .right = 44};
    std::optional<platform::linux::StandInWindow> window;
    platform::linux::NativeWindow native{};
    nr::device::OpenOptions options;
    if (std::getenv("DISPLAY")) {
        if (auto opened = platform::linux::StandInWindow::open(layout.width, layout.height)) {
            window.emplace(std::move(*opened));
            native = window->native();
        }
    }
    if (!window) {
        options.create_instance =
            [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
            return gpu::fake::create_instance();
        };
    }

    nr::thread::Start start;
    start.render_inbox = nr::protocol::open_render_channel();
    start.model_inbox = nr::protocol::replace_model_channel();
    start.layout = layout;
    start.hooks.create_renderer = [&](const nr::layout::Layout& l)
        -> std::expected<std::unique_ptr<nr::RendererOps>, std::string> {
        nr::CreateOptions create;
        create.open = options;
        auto made = nr::NativeRenderer::create(window ? &native : nullptr, l, std::move(create));
        if (!made) return std::unexpected(std::move(made.error()));
        return std::unique_ptr<nr::RendererOps>(std::move(*made));
    };
    std::atomic<bool> failed{false};
    start.hooks.show_start_error = [&](const std::string& message) {
        std::fprintf(stderr, "renderer stopped: %s\n", message.c_str());
        failed = true;
    };
    start.hooks.fall_back_to_webview = start.hooks.show_start_error;

    std::thread renderer(
        [start = std::move(start)]() mutable { nr::thread::body(std::move(start)); });
    clockid_t cpu_clock{};
    pthread_getcpuclockid(renderer.native_handle(), &cpu_clock);

    const auto deadline = Clock::now() + 30s;
    while (nr::PRESENTED_FRAMES.load() == 0 && !failed && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (nr::PRESENTED_FRAMES.load() == 0) {
        std::fprintf(stderr, "no frame was presented\n");
        (void)nr::api::send_render(nr::command::Shutdown{});
        renderer.join();
        return 1;
    }
    std::printf("renderer_backend: %s\n", window ? "lavapipe" : "fake");

    std::this_thread::sleep_for(500ms);
    const double cpu0 = cpu_seconds(cpu_clock);
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu1 = cpu_seconds(cpu_clock);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    std::printf("renderer_idle_cpu_percent: %.3f\n", 100.0 * (cpu1 - cpu0) / wall);

    int status = 0;
    // Every command asks for a frame, so the reads are spaced beyond a frame's time: each one
    // finds the loop waiting.
    if (auto idle = pose_times(60, 150ms)) {
        std::printf("camera_pose_idle_p50_ms: %.3f\n", percentile(*idle, 0.50));
        std::printf("camera_pose_idle_p99_ms: %.3f\n", percentile(*idle, 0.99));
    } else {
        status = 1;
    }

    // Back-to-back frames: every command asks for one, and one arrives every millisecond.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            (void)nr::api::send_render(nr::command::RefreshWelcome{});
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::uint64_t frames0 = nr::PRESENTED_FRAMES.load();
    const auto draw0 = Clock::now();
    auto drawing = pose_times(200, 5ms);
    const double draw_s = std::chrono::duration<double>(Clock::now() - draw0).count();
    const std::uint64_t frames = nr::PRESENTED_FRAMES.load() - frames0;
    feeding = false;
    feeder.join();
    if (drawing) {
        std::printf("camera_pose_drawing_p50_ms: %.3f\n", percentile(*drawing, 0.50));
        std::printf("camera_pose_drawing_p99_ms: %.3f\n", percentile(*drawing, 0.99));
        std::printf("drawing_fps: %.1f\n", static_cast<double>(frames) / draw_s);
    } else {
        status = 1;
    }

    (void)nr::api::send_render(nr::command::Shutdown{});
    renderer.join();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
