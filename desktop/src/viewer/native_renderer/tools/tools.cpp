// The tool dispatcher. Mode changes forget the two-point pending point and tell the web views so;
// entering any mode but measure keeps a finished distance and drops the rest of the measurement
// in progress. The commands that start measuring ask the hub's "precise" first.
#include "viewer/native_renderer/tools/tools.hpp"

#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/camera/camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>
#include <variant>

namespace quovix::native_renderer::tools {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float HALF_PI = PI / 2.0f;

// Indexed by the mode byte, so the order must match the MODE_ constants. The array's size is also
// the bound that command 0 checks its argument against.
constexpr std::array<std::string_view, 5> MODE_NAMES{"select", "marquee", "section_pick",
                                                     "section_two_points", "measure"};

// A missing or non-boolean "precise" allows the command.
bool precise_allows(const ToolHost& host) {
    const auto precise = host.hub_value("precise");
    return !(precise && precise->is_boolean() && !precise->get<bool>());
}

} // namespace

std::string_view nav_mode_name(std::uint8_t mode) {
    return mode < MODE_NAMES.size() ? MODE_NAMES[mode] : std::string_view{};
}

std::string_view measure_kind_name(std::uint8_t kind) {
    const auto k = native_measure::Kind::from_byte(kind);
    return k ? k->name() : std::string_view{};
}

std::optional<View> preset_view(std::uint8_t view, float yaw, float pitch) {
    switch (view) {
    case 0:
        return View{-HALF_PI, 0.0f};
    case 1:
        return View{HALF_PI, 0.0f};
    case 2:
        return View{0.0f, 0.0f};
    case 3:
        return View{PI, 0.0f};
    case 4:
        // Looking straight down, yaw alone decides which way is up on screen, so repeating the
        // view turns it. From a side view the first call gives yaw -PI/2, the next 0, then PI/2.
        // The 0.01 radian tolerance accepts a pitch that is only nearly vertical.
        return View{std::abs(pitch - HALF_PI) <= 0.01f ? yaw + HALF_PI : -HALF_PI, HALF_PI};
    case 5:
        return View{std::abs(pitch + HALF_PI) <= 0.01f ? yaw + HALF_PI : -HALF_PI, -HALF_PI};
    default:
        return std::nullopt;
    }
}

// Commands refused by an early return change nothing and send no event. The others end in one
// measurement event, sent here or, for commands 0 and 1, by set_mode.
void Tools::handle(ToolHost& host, std::uint8_t tool, std::uint8_t argument) {
    Measurement& m = host.measurement();
    switch (tool) {
    case 0:
        if (argument >= MODE_NAMES.size()) return;
        if (argument == MODE_MEASURE && !precise_allows(host)) return;
        set_mode(host, argument);
        return;
    case 1:
        if (measure_kind_name(argument).empty() || !precise_allows(host)) return;
        // Must come before set_kind: a distance is kept only while the kind is still distance, so
        // switching first would lose it.
        m.commit_distance();
        m.set_kind(argument);
        m.reset_in_progress();
        // Must follow the reset, which forgets the bolt centres.
        if (argument == KIND_BOLT) m.capture_bolt_centres();
        host.set_hub_value("native.measureType", std::string(measure_kind_name(argument)));
        // Going through command 0 asks "precise" again and sends the event. Entering measure mode
        // skips the reset in set_mode, so the bolt centres just captured survive.
        handle(host, 0, MODE_MEASURE);
        return;
    case 2:
        m.commit_distance();
        m.reset_in_progress();
        m.emit();
        return;
    case 3: {
        if (!precise_allows(host)) return;
        const std::vector<std::uint32_t> selected = host.selected_slots();
        bool done = false;
        if (selected.size() <= 1) {
            const std::uint32_t slot = selected.empty() ? host.primary_slot() : selected.front();
            // Slot 0 means no element. If nothing is selected or the element declines, the
            // selection's bounding box is tried instead; several selected elements go straight to
            // the box.
            done = slot != 0 && m.dimension_element(slot);
        }
        if (!done) {
            if (const auto box = host.selection_bounds()) m.dimension_box(*box);
        }
        m.emit();
        return;
    }
    case TOOL_CLEAR_MEASURE:
        m.clear();
        m.emit();
        return;
    case 5:
        host.fit_camera(argument);
        mark_positioned(host);
        m.emit();
        return;
    case 6:
        if (!host.camera_positioned()) host.fit_camera(0);
        m.emit();
        return;
    case 7:
        if (const auto box = host.selection_bounds()) {
            camera::Camera& camera = host.camera();
            camera.fit_bounds_tight(box->min, box->max, host.aspect_ratio());
            // Keeps a small selection from pulling the camera too close: a fitted distance of 0.4
            // becomes 1.5, while 6 stays 6.
            camera.distance = std::max(camera.distance, 1.5f);
            mark_positioned(host);
        }
        m.emit();
        return;
    case 8:
        if (argument > 5) return;
        set_view(host, argument);
        m.emit();
        return;
    default:
        return;
    }
}

