// The frame's main pass: the environment background, the welcome lettering, the model's opaque
// surfaces (flat, section caps, instanced), crease edges of both kinds and (without the
// transparency pass) its translucent surfaces of both kinds, the point clouds (after their cut
// and eye-distance pass), the BCF bitmap planes, and the grid and overlay lines.
#include "viewer/native_renderer/frame/frame_work.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view MAIN_PASS_LABEL = "native renderer pass";

// The linear values of #14161A and #F5F6F8.
constexpr gpu::Color DARK_CLEAR{0.006941255775099664, 0.007985828676399813, 0.010336017834127133,
                                1.0};
constexpr gpu::Color LIGHT_CLEAR{0.9135640936005935, 0.9222198850456026, 0.939674760435778, 1.0};

} // namespace

void NativeRenderer::draw_main_pass(frame::FrameWork& f) {
    {
        // The point clouds' cut for this view, then the distances their shading reads. While
        // the camera moves (the effects' pause) the cut is the smaller one, without shading.
        const layout::Bounds viewport = layout_.viewport();
        points_.prepare(queue_, f.view_proj, f.eye, float(viewport.width), float(viewport.height),
                        effects_pause_.paused());
        points_.render_depth(*f.encoder, camera_group_, float(viewport.x), float(viewport.y),
                             float(viewport.width), float(viewport.height));
    }
    {
        gpu::RenderPassColorAttachment color;
        if (msaa_color_) {
            color.view = *msaa_color_;
            color.resolve_target = f.view;
            color.store_op = gpu::StoreOp::discard;
        } else {
            color.view = f.view;
            color.store_op = gpu::StoreOp::store;
        }
        color.load_op = gpu::LoadOp::clear;
        color.clear_value = fields_.dark_theme ? DARK_CLEAR : LIGHT_CLEAR;
        gpu::RenderPassDesc desc;
        desc.label = std::string(MAIN_PASS_LABEL);
        desc.color_attachments = {color};
        desc.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = scene_depth_,
                                                  .depth_load_op = gpu::LoadOp::clear,
                                                  .depth_store_op = gpu::StoreOp::store,
                                                  .depth_clear_value = 1.0f};
        desc.timestamp_writes = pass_timestamps(profile::gpu_pass::main);
        gpu::RenderPassEncoder pass = f.encoder->begin_render_pass(desc);
        const layout::Bounds viewport = layout_.viewport();
        pass.set_viewport(float(viewport.x), float(viewport.y), float(viewport.width),
                          float(viewport.height), 0, 1);
        pass.set_scissor_rect(viewport.x, viewport.y, viewport.width, viewport.height);
        pass.set_bind_group(0, camera_group_);
        // The environment background.
        pass.set_pipeline(environment_.pipeline);
        pass.draw(3, 1, 0, 0);
        // The welcome lettering while the scene is empty.
        draw_welcome(pass);
        if (!models_.empty()) {
            // Every opaque surface first, flat and instanced, then the crease edges over them,
            // then the translucent surfaces: glass blends over whatever opaque geometry lies
            // behind it, whichever kind that is.
            const std::span<const NativeGpuBatch> batches(batches_);
            const std::span<const InstancedGpuGroup> groups(instanced_groups_);
            const auto flat = [&](std::string_view set, frame::IndexKind kind) {
                frame::draw_flat_batches(pass, batches, coarse_groups_, &f.flat_visible,
                                         pass_pipelines(sets_.at(std::string(set))), kind,
                                         f.records);
            };
            const auto instanced = [&](std::string_view set, frame::IndexKind kind) {
                frame::draw_instanced_groups(pass, groups, f.group_visible,
                                             pass_pipelines(sets_.at(std::string(set))), kind,
                                             f.records, batches_.size());
            };
            const auto caps = [&] {
                draw_section_caps(pass,
                                  pass_pipelines(sets_.at("native renderer cube pipeline")).full);
            };
            if (earlier_pass_order_) {
                // The benchmark's earlier order: every kind of the flat batches, then of the
                // instanced groups.
                flat("native renderer cube pipeline", frame::IndexKind::opaque);
                caps();
                if (edges_)
                    flat("native renderer crease-edge pipeline", frame::IndexKind::crease_edges);
                if (!f.use_oit)
                    flat("native renderer transparent pipeline", frame::IndexKind::transparent);
                instanced("native renderer instanced pipeline", frame::IndexKind::opaque);
                if (edges_)
                    instanced("native renderer instanced crease-edge pipeline",
                              frame::IndexKind::crease_edges);
                if (!f.use_oit)
                    instanced("native renderer instanced transparent pipeline",
                              frame::IndexKind::transparent);
            } else {
                flat("native renderer cube pipeline", frame::IndexKind::opaque);
                caps();
                instanced("native renderer instanced pipeline", frame::IndexKind::opaque);
                if (edges_) {
                    flat("native renderer crease-edge pipeline", frame::IndexKind::crease_edges);
                    instanced("native renderer instanced crease-edge pipeline",
                              frame::IndexKind::crease_edges);
                }
                if (!f.use_oit) {
                    flat("native renderer transparent pipeline", frame::IndexKind::transparent);
                    instanced("native renderer instanced transparent pipeline",
                              frame::IndexKind::transparent);
                }
            }
        }
        // Round points, depth-tested against the model.
        pass.set_bind_group(0, camera_group_);
        points_.draw(pass);
        // BCF bitmap planes stand in the scene, behind what lies in front of them.
        draw_bitmaps(pass);
        // The grid lines, then the overlay lines over the scene; with the transparency
        // pass both follow its composite.
        if (!f.use_oit) draw_grid_lines(pass);
        if (!f.use_oit && overlay_vertices_ && overlay_vertex_count_ != 0) {
            pass.set_pipeline(sets_.at("native renderer overlay pipeline").full);
            pass.set_vertex_buffer(0, overlay_vertices_);
            pass.draw(overlay_vertex_count_, 1, 0, 0);
        }
        pass.end();
    }
    mark_phase(f, "main_pass");
}

} // namespace quovix::native_renderer
