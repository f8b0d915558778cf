// The surfaces: child web views of the native main window "native-renderer" that float over the
// viewport (settings, tables, export, the delete confirmation, the marketplace, the update
// prompt, the seven tool windows and the popups). One process-wide registry keyed by web view
// label; the creation of their web views, hidden off-screen until their page reports in; the
// shared backdrop behind modal surfaces; closing with its guards; and the publication of the
// registry as hub key "native.surfaces". Placement, stacking and focus are in layout.hpp.
//
// Threads: any thread may call these. Whatever touches the window shell runs on its main
// thread: called elsewhere, an operation is posted there and awaited (is_open, is_ready and
// has_modal only read the registry and answer at once). The registry lock is a leaf: it is never
// held across a shell call, a hub write or another surface operation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::native_panels {

using Status = std::expected<void, std::string>;

// The anchor rectangle as pages send it: a control's rectangle in the logical pixels of the
// sending web view's own viewport.
struct Anchor {
    double x = 0, y = 0, width = 0, height = 0;
};

// An anchor as stored: its horizontal place measured from the native main window's right edge,
// so that a popup follows right-docked controls when the window is resized.
struct SurfaceAnchor {
    std::string owner; // the web view the anchor was given in
    double right = 0;  // window's right edge to the rectangle's right edge, logical pixels
    double top = 0;    // window's top edge to the rectangle's top
    double width = 0;
    double height = 0;
    bool operator==(const SurfaceAnchor&) const = default;
};

// One registry entry.
struct Surface {
    std::string label;
    std::optional<SurfaceAnchor> anchor;
    double width = 0;        // requested, logical pixels; set by every open
    double height = 0;       // set at creation, later only by fit_content
    std::uint64_t order = 0; // stacking: the open surface with the largest is topmost
    bool open = false;       // to be visible
    bool ready = false;      // its page has reported in; only then is it shown
    bool transient = false;  // tool windows and popups; false: modal
    bool operator==(const Surface&) const = default;
};

inline constexpr std::string_view MAIN_WINDOW = "native-renderer";
inline constexpr std::string_view LEFT_DOCK = "native-renderer-left";
inline constexpr std::string_view BACKDROP_LABEL = "native-surface-backdrop";
inline constexpr std::string_view BACKDROP_PAGE = "index.html?panel=backdrop";
inline constexpr std::string_view MARKUP_LABEL = "native-markup";
inline constexpr std::string_view EDIT_CONFIRM_LABEL = "native-edit-confirm";
inline constexpr std::string_view EXPORT_LABEL = "native-export";
inline constexpr std::string_view UPDATE_LABEL = "native-update";
inline constexpr std::string_view POPUP_PREFIX = "native-popup-";
inline constexpr std::string_view SURFACES_KEY = "native.surfaces";
// Sent to a surface's page each time the surface is closed, already closed or not: a hidden page
// keeps running, and what it runs for its window (the sun study) must end with the window.
inline constexpr std::string_view SURFACE_CLOSED_EVENT = "surface://closed";
inline constexpr std::string_view EXPORT_STATUS_KEY = "export.window.status";
inline constexpr std::string_view UPDATE_BUSY_KEY = "update.surface.busy";

inline constexpr std::string_view NO_MAIN_WINDOW = "Native main window is unavailable";
inline constexpr std::string_view STILL_IN_PROGRESS = "This operation is still in progress.";

// Runs before any page script in every surface (not the backdrop): the embedded flag, and the
// list of uncaught errors and unhandled rejections the built-in self-checks read back.
extern const std::string_view SURFACE_INIT_SCRIPT;

// The app-relative page `page` ("index.html?panel=...") as an address of the app's scheme.
std::string app_url(std::string_view page);

// open_impl with no extra script, shown.
Status open(shell::App& app, std::string_view label, std::string_view page, double width,
            double height, bool transient);
// Registers, creates or re-shows a surface. A transient open first closes every other open
// transient surface but the one it is anchored in; a shown modal open first closes the
// transient ones (not "native-markup") and brings the backdrop into being. A new web view loads
// `page` with "embedded=1" added, runs SURFACE_INIT_SCRIPT and then `extra_script`, and stays
// hidden until its page reports in (fit_content or native_surface_show).
Status open_impl(shell::App& app, std::string_view label, std::string_view page, double width,
                 double height, bool transient, std::optional<std::string> extra_script, bool show);
// Closes the surface, after every open surface anchored in it; the entry is kept. A tool window
// reports itself closed in "native.toolWindows"; a popup's "popup.<id>.doc" becomes null.
// Closing a label without an entry is not an error.
Status close(shell::App& app, std::string_view label);
// The close a user asks for: the delete confirmation cancels its pending delete, a busy export
// or update surface posts STILL_IN_PROGRESS and stays; the focus then goes to the topmost
// surface, else to the popup the surface was anchored in, else to the viewport.
Status request_close(shell::App& app, std::string_view label);
// Closes, forgets the entry and destroys the web view; failures are ignored. Destroying the
// export surface's web view writes "export.window.status" {"busy": false}, so that a page that
// died busy cannot keep a later export surface from closing.
void dispose(shell::App& app, std::string_view label);
// Disposes every surface, then destroys the backdrop.
void close_all(shell::App& app);
bool is_open(std::string_view label);
bool is_ready(std::string_view label);
// Some surface is open and modal (ready or not): the viewport ignores its input meanwhile.
bool has_modal();
// Writes the registry to "native.surfaces" ([{"label", "open", "transient"}] in label order),
// then syncs the backdrop.
void publish(shell::App& app);

// A copy of the entry, if there is one.
std::optional<Surface> find(std::string_view label);
// The next value of the process-wide order counter (0, 1, 2, ...).
std::uint64_t next_order();

// What request_close does for "native-edit-confirm": cancel the pending delete, which closes
// the confirmation when one was pending. Until the edit module installs its cancel, the
// confirmation is simply closed. Empty: back to that.
using DeleteCancel = std::function<Status(shell::App&)>;
void set_delete_cancel(DeleteCancel cancel);

namespace testing {
// Forgets every entry (not the order counter), as in a fresh process; no shell call.
void reset();
} // namespace testing

} // namespace quovix::native_panels
