/*
 * Decides which command-line arguments name files to open, and hands chosen paths to the top
 * strip's web view. The argument scanners skip the program name and drop text that is not UTF-8,
 * and two name tests, one by extension and one by ending, settle what counts as openable.
 * `launch_files` gathers candidates without judging their kind, while `opens_at_launch` also asks
 * the disk. Scans that cannot be opened are reported by a background task, and delivery works only
 * once the top strip exists.
 */
#include "models/native_files/launch_paths.hpp"

#include "base/logging/logging.hpp"
#include "base/runtime/runtime.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/scan_native/format.hpp"
#include "system/shell/shell.hpp"

#include <algorithm>
#include <array>
#include <system_error>

namespace quovix::native_files {
namespace {

// The model kinds every filter opens, by extension. Point clouds come from scan_native.
constexpr std::array<std::string_view, 5> MODEL_EXTENSIONS{"ifc", "ifcx", "ifczip", "glb", "gltf"};

// ASCII letters only, so UTF-8 text stays valid and keeps its length, which the suffix arithmetic
// in `is_native_openable` relies on.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Starts at 1 because argument 0 is the program itself; an empty list simply finds nothing. UTF-8
// is checked before `accept` sees the argument, and the match is returned exactly as it was given.
template <class Accept>
std::optional<std::string> first_after_program(const std::vector<std::string>& args,
                                               Accept accept) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (script_text::valid_utf8(args[i]) && accept(args[i])) return args[i];
    return std::nullopt;
}

} // namespace

bool is_openable_path(std::string_view path) {
    // Only the extension has to be UTF-8 here; the rest of the path is not checked.
    const auto extension = scan_native::extension_of(path);
    if (!extension || !script_text::valid_utf8(*extension)) return false;
    const std::string lower = ascii_lower(*extension);
    return std::ranges::find(MODEL_EXTENSIONS, lower) != MODEL_EXTENSIONS.end() ||
           scan_native::format_for_path(path).has_value();
}

bool is_native_openable(std::string_view argument) {
    if (!script_text::valid_utf8(argument)) return false;
    const std::string lower = ascii_lower(argument);
    // The table has no dots, so the one before the extension is tested separately: "a.ifc" passes,
    // "aifc" does not. The strict size test ensures there is a character to look at. A bare ".ifc"
    // passes, unlike in the drop test, which wants a name before the dot.
    const auto ends_with_kind = [&](std::string_view extension) {
        return lower.size() > extension.size() && lower.ends_with(extension) &&
               lower[lower.size() - extension.size() - 1] == '.';
    };
    return std::ranges::any_of(MODEL_EXTENSIONS, ends_with_kind) || lower.ends_with(SETUP_SUFFIX) ||
           scan_native::format_for_path(lower).has_value();
}

std::optional<std::string> ifc_path_from_args(const std::vector<std::string>& args) {
    return first_after_program(args, is_openable_path);
}

std::optional<std::string> native_path_from_args(const std::vector<std::string>& args) {
    return first_after_program(args, is_native_openable);
}

// Keeps the order and any repeats, and checks neither kind nor existence. Arguments starting with
// "-" are taken as options.
std::vector<std::string> launch_files(const std::vector<std::string>& args,
                                      const std::filesystem::path& working_directory) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg.starts_with("-") || !script_text::valid_utf8(arg)) continue;
        std::filesystem::path path(arg);
        // Only a joined path is normalised: "../b.ifc" from "/home/u" becomes "/home/b.ifc", by
        // text alone, without resolving links. Absolute paths stay as typed, and so do relative
        // ones when no working directory is known.
        if (path.is_relative() && !working_directory.empty())
            path = (working_directory / path).lexically_normal();
        files.push_back(path.string());
    }
    return files;
}

bool opens_at_launch(std::string_view argument, const std::filesystem::path& working_directory) {
    if (argument.empty() || argument.starts_with("-") || !script_text::valid_utf8(argument))
        return false;
    // The name is tested before the disk, and either of the two tests is enough.
    if (!is_native_openable(argument) && !is_openable_path(argument)) return false;
    std::filesystem::path path(argument);
    if (path.is_relative() && !working_directory.empty()) path = working_directory / path;
    std::error_code ec;
    // A missing file, a folder or a failed lookup all give false; the error code form keeps a
    // failure from throwing.
    return std::filesystem::is_regular_file(path, ec);
}

void open_path_in_native_layout(shell::App& app, const std::string& path) {
    (void)open_paths_in_native_layout(app, {path});
}

// Tries only paths with a scan format and keeps just the error texts, so an empty result means no
// scan was refused. Paths of other kinds are passed over without a word.
std::vector<std::string> refused_launch_scans(const std::vector<std::string>& paths) {
    std::vector<std::string> refusals;
    for (const std::string& path : paths)
        if (scan_native::format_for_path(path))
            if (auto info = source_info_layers(path, {}); !info)
                refusals.push_back(std::move(info.error()));
    return refusals;
}

void log_refused_launch_scans(const std::vector<std::string>& paths) {
    // Starts no background task when there is no scan to try. The task takes its own copy of the
    // paths, because it may run after the caller has returned.
    if (std::ranges::none_of(paths, [](const std::string& p) {
            return scan_native::format_for_path(p).has_value();
        }))
        return;
    runtime::spawn_blocking([paths] {
        for (const std::string& refusal : refused_launch_scans(paths))
            logging::warn(LAUNCH_LOG_TARGET, std::string(LAUNCH_NOT_OPENED) + refusal);
    });
}

// True means the script was handed to the view, not that the files opened. Adding goes through the
// drop script with its add flag set; a plain open uses the open script.
bool open_paths_in_native_layout(shell::App& app, const std::vector<std::string>& paths,
                                 bool add) {
    auto view = app.webview(std::string(NATIVE_TOP_LABEL));
    if (!view) return false; // not there yet, or gone: the paths are not delivered
    view->evaluate_javascript(add ? open_hook::native_drop_paths_script(paths, true)
                                  : open_hook::native_open_paths_script(paths));
    return true;
}

} // namespace quovix::native_files
