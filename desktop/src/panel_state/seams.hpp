// What the hub hands to modules that later issues build: the renderer forwarding, the view
// cube's labels, the renderer's welcome overlay and the native panel layout's memory-advice
// strip. Each records its call (tests read the record) and does nothing else yet.
#pragma once

#include "panel_state/hub.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state::seams {

struct Call {
    std::string name;   // "forward_to_renderer", "gizmo_set_locale", ...
    std::string detail; // the key and rev, the locale, the value
    bool operator==(const Call&) const = default;
};

// Turns changes of the keys the renderer cares about into renderer commands. `value` is the new
// value, null for an id change. Called after the hub lock is released, so it may write the hub.
void forward_to_renderer(const Change& change, std::span<const ModelRecord> models,
                         const Json* value);
// The view cube's face labels follow the interface language.
void gizmo_set_locale(std::string_view locale);
// Asks a running renderer to redraw its welcome overlay; without a renderer nothing happens.
void refresh_welcome();
// The native panel layout: whether the memory advice strip shows, and its height.
void set_memory_advice_shown(bool shown);
void set_memory_advice_height(double height);

std::vector<Call> calls();
void clear_calls();
// Stops recording forward_to_renderer calls (a benchmark's millions of writes).
void record_forwarding(bool on);
// Called by forward_to_renderer after recording, for a test's own forwarder.
void set_forward_probe(std::function<void(const Change&)> probe);

} // namespace quovix::panel_state::seams
