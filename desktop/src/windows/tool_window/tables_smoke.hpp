// The Tables window's check in the smoke sequence. A script in the window holds its store request
// back by 750 ms, so the check sees the loading state before any rows; then the class and filter
// scopes must give the expected rows and groups, match the docked Tables panel, send a chart edit
// to the hub, resize, stay one of the main window's own web views, and come back after a close,
// a disposal and a reopen. The page scripts and the hub
// predicates are apart so that tests reach them without a window.
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::tables_window {

using Json = panel_state::Json;

inline constexpr std::string_view SMOKE_LOG_TARGET = "tables_window";
inline constexpr std::string_view NO_FIXTURES = "table smoke requires loaded fixture models";
inline constexpr std::string_view DOCK_MISSING = "table dock missing";
inline constexpr std::string_view WINDOW_MISSING = "table window missing";
inline constexpr std::string_view CONSTRAINED = "table window is constrained to the dock width";
inline constexpr std::string_view NOT_CHILD = "Tables is not a child WebView";
inline constexpr std::string_view CHART_NOT_BACK =
    "chart edits did not travel from the table window back to the hub";
inline constexpr std::string_view DID_NOT_CLOSE = "table window did not close";
inline constexpr std::string_view SMOKE_PASSED =
    "native tables panel smoke passed: delayed hydration, IFC class/filter rows and groups, "
    "table/chart, chart edits round-trip, resize, child ownership, close/reopen";

// The store request's delay the window's fetch hook adds.
inline constexpr int STORE_DELAY_MS = 750;

// The second wall of every registered model: its offset plus 101, in registry order.
std::vector<std::int64_t> filter_ids(const std::vector<panel_state::ModelRecord>& models);
// The applied configuration: Name only, grouped by name, scope "type" or "filter".
Json applied_config(std::string_view scope);
// The draft: the applied one with a Count column more.
Json draft_config(const Json& applied);

// Installed in the Tables web view before its page: holds every store request back.
std::string store_delay_script();
// Evaluated in the right dock: expands the Tables panel once it shows `groups` groups.
std::string expand_script(std::uint64_t groups);
// Evaluated in the Tables web view: records what it shows and reports a full hydration.
std::string probe_script(std::string_view mode, std::uint64_t rows, std::uint64_t groups);

// A hydration cycle is done when the page said so and, in table mode, the dock expanded.
bool cycle_done(const panel_state::Snapshot& hub, std::string_view mode);
// The time-out text with the page's last diagnostics and the filter result.
std::string hydration_timeout(std::string_view mode, const panel_state::Snapshot& hub);
// The applied configuration took the window's chart edit: a line chart of two columns.
bool chart_edit_arrived(const Json& config);

std::expected<void, std::string> smoke_test(shell::App& app);

} // namespace quovix::tables_window
