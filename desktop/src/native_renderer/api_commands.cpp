#include "native_renderer/api_commands.hpp"

#include "lib/utf8.hpp"

#include <cmath>
#include <filesystem>
#include <mutex>

namespace quovix::native_renderer::api {
namespace {

struct Waits {
    std::mutex mutex;
    std::chrono::milliseconds screenshot = SCREENSHOT_WAIT;
    std::chrono::milliseconds camera_pose = CAMERA_POSE_WAIT;
    std::chrono::milliseconds bcf_apply = BCF_APPLY_WAIT;
};

Waits& waits() {
    static Waits w;
    return w;
}

std::chrono::milliseconds wait_of(std::chrono::milliseconds Waits::*which) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    return w.*which;
}

template <class T>
std::expected<T, std::string> failed(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Sends the command `make` builds around an answer sender, and waits up to `limit` for the
// answer: `timed_out` when none comes in time, ANSWER_DROPPED when the renderer lets the request
// go unanswered.
template <class T, class Make>
std::expected<T, std::string> request(Make make, std::chrono::milliseconds limit,
                                      std::string_view timed_out) {
    auto [answer, reply] = runtime::oneshot<std::expected<T, std::string>>();
    if (auto sent = send_render(make(std::move(answer))); !sent)
        return std::unexpected(std::move(sent.error()));
    auto got = reply.wait_for(limit);
    if (!got)
        return failed<T>(got.error() == runtime::WaitError::timed_out ? timed_out : ANSWER_DROPPED);
    return std::move(*got);
}

bool finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool nonzero(const Vec3& v) {
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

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
    for (int shift = 20; shift >= 0; shift -= 4) out += DIGITS[(rgb >> shift) & 0xF];
    return out;
}

} // namespace

Status send_render(RenderCommand command) {
    auto tx = render_tx();
    if (!tx) return std::unexpected(std::string(RENDERER_NOT_RUNNING));
    if (!tx->send(std::move(command))) return std::unexpected(std::string(RENDERER_STOPPED));
    return {};
}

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
        return std::unexpected(std::string(UNKNOWN_SECTION_ACTION) + std::string(action));
    }
    return send_render(command::Section{change});
}

Status oriented_section(Vec3 normal, float fraction, bool flip, bool caps) {
    note_call("oriented_section");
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
    EntityCommand entities{*which, {}, std::nullopt, model};
    switch (*which) {
    case EntityAction::color:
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
        break;
    }
    return send_render(command::Entities{std::move(entities)});
}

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
    return request<ScreenshotInfo>(
        [&](Answer<ScreenshotInfo> answer) {
            return command::Screenshot{std::move(*target), std::move(answer)};
        },
        wait_of(&Waits::screenshot), SCREENSHOT_TIMED_OUT);
}

std::expected<CameraPoseV1, std::string> camera_pose_get() {
    note_call("camera_pose_get");
    return request<CameraPoseV1>(
        [](Answer<CameraPoseV1> answer) { return command::CameraPoseGet{std::move(answer)}; },
        wait_of(&Waits::camera_pose), CAMERA_POSE_READ_TIMED_OUT);
}

Status camera_pose_set(const CameraPoseV1& pose) {
    note_call("camera_pose_set");
    if (auto valid = validate(pose); !valid) return valid;
    return request<void>(
        [&](Answer<void> answer) {
            return command::CameraPoseSet{pose, std::move(answer)};
        },
        wait_of(&Waits::camera_pose), CAMERA_POSE_APPLY_TIMED_OUT);
}

Status bcf_apply(BcfScene scene) {
    note_call("bcf_apply");
    return request<void>(
        [&](Answer<void> answer) {
            return command::BcfApply{std::move(scene), std::move(answer)};
        },
        wait_of(&Waits::bcf_apply), BCF_RESTORE_TIMED_OUT);
}

namespace testing {

void set_waits(std::chrono::milliseconds wait) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.screenshot = w.camera_pose = w.bcf_apply = wait;
}

void reset_waits() {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.screenshot = SCREENSHOT_WAIT;
    w.camera_pose = CAMERA_POSE_WAIT;
    w.bcf_apply = BCF_APPLY_WAIT;
}

} // namespace testing
} // namespace quovix::native_renderer::api
