// The licence and data notice: asked once in a window of its own, remembered as the flag file
// "eula-accepted" in the application's configuration folder. Declining ends the program.
//
// The configuration folder (CONFIG_DIR) is set at most once, by the setup step, and read from any
// thread after it (usage reports, update checks, the main thread). The flag file is written on the
// main thread only.
#pragma once

#include "base/app_config/app_config.hpp"
#include "system/shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::eula {

inline constexpr std::string_view FLAG_FILE = "eula-accepted";
inline constexpr std::string_view FLAG_CONTENT = "1";

inline constexpr std::string_view WINDOW_LABEL = "eula";
inline constexpr std::string_view WINDOW_URL = "eula://localhost/";
inline constexpr std::string_view WINDOW_TITLE = "Quovix Desktop — Licence";
inline constexpr shell::Size WINDOW_SIZE{720, 640};
inline constexpr shell::Size WINDOW_MIN_SIZE{560, 480};

inline constexpr std::string_view NO_CONFIG_DIR_ERROR =
    "config dir not resolved — init_flag_store was never called";

// The reports an acceptance sends (each goes out only once the flag is stored).
inline constexpr std::string_view DOWNLOAD_REPORT_PATH = "/api/Products/plugin-downloaded";
inline constexpr std::string_view DOWNLOAD_REPORT_BODY = R"({"pluginName":"Quovix"})";
inline constexpr std::string_view FIRST_RUN_EVENT = "app_started";
inline constexpr std::string_view FIRST_RUN_PROPERTIES = R"({"first_run":"true"})";

// The configuration folder lives in base/app_config; these names stay for the licence's callers.
using app_config::config_dir;
using app_config::init_flag_store;
using app_config::resolve_config_dir;

// Accepted exactly when CONFIG_DIR is set and its "eula-accepted" is a regular file (an empty
// file counts, a folder of that name does not).
bool accepted();

struct FlagError {
    std::error_code code; // std::errc::no_such_file_or_directory without CONFIG_DIR
    std::string message;
};

// Writes "1" as the flag file, creating its folder and missing ancestors and replacing what was
// there (through a temporary file moved into place, so a reader sees the old state or the new).
std::expected<void, FlagError> write_flag_file();

// The licence window: "eula" on eula://localhost/, 720 x 640 (at least 560 x 480), resizable,
// centred. The shell's error when it cannot be built.
shell::Status open_eula_window(shell::App& app);

// Acceptance: stores the flag (an error is dropped), sends the download report and the first-run
// event, opens what the licence held back (by default "main", shown and focused; see
// hold_until_accepted) and closes "eula".
void eula_accept(shell::App& app);

// What an acceptance opens instead of showing "main": the native viewer's start waits here while
// the licence is asked for at a native start. Run once, on the main loop after the page's reply;
// an acceptance without one shows "main".
void hold_until_accepted(std::function<void(shell::App&)> open);

// Registers the bodies of "eula_accept" and "eula_decline" (ends the program with exit code 0).
void register_commands(ipc::Dispatcher& dispatcher, shell::App& app);

// The licence window went. Closed without an answer (its own close button, not acceptance) it
// ends the program as declining does: otherwise the process would live on with "main" hidden,
// and every later launch would hand over to it and show nothing.
void licence_window_closed(shell::App& app);

namespace testing {
// Forgets CONFIG_DIR and what an acceptance would open, so a test can store its own folder.
void reset_flag_store();
} // namespace testing

} // namespace quovix::eula
