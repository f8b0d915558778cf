// The whole frame's effects on lavapipe without a window (1280 x 720 offscreen), printed as
// `name: value` lines. Run by hand in a release build: `ninja quovix_frame_effects_bench`, then
// `<build>/desktop/quovix_frame_effects_bench [effects] [wall] [memory]` (no argument: all three).
// LP_NUM_THREADS is 4 unless the caller set it.
//
// The scene is the frame benchmark's grid of 1M triangles of boxes in one batch, seen obliquely.
// `effects`: the steady frame interval of `NativeRenderer::render` (from the start of the call to
// the GPU's end of the frame) of the plain frame (1 sample, no shadows, no ambient occlusion, the
// occluder pass off, everything opaque) against the same frame with one effect on: sun shadows,
// SSAO, every tenth box translucent (drawn by the order-independent transparency where the
// renderer has it, else by the screen door), and the occluder pass with its depth pyramid. The
// variants draw in turns, one frame each per round, so that other load falls on each alike; each
// ratio is printed as the ratio of the medians and as the median of the per-round ratios. The
// frames run with profiling on, so that each variant also prints the GPU milliseconds of its
// timed passes and whether the effect's work was in its frames at all (an effect the renderer
// cannot honour yet prints `_active: 0`, and its ratio measures nothing).
// `wall`: 1M triangles in tiles of 9 x 9 boxes behind a wall across the view, the occluder pass
// on against off (target at most 0.5).
// `memory`: EFFECT_MEMORY of a renderer with shadows and SSAO on and of one with both off, and
// the bytes of the textures the GPU layer holds for each (the large ones by label); the two
// differences should agree within 10 %.
//
// The camera and the sun stand still, so `shadows` draws its map once and reads it after; the
// `shadows_redrawn` variant moves the sun a little before each frame, which redraws the map in
// every frame: the pass's own cost.
//
// Lines (`<v>` = shadows, shadows_redrawn, ssao, oit, hiz):
//   frame_effects_triangles, frame_effects_translucent_boxes
//   frame_effects_plain_ms                             median interval of the plain frame
//   frame_effects_<v>_ms, frame_effects_<v>_over_plain[_paired], frame_effects_<v>_active
//   frame_effects_<v>_gpu_<pass>_ms                    mean GPU time of each timed pass
//   frame_effects_1m_behind_wall_{occlusion,no_occlusion}_ms, ..._occlusion_over_off[_paired]
//   frame_effects_memory_{on,off}_effect_mib, frame_effects_memory_{on,off}_texture_mib
//   frame_effects_memory_effect_difference_mib, frame_effects_memory_texture_difference_mib,
//   frame_effects_memory_effect_over_texture
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/effect_memory.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include "box_grid.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace profile = quovix::native_renderer::profile;
namespace grid = quovix::bench::box_grid;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int ROUNDS = 30;
constexpr int WARM_UP_FRAMES = 3;
constexpr std::uint8_t TRANSLUCENT_ALPHA = 96;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0.0;
    in >> one;
    return one;
}

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.viewport_width = WIDTH;
    return l;
}

// Every tenth box of each batch translucent: its vertices' alpha lowered and its 36 indices
// moved to the transparent range (append_box gives each box 36 vertices and 36 indices in order).
std::uint64_t make_translucent(grid::Mesh& mesh, std::size_t every) {
    std::uint64_t moved = 0;
    for (auto& batch : mesh.batches) {
        std::vector<std::uint32_t> opaque;
        const std::vector<std::uint32_t>& all = batch.indices[0];
        for (std::size_t box = 0; box * 36 < all.size(); ++box) {
            const auto first = all.begin() + std::ptrdiff_t(box * 36);
            const auto last = all.begin() + std::ptrdiff_t(std::min(all.size(), box * 36 + 36));
            if (box % every != every - 1) {
                opaque.insert(opaque.end(), first, last);
                continue;
            }
            for (auto it = first; it != last; ++it)
                batch.vertices[*it].color[3] = TRANSLUCENT_ALPHA;
            batch.indices[1].insert(batch.indices[1].end(), first, last);
            ++moved;
        }
        batch.indices[0] = std::move(opaque);
    }
    return moved;
}

struct Effects {
    bool shadows = false;
    bool ssao = false;
};

std::unique_ptr<nr::NativeRenderer> open_or_exit(Effects effects, const nr::CameraPoseV1& pose) {
    nr::CreateOptions options;
    options.config.antialiasing = "off";
    options.config.shadows_requested = effects.shadows;
    options.config.ssao_requested = effects.ssao;
    options.config.start_pose = pose;
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
    if (!made) {
        std::fprintf(stderr, "no native renderer on lavapipe: %s\n", made.error().c_str());
        std::exit(1);
    }
    return std::move(*made);
}

