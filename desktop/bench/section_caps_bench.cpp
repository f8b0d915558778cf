// Section caps for one horizontal plane, printed as `name: value` lines: `ninja
// quovix_section_caps_bench`, then `quovix_section_caps_bench [FILE.ifc]` by hand in a release
// build. The segment collection (renderer thread) and the cap job (triangulation and buffers)
// are timed apart, first with the hierarchies cold, then as medians of warm runs at planes a
// little apart, as while a plane is dragged.
//
// Scenes: a grid of closed boxes of 1 M triangles in one batch; IfcOpenHouse (or FILE) loaded
// through the engine, cut at mid height (skipped without it).
//
// Lines, per scene (prefix grid_ or model_):
//   triangles, cut_elements, cap_triangles
//   first_collect_ms                 the first collection, hierarchies built on the way
//   collect_ms, caps_ms, refresh_ms  medians of warm collection, cap job, and both
//
// Then the same scene in the renderer (on the recording GPU fake, so that only the CPU side
// costs), a plane dragged across it: frames paced at 60 Hz, the render inbox drained before each
// frame as the renderer thread's loop does, the section moved before each of 30 frames:
//   drag_frames_with_current_caps    frames of the drag that showed the caps of their own plane
//   last_plane_caps_frames           frames from the last plane's first frame to the first that
//                                    draws its caps, both counted (2: the very next frame)
//   last_plane_caps_ms               from the start of that first frame to the caps' adoption
//   drag_frame_cpu_ms                median CPU time of a drag frame (the refresh included)
#include "app/ports/ports.hpp"
#include "../tests/support/packing_bridge.hpp"
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/dispatch.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_section/native_section.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace caps = quovix::native_section;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Vec3f = std::array<float, 3>;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Boxes of 12 triangles on a square grid, one slot a box, until `triangles` are reached.
nr::BatchGeometry box_grid(std::size_t triangles) {
    const std::size_t boxes = triangles / 12;
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(boxes))));
    std::vector<Vec3f> p;
    std::vector<std::uint32_t> ix;
    std::vector<std::uint32_t> slots;
    static constexpr std::uint32_t FACES[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6,
                                                0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3,
                                                0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    for (std::size_t b = 0; b < boxes; ++b) {
        const float x = float(b % side) * 2.0f;
        const float y = float(b / side) * 2.0f;
        const auto base = static_cast<std::uint32_t>(p.size());
        for (int i = 0; i < 8; ++i)
            p.push_back({x + float(i & 1), y + float((i >> 1) & 1), float((i >> 2) & 1) * 3.0f});
        for (const std::uint32_t f : FACES) ix.push_back(base + f);
        for (int t = 0; t < 12; ++t) slots.push_back(static_cast<std::uint32_t>(b + 1));
    }
    return nr::BatchGeometry::build(std::move(p), std::move(ix), std::move(slots));
}

void measure(const char* prefix, const nr::SceneGeometry& scene, float lo_z, float hi_z) {
    std::uint64_t triangles = 0;
    for (const auto& b : scene.batches) triangles += b.triangle_count();
    for (const auto& g : scene.instanced)
        triangles += g.template_geometry.triangle_count() * g.instances.size();
    const std::atomic<bool> go{false};
    const float mid = (lo_z + hi_z) / 2.0f;

    const Clock::time_point first = Clock::now();
    const auto first_map = caps::collect_segments(scene, {{0, 0, 1}, mid});
    const double first_ms = ms_since(first);
    const auto first_caps = caps::build_caps(first_map, go, {{0, 0, 1}, mid});

    std::vector<double> collect, job, both;
    constexpr int ROUNDS = 15;
    for (int i = 0; i < ROUNDS; ++i) {
        const caps::Plane plane{{0, 0, 1}, mid + (hi_z - lo_z) * 0.01f * float(i - ROUNDS / 2)};
        const Clock::time_point start = Clock::now();
        const auto map = caps::collect_segments(scene, plane);
        const double c = ms_since(start);
        const Clock::time_point job_start = Clock::now();
        const auto result = caps::build_caps(map, go, plane);
        const double j = ms_since(job_start);
        collect.push_back(c);
        job.push_back(j);
        both.push_back(c + j);
        if (!result) std::printf("%scancelled: 1\n", prefix);
    }
    std::printf("%striangles: %llu\n", prefix, static_cast<unsigned long long>(triangles));
    std::printf("%scut_elements: %zu\n", prefix, first_map.size());
    std::printf("%scap_triangles: %zu\n", prefix, first_caps ? first_caps->vertices.size() / 3 : 0);
    std::printf("%sfirst_collect_ms: %.3f\n", prefix, first_ms);
    std::printf("%scollect_ms: %.3f\n", prefix, median(collect));
    std::printf("%scaps_ms: %.3f\n", prefix, median(job));
    std::printf("%srefresh_ms: %.3f\n", prefix, median(both));
}

