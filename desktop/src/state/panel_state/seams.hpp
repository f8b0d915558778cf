// What the hub hands to the view cube's labels and the renderer's welcome overlay. Each records
// its call (tests read the record); the locale also reaches the view cube's labels, and the
// renderer's lettering is redrawn in it.
#pragma once

#include "state/panel_state/hub.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state::seams {

struct Call {
    std::string name;   // "gizmo_set_locale", "refresh_welcome", ...
    std::string detail; // the locale, the value
    bool operator==(const Call&) const = default;
};

// The view cube's face labels follow the interface language (native_gizmo::set_locale).
void gizmo_set_locale(std::string_view locale);
// Asks a running renderer to redraw its welcome overlay; without a renderer nothing happens.
void refresh_welcome();

std::vector<Call> calls();
void clear_calls();

} // namespace quovix::panel_state::seams
