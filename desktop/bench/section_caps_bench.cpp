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
#include "../tests/support/packing_bridge.hpp"
#include "native_renderer/model.hpp"
#include "native_renderer/picking/scene_geometry.hpp"
#include "native_renderer/protocol.hpp"
#include "native_section/native_section.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The model's query geometry as the renderer would keep it.
std::thread keeping(quovix::runtime::Receiver<nr::ModelCommand> rx, nr::SceneGeometry& scene) {
    return std::thread([rx = std::move(rx), &scene]() mutable {
        while (std::optional<nr::ModelCommand> command = rx.recv()) {
            if (auto* q = std::get_if<nr::model_command::QueryGeometry>(&*command)) {
                (void)scene.add_batch(std::move(q->geometry));
            } else if (const auto* f = std::get_if<nr::model_command::Finished>(&*command)) {
                nr::ModelDone done;
                done.model_id = f->model_id;
                nr::model::publish_done(done);
            } else if (const auto* failed = std::get_if<nr::model_command::Failed>(&*command)) {
                nr::ModelDone done;
                done.error = failed->message;
                done.model_id = failed->model_id;
                nr::model::publish_done(done);
            }
        }
    });
}

int model(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    nr::SceneGeometry scene;
    std::thread renderer = keeping(nr::protocol::replace_model_channel(), scene);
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
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& b : scene.batches) {
        lo = std::min(lo, b.bounds.min[2]);
        hi = std::max(hi, b.bounds.max[2]);
    }
    if (!(lo < hi)) return 1;
    std::printf("model: %s\n", path.string().c_str());
    measure("model_", scene, lo, hi);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    {
        nr::SceneGeometry grid;
        (void)grid.add_batch(box_grid(1'000'000));
        measure("grid_", grid, 0.0f, 3.0f);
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
