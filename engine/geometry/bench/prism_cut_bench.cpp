// prism-cut: the time to cut 20 round ducts out of a straight wall, by the prism cut and by the
// exact kernel's difference of all cutters at once, on the same input.
// prism-cut-openings [N]: the time the prism cut takes for one wall with N window boxes through
// it (500 by default), extruded upwards so that the rectangle rebuild leaves them to it, and
// whether it cut them all, and the heap allocations the cut made.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "kernel/arrangement/boolean.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;
namespace kernel = tessik::geometry::kernel;

// Centres run from 0.5 to 9.05 in steps of 0.45. With a radius of 0.1 that leaves 0.25 between
// neighbours, and all of them stay inside the wall's length of 10.
constexpr int DUCTS = 20;
constexpr int SIDES = 16;

// Appends a closed box of 12 triangles. Bits 0, 1 and 2 of the corner number choose hi or lo for
// x, y and z: corner 5 (binary 101) is hi x, lo y, hi z. The face table relies on this numbering,
// and base shifts it past vertices already in the mesh.
void add_box(Mesh& m, std::array<float, 3> lo, std::array<float, 3> hi) {
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) m.positions.push_back((i >> k & 1) ? hi[k] : lo[k]);
    // Each face lists its corners so that the normal points outwards. The split along the diagonal
    // from the first to the third corner keeps that direction in both triangles.
    static constexpr std::uint32_t QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS)
        m.indices.insert(m.indices.end(), {base + q[0], base + q[1], base + q[2], base + q[0],
                                           base + q[2], base + q[3]});
}

// A SIDES-gon duct of radius 0.1 about (x, z), along y from -0.1 to 0.35.
Mesh duct(float x, float z) {
    // Vertices 0 to 15 form the ring at y = -0.1 and 16 to 31 the one at y = 0.35, so n + i lies
    // straight across from i. The index loops below depend on this layout.
    Mesh m;
    for (const float y : {-0.1f, 0.35f})
        for (int i = 0; i < SIDES; ++i) {
            const double a = 2 * std::numbers::pi * i / SIDES;
            m.positions.insert(m.positions.end(),
                               {float(x + 0.1 * std::cos(a)), y, float(z + 0.1 * std::sin(a))});
        }
    const std::uint32_t n = SIDES;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The remainder closes the ring: side 15 joins back to vertex 0.
        const std::uint32_t j = (i + 1) % n;
        m.indices.insert(m.indices.end(), {i, n + j, j, i, n + i, n + j});
    }
    // Each cap is a fan of 14 triangles from its ring's first vertex. The second swaps its last
    // two indices because it faces the other way; with the 32 side triangles the duct is a closed
    // mesh of 60.
    for (std::uint32_t i = 1; i + 1 < n; ++i) {
        m.indices.insert(m.indices.end(), {0, i, i + 1});
        m.indices.insert(m.indices.end(), {n, n + i + 1, n + i});
    }
    return m;
}

