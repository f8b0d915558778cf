// tessik-bench consolidate [WINDOWS] [CUTS] [RUNS]: the coplanar consolidation stages (buckets,
// plane merge, supported cells, plans, emission, seam conformity when the first emission is open)
// on two inputs: the exact kernel's difference of a gridded wall of about 2,000 triangles minus
// WINDOWS window boxes, and the sliver soup such a difference leaves, built by hand, each face
// quad cut CUTS times per rail (defaults: 50 windows, 2 cuts, about 1,900 triangles).
#include "bench_registry.hpp"

#include "../tests/consolidate_fixtures.hpp"
#include "exact_topology.hpp"
#include "kernel/mesh_bridge.hpp"
#include "tessik/geometry/kernel/budget.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

namespace c = tessik::geometry::csg::consolidate;
using tessik::geometry::Mesh;

// The closed box [lo, hi] with each face a grid of quads: n[k] divisions along axis k, shared
// vertices (so faces meet conformingly), every triangle wound outward.
Mesh grid_box(const std::array<double, 3>& lo, const std::array<double, 3>& hi,
              const std::array<int, 3>& n) {
    Mesh m;
    // Neighbouring quads compute a common corner from the same index with the same expression, so
    // its coordinates are equal to the last bit.
    auto at = [&](int axis, int i) { return lo[axis] + (hi[axis] - lo[axis]) * i / n[axis]; };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // The other two axes are taken in cyclic order, so axis 1 gives u = 2 and v = 0. The
            // winding below relies on this order.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < n[u]; ++i)
                for (int j = 0; j < n[v]; ++j) {
                    std::array<double, 3> q[4];
                    const int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                    for (int k = 0; k < 4; ++k) {
                        q[k][axis] = side ? hi[axis] : lo[axis];
                        q[k][u] = at(u, corners[k][0]);
                        q[k][v] = at(v, corners[k][1]);
                    }
                    // (u, v, axis) is right-handed: counter-clockwise in (u, v) faces +axis.
                    if (side) {
                        // Both sides split the quad along q[0] to q[2]. The low side swaps the
                        // last two corners of each triangle, which turns its normal towards -axis.
                        tessik::test::consolidation::add_soup_triangle(m, q[0], q[1], q[2]);
                        tessik::test::consolidation::add_soup_triangle(m, q[0], q[2], q[3]);
                    } else {
                        tessik::test::consolidation::add_soup_triangle(m, q[0], q[2], q[1]);
                        tessik::test::consolidation::add_soup_triangle(m, q[0], q[3], q[2]);
                    }
                }
        }
    return m;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void consolidate_kernel_result(std::size_t windows, std::size_t runs) {
    namespace budget = tessik::geometry::kernel::budget;
    namespace bridge = tessik::geometry::kernel::mesh_bridge;
    // Each window takes three units of wall, and one more unit closes the row. Fifty windows give
    // a length of 151 in 151 divisions, so grid lines fall on whole numbers. The host then has 4 *
    // (151 * 1 + 1 * 3 + 3 * 151) = 2428 triangles.
    const double length = 3.0 * double(windows) + 1.0;
    const Mesh host = grid_box({0, 0, 0}, {length, 0.25, 3}, {int(windows) * 3 + 1, 1, 3});
    std::vector<Mesh> cutters;
    for (std::size_t k = 0; k < windows; ++k) {
        // Window k spans x from 3k + 1 to 3k + 2 and z from 1 to 2, so its sides lie on the host's
        // grid lines. The last of 50 ends at 149, inside the wall. In y the box passes both wall
        // faces, which makes each window a through hole.
        const double x = 3.0 * double(k) + 1.0;
        cutters.push_back(grid_box({x, -1, 1}, {x + 1, 1.25, 2}, {1, 1, 1}));
    }
    std::printf("consolidate_kernel_host_triangles: %zu\n", host.triangle_count());
    // Default values are loaded before the budget begins, so the difference does not depend on
    // settings left by earlier code.
    budget::load_values(budget::ThreadValues{});
    budget::begin();
    auto start = std::chrono::steady_clock::now();
    const auto cut = bridge::subtract_many_with_conformity(host, cutters, true, false);
    std::printf("consolidate_kernel_difference_ms: %.1f\n", 1000.0 * seconds_since(start));
    // Without a changed host there is no mesh to consolidate. The function returns nothing, so run
    // goes on with the hand-built input.
    if (cut.outcome != bridge::ManyOutcome::Changed) {
        std::printf("consolidate_kernel_refused: 1\n");
        return;
    }
    const Mesh& result = cut.mesh;
    tessik::test::consolidation::Staged staged;
    start = std::chrono::steady_clock::now();
    // The stages run on the same unmodified mesh each time. staged is overwritten, so the output
    // figures below are those of the last run.
    for (std::size_t r = 0; r < runs; ++r) staged = tessik::test::consolidation::run_stages(result);
    const double seconds = seconds_since(start);
    std::printf("consolidate_kernel_input_triangles: %zu\n", result.triangle_count());
    std::printf("consolidate_kernel_ms_per_run: %.3f\n", 1000.0 * seconds / double(runs));
    std::printf("consolidate_kernel_triangles_per_second: %.0f\n",
                double(result.triangle_count()) * double(runs) / seconds);
    std::printf("consolidate_kernel_output_triangles: %zu\n", staged.mesh.triangle_count());
    // This result is only printed; it does not affect the exit code of the bench.
    std::printf("consolidate_kernel_output_closed: %d\n",
                tessik::geometry::exact_topology::strict_closed_mesh(staged.mesh) ? 1 : 0);
}

int run(std::span<const std::string> args) {
    // The arguments go by position, so setting RUNS means giving WINDOWS and CUTS too.
    const std::size_t windows = args.size() > 0 ? std::stoul(args[0]) : 50;
    const std::size_t cuts = args.size() > 1 ? std::stoul(args[1]) : 2;
    const std::size_t runs = args.size() > 2 ? std::stoul(args[2]) : 20;
    consolidate_kernel_result(windows, runs);
    // A fixed seed gives the same generator sequence each time, so the soup is the same for equal
    // arguments and timings can be compared.
    std::mt19937 rng(1);
    const Mesh soup = tessik::test::consolidation::wall_with_windows(windows, cuts, rng);
    std::printf("consolidate_input_triangles: %zu\n", soup.triangle_count());
    tessik::test::consolidation::Staged staged;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t r = 0; r < runs; ++r) staged = tessik::test::consolidation::run_stages(soup);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("consolidate_runs: %zu\n", runs);
    std::printf("consolidate_ms_per_run: %.3f\n", 1000.0 * seconds / double(runs));
    // Input triangles times runs over the total time: 1,900 triangles in 20 runs taking 0.5 s give
    // 76,000 per second.
    std::printf("consolidate_triangles_per_second: %.0f\n",
                double(soup.triangle_count()) * double(runs) / seconds);
    std::printf("consolidate_planes: %zu\n", staged.buckets.size());
    std::printf("consolidate_output_triangles: %zu\n", staged.mesh.triangle_count());
    std::printf("consolidate_conformed: %d\n", staged.conformed ? 1 : 0);
    const bool closed = tessik::geometry::exact_topology::strict_closed_mesh(staged.mesh);
    std::printf("consolidate_output_closed: %d\n", closed ? 1 : 0);
    // The exit code is 0 only if the last run on the hand-built soup succeeded and its mesh is
    // strictly closed. This lets a script use the bench as a check too.
    return staged.success && closed ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("consolidate", "[WINDOWS] [CUTS] [RUNS]", run);

} // namespace