void add_mesh(nr::NativeRenderer& r, const grid::Mesh& mesh) {
    for (const auto& batch : mesh.batches)
        r.add_batch(nr::batch_intake::upload(r.device(), batch), batch.slots);
    r.device().poll(true);
}

struct Variant {
    std::string name;
    nr::NativeRenderer* renderer = nullptr;
    bool occlusion = false;
    std::vector<double> intervals_ms;
    // What the renderer's own measurements saw: the frame phases and GPU pass times.
    bool oit_phase = false;
    std::array<double, 8> gpu_ms{};
    std::uint32_t gpu_frames = 0;
    // Run before each frame (a change the frame must redraw for), when set.
    std::function<void()> before;

    // One frame, waited for; the GPU profiler's totals read before its 120-frame line resets
    // them.
    void frame() {
        nr::testing::override_hiz_off(!occlusion);
        if (before) before();
        auto done = renderer->render();
        if (!done) {
            std::fprintf(stderr, "render failed: %s\n", done.error().c_str());
            std::exit(1);
        }
        renderer->device().poll(true);
        if (const auto& p = renderer->last_frame_profile())
            for (const auto& [phase, took] : p->phases()) oit_phase = oit_phase || phase == "oit";
        if (const profile::GpuPassProfiler* gpu = renderer->gpu_pass_profiler()) {
            const profile::GpuPassTimes& t = gpu->times();
            if (t.frames > 0 && t.frames < profile::PROFILE_FRAMES) {
                gpu_ms = t.totals;
                gpu_frames = t.frames;
            }
        }
    }
};

Variant variant(std::string name, nr::NativeRenderer* renderer, bool occlusion) {
    Variant v;
    v.name = std::move(name);
    v.renderer = renderer;
    v.occlusion = occlusion;
    return v;
}

void run_rounds(std::span<Variant> variants, int rounds) {
    for (Variant& v : variants)
        for (int i = 0; i < WARM_UP_FRAMES; ++i) v.frame();
    for (Variant& v : variants) v.intervals_ms.clear();
    for (int round = 0; round < rounds; ++round)
        for (Variant& v : variants) {
            const auto started = Clock::now();
            v.frame();
            v.intervals_ms.push_back(millis(Clock::now() - started));
        }
    nr::testing::override_hiz_off(std::nullopt);
}

double paired_ratio(const Variant& a, const Variant& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.intervals_ms.size(), b.intervals_ms.size()); ++i)
        r.push_back(a.intervals_ms[i] / b.intervals_ms[i]);
    return quantile(std::move(r), 0.5);
}

double gpu_pass_ms(const Variant& v, std::uint32_t bit) {
    return v.gpu_frames ? v.gpu_ms[bit] / double(v.gpu_frames) : 0.0;
}

void print_gpu_passes(const Variant& v) {
    for (std::uint32_t bit = 0; bit < profile::GPU_PASSES.size(); ++bit)
        std::printf("frame_effects_%s_gpu_%.*s_ms: %.3f\n", v.name.c_str(),
                    int(profile::GPU_PASSES[bit].size()), profile::GPU_PASSES[bit].data(),
                    gpu_pass_ms(v, bit));
}

