// The native viewport's picks on lavapipe without a window (1312 x 776 offscreen, the viewport
// the whole surface), printed as `name: value` lines: `ninja quovix_pick_bench`, then run it by
// hand in a release build. LP_NUM_THREADS is 4 unless the caller set it.
//
// The scene is a square grid of 100k triangles of boxes (one slot a box) in one batch, on the
// GPU and in the CPU scene, seen obliquely so that it fills the view. A click pick (`pick_at`,
// one entity-id pass and a 256-byte readback) is set against one frame (`render`, then the
// wait for the GPU), alternating; the GPU rectangle pick of the whole viewport likewise; then,
// with a batch evicted, the CPU rectangle pick of the viewport (one ray per pixel).
//
// Lines:
//   pick_triangles                         the scene
//   pick_frame_ms, pick_at_ms              medians of one frame and of one click pick
//   pick_at_over_frame                     their ratio
//   pick_rect_gpu_viewport_ms              the GPU rectangle pick of 1312 x 776
//   pick_rect_gpu_viewport_slots           the slots it found
//   pick_rect_cpu_viewport_ms              the CPU rectangle pick of 1312 x 776 (evicted batch)
//   pick_rect_cpu_viewport_slots           the slots it found
//   pick_rect_cpu_ns_per_ray               its time per pixel ray
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1312;
constexpr std::uint32_t HEIGHT = 776;
constexpr std::uint32_t MODEL = 7;
constexpr std::uint64_t TRIANGLES = 100'000;
constexpr int ROUNDS = 30;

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

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

} // namespace

int main() {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("LP_NUM_THREADS", "4", 0);

    // The grid: boxes of 12 triangles, one slot each.
    const std::uint64_t boxes = (TRIANGLES + 11) / 12;
    const auto side = std::uint32_t(std::ceil(std::sqrt(double(boxes))));
    nr::batch_intake::SceneBatch batch;
    batch.model = MODEL;
    {
        auto writer = nr::entities::shared_entity_index()->write();
        for (std::uint64_t i = 0; i < boxes; ++i) {
            const float x = float(i % side);
            const float y = float(i / side);
            const nr::Slot slot = writer->assign_in(MODEL, std::uint32_t(i + 1));
            const float h = 0.5f + 2.0f * float((std::uint32_t(i) * 2654435761u) >> 24) / 255.0f;
            nr::batch_intake::append_box(batch, {x, y, 0.0f}, {x + 0.7f, y + 0.7f, h},
                                         {120, 140, 190, 255}, slot);
            batch.slots.push_back(slot);
        }
    }

    nr::CreateOptions options;
    nr::CameraPoseV1 pose;
    const float s = float(side);
    pose.target = {0.5f * s, 0.5f * s, 0.5f};
    pose.eye = {0.5f * s - 0.25f * s, 0.5f * s - 0.62f * s, 0.55f * s};
    pose.projection = nr::CameraProjection::perspective;
    pose.vertical_fov_radians = 0.9599311f;
    pose.viewport = {WIDTH, HEIGHT};
    options.config.start_pose = pose;
    auto made = nr::NativeRenderer::create(nullptr, bench_layout(), std::move(options));
    if (!made) fail("no native renderer on lavapipe: " + made.error());
    nr::NativeRenderer& r = **made;
    r.add_batch(nr::batch_intake::upload(r.device(), batch), batch.slots);

    std::vector<nr::Vec3f> positions;
    positions.reserve(batch.vertices.size());
    for (const auto& v : batch.vertices) positions.push_back(v.position);
    std::vector<std::uint32_t> per_triangle;
    const std::vector<std::uint32_t>& opaque = batch.indices[0];
    for (std::size_t t = 0; t + 2 < opaque.size(); t += 3)
        per_triangle.push_back(batch.vertices[opaque[t]].slot);
    r.handle_model_command(nr::model_command::QueryGeometry{
        nr::BatchGeometry::build(std::move(positions), opaque, std::move(per_triangle)), MODEL});
    std::printf("pick_triangles: %llu\n", static_cast<unsigned long long>(opaque.size() / 3));

    const auto frame = [&r] {
        const auto t = Clock::now();
        if (auto done = r.render(); !done) fail("render failed: " + done.error());
        r.device().poll(true);
        return ms_since(t);
    };
    // The first frame and pick build the hierarchies and warm the pipelines.
    frame();
    if (auto warm = r.pick_at(WIDTH / 2, HEIGHT / 2); !warm) fail("pick failed: " + warm.error());

    std::vector<double> frames;
    std::vector<double> clicks;
    std::vector<double> rects;
    std::size_t gpu_slots = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        frames.push_back(frame());
        auto t = Clock::now();
        if (auto slot = r.pick_at(WIDTH / 2 + i, HEIGHT / 2); !slot)
            fail("pick failed: " + slot.error());
        clicks.push_back(ms_since(t));
        t = Clock::now();
        auto slots = r.pick_rect(0, 0, WIDTH, HEIGHT);
        if (!slots) fail("pick failed: " + slots.error());
        rects.push_back(ms_since(t));
        gpu_slots = slots->size();
    }
    const double frame_ms = median(frames);
    const double click_ms = median(clicks);
    std::printf("pick_frame_ms: %.3f\n", frame_ms);
    std::printf("pick_at_ms: %.3f\n", click_ms);
    std::printf("pick_at_over_frame: %.3f\n", click_ms / frame_ms);
    std::printf("pick_rect_gpu_viewport_ms: %.3f\n", median(rects));
    std::printf("pick_rect_gpu_viewport_slots: %zu\n", gpu_slots);

    // A batch record without GPU buffers, as eviction leaves one: the picks answer on the CPU.
    nr::NativeGpuBatch evicted;
    evicted.model_id = MODEL;
    r.add_batch(std::move(evicted), {});
    std::vector<double> cpu;
    std::size_t cpu_slots = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        auto slots = r.pick_rect(0, 0, WIDTH, HEIGHT);
        cpu.push_back(ms_since(t));
        cpu_slots = slots ? slots->size() : 0;
    }
    const double cpu_ms = median(cpu);
    std::printf("pick_rect_cpu_viewport_ms: %.1f\n", cpu_ms);
    std::printf("pick_rect_cpu_viewport_slots: %zu\n", cpu_slots);
    std::printf("pick_rect_cpu_ns_per_ray: %.1f\n", cpu_ms * 1e6 / (double(WIDTH) * HEIGHT));
    return 0;
}
