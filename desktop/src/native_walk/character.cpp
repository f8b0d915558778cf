// Placeholder until the collision-aware body lands: the eye moves freely.
#include "native_walk/character.hpp"

namespace quovix::native_walk {

Vec3 Character::move_eye(const Vec3& eye, const Vec3& displacement, const Settings&, bool, float,
                         float, const SceneGeometry&, Accept) {
    return {eye[0] + displacement[0], eye[1] + displacement[1], eye[2] + displacement[2]};
}

std::vector<WalkContact> collisions(const SceneGeometry&, const Vec3&, float, float, Accept) {
    return {};
}

} // namespace quovix::native_walk
