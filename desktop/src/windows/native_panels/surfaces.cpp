/*
 * Opens, closes and destroys the child web views that float over the native main window, with one
 * registry entry per label. An open runs through open_impl: it closes competing transient
 * surfaces, updates the entry, creates a missing web view, places it, shows it if its page has
 * reported in, and publishes. A close first closes the surfaces anchored in its target, then hides
 * the target and publishes; request_close adds guards and focus handling, dispose adds erasure and
 * destruction. Shell work moves itself to the main thread, and labels are copied out of the
 * registry before another operation is called, because that operation takes the same lock.
 */
#include "windows/native_panels/surfaces.hpp"

#include "bridge/schemes/schemes.hpp"
#include "windows/native_panels/layout.hpp"
#include "windows/native_panels/main_thread.hpp"
#include "windows/native_panels/registry.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "windows/tool_window/tools.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <set>

namespace quovix::native_panels {

// String(value) can itself throw, for instance on an object whose toString throws, so keep records
// a fixed text then instead of losing the entry. A stack is preferred to the bare message where
// the error carries one.
const std::string_view SURFACE_INIT_SCRIPT =
    "(function () {\n"
    "  window.__QUOVIX_EMBEDDED_SURFACE__ = true;\n"
    "  var errors = [];\n"
    "  window.__quovixSurfaceErrors = errors;\n"
    "  var keep = function (value) {\n"
    "    try { errors.push(String(value)); } catch (e) { errors.push('unprintable error'); }\n"
    "  };\n"
    "  window.addEventListener('error', function (event) {\n"
    "    var error = event.error;\n"
    "    keep(error && error.stack ? error.stack : event.message);\n"
    "  });\n"
    "  window.addEventListener('unhandledrejection', function (event) {\n"
    "    var reason = event.reason;\n"
    "    keep(reason && reason.stack ? reason.stack : reason);\n"
    "  });\n"
    "})();\n";

namespace detail {

// The static is built on the first call, and C++ makes that initialisation safe when several
// threads arrive at once.
Registry& registry() {
    static Registry r;
    return r;
}

std::string no_window_text(std::string_view label) {
    return "no window labelled \"" + std::string(label) + "\"";
}

std::string no_webview_text(std::string_view label) {
    return "no web view labelled \"" + std::string(label) + "\"";
}

namespace {

// Converting a double outside the int range is undefined, so the value is clamped before the cast.
// NaN would pass through the clamp unchanged and is turned into 0 first.
int whole(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp<double>(std::round(value), INT_MIN, INT_MAX));
}

} // namespace

// At scale 2 a width of 341 becomes 170.5 and then 171, and a width of 0 becomes 1. A scale below
// 1 counts as 1, which also rules out a division by zero.
Status set_physical_bounds(shell::WebView& view, double x, double y, double width, double height,
                           int scale) {
    const double s = std::max(1, scale);
    return view.set_bounds({whole(x / s), whole(y / s), std::max(1, whole(width / s)),
                            std::max(1, whole(height / s))});
}

} // namespace detail

using detail::with_registry;

