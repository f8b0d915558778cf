// The switch to the native viewer and the plain restart, with their commands. The mode is the
// key "mode" of the settings file and is read once, at start; a change acts through a restart of
// the whole process. The stored mode and the resume file are the settings' own
// (state/renderer_settings/resume.hpp); the switch lives here because it asks the renderer
// whether this run fell back and the model files whether a path reopens.
//
// The commands run on the main thread.
#pragma once

#include "state/renderer_settings/resume.hpp"

#include <expected>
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

inline constexpr std::string_view NOT_REOPENABLE =
    "the native viewer can reopen local IFC/scan files or an Quovix federation";
// A run whose native start failed already fell back to the web viewer. A switch would restart
// into the same failing start, which would fall back and could ask to switch again, for ever.
inline constexpr std::string_view SWITCH_AFTER_FALLBACK =
    "the native viewer could not start in this run, so the program does not restart into it; "
    "the web viewer stays in use";

// True when the native viewer can reopen `path`: it ends in the extension of a model, a
// federation setup or a point cloud (ASCII case ignored) and, taken as given, leads to a regular
// file that exists, through any symbolic links.
bool natively_reopenable(std::string_view path);

// The switch from the web viewer: refused in a run that fell back from a failed native start;
// every path must be natively reopenable and one the user opened (the first that is not fails
// the whole switch, nothing written); a non-empty list goes into the resume file (an empty one
// writes nothing and leaves an older file in place); then mode "native" is stored and the
// program restarts. Returns only with an error (or, on a test shell, after its restart).
std::expected<void, std::string> renderer_switch_to_native(shell::App& app,
                                                           const std::vector<std::string>& paths);

// "Try the native viewer again", where the fall-back cannot draw: the graphics crash guard's
// blocks are lifted, the files to reopen (those of `paths` and the launch's file that the
// native viewer can reopen and the user opened) go into the resume file, mode "native" is
// stored and the program restarts. Allowed in a run that fell back: the user asks for it.
std::expected<void, std::string> native_viewer_retry(shell::App& app,
                                                     const std::vector<std::string>& paths);

// Restarts the program; settings are not touched. Returns only with an error (or, on a test
// shell, after its restart).
std::expected<void, std::string> app_restart(shell::App& app);

// Registers renderer_mode_set, renderer_switch_to_native, native_viewer_retry and app_restart.
void register_mode_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::renderer_settings
