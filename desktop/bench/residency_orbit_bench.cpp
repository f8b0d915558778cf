// A big model under a GPU byte budget while the camera orbits it: one IFC file loaded through
// the IFC loader into the native renderer on lavapipe without a window (1280 x 720 offscreen),
// with QUOVIX_NATIVE_RENDERER_RESIDENCY at 64 MiB unless the caller set it, then a scripted
// orbit of `render` frames, each frame's residency pass timed from the "res_*" stamps the frame
// leaves in its profile. Printed as `name: value` lines.
//
//   ninja quovix_residency_orbit_bench (release build), then
//   quovix_residency_orbit_bench FILE.ifc [orbit] [reopen] [instancing] [far-levels]
//   (no part named: all four), e.g. with the 200 MB building of tools/synthetic_building:
//   python3 tools/synthetic_building/synthetic_building.py --target-mb 200 /work/perf/syn200.ifc
//
// Parts:
//   orbit       load (instancing and far levels on), then ORBIT_FRAMES frames: two turns about
//               the model while the target climbs from its bottom to its top and back, from a
//               fifth of the fitted distance, so that geometry keeps leaving and entering the
//               view. Resident payload and pinned bytes (the resident payload less the pinned
//               bytes is held to the budget), the CPU time of a frame, each residency phase,
//               "reloadMaxCpuMs", evicted and reloaded bytes per second, read failures, the far
//               levels' triangles, the GPU bytes and the packing time of the load.
//   reopen      the model removed and loaded again into the same renderer: the spill file's size
//               after the first load and after the second (records are never reclaimed).
//   instancing  a load with QUOVIX_NATIVE_RENDERER_INSTANCING=0: the GPU bytes without it.
//   far-levels  a load whose packing makes no far levels: the packing time without them and its
//               ratio to the packing time with them (target at most 1.5).
// The budget is read once per process, so it is set here before anything reads it. LP_NUM_THREADS
// is 4 unless the caller set it.
#include "viewer/native_renderer/load/ifc_loader.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "viewer/native_renderer/packing/packing.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_residency/native_residency.hpp"
#include "viewer/native_residency/spill.hpp"
#include "viewer/native_residency/stats.hpp"
#include "base/runtime/channel.hpp"

#include "base/logging/logging.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace res = quovix::native_residency;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* BUDGET_MIB = "64";
constexpr int ORBIT_FRAMES = 240;
constexpr double MIB = 1024.0 * 1024.0;
constexpr std::array<std::string_view, 9> PHASES = {"res_lod",   "res_items",  "res_select",
                                                    "res_warm",  "res_order",  "res_prepare",
                                                    "res_evict", "res_reload", "res_stats"};
constexpr const char* LEVEL_NAMES[] = {"full", "0.1", "0.3", "0.9", "2.7", "8.1"};

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

void print_u64(const char* name, std::uint64_t value) {
    std::printf("%s: %llu\n", name, static_cast<unsigned long long>(value));
}

