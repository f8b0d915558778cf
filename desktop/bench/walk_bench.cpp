// The walking body's cost on a building-like scene of about 1M triangles, printed as
// `name: value` lines: `ninja quovix_walk_bench`, then run it by hand in a release build.
//
// The scene: six storeys of 3 m, each a 60 x 60 m slab with a 5 m grid of rooms whose walls have
// a 1 m door in the middle, and furniture cubes (each face cut into 2 x 2 quads) on a 0.6 m
// pitch in every room, clear of the lines through its doors; ten batches per storey. Every
// hierarchy and edge mask is built before timing, as a walk through a loaded model finds them.
//
// Lines (one `move_eye` is one substep of the walk step, 1/120 s):
//   walk_scene_triangles               triangles of the scene
//   walk_{corridor,pressed}_substep_{p50,p99}_us   one move_eye: walking through the doors, and
//                                      walking on into a wall and a cube beside a door (sliding
//                                      and pushed out every step)
//   walk_{corridor,pressed}_12_substeps_{p50,p99}_us   twelve consecutive move_eye calls (the
//                                      most one frame runs)
//   walk_{corridor,pressed}_box_queries_per_substep_{mean,max}   box queries of one move_eye
//   walk_{corridor,pressed}_box_queries_per_motion_substep_max   of one 0.45 r motion substep
//   walk_{corridor,pressed}_rays_per_substep_mean   downward ray casts of one move_eye
//   walk_{corridor,pressed}_end_{x,y}  where the walk ended (a check that it went as meant)
//   walk_start_first_ms, walk_start_later_ms   the walker's start from outside the building
//                                      (three ray casts): the first on a scene whose batches have
//                                      no hierarchy yet, as right after a load, then the same
//                                      start again (median of 50)
#include "viewer/native_renderer/picking/filters.hpp"
#include "viewer/native_walk/character.hpp"
#include "percentiles.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

namespace nr = quovix::native_renderer;
namespace walk = quovix::native_walk;
using Clock = std::chrono::steady_clock;
using walk::Vec3;

constexpr int STOREYS = 6;
constexpr float STOREY = 3.0f;
constexpr int ROOMS = 12; // per side
constexpr float ROOM = 5.0f;
constexpr float SIDE = ROOMS * ROOM;
constexpr int STRIPES = 10; // batches per storey, along x
constexpr float DT = 1.0f / 120.0f;

struct Batch {
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> slots;
    std::uint32_t slot = 1;

    // A box whose faces are cut into `cuts` x `cuts` quads.
    void box(const Vec3& lo, const Vec3& hi, int cuts = 1) {
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                const int u = (axis + 1) % 3;
                const int v = (axis + 2) % 3;
                const auto base = static_cast<std::uint32_t>(positions.size());
                for (int i = 0; i <= cuts; ++i)
                    for (int j = 0; j <= cuts; ++j) {
                        Vec3 p{};
                        p[axis] = side ? hi[axis] : lo[axis];
                        p[u] = lo[u] + (hi[u] - lo[u]) * static_cast<float>(i) / cuts;
                        p[v] = lo[v] + (hi[v] - lo[v]) * static_cast<float>(j) / cuts;
                        positions.push_back(p);
                    }
                const auto at = [&](int i, int j) {
                    return base + static_cast<std::uint32_t>(i * (cuts + 1) + j);
                };
                for (int i = 0; i < cuts; ++i)
                    for (int j = 0; j < cuts; ++j) {
                        const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1),
                                            d = at(i, j + 1);
                        if (side)
                            indices.insert(indices.end(), {a, b, c, a, c, d});
                        else
                            indices.insert(indices.end(), {a, c, b, a, d, c});
                        slots.insert(slots.end(), 2, slot);
                    }
            }
        ++slot;
    }
};

bool near_door_line(float local) {
    return local > ROOM * 0.5f - 0.9f && local < ROOM * 0.5f + 0.9f;
}

nr::SceneGeometry building() {
    std::vector<Batch> batches(STOREYS * STRIPES);
    std::uint32_t next_slot = 1;
    for (auto& b : batches) {
        b.slot = next_slot;
        next_slot += 1'000'000;
    }
    const auto stripe_of = [](float x) {
        return std::clamp(static_cast<int>(x / (SIDE / STRIPES)), 0, STRIPES - 1);
    };
    for (int s = 0; s < STOREYS; ++s) {
        const float z = s * STOREY;
        Batch* storey = &batches[static_cast<std::size_t>(s * STRIPES)];
        for (int k = 0; k < STRIPES; ++k) {
            const float x0 = k * SIDE / STRIPES;
            storey[k].box({x0, 0, z - 0.25f}, {x0 + SIDE / STRIPES, SIDE, z});
        }
        // Walls on the room grid, each 5 m piece with a 1 m door in its middle.
        const float top = z + STOREY - 0.25f;
        for (int line = 0; line <= ROOMS; ++line)
            for (int piece = 0; piece < ROOMS; ++piece) {
                const float at = line * ROOM;
                const float from = piece * ROOM;
                const float door0 = from + ROOM * 0.5f - 0.5f;
                const float door1 = from + ROOM * 0.5f + 0.5f;
                Batch& across = storey[stripe_of(at)];
                across.box({at - 0.1f, from, z}, {at + 0.1f, door0, top});
                across.box({at - 0.1f, door1, z}, {at + 0.1f, from + ROOM, top});
                Batch& along = storey[stripe_of(from + ROOM * 0.5f)];
                along.box({from, at - 0.1f, z}, {door0, at + 0.1f, top});
                along.box({door1, at - 0.1f, z}, {from + ROOM, at + 0.1f, top});
            }
        // Furniture cubes in every room, clear of the lines through its doors.
        for (int rx = 0; rx < ROOMS; ++rx)
            for (int ry = 0; ry < ROOMS; ++ry)
                for (float lx = 0.4f; lx < ROOM - 0.4f; lx += 0.6f)
                    for (float ly = 0.4f; ly < ROOM - 0.4f; ly += 0.6f) {
                        if (near_door_line(lx) || near_door_line(ly)) continue;
                        const float x = rx * ROOM + lx;
                        const float y = ry * ROOM + ly;
                        storey[stripe_of(x)].box({x - 0.15f, y - 0.15f, z},
                                                 {x + 0.15f, y + 0.15f, z + 0.45f}, 2);
                    }
    }
    nr::SceneGeometry scene;
    for (Batch& b : batches) {
        if (auto fault = scene.add_batch(nr::BatchGeometry::build(
                std::move(b.positions), std::move(b.indices), std::move(b.slots))))
            std::fprintf(stderr, "batch refused: %s\n", fault->c_str());
    }
    return scene;
}

