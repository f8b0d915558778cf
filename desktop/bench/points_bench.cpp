// The native point renderer's CPU side on a generated 10 M-point scan (a gently waved 400 m x
// 250 m surface in chunks of 262,144, as the loader builds them), printed as `name: value` lines:
// tree building, the per-frame cut still and while moving (samples drawn and microseconds), a
// repeated unchanged cut (2 and 1 pixel points, the smaller refining further), the GPU bytes per point, and the scan-against-model check's points per
// 4 ms slice against a floor. Run by hand in a release build: `ninja quovix_points_bench`, then
// `quovix_points_bench [POINTS]`.
#include "models/scan_native/native_stream.hpp"
#include "viewer/native_points/point_set.hpp"
#include "viewer/native_renderer/camera/camera.hpp"
#include "viewer/native_renderer/picking/nearby_visitors.hpp"
#include "viewer/native_renderer/tools/point_check.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace quovix;
namespace np = native_points;
namespace nr = native_renderer;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::uint64_t side = std::uint64_t(std::sqrt(double(total) * 1.6));
    // Chunks as the stream delivers them: runs of the scan order.
    std::vector<np::Chunk> chunks;
    Clock::duration building{};
    std::vector<np::Point> run;
    for (std::uint64_t i = 0; i < total; ++i) {
        const float x = float(i % side) * 400.0f / float(side);
        const float y = float(i / side) * 400.0f / float(side);
        run.push_back({x, y, 0.05f * std::sin(x * 0.3f) * std::cos(y * 0.2f), 0xFF808080u, 2});
        if (run.size() == scan_native::NATIVE_CHUNK_POINTS || i + 1 == total) {
            const auto start = Clock::now();
            chunks.push_back(*np::Chunk::build(std::exchange(run, {})));
            building += Clock::now() - start;
        }
    }
    std::printf("points: %llu\n", (unsigned long long)total);
    std::printf("chunks: %zu\n", chunks.size());
    std::printf("build_mpts_per_s: %.2f\n", double(total) / micros(building));

    np::PointSet set;
    std::uint64_t leaves = 0;
    for (np::Chunk& c : chunks) set.add(1, 7, std::move(c));
    for (const np::DrawnChunk& d : set.chunks()) leaves += d.leaves.size();

    // Looking down at the middle of the scan from 300 m (all of it in view) and from 8 m (close
    // enough for the budgets to bound the cut), 1600 x 900.
    nr::camera::Camera camera;
    camera.target = {200.0f, 125.0f, 0.0f};
    camera.pitch = 1.2f;
    std::array<float, 16> vp{};
    np::Vec3 eye{};
    for (const float size : {2.0f, 1.0f})
    for (const float distance : {8.0f, 300.0f}) {
        (void)set.set_style(0, size);
        camera.distance = distance;
        vp = camera.view_projection(1600.0f / 900.0f);
        eye = camera.eye();
        const std::string view = std::string(distance < 100.0f ? "close" : "overview") +
                                 (size < 2.0f ? "_1px" : "_2px");
        for (const bool moving : {false, true, false}) {
            const auto start = Clock::now();
            (void)set.prepare(vp, eye, 1600.0f, 900.0f, moving);
            const double us = micros(Clock::now() - start);
            std::printf("%s_%s_prepare_us: %.0f\n", view.c_str(), moving ? "moving" : "still", us);
            std::printf("%s_%s_drawn_points: %llu\n", view.c_str(), moving ? "moving" : "still",
                        (unsigned long long)set.drawn_points());
        }
    }
    {
        const auto start = Clock::now();
        const np::Writes w = set.prepare(vp, eye, 1600.0f, 900.0f, false);
        std::printf("unchanged_prepare_us: %.1f\n", micros(Clock::now() - start));
        std::printf("unchanged_prepare_writes: %zu\n", w.node_lists.size() + w.styles.size());
    }
    // Points, one node record per leaf, one style uniform per chunk.
    const double gpu = double(total) * sizeof(np::Point) + double(leaves) * sizeof(np::DrawNode) +
                       double(set.chunks().size()) * np::STYLE_BYTES;
    std::printf("gpu_bytes_per_point: %.3f\n", gpu / double(total));

    // The check against a floor under the scan, one 4 ms slice at a time.
    nr::SceneGeometry scene;
    scene.batches.push_back(nr::BatchGeometry::build(
        {{-10, -10, 0}, {410, -10, 0}, {410, 410, 0}, {-10, 410, 0}}, {0, 1, 2, 0, 2, 3}, {3, 3}));
    nr::tools::PointCheckState check;
    check.range = 0.1f;
    std::vector<nr::tools::CheckChunk> checked;
    for (std::size_t i = 0; i < set.chunks().size(); ++i)
        checked.push_back({7, set.points_of(i)});
    const std::vector<std::uint32_t> words;
    const auto dropped = [](std::uint32_t) { return false; };
    const auto kept = [](const np::Point&) { return true; };
    const auto distance = [&](const nr::Vec3f& p) {
        nr::SurfaceDistance record;
        const nr::SurfaceDistanceVisitor visit{p, check.range, words, {}, record};
        scene.nearby_triangles({p[0] - check.range, p[1] - check.range, p[2] - check.range},
                               {p[0] + check.range, p[1] + check.range, p[2] + check.range},
                               visit);
        return record;
    };
    std::vector<std::uint64_t> per_slice;
    for (int slice = 0; slice < 20 && !nr::tools::check_done(check, checked.size()); ++slice) {
        const std::uint64_t before = check.processed;
        const auto start = Clock::now();
        const auto out_of_time = [&] { return Clock::now() - start >= nr::tools::CHECK_SLICE; };
        (void)nr::tools::check_slice(check, checked,
                                     {.dropped = dropped, .kept = kept, .distance = distance,
                                      .out_of_time = out_of_time});
        per_slice.push_back(check.processed - before);
    }
    std::sort(per_slice.begin(), per_slice.end());
    std::printf("check_points_per_4ms_slice_median: %llu\n",
                (unsigned long long)per_slice[per_slice.size() / 2]);
    std::printf("check_matched_so_far: %llu\n", (unsigned long long)check.matched);
    return 0;
}
