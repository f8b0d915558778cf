// A settings file that cannot be read is not dropped without a word: once at start its bytes
// are kept beside it, the defaults are saved in its place and the user is told.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quovix::renderer_settings {

inline constexpr std::string_view CORRUPT_SUFFIX = ".corrupt";
inline constexpr std::string_view SETTINGS_RESET_NOTICE =
    "The renderer settings could not be read and were reset to their defaults.";
inline constexpr std::string_view SETTINGS_KEPT_AS = "The old file is kept as ";

// When the settings file exists but is no settings record (broken or empty JSON, a mistyped
// value, a key given twice, bytes that are not UTF-8): copies it to the same name with
// CORRUPT_SUFFIX, saves the defaults in its place, logs a warning and returns the notice for
// the user. Nothing when the file is absent, cannot be opened, or reads as a record. Takes
// SETTINGS_WRITE_LOCK.
std::optional<std::string> recover_unreadable_file();

} // namespace quovix::renderer_settings
