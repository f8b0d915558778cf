// Which file a launch names, and the hand-over of a path to the native layout.
//
// One table of model kinds serves every filter: the web viewer's (`is_openable_path`, by the
// path's extension), the native layout's (`is_native_openable`, by the end of the whole
// argument, federation setup files included) and the native layout's start-up paths. Point
// clouds join both through scan_native::format_for_path.
//
// Arguments that are not valid UTF-8 are passed over by every filter: the path travels to the
// page as text, and a text that is not UTF-8 could not name the file byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_files {

// The ending of federation setup files, which only the native layout opens.
inline constexpr std::string_view SETUP_SUFFIX = ".quovixfed.json";
inline constexpr std::string_view LAUNCH_LOG_TARGET = "native_files::launch";
inline constexpr std::string_view LAUNCH_NOT_OPENED = "native launch file not opened: ";

// The native layout's top strip, which receives the paths to open.
inline constexpr std::string_view NATIVE_TOP_LABEL = "native-app-top";

// True when `path` has an extension (as scan_native::extension_of reads it) that the web viewer
// opens: "ifc", "ifcx", "ifczip", "glb", "gltf" or a point-cloud format, in any ASCII case.
bool is_openable_path(std::string_view path);

// True when `argument` (compared ASCII-lower-cased) has one of the suffixes ".ifc", ".ifcx",
// ".ifczip", ".glb", ".gltf", ".quovixfed.json" or a point-cloud extension; false when it is
// not valid UTF-8.
bool is_native_openable(std::string_view argument);

// The first argument after the program's own path (`args[0]`) that is valid UTF-8 and
// is_openable_path; nothing when there is none.
std::optional<std::string> ifc_path_from_args(const std::vector<std::string>& args);

// The first argument after the program's own path that is_native_openable.
std::optional<std::string> native_path_from_args(const std::vector<std::string>& args);

// The files a later launch names for the native layout: every argument after the program's own
// path that is valid UTF-8, not empty and no option ("-" first), made absolute against
// `working_directory`, the folder that launch started in (this process's own may be another;
// empty: left as given). Kinds are not filtered: the open queue says why a file does not open,
// where a filter would pass over it without a word.
std::vector<std::string> launch_files(const std::vector<std::string>& args,
                                      const std::filesystem::path& working_directory);

// Whether a launch argument names a file the program will open, and so may enter the path
// registry: not empty, no option ("-" first), valid UTF-8, of a kind either viewer opens, and a
// regular file (links followed) once made absolute against `working_directory`. A missing file,
// a folder or a file of another kind opens nothing, and must not widen what pages may read.
bool opens_at_launch(std::string_view argument, const std::filesystem::path& working_directory);

// Evaluates open_hook::native_open_paths_script({path}) in the web view NATIVE_TOP_LABEL; nothing
// when that web view does not exist. An evaluation error is dropped.
void open_path_in_native_layout(shell::App& app, const std::string& path);
// The same for several paths; false when the web view does not exist (nothing was delivered).
// With `add` the page adds them to the open models, as a drop with the add key does.
// Launch files the page opens: each scan among them that the open would refuse is logged as
// "native launch file not opened: " with the refusal, on a pool thread, so that a run nobody
// watches sees it. The page tells the user as it tells any refused open.
void log_refused_launch_scans(const std::vector<std::string>& paths);
// The refusals themselves, in order, read on the calling thread.
std::vector<std::string> refused_launch_scans(const std::vector<std::string>& paths);
bool open_paths_in_native_layout(shell::App& app, const std::vector<std::string>& paths,
                                 bool add = false);

} // namespace quovix::native_files
