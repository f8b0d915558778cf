// tessik-bench rect_fast [REPEATS]: a 5 x 0.3 x 3 m wall with ten rectangular windows through it,
// cut by the rectangular-opening fast path (cell grid plus the consolidation that keeps it
// closed), by the rebuild straight into consolidated faces (all ten windows, and one alone against
// cells plus consolidation for it), and by the general exact subtraction of the same window
// boxes, with their time ratio.
#include "bench_registry.hpp"

#include "csg/clipping_processor.hpp"
#include "kernel/mesh_bridge.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/rect_fast.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tessik::geometry::Mesh;
namespace rect_fast = tessik::geometry::rect_fast;
namespace csg = tessik::geometry::csg;
namespace kernel = tessik::geometry::kernel;

// An axis-aligned box of 8 shared corners and 12 outward triangles.
Mesh box(const std::array<double, 6>& b) {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.add_vertex({i & 1 ? b[3] : b[0], i & 2 ? b[4] : b[1], i & 4 ? b[5] : b[2]}, {0, 0, 0});
    static constexpr std::uint32_t QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS)
        m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    return m;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int run(std::span<const std::string> args) {
    int repeats = 200;
    if (!args.empty()) repeats = std::stoi(args[0]);
    const Mesh wall = box({0, 0, 0, 5, 0.3, 3});
    std::vector<rect_fast::OpeningBox> windows;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 5; ++i)
            windows.push_back({0.25 + i, -0.1, 0.5 + 1.25 * row, 0.75 + i, 0.4, 1.25 + 1.25 * row});

    auto t0 = std::chrono::steady_clock::now();
    std::size_t cell_triangles = 0;
    for (int r = 0; r < repeats; ++r) {
        rect_fast::RectFastStats stats;
        auto cut = rect_fast::subtract_rect_openings(wall, windows, stats);
        if (!cut) return 1;
        cell_triangles = cut->triangle_count();
    }
    std::printf("rect_fast_cells_triangles: %zu\n", cell_triangles);
    std::printf("rect_fast_cells_ms: %.4f\n", ms_since(t0) / repeats);

    std::size_t triangles = 0;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        rect_fast::RectFastStats stats;
        auto cut = rect_fast::subtract_rect_openings(wall, windows, stats);
        if (!cut) return 1;
        triangles = rect_fast::consolidate_keeping_closed(std::move(*cut)).triangle_count();
    }
    const double fast_ms = ms_since(t0) / repeats;
    std::printf("rect_fast_openings: %zu\n", windows.size());
    std::printf("rect_fast_triangles: %zu\n", triangles);
    std::printf("rect_fast_ms: %.4f\n", fast_ms);

    // The through-opening rebuild straight into consolidated faces, for the ten windows (ear
    // clipped) and for the middle one alone (framed), against cells plus consolidation for it.
    const auto direct = [&](std::span<const rect_fast::OpeningBox> openings, const char* name) {
        std::size_t count = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r) {
            rect_fast::RectFastStats stats;
            auto cut = rect_fast::subtract_rect_openings_consolidated(wall, openings, stats, true);
            if (!cut) return false;
            count = cut->triangle_count();
        }
        std::printf("%s_triangles: %zu\n%s_ms: %.4f\n", name, count, name,
                    ms_since(start) / repeats);
        return true;
    };
    if (!direct(windows, "rect_fast_direct")) return 1;
    const std::span<const rect_fast::OpeningBox> one(&windows[2], 1);
    if (!direct(one, "rect_fast_direct_one")) return 1;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        rect_fast::RectFastStats stats;
        auto cut = rect_fast::subtract_rect_openings(wall, one, stats);
        if (!cut) return 1;
        triangles = rect_fast::consolidate_keeping_closed(std::move(*cut)).triangle_count();
    }
    std::printf("rect_fast_cells_one_triangles: %zu\nrect_fast_cells_one_ms: %.4f\n", triangles,
                ms_since(t0) / repeats);

    // The general path: the exact kernel's group subtraction and the consolidation of its result.
    std::vector<Mesh> cutters;
    for (const auto& w : windows) cutters.push_back(box(w));
    csg::ClippingProcessor clipper;
    const int exact_repeats = repeats < 10 ? repeats : 10;
    bool exact_ok = true;
    std::size_t exact_triangles = 0;
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < exact_repeats && exact_ok; ++r) {
        kernel::budget::begin();
        auto many = kernel::mesh_bridge::subtract_many_with_conformity(wall, cutters, true, false);
        exact_ok = many.outcome == kernel::mesh_bridge::ManyOutcome::Changed;
        if (exact_ok)
            exact_triangles =
                clipper.consolidate_coplanar_with_unit_scale(std::move(many.mesh), 1.0)
                    .triangle_count();
    }
    const double exact_ms = ms_since(t0) / exact_repeats;
    std::printf("rect_fast_exact_path_available: %d\n", exact_ok ? 1 : 0);
    if (exact_ok) {
        std::printf("rect_fast_exact_triangles: %zu\n", exact_triangles);
        std::printf("rect_fast_exact_ms: %.4f\n", exact_ms);
        std::printf("rect_fast_speedup: %.1f\n", exact_ms / fast_ms);
    }
    return 0;
}

const tessik::bench::BenchRegistration REGISTRATION("rect_fast", "[REPEATS]", run);

} // namespace
