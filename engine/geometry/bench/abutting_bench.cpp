// abutting-cutters: a wall with a ribbon of 40 window panes that abut face to face, cut once with
// the panes merged into one cutter before the subtraction, against cutting pane by pane.
//
//   tessik-bench abutting-cutters [--repeat N]
#include "bench_registry.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench_shapes.hpp"
#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "kernel/abutting.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/signed_volume.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace {

using namespace tessik::geometry;

// Times three ways of cutting the same row of touching panes out of a wall and checks each result
// against the known volume. run builds the wall and panes once, then in each round times the merge
// step alone, the single kernel call, the grouped cut and the pane-by-pane cut. The times are
// collected over the rounds and reported as medians, while the meshes and success flags printed
// are those left after the last round. The two speedups take the pane-by-pane time as their base.
constexpr int PANES = 40;

using tessik::bench::shapes::box_mesh;

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; with
// an even count this is the upper of the two middle values, index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using tessik::bench::shapes::exact_volume;

int run(std::span<const std::string> args) {
    const std::optional<int> repeats =
        tessik::bench::shapes::repeat_argument(args, "abutting-cutters");
    if (!repeats) return 2;
    const int repeat = *repeats;
    // A 22 m wall, 0.25 m thick; panes 0.5 m wide from x = 1 to x = 21, 1 m to 2 m high.
    const Mesh wall = box_mesh(0, 0, 0, 22, 0.25f, 3);
    std::vector<Mesh> panes;
    // The steps are multiples of 0.5, which float holds exactly, so pane i ends on the very x
    // where pane i + 1 begins. In y the panes run from -0.25 to 0.5, past both faces of the wall
    // at 0 and 0.25, so each one cuts right through.
    for (int i = 0; i < PANES; ++i)
        panes.push_back(box_mesh(1 + 0.5f * i, -0.25f, 1, 1.5f + 0.5f * i, 0.5f, 2));

    std::vector<kernel::Soup> soups;
    // Prepared outside the timed part, so merge_s covers only the merging of components.
    for (const Mesh& p : panes)
        soups.push_back(kernel::mesh_bridge::orient_outward(kernel::mesh_bridge::mesh_to_tris(p)));

    std::vector<double> merge_s, merged_s, group_s, single_s;
    std::size_t components = 0;
    Mesh merged_result, group_result, single_result;
    bool merged_ok = false, group_ok = false;
    std::size_t refused = 0;
    const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int r = 0; r < repeat; ++r) {
        // Every round starts from default budget values, loaded before the clock starts.
        kernel::budget::load_values(kernel::budget::ThreadValues{});
        auto start = std::chrono::steady_clock::now();
        components = kernel::abutting::merge_abutting_components(soups).size();
        merge_s.push_back(seconds_since(start));

        // All 40 panes in one kernel call: merged into one cutter, subtracted, consolidated.
        start = std::chrono::steady_clock::now();
        csg::ClippingProcessor merged;
        kernel::budget::begin();
        kernel::mesh_bridge::SubtractManyResult many =
            kernel::mesh_bridge::subtract_many_with_conformity(wall, panes, true, false);
        // The outcome is read before the mesh is moved into the consolidation, which is part of
        // the time measured.
        merged_ok = many.outcome == kernel::mesh_bridge::ManyOutcome::Changed;
        merged_result = merged.consolidate_coplanar_with_unit_scale(std::move(many.mesh), 1.0);
        merged_s.push_back(seconds_since(start));

        // The clipping service's group cut: chunks of 16 panes, each chunk merged.
        start = std::chrono::steady_clock::now();
        csg::ClippingProcessor group;
        csg::SubtractOutcome g = group.subtract_mesh_many_inner(wall, panes, true);
        group_s.push_back(seconds_since(start));
        // Read before the mesh is moved out. If the cut did not change the wall, group_result
        // keeps what it held before.
        group_ok = std::holds_alternative<csg::Changed>(g);
        if (auto* c = std::get_if<csg::Changed>(&g)) group_result = std::move(c->mesh);

        // Pane by pane through the clipping service, each result consolidated.
        start = std::chrono::steady_clock::now();
        csg::ClippingProcessor p;
        // A fresh copy of the wall, since each pane is cut from the result of the one before.
        Mesh current = wall;
        // Reset each round, so the count printed belongs to the last one.
        refused = 0;
        for (const Mesh& pane : panes) {
            csg::SubtractOutcome o = p.subtract_single(current, pane, true);
            if (auto* c = std::get_if<csg::Changed>(&o))
                current = std::move(c->mesh);
            else
                ++refused;
        }
        single_s.push_back(seconds_since(start));
        single_result = std::move(current);
    }
    // 16.5 for the wall less 40 times 0.125 for the openings, so 11.5.
    const double expected = 22 * 0.25 * 3 - PANES * 0.5 * 0.25 * 1;
    const auto report = [&](const char* name, double seconds, bool ok, const Mesh& m) {
        std::printf("%s_seconds: %.6f\n", name, seconds);
        std::printf("%s_ok: %d\n", name, ok ? 1 : 0);
        std::printf("%s_triangles: %zu\n", name, m.triangle_count());
        std::printf("%s_closed: %d\n", name, exact_topology::strict_closed_mesh(m) ? 1 : 0);
        // The sign tells the direction: one uncut pane would show as about +0.125.
        std::printf("%s_volume_error: %.3g\n", name, exact_volume(m) - expected);
    };
    std::printf("panes: %d\n", PANES);
    std::printf("merged_components: %zu\n", components);
    std::printf("merge_seconds: %.6f\n", median(merge_s));
    report("merged", median(merged_s), merged_ok, merged_result);
    report("group", median(group_s), group_ok, group_result);
    report("one_by_one", median(single_s), refused == 0, single_result);
    // The lower bound keeps the division defined when a time rounds to zero; above 1 means faster
    // than pane by pane.
    std::printf("speedup_merged: %.2f\n", median(single_s) / std::max(median(merged_s), 1e-9));
    std::printf("speedup_group: %.2f\n", median(single_s) / std::max(median(group_s), 1e-9));
    return 0;
}

// Constructed during static initialisation, which hands run over under its name without a call
// from this code.
const tessik::bench::BenchRegistration registration("abutting-cutters", "", run);

} // namespace
