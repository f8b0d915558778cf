// The seven viewport tools' window labels, and which tool windows are open as hub key
// "native.toolWindows" ({tool: bool}; a member appears the first time its window opens or
// closes and is never removed).
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::tool_window {

inline constexpr std::array<std::string_view, 7> TOOLS{"section", "clip",   "walk", "sun",
                                                       "points",  "markup", "grids"};
inline constexpr std::string_view LABEL_PREFIX = "native-";
inline constexpr std::string_view TOOL_WINDOWS_KEY = "native.toolWindows";
inline constexpr std::string_view UNKNOWN_TOOL = "Unknown native tool";

// "native-" followed by the tool, for the seven tools exactly ("Section" is none of them).
std::expected<std::string, std::string> label(std::string_view tool);
// Sets member `tool` of "native.toolWindows" to `open`, keeping the others: one read-modify-
// write under one hold of the hub lock, so that tools published at once cannot lose one
// another; a stored value that is not an object starts from {}. An equal value is no change.
// Nothing without a registered hub.
void publish_open(shell::App& app, std::string_view tool, bool open);

} // namespace quovix::tool_window
