// Popup windows: choosers a page shows outside its web view (long select lists, the sort
// editor, multi-select lists, a filter's inspection table). Page and popup meet only in two
// hub keys, "popup.<id>.doc" (the document the opener writes and the popup renders, null once
// the popup is gone) and "popup.<id>.action" (the popup's answers).
//
// With the native main window a popup is a transient surface anchored in the opening page;
// without it (the web viewer mode) it is a top-level window of its own, whose destroyed event
// writes the document key null, as the surface layer does when it closes a popup surface.
//
// Call these from worker threads (the asynchronous commands' tasks): the window work is carried
// out on the main loop and waited for.
#pragma once

#include "windows/native_panels/surfaces.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::tool_window {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view INVALID_POPUP_ID = "Invalid popup id";
inline constexpr std::string_view POPUP_LABEL_PREFIX = "native-popup-";

// 1 to 64 characters, each an ASCII letter, an ASCII digit or "-" (a UUID passes). Ids are
// spliced into a label, a page address and hub keys, so nothing else is let through.
bool valid_popup_id(std::string_view id);

// Names derived from a valid id.
std::string popup_label(std::string_view id);      // "native-popup-<id>"
std::string popup_page(std::string_view id);       // "index.html?panel=popup&id=<id>"
std::string popup_doc_key(std::string_view id);    // "popup.<id>.doc"
std::string popup_action_key(std::string_view id); // "popup.<id>.action"
std::string popup_key_prefix(std::string_view id); // "popup.<id>."

struct PopupSize {
    double width = 0;
    double height = 0;
    bool operator==(const PopupSize&) const = default;
};
// The surface's requested size by the document's "kind": "select" 320 x (34 n + 80, within
// 120-520) for n "options", "sort" 340 x 320, "multi" 380 x 520, "inspection" 600 x 560, and
// 480 x 560 for anything else or no document (null).
PopupSize popup_surface_size(const nlohmann::json* document);
// The top-level window's title: "Quovix — " and the document's "title" when that is a string,
// else "Quovix". The window shell shows it as plain text.
std::string popup_window_title(const nlohmann::json* document);

// Surface mode: closes the popup when it is open and ready (a second open of an open popup
// closes it), else records the anchor (if given) and opens it, sized by its document. Top-level
// mode: raises an existing window, or builds it hidden (the page shows it once its document has
// loaded).
Status native_popup_open(shell::App& app, std::string_view webview, std::string_view id,
                         const std::optional<native_panels::Anchor>& anchor);
// Closes the surface (with the surface layer's guards) and destroys a top-level window; closing
// a popup that is not open succeeds.
Status native_popup_close(shell::App& app, std::string_view id);
// Closes and forgets the popup: the surface disposed of, the window destroyed, both keys set to
// null (so every web view hears of it) and then removed from the hub.
Status native_popup_dispose(shell::App& app, std::string_view id);

} // namespace quovix::tool_window
