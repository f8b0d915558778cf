// The welcome scene's texts: the title, the subtitle and the four help and privacy lines of each
// interface language.
#pragma once

#include <array>
#include <string_view>

#include "viewer/native_gizmo/gizmo.hpp"

namespace quovix::native_welcome {

inline constexpr std::string_view TITLE = "Quovix Desktop";
inline constexpr std::string_view SUBTITLE = "Native View";

using HelpLines = std::array<std::string_view, 4>;

// The help lines of `language`; values outside the enumeration give English.
const HelpLines& help_lines(native_gizmo::Language language);

} // namespace quovix::native_welcome