// Writes out the three corners of every triangle, since a soup has no shared indices. An
// incomplete triple at the end of the index list is ignored.
kernel::Soup soup_of(const Mesh& m) {
    kernel::Soup s;
    const auto at = [&](std::uint32_t i) {
        return kernel::Point3{m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
        s.push_back({at(m.indices[t]), at(m.indices[t + 1]), at(m.indices[t + 2])});
    return s;
}

using tessik::bench::median_ms;

// Builds the wall and ducts once, in the forms both methods take, then times each method
// separately.
int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench prism-cut\n");
        return 2;
    }
    Mesh wall;
    // The wall fills y from 0 to 0.25 and the ducts run from -0.1 to 0.35, so they stick out 0.1
    // on both sides and no cap lies in a wall face.
    add_box(wall, {0, 0, 0}, {10, 0.25f, 3});
    router::voids::VoidContext context;
    std::vector<kernel::Soup> cutters;
    for (int i = 0; i < DUCTS; ++i) {
        const Mesh d = duct(0.5f + 0.45f * float(i), 1.5f);
        // The cutter carries its bounding box and its axis along y beside the mesh; box and mesh
        // must describe the same duct.
        const auto [lo, hi] = d.bounds();
        context.merged_cutters.push_back({router::voids::MeshCutter{
            d, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, router::voids::Vec3{0, 1, 0}}});
        cutters.push_back(soup_of(d));
    }
    // Copied after the loop so that both lists hold all the ducts; each duct is its own entry,
    // with nothing merged.
    context.cutters = context.merged_cutters;

    const program::execute::Execution execution(2);
    std::size_t prism_triangles = 0;
    bool prism_cut = false;
    const double prism_ms = median_ms(5, [&] {
        const auto cut = router::voids::prism_cut::try_prism_cut(execution, wall, context);
        // Counts as complete just when there is a result and no remainder is handed back. The flag
        // and the triangle count are overwritten by each run, so the last one is printed.
        prism_cut = cut.has_value() && !cut->rest.has_value();
        prism_triangles = cut ? cut->mesh.indices.size() / 3 : 0;
    });

    // Converted ahead of the timing, as the cutters were, so the kernel figure covers the
    // difference alone.
    const kernel::Soup host = soup_of(wall);
    std::size_t kernel_triangles = 0;
    bool kernel_cut = false;
    const double kernel_ms = median_ms(3, [&] {
        // Loaded anew in each run, so that every repetition starts from the same budget values.
        kernel::budget::ThreadValues unlimited;
        kernel::budget::load_values(unlimited);
        const auto cut = kernel::arrangement::boolean::difference_all(host, cutters);
        kernel_cut = cut.has_value() && cut->changed;
        kernel_triangles = cut ? cut->tris.size() : 0;
    });

    std::printf("prism_cut_ducts: %d\n", DUCTS);
    std::printf("prism_cut_all_cut: %d\n", prism_cut ? 1 : 0);
    std::printf("prism_cut_triangles: %zu\n", prism_triangles);
    std::printf("prism_cut_ms: %.3f\n", prism_ms);
    std::printf("kernel_difference_all_cut: %d\n", kernel_cut ? 1 : 0);
    std::printf("kernel_difference_all_triangles: %zu\n", kernel_triangles);
    std::printf("kernel_difference_all_ms: %.3f\n", kernel_ms);
    return 0;
}

// Unlike run, this times a single cut, so time and allocations describe the same call.
int run_openings(std::span<const std::string> args) {
    int n = 500;
    // atoi yields 0 for text that is not a number, which the test for a positive count rejects.
    // The assignment happens just when there is exactly one argument; otherwise n stays 500.
    if (args.size() > 1 || (args.size() == 1 && (n = std::atoi(args[0].c_str())) <= 0)) {
        std::fprintf(stderr, "usage: tessik-bench prism-cut-openings [N]\n");
        return 2;
    }
    // An N x 1 x 3 m wall along x, one 0.5 x 1.2 x 0.5 m window per metre, through it along y.
    Mesh wall;
    add_box(wall, {0, 0, 0}, {float(n), 1, 3});
    router::voids::VoidContext context;
    // Window i spans x from i + 0.25 to i + 0.75, leaving 0.5 m to the next one, and passes the
    // wall's y faces by 0.1 on each side.
    for (int i = 0; i < n; ++i)
        context.merged_cutters.push_back({router::voids::BoxCutter{
            {i + 0.25, -0.1, 1.25}, {i + 0.75, 1.1, 1.75}, router::voids::Vec3{0, 0, 1}}});
    context.cutters = context.merged_cutters;

    const program::execute::Execution execution(2);
    // The counter readings enclose the clock readings, so they add nothing to the measured time.
    const auto allocations_before = tessik::bench::allocation_count();
    const auto start = std::chrono::steady_clock::now();
    const auto cut = router::voids::prism_cut::try_prism_cut(execution, wall, context);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto allocations = tessik::bench::allocation_count() - allocations_before;
    std::printf("prism_cut_openings: %d\n", n);
    std::printf("prism_cut_openings_all_cut: %d\n", cut && !cut->rest ? 1 : 0);
    std::printf("prism_cut_openings_triangles: %zu\n", cut ? cut->mesh.indices.size() / 3 : 0);
    std::printf("prism_cut_openings_ms: %.3f\n", ms);
    std::printf("prism_cut_openings_allocations: %llu\n",
                static_cast<unsigned long long>(allocations));
    return 0;
}

const tessik::bench::BenchRegistration registration("prism-cut", "", run);
const tessik::bench::BenchRegistration openings_registration("prism-cut-openings", "[N]",
                                                             run_openings);

} // namespace
