// The walking body: an upright capsule carrying the eye in walk mode and in fly mode with
// collisions on. It collides with the scene's CPU geometry via the walk filter, is pulled down
// by gravity, climbs steps, sticks to floors on the way down, ducks under low ceilings, jumps
// and climbs walls. Scene units (metres for metre models), seconds; Z is up.
#pragma once

#include "viewer/native_renderer/picking/nearby_visitors.hpp"
#include "viewer/native_renderer/picking/scene_geometry.hpp"
#include "viewer/native_walk/settings.hpp"

#include <cstdint>
#include <vector>

namespace quovix::native_walk {

using native_renderer::Accept;
using native_renderer::SceneGeometry;
using native_renderer::WalkContact;
using Vec3 = native_renderer::Vec3f;

// What the body asked of the scene, for measuring its cost; `move_eye` adds to it only when one
// is given.
struct BodyStats {
    std::uint64_t box_queries = 0; // calls of `collisions`
    std::uint64_t rays = 0;        // downward ray casts
    std::uint64_t substeps = 0;    // motion substeps of at most 0.45 of the radius
    // The most box queries one motion substep made (its contact, raised-capsule and push-out
    // queries).
    std::uint32_t most_substep_queries = 0;
};

struct Character {
    bool has_feet = false; // false until the first colliding step placed the body
    Vec3 feet{};           // the bottom of the capsule
    float vertical_speed = 0.0f;
    bool grounded = false;
    bool crouched = false;
    bool jump_requested = false;

    // No feet, no vertical speed, every flag false: the next step places the body again.
    void reset() { *this = Character{}; }

    // One collision-aware substep: the eye moved by `displacement` (its vertical part only while
    // flying; walking moves vertically by gravity, jumps and climbing), `climb` the vertical key
    // input (-1, 0 or +1). Returns the new eye.
    Vec3 move_eye(const Vec3& eye, const Vec3& displacement, const Settings& settings, bool crouch,
                  float dt, float climb, const SceneGeometry& scene, Accept filter,
                  BodyStats* stats = nullptr);
};

// The capsule from `feet` up to `height` with radius `radius` against the scene: every triangle
// the filter takes nearer than the radius to the axis, deepest first, contacts with nearly the
// normal of one kept before them dropped.
std::vector<WalkContact> collisions(const SceneGeometry& scene, const Vec3& feet, float height,
                                    float radius, Accept filter);

} // namespace quovix::native_walk
