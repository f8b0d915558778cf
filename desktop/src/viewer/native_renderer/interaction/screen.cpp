/*
 * Maps a scene point to window pixels by handing the stored matrix and rectangle to the camera's
 * projection.
 */
#include "viewer/native_renderer/interaction/screen.hpp"

#include "viewer/native_renderer/camera/camera.hpp"

namespace quovix::native_renderer::interaction {

std::optional<Pixel> Screen::project(const Vec3& p) const {
    return camera::project_to_rect(view_proj, p, left, top, width, height);
}

} // namespace quovix::native_renderer::interaction
