// The renderer's walk and fly mode: the frame's step, the settings as the dispatcher hands them
// over, the keys and the hub's copy of the settings. The dispatcher keeps the settings record
// (fields_.walk); the walk state takes a copy whenever it changes, so that the frame and the
// continuous-frame test read one consistent record.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <numbers>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::walk";

float sanitized_speed(float speed) {
    return std::isfinite(speed) ? std::clamp(speed, 0.01f, 20.0f) : 0.3f;
}

std::string speed_text(float speed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(speed));
    return text;
}

} // namespace

bool NativeRenderer::walking() const {
    return walk_.active;
}

void NativeRenderer::start_walk() {
    std::optional<native_walk::Settings> read;
    if (app_)
        if (auto state = panel_state::shared_state(*app_)) {
            const auto value =
                state->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("walk"); });
            if (value)
                if (auto settings = native_walk::Settings::from_json(*value)) read = *settings;
        }
    native_walk::Settings s = read.value_or(native_walk::Settings{});
    if (!read) {
        s.active = native_walk::WALK_ACTIVE.load();
        s.speed = std::bit_cast<float>(native_walk::WALK_SPEED_BITS.load());
    }
    s.sanitize();
    fields_.walk = s;
    fields_.walk_fov_radians =
        s.active ? s.fov_deg * std::numbers::pi_v<float> / 180.0f : camera::DEFAULT_FOV_Y;
    walk_ = {};
    walk_.settings = std::move(s);
    walk_.speed = walk_.settings.speed;
    walk_.active = walk_.settings.active;
    native_walk::WALK_ACTIVE.store(walk_.active);
    camera_input_.look_mode = walk_.active;
    if (walk_.active) camera_.fov_y = fields_.walk_fov_radians;
}

void NativeRenderer::set_walk(bool active, float speed) {
    const bool was = walk_.active;
    walk_.settings = fields_.walk;
    walk_.settings.active = active;
    if (!active) {
        walk_.held_keys.clear();
        walk_.body.jump_requested = false;
        walk_.fly_velocity = {};
    }
    walk_.speed = sanitized_speed(speed);
    walk_.active = active;
    camera_input_.look_mode = active;
    native_walk::WALK_ACTIVE.store(active);
    camera_.fov_y =
        active ? fields_.walk.fov_deg * std::numbers::pi_v<float> / 180.0f : camera::DEFAULT_FOV_Y;
    walk_.last_step.reset();
    if (active && !was) {
        // The body of an earlier walk is placed afresh from the eye.
        walk_.body.reset();
        // Walking takes the keyboard: no tool keeps its gesture, and the keys reach the viewport.
        if (tool_state() != 0) handle_tool(0, 0);
        focus_surface();
    }
    logging::info(LOG_TARGET, std::string("native walk ") + (active ? "on" : "off") + " (speed " +
                                  speed_text(walk_.speed) + ")");
    fields_.redraw_requested = true;
}

void NativeRenderer::refresh_walk_pass_through(const entities::EntityIndex& index) {
    walk_pass_through_.clear();
    const std::span<const std::string> names = index.type_names();
    const std::size_t count = std::min<std::size_t>(names.size(), 0x10000);
    for (std::size_t code = 0; code < count; ++code)
        if (walk_.settings.passes_through(names[code]))
            walk_pass_through_.insert(static_cast<std::uint16_t>(code));
}

void NativeRenderer::spawn_walker() {
    // Where the camera stands over something, walking starts there and the walk's gravity takes
    // the body down; otherwise the eye goes to the floor under what it looks at. Yaw, pitch and
    // distance stay, so the view keeps its direction.
    walk_.last_step.reset();
    walk_.settings = fields_.walk;
    const Vec3 eye = camera_.eye();
    if (const auto placed = picking::walk_start_eye(scene_geometry_, eye, camera_.target,
                                                    walk_.settings.person_height)) {
        for (int axis = 0; axis < 3; ++axis) camera_.target[axis] += (*placed)[axis] - eye[axis];
        if (!empty_scene_view_) camera_placed_ = true;
    }
    walk_.body.reset();
    fields_.redraw_requested = true;
}

void NativeRenderer::walk_step() {
    // Walking off, nothing moves and nothing needs the clock: turning it on starts afresh.
    if (!walk_.active) return;
    if (walk_.settings != fields_.walk) {
        // F and G change the dispatcher's record in place: active and speed stay the state's.
        walk_.settings = fields_.walk;
        walk_.settings.active = true;
    }
    bool moved = false;
    if (walk_.settings.colliding()) {
        const auto index = index_->read();
        refresh_walk_pass_through(*index);
        const picking::WalkFilter filter{entity_state_.words(), index->types(), &walk_pass_through_,
                                         resolved_section()};
        moved = walk_.step_in_scene(camera_, now(), scene_geometry_, filter);
    } else {
        // Free flight: no scene query.
        moved = walk_.step_in_scene(camera_, now(), scene_geometry_,
                                    [](std::uint32_t, const Vec3&) { return false; });
    }
    if (moved && !empty_scene_view_) camera_placed_ = true;
}

void NativeRenderer::stop_walk_motion() {
    walk_.cancel_motion();
}

void NativeRenderer::reset_walk_motion() {
    walk_.body.reset();
}

void NativeRenderer::walk_key(const NativeInput::Key& key) {
    if (!walk_.active) return;
    walk_.key(key.key, key.down, now());
    fields_.redraw_requested = true;
}

void NativeRenderer::clear_walk_step() {
    walk_.last_step.reset();
}

void NativeRenderer::publish_walk(bool walking) {
    if (!app_) return;
    native_walk::Settings s = fields_.walk;
    s.active = walking;
    panel_state::publish_walk_settings(*app_, panel_state::Json(s.serialize()));
}

} // namespace quovix::native_renderer
