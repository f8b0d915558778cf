// Two GUI checks whose effect lands in the renderer: the status bar's detail select (a real
// level change and its reversal, no separate window, a calm idle frame rate, then the memory
// advice check) and the demesh overlay of the fixture wall (a box in its place, a level change,
// and the wall's own geometry again after an empty list). The main GUI smoke runs the first as
// its last step; the edit checks run the second with the fixture model's id offset.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <cstdint>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view FOOTER_MISSING = "footer missing";
inline constexpr std::string_view DETAIL_WINDOW = "Detail combobox opened a separate OS window";
inline constexpr std::string_view NO_BOUNDING_BOX = "Demesh produced no bounding box: ";
inline constexpr std::string_view FOOTER_PASSED =
    "native footer smoke passed: inline detail select, five options, real level "
    "change/restoration, neutral idle FPS";
inline constexpr std::string_view DEMESH_PASSED =
    "native demesh smoke passed: overlay replaces the element, level change, reset";

// The fixture wall's express id.
inline constexpr std::int64_t DEMESH_WALL = 100;

CheckResult smoke_footer(shell::App& app);
CheckResult smoke_demesh(shell::App& app, std::int64_t id_offset);

// The pieces the checks decide by, for their tests.
// The level the footer check switches to from `current`.
std::string_view footer_target(std::string_view current);
// The demesh reply holds exactly one element with a box's triangle count (1 to 12).
bool bounding_box_reply(const Json& reply);
// The renderer's tool report has these integer counters (a number written as 1.0 never does).
bool counters_are(const Json& report,
                  std::initializer_list<std::pair<std::string_view, std::int64_t>> wanted);

} // namespace quovix::native_feedback