namespace {

using Surfaces = std::map<std::string, Surface, std::less<>>;

std::atomic<std::uint64_t> NEXT{0};

// Guards the cancel callback apart from the registry, so installing or copying it does not involve
// the registry lock.
std::mutex g_cancel_mutex;
DeleteCancel g_delete_cancel;

// Created off-screen: nothing of a surface shows before it is placed and its page is ready.
constexpr double OFFSCREEN = -10000;

// Falls back to 1 when the window is missing or does not report its scale.
int scale_of(shell::App& app) {
    auto window = app.window(std::string(MAIN_WINDOW));
    return window ? std::max(1, window->scale_factor().value_or(1)) : 1;
}

Status failed(const std::string& text) {
    return std::unexpected(text);
}

// A child of the native main window, hidden off-screen.
Status create_hidden(shell::App& app, std::string_view label, std::string url,
                     std::vector<std::string> scripts) {
    const int scale = scale_of(app);
    const double s = scale;
    shell::ChildWebViewConfig config;
    config.window_label = std::string(MAIN_WINDOW);
    config.label = std::string(label);
    // The configuration takes logical pixels, so the physical offset is divided by the scale: at
    // scale 2 the view starts at -5000.
    config.bounds = {static_cast<int>(OFFSCREEN / s), static_cast<int>(OFFSCREEN / s), 1, 1};
    config.url = std::move(url);
    config.hidden = true;
    config.transparent = true;
    config.init_scripts = std::move(scripts);
    auto view = app.create_child_webview(config);
    if (!view) return failed(view.error());
    (void)detail::set_physical_bounds(*view, OFFSCREEN, OFFSCREEN, 1, 1, scale);
    return view->hide();
}

// Labels being closed on this thread: anchors that point at each other in a ring must not
// close one another for ever.
thread_local std::set<std::string, std::less<>> t_closing;

// The length test makes prefix and tool name cover the whole label: with a prefix of 5 characters
// and a name of 3, just a label of 8 can match, so extra text between them is rejected.
std::optional<std::string> tool_of(std::string_view label) {
    for (std::string_view tool : tool_window::TOOLS)
        if (label.size() == tool_window::LABEL_PREFIX.size() + tool.size() &&
            label.starts_with(tool_window::LABEL_PREFIX) && label.ends_with(tool))
            return std::string(tool);
    return std::nullopt;
}

// Reads two shapes of hub value: with `member` an object whose "busy" is a boolean, without it a
// bare JSON true. A missing state, a missing value or another type counts as not busy, so it does
// not hold a surface open.
bool hub_busy(shell::App& app, std::string_view key, bool member) {
    auto state = panel_state::shared_state(app);
    if (!state) return false;
    auto value = state->with_hub([&](panel_state::StateHub& hub) { return hub.value_ptr(key); });
    if (!value) return false;
    if (!member) return *value == panel_state::Json(true);
    if (!value->is_object()) return false;
    auto busy = value->find("busy");
    return busy != value->end() && busy->is_boolean() && busy->get<bool>();
}

} // namespace

std::string app_url(std::string_view page) {
    return std::string(schemes::app_scheme) + "://localhost/" + std::string(page);
}

std::uint64_t next_order() {
    return NEXT.fetch_add(1);
}

std::optional<Surface> find(std::string_view label) {
    return with_registry([&](Surfaces& s) -> std::optional<Surface> {
        auto it = s.find(label);
        if (it == s.end()) return std::nullopt;
        return it->second;
    });
}

bool is_open(std::string_view label) {
    auto entry = find(label);
    return entry && entry->open;
}

bool is_ready(std::string_view label) {
    auto entry = find(label);
    return entry && entry->ready;
}

bool has_modal() {
    return with_registry([](Surfaces& s) {
        return std::ranges::any_of(
            s, [](const auto& e) { return e.second.open && !e.second.transient; });
    });
}

Status open(shell::App& app, std::string_view label, std::string_view page, double width,
            double height, bool transient) {
    return open_impl(app, label, page, width, height, transient, std::nullopt, true);
}

