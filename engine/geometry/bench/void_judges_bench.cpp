// tessik-bench void-judges [REPEATS]: the judges of the void cut on a subdivided wall: ray parity
// queries (with the allocations they make), the outside-face sweep of a cut result, frame-plane
// snapping of a jittered wall with its cutters, and opening frame inference of a turned box.
#include "allocation_counter.hpp"
#include "bench_registry.hpp"

#include "router/voids/frame_snap.hpp"
#include "router/voids/opening_frame.hpp"
#include "router/voids/parity.hpp"
#include "router/voids/sweep.hpp"
#include "router/voids/synthesis/box_cutters.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace tessik::geometry;
using namespace tessik::geometry::router::voids;

// Milliseconds from `start` to the moment of the call, as a fraction; the steady clock never steps
// back, so the difference can't go negative.
double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Every coordinate nudged by -1e-7, 0 or +1e-7.
void jitter(Mesh& m) {
    // The nudge comes from the index alone, so each run jitters alike. The unsigned product wraps
    // modulo 2^32 and its top four bits give 0 to 15: index 0 gives 9, 9 % 3 - 1 = -1, so -1e-7;
    // index 2 gives 13, so 0.
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        m.positions[i] += float(int(((std::uint32_t(i) + 1) * 2654435761u) >> 28) % 3 - 1) * 1e-7f;
}

