// The CPU scene queries: the triangle hierarchy's build over a million triangles, the ray cast's
// time per ray over a real model's query geometry (cold, when the first rays build the
// hierarchies and edge masks, and warm), and the query geometry's bytes per triangle once
// everything lazy is made; and the pixel path of the viewport over the same model (the ray
// through a window pixel of a 1312 x 776 viewport with the camera fitted to the model, and
// `snap_at`'s snap per hover position).
//
//   ninja quovix_picking_bench, then quovix_picking_bench [FILE.ifc] (in a release build)
//
// FILE defaults to ../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc; without it the model part
// is skipped. The model is loaded through the test bridge (engine, batch intake, packet
// workers) into a model channel that keeps only the query geometry.
#include "app/ports/ports.hpp"
#include "../tests/support/packing_bridge.hpp"
#include "viewer/native_bvh/native_bvh.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/picking/pixel_rays.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nr::Vec3f;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A million triangles as a building would give them: 250,000 random boxes' worth of quads
// spread through a 200 m cube.
void hierarchy_build() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> where(0.0f, 200.0f);
    std::uniform_real_distribution<float> size(0.05f, 2.0f);
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> indices;
    constexpr std::size_t TRIANGLES = 1'000'000;
    positions.reserve(TRIANGLES * 2);
    indices.reserve(TRIANGLES * 3);
    while (indices.size() < TRIANGLES * 3) {
        const Vec3f c{where(rng), where(rng), where(rng)};
        const float a = size(rng), b = size(rng);
        const auto base = static_cast<std::uint32_t>(positions.size());
        positions.insert(
            positions.end(),
            {c, {c[0] + a, c[1], c[2]}, {c[0] + a, c[1] + b, c[2]}, {c[0], c[1] + b, c[2]}});
        indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    std::vector<double> times;
    std::size_t nodes = 0;
    for (int round = 0; round < 3; ++round) {
        const Clock::time_point start = Clock::now();
        const auto bvh = quovix::native_bvh::TriangleBvh::build(positions, indices);
        times.push_back(ms(Clock::now() - start));
        nodes = bvh.nodes.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("bvh_build_1m_triangles_ms: %.1f\n", times[1]);
    std::printf("bvh_build_1m_nodes: %zu\n", nodes);
}

// Keeps the query geometry of the load and answers Finished with its done record.
std::thread keeping_renderer(quovix::runtime::Receiver<nr::ModelCommand> rx,
                             nr::SceneGeometry& scene) {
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

// The viewport's pixel path: every 4th pixel of a 1312 x 776 viewport looking at the model as
// the fit frames it, once as a plain cast through the pixel and once as a hover snap.
void pixel_path(const nr::SceneGeometry& scene, const Vec3f& lo, const Vec3f& hi) {
    nr::layout::Layout layout;
    layout.width = 1400;
    layout.height = 900;
    layout.top = 48;
    layout.advice = 44;
    layout.bottom = 32;
    layout.left = 44;
    layout.viewport_width = 1312;
    const std::uint32_t height = layout.viewport_height();
    nr::camera::Camera camera;
    camera.yaw = -0.75f;
    camera.pitch = 0.55f;
    camera.fit_bounds(lo, hi, float(layout.viewport_width) / float(height));
    const auto accept = [](std::uint32_t, const Vec3f&) { return true; };
    const auto cast = [&](const Vec3f& o, const Vec3f& d) { return scene.raycast(o, d, accept); };
    std::vector<std::array<float, 2>> pixels;
    for (std::uint32_t y = 0; y < height; y += 4)
        for (std::uint32_t x = 0; x < layout.viewport_width; x += 4)
            pixels.push_back(
                {float(layout.left + x) + 0.5f, float(layout.top + layout.advice + y) + 0.5f});
    std::size_t hits = 0;
    Clock::time_point start = Clock::now();
    for (const auto& [x, y] : pixels)
        hits += nr::picking::cast_pixel(camera, layout, x, y, cast).has_value();
    const double ray_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          double(pixels.size());
    std::size_t snapped[3] = {0, 0, 0};
    start = Clock::now();
    for (const auto& [x, y] : pixels)
        if (const auto s = nr::picking::snap_pixel(camera, layout, x, y, cast))
            ++snapped[static_cast<int>(s->kind)];
    const double snap_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                           double(pixels.size());
    std::printf("pixel_rays: %zu\n", pixels.size());
    std::printf("pixel_hit_fraction: %.3f\n", double(hits) / double(pixels.size()));
    std::printf("ns_per_pixel_ray: %.0f\n", ray_ns);
    std::printf("ns_per_hover_snap: %.0f\n", snap_ns);
    std::printf("hover_snaps_vertex_edge_face: %zu %zu %zu\n", snapped[0], snapped[1], snapped[2]);
}

int model_rays(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    nr::SceneGeometry scene;
    std::thread renderer = keeping_renderer(nr::protocol::replace_model_channel(), scene);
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
    std::uint64_t triangles = 0;
    Vec3f lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const nr::BatchGeometry& b : scene.batches) {
        triangles += b.triangle_count();
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.bounds.min[a]);
            hi[a] = std::max(hi[a], b.bounds.max[a]);
        }
    }
    std::printf("model: %s\n", path.string().c_str());
    std::printf("query_batches: %zu\n", scene.batches.size());
    std::printf("query_triangles: %llu\n", static_cast<unsigned long long>(triangles));
    if (triangles == 0) return 1;

    // Rays from a sphere around the model towards points inside its box.
    const Vec3f centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const float radius = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> t01(0.0f, 1.0f);
    constexpr std::size_t RAYS = 100'000;
    std::vector<std::pair<Vec3f, Vec3f>> rays;
    rays.reserve(RAYS);
    while (rays.size() < RAYS) {
        Vec3f d{unit(rng), unit(rng), unit(rng)};
        const float len = std::hypot(d[0], d[1], d[2]);
        if (len < 1e-3f || len > 1.0f) continue;
        const Vec3f o{centre[0] + d[0] / len * radius, centre[1] + d[1] / len * radius,
                      centre[2] + d[2] / len * radius};
        const Vec3f target{lo[0] + t01(rng) * (hi[0] - lo[0]), lo[1] + t01(rng) * (hi[1] - lo[1]),
                           lo[2] + t01(rng) * (hi[2] - lo[2])};
        Vec3f dir{target[0] - o[0], target[1] - o[1], target[2] - o[2]};
        const float dl = std::hypot(dir[0], dir[1], dir[2]);
        rays.push_back({o, {dir[0] / dl, dir[1] / dl, dir[2] / dl}});
    }
    const auto accept = [](std::uint32_t, const Vec3f&) { return true; };
    const Clock::time_point cold_start = Clock::now();
    const auto first = scene.raycast(rays[0].first, rays[0].second, accept);
    const double first_ms = ms(Clock::now() - cold_start);
    (void)first;
    std::size_t hits = 0;
    for (int pass = 0; pass < 2; ++pass) {
        hits = 0;
        const Clock::time_point start = Clock::now();
        for (const auto& [o, d] : rays) hits += scene.raycast(o, d, accept).has_value();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          double(rays.size());
        std::printf(pass == 0 ? "ns_per_ray_cold: %.0f\n" : "ns_per_ray_warm: %.0f\n", ns);
    }
    std::printf("first_ray_ms: %.2f\n", first_ms);
    std::printf("ray_hit_fraction: %.3f\n", double(hits) / double(rays.size()));
    // Everything lazy made: every hierarchy and mask list.
    std::uint64_t bytes_total = 0;
    for (const nr::BatchGeometry& b : scene.batches) {
        (void)b.bvh();
        (void)b.edge_masks();
        bytes_total += b.cpu_bytes();
    }
    std::printf("query_bytes_per_triangle: %.1f\n", double(bytes_total) / double(triangles));
    pixel_path(scene, lo, hi);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    quovix::ports::install(); // the lower groups' ports, as at the program's start
    hierarchy_build();
    const fs::path path =
        argc > 1 ? fs::path(argv[1])
                 : fs::path(QUOVIX_SOURCE_DIR) / "../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc";
    if (!fs::exists(path)) {
        std::printf("model: skipped (%s not found)\n", path.string().c_str());
        return 0;
    }
    return model_rays(path);
}
