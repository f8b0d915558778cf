// The checks the dispatch layer makes on renderer commands before anything is sent.
#pragma once

#include "lib/ipc/render_command.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quovix::ipc {

inline constexpr std::string_view POINT_CHECK_RANGE_ERROR =
    "Check range must be between 1 and 1000 mm";
inline constexpr std::string_view FOCUS_PIVOT_ERROR = "native focus pivot must be finite";
inline constexpr std::string_view CLIP_MARGIN_ERROR =
    "native clip margin must be a non-negative finite value";

// Range in metres, finite, from 1 mm to 1 m inclusive; checked when cancelling too.
std::expected<PointCheck, std::string> point_check_command(float range_m, bool cancel);
// Each coordinate finite when a point is given; no point clears the pivot.
std::expected<FocusPivot, std::string>
focus_pivot_command(std::optional<std::array<float, 3>> point);
// Finite and not negative; negative zero passes.
std::expected<ClipSelection, std::string> clip_selection_command(float margin, bool capture);

} // namespace quovix::ipc
