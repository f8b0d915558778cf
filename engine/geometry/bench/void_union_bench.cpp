// tessik-bench void-union [RUNS]: the preparation and union of opening cutters in a wall: the
// cutter extension through the host (exit caps included), the slab union of ten coaxial touching
// cutters against the exact n-ary union of the same cutters, and ten openings in a row, each
// touching the next, cut as one batch against one by one.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "median_time.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "kernel/mesh_bridge/nary_union.hpp"
#include "mesh_check/volume.hpp"
#include "router/voids/coaxial_union.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

constexpr int OPENINGS = 10;

int run(std::span<const std::string> args) {
    const int runs = args.empty() ? 5 : std::stoi(args[0]);
    const Vec3 y{0, 1, 0};
    // An 8 x 0.25 x 3 wall of 3,072 triangles.
    const Mesh wall = synthesis::make_box_mesh({0, 0, 0}, {8, 0.25, 3}).subdivided(4);
    std::printf("wall_triangles: %zu\n", wall.triangle_count());

    // Ten windows stacked along z, each touching the next (coaxial, one cluster), and ten
    // windows in a row at rising heights, each touching the next.
    std::vector<Mesh> stacked, row;
    for (int k = 0; k < OPENINGS; ++k) {
        const double x = 0.5 + 0.7 * k, z = 0.25 + 0.25 * k;
        stacked.push_back(synthesis::make_box_mesh({1, 0, z}, {2 + 0.1 * k, 0.25, z + 0.25}));
        row.push_back(
            synthesis::make_box_mesh({x, 0, 0.5 + 0.15 * k}, {x + 0.7, 0.25, 1.5 + 0.15 * k}));
    }

    std::size_t extensions = 0;
    const auto a0 = tessik::bench::allocation_count();
    const double extend_ms = tessik::bench::median_ms(runs, [&] {
        for (const Mesh& m : row) {
            const Mesh e = synthesis::extend_opening_mesh_through_host(m, wall, y);
            extensions += e.vertex_count() > 0;
        }
    });
    std::printf("extend_ms_per_cutter: %.4f\n", extend_ms / OPENINGS);
    std::printf("extend_allocations_per_cutter: %.1f\n",
                double(tessik::bench::allocation_count() - a0) / double(extensions));

    std::vector<coaxial_union::UnionCand> cands;
    std::vector<std::size_t> members;
    for (int k = 0; k < OPENINGS; ++k) {
        cands.push_back({stacked[std::size_t(k)], std::size_t(k), y, {}, {}});
        members.push_back(std::size_t(k));
    }
    const auto frame = *coaxial_union::ortho_frame(y);
    std::size_t slab_solids = 0;
    const double slab_ms = tessik::bench::median_ms(runs, [&] {
        const auto slabs = build_coaxial_slabs(wall, cands, members, frame);
        slab_solids = slabs ? slabs->solids.size() : 0;
    });
    std::printf("slab_union_ms: %.3f\n", slab_ms);
    std::printf("slab_solids: %zu\n", slab_solids);
    std::size_t exact_triangles = 0;
    const double exact_ms = tessik::bench::median_ms(runs, [&] {
        std::vector<Mesh> extended;
        for (const Mesh& m : stacked)
            extended.push_back(synthesis::extend_opening_mesh_through_host(m, wall, y));
        exact_triangles =
            kernel::mesh_bridge::nary_union::arrange(extended, true).mesh.triangle_count();
    });
    std::printf("exact_union_ms: %.3f\n", exact_ms);
    std::printf("exact_union_triangles: %zu\n", exact_triangles);

    csg::ClippingProcessor clipper{};
    double batch_volume = 0, single_volume = 0;
    const double batch_ms = tessik::bench::median_ms(runs, [&] {
        std::vector<Mesh> batch;
        for (const Mesh& m : row)
            if (auto b = synthesis::batch_cutter(m, y, wall)) batch.push_back(std::move(*b));
        auto out = clipper.subtract_mesh_many_inner(wall, batch, false);
        if (auto* changed = std::get_if<csg::Changed>(&out))
            batch_volume = mesh_check::volume::signed_volume(changed->mesh);
    });
    const double single_ms = tessik::bench::median_ms(runs, [&] {
        Mesh host = wall;
        for (const Mesh& m : row) {
            auto out =
                clipper.subtract_single(host, synthesis::sequential_cutter(m, y, host), true);
            if (auto* changed = std::get_if<csg::Changed>(&out)) host = std::move(changed->mesh);
        }
        single_volume = mesh_check::volume::signed_volume(host);
    });
    std::printf("batch_cut_ms: %.3f\n", batch_ms);
    std::printf("sequential_cut_ms: %.3f\n", single_ms);
    std::printf("batch_minus_sequential_volume: %.3g\n", batch_volume - single_volume);
    return slab_solids > 0 ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("void-union", "[RUNS]", run);

} // namespace
