// The renderer's entity-id picks and the selection they feed: the scene drawn once more into
// the entity-id target and the rectangle read back (synchronously, on the renderer thread), the
// CPU rays that answer instead while geometry is evicted, and the selection applied, told to
// the web views and written into the hub.
#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "state/panel_state/publishers.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/picking/gpu_pick.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>

namespace quovix::native_renderer {
namespace {

// Around the rectangle, so that rounding never leaves out a batch that touches its edge.
constexpr float PICK_MARGIN_PX = 1.0f;

} // namespace

bool NativeRenderer::pick_needs_cpu() const {
    return std::ranges::any_of(batches_,
                               [](const NativeGpuBatch& b) {
                                   return !b.lod_hidden && !b.vertex_buffer && !b.coarse_covered;
                               }) ||
           std::ranges::any_of(instanced_groups_,
                               [](const InstancedGpuGroup& g) { return !g.resident(); });
}

std::optional<SceneHit> NativeRenderer::pixel_hit(float x, float y) const {
    if (pixel_hit_cast_) return pixel_hit_cast_(x, y);
    camera::Camera cam = camera_;
    cam.orthographic = fields_.orthographic;
    const std::optional<camera::CameraRay> ray = cam.ray_through(x, y, layout_);
    if (!ray) return std::nullopt;
    return pick_ray(ray->origin, ray->direction);
}

std::expected<std::vector<Slot>, std::string> NativeRenderer::pick_rect(std::uint32_t x,
                                                                        std::uint32_t y,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height) {
    // Nothing is culled for its size or position while picking, before any early answer.
    const float aspect =
        float(layout_.viewport_width) / float(std::max(layout_.viewport_height(), 1u));
    write_camera_uniform_with(false, aspect);

    const layout::Bounds viewport = layout_.viewport();
    const std::optional<picking::PickRect> rect =
        picking::clamp_pick_rect({x, y, width, height}, viewport);
    if (!rect || (batches_.empty() && instanced_groups_.empty() && points_.gpu_chunks().empty()))
        return std::vector<Slot>{};

    // Evicted geometry is not in the entity-id pass: every pixel casts its ray instead.
    if (pick_needs_cpu()) {
        const auto cast = [this](float px, float py) -> std::optional<Slot> {
            const auto hit = pixel_hit(px, py);
            if (!hit || hit->slot == 0) return std::nullopt;
            return hit->slot;
        };
        return picking::cpu_pick_rect(*rect, layout_.width, layout_.height, cast);
    }

    // The entity-id pass over the state the frame would draw with.
    sync_entity_state();
    gpu::Device& d = gpu_.device;
    const std::uint32_t pitch = picking::pick_row_pitch(rect->width);
    const std::uint64_t size = std::uint64_t{pitch} * rect->height;
    const gpu::Buffer buffer = d.create_buffer(
        gpu::BufferDesc{std::string(picking::PICK_READBACK_LABEL), size,
                        gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst, false});
    gpu::CommandEncoder encoder =
        d.create_command_encoder({.label = std::string(picking::PICK_ENCODER_LABEL)});
    {
        gpu::RenderPassColorAttachment color;
        color.view = entity_ids_.view;
        color.load_op = gpu::LoadOp::clear;
        color.store_op = gpu::StoreOp::store;
        color.clear_value = gpu::Color{0.0, 0.0, 0.0, 0.0};
        gpu::RenderPassDesc desc;
        desc.label = std::string(picking::PICK_PASS_LABEL);
        desc.color_attachments = {color};
        desc.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = pick_depth_,
                                                  .depth_load_op = gpu::LoadOp::clear,
                                                  .depth_store_op = gpu::StoreOp::store,
                                                  .depth_clear_value = 1.0f};
        gpu::RenderPassEncoder pass = encoder.begin_render_pass(desc);
        pass.set_viewport(float(viewport.x), float(viewport.y), float(viewport.width),
                          float(viewport.height), 0, 1);
        // Only the rectangle read back is rasterised: a click's pick shades one pixel, not the
        // whole viewport, while the projection stays the viewport's.
        pass.set_scissor_rect(rect->x, rect->y, rect->width, rect->height);
        pass.set_bind_group(0, camera_group_);
        // The point clouds' discs of the drawn cut (their pipeline binds its own group 1).
        points_.draw_ids(pass);
        // Then the flat batches, the coarse groups, the section caps and the instanced groups:
        // opaque lists, then transparent ones, every batch of the drawn level (a far level
        // through its coarse group's ranges) and every resident group (at the far level the
        // frame draws it with) whatever the frame's culling left out. The caps close the cut elements, as drawn.
        const PassPipelines pipelines = pass_pipelines(sets_.at("native entity-id pipeline"));
        const PassPipelines instanced =
            pass_pipelines(sets_.at("native renderer instanced entity-id pipeline"));
        // Of those, only what can reach into the rectangle: a click's pick draws the few batches
        // under the pointer instead of the whole model.
        camera::Camera cam = camera_;
        cam.orthographic = fields_.orthographic;
        const Mat4 within =
            picking::rect_projection(cam.view_projection(aspect), viewport, *rect, PICK_MARGIN_PX);
        const auto reaches = [&](const Vec3& centre, float radius) {
            return !culling::sphere_culled(centre, radius, within, true, cam.orthographic, 1.0f,
                                           0.0f, 0.0f);
        };
        std::vector<bool> drawn_batches(batches_.size());
        for (std::size_t b = 0; b < batches_.size(); ++b)
            drawn_batches[b] =
                !batches_[b].lod_hidden && reaches(batches_[b].centre, batches_[b].radius);
        std::vector<bool> drawn_groups(instanced_groups_.size());
        for (std::size_t g = 0; g < instanced_groups_.size(); ++g)
            drawn_groups[g] = reaches(instanced_groups_[g].centre, instanced_groups_[g].radius);
        for (const frame::IndexKind kind :
             {frame::IndexKind::opaque, frame::IndexKind::transparent}) {
            frame::draw_flat_batches(pass, batches_, coarse_groups_, &drawn_batches, pipelines,
                                     kind, {});
            if (kind == frame::IndexKind::opaque) draw_section_caps(pass, pipelines.full);
            frame::draw_instanced_groups(pass, instanced_groups_, drawn_groups, instanced, kind, {},
                                         batches_.size());
        }
        pass.end();
    }
    encoder.copy_texture_to_buffer(
        gpu::TexelCopyTextureInfo{entity_ids_.texture, 0, gpu::Origin3d{rect->x, rect->y, 0}},
        gpu::TexelCopyBufferInfo{buffer, gpu::TexelCopyBufferLayout{0, pitch, rect->height}},
        gpu::Extent3d{rect->width, rect->height, 1});
    queue_.submit(encoder.finish());

