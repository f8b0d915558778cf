// Window titles: "Quovix — " and the window's name in the interface language, which is the hub's
// "locale" key. Windows that exist are re-titled when the locale changes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::panel_state {

inline constexpr std::string_view TITLE_PREFIX = "Quovix — ";
inline constexpr std::string_view LOCALE_KEY = "locale";

// The windows a change of locale re-titles, in this order.
inline constexpr std::array<std::string_view, 11> RETITLED_WINDOWS{
    "native-settings", "native-tables", "native-export",  "native-section",
    "native-clip",     "native-walk",   "native-markup",  "native-grids",
    "native-sun",      "native-points", "native-renderer"};

// The window's name for a locale: one of "es", "ru", "fr", "pt", "de", "zh" exactly, else
// English. A label without a name of its own is "Native".
std::string_view window_name(std::string_view label, std::string_view locale);
// TITLE_PREFIX + window_name.
std::string title_for(std::string_view label, std::string_view locale);

// The hub's "locale" when it holds a string, else "en".
std::string current_locale(const shell::App& app);
// The title of window `label` in the current locale.
std::string window_title(const shell::App& app, std::string_view label);
// Hands the locale to the view cube and the renderer's welcome overlay, then re-titles every
// window of RETITLED_WINDOWS that exists. The titles are set on the main loop, where the window
// shell lives; failures are ignored.
void refresh_window_titles(shell::App& app);

} // namespace quovix::panel_state
