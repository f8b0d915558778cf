// tessik-bench sliver-split [TRIANGLES]: the sliver refinement without regions (one split a
// round) of an indexed square grid of about TRIANGLES triangles (200000 by default) with 200
// needles beside it: milliseconds and heap allocations per call, and the triangles out.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "facet_weld.hpp"

namespace {

using tessik::geometry::Mesh;

// Fixed whatever TRIANGLES is, so a larger run grows the grid alone.
constexpr int NEEDLES = 200;

Mesh grid_with_needles(std::size_t triangles) {
    // Two triangles fill a cell, so the side is the square root of half the request, rounded up:
    // 200000 gives 317 cells a side and 200978 grid triangles.
    const auto side = static_cast<std::uint32_t>(std::ceil(std::sqrt(double(triangles) / 2.0)));
    Mesh m;
    for (std::uint32_t j = 0; j <= side; ++j)
        for (std::uint32_t i = 0; i <= side; ++i)
            m.positions.insert(m.positions.end(), {float(i) * 0.25f, float(j) * 0.25f, 0.0f});
    // The stride is side + 1 because a row has one more vertex than cells. It must match the order
    // in which the loop above appends the positions.
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return j * (side + 1) + i; };
    for (std::uint32_t j = 0; j < side; ++j)
        for (std::uint32_t i = 0; i < side; ++i)
            m.indices.insert(m.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                               at(i + 1, j + 1), at(i, j + 1)});
    // Needles of ratio about 14 below the grid, each on its own.
    for (int n = 0; n < NEEDLES; ++n) {
        // Read before the needle's positions are appended, so k is the index of its first corner.
        const auto k = static_cast<std::uint32_t>(m.vertex_count());
        // A needle is 0.5 high and the next lies 2 lower, so they never touch. The first one tops
        // out at -1.5, clear of the grid's edge at 0.
        const float y = -2.0f - 2.0f * float(n);
        // The longest edge is 10 and the shortest is the diagonal of a 0.5 square, about 0.707,
        // which gives the ratio of 14.
        m.positions.insert(m.positions.end(), {0, y, 0, 10, y, 0, 0.5f, y + 0.5f, 0});
        m.indices.insert(m.indices.end(), {k, k + 1, k + 2});
    }
    m.normals.assign(m.positions.size(), 0.0f);
    return m;
}

int run(std::span<const std::string> args) {
    std::size_t triangles = 200000;
    if (args.size() > 1 ||
        (args.size() == 1 && (triangles = std::strtoul(args[0].c_str(), nullptr, 10)) == 0)) {
        std::fprintf(stderr, "usage: tessik-bench sliver-split [TRIANGLES]\n");
        return 2;
    }
    const Mesh mesh = grid_with_needles(triangles);
    std::size_t out = 0;
    std::uint64_t allocations = 0;
    // The lambda overwrites out and allocations on each call, so the printed values are those of
    // the last call, while the time is the median.
    const double ms = tessik::bench::median_ms(5, [&] {
        const auto a0 = tessik::bench::allocation_count();
        const auto refined =
            tessik::geometry::facet_weld::refine_high_aspect_slivers_impl(mesh, std::nullopt, true);
        // Taken right after the refinement, so the difference covers that call and nothing printed
        // later.
        allocations = tessik::bench::allocation_count() - a0;
        // An empty result is reported as 0 triangles, not as the input count.
        out = refined ? refined->triangle_count() : 0;
    });
    std::printf("sliver_split_triangles_in: %zu\n", mesh.triangle_count());
    std::printf("sliver_split_triangles_out: %zu\n", out);
    std::printf("sliver_split_ms: %.3f\n", ms);
    std::printf("sliver_split_allocations: %llu\n", static_cast<unsigned long long>(allocations));
    return 0;
}

const tessik::bench::BenchRegistration registration("sliver-split", "[TRIANGLES]", run);

} // namespace
