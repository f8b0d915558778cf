#include "viewer/native_walk/character.hpp"

#include "viewer/native_bvh/vec3.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <utility>

namespace quovix::native_walk {

namespace {

using native_bvh::vec3::add;
using native_bvh::vec3::dot;
using native_bvh::vec3::scale;
using native_bvh::vec3::sub;

constexpr Vec3 DOWN{0.0f, 0.0f, -1.0f};
constexpr float GRAVITY = 20.0f;
constexpr float TERMINAL_SPEED = 30.0f;
constexpr float JUMP_SPEED = 5.0f;
constexpr float CLIMB_SPEED = 2.0f;
constexpr float STEP_HEIGHT = 0.36f;
constexpr float FLOOR_GAP = 0.003f;  // feet rest this far above the floor they stand on
constexpr float FLOOR_NORMAL = 0.7f; // |normal z| above this is a floor (or ceiling)
constexpr float EYE_BELOW_TOP = 0.12f;
constexpr int PUSH_PASSES = 6;
constexpr float PUSH_MARGIN = 0.0005f;
// A grounded body follows a floor down to a riser of STEP_HEIGHT below the floor it stands on;
// the rays start 0.08 above its feet, which rest FLOOR_GAP above that floor.
constexpr float GROUND_REACH = 0.08f + STEP_HEIGHT + FLOOR_GAP;

float eye_height(float height, float radius) {
    return std::max(height - EYE_BELOW_TOP, radius);
}

// The unit horizontal direction of v, zero when it has none.
Vec3 horizontal_direction(const Vec3& v) {
    const float length = std::hypot(v[0], v[1]);
    if (!(length > 0.0f) || !std::isfinite(length)) return {};
    return {v[0] / length, v[1] / length, 0.0f};
}

Vec3 up(const Vec3& p, float dz) {
    return {p[0], p[1], p[2] + dz};
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// The scene as the body sees it: the walk filter applied to every query, and the queries counted
// when the caller measures them.
struct Probe {
    const SceneGeometry& scene;
    Accept filter;
    BodyStats* stats;
    std::uint32_t substep_queries = 0;

    std::vector<WalkContact> contacts(const Vec3& feet, float height, float radius) {
        if (stats) {
            ++stats->box_queries;
            ++substep_queries;
        }
        return collisions(scene, feet, height, radius, filter);
    }
    // A floor straight below `from` within `reach`: (its distance, its height).
    std::optional<std::pair<float, float>> floor_below(const Vec3& from, float reach) {
        if (stats) ++stats->rays;
        const auto hit = scene.raycast(from, DOWN, filter);
        if (!hit || hit->t > reach || !(std::fabs(hit->normal[2]) > FLOOR_NORMAL)) return {};
        return std::pair{hit->t, hit->point[2]};
    }
    void begin_substep() { substep_queries = 0; }
    void end_substep() {
        if (!stats) return;
        ++stats->substeps;
        stats->most_substep_queries = std::max(stats->most_substep_queries, substep_queries);
    }
};

} // namespace

Vec3 Character::move_eye(const Vec3& eye, const Vec3& displacement, const Settings& settings,
                         bool crouch, float dt, float climb, const SceneGeometry& scene,
                         Accept filter, BodyStats* stats) {
    Probe probe{scene, filter, stats};
    const bool walk = settings.mode == "walk";
    const float r = settings.capsule_width * 0.5f;
    const Vec3 d{finite_or_zero(displacement[0]), finite_or_zero(displacement[1]),
                 finite_or_zero(displacement[2])};
    const Vec3 heading = horizontal_direction(d);

    // The heights: the body crouches only while walking.
    const float standing =
        walk ? settings.person_height : std::max(settings.fly_size, 2 * r + 0.05f);
    const float crouching = std::max(2 * r + 0.05f, std::min(standing, 1.1f));
    const float desired = walk && crouch ? crouching : standing;
    const float current = crouched ? crouching : standing;

    // Feet, re-placed under the eye when something else moved the camera away from the body.
    const Vec3 eye_feet = up(eye, -eye_height(current, r));
    Vec3 f = has_feet ? feet : eye_feet;
    const Vec3 drift = sub(up(f, eye_height(current, r)), eye);
    if (std::sqrt(dot(drift, drift)) > 1.0f) {
        vertical_speed = 0.0f;
        f = eye_feet;
    }

    // Headroom: shrinking is always allowed, standing up only where the standing body fits.
    float height = desired;
    if (desired > current) {
        const auto above = probe.contacts(f, standing, r);
        const bool blocked = std::ranges::any_of(
            above, [](const WalkContact& c) { return c.depth > 0.005f && c.normal[2] < -0.1f; });
        if (blocked) height = current;
    }
    crouched = walk && standing - 0.01f > height;

    // First placement onto the floor below the eye.
    if (walk && !has_feet) {
        if (const auto floor = probe.floor_below(eye, std::numeric_limits<float>::infinity())) {
            f[2] = floor->second + FLOOR_GAP;
            grounded = true;
        }
    }

    // Vertical motion: gravity, a jump or climbing while walking; the displacement's own while
    // flying.
    float dz = 0.0f;
    if (walk) {
        if (jump_requested && grounded) {
            vertical_speed = JUMP_SPEED;
            grounded = false;
        }
        bool wall = false;
        if (climb != 0.0f) {
            const auto near = probe.contacts(add(f, scale(heading, 0.12f)), height, r + 0.08f);
            wall = std::ranges::any_of(
                near, [](const WalkContact& c) { return std::fabs(c.normal[2]) < 0.3f; });
        }
        if (wall) {
            vertical_speed = CLIMB_SPEED * climb;
            dz = dt * vertical_speed;
        } else {
            // The mean of the speeds before and after is exact under constant gravity, so a
            // jump peaks at 5^2 / (2 * 20) whatever the substep length.
            const float before = vertical_speed;
            vertical_speed = std::max(before - GRAVITY * dt, -TERMINAL_SPEED);
            dz = dt * 0.5f * (before + vertical_speed);
        }
        dz = finite_or_zero(dz);
    } else {
        dz = d[2];
    }
    jump_requested = false;

    // Substeps of at most 0.45 r, so that no step carries the body through a thin wall.
    const bool was_grounded = grounded;
    bool supported = false;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + dz * dz);
    const int m = std::max(static_cast<int>(std::ceil(length / (0.45f * r))), 1);
    const Vec3 part{d[0] / m, d[1] / m, dz / m};
    for (int i = 0; i < m; ++i) {
        probe.begin_substep();
        f = add(f, part);

        // Step up onto a ledge whose top is at most 0.38 above the feet, when the raised
        // body is free there.
        if (walk && was_grounded && part[2] <= 0.0f) {
            const auto touching = probe.contacts(f, height, r);
            const auto side = std::ranges::find_if(touching, [](const WalkContact& c) {
                return std::fabs(c.normal[2]) < FLOOR_NORMAL;
            });
            if (side != touching.end() && probe.contacts(up(f, STEP_HEIGHT), height, r).empty()) {
                const Vec3 ahead = add(f, scale(heading, r + 0.02f));
                if (const auto top = probe.floor_below(up(ahead, STEP_HEIGHT + 0.02f), 0.42f))
                    f[2] = top->second + FLOOR_GAP;
            }
        }

        // Push out of what the body penetrates.
        for (int pass = 0; pass < PUSH_PASSES; ++pass) {
            const auto found = probe.contacts(f, height, r);
            if (found.empty()) break;
            // Each contact is pushed out only by what the pushes before it left of its depth:
            // the neighbours of a tessellated wall touch the capsule at slightly tilted normals
            // and would otherwise throw the body back several times as far as it went in.
            Vec3 pushed{};
            for (const WalkContact& c : found) {
                if (c.normal[2] > FLOOR_NORMAL) supported = true;
                if (walk && std::fabs(c.normal[2]) > 0.1f && vertical_speed * c.normal[2] < 0.0f)
                    vertical_speed = 0.0f; // landed on a floor or bumped into a ceiling
                const float left = c.depth + PUSH_MARGIN - dot(pushed, c.normal);
                if (left > 0.0f) pushed = add(pushed, scale(c.normal, left));
            }
            f = add(f, pushed);
        }
        probe.end_substep();
    }

