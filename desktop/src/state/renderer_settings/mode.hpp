// The viewing mode ("webview2": the web viewer in window "main"; "native": the native renderer
// window), the switch to the native viewer and the plain restart.
//
// The mode is the key "mode" of the settings file and is read once, at start; a change acts
// through a restart of the whole process. A switch to the native viewer carries the files open
// in the web viewer across that restart in the resume file "native-renderer-resume.json", beside
// the settings file: one compact JSON array of the paths as the page gave them, in its order.
// The next start takes them (take_startup_paths) and deletes the file.
//
// The commands run on the main thread. Only the mode's save holds SETTINGS_WRITE_LOCK; the
// resume file is written, read and deleted without it, and is replaced through a temporary file
// and a rename, so no reader meets a part of it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::shell {
class App;
}

namespace quovix::renderer_settings {

inline constexpr std::string_view RESUME_FILE = "native-renderer-resume.json";

inline constexpr std::string_view NOT_REOPENABLE =
    "the native viewer can reopen local IFC/scan files or an Quovix federation";
// A run whose native start failed already fell back to the web viewer. A switch would restart
// into the same failing start, which would fall back and could ask to switch again, for ever.
inline constexpr std::string_view SWITCH_AFTER_FALLBACK =
    "the native viewer could not start in this run, so the program does not restart into it; "
    "the web viewer stays in use";

// The configuration folder joined with RESUME_FILE; nothing before the folder is known.
std::optional<std::filesystem::path> resume_path();

// True when the native viewer can reopen `path`: it ends in a model, federation setup or
// point-cloud suffix (any ASCII case), and the path exactly as given is an existing regular file
// once symlinks are followed.
bool natively_reopenable(std::string_view path);

// Stores the normalised mode; storing "webview2" also deletes the resume file (a pending reopen
// in the native viewer is called off). Nothing is published and nothing restarts. The save's
// error, if any.
std::expected<void, std::string> renderer_mode_set(std::string_view mode);

// The switch from the web viewer: refused in a run that fell back from a failed native start;
// every path must be natively reopenable and one the user opened (the first that is not fails
// the whole switch, nothing written); a non-empty list goes into the resume file (an empty one
// writes nothing and leaves an older file in place); then mode "native" is stored and the
// program restarts. Returns only with an error (or, on a test shell, after its restart).
std::expected<void, std::string> renderer_switch_to_native(shell::App& app,
                                                           const std::vector<std::string>& paths);

// Restarts the program; settings are not touched. Returns only with an error (or, on a test
// shell, after its restart).
std::expected<void, std::string> app_restart(shell::App& app);

// The paths the previous run left in the resume file, taken once: a non-empty list replaces the
// start-up paths of this run, is recorded as given at start (so the commands that open them may
// read them) and the file is deleted. A missing or unreadable file, text that is not an array
// of strings, and an empty array give nothing and leave the file where it is.
std::vector<std::string> take_startup_paths();
// The list the last successful take returned; empty until then, and never cleared in a run.
std::vector<std::string> startup_paths();

// Registers renderer_mode_set, renderer_switch_to_native and app_restart.
void register_mode_commands(ipc::Dispatcher& dispatcher, shell::App& app);

namespace testing {
// Empties the start-up paths, as at the start of a process.
void reset_startup_paths();
} // namespace testing

} // namespace quovix::renderer_settings
