// faceted-openings: the void cascade cutting thirteen openings of 1,002 faces each out of a wall,
// as a product with openings given as faceted B-reps reaches it, once with the openings apart and
// once as six overlapping pairs (united by the coaxial prepass) and one alone: the median time,
// closedness and volume.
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
    for (const bool pairs : {false, true}) {
        const router::voids::VoidContext context = fo::openings(pairs);
        Mesh cut;
        const double ms = tessik::bench::median_ms(3, [&] {
            program::execute::Execution execution(2);
            cut = router::voids::apply_void_context(execution, Mesh(host), context, 1);
        });
        const char* name = pairs ? "faceted_openings_pairs" : "faceted_openings_apart";
        std::printf(
            "%s_cutter_triangles: %zu\n", name,
            fo::COUNT *
                std::get<router::voids::MeshCutter>(context.cutters[0].value).mesh.indices.size() /
                3);
        std::printf("%s_triangles: %zu\n", name, cut.indices.size() / 3);
        std::printf("%s_closed: %s\n", name,
                    mesh_check::closure::directed_closed_exact(cut) ? "yes" : "no");
        std::printf("%s_volume: %.9f\n", name, std::fabs(mesh_check::volume::signed_volume(cut)));
        std::printf("%s_ms: %.3f\n", name, ms);
    }
    return 0;
}

const tessik::bench::BenchRegistration registration("faceted-openings", "", run);

} // namespace
