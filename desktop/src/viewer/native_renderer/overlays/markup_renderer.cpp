// The renderer's side of the markup tool: its pointer input (press, drag and release on the
// plane facing the camera at the press), the hub's copy of the document, and what the overlay
// draws of it. While the tool is active it takes the left button before the view cube, the
// marquee and navigation; the clip box handles stand aside.
#include "viewer/native_markup/drawing.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/shared_state.hpp"

#include <cmath>

namespace quovix::native_renderer {
namespace {

native_markup::Vec3 unit(const native_markup::Vec3& v) {
    const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!std::isfinite(inv)) return {0, 0, 0};
    return {v[0] * inv, v[1] * inv, v[2] * inv};
}

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The pointer's ray, none outside the usable viewport (the camera would extend its rays there).
std::optional<camera::CameraRay> pointer_ray(const camera::Camera& cam, const layout::Layout& l,
                                             float x, float y) {
    const float left = float(l.left), top = float(l.top + l.advice);
    if (!(x >= left && x < left + float(l.viewport_width) && y >= top &&
          y < top + float(l.viewport_height())))
        return std::nullopt;
    return cam.ray_through(x, y, l);
}

} // namespace

bool NativeRenderer::markup_input(const NativeInput& input) {
    if (!markup_.active() || walking()) return false;
    if (std::holds_alternative<NativeInput::FocusLost>(input.event)) {
        // The other handlers see the reset too.
        markup_.cancel();
        publish_markup();
        fields_.redraw_requested = true;
        return false;
    }
    camera::Camera cam = camera_;
    cam.orthographic = fields_.orthographic;
    const interaction::Screen screen = tool_screen();
    const native_markup::Project project = [&screen](const native_markup::Vec3& p) {
        return screen.project(p);
    };

    if (const auto* b = std::get_if<NativeInput::Button>(&input.event)) {
        if (b->button != 0) return false;
        if (b->pressed) {
            if (!pointer_ray(cam, layout_, b->x, b->y)) return true;
            const std::optional<SceneHit> hit =
                cast_ray_pixel(std::floor(b->x) + 0.5f, std::floor(b->y) + 0.5f);
            const Vec3 point = hit ? Vec3{hit->point[0], hit->point[1], hit->point[2]} : cam.target;
            const Vec3 eye = cam.eye();
            const Vec3 to_point{point[0] - eye[0], point[1] - eye[1], point[2] - eye[2]};
            // The plane faces the ray to the press point; an orthographic view's rays all run
            // along its forward axis, whatever the point (the eye there only sets the depth).
            const Vec3 target = cam.target;
            const Vec3 forward = unit({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
            const Vec3 normal = cam.orthographic ? forward : unit(to_point);
            const Vec3 axis_u = cam.walk_axes().second;
            const std::optional<std::string> hit_id =
                native_markup::hit_item(markup_.document, {b->x, b->y}, project, layout_.scale);
            const float scale = snap_tolerance(std::sqrt(dot(to_point, to_point))) / 12.0f;
            markup_.start(point, normal, axis_u, hit_id, scale);
            publish_markup();
            fields_.redraw_requested = true;
            return true;
        }
    }
    const auto* motion = std::get_if<NativeInput::Motion>(&input.event);
    const auto* release = std::get_if<NativeInput::Button>(&input.event);
    const bool dragging = motion && motion->left && markup_.drag;
    if (!dragging && !release) return false;
    const float x = motion ? motion->x : release->x;
    const float y = motion ? motion->y : release->y;
    const std::optional<camera::CameraRay> ray = pointer_ray(cam, layout_, x, y);
    // Without a ray the event is still the tool's; a release then leaves the gesture open.
    if (!ray) return true;
    if (const auto& drag = markup_.drag) {
        const float denominator = dot(ray->direction, drag->normal);
        if (std::fabs(denominator) >= 1e-8f) {
            const Vec3 to_origin{drag->origin[0] - ray->origin[0], drag->origin[1] - ray->origin[1],
                                 drag->origin[2] - ray->origin[2]};
            const float t = dot(to_origin, drag->normal) / denominator;
            if (std::isfinite(t) && t >= 0.0f) {
                markup_.update({ray->origin[0] + t * ray->direction[0],
                                ray->origin[1] + t * ray->direction[1],
                                ray->origin[2] + t * ray->direction[2]});
                fields_.redraw_requested = true;
            }
        }
    }
    if (release) {
        markup_.finish();
        publish_markup();
        fields_.redraw_requested = true;
    }
    return true;
}

std::vector<native_text::Shape> NativeRenderer::markup_shapes() const {
    const interaction::Screen screen = tool_screen();
    const native_markup::Project project = [&screen](const native_markup::Vec3& p) {
        return screen.project(p);
    };
    std::vector<native_text::Shape> out;
    for (const native_markup::Line& line :
         native_markup::overlay_lines(markup_.document, project, layout_.scale)) {
        native_text::Shape s;
        s.kind = native_text::Shape::Kind::line;
        s.x = line.from[0];
        s.y = line.from[1];
        s.a = line.to[0];
        s.b = line.to[1];
        s.color = line.color;
        s.width = line.width;
        out.push_back(s);
    }
    return out;
}

std::vector<frame::MarkupText> NativeRenderer::markup_texts() const {
    std::vector<frame::MarkupText> out;
    for (const native_markup::Item& item : markup_.document.items) {
        // An empty note has nothing to show; the front end's edit box stands in while typing.
        if (item.kind != "text" || item.pts.empty() || item.text.empty()) continue;
        const native_markup::Point& p = item.pts.front();
        out.push_back({item.text, {p.x, p.y, p.z}, item.color(), item.size});
    }
    return out;
}

void NativeRenderer::publish_markup() {
    panel_state::Json value = markup_.document.to_json();
    if (app_) {
        panel_state::publish_renderer_value(*app_, "markup", std::move(value));
        return;
    }
    // Without a window (offscreen drawing, tests) the registered hub hears of it, if any.
    const std::shared_ptr<panel_state::SharedState> state = panel_state::shared_state();
    if (!state) return;
    auto change = state->with_hub([&](panel_state::StateHub& hub) {
        return hub.set("markup", std::move(value), panel_state::HUB_ORIGIN);
    });
    if (change) state->emit(*change);
}

void NativeRenderer::apply_markup(const nlohmann::json& markup) {
    if (markup_.apply(markup)) fields_.redraw_requested = true;
}

void NativeRenderer::cancel_markup() {
    markup_.cancel();
    markup_.document.selected_id.reset();
    markup_.document.tool.reset();
    publish_markup();
    fields_.redraw_requested = true;
}

} // namespace quovix::native_renderer
