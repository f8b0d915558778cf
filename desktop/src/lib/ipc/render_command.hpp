// The render commands that the dispatch layer builds itself, and the seam that sends one to the
// renderer thread. Until the native renderer exists, the seam answers with its stand-in error.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quovix::ipc {

struct PointCheck {
    float range_m; // deviation check range, in metres
    bool cancel;
    bool operator==(const PointCheck&) const = default;
};
struct FocusPivot {
    std::optional<std::array<float, 3>> point; // none clears the pivot
    bool operator==(const FocusPivot&) const = default;
};
struct ClipModel {
    bool operator==(const ClipModel&) const = default;
};
struct ClipSelection {
    float margin;
    bool capture;
    bool operator==(const ClipSelection&) const = default;
};

using RenderCommand = std::variant<PointCheck, FocusPivot, ClipModel, ClipSelection>;
using RenderSender = std::function<std::expected<void, std::string>(RenderCommand)>;

// Sends one command to the renderer thread without waiting for an answer.
std::expected<void, std::string> send_render(RenderCommand command);

// Installs the renderer's sender; an empty one restores the stand-in.
void set_render_sender(RenderSender sender);

} // namespace quovix::ipc
