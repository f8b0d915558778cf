// Files dropped on a window of the program. The shell reports a drag of local files over a
// window (enter, over, drop, leave); each report goes to every web view of that window as the
// event "shell://drag-drop" with {type, paths, x, y}, the point in that page's CSS pixels. A
// dropped file the program opens is recorded as opened by the user, before the pages hear of
// the drop, so a page may then read it.
//
// The native viewer's viewport is no page: a drop on its window opens the files itself, through
// the top strip's open hook (or the open queue where the layout has no top strip). The
// viewport's left half opens them as new models; its right half adds them, but only while a
// model is open. A federation setup among them opens alone, replacing the scene.
#pragma once

#include "system/shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_files {

inline constexpr std::string_view SHELL_DROP_EVENT = "shell://drag-drop";

enum class DropSide : std::uint8_t { left, right };

// The half of [left, left + width) that `x` falls in: left while x - left < width / 2, so the
// middle belongs to the right half; points beyond either edge count for the nearer half.
DropSide drop_side(double x, double left, double width);

// Whether the native viewer opens a dropped file of this name: ".ifc", ".ifcx", ".ifczip",
// ".glb", ".gltf" or a federation setup (".quovixfed.json"), in any ASCII case. Point clouds are
// not opened from a drop yet.
bool is_droppable_model(std::string_view path);

// What a drop on the native viewport asks of the open path.
struct DropOpen {
    std::vector<std::string> paths;
    bool add = false;
    bool operator==(const DropOpen&) const = default;
};

// The files among `paths` that the viewer opens, and how: nothing when there is none; a
// federation setup alone, never added; else every such file, added when dropped on the right
// half while `models_open` is not 0.
std::optional<DropOpen> drop_open(const std::vector<std::string>& paths, DropSide side,
                                  std::size_t models_open);

// Why a drop on the native viewport opens the files among `paths` that it passes over: "Not
// opened: " and, joined with "; ", each such file's name with its reason (a folder: "NAME is a
// folder, not a model file"; a point cloud: "NAME: " and DROP_POINT_CLOUD; anything else: "NAME:
// " and NATIVE_OPEN_REQUIRES). Nothing when every file is one the viewer opens from a drop.
std::optional<std::string> drop_refusal(const std::vector<std::string>& paths);

inline constexpr std::string_view DROP_REFUSED = "Not opened: ";
inline constexpr std::string_view DROP_POINT_CLOUD =
    "point clouds are opened with the top bar's Open, not by a drop";

// "enter", "over", "drop" or "leave".
std::string_view drop_kind_name(shell::DropEvent::Kind kind);

// The event's JSON text: {"type", "paths", "x", "y"} in this order.
std::string drop_payload(shell::DropEvent::Kind kind, const std::vector<std::string>& paths,
                         double x, double y);

// What the native viewer's window adds to the forwarding: its viewport's rectangle in the
// window's content area, in logical pixels (nothing while it has no layout).
struct NativeDrop {
    std::function<std::optional<shell::Rect>()> viewport;
};

// One report of the shell for `window_label`: paths that are not UTF-8 are passed over (a page
// could not name them), the opened files recorded on a drop, the event emitted to the window's
// web views, and, for the native viewer, the drop opened, with an error notice (drop_refusal)
// for the files it does not open.
void handle_drop(shell::App& app, const std::string& window_label, const shell::DropEvent& event,
                 const std::optional<NativeDrop>& native);

// Makes `window` a drop target whose reports go to handle_drop.
std::expected<void, std::string> install_file_drop(shell::App& app, shell::Window window,
                                                   std::optional<NativeDrop> native = {});

} // namespace quovix::native_files
