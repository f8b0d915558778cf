// The structural grids of the loaded models in the frame: the overlay rebuilt from the
// dispatcher's grids and visible keys when its cache key changed, its lines uploaded into one
// vertex buffer and drawn as unlit lines, its labels handed to the text overlays, and the
// camera's scene bounds widened to the grid axes.
#include "viewer/native_renderer/renderer.hpp"

#include "viewer/native_renderer/load/world_frame.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_renderer {

native_grids::ModelStates NativeRenderer::grid_model_states() const {
    native_grids::ModelStates states;
    for (const auto& [model, grids] : fields_.grids) {
        native_grids::ModelState state;
        if (const auto it = models_.find(model); it != models_.end()) {
            state.held = ModelSource{it->second.path, it->second.revision};
            state.visible = it->second.visible;
        }
        // Read for models not held too: a placement stored while the model reloads counts.
        state.placement = native_grids::placement_matrix_for(model);
        states.emplace(model, std::move(state));
    }
    return states;
}

std::optional<camera::Bounds> NativeRenderer::camera_scene_bounds() const {
    return native_grids::scene_bounds_with_grids(scene_bounds_, grid_overlay_.overlay.bounds);
}

void NativeRenderer::refresh_grid_overlay() {
    const native_grids::ModelStates states = grid_model_states();
    const native_grids::BuildInputs in{.origin = federation_origin(),
                                       .dark = fields_.dark_theme,
                                       .grids = &fields_.grids,
                                       .models = &states,
                                       .visible_keys = &fields_.grid_options,
                                       .max_buffer_size = gpu_.device.limits().max_buffer_size};
    const bool had_bounds = grid_overlay_.overlay.bounds.has_value();
    if (native_grids::refresh(grid_overlay_, fields_.grid_overlay_dirty, in)) {
        gpu::Device& d = gpu_.device;
        // The layer keeps a released buffer alive until the frames in flight that read it end.
        if (grid_vertices_) d.destroy(grid_vertices_);
        grid_vertices_ = {};
        std::vector<vertex::SceneVertex>& vertices = grid_overlay_.overlay.vertices;
        grid_vertex_count_ = static_cast<std::uint32_t>(vertices.size());
        if (!vertices.empty())
            grid_vertices_ =
                d.create_buffer_init(std::string(native_grids::LINE_BUFFER_LABEL),
                                     gpu::BufferUsage::vertex, std::as_bytes(std::span(vertices)));
        // The GPU holds the lines now; the next build makes them again from the grids.
        std::vector<vertex::SceneVertex>().swap(vertices);
    }
    // The camera's bounds take the grid axes, and the models' alone again once the axes go. A
    // camera pose or an arriving model sets them without the axes, so this runs every frame
    // while there are any; without grids the camera's bounds are left as they are.
    if (had_bounds || grid_overlay_.overlay.bounds) camera_.scene_bounds = camera_scene_bounds();
}

nlohmann::json NativeRenderer::update_grid_overlay() {
    refresh_grid_overlay();
    nlohmann::json answer = native_grids::report(grid_overlay_.overlay, fields_.grids.size(),
                                                 fields_.grid_options.size());
    answer["vertices"] = grid_vertices_ ? grid_vertex_count_ : 0u;
    return answer;
}

void NativeRenderer::carry_grids(std::uint32_t model, std::string_view path,
                                 std::uint64_t revision) {
    const auto found = fields_.grids.find(model);
    if (found == fields_.grids.end() || !found->second || found->second->path != path) return;
    auto moved = std::make_shared<ModelGrids>(*found->second);
    moved->revision = revision;
    found->second = std::move(moved);
    fields_.grid_overlay_dirty = true;
}

void NativeRenderer::draw_grid_lines(gpu::RenderPassEncoder& pass) {
    draw_grid_lines_with(pass, sets_.at("native renderer overlay pipeline").full);
}

void NativeRenderer::draw_grid_lines_with(gpu::RenderPassEncoder& pass,
                                          const gpu::RenderPipeline& pipeline) {
    if (!grid_vertices_ || grid_vertex_count_ == 0) return;
    pass.set_pipeline(pipeline);
    pass.set_vertex_buffer(0, grid_vertices_);
    pass.draw(grid_vertex_count_, 1, 0, 0);
}

} // namespace quovix::native_renderer
