// overlapping-cutters: a wall with a row of openings each overlapping the next, cut as one group
// in one kernel call, against cutting opening by opening.
//
//   tessik-bench overlapping-cutters [--repeat N]
#include "bench_registry.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench_shapes.hpp"
#include "csg/census.hpp"
#include "csg/clipping_processor.hpp"
#include "exact_topology.hpp"
#include "kernel/mesh_bridge.hpp"
#include "kernel/signed_volume.hpp"
#include "median_time.hpp"

namespace {

using namespace tessik::geometry;

constexpr int OPENINGS = 12;

using tessik::bench::shapes::box_mesh;

using tessik::bench::shapes::exact_volume;

int run(std::span<const std::string> args) {
    const std::optional<int> repeats =
        tessik::bench::shapes::repeat_argument(args, "overlapping-cutters");
    if (!repeats) return 2;
    const int repeat = *repeats;
    // A 14 m wall, 0.25 m thick; openings 1 m wide every 0.75 m, alternately 1 m to 2 m and
    // 1.25 m to 2.25 m high, so that each overlaps the next by 0.25 m.
    const Mesh wall = box_mesh(0, 0, 0, 14, 0.25f, 3);
    std::vector<Mesh> openings;
    for (int i = 0; i < OPENINGS; ++i) {
        const float z = i % 2 == 0 ? 1.0f : 1.25f;
        openings.push_back(box_mesh(1 + 0.75f * i, -0.25f, z, 2 + 0.75f * i, 0.5f, z + 1));
    }
    // The openings' union in the wall's plane, counted in cells of the 0.25 m grid that every
    // opening edge lies on.
    int cells = 0;
    for (int cx = 0; cx < 56; ++cx)
        for (int cz = 0; cz < 12; ++cz) {
            const double x = 0.25 * cx + 0.125, z = 0.25 * cz + 0.125;
            bool covered = false;
            for (int i = 0; i < OPENINGS && !covered; ++i) {
                const double z0 = i % 2 == 0 ? 1.0 : 1.25;
                covered = x > 1 + 0.75 * i && x < 2 + 0.75 * i && z > z0 && z < z0 + 1;
            }
            cells += covered ? 1 : 0;
        }
    const double expected = 14 * 0.25 * 3 - cells * 0.0625 * 0.25;

    Mesh group_result, single_result;
    bool group_ok = false;
    std::size_t refused = 0, group_calls = 0;
    const double group_ms = tessik::bench::median_ms(repeat, [&] {
        auto list = std::make_shared<csg::census::CensusList>();
        csg::census::ACTIVE = list;
        csg::ClippingProcessor group;
        csg::SubtractOutcome g = group.subtract_mesh_many_inner(wall, openings, true);
        csg::census::ACTIVE.reset();
        group_calls = list->records.size();
        group_ok = std::holds_alternative<csg::Changed>(g);
        if (auto* c = std::get_if<csg::Changed>(&g)) group_result = std::move(c->mesh);
    });
    const double single_ms = tessik::bench::median_ms(repeat, [&] {
        csg::ClippingProcessor p;
        Mesh current = wall;
        refused = 0;
        for (const Mesh& o : openings) {
            csg::SubtractOutcome r = p.subtract_single(current, o, true);
            if (auto* c = std::get_if<csg::Changed>(&r))
                current = std::move(c->mesh);
            else
                ++refused;
        }
        single_result = std::move(current);
    });
    const auto report = [&](const char* name, double ms, bool ok, const Mesh& m) {
        std::printf("%s_ms: %.3f\n", name, ms);
        std::printf("%s_ok: %d\n", name, ok ? 1 : 0);
        std::printf("%s_triangles: %zu\n", name, m.triangle_count());
        std::printf("%s_closed: %d\n", name, exact_topology::strict_closed_mesh(m) ? 1 : 0);
        std::printf("%s_volume: %.9g\n", name, exact_volume(m));
    };
    std::printf("openings: %d\n", OPENINGS);
    std::printf("expected_volume: %.9g\n", expected);
    report("group", group_ms, group_ok, group_result);
    std::printf("group_kernel_calls: %zu\n", group_calls);
    report("one_by_one", single_ms, refused == 0, single_result);
    std::printf("speedup_group: %.2f\n", single_ms / std::max(group_ms, 1e-9));
    return 0;
}

const tessik::bench::BenchRegistration registration("overlapping-cutters", "", run);

} // namespace
