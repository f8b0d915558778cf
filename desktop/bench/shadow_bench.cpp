// The sun shadows' cost in the native renderer's frame on lavapipe without a window (1280 x 720
// offscreen), printed as `name: value` lines. Run by hand in a release build: `ninja
// quovix_shadow_bench`, then `<build>/desktop/quovix_shadow_bench`.
// LP_NUM_THREADS is 4 unless the caller set it.
//
// The scene is 1M triangles: a square grid of boxes (12 triangles each, heights 0.5 to 2.5) in
// one batch, seen obliquely in perspective so that it fills the view, as the frame benchmark
// draws it. Two renderers on one process draw it, one with shadows on (a 2048 map) and one with
// them off, in turns, one frame each per round, so that other load on the machine falls on both
// alike. A frame's interval runs from the start of `render` to the GPU's end of that frame.
//
// Lines:
//   shadow_1m_triangles                      the mesh
//   shadow_1m_off_ms, shadow_1m_on_ms        median frame intervals
//   shadow_1m_on_over_off[_paired]           their ratio, of the medians and per round
//   shadow_1m_on_4096_ms, shadow_1m_on_4096_over_off_paired   the same with a 4096 map
//   shadow_load_average                      the machine's one-minute load when it ended
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/renderer_settings/store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1280;
constexpr std::uint32_t HEIGHT = 720;
constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr std::uint32_t MODEL = 9100;
constexpr int ROUNDS = 20;
constexpr int WARM_UP_FRAMES = 3;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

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

nr::layout::Layout bench_layout() {
    nr::layout::Layout l;
    l.width = WIDTH;
    l.height = HEIGHT;
    l.viewport_width = WIDTH;
    return l;
}

// Boxes of 0.7 x 0.7 and heights 0.5 to 2.5 on a unit pitch, one slot each.
struct Mesh {
    nr::batch_intake::SceneBatch batch;
    std::uint64_t triangles = 0;
    std::uint32_t side = 0;
};

Mesh make_mesh(std::uint64_t triangles) {
    Mesh mesh;
    mesh.batch.model = MODEL;
    const std::uint64_t boxes = (triangles + 11) / 12;
    mesh.triangles = boxes * 12;
    mesh.side = std::uint32_t(std::ceil(std::sqrt(double(boxes))));
    auto index = nr::entities::shared_entity_index();
    auto writer = index->write();
    for (std::uint64_t i = 0; i < boxes; ++i) {
        const float x = float(i % mesh.side);
        const float y = float(i / mesh.side);
        const std::uint32_t hash = std::uint32_t(i) * 2654435761u;
        const float h = 0.5f + 2.0f * float(hash >> 24) / 255.0f;
        nr::batch_intake::append_box(mesh.batch, {x, y, 0.0f}, {x + 0.7f, y + 0.7f, h},
                                     {std::uint8_t(90 + (hash >> 26)), 140, 190, 255},
                                     writer->assign_in(MODEL, std::uint32_t(i + 1)));
    }
    return mesh;
}

nr::CameraPoseV1 pose_for(const Mesh& mesh) {
    const float s = float(mesh.side);
    nr::CameraPoseV1 pose;
    pose.target = {0.5f * s, 0.5f * s, 0.5f};
    pose.eye = {0.5f * s - 0.25f * s, 0.5f * s - 0.62f * s, 0.55f * s};
    pose.projection = nr::CameraProjection::perspective;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {WIDTH, HEIGHT};
    return pose;
}

std::unique_ptr<nr::NativeRenderer> open_renderer(bool shadows, std::uint32_t resolution,
                                                  const Mesh& mesh) {
    nr::CreateOptions options;
    options.config.shadows_requested = shadows;
    options.config.shadow_resolution = resolution;
    options.config.lighting = nr::gpu::LightingSettings::environment("neutral", {}, 1.0f, 0.53f);
    options.config.start_pose = pose_for(mesh);
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
    if (!made) {
        std::fprintf(stderr, "renderer: %s\n", made.error().c_str());
        std::exit(1);
    }
    std::unique_ptr<nr::NativeRenderer> r = std::move(*made);
    r->add_batch(nr::batch_intake::upload(r->device(), mesh.batch), mesh.batch.slots);
    return r;
}

struct Variant {
    std::string name;
    std::unique_ptr<nr::NativeRenderer> renderer;
    std::vector<double> intervals_ms;
};

void frame(Variant& v) {
    const auto started = Clock::now();
    if (auto done = v.renderer->render(); !done) {
        std::fprintf(stderr, "render failed: %s\n", done.error().c_str());
        std::exit(1);
    }
    v.renderer->device().poll(true);
    v.intervals_ms.push_back(millis(Clock::now() - started));
}

double paired(const Variant& a, const Variant& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.intervals_ms.size(), b.intervals_ms.size()); ++i)
        r.push_back(a.intervals_ms[i] / b.intervals_ms[i]);
    return median(std::move(r));
}

} // namespace

int main() {
    if (!std::filesystem::exists(LAVAPIPE_ICD)) {
        std::fprintf(stderr, "lavapipe is not installed\n");
        return 1;
    }
    setenv("VK_ICD_FILENAMES", LAVAPIPE_ICD, 0);
    setenv("LP_NUM_THREADS", "4", 0);

    const Mesh mesh = make_mesh(1'000'000);
    std::vector<Variant> variants;
    variants.push_back({"off", open_renderer(false, 2048, mesh), {}});
    variants.push_back({"on", open_renderer(true, 2048, mesh), {}});
    variants.push_back({"on_4096", open_renderer(true, 4096, mesh), {}});
    for (Variant& v : variants) {
        for (int i = 0; i < WARM_UP_FRAMES; ++i) frame(v);
        v.intervals_ms.clear();
    }
    for (int round = 0; round < ROUNDS; ++round)
        for (Variant& v : variants) frame(v);

    const Variant& off = variants[0];
    const Variant& on = variants[1];
    const Variant& on_4096 = variants[2];
    std::printf("shadow_1m_triangles: %llu\n", static_cast<unsigned long long>(mesh.triangles));
    std::printf("shadow_1m_off_ms: %.2f\n", median(off.intervals_ms));
    std::printf("shadow_1m_on_ms: %.2f\n", median(on.intervals_ms));
    std::printf("shadow_1m_on_over_off: %.3f\n",
                median(on.intervals_ms) / median(off.intervals_ms));
    std::printf("shadow_1m_on_over_off_paired: %.3f\n", paired(on, off));
    std::printf("shadow_1m_on_4096_ms: %.2f\n", median(on_4096.intervals_ms));
    std::printf("shadow_1m_on_4096_over_off_paired: %.3f\n", paired(on_4096, off));
    std::printf("shadow_load_average: %.2f\n", load_average());
    return 0;
}
