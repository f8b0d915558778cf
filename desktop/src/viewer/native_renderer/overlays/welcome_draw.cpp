// The welcome lettering of the empty viewport: built for the layout, the theme and the interface
// language while nothing is loaded, and drawn in the main pass under the welcome camera.
#include <span>
#include <string>
#include <string_view>

#include "viewer/native_gizmo/gizmo.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_welcome/welcome.hpp"

namespace quovix::native_renderer {

namespace {

constexpr std::string_view WELCOME_BUFFER_LABEL = "native welcome: all text extruded";
// The lettering is scene geometry of the full vertex layout, drawn like any opaque batch.
constexpr std::string_view OPAQUE_SET = "native renderer cube pipeline";

} // namespace

bool NativeRenderer::scene_is_empty() const {
    return models_.empty() && batches_.empty() && instanced_groups_.empty();
}

void NativeRenderer::release_welcome() {
    if (welcome_buffer_) gpu_.device.destroy(welcome_buffer_);
    welcome_buffer_ = {};
    welcome_vertex_count_ = 0;
}

void NativeRenderer::refresh_welcome() {
    // Once something is loaded the lettering is not shown; the buffer stays as it is until the
    // scene is empty again (the camera fit of the emptied scene refreshes it).
    if (!scene_is_empty()) return;
    release_welcome();
    const std::vector<vertex::SceneVertex> vertices =
        native_welcome::welcome_vertices(layout_, fields_.dark_theme, native_gizmo::locale());
    // No usable built-in font: an empty viewport, but never a zero-sized buffer.
    if (vertices.empty()) return;
    welcome_buffer_ =
        gpu_.device.create_buffer_init(std::string(WELCOME_BUFFER_LABEL), gpu::BufferUsage::vertex,
                                       std::as_bytes(std::span(vertices)));
    welcome_vertex_count_ = static_cast<std::uint32_t>(vertices.size());
}

void NativeRenderer::draw_welcome(gpu::RenderPassEncoder& pass) {
    if (!scene_is_empty() || !welcome_buffer_ || welcome_vertex_count_ == 0) return;
    pass.set_pipeline(pass_pipelines(sets_.at(std::string(OPAQUE_SET))).full);
    pass.set_vertex_buffer(0, welcome_buffer_);
    pass.draw(welcome_vertex_count_, 1, 0, 0);
}

} // namespace quovix::native_renderer
