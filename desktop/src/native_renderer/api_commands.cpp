/*
 * Checks the arguments of the calls that drive the view, builds the matching command and hands it
 * to send_render, or to ask when an answer is expected. Each of these calls notes itself before
 * any check, so refused calls appear in the record as well. A refusal returns before anything is
 * sent. For a request, the lambda given to ask receives the answer sender and packs it into the
 * command with the call's own data.
 */
#include "native_renderer/api_commands.hpp"

#include "lib/utf8.hpp"

#include <cmath>
#include <filesystem>
#include <mutex>

namespace quovix::native_renderer::api {
namespace {

// T is the caller's success type and has to be named, since it cannot be deduced from the text.
template <class T>
std::expected<T, std::string> failed(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool nonzero(const Vec3& v) {
    // NaN differs from zero and would pass here, so callers pair this test with finite(). Negative
    // zero counts as zero.
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

// Matching is exact and case-sensitive. The x-ray actions of the enum have no word here, so this
// call cannot produce them.
std::optional<EntityAction> entity_action(std::string_view action) {
    if (action == "hide") return EntityAction::hide;
    if (action == "show") return EntityAction::show;
    if (action == "isolate") return EntityAction::isolate;
    if (action == "color") return EntityAction::color;
    if (action == "show_all") return EntityAction::show_all;
    if (action == "clear_colors") return EntityAction::clear_colors;
    return std::nullopt;
}

std::string hex_colour(std::uint32_t rgb) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    // Takes four bits at a time from bit 23 down to bit 0 and ignores the top byte: 0x00ff8000
    // gives "#ff8000".
    for (int shift = 20; shift >= 0; shift -= 4) out += DIGITS[(rgb >> shift) & 0xF];
    return out;
}

} // namespace

void set_labels(std::vector<LabelSpec> labels, std::uint32_t text_color,
                std::optional<std::uint32_t> background) {
    note_call("set_labels " + std::to_string(labels.size()) + " " + hex_colour(text_color) + " " +
              (background ? hex_colour(*background) : std::string("none")));
    // Nobody waits for labels: without a renderer they are simply not shown.
    (void)send_render(command::Labels{std::move(labels), text_color, background});
}

Status section(std::string_view action, std::optional<std::uint8_t> axis,
               std::optional<float> fraction, std::optional<bool> flip) {
    note_call("section " + std::string(action));
    SectionCommand change;
    if (action == "plane") {
        // When both values are missing, the axis is the one reported.
        if (!axis) return failed<void>(PLANE_NEEDS_AXIS);
        if (!fraction) return failed<void>(PLANE_NEEDS_FRACTION);
        change = AxisPlane{*axis, *fraction, flip.value_or(false)};
    } else if (action == "box") {
        if (!fraction) return failed<void>(BOX_NEEDS_INSET);
        change = SectionBox{*fraction};
    } else if (action == "clear_plane") {
        change = ClearPlane{};
    } else if (action == "clear_box") {
        change = ClearBox{};
    } else {
        // The rejected word is appended, as in "unknown native section action: slice".
        return std::unexpected(std::string(UNKNOWN_SECTION_ACTION) + std::string(action));
    }
    return send_render(command::Section{change});
}

Status oriented_section(Vec3 normal, float fraction, bool flip, bool caps) {
    note_call("oriented_section");
    // The normal need not have unit length; it is passed on as given.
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
    // Starts without ids or colour, so show_all and clear_colors send neither, even when the
    // caller supplied them. The model goes with every action.
    EntityCommand entities{*which, {}, std::nullopt, model};
    switch (*which) {
    case EntityAction::color:
        if (!rgb) return failed<void>(COLOR_NEEDS_RGB);
        // Only this case copies the colour, so an rgb given with hide, show or isolate is dropped.
        // The fall-through then adds the ids, which colouring needs too.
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

std::expected<std::string, std::string> screenshot_target(std::string_view path) {
    const std::string_view trimmed = utf8::trim(path);
    if (trimmed.empty()) return failed<std::string>(SCREENSHOT_PATH_EMPTY);
    // Only the last extension counts: "view.png.txt" is refused, and so is a file named just
    // ".png", because the filesystem library treats a leading dot as part of the stem. "view.PNG"
    // passes through the lower-casing below.
    const std::string extension = std::filesystem::path(trimmed).extension().string();
    if (utf8::ascii_lower(extension) != ".png") return failed<std::string>(SCREENSHOT_NOT_PNG);
    return std::string(trimmed);
}

std::expected<ScreenshotInfo, std::string> screenshot(std::string_view path) {
    note_call("screenshot " + std::string(path));
    // The note above keeps the path as the caller gave it; the command carries the trimmed one.
    auto target = screenshot_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    // The lambda moves the path out of `target`, so it must not run more than once. It captures by
    // reference, which requires it to run before this function returns.
    return ask<ScreenshotInfo>(
        [&](Answer<ScreenshotInfo> answer) {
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

Status camera_pose_set(const CameraPoseV1& pose) {
    note_call("camera_pose_set");
    // The validation error is returned unchanged, and the pose is not sent.
    if (auto valid = validate(pose); !valid) return valid;
    return ask<void>(
        [&](Answer<void> answer) {
            return command::CameraPoseSet{pose, std::move(answer)};
        },
        wait_limit(CAMERA_POSE_WAIT), CAMERA_POSE_APPLY_TIMED_OUT);
}

Status bcf_apply(BcfScene scene) {
    note_call("bcf_apply");
    // The scene was taken by value so that it can be moved into the command; like the screenshot
    // path, it can be handed over only once.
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