void bench_effects(std::uint32_t model) {
    grid::Mesh mesh = grid::make_mesh(model, 1'000'000, 1);
    const nr::CameraPoseV1 pose = grid::pose_for(mesh, WIDTH, HEIGHT);
    std::printf("frame_effects_triangles: %llu\n", static_cast<unsigned long long>(mesh.triangles));
    auto plain = open_or_exit({}, pose);
    auto shadows = open_or_exit({.shadows = true}, pose);
    auto redrawn = open_or_exit({.shadows = true}, pose);
    auto ssao = open_or_exit({.ssao = true}, pose);
    auto hiz = open_or_exit({}, pose);
    auto oit = open_or_exit({}, pose);
    for (nr::NativeRenderer* r : {plain.get(), shadows.get(), redrawn.get(), ssao.get(), hiz.get()})
        add_mesh(*r, mesh);
    grid::Mesh translucent = mesh;
    std::printf("frame_effects_translucent_boxes: %llu\n",
                static_cast<unsigned long long>(make_translucent(translucent, 10)));
    add_mesh(*oit, translucent);

    std::vector<Variant> v(6);
    v[0] = variant("plain", plain.get(), false);
    v[1] = variant("shadows", shadows.get(), false);
    v[2] = variant("ssao", ssao.get(), false);
    v[3] = variant("oit", oit.get(), false);
    v[4] = variant("hiz", hiz.get(), true);
    // The sun a little further each frame: the map is drawn every frame, as when the light or
    // the scene keeps changing; `shadows` keeps the map of its first frame while both stand.
    v[5] = variant("shadows_redrawn", redrawn.get(), false);
    v[5].before = [r = redrawn.get(), hour = 12.0f]() mutable {
        nr::LightingSettings lighting;
        lighting.sun.enabled = true;
        hour = hour >= 13.0f ? 12.0f : hour + 0.05f;
        lighting.sun.hour = hour;
        r->set_lighting(lighting);
    };
    run_rounds(v, ROUNDS);

    const double plain_ms = quantile(v[0].intervals_ms, 0.5);
    std::printf("frame_effects_frames_per_variant: %zu\n", v[0].intervals_ms.size());
    std::printf("frame_effects_load_average_1min: %.2f\n", load_average());
    std::printf("frame_effects_plain_ms: %.2f\n", plain_ms);
    print_gpu_passes(v[0]);
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double ms = quantile(v[i].intervals_ms, 0.5);
        const char* name = v[i].name.c_str();
        std::printf("frame_effects_%s_ms: %.2f\n", name, ms);
        std::printf("frame_effects_%s_over_plain: %.3f\n", name, ms / plain_ms);
        std::printf("frame_effects_%s_over_plain_paired: %.3f\n", name, paired_ratio(v[i], v[0]));
        // Whether the effect's work was in the frame: its pass wrote timestamps, or for the
        // transparency its accumulation phase ran.
        bool active = false;
        if (v[i].name == "shadows" || v[i].name == "shadows_redrawn")
            active = gpu_pass_ms(v[i], profile::gpu_pass::shadows) > 0;
        if (v[i].name == "ssao") active = gpu_pass_ms(v[i], profile::gpu_pass::ao) > 0;
        if (v[i].name == "oit") active = v[i].oit_phase;
        if (v[i].name == "hiz") active = gpu_pass_ms(v[i], profile::gpu_pass::hiz) > 0;
        std::printf("frame_effects_%s_active: %d\n", name, int(active));
        print_gpu_passes(v[i]);
    }
    std::fflush(stdout);
}

// The frame benchmark's wall: 1M triangles in about 1,000 tiles behind a box across the view.
void bench_wall(std::uint32_t model) {
    grid::Mesh mesh = grid::make_tiled_mesh(model, 1'000'000, 9);
    const nr::CameraPoseV1 pose = grid::pose_for(mesh, WIDTH, HEIGHT);
    const float s = float(mesh.side);
    nr::batch_intake::SceneBatch wall;
    wall.model = model;
    const float y = pose.eye[1] + 0.05f * s;
    nr::batch_intake::append_box(wall, {-3 * s, y, -3 * s}, {4 * s, y + 0.01f * s, 4 * s},
                                 {200, 200, 200, 255},
                                 nr::entities::shared_entity_index()->write()->assign_in(
                                     model, std::uint32_t(mesh.triangles / 12 + 1)));
    mesh.batches.push_back(std::move(wall));
    std::printf("frame_effects_1m_behind_wall_batches: %zu\n", mesh.batches.size());
    auto r = open_or_exit({}, pose);
    add_mesh(*r, mesh);
    std::vector<Variant> v(2);
    v[0] = variant("occlusion", r.get(), true);
    v[1] = variant("no_occlusion", r.get(), false);
    run_rounds(v, ROUNDS);
    const double on = quantile(v[0].intervals_ms, 0.5);
    const double off = quantile(v[1].intervals_ms, 0.5);
    std::printf("frame_effects_1m_behind_wall_occlusion_ms: %.2f\n", on);
    std::printf("frame_effects_1m_behind_wall_no_occlusion_ms: %.2f\n", off);
    std::printf("frame_effects_1m_behind_wall_occlusion_over_off: %.3f\n", on / off);
    std::printf("frame_effects_1m_behind_wall_occlusion_over_off_paired: %.3f\n",
                paired_ratio(v[0], v[1]));
    std::fflush(stdout);
}

constexpr double MIB = 1024.0 * 1024.0;

// The bytes of every live texture the layer holds for the device, mip levels and samples
// included, and the labels of the large ones. A handle is a slot number under an 8-bit
// generation, so every generation of each slot is asked for, and the walk stops after a long run
// of empty slots.
struct TextureBytes {
    std::uint64_t total = 0;
    std::vector<std::pair<std::string, std::uint64_t>> large; // over 1 MiB
};