constexpr auto FRAME = std::chrono::microseconds(16'667);
constexpr int DRAG_FRAMES = 30;
constexpr int GIVE_UP_FRAMES = 600;

// One turn of the renderer thread's loop: the inbox drained, a frame drawn, the rest of the
// frame's 60 Hz slot slept; the frame's CPU milliseconds.
double turn(nr::NativeRenderer& r, quovix::runtime::Receiver<nr::RenderCommand>& inbox,
            std::optional<Clock::time_point>* adopted = nullptr) {
    const Clock::time_point start = Clock::now();
    while (auto c = inbox.try_recv()) {
        const bool caps = std::holds_alternative<nr::command::SectionCaps>(*c);
        nr::dispatch::handle_command(r, std::move(*c));
        if (caps && adopted && !*adopted && r.caps_current()) *adopted = Clock::now();
    }
    if (auto drawn = r.render(); !drawn) std::fprintf(stderr, "frame: %s\n", drawn.error().c_str());
    const double cpu = ms_since(start);
    std::this_thread::sleep_until(start + FRAME);
    return cpu;
}

// The scene's height range: its batches and its occurrences.
std::pair<float, float> height_range(const nr::SceneGeometry& scene) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& b : scene.batches) {
        lo = std::min(lo, b.bounds.min[2]);
        hi = std::max(hi, b.bounds.max[2]);
    }
    for (const auto& bounds : scene.instance_bounds()) {
        lo = std::min(lo, bounds.min[2]);
        hi = std::max(hi, bounds.max[2]);
    }
    return {lo, hi};
}

