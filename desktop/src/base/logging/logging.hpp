// The program's log: one rotating file in the application's log folder, local time stamps,
// records at Info and above (Debug and Trace are dropped). Each line names its target, the module
// path of the code that wrote it ("app_lib", "app_lib::eula") or the label of the web view that
// forwarded it.
//
// Until install() succeeds no sink exists and every line is dropped. Safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::logging {

enum class Level { trace, debug, info, warn, error };

inline constexpr std::size_t MAX_FILE_BYTES = 5'242'880; // a larger file is rotated
inline constexpr std::size_t ROTATED_FILES = 3;          // the newest rotated files kept
inline constexpr std::string_view FILE_NAME = "quovix-desktop.log";

// The log folder: $XDG_DATA_HOME (when absolute, else $HOME/.local/share) joined with
// `application_id` and "logs"; empty when neither is known.
std::filesystem::path default_directory(std::string_view application_id);

// Opens `directory`/FILE_NAME (creating the folder) as the one sink, replacing an earlier one;
// the error text when the folder or the file cannot be opened.
std::expected<void, std::string> install(const std::filesystem::path& directory);
bool installed();
// The file lines go to; empty when nothing is installed.
std::filesystem::path file();
// Writes out what is buffered (lines at Info and above are written out at once anyway).
void flush();
// Removes the sink: later lines are dropped.
void uninstall();

void log(Level level, std::string_view target, std::string_view message);
inline void info(std::string_view target, std::string_view message) {
    log(Level::info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    log(Level::warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    log(Level::error, target, message);
}

} // namespace quovix::logging