std::optional<nr::gpu::TextureDesc> texture_in_slot(nr::gpu::Device& device, std::uint32_t slot) {
    for (std::uint32_t generation = 1; generation < 256; ++generation)
        if (auto desc = device.describe(nr::gpu::Texture{(generation << 24) | slot})) return desc;
    return std::nullopt;
}

TextureBytes texture_bytes(nr::gpu::Device& device) {
    TextureBytes out;
    std::uint32_t misses = 0;
    for (std::uint32_t slot = 1; misses < 1024 && slot < (1u << 24); ++slot) {
        const auto desc = texture_in_slot(device, slot);
        if (!desc) {
            ++misses;
            continue;
        }
        misses = 0;
        std::uint64_t bytes = 0;
        std::uint64_t w = desc->size.width, h = desc->size.height;
        for (std::uint32_t level = 0; level < std::max(desc->mip_level_count, 1u); ++level) {
            bytes += w * h * desc->size.depth_or_array_layers * desc->sample_count *
                     nr::gpu::texel_size(desc->format);
            w = std::max<std::uint64_t>(w / 2, 1);
            h = std::max<std::uint64_t>(h / 2, 1);
        }
        out.total += bytes;
        if (bytes > std::uint64_t(MIB)) out.large.emplace_back(desc->label, bytes);
    }
    return out;
}

// A renderer made and drawn once: what EFFECT_MEMORY then holds and the layer's texture bytes.
struct MemoryReading {
    double effect_mib = 0.0;
    TextureBytes textures;
};

MemoryReading read_memory(Effects effects, const nr::CameraPoseV1& pose) {
    auto r = open_or_exit(effects, pose);
    (void)r->render();
    r->device().poll(true);
    return {.effect_mib = nr::effect_memory().effects_mib, .textures = texture_bytes(r->device())};
}

void bench_memory() {
    nr::CameraPoseV1 pose;
    pose.eye = {0, -10, 10};
    pose.target = {0, 0, 0};
    pose.projection = nr::CameraProjection::perspective;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {WIDTH, HEIGHT};
    const MemoryReading off = read_memory({}, pose);
    const MemoryReading on = read_memory({.shadows = true, .ssao = true}, pose);
    for (const auto& [name, m] : {std::pair{"off", &off}, std::pair{"on", &on}}) {
        std::printf("frame_effects_memory_%s_effect_mib: %.2f\n", name, m->effect_mib);
        std::printf("frame_effects_memory_%s_texture_mib: %.2f\n", name,
                    double(m->textures.total) / MIB);
        for (const auto& [label, bytes] : m->textures.large)
            std::printf("frame_effects_memory_%s_texture \"%s\" mib: %.2f\n", name, label.c_str(),
                        double(bytes) / MIB);
    }
    // The effects' own share: what turning them on adds, by EFFECT_MEMORY and by the layer.
    const double effect_difference = on.effect_mib - off.effect_mib;
    const double texture_difference =
        (double(on.textures.total) - double(off.textures.total)) / MIB;
    std::printf("frame_effects_memory_effect_difference_mib: %.2f\n", effect_difference);
    std::printf("frame_effects_memory_texture_difference_mib: %.2f\n", texture_difference);
    if (texture_difference > 0.0)
        std::printf("frame_effects_memory_effect_over_texture: %.3f\n",
                    effect_difference / texture_difference);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> parts(argv + 1, argv + argc);
    if (parts.empty()) parts = {"effects", "wall", "memory"};
    const auto wanted = [&](std::string_view p) {
        return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(LAVAPIPE_ICD))
        ::setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 1);
    ::setenv("LP_NUM_THREADS", "4", 0);
    // The frame phases and GPU pass times tell which effects ran.
    profile::testing::override_profiling(true);
    std::printf("lp_num_threads: %s\n", std::getenv("LP_NUM_THREADS"));
    std::printf("width: %u\nheight: %u\n", WIDTH, HEIGHT);
    std::printf("load_average_1min_start: %.2f\n", load_average());
    std::fflush(stdout);

    constexpr std::uint32_t MODEL_EFFECTS = 9201;
    constexpr std::uint32_t MODEL_WALL = 9202;
    if (wanted("effects")) bench_effects(MODEL_EFFECTS);
    if (wanted("wall")) bench_wall(MODEL_WALL);
    if (wanted("memory")) bench_memory();
    std::printf("load_average_1min_end: %.2f\n", load_average());
    return 0;
}