struct Walk {
    const char* name;
    Vec3 start; // the eye
    Vec3 velocity;
};

void run(const nr::SceneGeometry& scene, const Walk& w) {
    walk::Settings settings;
    settings.active = true;
    settings.mode = "walk";
    const nr::picking::WalkFilter filter{};
    walk::Character body;
    Vec3 eye = w.start;
    const Vec3 d{w.velocity[0] * DT, w.velocity[1] * DT, w.velocity[2] * DT};
    // Settle onto the floor first.
    for (int i = 0; i < 60; ++i)
        eye = body.move_eye(eye, {}, settings, false, DT, 0, scene, filter);

    constexpr int STEPS = 12 * 400;
    std::vector<double> each;
    std::vector<double> twelve;
    each.reserve(STEPS);
    std::uint64_t queries = 0;
    std::uint64_t rays = 0;
    std::uint64_t most = 0;
    std::uint32_t most_motion = 0;
    double group = 0;
    for (int i = 0; i < STEPS; ++i) {
        walk::BodyStats stats;
        const auto t0 = Clock::now();
        eye = body.move_eye(eye, d, settings, false, DT, 0, scene, filter, &stats);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        each.push_back(us);
        group += us;
        if (i % 12 == 11) {
            twelve.push_back(group);
            group = 0;
        }
        queries += stats.box_queries;
        rays += stats.rays;
        most = std::max(most, stats.box_queries);
        most_motion = std::max(most_motion, stats.most_substep_queries);
    }
    char name[96];
    std::snprintf(name, sizeof name, "walk_%s_substep", w.name);
    quovix::bench::report_percentiles(name, each);
    std::snprintf(name, sizeof name, "walk_%s_12_substeps", w.name);
    quovix::bench::report_percentiles(name, twelve);
    std::printf("walk_%s_box_queries_per_substep_mean: %.2f\n", w.name,
                static_cast<double>(queries) / STEPS);
    std::printf("walk_%s_box_queries_per_substep_max: %llu\n", w.name,
                static_cast<unsigned long long>(most));
    std::printf("walk_%s_box_queries_per_motion_substep_max: %u\n", w.name, most_motion);
    std::printf("walk_%s_rays_per_substep_mean: %.2f\n", w.name, static_cast<double>(rays) / STEPS);
    std::printf("walk_%s_end_x: %.2f\n", w.name, eye[0]);
    std::printf("walk_%s_end_y: %.2f\n", w.name, eye[1]);
}

} // namespace

// The walk started from outside, looking at the building across the empty site: the first
// start builds the hierarchies its rays cross, later ones find them built.
void walker_start() {
    const nr::SceneGeometry scene = building();
    const walk::Vec3 eye{-25.0f, SIDE * 0.5f, 2 * STOREY + 1.6f};
    const walk::Vec3 target{SIDE * 0.5f, SIDE * 0.5f, 2 * STOREY};
    const auto time = [&] {
        const auto t0 = Clock::now();
        const auto placed = nr::picking::walk_start_eye(scene, eye, target, 1.75f);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!placed) std::fprintf(stderr, "the walk start found no floor\n");
        return ms;
    };
    std::printf("walk_start_first_ms: %.3f\n", time());
    std::vector<double> later;
    for (int i = 0; i < 50; ++i) later.push_back(time());
    std::sort(later.begin(), later.end());
    std::printf("walk_start_later_ms: %.3f\n", later[later.size() / 2]);
}

int main() {
    walker_start();
    const nr::SceneGeometry scene = building();
    std::uint64_t triangles = 0;
    for (const auto& b : scene.batches) {
        triangles += b.triangle_count();
        (void)b.bvh(); // built before timing, with the edge masks a ray's hit reads
        (void)b.edge_masks();
    }
    std::printf("walk_scene_triangles: %llu\n", static_cast<unsigned long long>(triangles));
    // Storey 3, along the middle of a row of rooms through their doors, at a brisk walk.
    const float z = 3 * STOREY + 1.63f;
    run(scene, {"corridor", {1.0f, 2 * ROOM + ROOM * 0.5f, z}, {1.4f, 0, 0}});
    // From a room's middle on towards its wall beside the door, slanting off the door line: it
    // ends pressed into the wall and the cubes beside it.
    run(scene, {"pressed", {2.5f * ROOM, 2.5f * ROOM, z}, {-1.4f, -0.35f, 0}});
    return 0;
}
