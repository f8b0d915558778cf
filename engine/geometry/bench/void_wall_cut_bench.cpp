// wall-cut: the last steps of the void cascade on synthetic hosts - an oblique wall with framed
// windows cut in its wall-local frame, a straight wall whose far-apart windows the exact tail
// subtracts in one batch, and an L-shaped slab with square shafts cut by its profile in two
// dimensions.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "program/execute.hpp"
#include "router/voids/strategy/bool2d.hpp"
#include "router/voids/strategy/exact_tail.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "sweeps/extrusion.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;
using tessik::bench::median_ms;

constexpr int WINDOWS = 8;
constexpr int HOLES = 16;

Mesh turned(Mesh m, double degrees) {
    const double c = std::cos(degrees * std::numbers::pi / 180),
                 s = std::sin(degrees * std::numbers::pi / 180);
    for (std::size_t i = 0; i < m.positions.size(); i += 3) {
        const double x = m.positions[i], y = m.positions[i + 1];
        m.positions[i] = float(c * x - s * y);
        m.positions[i + 1] = float(s * x + c * y);
    }
    return m;
}

std::size_t triangles(const Mesh& m) {
    return m.indices.size() / 3;
}

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench wall-cut\n");
        return 2;
    }
    // An oblique wall, 10 long, 0.3 thick, 3 high, turned 30 degrees, with framed windows.
    const double c30 = std::cos(std::numbers::pi / 6), s30 = std::sin(std::numbers::pi / 6);
    const Mesh oblique = turned(synthesis::make_box_mesh({-5, -0.15, 0}, {5, 0.15, 3}), 30);
    VoidContext framed;
    for (int i = 0; i < WINDOWS; ++i) {
        const double x = -4.5 + 1.2 * i;
        framed.cutters.push_back({FramedCutter{
            OpeningFrame{{-s30, c30, 0}, {c30, s30, 0}, {0, 0, 1}, true},
            turned(synthesis::make_box_mesh({x, -0.3, 1}, {x + 0.6, 0.3, 2.2}), 30)}});
    }
    framed.merged_cutters = framed.cutters;
    std::size_t frame_triangles = 0;
    const double frame_ms = median_ms(5, [&] {
        program::execute::Execution execution(2);
        const Mesh cut = cut_in_frame(execution, Mesh(oblique), framed, 1, host_box(oblique));
        frame_triangles = triangles(cut);
    });

    // A straight wall whose windows are mesh cutters far apart: one batch.
    const Mesh wall = synthesis::make_box_mesh({0, 0, 0}, {10, 0.3, 3});
    std::vector<CutterKind> windows;
    for (int i = 0; i < WINDOWS; ++i) {
        const Vec3 lo = {0.5 + 1.2 * i, -0.1, 1}, hi = {1.1 + 1.2 * i, 0.4, 2.2};
        windows.push_back({MeshCutter{synthesis::make_box_mesh(lo, hi), lo, hi, Vec3{0, 1, 0}}});
    }
    std::size_t tail_triangles = 0;
    bool tail_changed = false;
    const double tail_ms = median_ms(5, [&] {
        program::execute::Execution execution(2);
        csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
        std::vector<const CutterKind*> list;
        for (const CutterKind& w : windows) list.push_back(&w);
        ExactTail tail{wall, list, {}};
        tail.state.consumed.assign(list.size(), false);
        auto [cut, changed] = std::move(tail).run(
            TailContext{execution, clipper, {0, 0, 0}, {10, 0.3, 3}, std::nullopt});
        tail_triangles = triangles(cut);
        tail_changed = changed;
    });

    // An L-shaped slab with square shafts, cut in two dimensions.
    strategy::Bool2dCut slab;
    slab.profile = {{{0, 0}, {12, 0}, {12, 6}, {6, 6}, {6, 12}, {0, 12}}, {}};
    slab.depth = 0.25;
    for (int i = 0; i < HOLES; ++i) {
        // Square shafts of 0.6 on a 1.3 grid in the corner of the L.
        const double x = 0.7 + 1.3 * (i % 4), y = 0.7 + 1.3 * (i / 4);
        slab.footprints.push_back({{{x, y}, {x + 0.6, y}, {x + 0.6, y + 0.6}, {x, y + 0.6}}, {}});
    }
    const Result<Mesh> slab_host = extrusion::extrude_profile(slab.profile, std::nullopt, 0.25);
    if (!slab_host) return 1;
    VoidContext slab_context;
    slab_context.bool2d = slab;
    std::size_t bool2d_triangles = 0;
    const double bool2d_ms = median_ms(5, [&] {
        program::execute::Execution execution(2);
        const StrategyOutcome out =
            strategy::bool2d::try_cut(execution, *slab_host, slab_context, 1);
        bool2d_triangles =
            std::holds_alternative<Finished>(out) ? triangles(std::get<Finished>(out).mesh) : 0;
    });

    std::printf("wall_cut_windows: %d\n", WINDOWS);
    std::printf("wall_cut_oblique_frame_ms: %.3f\n", frame_ms);
    std::printf("wall_cut_oblique_frame_triangles: %zu\n", frame_triangles);
    std::printf("wall_cut_tail_batch_ms: %.3f\n", tail_ms);
    std::printf("wall_cut_tail_batch_changed: %d\n", tail_changed ? 1 : 0);
    std::printf("wall_cut_tail_batch_triangles: %zu\n", tail_triangles);
    std::printf("wall_cut_bool2d_holes: %d\n", HOLES);
    std::printf("wall_cut_bool2d_ms: %.3f\n", bool2d_ms);
    std::printf("wall_cut_bool2d_triangles: %zu\n", bool2d_triangles);
    return 0;
}

const tessik::bench::BenchRegistration registration("wall-cut", "", run);

} // namespace
