// The application's identity and its configuration folder, which modules of every group read
// (the licence flag, the settings file, the crash guard, the geometry cache folder). They sit
// at the bottom so that no module needs the start-up code to find its files.
//
// The configuration folder (CONFIG_DIR) is set at most once, by the setup step, and read from any
// thread after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quovix::app_config {

// Reverse-domain name: the D-Bus name of the single instance and the configuration folder.
inline constexpr std::string_view APPLICATION_ID = "org.quovix.Desktop";

// The user's configuration folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config) joined
// with `application_id`; nothing when neither is known.
std::optional<std::filesystem::path> resolve_config_dir(std::string_view application_id);

// Stores `resolved` as CONFIG_DIR unless a folder is stored already: the first value wins. An
// unresolved folder (nothing) leaves it unset; the licence then never counts as accepted.
void init_flag_store(const std::optional<std::filesystem::path>& resolved);
// CONFIG_DIR: nothing until init_flag_store stored a folder.
std::optional<std::filesystem::path> config_dir();

namespace testing {
// Forgets CONFIG_DIR, so a test can store its own folder.
void reset_config_dir();
} // namespace testing

} // namespace quovix::app_config