void print_ms(const std::string& name, const std::vector<double>& values) {
    std::printf("%s_p50_ms: %.3f\n", name.c_str(), quantile(values, 0.5));
    std::printf("%s_p99_ms: %.3f\n", name.c_str(), quantile(values, 0.99));
    std::printf("%s_max_ms: %.3f\n", name.c_str(),
                values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The spill file's size as the file system has it (0 without a spill file).
std::uint64_t spill_file_bytes() {
    const std::optional<int> fd = res::spill_file();
    struct stat st {};
    if (!fd || ::fstat(*fd, &st) != 0) return 0;
    return std::uint64_t(st.st_size);
}

// The loader's "native load stages: ... packing {} ms (far levels {} ms)" figures of the last
// load in the log.
struct PackingFigures {
    double packing_ms = 0.0;
    double far_levels_ms = 0.0;
};

PackingFigures last_packing_figures() {
    quovix::logging::flush();
    std::ifstream in(quovix::logging::file());
    const std::regex line(
        R"(native load stages: .* packing ([0-9.]+) ms \(far levels ([0-9.]+) ms\))");
    PackingFigures figures;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            figures = {std::stod(m[1].str()), std::stod(m[2].str())};
    }
    return figures;
}

std::unique_ptr<nr::NativeRenderer> open_renderer() {
    nr::layout::Layout layout;
    layout.width = WIDTH;
    layout.height = HEIGHT;
    layout.viewport_width = WIDTH;
    auto made = nr::NativeRenderer::create(nullptr, layout, nr::CreateOptions{});
    if (!made) fail("no native renderer on lavapipe: " + made.error());
    return std::move(*made);
}

struct Load {
    double wall_ms = 0.0;
    std::uint64_t gpu_bytes = 0;
    std::uint64_t triangles = 0;
    std::size_t flat_batches = 0;
    std::size_t instanced_groups = 0;
    PackingFigures packing;
};

// One model loaded as the program's load worker would: the loader on its own thread, its
// commands applied on this one, which is the renderer's.
Load load(nr::NativeRenderer& r, const std::string& path, std::uint32_t model) {
    r.handle_model_command(
        nr::model_command::Begin{.path = path, .epoch = nr::QUEUE_EPOCH.load(), .model_id = model});
    auto [tx, rx] = quovix::runtime::channel<nr::ModelCommand>(2);
    const auto started = Clock::now();
    std::thread loader([&, tx = std::move(tx)]() mutable {
        nr::load::load_ifc_into_renderer(path, model, std::move(tx),
                                         std::make_shared<std::atomic<bool>>(false), false, 2, 0);
    });
    bool ok = false;
    while (auto command = rx.recv()) {
        const bool finished = std::holds_alternative<nr::model_command::Finished>(*command);
        if (const auto* failed = std::get_if<nr::model_command::Failed>(&*command))
            std::fprintf(stderr, "load failed: %s\n", failed->message.c_str());
        const bool last = finished || std::holds_alternative<nr::model_command::Failed>(*command);
        ok = finished;
        r.handle_model_command(std::move(*command));
        if (last) break;
    }
    loader.join();
    r.device().poll(true);
    if (!ok) fail("the load of " + path + " did not finish");
    Load l;
    l.wall_ms = millis(Clock::now() - started);
    if (const auto it = r.models().find(model); it != r.models().end()) {
        l.gpu_bytes = it->second.gpu_bytes;
        l.triangles = it->second.triangles;
    }
    l.flat_batches = r.batches().size();
    l.instanced_groups = r.instanced_groups().size();
    l.packing = last_packing_figures();
    return l;
}

void print_load(const char* tag, const Load& l) {
    std::printf("%s_load_ms: %.0f\n", tag, l.wall_ms);
    std::printf("%s_gpu_bytes: %llu\n", tag, static_cast<unsigned long long>(l.gpu_bytes));
    std::printf("%s_gpu_mib: %.1f\n", tag, double(l.gpu_bytes) / MIB);
    std::printf("%s_triangles: %llu\n", tag, static_cast<unsigned long long>(l.triangles));
    std::printf("%s_flat_batches: %zu\n", tag, l.flat_batches);
    std::printf("%s_instanced_groups: %zu\n", tag, l.instanced_groups);
    std::printf("%s_packing_ms_summed_over_workers: %.0f\n", tag, l.packing.packing_ms);
    std::printf("%s_far_level_generation_ms_summed_over_workers: %.0f\n", tag,
                l.packing.far_levels_ms);
    std::fflush(stdout);
}

// The residency pass's phase durations of one profiled frame, by name.
std::map<std::string_view, double> phase_ms(const nr::profile::FrameProfile& profile) {
    std::map<std::string_view, double> out;
    for (const auto& [name, took] : profile.phases())
        if (name.starts_with("res_")) out[name] = millis(took);
    return out;
}

struct Counters {
    std::uint64_t evicted = 0;
    std::uint64_t reloaded = 0;
    std::uint64_t failures = 0;
    static Counters now() {
        return {res::EVICTED_BYTES.load(), res::RELOADED_BYTES.load(),
                res::RESIDENCY_READ_FAILURES.load()};
    }
};

// Two turns about the model while the target climbs from the bottom of its box to the top and
// back, from a fifth of the fitted distance, pitched 20 degrees down.
void orbit(nr::NativeRenderer& r) {
    const std::optional<nr::camera::Bounds> box = r.scene_box();
    if (!box) fail("the model has no bounds");
    nr::camera::Camera& camera = r.camera_state();
    const float fitted = camera.distance;
    camera.distance = std::max(1.0f, fitted / 5.0f);
    camera.pitch = 0.35f;
    r.set_camera_placed(true);
    const auto lo = box->min;
    const auto hi = box->max;
    std::printf("orbit_frames: %d\n", ORBIT_FRAMES);
    std::printf("orbit_box_m: %.1f x %.1f x %.1f\n", hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    std::printf("orbit_distance_m: %.1f\n", camera.distance);

    std::vector<double> frame_cpu, frame_wall, frame_interval, pass_ms;
    std::map<std::string_view, std::vector<double>> phases;
    std::uint64_t resident_max = 0, pinned_max = 0, over_budget_max = 0;
    std::uint64_t nonresident_max = 0, pending_frames = 0;
    // The pass with the longest reload step and the one with the longest eviction step: how
    // long, how many bytes, which frame.
    struct Slowest {
        double ms = -1.0;
        std::uint64_t bytes = 0;
        int frame = 0;
        void offer(double m, std::uint64_t b, int f) {
            if (m > ms) *this = {m, b, f};
        }
    } slowest_reload, slowest_evict;
    const std::uint64_t budget = res::residency_budget_bytes();
    const Counters before = Counters::now();
    const auto started = Clock::now();
    for (int i = 0; i < ORBIT_FRAMES; ++i) {
        const double t = double(i) / double(ORBIT_FRAMES);
        const double climb = t < 0.5 ? 2.0 * t : 2.0 - 2.0 * t;
        camera.yaw = float(4.0 * std::numbers::pi * t);
        camera.target = {0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]),
                         float(lo[2] + climb * (hi[2] - lo[2]))};

        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        const Counters pass_before = Counters::now();
        auto done = r.render();
        const Counters pass_after = Counters::now();
        const double c2 = thread_cpu_ms();
        const auto t2 = Clock::now();
        if (!done) fail("render failed: " + done.error());
        r.device().poll(true);
        frame_interval.push_back(millis(Clock::now() - t0));

        frame_cpu.push_back(c2 - c0);
        frame_wall.push_back(millis(t2 - t0));
        const std::map<std::string_view, double> pass_phases =
            r.last_frame_profile() ? phase_ms(*r.last_frame_profile())
                                   : std::map<std::string_view, double>{};
        // The pass is the sum of its own phases.
        if (!pass_phases.empty()) {
            double pass = 0.0;
            for (const auto& [name, ms] : pass_phases) pass += ms;
            pass_ms.push_back(pass);
        }
        for (const auto& [name, ms] : pass_phases) phases[name].push_back(ms);
        if (const auto it = pass_phases.find("res_reload"); it != pass_phases.end())
            slowest_reload.offer(it->second, pass_after.reloaded - pass_before.reloaded, i);
        if (const auto it = pass_phases.find("res_evict"); it != pass_phases.end())
            slowest_evict.offer(it->second, pass_after.evicted - pass_before.evicted, i);
        const std::uint64_t resident = res::RESIDENT_PAYLOAD.load();
        const std::uint64_t pinned = r.pinned_bytes();
        resident_max = std::max(resident_max, resident);
        pinned_max = std::max(pinned_max, pinned);
        const std::uint64_t held = resident > pinned ? resident - pinned : 0;
        if (budget > 0 && held > budget) over_budget_max = std::max(over_budget_max, held - budget);
        nonresident_max = std::max(nonresident_max, res::NONRESIDENT_COUNT.load());
        if (r.residency_pending()) ++pending_frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const Counters after = Counters::now();

    std::printf("budget_mib: %.1f\n", double(budget) / MIB);
    std::printf("resident_payload_max_mib: %.2f\n", double(resident_max) / MIB);
    std::printf("resident_payload_end_mib: %.2f\n", double(res::RESIDENT_PAYLOAD.load()) / MIB);
    std::printf("pinned_max_mib: %.2f\n", double(pinned_max) / MIB);
    std::printf("resident_less_pinned_over_budget_max_mib: %.2f\n", double(over_budget_max) / MIB);
    print_u64("nonresident_entries_max", nonresident_max);
    print_u64("frames_with_reads_pending", pending_frames);
    print_ms("frame_cpu", frame_cpu);
    print_ms("frame_wall", frame_wall);
    print_ms("frame_interval_with_gpu", frame_interval);
    print_ms("residency_pass", pass_ms);
    for (std::string_view name : PHASES) print_ms(std::string(name), phases[name]);
    std::printf("slowest_reload_step_ms: %.3f\n", slowest_reload.ms);
    std::printf("slowest_reload_step_mib: %.2f\n", double(slowest_reload.bytes) / MIB);
    std::printf("slowest_reload_step_frame: %d\n", slowest_reload.frame);
    std::printf("slowest_evict_step_ms: %.3f\n", slowest_evict.ms);
    std::printf("slowest_evict_step_mib: %.2f\n", double(slowest_evict.bytes) / MIB);
    std::printf("slowest_evict_step_frame: %d\n", slowest_evict.frame);
    const nlohmann::json stats = res::residency_stats();
    std::printf("reload_max_cpu_ms: %.3f\n", stats.value("reloadMaxCpuMs", 0.0));
    print_u64("reload_max_pages_per_update", stats.value("reloadMaxPagesPerUpdate", 0ull));
    std::printf("orbit_seconds: %.2f\n", seconds);
    std::printf("evicted_mib: %.1f\n", double(after.evicted - before.evicted) / MIB);
    std::printf("reloaded_mib: %.1f\n", double(after.reloaded - before.reloaded) / MIB);
    std::printf("evicted_mib_per_s: %.1f\n",
                double(after.evicted - before.evicted) / MIB / seconds);
    std::printf("reloaded_mib_per_s: %.1f\n",
                double(after.reloaded - before.reloaded) / MIB / seconds);
    std::printf("evicted_mib_per_frame: %.2f\n",
                double(after.evicted - before.evicted) / MIB / ORBIT_FRAMES);
    std::printf("reloaded_mib_per_frame: %.2f\n",
                double(after.reloaded - before.reloaded) / MIB / ORBIT_FRAMES);
    print_u64("read_failures", after.failures - before.failures);
    std::printf("residency_stats: %s\n", stats.dump().c_str());
    std::fflush(stdout);
}

void print_far_levels() {
    for (std::size_t k = 0; k < 6; ++k) {
        std::printf("far_level_triangles_%s: %llu\n", LEVEL_NAMES[k],
                    static_cast<unsigned long long>(nr::packing::FAR_LOD_TRIANGLES[k].load()));
        std::printf("far_level_batches_%s: %llu\n", LEVEL_NAMES[k],
                    static_cast<unsigned long long>(nr::packing::FAR_LOD_PACKETS[k].load()));
    }
}

void reset_far_level_counters() {
    for (std::size_t k = 0; k < 6; ++k) {
        nr::packing::FAR_LOD_TRIANGLES[k].store(0);
        nr::packing::FAR_LOD_PACKETS[k].store(0);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.ifc [orbit] [reopen] [instancing] [far-levels]\n",
                     argv[0]);
        return 2;
    }
    const std::string path = fs::absolute(argv[1]).string();
    if (!fs::is_regular_file(path)) fail("no model at " + path);
    std::vector<std::string> parts(argv + 2, argv + argc);
    if (parts.empty()) parts = {"orbit", "reopen", "instancing", "far-levels"};
    const auto wanted = [&](std::string_view p) {
        return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    // Before anything reads them.
    ::setenv("QUOVIX_NATIVE_RENDERER_RESIDENCY", BUDGET_MIB, 0);
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && fs::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    ::setenv("LP_NUM_THREADS", "4", 0);
    // The pass's phases come from the frame profile.
    ::setenv("QUOVIX_NATIVE_FRAME_PROFILE", "1", 1);
    const fs::path logs =
        fs::temp_directory_path() / ("quovix-residency-orbit-bench-" + std::to_string(::getpid()));
    if (auto installed = quovix::logging::install(logs); !installed)
        fail("cannot open the log: " + installed.error());
    nr::testing::reset_load_state();

    std::printf("model: %s\n", fs::path(path).filename().string().c_str());
    std::printf("model_mb: %.1f\n", double(fs::file_size(path)) / 1e6);
    std::printf("lp_num_threads: %s\n", std::getenv("LP_NUM_THREADS"));
    std::printf("residency_env_mib: %s\n", std::getenv("QUOVIX_NATIVE_RENDERER_RESIDENCY"));
    std::printf("width: %u\nheight: %u\n", WIDTH, HEIGHT);
    std::fflush(stdout);

    std::optional<Load> with_levels;
    if (wanted("orbit") || wanted("reopen")) {
        ::setenv("QUOVIX_NATIVE_RENDERER_INSTANCING", "1", 1);
        auto r = open_renderer();
        reset_far_level_counters();
        with_levels = load(*r, path, 1);
        print_load("instancing_on", *with_levels);
        print_far_levels();
        print_u64("pinned_bytes_after_load", r->pinned_bytes());
        print_u64("spill_file_bytes_after_open", spill_file_bytes());
        if (wanted("orbit")) orbit(*r);
        if (wanted("reopen")) {
            r->handle_model_command(nr::model_command::Remove{.model_id = 1});
            r->device().poll(true);
            print_u64("spill_file_bytes_after_remove", spill_file_bytes());
            const Load again = load(*r, path, 2);
            print_load("reopened", again);
            print_u64("spill_file_bytes_after_reopen", spill_file_bytes());
            print_u64("spill_next_after_reopen", res::SPILL_NEXT.load());
        }
    }
    if (wanted("instancing")) {
        ::setenv("QUOVIX_NATIVE_RENDERER_INSTANCING", "0", 1);
        auto r = open_renderer();
        print_load("instancing_off", load(*r, path, 3));
        ::setenv("QUOVIX_NATIVE_RENDERER_INSTANCING", "1", 1);
    }
    if (wanted("far-levels")) {
        nr::packing::testing::set_far_levels([](const nr::packing::NativeModelBatch&) {
            return std::vector<nr::packing::NativeModelBatch>{};
        });
        auto r = open_renderer();
        const Load without = load(*r, path, 4);
        nr::packing::testing::set_far_levels({});
        print_load("without_far_levels", without);
        if (with_levels && without.packing.packing_ms > 0)
            std::printf("packing_ratio_with_over_without_far_levels: %.2f\n",
                        with_levels->packing.packing_ms / without.packing.packing_ms);
    }
    quovix::logging::uninstall();
    std::error_code ignored;
    fs::remove_all(logs, ignored);
    return 0;
}
