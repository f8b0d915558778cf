// The renderer's side of the pixel queries: the ray through a window pixel into its CPU scene,
// the snap under a pixel and the automation API's ray information, all with the camera in the
// projection the frame draws and the picking rule of this frame's entity state and section.
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>

namespace quovix::native_renderer {

namespace {

// The camera as the frame draws it: the projection follows the renderer's switch.
camera::Camera drawn_camera(const camera::Camera& camera, bool orthographic) {
    camera::Camera c = camera;
    c.orthographic = orthographic;
    return c;
}

// The camera a pick ray leaves from: the drawn one, with the depth range of what is loaded
// when the drawn camera has none (a camera pose leaves it without). An orthographic ray starts
// on the near plane, which without that range lies a hundred camera distances behind the eye:
// a hit that far along the ray keeps no tenth of a millimetre in f32.
camera::Camera ray_camera(const camera::Camera& camera, bool orthographic,
                          const std::optional<camera::Bounds>& loaded) {
    camera::Camera c = drawn_camera(camera, orthographic);
    if (!c.scene_bounds) c.scene_bounds = loaded;
    return c;
}

} // namespace

std::optional<SceneHit> NativeRenderer::cast_ray_pixel(float x, float y) const {
    const picking::PickingFilter filter = picking_filter();
    const std::optional<picking::PointPick> points = point_pick(x, y);
    const auto cast = [&](const Vec3f& origin, const Vec3f& direction) {
        std::optional<SceneHit> hit = raycast_scene(origin, direction, filter);
        if (points)
            picking::offer_point_chunks(hit, origin, direction, *points, points_.set(),
                                        entity_state_.words(), filter);
        return hit;
    };
    return picking::cast_pixel(ray_camera(camera_, fields_.orthographic, camera_scene_bounds()),
                               layout_, x, y, cast);
}

std::optional<picking::PointPick> NativeRenderer::point_pick(float x, float y) const {
    if (points_.set().chunks().empty()) return std::nullopt;
    const layout::Bounds v = layout_.viewport();
    const float width = float(layout_.viewport_width);
    const float height = float(layout_.viewport_height());
    // The projection the points are drawn with, so the pick lands on the drawn disc.
    return picking::PointPick{
        .view_projection = drawn_camera(camera_, fields_.orthographic)
                               .view_projection(width / std::max(height, 1.0f)),
        .pixel = {x, y},
        .viewport = {float(v.x), float(v.y), width, height},
        .radius = points_.set().style().point_size * 0.5f};
}

float NativeRenderer::snap_tolerance(float distance) const {
    return picking::snap_tolerance(drawn_camera(camera_, fields_.orthographic),
                                   layout_.viewport_height(), distance);
}

std::optional<picking::SnapHit> NativeRenderer::snap_at(float x, float y) const {
    const picking::PickingFilter filter = picking_filter();
    // The snap casts through the pixel's centre; the points are asked at the same place.
    const auto [cx, cy] = picking::pixel_centre(x, y);
    const std::optional<picking::PointPick> points = point_pick(cx, cy);
    const auto cast = [&](const Vec3f& origin, const Vec3f& direction) {
        std::optional<SceneHit> hit = raycast_scene(origin, direction, filter);
        if (points)
            picking::offer_point_chunks(hit, origin, direction, *points, points_.set(),
                                        entity_state_.words(), filter);
        return hit;
    };
    return picking::snap_pixel(ray_camera(camera_, fields_.orthographic, camera_scene_bounds()),
                               layout_, x, y, cast);
}

std::optional<RayInfo> NativeRenderer::ray_info_at(float x, float y) {
    const std::optional<picking::SnapHit> snap = snap_at(x, y);
    if (!snap) return std::nullopt;
    ElementPair element;
    if (index_) {
        const auto read = index_->read();
        element = read->entity(snap->hit.slot);
    }
    return picking::ray_info(*snap, {element.model, element.local});
}

std::optional<InstancePixel> NativeRenderer::probe_instance_pixel() const {
    const layout::Bounds v = layout_.viewport();
    const float width = float(layout_.viewport_width);
    const float height = float(layout_.viewport_height());
    const Mat4 view_projection =
        drawn_camera(camera_, fields_.orthographic).view_projection(width / std::max(height, 1.0f));
    const std::array<float, 4> rect{float(v.x), float(v.y), width, height};
    const auto cast = [this](float x, float y) { return cast_ray_pixel(x, y); };
    const auto found = picking::probe_instances(scene_geometry_, view_projection, rect, cast);
    if (!found) return std::nullopt;
    std::uint32_t express = 0;
    if (index_) express = index_->read()->entity(found->slot).local;
    return InstancePixel{found->x, found->y, express};
}

void NativeRenderer::self_check(RenderCommand command) {
    if (auto* probe = std::get_if<command::ProbeInstancePixel>(&command))
        probe->reply.send(probe_instance_pixel());
    else if (auto* points = std::get_if<command::PointProbe>(&command)) {
        auto report = point_probe(points->flags != 0);
        if (report)
            points->answer.send(std::make_shared<const nlohmann::json>(std::move(*report)));
        else
            points->answer.send(std::unexpected(std::move(report.error())));
    }
    else if (auto* step = std::get_if<command::ResidencyStep>(&command))
        step->answer.send(residency_step());
    else if (auto* markup = std::get_if<command::MarkupSmoke>(&command))
        markup->answer.send(markup_check());
    else if (auto* section = std::get_if<command::SectionPickSmoke>(&command))
        section->answer.send(section_pick_check());
    else if (auto* marquee = std::get_if<command::MarqueeSmoke>(&command))
        marquee->answer.send(marquee_check());
    else if (auto* labels = std::get_if<command::LabelRegression>(&command)) {
        auto report = dense_label_check();
        if (report)
            labels->answer.send(std::make_shared<const nlohmann::json>(std::move(*report)));
        else
            labels->answer.send(std::unexpected(std::move(report.error())));
    }
    else if (auto* residency = std::get_if<command::ResidencyReport>(&command)) {
        auto report = residency_report(residency->budget, residency->corrupt);
        if (report)
            residency->answer.send(std::make_shared<const nlohmann::json>(std::move(*report)));
        else
            residency->answer.send(std::unexpected(std::move(report.error())));
    }
    else if (auto* memory = std::get_if<command::GpuMemoryReport>(&command))
        memory->reply.send(gpu_memory());
}

void NativeRenderer::install_pixel_ray_cast() {
    set_pixel_ray_cast([this](float x, float y) -> std::optional<Vec3> {
        const std::optional<SceneHit> hit = cast_ray_pixel(x, y);
        if (!hit) return std::nullopt;
        return hit->point;
    });
    // The CPU picks see what the snapping and the pivot see.
    set_pixel_hit_cast([this](float x, float y) { return cast_ray_pixel(x, y); });
}

} // namespace quovix::native_renderer
