/*
 * Turns one input event at a time into camera motion or a pending click, by visiting the event's
 * variant. A press sets the anchor and the press state; motion turns the step from the anchor into
 * a pan, zoom, orbit or head turn; the release decides whether the press was a click. Wheel events
 * act on the camera at once, without an anchor. Events must come in the order they happened,
 * because each difference is taken against the position the previous event left. A finished click
 * waits until take_click removes it or a later one replaces it.
 */
#include "viewer/native_renderer/camera/camera_input.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quovix::native_renderer::camera {
namespace {

// Head turning in look mode: radians per pixel, and the pitch limit (about 83 degrees).
constexpr float LOOK_RADIANS_PER_PX = 0.0025f;
constexpr float LOOK_PITCH_LIMIT = 1.45f;

// These strings are looked up as keys in the bindings, so their spelling must match the stored
// JSON.
std::string_view modifier_name(bool shift, bool ctrl) {
    if (ctrl) return shift ? "ctrlShift" : "ctrl";
    return shift ? "shift" : "none";
}

// The string at bindings[section][key...]; none when an object or key is missing or the value
// is not a string, which takes the default.
template <class... Keys>
std::optional<std::string> bound(const std::shared_ptr<const nlohmann::json>& bindings,
                                 Keys... keys) {
    if (!bindings) return std::nullopt;
    const nlohmann::json* at = bindings.get();
    // Goes one level deeper per key: with {"drag": {"left": {"none": "zoom"}}} the keys drag, left
    // and none end at "zoom".
    for (std::string_view key : {std::string_view(keys)...}) {
        // A JSON null is no object either, so bindings holding one give the defaults just as a
        // null pointer does.
        if (!at->is_object()) return std::nullopt;
        const auto found = at->find(key);
        if (found == at->end()) return std::nullopt;
        at = &*found;
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

// Truncated towards zero, saturating at the largest u32 (the caller refuses negatives).
std::uint32_t pixel(float v) {
    // A float cannot hold 4294967295, so this constant rounds to 2^32. Any non-negative float
    // below it truncates to a value that fits; the negated test also sends NaN to the maximum, as
    // converting it would be undefined.
    constexpr float LIMIT = 4294967295.0f;
    if (!(v < LIMIT)) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

} // namespace

// Copies the click before clearing it, so a second call returns none until another click
// completes.
std::optional<Click> CameraInput::take_click() {
    std::optional<Click> taken = click;
    click.reset();
    return taken;
}

std::optional<NativeInput::Clock::time_point>
CameraInput::handle(Camera& camera, const NativeInput& event, std::uint32_t viewport_height) {
    using Time = std::optional<NativeInput::Clock::time_point>;
    // The lambda is compiled once per event type, and `if constexpr` drops the branches for other
    // types, whose fields would not exist. The explicit return type lets branches return either
    // nullopt or a time.
    return std::visit(
        [&](const auto& e) -> Time {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, NativeInput::Button>) {
                const std::array<float, 2> at = {e.x, e.y};
                if (e.button == 0) {
                    left_down = e.pressed;
                    if (e.pressed) {
                        press_position = at;
                        press_state = e.additive ? 1 : 0;
                    } else {
                        orbiting = false;
                        // Slop is measured per axis: pressed at (100, 50), a release at (104, 47)
                        // is a click and one at (105, 50) is not. Negative positions are refused
                        // because pixel() converts to unsigned.
                        if (press_state != 2 &&
                            std::fabs(e.x - press_position[0]) <= CLICK_SLOP_PX &&
                            std::fabs(e.y - press_position[1]) <= CLICK_SLOP_PX && e.x >= 0.0f &&
                            e.y >= 0.0f)
                            click = Click{pixel(e.x), pixel(e.y), e.additive || press_state == 1};
                        // Cleared after the test above, which still needs the pending state; a
                        // release with no press before it then makes no click.
                        press_state = 2;
                    }
                } else if (e.button == 1) {
                    middle_down = e.pressed;
                } else if (e.button == 2) {
                    right_down = e.pressed;
                }
                // Any release drops the anchor, even with another button still held, so the next
                // motion sets a new one and moves nothing.
                if (e.pressed)
                    last_position = at;
                else
                    last_position.reset();
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, NativeInput::Motion>) {
                const std::array<float, 2> at = {e.x, e.y};
                // A press that left its slop is a drag, even where its release comes back to it.
                if (press_state != 2 && !(std::fabs(at[0] - press_position[0]) <= CLICK_SLOP_PX &&
                                          std::fabs(at[1] - press_position[1]) <= CLICK_SLOP_PX))
                    press_state = 2;
                hover = at;
                // The motion's own button flags replace those kept from button events, so a press
                // or release that did not arrive is corrected here.
                left_down = e.left;
                middle_down = e.middle;
                right_down = e.right;
                // The first motion without a press before it only anchors the drag.
                if (!last_position) {
                    last_position = at;
                    return std::nullopt;
                }
                const float dx = at[0] - (*last_position)[0];
                const float dy = at[1] - (*last_position)[1];
                // Advanced before the returns below, so motion with no button held, or with an
                // unknown action, does not pile up into a jump at the next drag.
                last_position = at;
                if ((e.right || e.left) && look_mode) {
                    // The head turns; the eye stays where it is.
                    const Vec3 eye = camera.eye();
                    // Moving 100 pixels right lowers the yaw by 0.25 rad; yaw has no limit here.
                    camera.yaw -= LOOK_RADIANS_PER_PX * dx;
                    // The limit stays short of a quarter turn (about 1.571), where the view would
                    // be vertical. From 0.5, a move of 400 pixels down would reach 1.5 and is held
                    // at 1.45.
                    camera.pitch = std::clamp(camera.pitch + LOOK_RADIANS_PER_PX * dy,
                                              -LOOK_PITCH_LIMIT, LOOK_PITCH_LIMIT);
                    // Read after the angles change, while `eye` was read before: placing the
                    // target at `distance` from the old eye along the new direction is what keeps
                    // the eye still.
                    const Vec3 d = camera.axes().offset;
                    for (int i = 0; i < 3; ++i) camera.target[i] = eye[i] - camera.distance * d[i];
                    return e.time;
                }
                // With several buttons held, the middle one wins, then the right.
                const char* button = e.middle  ? "middle"
                                     : e.right ? "right"
                                     : e.left  ? "left"
                                               : nullptr;
                // Plain hovering: the position and flags are updated, but the camera has not
                // moved, so no time is returned.
                if (button == nullptr) return std::nullopt;
                const std::string_view modifier = modifier_name(e.shift, e.ctrl);
                // The fallback looks at Shift but not Ctrl: without a binding, Ctrl-left orbits
                // and Ctrl-Shift-left pans.
                const std::string action =
                    bound(bindings, "drag", button, modifier)
                        .value_or(std::string_view(button) == "left" && e.shift ? "pan"
                                  : std::string_view(button) == "left"          ? "orbit"
                                                                                : "pan");
                if (action == "pan") {
                    camera.pan(dx, dy, viewport_height);
                } else if (action == "zoom") {
                    camera.zoom(-4.0f * dy); // 30 pixels down: one notch out
                } else if (action == "orbit") {
                    orbiting = true;
                    camera.orbit(dx, dy);
                } else {
                    return std::nullopt;
                }
                return e.time;
            } else if constexpr (std::is_same_v<E, NativeInput::Wheel>) {
                if (look_mode) {
                    // A notch up steps forward by 5 % of the distance, at least 0.25.
                    const float step = std::fmax(0.05f * camera.distance, 0.25f);
                    // The offset points from the target towards the eye, so subtracting it moves
                    // the target forward, and the eye follows since distance and angles stay. At
                    // distance 10 a delta of 240 moves 1.0; at distance 2 the floor of 0.25 per
                    // notch replaces 0.1.
                    const Vec3 d = camera.axes().offset;
                    for (int i = 0; i < 3; ++i)
                        camera.target[i] -= (e.delta / 120.0f) * step * d[i];
                    return e.time;
                }
                const std::string action =
                    bound(bindings, "wheel", modifier_name(e.shift, e.ctrl)).value_or("zoom");
                // Pan and orbit take pixels, so the delta is scaled: a notch of 120 counts as 30
                // pixels of pan or 12 of orbit.
                if (action == "zoom")
                    camera.zoom(e.delta);
                else if (action == "panV")
                    camera.pan(0.0f, 0.25f * e.delta, viewport_height);
                else if (action == "panH")
                    camera.pan(0.25f * e.delta, 0.0f, viewport_height);
                else if (action == "orbitH")
                    camera.orbit(0.1f * e.delta, 0.0f);
                else if (action == "orbitV")
                    camera.orbit(0.0f, 0.1f * e.delta);
                else
                    return std::nullopt;
                return e.time;
            } else if constexpr (std::is_same_v<E, NativeInput::FocusLost>) {
                // Dropping the press keeps a late release from becoming a click, and dropping the
                // anchor keeps the camera from jumping by the distance the pointer travelled
                // meanwhile. A click already completed stays for take_click.
                hover.reset();
                press_state = 2;
                orbiting = left_down = middle_down = right_down = false;
                last_position.reset();
                return std::nullopt;
            } else {
                return std::nullopt; // keys are not pointer events
            }
        },
        event.event);
}

} // namespace quovix::native_renderer::camera
