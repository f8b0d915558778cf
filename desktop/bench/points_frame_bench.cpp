// A generated scan (default 10 M points) through the program's scan loader and into the native
// renderer on lavapipe without a window (1312 x 776, the application layout's viewport), printed
// as `name: value` lines. Run by hand in a release build: `ninja quovix_points_frame_bench`, then
// `quovix_points_frame_bench [POINTS] [DIR]` (DIR, default the temporary folder, holds the LAS
// file and the replay folder; both are removed at the end). LP_NUM_THREADS is 4 unless set.
//
// The scan is a LAS 1.2 file of format 0: a gently waved 400 m x 250 m surface, as the CPU-side
// points bench builds it.
//   load_average, points, las_mib
//   decode_load_ms: the first load (decode, chunks and trees, replay file written alongside),
//     from the call until the loader returns; replay_load_ms the second load of the same file
//     from its sealed replay file; replay_over_decode (target at most 0.5); replay_file_mib
//   still_frame_ms (median of 9 frames, from the start of `render` to the GPU's end of the
//     frame) and still_samples, with the camera standing over the whole scan; moving_frame_ms and
//     moving_samples with the camera turned a little before every frame (the smaller cut, no
//     eye-dome pass), both with 2 px points; the same with 1 px points (`px1_...`, a deeper cut)
//     and with 2 px points and the camera 8 m above the surface (`close_...`)
//   gpu_main_ms_still, gpu_main_ms_moving: the main pass's GPU time as the pass profiler
//     measured it over those frames
#include "base/logging/logging.hpp"
#include "models/native_scan_cache/store.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/load/scan_loader.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quovix;
namespace nr = native_renderer;
namespace profile = native_renderer::profile;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1312;
constexpr std::uint32_t HEIGHT = 776;
constexpr int FRAMES = 9;
constexpr int WARM_UP_FRAMES = 2;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

// The surface's height at (x, y), as the CPU-side bench waves it.
float wave(float x, float y) { return 0.05f * std::sin(x * 0.3f) * std::cos(y * 0.2f); }

