/*
 * Checks the arguments of viewer calls and turns them into commands for the renderer thread. The
 * calls note themselves first, so a refused call is recorded too; a refusal returns its text and
 * sends nothing. Commands that need no reply go through send_render, while those that do go
 * through ask or request with a time limit. Setting a camera pose takes the longest path: it
 * resizes the window on the main thread, polls until the layout fits, then asks the renderer,
 * retrying while the two still disagree on size.
 */
#include "viewer/native_renderer/api_commands.hpp"

#include "base/utf8/utf8.hpp"
#include "viewer/native_measure/measure.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "base/runtime/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quovix::native_renderer::api {
namespace {

// T has to be named by the caller, as it appears only in the return type: failed<void> serves the
// calls that return a Status.
template <class T>
std::expected<T, std::string> failed(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Either zero sign counts as zero, but NaN compares unequal to zero and so passes. Callers
// therefore test finite as well.
bool nonzero(const Vec3& v) {
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

// Maps the words this call accepts. The x-ray actions have no word here, so asking for them by
// name gives nullopt and is refused as unknown.
std::optional<EntityAction> entity_action(std::string_view action) {
    if (action == "hide") return EntityAction::hide;
    if (action == "show") return EntityAction::show;
    if (action == "isolate") return EntityAction::isolate;
    if (action == "color") return EntityAction::color;
    if (action == "show_all") return EntityAction::show_all;
    if (action == "clear_colors") return EntityAction::clear_colors;
    return std::nullopt;
}

std::optional<std::uint8_t> measurement_kind(std::string_view name) {
    if (const auto kind = native_measure::Kind::parse(name)) return std::uint8_t{kind->value};
    return std::nullopt;
}

// One accepted word and the pair of numbers sent for it: "view_top" becomes action 8 with argument
// 4. Action 1 is absent because tool_command builds it from the "measure_" prefix. The renderer's
// handling of command::Tool has to agree with these numbers.
struct ToolWord {
    std::string_view word;
    std::uint8_t action;
    std::uint8_t argument;
};
constexpr ToolWord TOOL_WORDS[] = {
    {"select", 0, 0},
    {"marquee", 0, 1},
    {"section_pick", 0, 2},
    {"section_two_points", 0, 3},
    {"measure", 0, 4},
    {"finish_measure", 2, 0},
    {"selection_dimensions", 3, 0},
    {"clear_measure", 4, 0},
    {"fit", 5, 0},
    {"fit_all", 5, 1},
    {"fit_selection", 7, 0},
    {"view_front", 8, 0},
    {"view_back", 8, 1},
    {"view_right", 8, 2},
    {"view_left", 8, 3},
    {"view_top", 8, 4},
    {"view_bottom", 8, 5},
};

// Writes six lowercase digits, highest first, by shifting 20, 16, 12, 8, 4 and 0 bits. 0x1A2B3C
// gives "#1a2b3c"; leading zeros are kept and bits above the low 24 are ignored.
std::string hex_colour(std::uint32_t rgb) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out += DIGITS[(rgb >> shift) & 0xF];
    return out;
}

} // namespace

void set_labels(std::vector<LabelSpec> labels, std::uint32_t text_color,
                std::optional<std::uint32_t> background) {
    // Must come before the send, which moves the labels away. Only their number is recorded, not
    // their text.
    note_call("set_labels " + std::to_string(labels.size()) + " " + hex_colour(text_color) + " " +
              (background ? hex_colour(*background) : std::string("none")));
    // Nobody waits for labels: without a renderer they are simply not shown.
    (void)send_render(command::Labels{std::move(labels), text_color, background});
}

// Which arguments are required depends on the action: a plane needs axis and fraction, a box only
// the fraction, read as its inset. The clearing actions need none, and arguments an action doesn't
// use are ignored.
Status section(std::string_view action, std::optional<std::uint8_t> axis,
               std::optional<float> fraction, std::optional<bool> flip) {
    note_call("section " + std::string(action));
    SectionCommand change;
    if (action == "plane") {
        if (!axis) return failed<void>(PLANE_NEEDS_AXIS);
        if (!fraction) return failed<void>(PLANE_NEEDS_FRACTION);
        // A missing flip means false, unlike a missing axis or fraction, which is refused.
        change = AxisPlane{*axis, *fraction, flip.value_or(false)};
    } else if (action == "box") {
        if (!fraction) return failed<void>(BOX_NEEDS_INSET);
        change = SectionBox{*fraction};
    } else if (action == "clear_plane") {
        change = ClearPlane{};
    } else if (action == "clear_box") {
        change = ClearBox{};
    } else {
        return std::unexpected(std::string(UNKNOWN_SECTION_ACTION) + std::string(action));
    }
    return send_render(command::Section{change});
}

Status oriented_section(Vec3 normal, float fraction, bool flip, bool caps) {
    note_call("oriented_section");
    // A zero normal has no direction to cut along, and infinities or NaN would spoil the plane's
    // arithmetic, so they are stopped before reaching the renderer.
    if (!finite(normal) || !nonzero(normal) || !std::isfinite(fraction))
        return failed<void>(ORIENTED_PLANE_INVALID);
    return send_render(command::Section{OrientedPlane{normal, fraction, flip, caps}});
}

Status anchored_section(Vec3 normal, Vec3 point, float fraction, bool flip, bool caps) {
    note_call("anchored_section");
    if (!finite(normal) || !nonzero(normal) || !finite(point))
        return failed<void>(ANCHORED_PLANE_INVALID);
    return send_render(command::Section{AnchoredPlane{normal, point, fraction, flip, caps}});
}

Status entities_in(std::string_view action, std::vector<std::uint32_t> ids, std::optional<Rgb> rgb,
                   std::optional<std::uint32_t> model) {
    note_call("entities_in " + std::string(action));
    const auto which = entity_action(action);
    if (!which) return std::unexpected(std::string(UNKNOWN_ENTITY_ACTION) + std::string(action));
    // Starts with no ids and no colour, so an action carries only what the switch below adds. The
    // model is passed on for every action, including show_all and clear_colors.
    EntityCommand entities{*which, {}, std::nullopt, model};
    switch (*which) {
    case EntityAction::color:
        // Colouring needs a colour as well as ids, so it checks and stores the colour, then falls
        // through to take the ids like the others. A colour given with hide, show or isolate is
        // left out of the command.
        if (!rgb) return failed<void>(COLOR_NEEDS_RGB);
        entities.rgb = rgb;
        [[fallthrough]];
    case EntityAction::hide:
    case EntityAction::show:
    case EntityAction::isolate:
        entities.ids = std::move(ids);
        break;
    case EntityAction::show_all:
    case EntityAction::clear_colors:
    case EntityAction::xray_on: // not words of this call
    case EntityAction::xray_off:
        break;
    }
    return send_render(command::Entities{std::move(entities)});
}

// Returns the trimmed path with its letter case kept; only the extension is lowered, and just for
// the comparison. " Plan.PNG " gives "Plan.PNG". A file named only ".png" is refused, since
// std::filesystem treats a leading dot as part of the name and reports no extension.
std::expected<std::string, std::string> screenshot_target(std::string_view path) {
    const std::string_view trimmed = utf8::trim(path);
    if (trimmed.empty()) return failed<std::string>(SCREENSHOT_PATH_EMPTY);
    const std::string extension = std::filesystem::path(trimmed).extension().string();
    if (utf8::ascii_lower(extension) != ".png") return failed<std::string>(SCREENSHOT_NOT_PNG);
    return std::string(trimmed);
}

std::expected<ScreenshotInfo, std::string> screenshot(std::string_view path) {
    note_call("screenshot " + std::string(path));
    auto target = screenshot_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    return ask<ScreenshotInfo>(
        [&](Answer<ScreenshotInfo> answer) {
            // Moves the path out of target, so this lambda can build a complete command only once.
            return command::Screenshot{std::move(*target), std::move(answer)};
        },
        wait_limit(SCREENSHOT_WAIT), SCREENSHOT_TIMED_OUT);
}

std::expected<CameraPoseV1, std::string> camera_pose_get() {
    note_call("camera_pose_get");
    return ask<CameraPoseV1>(
        [](Answer<CameraPoseV1> answer) { return command::CameraPoseGet{std::move(answer)}; },
        wait_limit(CAMERA_POSE_WAIT), CAMERA_POSE_READ_TIMED_OUT);
}

namespace {

// The window size whose viewport is `viewport`: the insets of the panels and strips around the
// viewport, as they are now, added to it. The insets are those of a window far larger than any
// pose, so no panel is squeezed.
std::expected<layout::WindowSize, std::string> window_size_for(const layout::ViewerWindow& window,
                                                               const CameraViewport& viewport) {
    auto scale = window.scale_factor();
    if (!scale) return std::unexpected(std::move(scale.error()));
    layout::Layout probe;
    {
        // Held only while the layout is computed, so the panel record can't change halfway through
        // the reading.
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        probe = layout::Layout::for_window(layout::POSE_PROBE_SIZE, layout::POSE_PROBE_SIZE, *scale,
                                           layout::PANEL_VISIBILITY.record);
    }
    // What the panels and strips take is the probe's full size less its viewport. If a probe 4000
    // wide left a viewport of 3400, across would be 600, and a pose 1600 wide would need a window
    // 2200 wide.
    const std::uint64_t across = std::uint64_t(probe.width) - probe.viewport_width;
    const std::uint64_t down = std::uint64_t(probe.height) - probe.viewport_height();
    return layout::WindowSize{static_cast<std::uint32_t>(viewport.width + across),
                              static_cast<std::uint32_t>(viewport.height + down)};
}

// Un-maximises and resizes the window on the main thread, which owns it, and waits for that to
// be done: the time limit is the pose's deadline.
Status resize_on_main(std::shared_ptr<const layout::ViewerWindow> window, layout::WindowSize size,
                      std::chrono::steady_clock::time_point deadline) {
    auto [done, result] = runtime::oneshot<Status>();
    // The task owns its share of the window and the sending end of the answer. If the wait below
    // runs out first, the task may still run later without touching anything that belonged to this
    // call.
    runtime::post_main([window, size, done = std::move(done)]() mutable {
        if (auto un = window->unmaximize(); !un) {
            done.send(std::move(un));
            return;
        }
        done.send(window->set_inner_size(size));
    });
    // Waits only for the time left until the shared deadline, not for a fresh period.
    auto got = result.wait_for(deadline - std::chrono::steady_clock::now());
    if (!got) return std::unexpected(std::string(POSE_SIZE_NOT_REACHED));
    return std::move(*got);
}

// Both dimensions must match to the pixel; there is no tolerance.
bool viewport_is(const layout::Layout& layout, const CameraViewport& viewport) {
    return layout.viewport_width == viewport.width && layout.viewport_height() == viewport.height;
}

} // namespace

// Works in order: validate the pose, check that the app and window exist, resize, wait for the
// layout, then ask the renderer. An early failure leaves the window untouched, but a later one
// doesn't restore its former size. The calling thread blocks throughout, and since the resize runs
// as a task on the main thread, that thread must be free to run it.
Status camera_pose_set(const CameraPoseV1& pose) {
    note_call("camera_pose_set");
    if (auto valid = validate(pose); !valid) return valid;
    {
        // The lock covers only this check and is released before any waiting starts.
        std::lock_guard lock(APP_HANDLE.mutex);
        if (!APP_HANDLE.app) return failed<void>(APP_NOT_RUNNING);
    }
    const auto window = layout::viewer_window();
    if (!window) return failed<void>(layout::WINDOW_NOT_RUNNING);

    using Clock = std::chrono::steady_clock;
    // One deadline covers the resize, the layout polling and the decision to retry, so a slow step
    // leaves less time for the next.
    const auto deadline = Clock::now() + POSE_RESIZE_DEADLINE;
    // The size is worked out under the panel lock; the resize itself happens outside it.
    auto size = window_size_for(*window, pose.viewport);
    if (!size) return std::unexpected(std::move(size.error()));
    if (auto resized = resize_on_main(window, *size, deadline); !resized) return resized;

    for (;;) {
        // A layout that can't be read counts as not ready and is tried again. The match is tested
        // before the deadline, so a size that is already right succeeds even when time has just
        // run out.
        auto now = layout::current_layout(*window);
        if (now && viewport_is(*now, pose.viewport)) break;
        if (Clock::now() >= deadline) return failed<void>(POSE_SIZE_NOT_REACHED);
        std::this_thread::sleep_for(POSE_RESIZE_POLL);
    }
    for (;;) {
        auto applied = ask<void>(
            [&](Answer<void> answer) {
                // Copies the pose instead of moving it, because a retry needs it again along with
                // a new answer channel.
                return command::CameraPoseSet{pose, std::move(answer)};
            },
            wait_limit(CAMERA_POSE_WAIT), CAMERA_POSE_APPLY_TIMED_OUT);
        // The renderer may not have taken the new size yet: it answers with its own size.
        if (!applied && applied.error().starts_with(VIEWPORT_MISMATCH) && Clock::now() < deadline) {
            // Only a viewport mismatch is retried; success and every other error return at once.
            // After the deadline the mismatch itself is returned. The deadline isn't applied to an
            // ask already under way, so the last one can end after it.
            std::this_thread::sleep_for(POSE_RESIZE_POLL);
            continue;
        }
        return applied;
    }
}

// Accepts the corners in any order and sorts each axis by itself: (5, 0, 0) and (1, 2, 3) become
// min (1, 0, 0) and max (5, 2, 3).
Status frame_bounds(Vec3 min, Vec3 max) {
    note_call("frame_bounds");
    if (!finite(min) || !finite(max)) return failed<void>(FRAME_BOUNDS_NOT_FINITE);
    command::FrameBounds box;
    for (std::size_t i = 0; i < 3; ++i) {
        box.min[i] = std::min(min[i], max[i]);
        box.max[i] = std::max(min[i], max[i]);
    }
    return send_render(box);
}

Status clip_explicit(Vec3 min, Vec3 max) {
    note_call("clip_explicit");
    constexpr float MIN_THICKNESS = 0.01f;
    if (!finite(min) || !finite(max)) return failed<void>(INVALID_CROP_BOUNDS);
    // Unlike frame_bounds, this doesn't swap corners: each axis must already run upwards by at
    // least MIN_THICKNESS. From 1.0 to 1.5 passes; from 1.5 to 1.0 gives -0.5 and is refused, as
    // is a flat box.
    for (std::size_t i = 0; i < 3; ++i)
        if (!(max[i] - min[i] >= MIN_THICKNESS)) return failed<void>(INVALID_CROP_BOUNDS);
    return send_render(command::ClipExplicit{min, max});
}

Status clash_overlay(std::span<const float> values) {
    note_call("clash_overlay " + std::to_string(values.size()));
    // A line is two points of three coordinates, hence groups of six. Twelve values make four
    // points, or two lines. An empty list passes and sends an overlay with no points.
    if (values.size() % 6 != 0) return failed<void>(CLASH_OVERLAY_NOT_LINES);
    for (float v : values)
        if (!std::isfinite(v)) return failed<void>(CLASH_OVERLAY_NOT_FINITE);
    command::ClashOverlay overlay;
    overlay.points.reserve(values.size() / 3);
    for (std::size_t i = 0; i < values.size(); i += 3)
        overlay.points.push_back({values[i], values[i + 1], values[i + 2]});
    return send_render(std::move(overlay));
}

// Looks for an exact word first, then for a "measure_" prefix whose remainder names the kind.
// Plain "measure" is found in the table and never gets to the prefix test. The two errors differ,
// so a misspelt kind is told apart from an unknown action, and both repeat the whole word given.
std::expected<command::Tool, std::string> tool_command(std::string_view action) {
    for (const ToolWord& w : TOOL_WORDS)
        if (w.word == action) return command::Tool{w.action, w.argument};
    constexpr std::string_view MEASURE = "measure_";
    if (action.starts_with(MEASURE)) {
        if (auto kind = measurement_kind(action.substr(MEASURE.size())))
            return command::Tool{1, *kind};
        return std::unexpected(std::string(UNKNOWN_MEASUREMENT) + std::string(action));
    }
    return std::unexpected(std::string(UNKNOWN_TOOL_ACTION) + std::string(action));
}

Status tool(std::string_view action) {
    note_call("tool " + std::string(action));
    auto command = tool_command(action);
    if (!command) return std::unexpected(std::move(command.error()));
    return send_render(*command);
}

std::expected<SharedJson, std::string> bcf_capture() {
    note_call("bcf_capture");
    return ask<SharedJson>(
        [](Answer<SharedJson> answer) { return command::BcfCapture{std::move(answer)}; },
        wait_limit(BCF_CAPTURE_WAIT), BCF_CAPTURE_TIMED_OUT);
}

// The two layers of the result differ: an error means that no answer was obtained or the request
// failed, while an empty optional is itself a valid answer.
std::expected<std::optional<RayInfo>, std::string> raycast(float x, float y) {
    note_call("raycast");
    return request<std::optional<RayInfo>>(
        [&](ReplyTo<std::optional<RayInfo>> reply) {
            return command::Raycast{x, y, std::move(reply)};
        },
        wait_limit(RAYCAST_WAIT), RAYCAST_TIMED_OUT);
}

std::expected<std::vector<std::uint8_t>, std::string> element_geometry(std::uint32_t model) {
    note_call("element_geometry " + std::to_string(model));
    return request<std::vector<std::uint8_t>>(
        [&](ReplyTo<std::vector<std::uint8_t>> reply) {
            return command::ElementGeometry{model, std::move(reply)};
        },
        wait_limit(ELEMENT_GEOMETRY_WAIT), ELEMENT_GEOMETRY_TIMED_OUT);
}

std::expected<SharedJson, std::string> inspect_grids() {
    note_call("inspect_grids");
    return request<SharedJson>(
        [](ReplyTo<SharedJson> reply) { return command::InspectGrids{std::move(reply)}; },
        wait_limit(INSPECT_GRIDS_WAIT), GRID_READ_TIMED_OUT);
}

std::expected<SharedJson, std::string> inspect_tools() {
    note_call("inspect_tools");
    return request<SharedJson>(
        [](ReplyTo<SharedJson> reply) { return command::InspectTools{std::move(reply)}; },
        wait_limit(INSPECT_TOOLS_WAIT), TOOL_READ_TIMED_OUT);
}

Status bcf_apply(BcfScene scene) {
    // The check has to come before the scene is moved into the command below.
    note_call("bcf_apply");
    // Checked before it is queued, and again on the renderer thread.
    if (auto valid = validate(scene); !valid) return valid;
    return ask<void>(
        [&](Answer<void> answer) {
            return command::BcfApply{std::move(scene), std::move(answer)};
        },
        wait_limit(BCF_APPLY_WAIT), BCF_RESTORE_TIMED_OUT);
}

namespace testing {

void set_waits(std::chrono::milliseconds wait) {
    set_wait(wait);
}

void reset_waits() {
    set_wait(std::nullopt);
}

} // namespace testing
} // namespace quovix::native_renderer::api