    write_camera_uniform_with(true, aspect);

    // The mapping's outcome comes back through its callback, which the waiting poll runs.
    std::optional<gpu::MapStatus> status;
    d.map_async(buffer, gpu::MapMode::read, 0, size, [&status](gpu::MapStatus s) { status = s; });
    d.poll(true);
    std::expected<std::vector<Slot>, std::string> result;
    if (!status && d.is_lost())
        result = std::unexpected(std::string(picking::PICK_POLL_FAILED) + "device lost");
    else if (!status)
        result = std::unexpected(std::string(picking::PICK_CALLBACK_DROPPED));
    else if (*status != gpu::MapStatus::success)
        result = std::unexpected(std::string(picking::PICK_MAP_FAILED) +
                                 std::string(picking::map_status_text(*status)));
    else {
        result = picking::unpack_pick_slots(d.mapped_range(buffer, 0, size), rect->width,
                                            rect->height, pitch);
        d.unmap(buffer);
        // A simplified overlay stands for its source element: picking it picks the source.
        if (result && !demesh_pairs_.empty()) {
            for (Slot& s : *result) s = pick_source(s);
            std::ranges::sort(*result);
            result->erase(std::ranges::unique(*result).begin(), result->end());
        }
    }
    d.destroy(buffer);
    return result;
}

std::expected<Slot, std::string> NativeRenderer::pick_at(std::uint32_t x, std::uint32_t y) {
    if (pick_needs_cpu()) {
        const auto hit = pixel_hit(float(x) + 0.5f, float(y) + 0.5f);
        return hit ? pick_source(hit->slot) : Slot{0};
    }
    auto slots = pick_rect(x, y, 1, 1);
    if (!slots) return std::unexpected(std::move(slots.error()));
    return slots->empty() ? Slot{0} : slots->front();
}

std::uint32_t NativeRenderer::express_of(Slot slot) const {
    return index_->read()->entity(slot).local;
}

void NativeRenderer::apply_selection(Slot slot, bool publish, bool additive) {
    primary_selection_ = slot;
    const ElementPair element = index_->read()->entity(slot);
    SELECTED_ENTITY.store(element.local);
    if (!app_) return;
    // The viewer window's web views hear it on the main loop; an emit error is ignored.
    shell::App* app = app_;
    runtime::post_main([app, text = picking::selection_event_text(element.model, element.local)] {
        for (const std::string& label : app->webview_labels()) {
            auto view = app->webview(label);
            if (view && view->window_label() == layout::VIEWER_WINDOW)
                view->emit(picking::SELECTION_EVENT, text);
        }
    });
    if (publish) panel_state::publish_pick(*app_, element.model, element.local, additive);
}

} // namespace quovix::native_renderer
