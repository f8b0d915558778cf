// The viewing mode's stored half ("webview2": the web viewer in window "main"; "native": the
// native renderer window) and the resume file that carries the files open in the web viewer
// across a switch's restart: "native-renderer-resume.json", beside the settings file, one
// compact JSON array of the paths as the page gave them, in its order. The next start takes
// them (take_startup_paths) and deletes the file. The switch itself and the restart are the
// composition root's (app/renderer_mode/mode.hpp), as they need the renderer and the model files.
//
// Only the mode's save holds SETTINGS_WRITE_LOCK; the resume file is written, read and deleted
// without it, and is replaced through a temporary file and a rename, so no reader meets a part
// of it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::renderer_settings {

inline constexpr std::string_view RESUME_FILE = "native-renderer-resume.json";

// The configuration folder joined with RESUME_FILE; nothing before the folder is known.
std::optional<std::filesystem::path> resume_path();

// Deletes the resume file, if there is one; errors are dropped.
void remove_resume_file();
// Writes `paths` as the resume file (its folder made first); the error names the file.
std::expected<void, std::string> write_resume_file(const std::vector<std::string>& paths);

// Stores the normalised mode; storing "webview2" also deletes the resume file (a pending reopen
// in the native viewer is called off). Nothing is published and nothing restarts. The save's
// error, if any.
std::expected<void, std::string> renderer_mode_set(std::string_view mode);

// The paths the previous run left in the resume file, taken once: a non-empty list replaces the
// start-up paths of this run, is recorded as given at start (so the commands that open them may
// read them) and the file is deleted. A missing or unreadable file, text that is not an array
// of strings, and an empty array give nothing and leave the file where it is.
std::vector<std::string> take_startup_paths();
// The list the last successful take returned; empty until then, and never cleared in a run.
std::vector<std::string> startup_paths();

namespace testing {
// Empties the start-up paths, as at the start of a process.
void reset_startup_paths();
// What the next take_startup_paths returns instead of the resume file's paths, once, without
// touching the file or startup_paths() (an empty list plants nothing).
void set_startup_paths(std::vector<std::string> paths);
} // namespace testing

} // namespace quovix::renderer_settings