Status open_impl(shell::App& app, std::string_view label, std::string_view page, double width,
                 double height, bool transient, std::optional<std::string> extra_script,
                 bool show) {
    // The strings are copied into the closure because the caller's views may be gone if the work
    // runs after the wait has timed out.
    if (!app.on_main_thread())
        return on_main(
            app,
            [&app, label = std::string(label), page = std::string(page), width, height, transient,
             extra = std::move(extra_script), show]() mutable {
                return open_impl(app, label, page, width, height, transient, std::move(extra),
                                 show);
            },
            failed(std::string(MAIN_LOOP_SILENT)));

    // Tested before anything is closed or registered, so a refusal here leaves the registry as it
    // was.
    if (!app.window(std::string(MAIN_WINDOW))) return failed(std::string(NO_MAIN_WINDOW));

    if (transient) {
        // Every other open transient surface goes, but the one this one is anchored in.
        auto others = with_registry([&](Surfaces& s) {
            std::optional<std::string> owner;
            // The anchor has to be stored with remember before the open; otherwise there is no
            // owner yet and the surface this one belongs to is closed with the rest.
            if (auto it = s.find(label); it != s.end() && it->second.anchor)
                owner = it->second.anchor->owner;
            std::vector<std::string> labels;
            for (const auto& [name, entry] : s)
                if (entry.open && entry.transient && name != label && name != owner)
                    labels.push_back(name);
            return labels;
        });
        // The first failure ends the open before its own entry is touched; surfaces closed up to
        // then stay closed.
        for (const std::string& other : others)
            if (auto closed = close(app, other); !closed) return closed;
    } else {
        // With `show` false the transient surfaces are left alone, since nothing new appears over
        // them.
        if (show) (void)dismiss_transient(app);
        if (!app.webview(std::string(BACKDROP_LABEL)))
            if (auto made = create_hidden(app, BACKDROP_LABEL, app_url(BACKDROP_PAGE), {}); !made)
                return made;
    }

    // Asks the shell and not the registry, because remember can create an entry that has no web
    // view yet.
    const bool existed = app.webview(std::string(label)).has_value();
    with_registry([&](Surfaces& s) {
        // An existing entry keeps its height, ready flag and anchor. If its page reported a height
        // of 420, opening it again with 300 still uses 420; just the width, flags and order below
        // are renewed.
        auto [it, inserted] = s.try_emplace(std::string(label));
        Surface& entry = it->second;
        if (inserted) {
            entry.label = std::string(label);
            entry.height = height;
        }
        entry.width = width;
        entry.open = show;
        entry.transient = transient;
        // A fresh order on each open puts a reopened surface above those opened before it.
        entry.order = next_order();
    });

    if (!existed) {
        std::string url(page);
        // A page that already has a query, such as "index.html?panel=backdrop", gets
        // "&embedded=1"; one without gets "?embedded=1".
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += "embedded=1";
        std::vector<std::string> scripts{std::string(SURFACE_INIT_SCRIPT)};
        // Added second so that the error listeners are already in place when the extra script
        // runs.
        if (extra_script) scripts.push_back(std::move(*extra_script));
        if (auto made = create_hidden(app, label, app_url(url), std::move(scripts)); !made)
            return made;
    }

    // Placement comes before show, so a reopened surface does not appear at its former position
    // first.
    if (auto placed = layout(app, label); !placed) return placed;

    // False on the first open of a new page, whose ready flag is not set yet; fit_content then
    // does the showing. A page that has already reported in is shown and focused right here.
    const bool shown = with_registry([&](Surfaces& s) {
        auto it = s.find(label);
        return it != s.end() && it->second.open && it->second.ready;
    });
    if (shown) {
        auto view = app.webview(std::string(label));
        if (!view) return failed(detail::no_webview_text(label));
        if (auto visible = view->show(); !visible) return visible;
        if (auto focused = view->focus(); !focused) return focused;
    }
    // Comes last so that the published list and the backdrop reflect the entry as this open left
    // it.
    publish(app);
    return {};
}

Status close(shell::App& app, std::string_view label) {
    if (!app.on_main_thread())
        return on_main(
            app, [&app, label = std::string(label)] { return close(app, label); },
            failed(std::string(MAIN_LOOP_SILENT)));
    // Example: A is anchored in B and B in A. Closing A marks A and closes B, B finds A among its
    // children, and that inner call returns here, so B and then A finish.
    if (t_closing.contains(label)) return {}; // already closing, further up this call
    t_closing.insert(std::string(label));
    // The destructor removes the mark on every way out, early failures included. A mark left
    // behind would turn later closes of this label on this thread into no-ops.
    struct Unmark {
        std::string label;
        ~Unmark() { t_closing.erase(label); }
    } unmark{std::string(label)};

    // Collected as names first: the nested closes lock the registry themselves, and std::mutex
    // cannot be locked twice by one thread.
    auto children = with_registry([&](Surfaces& s) {
        std::vector<std::string> labels;
        for (const auto& [name, entry] : s)
            if (entry.open && entry.anchor && entry.anchor->owner == label) labels.push_back(name);
        return labels;
    });
    for (const std::string& child : children)
        if (auto closed = close(app, child); !closed) return closed;

    // Height, anchor and ready flag stay in the entry, so a later open can place and show the
    // surface without waiting for its page again.
    with_registry([&](Surfaces& s) {
        if (auto it = s.find(label); it != s.end()) it->second.open = false;
    });
    if (auto view = app.webview(std::string(label))) {
        if (auto hidden = view->hide(); !hidden) return hidden;
        view->emit(SURFACE_CLOSED_EVENT, "null");
    }

    if (auto tool = tool_of(label)) tool_window::publish_open(app, *tool, false);
    // Closing "native-popup-a" sets "popup.a.doc" to null.
    if (label.starts_with(POPUP_PREFIX))
        panel_state::set_shared(
            app, "popup." + std::string(label.substr(POPUP_PREFIX.size())) + ".doc", nullptr);
    publish(app);
    return {};
}

