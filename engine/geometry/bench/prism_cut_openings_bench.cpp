// prism-cut-openings [N]: the time the prism cut takes for one wall with N window boxes through
// it (500 by default), extruded upwards so that the rectangle rebuild leaves them to it, and
// whether it cut them all.
#include "bench_registry.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tessik/geometry/program/execute.hpp"
#include "tessik/geometry/router/voids/prism_cut/driver.hpp"

namespace {

using namespace tessik::geometry;

void add_box(Mesh& m, std::array<float, 3> lo, std::array<float, 3> hi) {
    const auto base = static_cast<std::uint32_t>(m.vertex_count());
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) m.positions.push_back((i >> k & 1) ? hi[k] : lo[k]);
    static constexpr std::uint32_t QUADS[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : QUADS)
        m.indices.insert(m.indices.end(), {base + q[0], base + q[1], base + q[2], base + q[0],
                                           base + q[2], base + q[3]});
}

int run(std::span<const std::string> args) {
    int n = 500;
    if (args.size() > 1 || (args.size() == 1 && (n = std::atoi(args[0].c_str())) <= 0)) {
        std::fprintf(stderr, "usage: tessik-bench prism-cut-openings [N]\n");
        return 2;
    }
    // An N x 1 x 3 m wall along x, one 0.5 x 1.2 x 0.5 m window per metre, through it along y.
    Mesh wall;
    add_box(wall, {0, 0, 0}, {float(n), 1, 3});
    router::voids::VoidContext context;
    for (int i = 0; i < n; ++i)
        context.merged_cutters.push_back({router::voids::BoxCutter{
            {i + 0.25, -0.1, 1.25}, {i + 0.75, 1.1, 1.75}, router::voids::Vec3{0, 0, 1}}});
    context.cutters = context.merged_cutters;

    const program::execute::Execution execution(2);
    const auto start = std::chrono::steady_clock::now();
    const auto cut = router::voids::prism_cut::try_prism_cut(execution, wall, context);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("prism_cut_openings: %d\n", n);
    std::printf("prism_cut_openings_all_cut: %d\n", cut && !cut->rest ? 1 : 0);
    std::printf("prism_cut_openings_triangles: %zu\n", cut ? cut->mesh.indices.size() / 3 : 0);
    std::printf("prism_cut_openings_ms: %.3f\n", ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("prism-cut-openings", "[N]", run);

} // namespace