// REPEATS scales the rounds of each measurement, 20 by default; std::stoul throws on text that is
// not a number. The exit status depends on the snapping and frame results, not on any timing.
int run(std::span<const std::string> args) {
    std::size_t repeats = 20;
    if (!args.empty()) repeats = std::stoul(args[0]);
    // A 5 x 0.3 x 3 wall of 768 triangles.
    const Mesh wall = synthesis::make_box_mesh({0, 0, 0}, {5, 0.3, 3}).subdivided(3);
    // Each subdivision step splits a triangle in four: 12 box triangles * 4^3 = 768.
    std::printf("wall_triangles: %zu\n", wall.triangle_count());

    const std::size_t queries = 2000 * repeats;
    std::size_t inside = 0;
    const auto a0 = tessik::bench::allocation_count();
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < queries; ++q) {
        // The points run down a diagonal of the wall's mid-plane (y = 0.15) and repeat after 1,000
        // queries: q = 0 gives (0, 0.15, 3), q = 500 gives (2.5, 0.15, 1.5).
        const double s = double(q % 1000) / 1000.0;
        inside += parity::parity_along(wall, {5.0 * s, 0.15, 3.0 * (1.0 - s)}, parity::PARITY_RAY);
    }
    const double parity_ms = ms_since(t0);
    std::printf("parity_queries: %zu\n", queries);
    std::printf("parity_inside: %zu\n", inside);
    std::printf("parity_queries_per_s: %.0f\n", double(queries) / (parity_ms / 1000.0));
    // Counts each query as if it tested every wall triangle, so this is the query rate times 768.
    std::printf("parity_triangle_tests_per_s: %.0f\n",
                double(queries) * double(wall.triangle_count()) / (parity_ms / 1000.0));
    std::printf("parity_allocations: %llu\n",
                (unsigned long long)(tessik::bench::allocation_count() - a0));

    // A cut result: a coarser copy of the wall's surface (on the host) plus a stray face.
    Mesh result = synthesis::make_box_mesh({0, 0, 0}, {5, 0.3, 3}).subdivided(2);
    // Taken before the stray vertices are appended, because vertex_count() grows with them; the
    // new face must index base to base + 2.
    const auto base = std::uint32_t(result.vertex_count());
    result.positions.insert(result.positions.end(),
                            {1.0f, 1.0f, 3.05f, 1.5f, 1.0f, 3.05f, 1.0f, 1.2f, 3.05f});
    // Three zero normals keep the normals array as long as the positions array.
    result.normals.insert(result.normals.end(), 9, 0.0f);
    result.indices.insert(result.indices.end(), {base, base + 1, base + 2});
    t0 = std::chrono::steady_clock::now();
    std::size_t swept_triangles = 0;
    // Each round sweeps the same unchanged input, so keeping only the last count loses nothing.
    // The input is 12 * 4^2 + 1 = 193 triangles; the stray one lies at z = 3.05, above the wall's
    // top at 3.
    for (std::size_t r = 0; r < repeats; ++r)
        swept_triangles = sweep::drop_faces_outside_host(result, wall).triangle_count();
    std::printf("sweep_result_triangles: %zu\n", result.triangle_count());
    std::printf("sweep_kept_triangles: %zu\n", swept_triangles);
    std::printf("sweep_ms: %.3f\n", ms_since(t0) / double(repeats));

    Mesh jittered = synthesis::make_box_mesh({0, 0, 0}, {5, 0.3, 3}).subdivided(5);
    jitter(jittered);
    std::vector<CutterKind> cutters;
    // Eight boxes 0.4 wide with gaps of 0.2; the last spans x = 4.45 to 4.85, still inside the 5
    // long wall. In y they run from -0.1 to 0.4, past both faces of the wall.
    for (int k = 0; k < 8; ++k) {
        const double x = 0.25 + 0.6 * k;
        Mesh m = synthesis::make_box_mesh({x, -0.1, 1}, {x + 0.4, 0.4, 2});
        jitter(m);
        // The mesh is jittered, but the bounds beside it are the exact ones.
        cutters.push_back(
            {MeshCutter{std::move(m), {x, -0.1, 1}, {x + 0.4, 0.4, 2}, Vec3{0, 1, 0}}});
    }
    double snap_ms = 0.0;
    bool closed = false;
    // Snapping works on the host and cutters in place, so each round starts from fresh jittered
    // copies. Copying and the closedness check stay outside the timed part; `closed` holds the
    // last round's answer.
    for (std::size_t r = 0; r < repeats; ++r) {
        Mesh host = jittered;
        std::vector<CutterKind> copy = cutters;
        t0 = std::chrono::steady_clock::now();
        frame_snap::snap_to_frame_planes(host, copy, std::nullopt, 1e-5);
        snap_ms += ms_since(t0);
        closed = frame_snap::closed_and_consistently_wound(host);
    }
    std::printf("snap_coordinates: %zu\n", jittered.positions.size());
    std::printf("snap_ms: %.3f\n", snap_ms / double(repeats));
    std::printf("snap_host_closed: %d\n", closed ? 1 : 0);

    Mesh turned = synthesis::make_box_mesh({-0.5, -0.15, 0}, {0.5, 0.15, 2});
    const double c = std::cos(0.2617993877991494), s = std::sin(0.2617993877991494);
    // Turns the box about z. Both old coordinates are read first, since the new y still needs the
    // old x.
    for (std::size_t i = 0; i + 2 < turned.positions.size(); i += 3) {
        const double x = turned.positions[i], y = turned.positions[i + 1];
        turned.positions[i] = float(c * x - s * y);
        turned.positions[i + 1] = float(s * x + c * y);
    }
    const std::size_t frames = 20000 * repeats;
    std::size_t boxes = 0;
    t0 = std::chrono::steady_clock::now();
    // The box test runs only when a frame was inferred; each frame passing both adds 1, so a full
    // pass gives boxes == frames.
    for (std::size_t f = 0; f < frames; ++f)
        boxes += opening_frame::infer_opening_frame(turned, std::nullopt).has_value() &&
                 opening_frame::is_rectangular_box_mesh(turned);
    std::printf("frame_inferences_per_s: %.0f\n", double(frames) / (ms_since(t0) / 1000.0));
    std::printf("frame_rectangular: %zu\n", boxes);
    // Fails when the last snapped host is not closed and consistently wound, or when a single
    // frame iteration missed.
    return closed && boxes == frames ? 0 : 1;
}

const tessik::bench::BenchRegistration REGISTRATION("void-judges", "[REPEATS]", run);

} // namespace
