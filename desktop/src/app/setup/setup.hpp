// The setup step, run once on the main thread when the shell's loop is ready and window "main"
// exists (hidden), and the second-launch callback.
//
// The setup step prepares the process-wide services in a fixed order (licence flag store,
// geometry disk cache root, the log, the start report, the caches after an update, cache
// pruning, the automation server) and then puts the program into its viewer mode: the native
// renderer's window, or the web viewer in "main" (console forwarding, an automatic open, and
// either "main" or the licence window shown). Only a log that cannot be opened, or the native
// renderer's start, fails it; every other step's failure is dropped and the next step runs.
#pragma once

#include "system/shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::setup {

inline constexpr std::string_view APP_VERSION = "0.1.0";
inline constexpr std::string_view LOG_TARGET = "app_lib";
inline constexpr std::string_view CACHES_CLEARED_LINE = "geometry caches cleared after update";

inline constexpr std::string_view AUTO_OPEN_ENV = "IFC_AUTO_OPEN";
inline constexpr std::string_view AUTO_SCROLL_ENV = "QUOVIX_AUTO_SCROLL";

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view NATIVE_RENDERER_LABEL = "native-renderer";

// What the setup step reads of the process.
struct Environment {
    // IFC_AUTO_OPEN when set to valid UTF-8 (even empty): an automated run that opens this path.
    std::optional<std::string> auto_open;
    // QUOVIX_AUTO_SCROLL as set.
    std::optional<std::string> auto_scroll;
    // This process's command line, the program's path first.
    std::vector<std::string> args;

    static Environment from_process(std::vector<std::string> args);
};

// Where the setup step keeps its files, and what it reports.
struct Paths {
    // The application's configuration folder (the licence flag's); nothing when unresolvable.
    std::optional<std::filesystem::path> config_dir;
    std::filesystem::path log_dir;

    // Both resolved from the user's folders for `application_id`.
    static Paths for_application(std::string_view application_id);
};

struct Inputs {
    Environment environment;
    Paths paths;
    std::string version{APP_VERSION};
    // The page script that forwards "main"'s console to the log, with the placeholder "__FULL__"
    // where it wants true (forward every line: automated runs) or false (only warnings, errors and
    // the load, memory, batch, federation and export tags). The front end ships it; empty: none.
    std::string log_forwarder;
    bool restarted_after_update = false;
};

// The setup step. Its error fails the start. Either viewer waits for the licence: until it is
// accepted (unless the run is automated) only the licence window shows, and its acceptance shows
// "main" or starts the native viewer.
shell::Status run(shell::App& app, const Inputs& inputs);

// A later launch of the program reached this process: with the licence not accepted only the
// licence window is focused; otherwise the viewer window comes forward and opens what the new
// command line names (`args` include its program path first), relative paths taken from
// `working_directory`, the folder that launch was started in. The native viewer is handed the
// file arguments the path registry holds (those that open); each other one is named with its
// reason in an error notice, as the open queue names it, and when none opens nothing is asked
// and the open models stay. The web viewer is handed the first file it opens.
void second_launch(shell::App& app, const std::vector<std::string>& args,
                   const std::filesystem::path& working_directory = {});

// A later launch that names files while the native viewer holds unsaved work (placements,
// deletions or markup: panel_state::unsaved_work) asks before anything opens; "Replace" opens
// them in place of the open models, "Add" (or the dialog closed) adds them. Without unsaved
// work they replace the open models at once, as the Open button does.
inline constexpr std::string_view REPLACE_TITLE = "Replace the open models?";
inline constexpr std::string_view REPLACE_TEXT =
    "The open models have changes that are not saved (placements or markup). Replacing them "
    "with the files of the new launch loses these changes; adding the files keeps them.";
inline constexpr std::string_view REPLACE_LABEL = "Replace";
inline constexpr std::string_view ADD_LABEL = "Add";
// Whether `app`'s hub holds unsaved work; false without a hub.
bool has_unsaved_work(const shell::App& app);
// The question a later launch asks while there is unsaved work, in the interface language
// `locale` ("de", "es", "fr", "pt", "ru" or "zh" exactly; anything else is English).
shell::QuestionDialog replace_question(std::string_view locale);

// Registers "js_log" for the page's console lines. Each is logged with the web view's label as
// target, at Warn for "warn", Error for "error" and Info for anything else; automated runs also
// print "[webview:LEVEL] MSG" to stdout, and errors go out as log reports.
void register_commands(ipc::Dispatcher& dispatcher, bool automated);

// The forwarder's source with every "__FULL__" replaced by `full`'s value.
std::string log_forwarder_script(std::string_view source, bool full);
// The forwarder's file in the front end's archive.
inline constexpr std::string_view LOG_FORWARDER_ASSET = "console-forward.js";
// The page script that measures the frame rate along a fixed zoom path once a model has loaded
// (automated runs only); it reports through "[bench] " console lines.
std::string_view scroll_bench_script();

} // namespace quovix::setup
