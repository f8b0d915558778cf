/*
 * Turns one drag report from the shell into page events and, for a completed drop on the native
 * viewer, into an open request. Control enters at `handle_drop`, which filters the paths, records
 * openable ones on a drop and then emits JSON to the window's web views. Only a drop with a
 * `NativeDrop` goes further: the viewport gives the side, `drop_refusal` words what is passed
 * over, and `drop_open` picks the files and whether they are added. Both judge each path with
 * `is_droppable_model`, so a file is either refused or requested. The deciding functions need no
 * `App`, while the helpers that act take one.
 */
#include "models/native_files/file_drop.hpp"

#include "base/logging/logging.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "base/script_text/script_text.hpp"
#include "models/native_files/launch_paths.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/scan_native/format.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

namespace quovix::native_files {
namespace {

constexpr std::string_view LOG_TARGET = "native_files::drop";
// Lower case and with the dot, since these are compared with the end of a lowered path: "A.IFC"
// matches, "aifc" does not. A federation setup is matched separately through SETUP_SUFFIX.
constexpr std::array<std::string_view, 5> DROP_EXTENSIONS{".ifc", ".ifcx", ".ifczip", ".glb",
                                                          ".gltf"};

// Only A to Z change. Bytes of a multi-byte UTF-8 character pass through untouched, so the result
// has the same length and does not depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return lower;
}

// The file name itself must have something before its extension.
bool ends_with_name(std::string_view lower, std::string_view ending) {
    // The length test must come first: it guarantees that a character exists before the ending, so
    // the index below cannot wrap. "/tmp/a.ifc" passes, while ".ifc" fails here and "/tmp/.ifc"
    // fails on the slash.
    if (lower.size() <= ending.size() || !lower.ends_with(ending)) return false;
    const char before = lower[lower.size() - ending.size() - 1];
    return before != '/';
}

bool is_setup(std::string_view path) {
    return ends_with_name(ascii_lower(path), SETUP_SUFFIX);
}

// Gives 0 when there is no shared state, which makes `drop_open` treat the drop as a fresh open.
std::size_t models_open(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return 0;
    return state->with_hub([](panel_state::StateHub& hub) { return hub.models().size(); });
}

// The page's point: the content-area point less the web view's origin, in logical pixels.
void emit_to_window(shell::App& app, const std::string& window_label, shell::DropEvent::Kind kind,
                    const std::vector<std::string>& paths, double x, double y) {
    for (const std::string& label : app.webview_labels()) {
        auto view = app.webview(label);
        // A label can be listed and its view still not be found, hence the null test. Views of
        // other windows are left out because the point is relative to this window's content area.
        if (!view || view->window_label() != window_label) continue;
        auto bounds = view->physical_bounds();
        auto scale = view->scale_factor();
        if (!bounds || !scale) continue;
        // The bounds are physical pixels and the point is logical, so the origin is divided by the
        // scale first. With scale 2, a view at physical x 200 and a point at 150, the page gets
        // 150 - 100 = 50. The lower limit of 1 keeps a zero scale from dividing by zero.
        const double s = std::max(1, *scale);
        view->emit(SHELL_DROP_EVENT,
                   drop_payload(kind, paths, x - bounds->x / s, y - bounds->y / s));
    }
}

void open_dropped(shell::App& app, const DropOpen& request) {
    if (auto top = app.webview(std::string(NATIVE_TOP_LABEL))) {
        top->evaluate_javascript(open_hook::native_drop_paths_script(request.paths, request.add));
        return;
    }
    // A layout without the top strip: the open queue directly, off the main loop, since it waits
    // for the open lock.
    runtime::spawn_blocking([&app, request] {
        // The task owns a copy of the request, since the caller's ends with the drop, but holds
        // `app` by reference, so `app` must outlive it. A failed call gives its error; a
        // successful one may still carry problems, of which the first is logged.
        auto opened = open_request(app, request.paths, request.add, {});
        std::string problem = opened ? std::string() : opened.error();
        if (opened && !opened->problems.empty()) problem = opened->problems.front();
        if (!problem.empty()) logging::warn(LOG_TARGET, "dropped files not opened: " + problem);
    });
}

std::string file_name_of(std::string_view path) {
    std::filesystem::path p(path);
    // A path ending in a slash has no file name, so its parent is used: "/data/site/" becomes
    // "/data/site" and yields "site".
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

} // namespace

std::optional<std::string> drop_refusal(const std::vector<std::string>& paths) {
    std::vector<std::string> reasons;
    for (const std::string& path : paths) {
        if (is_droppable_model(path)) continue;
        const std::string name = file_name_of(path);
        std::error_code ec;
        // The folder test comes before the format test, so a folder named like a point cloud is
        // still reported as a folder. With `ec` a failed lookup does not throw; it counts as not
        // being a folder and the name decides the reason.
        if (std::filesystem::is_directory(path, ec))
            reasons.push_back(name + std::string(FILE_IS_A_FOLDER));
        else if (scan_native::format_for_path(path))
            reasons.push_back(name + ": " + std::string(DROP_POINT_CLOUD));
        else
            reasons.push_back(name + ": " + std::string(NATIVE_OPEN_REQUIRES));
    }
    if (reasons.empty()) return std::nullopt;
    std::string text(DROP_REFUSED);
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) text += PROBLEM_SEPARATOR;
        text += reasons[i];
    }
    return text;
}

