// The grid picker end to end in native renderer mode: a fixture of two grids opened twice, the
// picker opened from the tools strip as a child web view under its button, each level ticked and
// drawn, a hidden model's grids gone, the choices kept over a close and reopen, and everything
// cleared again. Evidence (grids.ifc, grids-all.png, verification.json) goes to the artefact
// folder.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <optional>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view GRIDS_DIR_REQUIRED = "grid test artifact directory required";
inline constexpr std::string_view GRIDS_PASSED = "native grids GUI smoke passed";
inline constexpr std::string_view GRIDS_SURFACE = "native-grids";
inline constexpr std::string_view GRID_ANCHOR_KEY = "feedback.gridAnchor";

CheckResult grids_smoke(shell::App& app);

namespace grids {

// The button's right and bottom edges in page pixels, as the tools strip measured them.
struct Anchor {
    double right = 0;
    double bottom = 0;
};
// Both edges must be numbers: a half-written anchor is not one yet.
std::optional<Anchor> anchor_of(const Json& value);

// Where the picker's right edge and top belong (physical pixels of the main window): under the
// button, kept 8 logical pixels inside the window, 6 below the button.
struct Edges {
    double right = 0;
    double top = 0;
};
Edges expected_edges(const Anchor& anchor, double tools_x, double tools_y, double scale,
                     double picker_width, double window_width);
bool aligned(const Edges& edges, double x, double y, double width, double scale);

// The overlay report's counts equal these, as integers (a 6.0 is not a 6). An absent report
// (an inspection error) never matches; `labels` unset is not looked at.
bool overlay_is(const Json* report, std::int64_t vertices, std::optional<std::int64_t> labels);

} // namespace grids
} // namespace quovix::native_feedback