// The model commands replayed into a renderer on the recording GPU fake (with `query_bounds`
// the query geometry's boxes stand in for the GPU batches' bounds), then the cap timings over
// its scene geometry and the drag.
void in_renderer(const char* prefix, std::vector<nr::ModelCommand> commands, bool query_bounds) {
    auto [tx, inbox] = quovix::runtime::channel<nr::RenderCommand>();
    nr::api::set_render_tx(std::move(tx));
    nr::CreateOptions options;
    options.open.create_instance =
        [](const quovix::gpu::InstanceDesc&) -> std::expected<quovix::gpu::Instance, std::string> {
        return quovix::gpu::fake::create_instance();
    };
    nr::layout::Layout layout;
    layout.width = 1280;
    layout.height = 720;
    layout.viewport_width = 1280;
    auto made = nr::NativeRenderer::create(nullptr, layout, std::move(options));
    if (!made) {
        std::fprintf(stderr, "renderer: %s\n", made.error().c_str());
        return;
    }
    nr::NativeRenderer& r = **made;
    for (auto& c : commands) {
        if (auto* q = std::get_if<nr::model_command::QueryGeometry>(&c); q && query_bounds)
            r.extend_bounds(q->model_id, q->geometry.bounds.min, q->geometry.bounds.max);
        r.handle_model_command(std::move(c));
    }
    const auto [lo, hi] = height_range(r.scene_geometry());
    if (!(lo < hi)) {
        std::fprintf(stderr, "no scene geometry\n");
        return;
    }
    measure(prefix, r.scene_geometry(), lo, hi);
    turn(r, inbox); // the bounds the section resolves against

    const auto plane_at = [&](float fraction) {
        nr::dispatch::handle_command(
            r, nr::command::Section{nr::OrientedPlane{{0, 0, 1}, fraction, false, true}});
    };
    int with_caps = 0;
    std::vector<double> cpu;
    std::optional<Clock::time_point> adopted;
    Clock::time_point last_start{};
    for (int i = 0; i < DRAG_FRAMES; ++i) {
        plane_at(0.3f + 0.4f * float(i) / float(DRAG_FRAMES));
        last_start = Clock::now();
        adopted.reset();
        cpu.push_back(turn(r, inbox, &adopted));
        if (r.caps_current()) ++with_caps;
    }
    // The drag stops: the last plane's caps.
    int frames = 1;
    while (!r.caps_current() && frames < GIVE_UP_FRAMES) {
        turn(r, inbox, &adopted);
        ++frames;
    }
    std::printf("%sdrag_frames_with_current_caps: %d of %d\n", prefix, with_caps, DRAG_FRAMES);
    std::printf("%slast_plane_caps_frames: %d\n", prefix, frames);
    std::printf("%slast_plane_caps_ms: %.1f\n", prefix,
                adopted ? std::chrono::duration<double, std::milli>(*adopted - last_start).count()
                        : -1.0);
    std::printf("%sdrag_frame_cpu_ms: %.3f\n", prefix, median(cpu));
    std::printf("%scap_vertices: %u\n", prefix, r.cap_vertex_count());
    made->reset();
    nr::api::set_render_tx(std::nullopt);
}

// The model commands of a load, kept for the renderer; the load's end told to the bridge.
std::thread keeping(quovix::runtime::Receiver<nr::ModelCommand> rx,
                    std::vector<nr::ModelCommand>& kept) {
    return std::thread([rx = std::move(rx), &kept]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv()) {
            if (const auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
                nr::ModelDone done;
                done.model_id = f->model_id;
                nr::model::publish_done(done);
            } else if (const auto* failed = std::get_if<nr::model_command::Failed>(&*command)) {
                nr::ModelDone done;
                done.error = failed->message;
                done.model_id = failed->model_id;
                nr::model::publish_done(done);
            }
            kept.push_back(std::move(*command));
        }
    });
}

int model(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<nr::ModelCommand> commands;
    std::thread renderer = keeping(nr::protocol::replace_model_channel(), commands);
    quovix::test_support::BridgeOptions options;
    options.path = path.string();
    const auto run = quovix::test_support::load_through_bridge(bytes, options);
    nr::protocol::clear_channels();
    renderer.join();
    if (!run || run->report.failure || !run->done) {
        std::fprintf(stderr, "load failed: %s\n",
                     !run ? run.error().c_str()
                          : run->report.failure.value_or("no done record").c_str());
        return 1;
    }
    std::printf("model: %s\n", path.string().c_str());
    in_renderer("model_", std::move(commands), false);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    {
        constexpr std::uint32_t GRID = 1;
        std::vector<nr::ModelCommand> commands;
        commands.emplace_back(nr::model_command::Begin{
            .path = "grid.ifc", .epoch = nr::QUEUE_EPOCH.load(), .model_id = GRID});
        commands.emplace_back(nr::model_command::QueryGeometry{box_grid(1'000'000), GRID});
        commands.emplace_back(nr::model_command::Finished{.model_id = GRID});
        in_renderer("grid_", std::move(commands), true);
    }
    const fs::path path =
        argc > 1 ? fs::path(argv[1])
                 : fs::path(QUOVIX_SOURCE_DIR) / "../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(path)) {
        std::printf("model: skipped (%s not found)\n", path.string().c_str());
        return 0;
    }
    return model(path);
}
