// tessik-bench weld [VERTICES]: the index weld and the position weld on a triangle soup of a flat
// grid (every corner copied per triangle), and the scratch reuse of a second index weld on the
// same thread.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"

#include "mesh/mesh_position_weld.hpp"
#include "tessik/geometry/mesh_weld.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using tessik::geometry::Mesh;
namespace mesh_weld = tessik::geometry::mesh_weld;

// A soup of about `vertices` vertices (whole triangles only) covering a square grid.
Mesh grid_soup(std::size_t vertices) {
    // The extra quad covers the division's remainder and keeps `side` at 1 or more, so the modulo
    // below never divides by zero. For 1,000,000 vertices: 166,667 quads, side 409.
    const std::size_t quads = vertices / 6 + 1;
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(quads))));
    Mesh m = Mesh::with_capacity(vertices, vertices);
    const std::size_t triangles = vertices / 3;
    // Counts finished triangles, not quads: 1,000,000 vertices ask for 333,333 triangles, so
    // 999,999 vertices come out. Fewer than 3 vertices give an empty mesh.
    for (std::size_t q = 0; m.indices.size() / 3 < triangles; ++q) {
        // A power-of-two step keeps every corner exact, so copies are bit-identical.
        const float s = 0.0078125f;
        const float x = float(q % side) * s, y = float(q / side) * s;
        const float corners[2][9] = {{x, y, 0, x + s, y, 0, x + s, y + s, 0},
                                     {x, y, 0, x + s, y + s, 0, x, y + s, 0}};
        for (const auto& tri : corners) {
            // An odd triangle count ends halfway through a quad.
            if (m.indices.size() / 3 == triangles) break;
            for (std::size_t k = 0; k < 3; ++k) {
                m.positions.insert(m.positions.end(), tri + 3 * k, tri + 3 * k + 3);
                m.normals.insert(m.normals.end(), {0.0f, 0.0f, 1.0f});
                // The index equals the number of indices so far, so vertex n is used by index n
                // alone and no corner is shared before the weld.
                m.indices.push_back(static_cast<std::uint32_t>(m.indices.size()));
            }
        }
    }
    return m;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The order matters: the second weld must follow the first on the same thread, with the scratch
// footprint read after each, or the reuse figures say nothing.
int run(std::span<const std::string> args) {
    std::size_t vertices = 1000000;
    if (!args.empty()) vertices = std::stoul(args[0]);
    const Mesh soup = grid_soup(vertices);
    std::printf("weld_input_vertices: %zu\n", soup.vertex_count());
    std::printf("weld_input_triangles: %zu\n", soup.triangle_count());

    // Copied before the counter and clock are read, so the copy is not charged to the weld.
    Mesh first = soup;
    auto a0 = tessik::bench::allocation_count();
    auto t0 = std::chrono::steady_clock::now();
    mesh_weld::weld(first, std::nullopt);
    std::printf("weld_first_ms: %.2f\n", ms_since(t0));
    std::printf("weld_first_allocations: %llu\n",
                (unsigned long long)(tessik::bench::allocation_count() - a0));
    std::printf("weld_output_vertices: %zu\n", first.vertex_count());
    const auto before = mesh_weld::weld_scratch_footprint();

    Mesh second = soup;
    a0 = tessik::bench::allocation_count();
    t0 = std::chrono::steady_clock::now();
    mesh_weld::weld(second, std::nullopt);
    std::printf("weld_second_ms: %.2f\n", ms_since(t0));
    // Saved at once, so the calls that follow add nothing to the count.
    const auto second_allocations = tessik::bench::allocation_count() - a0;
    const auto after = mesh_weld::weld_scratch_footprint();
    // The welded mesh's three new arrays are the result; everything else would be scratch.
    std::printf("weld_second_allocations: %llu\n", (unsigned long long)second_allocations);
    std::printf("weld_second_result_arrays: 3\n");
    // The comparison guards the unsigned subtraction, which would wrap to a huge number below 3; 5
    // allocations give 2 for scratch.
    std::printf("weld_second_scratch_allocations: %llu\n",
                (unsigned long long)(second_allocations > 3 ? second_allocations - 3 : 0));
    // Reuse means the lookup kept its capacity and both arrays their storage across the second
    // weld. It is only printed and does not affect the exit status.
    const bool reused = after.lookup_capacity == before.lookup_capacity &&
                        after.remap_storage == before.remap_storage &&
                        after.representatives_storage == before.representatives_storage;
    std::printf("weld_scratch_reused: %d\n", reused ? 1 : 0);
    std::printf("weld_scratch_lookup_capacity: %zu\n", after.lookup_capacity);

    t0 = std::chrono::steady_clock::now();
    // Starts from the untouched soup, not from a welded copy, so its time compares with the index
    // welds on the same input.
    const Mesh snapped = tessik::geometry::mesh::mesh_position_weld::weld_impl(soup, true, 0.001f);
    std::printf("position_weld_ms: %.2f\n", ms_since(t0));
    std::printf("position_weld_output_vertices: %zu\n", snapped.vertex_count());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The peak of the whole process so far, with the soup and its copies, not of one weld. Linux
    // reports ru_maxrss in KiB, as the label says.
    std::printf("weld_max_rss_kib: %ld\n", usage.ru_maxrss);
    // Welding with used scratch must give exactly the mesh that the first weld gave; anything left
    // over from the first run that changed the result fails the bench.
    return first == second ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("weld", "[VERTICES]", run);

} // namespace