void Tools::set_mode(ToolHost& host, std::uint8_t mode) {
    host.end_drags();
    pending_point_.reset();
    // The whole object is read, changed and written back so that its other fields survive. A
    // stored value that is not an object is left untouched.
    nlohmann::json state = host.hub_value("native.tools").value_or(host.tool_defaults());
    if (state.is_object()) {
        state["pendingPoint"] = nullptr;
        host.set_hub_value("native.tools", std::move(state));
    }
    Measurement& m = host.measurement();
    // Entering measure mode, even from measure mode, leaves the measurement in progress alone.
    if (mode != MODE_MEASURE) {
        m.commit_distance();
        m.reset_in_progress();
    }
    mode_ = mode;
    // Indexes without a check; handle has already refused modes past the table.
    host.set_hub_value("native.navMode", std::string(MODE_NAMES[mode]));
    host.clear_measure_hover();
    m.emit();
}

void Tools::set_view(ToolHost& host, std::uint8_t view) {
    camera::Camera& camera = host.camera();
    const auto v = preset_view(view, camera.yaw, camera.pitch);
    if (!v) return;
    camera.yaw = v->yaw;
    camera.pitch = v->pitch;
    mark_positioned(host);
}

void Tools::mark_positioned(ToolHost& host) {
    // A view chosen in the start pose does not count as placing the camera, so command 6 can still
    // fit it later.
    if (!host.start_pose()) host.set_camera_positioned();
}

// A face acts like a button: the press remembers it and the release applies its view if the
// pointer is still on the same face.
bool Tools::cube_input(ToolHost& host, const NativeInput& input, const native_gizmo::Rect& cube) {
    return std::visit(
        [&](const auto& e) -> bool {
            using E = std::decay_t<decltype(e)>;
            const camera::Camera& camera = host.camera();
            if constexpr (std::is_same_v<E, NativeInput::FocusLost>) {
                hover_face_.reset();
                pressed_face_.reset();
                return false;
            } else if constexpr (std::is_same_v<E, NativeInput::Motion>) {
                hover_face_ = native_gizmo::face_at(cube, camera.yaw, camera.pitch, e.x, e.y);
                // While a face is pressed, motion is consumed even off the cube, so a drag begun
                // there stays with it.
                return hover_face_.has_value() || pressed_face_.has_value();
            } else if constexpr (std::is_same_v<E, NativeInput::Button>) {
                if (e.button != 0) return false;
                const auto face = native_gizmo::face_at(cube, camera.yaw, camera.pitch, e.x, e.y);
                if (e.pressed) {
                    pressed_face_ = face;
                    return face.has_value();
                }
                // The press is cleared whatever the release hits. A release without a press on the
                // cube is passed on, so a drag begun in the scene can end over the cube.
                const auto pressed = std::exchange(pressed_face_, std::nullopt);
                if (!pressed) return false;
                // Pressing face 2 and releasing on face 3 changes no view, but the release is
                // still consumed.
                if (face == pressed) set_view(host, *pressed);
                return true;
            } else {
                return false;
            }
        },
        input.event);
}

} // namespace quovix::native_renderer::tools
