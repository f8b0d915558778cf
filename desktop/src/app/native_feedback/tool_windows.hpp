// The tool windows as a user meets them: Section, Clip and Walk open from the tools strip as
// embedded child web views that fit their content, their edits reach the hub and the renderer,
// a second open keeps the page, closing or Escape keeps the tool on, the drafting window is
// shared by measurement and markup, and (in the full GUI smoke) the right panel's pickers stay
// inside their web view and late windows follow the theme.
#pragma once

#include "app/native_feedback/driver.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quovix::native_feedback {

inline constexpr std::string_view TOOL_UI_ENV = "QUOVIX_NATIVE_TOOL_UI_TEST";
inline constexpr std::string_view TOOL_UI_PASSED =
    "native tool UI smoke passed: shared Section/Clip panels, saved cuts, face/two-point "
    "controls, live renderer changes, window reopen/Escape, Markup switch/window/drawing/undo/"
    "redo/text";
inline constexpr std::string_view TOOL_WINDOWS_PASSED =
    "native tool windows smoke passed: Section/Clip/Walk live renderer changes, reuse/reopen, "
    "inline selectors/multi/presets without OS windows, themes";
inline constexpr std::string_view NOT_EMBEDDED = "Tool must be an embedded child WebView";
inline constexpr std::string_view OS_WINDOW_PICKER = "inline combobox opened a separate OS window";

// How close a numeric edit must come to what was typed.
inline constexpr double TOOL_TOLERANCE = 0.001;

// One row of the tools that are edited, closed and reopened.
struct ToolRow {
    std::string_view tool;        // "section"
    std::string_view label;       // its surface, "native-section"
    std::string_view input;       // the value input's selector
    std::string_view event;       // the event the input reacts to
    std::string_view hub_key;     // where the panel writes the value
    std::string_view hub_field;
    double value;                 // what is typed
    std::string_view value_text;  // and as the page gets it
};

const ToolRow (&tool_rows())[3];

// A number member of a hub object; -1 when the value is no object, or the member is missing or
// not a number (so an absent field never looks like a small edit).
double hub_number(const Json& doc, std::string_view field);
bool within_tolerance(double got, double want);
// The renderer's tool report shows the typed value: the section plane's fraction, the clip
// margin, or walking at that speed.
bool renderer_shows_value(const ToolRow& row, const Json& report);
// The tool is still on after its window went: in the hub, and in the renderer's report.
bool hub_keeps_tool(const ToolRow& row, const Json& doc);
bool renderer_keeps_tool(const ToolRow& row, const Json& report);

// The picker bounds record a page wrote: of this picker, with a popover box of positive size
// that lies in the page, a pixel of slack on every side.
bool picker_inside(const Json& record, std::string_view kind);

// The markup document as a fresh session holds it, switched off.
Json default_markup();
// "markup" as the check leaves it: the remembered object, or the default when there was none.
Json markup_to_restore(const Json& remembered);

// Runs the tool-window check over the tools strip and the right panel (both looked up by the
// caller). With the tool UI switch exactly "1" it ends after the markup phase.
CheckResult smoke_tool_windows(shell::App& app, const shell::WebView& tools,
                               const shell::WebView& right);

// The tool UI branch of the smoke: sets up the docks and runs the tool-window check.
CheckResult tool_ui_smoke(shell::App& app);

} // namespace quovix::native_feedback
