// The export window: the export options and the save, the page "index.html?panel=export", as a
// modal 480 x 700 surface over the native main window or, in the web viewer mode, a top-level
// window. Two hub keys keep it in step: "export.window.request", a counter raised at every open
// (the page prepares fresh options whenever it changes), and "export.window.status"
// {"busy": boolean}, written by the page around an export, while which the window must stay.
// The surface layer guards the surface; the top-level window has a close guard of its own.
//
// Call export_window_open from worker threads: the window work is carried out on the main loop
// and waited for.
#pragma once

#include "windows/native_panels/surfaces.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::export_window {

using Status = std::expected<void, std::string>;

// The surface layer guards the export surface by the same label and key.
inline constexpr std::string_view LABEL = native_panels::EXPORT_LABEL;
inline constexpr std::string_view PAGE = "index.html?panel=export";
inline constexpr double WIDTH = 480;
inline constexpr double HEIGHT = 700;
inline constexpr std::string_view REQUEST_KEY = "export.window.request";
inline constexpr std::string_view STATUS_KEY = native_panels::EXPORT_STATUS_KEY;
// Posted when the user tries to close the top-level window during an export.
inline constexpr std::string_view BUSY_NOTICE =
    "Export is in progress. Wait for it to finish before closing this window.";

// Opens the window, or shows and raises the one that is open; every open raises the counter.
Status export_window_open(shell::App& app);
// Raises "export.window.request" by one: the stored value plus 1 when it is a non-negative
// integer, 1 otherwise (absent, an id set, negative, fractional, not a number, or the largest
// counter, which cannot grow). Read and written under one hold of the hub lock, so two opens at
// once raise it by two.
void request_options(shell::App& app);

} // namespace quovix::export_window
