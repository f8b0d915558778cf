// Where the surfaces sit in the native main window, and what their pages report. All lengths
// are logical pixels held as doubles, turned into whole physical pixels with the window's scale
// only when applied.
//
// A surface keeps 8 px from the window's top, bottom and right edges and from the left dock's
// right edge ("native-renderer-left"; at most the window's width minus 17); it is centred in the
// whole window unless anchored. An anchored one is right-aligned with its anchor 6 px below it
// (left-aligned when that would cross the dock's margin), above it when it would pass the
// bottom margin and there is room above.
//
// Threads: as surfaces.hpp; dismiss_transient called off the main thread answers at once and
// posts its closes to the main loop (the renderer thread must not wait for the loop).
#pragma once

#include "windows/native_panels/surfaces.hpp"

namespace quovix::native_panels {

inline constexpr double WINDOW_MARGIN = 8;
inline constexpr double MARGIN_PAIR = 16;
inline constexpr double ANCHOR_GAP = 6;
inline constexpr double DOCK_BOUND = 17; // the dock inset is at most the width minus this
inline constexpr double MIN_FIT_HEIGHT = 48;
inline constexpr double MAX_FIT_HEIGHT = 1600;
inline constexpr double REMEMBERED_WIDTH = 340;
inline constexpr double REMEMBERED_HEIGHT = 180;

inline constexpr std::string_view INVALID_HEIGHT = "Invalid panel height";
inline constexpr std::string_view SELF_ANCHOR = "A panel cannot anchor to itself";
inline constexpr std::string_view INVALID_ANCHOR = "Invalid panel anchor";
inline constexpr std::string_view FOREIGN_ANCHOR =
    "Panel anchor must belong to the native main window";
inline constexpr std::string_view UNKNOWN_SURFACE = "Unknown in-app surface";

// Places an open surface that has a web view; nothing for any other.
Status layout(shell::App& app, std::string_view label);
// Places every surface (failures ignored), then syncs the backdrop.
void layout_all(shell::App& app);
// A page's height report: stored clamped to 48-1600 and marks the surface ready; an open one is
// laid out, and the first report also shows it, syncs the backdrop and focuses it. A label
// without an entry is accepted and changes nothing.
Status fit_content(shell::App& app, std::string_view label, double height);
// Stores the anchor of `label`, given in web view `webview_label`, creating a closed transient
// 340 x 180 entry when there is none; lays it out when open.
Status remember(shell::App& app, std::string_view label, std::string_view webview_label,
                const Anchor& anchor);
// Shows the backdrop over the whole window while an open, ready surface is modal (else hides
// it), and stacks the open, ready surfaces above it by order.
void sync_backdrop(shell::App& app);
// Focuses the topmost open, ready surface; whether there was one.
bool focus_active(shell::App& app);
// Closes the open transient surfaces but "native-markup"; whether there were any.
bool dismiss_transient(shell::App& app);

// The page-facing operations behind the native_surface_* commands; `caller` is the calling web
// view's label.
Status native_surface_show(shell::App& app, std::string_view caller);
// A pointer press at (x, y) in the caller's viewport closes the open transient surfaces (not
// the caller, not "native-markup") unless it hit the surface's anchor in the caller.
void native_surface_outside(shell::App& app, std::string_view caller, double x, double y);
// request_close of the topmost open surface, ready or not.
Status native_surface_close_top(shell::App& app);

} // namespace quovix::native_panels