// LAS 1.2, format 0, millimetre scale, written in slabs of a million records.
void write_las(const fs::path& path, std::uint64_t total) {
    const std::uint64_t side = std::uint64_t(std::sqrt(double(total) * 1.6));
    std::vector<unsigned char> header(227, 0);
    const auto put = [&](std::size_t at, auto v) { std::memcpy(header.data() + at, &v, sizeof v); };
    std::memcpy(header.data(), "LASF", 4);
    header[24] = 1;
    header[25] = 2;
    put(94, std::uint16_t(227));
    put(96, std::uint32_t(227));
    header[104] = 0;
    put(105, std::uint16_t(20));
    put(107, std::uint32_t(total));
    const double rows = double((total + side - 1) / side);
    const double max[3] = {400.0, 400.0 * rows / double(side), 0.05};
    const double min[3] = {0.0, 0.0, -0.05};
    for (int a = 0; a < 3; ++a) {
        put(131 + 8 * a, 0.001);
        put(155 + 8 * a, 0.0);
        put(179 + 16 * a, max[a]);
        put(187 + 16 * a, min[a]);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<unsigned char> slab;
    for (std::uint64_t i = 0; i < total; ++i) {
        const float x = float(i % side) * 400.0f / float(side);
        const float y = float(i / side) * 400.0f / float(side);
        const std::int32_t r[3] = {std::int32_t(std::lround(x * 1000.0f)),
                                   std::int32_t(std::lround(y * 1000.0f)),
                                   std::int32_t(std::lround(wave(x, y) * 1000.0f))};
        unsigned char record[20] = {};
        std::memcpy(record, r, sizeof r);
        record[15] = 2; // ground
        slab.insert(slab.end(), record, record + 20);
        if (slab.size() >= 20'000'000 || i + 1 == total) {
            out.write(reinterpret_cast<const char*>(slab.data()), std::streamsize(slab.size()));
            slab.clear();
        }
    }
}

struct Loaded {
    std::vector<nr::model_command::Points> points;
    std::string failed;
    double ms = 0.0;
};

// One load of `path` as the load job runs it; the commands drained as they come.
Loaded load(const fs::path& path, std::uint32_t model, bool keep) {
    auto [tx, rx] = runtime::channel<nr::ModelCommand>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Loaded out;
    std::atomic<bool> done = false;
    std::thread drain([&, rx = std::move(rx)]() mutable {
        for (;;) {
            auto command = rx.try_recv();
            if (!command) {
                if (done.load()) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (auto* p = std::get_if<nr::model_command::Points>(&*command)) {
                if (keep) out.points.push_back(std::move(*p));
            } else if (auto* f = std::get_if<nr::model_command::Failed>(&*command)) {
                out.failed = f->message;
            }
        }
    });
    const auto start = Clock::now();
    nr::load::load_scan_into_renderer(path.string(), model, tx, cancel, 1, 1);
    out.ms = millis(Clock::now() - start);
    nr::load::testing::wait_for_cache_threads();
    done = true;
    drain.join();
    return out;
}

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.viewport_width = WIDTH;
    return l;
}

struct Frames {
    double ms = 0.0;
    std::uint64_t samples = 0;
    double gpu_main_ms = 0.0;
};

// The main pass's GPU time so far and the frames it was measured over.
std::pair<double, std::uint32_t> gpu_main(const nr::NativeRenderer& r) {
    const profile::GpuPassProfiler* gpu = r.gpu_pass_profiler();
    if (!gpu) return {0.0, 0};
    return {gpu->times().totals[profile::gpu_pass::main], gpu->times().frames};
}

// FRAMES frames from `pose`; `moving` turns the camera a little before each. The GPU time is
// the difference of the profiler's totals over the measured frames (its window of
// PROFILE_FRAMES frames restarting in between leaves it 0).
Frames frames(nr::NativeRenderer& r, nr::CameraPoseV1 pose, bool moving) {
    std::vector<double> ms;
    std::pair<double, std::uint32_t> gpu_before{};
    const nr::Vec3 target = pose.target;
    const float dx = pose.eye[0] - target[0], dy = pose.eye[1] - target[1];
    for (int i = 0; i < WARM_UP_FRAMES + FRAMES; ++i) {
        if (i == WARM_UP_FRAMES) gpu_before = gpu_main(r);
        if (moving) {
            const float a = 0.002f * float(i + 1);
            pose.eye[0] = target[0] + dx * std::cos(a) - dy * std::sin(a);
            pose.eye[1] = target[1] + dx * std::sin(a) + dy * std::cos(a);
            (void)r.camera_from_pose(pose);
        }
        const auto start = Clock::now();
        auto done = r.render();
        if (!done) {
            std::fprintf(stderr, "render failed: %s\n", done.error().c_str());
            std::exit(1);
        }
        r.device().poll(true);
        if (i >= WARM_UP_FRAMES) ms.push_back(millis(Clock::now() - start));
    }
    const auto gpu_after = gpu_main(r);
    const bool same_window = gpu_after.second > gpu_before.second;
    return {median(ms), r.point_set().drawn_points(),
            same_window ? (gpu_after.first - gpu_before.first) /
                              double(gpu_after.second - gpu_before.second)
                        : 0.0};
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const fs::path dir = fs::path(argc > 2 ? argv[2] : fs::temp_directory_path().string()) /
                         ("quovix-points-frame-bench-" + std::to_string(::getpid()));
    ::setenv("LP_NUM_THREADS", "4", 0);
    ::setenv("QUOVIX_NATIVE_RENDERER", "1", 1);
    ::setenv("QUOVIX_NATIVE_TEST_CACHE_DIR", (dir / "cache").c_str(), 1);
    ::setenv(std::string(profile::FRAME_PROFILE_ENV).c_str(), "1", 1);
    fs::create_directories(dir);
    (void)logging::install(dir / "logs");
    std::printf("load_average: %.2f\n", load_average());
    std::printf("points: %llu\n", (unsigned long long)total);
    const fs::path las = dir / "generated.las";
    write_las(las, total);
    std::printf("las_mib: %.1f\n", double(fs::file_size(las)) / 1048576.0);

    nr::testing::reset_load_state();
    nr::clear_federation_origin();
    Loaded decoded = load(las, 1, true);
    if (!decoded.failed.empty()) {
        std::fprintf(stderr, "the load failed: %s\n", decoded.failed.c_str());
        return 1;
    }
    std::uint64_t replay_bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "cache"))
        if (e.is_regular_file() && e.path().extension() == ".spc") replay_bytes += e.file_size();
    const nr::Origin origin = nr::federation_origin().value_or(nr::Origin{0, 0, 0});
    nr::clear_federation_origin();
    nr::testing::reset_load_state();
    const Loaded replayed = load(las, 2, false);
    if (!replayed.failed.empty()) {
        std::fprintf(stderr, "the replay failed: %s\n", replayed.failed.c_str());
        return 1;
    }
    std::printf("decode_load_ms: %.1f\n", decoded.ms);
    std::printf("replay_load_ms: %.1f\n", replayed.ms);
    std::printf("replay_over_decode: %.3f\n", replayed.ms / decoded.ms);
    std::printf("replay_file_mib: %.1f\n", double(replay_bytes) / 1048576.0);

    nr::CreateOptions options;
    options.config.antialiasing = "off";
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        return 1;
    }
    nr::NativeRenderer& r = **made;
    r.handle_model_command(nr::model_command::Begin{
        .path = las.string(), .epoch = nr::QUEUE_EPOCH.load(), .model_id = 1});
    for (auto& p : decoded.points) r.handle_model_command(std::move(p));
    r.device().poll(true);

    // Over the middle of the scan (in IFC coordinates: the chunks are relative to the origin).
    const float mx = float(200.0 - origin[0]), my = float(125.0 - origin[1]);
    struct View {
        const char* name;
        float distance;
        float point_size;
    };
    for (const View& view : {View{"", 300.0f, 2.0f}, View{"px1_", 300.0f, 1.0f},
                             View{"close_", 8.0f, 2.0f}}) {
        const char* name = view.name;
        const float distance = view.distance;
        r.set_point_style(0, view.point_size);
        nr::CameraPoseV1 pose;
        pose.target = {float(origin[0]) + mx, float(origin[1]) + my, float(origin[2])};
        pose.eye = {pose.target[0] - 0.3f * distance, pose.target[1] - 0.5f * distance,
                    pose.target[2] + 0.8f * distance};
        pose.projection = nr::CameraProjection::perspective;
        pose.vertical_fov_radians = 0.9599311f;
        pose.viewport = {WIDTH, HEIGHT};
        if (auto placed = r.camera_from_pose(pose); !placed) {
            std::fprintf(stderr, "camera_from_pose failed\n");
            return 1;
        }
        const Frames still = frames(r, pose, false);
        const Frames moving = frames(r, pose, true);
        std::printf("%sstill_frame_ms: %.1f\n", name, still.ms);
        std::printf("%sstill_samples: %llu\n", name, (unsigned long long)still.samples);
        std::printf("%sgpu_main_ms_still: %.1f\n", name, still.gpu_main_ms);
        std::printf("%smoving_frame_ms: %.1f\n", name, moving.ms);
        std::printf("%smoving_samples: %llu\n", name, (unsigned long long)moving.samples);
        std::printf("%sgpu_main_ms_moving: %.1f\n", name, moving.gpu_main_ms);
    }
    std::printf("load_average_after: %.2f\n", load_average());
    made->reset();
    logging::uninstall();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