    // Ground snap: a grounded body follows floors down a riser, an airborne one only lands.
    if (walk && vertical_speed <= 0.0f) {
        const float reach = grounded ? GROUND_REACH : 0.09f;
        const Vec3 offset = grounded ? scale(heading, r) : Vec3{};
        const auto below = probe.floor_below(up(f, 0.08f), reach);
        const auto ahead = probe.floor_below(up(add(f, offset), 0.08f), reach);
        const auto floor = ahead && (!below || ahead->first < below->first) ? ahead : below;
        if (floor) {
            f[2] = floor->second + FLOOR_GAP;
            vertical_speed = 0.0f;
            supported = true;
        }
    }

    // The body ends where its feet are.
    grounded = supported;
    has_feet = true;
    feet = f;
    return up(f, eye_height(height, r));
}

std::vector<WalkContact> collisions(const SceneGeometry& scene, const Vec3& feet, float height,
                                    float radius, Accept filter) {
    const Vec3 a = up(feet, radius);
    const Vec3 b = up(feet, std::max(height - radius, radius));
    std::vector<WalkContact> found;
    const native_renderer::WalkContactVisitor visit{a, b, radius, filter, found};
    scene.nearby_triangles({a[0] - radius, a[1] - radius, a[2] - radius},
                           {b[0] + radius, b[1] + radius, b[2] + radius}, visit);
    std::ranges::stable_sort(found, [](const WalkContact& x, const WalkContact& y) {
        return std::strong_order(x.depth, y.depth) > 0;
    });
    // A wall of many coplanar triangles pushes once, not once per triangle.
    std::vector<WalkContact> kept;
    kept.reserve(found.size());
    for (const WalkContact& c : found) {
        const bool repeat = std::ranges::any_of(
            kept, [&](const WalkContact& k) { return dot(c.normal, k.normal) > 0.999f; });
        if (!repeat) kept.push_back(c);
    }
    return kept;
}

} // namespace quovix::native_walk
