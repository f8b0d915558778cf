// The grid overlay's rebuild at the call limit: one model of 1,000,000 line points and 100,000
// labels, placed with a rotation and a far-away translation, then twelve such models, whose
// vertices pass the 256 MiB buffer limit and are cut there. Also the per-frame cost when nothing
// changed (the signature and the key comparison). Medians of a few runs in milliseconds.
#include "viewer/native_renderer/overlays/grid_overlay.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace quovix::native_renderer;
using namespace quovix::native_renderer::native_grids;

constexpr int RUNS = 5;

// Takes one sample from each of the RUNS calls of the body, so everything inside the body counts
// towards the figure.
double median_ms(const std::function<void()>& body) {
    return quovix::bench::median_ms(RUNS, body);
}

// Ten buckets of 100,000 points and 10,000 labels make up the totals. The fixed seed repeats the
// same sites on each run, which keeps figures from different builds comparable.
std::shared_ptr<const ModelGrids> grids_at_the_limit() {
    std::mt19937 rng(84);
    std::uniform_real_distribution<double> site(-500.0, 500.0);
    ModelGrids g{.path = "/bench.ifc", .buckets = {}, .revision = 1};
    for (int b = 0; b < 10; ++b) {
        Bucket bucket{
            .key = "grid " + std::to_string(b), .label = "Grid", .lines = {}, .labels = {}};
        for (int i = 0; i < 100'000; ++i) bucket.lines.push_back({site(rng), site(rng), site(rng)});
        for (int i = 0; i < 10'000; ++i)
            bucket.labels.push_back({"A" + std::to_string(i), {site(rng), site(rng), 0.0}});
        g.buckets.push_back(std::move(bucket));
    }
    return std::make_shared<const ModelGrids>(std::move(g));
}

} // namespace

int main() {
    const auto grids = grids_at_the_limit();
    std::set<std::string> keys;
    for (const Bucket& b : grids->buckets) keys.insert(b.key);
    const double c = 0.8660254037844386, s = 0.5; // 30 degrees about Z
    // The last four values hold the translation. The origin used below has the same x and y, so
    // relative to it a site stays within about 683 in either axis (0.866 * 500 + 0.5 * 500), while
    // z keeps its offset of 40.
    const Matrix placement{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 2.5e6, 1.2e6, 40, 1};

    for (const std::uint32_t count : {1u, 12u}) {
        GridMap map;
        ModelStates models;
        for (std::uint32_t m = 1; m <= count; ++m) {
            // Copies just the shared pointer: twelve models still hold one set of source points in
            // memory.
            map[m] = grids;
            // The path and revision are the same pair that the grids carry; keep the two in step.
            models[m] = {
                .held = ModelSource{"/bench.ifc", 1}, .visible = true, .placement = placement};
        }
        const BuildInputs in{.origin = Point{2.5e6, 1.2e6, 0},
                             .dark = true,
                             .grids = &map,
                             .models = &models,
                             .visible_keys = &keys,
                             .max_buffer_size = 256ull << 20};
        std::size_t vertices = 0, labels = 0;
        std::uint64_t dropped = 0;
        // The overlay is a local of the body, so freeing it is timed too. The counts come from the
        // last run, and the inputs are the same for all runs.
        const double build_ms = median_ms([&] {
            const Overlay o = build(in);
            vertices = o.vertices.size();
            labels = o.labels.size();
            dropped = o.dropped_vertices;
        });
        OverlayState state;
        bool dirty = false;
        // This first refresh fills the state outside the timing, so the timed calls below meet
        // inputs that have not changed.
        refresh(state, dirty, in);
        // One sample is 1,000 calls, too short to time singly. The two factors of 1,000 cancel:
        // 2.5 ms for the batch is 2.5 us per call.
        const double unchanged_us = 1000.0 * median_ms([&] {
                                        for (int i = 0; i < 1000; ++i) refresh(state, dirty, in);
                                    }) /
                                    1000.0;
        std::printf("grid_build_%u_models_ms: %.1f\n", count, build_ms);
        std::printf("grid_build_%u_models_vertices: %zu\n", count, vertices);
        std::printf("grid_build_%u_models_labels: %zu\n", count, labels);
        std::printf("grid_build_%u_models_dropped_vertices: %llu\n", count,
                    static_cast<unsigned long long>(dropped));
        std::printf("grid_unchanged_frame_%u_models_us: %.3f\n", count, unchanged_us);
    }
    // The copy is made before the clock starts, so only the validation is measured.
    std::vector<Bucket> buckets(grids->buckets.begin(), grids->buckets.end());
    std::printf("grid_validate_at_limit_ms: %.1f\n", median_ms([&] { (void)validate(buckets); }));
    return 0;
}