Status request_close(shell::App& app, std::string_view label) {
    if (!app.on_main_thread())
        return on_main(
            app, [&app, label = std::string(label)] { return request_close(app, label); },
            failed(std::string(MAIN_LOOP_SILENT)));

    if (label == EDIT_CONFIRM_LABEL) {
        DeleteCancel cancel;
        {
            std::lock_guard lock(g_cancel_mutex);
            // Copied out so the callback runs without the lock; one that called set_delete_cancel
            // would otherwise block on the mutex its own thread holds.
            cancel = g_delete_cancel;
        }
        Status cancelled = cancel ? cancel(app) : close(app, label);
        if (!cancelled) return cancelled;
        (void)focus_active(app);
        return {};
    }
    if ((label == EXPORT_LABEL && hub_busy(app, EXPORT_STATUS_KEY, true)) ||
        (label == UPDATE_LABEL && hub_busy(app, UPDATE_BUSY_KEY, false))) {
        // The refusal is reported as success: callers see no error although the surface stays
        // open, and the user gets the notice.
        panel_state::post_notice_text(app, STILL_IN_PROGRESS);
        return {};
    }

    // Copied before the close and used only when focus_active finds no open, ready surface to take
    // the focus.
    auto owner = with_registry([&](Surfaces& s) -> std::optional<std::string> {
        auto it = s.find(label);
        if (it == s.end() || !it->second.anchor) return std::nullopt;
        return it->second.anchor->owner;
    });
    if (auto closed = close(app, label); !closed) return closed;
    if (focus_active(app)) return {};
    if (owner && owner->starts_with(POPUP_PREFIX))
        if (auto popup = app.webview(*owner)) {
            (void)popup->focus();
            return {};
        }
    // The viewport takes the keyboard when no widget of the window keeps it.
    if (auto window = app.window(std::string(MAIN_WINDOW))) (void)window->clear_focus_widget();
    return {};
}

// The order matters: close needs the entry's web view to hide it and to send the closed event, so
// the entry and the view go afterwards. A label without a web view still loses its entry.
void dispose(shell::App& app, std::string_view label) {
    if (!app.on_main_thread())
        return on_main(app, [&app, label = std::string(label)] { dispose(app, label); });
    (void)close(app, label);
    with_registry([&](Surfaces& s) {
        if (auto it = s.find(label); it != s.end()) s.erase(it);
    });
    auto view = app.webview(std::string(label));
    if (!view) return;
    const bool destroyed = view->destroy().has_value();
    // Only the export page clears its busy flag; without its web view nobody would.
    if (destroyed && label == EXPORT_LABEL)
        panel_state::set_shared(app, EXPORT_STATUS_KEY, panel_state::Json{{"busy", false}});
}

void close_all(shell::App& app) {
    if (!app.on_main_thread()) return on_main(app, [&app] { close_all(app); });
    // A snapshot of the names, since each dispose erases from the map and takes the lock again.
    auto labels = with_registry([](Surfaces& s) {
        std::vector<std::string> all;
        for (const auto& [name, entry] : s) all.push_back(name);
        return all;
    });
    for (const std::string& label : labels) dispose(app, label);
    // Destroyed last, because each close on the way publishes and so syncs the backdrop.
    if (auto backdrop = app.webview(std::string(BACKDROP_LABEL))) (void)backdrop->destroy();
}

void publish(shell::App& app) {
    if (!app.on_main_thread()) return on_main(app, [&app] { publish(app); });
    // The list is built under the lock, but the hub write and the backdrop sync happen after its
    // release; sync_backdrop reads the registry too.
    panel_state::Json list = with_registry([](Surfaces& s) {
        panel_state::Json out = panel_state::Json::array();
        for (const auto& [name, entry] : s)
            out.push_back({{"label", name}, {"open", entry.open}, {"transient", entry.transient}});
        return out;
    });
    panel_state::set_shared(app, SURFACES_KEY, std::move(list));
    sync_backdrop(app);
}

void set_delete_cancel(DeleteCancel cancel) {
    std::lock_guard lock(g_cancel_mutex);
    g_delete_cancel = std::move(cancel);
}

namespace testing {
// Web views and an installed delete cancel are untouched, so a test that needs those gone has to
// clear them itself.
void reset() {
    with_registry([](Surfaces& s) { s.clear(); });
}
} // namespace testing

} // namespace quovix::native_panels
