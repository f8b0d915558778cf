// What the hub hands to modules that later issues build: the view cube's labels, the renderer's
// welcome overlay and the native panel layout's memory-advice strip. Each records its call
// (tests read the record) and does nothing else yet.
#pragma once

#include "panel_state/hub.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state::seams {

struct Call {
    std::string name;   // "gizmo_set_locale", "refresh_welcome", ...
    std::string detail; // the locale, the value
    bool operator==(const Call&) const = default;
};

// The view cube's face labels follow the interface language.
void gizmo_set_locale(std::string_view locale);
// Asks a running renderer to redraw its welcome overlay; without a renderer nothing happens.
void refresh_welcome();
// The native panel layout: whether the memory advice strip shows, and its height.
void set_memory_advice_shown(bool shown);
void set_memory_advice_height(double height);

std::vector<Call> calls();
void clear_calls();

} // namespace quovix::panel_state::seams
