// tessik-bench mesh-audit [SUBDIVISIONS]: closedness audits, exact topology and outward
// orientation on a closed cube surface of about a million triangles (289 cells per edge).
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "allocation_counter.hpp"
#include "bench_registry.hpp"
#include "exact_topology.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"
#include "tessik/geometry/mesh_orient.hpp"

namespace {

using tessik::geometry::Mesh;

// The surface of the cube [0, k]^3 (scaled to [0, 1]) with k x k cells per face, two triangles
// per cell, wound outward, vertices shared along the cube's edges.
Mesh cube_surface(int k) {
    Mesh m;
    std::map<std::array<int, 3>, std::uint32_t> ids;
    const auto vertex = [&](std::array<int, 3> p) {
        auto [it, inserted] = ids.try_emplace(p, static_cast<std::uint32_t>(ids.size()));
        if (inserted)
            for (int c = 0; c < 3; ++c) m.positions.push_back(float(p[c]) / float(k));
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int i = 0; i < k; ++i)
                for (int j = 0; j < k; ++j) {
                    std::array<std::uint32_t, 4> q;
                    const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
                    for (int c = 0; c < 4; ++c) {
                        std::array<int, 3> p{};
                        p[axis] = side * k;
                        p[u] = i + di[c];
                        p[v] = j + dj[c];
                        q[c] = vertex(p);
                    }
                    // (u, v, axis) is right-handed, so (u, v) counter-clockwise faces +axis.
                    if (side == 1)
                        m.indices.insert(m.indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    else
                        m.indices.insert(m.indices.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
                }
        }
    }
    return m;
}

template <class F>
double millis(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int run(std::span<const std::string> args) {
    using namespace tessik::geometry;
    const int k = args.empty() ? 289 : std::atoi(args[0].c_str());
    Mesh m = cube_surface(k);
    std::printf("triangles: %zu\n", m.triangle_count());

    std::size_t edges = 0;
    std::printf("ledger_ms: %.1f\n", millis([&] {
                    edges =
                        mesh_check::EdgeLedger::build(m, mesh_check::ledger::key::CellSize{1e-4},
                                                      mesh_check::DegeneratePolicy::Skip)
                            .edges.size();
                }));
    std::printf("ledger_edges: %zu\n", edges);
    bool closed = false;
    std::printf("closed_enough_ms: %.1f\n",
                millis([&] { closed = mesh_check::closure::closed_enough_to_emit(m); }));
    std::printf("closed_enough: %d\n", closed);
    std::printf("strict_closed_ms: %.1f\n",
                millis([&] { closed = exact_topology::strict_closed_mesh(m); }));
    std::printf("strict_closed: %d\n", closed);
    bool grid = false;
    std::printf("grid_analysis_ms: %.1f\n",
                millis([&] { grid = exact_topology::kernel_grid::analyze(m, true).has_value(); }));
    std::printf("grid_solid: %d\n", grid);

    // Reverse every other triangle so that orientation has work to do, then orient again and
    // again: after the first call the thread's scratch is warm.
    for (std::size_t t = 0; t < m.triangle_count(); t += 2)
        std::swap(m.indices[3 * t + 1], m.indices[3 * t + 2]);
    mesh_orient::OrientVerdict v;
    std::printf("orient_first_ms: %.1f\n",
                millis([&] { v = mesh_orient::orient_mesh_outward_verdict(m); }));
    std::printf("orient_flipped: %d\n", v.flipped);
    const unsigned long long before = tessik::bench::allocation_count();
    double repeated = 0;
    for (int i = 0; i < 3; ++i)
        repeated += millis([&] { v = mesh_orient::orient_mesh_outward_verdict(m); });
    std::printf("orient_repeat_ms: %.1f\n", repeated / 3);
    std::printf("orient_repeat_allocations: %llu\n",
                (unsigned long long)(tessik::bench::allocation_count() - before));
    return 0;
}

const tessik::bench::BenchRegistration REGISTER("mesh-audit", "[CELLS_PER_EDGE]", run);

} // namespace