DropSide drop_side(double x, double left, double width) {
    // With left 100 and width 800, x 499 gives 399 < 400 and is left, while x 500 gives 400 and is
    // right.
    return x - left < width / 2 ? DropSide::left : DropSide::right;
}

bool is_droppable_model(std::string_view path) {
    // Goes by the name alone and never looks at the disk.
    const std::string lower = ascii_lower(path);
    return std::ranges::any_of(DROP_EXTENSIONS,
                               [&](std::string_view e) { return ends_with_name(lower, e); }) ||
           ends_with_name(lower, SETUP_SUFFIX);
}

std::optional<DropOpen> drop_open(const std::vector<std::string>& paths, DropSide side,
                                  std::size_t models_open) {
    DropOpen request;
    for (const std::string& path : paths) {
        if (!is_droppable_model(path)) continue;
        // The first setup ends the search and discards models already collected: {"a.ifc",
        // "s.quovixfed.json", "b.ifc"} yields just the setup, with `add` false on either side.
        if (is_setup(path)) return DropOpen{{path}, false};
        request.paths.push_back(path);
    }
    if (request.paths.empty()) return std::nullopt;
    // With nothing open there is no scene to add to, so a drop on the right half opens the files
    // as new ones too.
    request.add = side == DropSide::right && models_open > 0;
    return request;
}

std::string_view drop_kind_name(shell::DropEvent::Kind kind) {
    switch (kind) {
    case shell::DropEvent::Kind::enter:
        return "enter";
    case shell::DropEvent::Kind::over:
        return "over";
    case shell::DropEvent::Kind::drop:
        return "drop";
    case shell::DropEvent::Kind::leave:
        return "leave";
    }
    // Reached only by a value outside the enumerators; it keeps the function returning a valid
    // name.
    return "over";
}

std::string drop_payload(shell::DropEvent::Kind kind, const std::vector<std::string>& paths,
                         double x, double y) {
    // The ordered variant keeps the keys in the order they are inserted, which a plain `json`
    // object would sort. `dump` throws on text that is not UTF-8, so callers must filter the paths
    // first, as `handle_drop` does.
    nlohmann::ordered_json payload;
    payload["type"] = drop_kind_name(kind);
    payload["paths"] = paths;
    // A non-finite point (none GTK gives) must not make the text invalid JSON.
    payload["x"] = std::isfinite(x) ? x : 0.0;
    payload["y"] = std::isfinite(y) ? y : 0.0;
    return payload.dump();
}

void handle_drop(shell::App& app, const std::string& window_label, const shell::DropEvent& event,
                 const std::optional<NativeDrop>& native) {
    std::vector<std::string> paths;
    for (const std::string& path : event.paths)
        if (script_text::valid_utf8(path)) paths.push_back(path);
    if (paths.empty()) return;
    const bool dropped = event.kind == shell::DropEvent::Kind::drop;
    if (dropped)
        for (const std::string& path : paths)
            if (is_native_openable(path))
                (void)PathRegistry::global().record(path, PathSource::opened);
    // Must stay after the recording above: a page may ask for a dropped file as soon as it hears
    // of the event.
    emit_to_window(app, window_label, event.kind, paths, event.x, event.y);
    if (!dropped || !native) return;
    std::optional<shell::Rect> viewport = native->viewport ? native->viewport() : std::nullopt;
    if (!viewport) {
        // No layout yet: the window's whole content area.
        shell::Size size;
        if (auto window = app.window(window_label))
            if (auto inner = window->size()) size = *inner;
        viewport = shell::Rect{0, 0, size.width, size.height};
    }
    // The side comes from the event's own point in the window's content area, not from the
    // page-relative point sent to the web views.
    const DropSide side = drop_side(event.x, viewport->x, viewport->width);
    // A file the viewer does not open is named with its reason, never passed over in silence.
    if (auto refusal = drop_refusal(paths)) {
        logging::warn(LOG_TARGET, "dropped files not opened: " + *refusal);
        if (auto state = panel_state::shared_state(app))
            panel_state::post_error_notice(*state, *refusal);
    }
    // Runs even after a refusal, so a mixed drop shows the notice and still opens the files that
    // qualify.
    if (auto request = drop_open(paths, side, models_open(app))) open_dropped(app, *request);
}

std::expected<void, std::string> install_file_drop(shell::App& app, shell::Window window,
                                                   std::optional<NativeDrop> native) {
    const std::string label = window.label();
    // The handler outlives this call and runs once per report, so it owns the label and the
    // viewport callback. `app` is held by reference and must outlive the window's handler.
    return window.set_drop_handler(
        [&app, label, native = std::move(native)](const shell::DropEvent& event) {
            handle_drop(app, label, event, native);
        });
}

} // namespace quovix::native_files
