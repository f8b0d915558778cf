// faceted-openings: the void cascade cutting thirteen openings of 1,000 faces each (six
// overlapping pairs united in three dimensions and one alone) out of a wall, as a product with
// openings given as faceted B-reps reaches it: the median time and whether every opening was cut.
#include "bench_registry.hpp"
#include "median_time.hpp"

#include "../tests/faceted_openings.hpp"

#include <cmath>
#include <cstdio>

#include "mesh_check/volume.hpp"
#include "program/execute.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"

namespace {

using namespace tessik::geometry;
namespace fo = tessik::test::faceted_openings;

int run(std::span<const std::string> args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: tessik-bench faceted-openings\n");
        return 2;
    }
    const Mesh host = fo::wall();
    const router::voids::VoidContext context = fo::openings();
    Mesh cut;
    const double ms = tessik::bench::median_ms(3, [&] {
        program::execute::Execution execution(2);
        cut = router::voids::apply_void_context(execution, Mesh(host), context, 1);
    });
    std::printf(
        "faceted_openings_cutter_triangles: %zu\n",
        fo::COUNT *
            std::get<router::voids::MeshCutter>(context.cutters[0].value).mesh.indices.size() / 3);
    std::printf("faceted_openings_triangles: %zu\n", cut.indices.size() / 3);
    std::printf("faceted_openings_closed: %s\n",
                mesh_check::closure::directed_closed_exact(cut) ? "yes" : "no");
    std::printf("faceted_openings_volume: %.9f\n",
                std::fabs(mesh_check::volume::signed_volume(cut)));
    std::printf("faceted_openings_ms: %.3f\n", ms);
    return 0;
}

const tessik::bench::BenchRegistration registration("faceted-openings", "", run);

} // namespace
