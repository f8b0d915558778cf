/*
 * Drives the app's child surfaces from opening to dismissal: tool panels, dialogs, an inspection
 * popup, the delete confirmation and the update surface, with two fixtures loaded. run() takes the
 * groups in a fixed order and stops at the first failure, whose text becomes the result; the
 * verification file is written only after the groups have passed. Steps act through scripts
 * evaluated in web views, shared state set or read by key, and direct calls. Main window queries
 * run inside on_main and carry their answer out in an optional or a captured variable. The order
 * matters: fixtures must be ready first, and the state left by the tool rounds is reset before the
 * later groups.
 */
#include "app/native_feedback/surfaces.hpp"

#include "app/native_feedback/artifacts.hpp"
#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "models/native_files/test_documents.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/self_check/synthetic_input.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/tool_window/export_window.hpp"
#include "windows/tool_window/tables_window.hpp"
#include "windows/tool_window/tool_windows.hpp"
#include "windows/tool_window/update_window.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quovix::surfaces_smoke {

using native_feedback::on_main;

// Empty text means the child fits; otherwise the message carries both rectangles. The two
// arguments must be in the same unit, and check_child passes physical pixels for both.
std::string placement_fault(std::string_view label, const shell::Rect& child,
                            const shell::Size& client) {
    // The 100 by 48 minimum rejects a surface that exists but has collapsed. Only the right and
    // bottom edges get 2 pixels of slack: in a client 1120 wide, a child at x 800 with width 322
    // ends at 1122 and passes, while width 323 fails.
    if (child.x >= 0 && child.y >= 0 && child.width >= 100 && child.height >= 48 &&
        child.x + child.width <= client.width + 2 && child.y + child.height <= client.height + 2)
        return {};
    return std::string(label) + " escaped the main client: (" + std::to_string(child.x) + ", " +
           std::to_string(child.y) + ") (" + std::to_string(child.width) + ", " +
           std::to_string(child.height) + ") (" + std::to_string(client.width) + ", " +
           std::to_string(client.height) + ")";
}

std::string closed_early(std::string_view label) {
    return std::string(label) + " closed before it could be checked";
}

// The whole inspection runs in one main-thread call, so the view, its bounds and the client size
// are read together. It serves both as a single check, where the error text is reported, and as a
// wait condition, where a failure only means not yet and the text is dropped.
std::expected<shell::WebView, std::string> check_child(shell::App& app, std::string_view label) {
    // Stays empty when the callable did not run, which keeps "no answer" apart from an answered
    // failure.
    std::optional<std::expected<shell::WebView, std::string>> result;
    const bool ran = on_main(app, [&] {
        result = [&]() -> std::expected<shell::WebView, std::string> {
            const std::string name(label);
            auto view = app.webview(name);
            if (!view) return std::unexpected("Missing child " + name);
            // Two conditions must hold: the view is hosted by the main window, and no window of
            // the app carries the same label. Either one failing means the surface is not a plain
            // child.
            if (view->window_label() != native_renderer::layout::VIEWER_WINDOW ||
                app.window(name).has_value())
                return std::unexpected(name + " is still an independent OS window");
            auto bounds = view->physical_bounds();
            if (!bounds) return std::unexpected(bounds.error());
            auto main = app.window(std::string(native_renderer::layout::VIEWER_WINDOW));
            if (!main) return std::unexpected(std::string(native_renderer::layout::WINDOW_NOT_RUNNING));
            auto client = main->physical_inner_size();
            if (!client) return std::unexpected(client.error());
            if (auto fault = placement_fault(label, *bounds, *client); !fault.empty())
                return std::unexpected(fault);
            return *view;
        }();
    });
    if (!ran || !result) return std::unexpected(std::string("the main thread did not answer"));
    return std::move(*result);
}

} // namespace quovix::surfaces_smoke

namespace quovix::native_feedback {
namespace {

using Status = std::expected<void, std::string>;

namespace api = native_renderer::api;
namespace layout = native_renderer::layout;
using surfaces_smoke::check_child;
using surfaces_smoke::closed_early;

// The name yields both the surface label, so "sun" becomes "native-sun", and the data-native-tool
// value its page must carry. The trigger is a CSS selector looked up in the web view that strip
// names.
struct Tool {
    std::string_view name;
    std::string_view trigger;
    std::string_view strip;
};

// The order here is the order of the run and of the "tools" list in the verification. Markup is
// the one entry opened from the top strip, and its trigger attribute differs from its name.
constexpr Tool TOOLS[] = {
    {"section", "[data-native-section]", layout::TOOLS_STRIP},
    {"clip", "[data-native-clip]", layout::TOOLS_STRIP},
    {"walk", "[data-native-walk]", layout::TOOLS_STRIP},
    {"sun", "[data-sun-open]", layout::TOOLS_STRIP},
    {"points", "[data-native-points-open]", layout::TOOLS_STRIP},
    {"grids", "[data-native-grids-open]", layout::TOOLS_STRIP},
    {"markup", "[data-native-measure]", layout::TOP_STRIP},
};

using Opener = Status (*)(shell::App&);

// Adapts a function with a second parameter to the Opener signature, so that it can stand in the
// dialog table.
Status open_settings(shell::App& app) {
    return renderer_settings::renderer_settings_open(app, std::nullopt);
}

// The label finds the surface; the name only selects the extra steps that dialog_round runs for
// "export".
struct Dialog {
    std::string_view label;
    std::string_view name;
    Opener open;
};

// The delete confirmation is not listed because it has no opener of this shape: deletion() brings
// it up with a request sent from the top strip.
const Dialog DIALOGS[] = {
    {"native-settings", "settings", &open_settings},
    {"native-tables", "tables", &tables_window::tables_window_open},
    {"native-export", "export", &export_window::export_window_open},
};

// Dispatched inside the child's own page, so it exercises the page's key handling. The native
// route is tried separately in outside_escape_resize.
constexpr std::string_view ESCAPE =
    "window.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true}));";
constexpr std::string_view OUTSIDE_CLICK =
    "document.body.dispatchEvent(new PointerEvent('pointerdown',{bubbles:true,clientX:1,clientY:1}));";

// js_string turns the selector into a script literal, so the quotes and brackets of a selector
// cannot break the surrounding script.
std::string query(std::string_view selector) {
    return "document.querySelector(" + js_string(selector) + ")";
}

// Does nothing when no element matches. A missing element therefore raises no script error and
// shows up only when the next wait fails.
std::string focus_click(std::string_view selector) {
    return "(function(){var e=" + query(selector) + ";if(e){e.focus();e.click();}})();";
}

// Both halves are needed: the panel bookkeeping must say open, and a web view with that label must
// be found.
bool surface_open(shell::App& app, std::string_view label) {
    return native_panels::is_open(label) && find_webview(app, label).has_value();
}

// The surface's web view right after a wait saw it open.
std::expected<shell::WebView, std::string> view_of(shell::App& app, std::string_view label) {
    // The surface may vanish between the wait and this lookup, so an absent view becomes an error
    // instead of being dereferenced.
    auto view = find_webview(app, label);
    if (!view) return std::unexpected(closed_early(label));
    return *view;
}

// The two ready models are the release fixture and the point cloud that run() opens. The match is
// exact, so a further model already loaded would keep this false.
bool ready_fixtures() {
    auto tools = api::inspect_tools();
    if (!tools || !*tools || !(*tools)->is_object()) return false;
    const auto& r = **tools;
    const auto is = [&](const char* key, std::int64_t want) {
        // An absent key or a value that is not an integer counts as no match and does not throw,
        // because this is polled while loading is under way.
        const auto f = r.find(key);
        return f != r.end() && f->is_number_integer() && f->get<std::int64_t>() == want;
    };
    return is("readyModels", 2) && is("pendingLoads", 0);
}

// Null stands for a non-object, an absent key and a stored null alike. Callers can compare the
// result directly: a missing flag is unequal to true and so fails the check.
Json field(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto f = value.find(key);
    return f == value.end() ? Json(nullptr) : *f;
}

// Opens the tool by its trigger, hides it with Escape, reopens it by a direct call and hides it
// with its close button, so two ways in and two ways out are covered. The name joins done only
// after the last step. The panel ends closed, but tools such as Section stay enabled; reset_tools
// clears that afterwards.
CheckResult tool_round(shell::App& app, const Tool& tool, std::vector<std::string>& done) {
    const std::string label = "native-" + std::string(tool.name);
    auto strip = find_webview(app, tool.strip);
    if (!strip) return std::unexpected(closed_early(tool.strip));
    // This must hold before the click, since a disabled button ignores click() and the failure
    // would surface only later as a panel that never opened.
    if (auto r = dom(app, *strip, "tool trigger is available",
                     "(function(){var e=" + query(tool.trigger) + ";return !!e&&!e.disabled;})()");
        !r)
        return r;
    if (auto r = evaluate(app, *strip, focus_click(tool.trigger)); !r) return r;
    if (auto r = wait("tool surface opened", [&] { return surface_open(app, label); }); !r) return r;
    auto view = view_of(app, label);
    if (!view) return std::unexpected(view.error());
    const std::string own = "[data-native-tool=" + js_string(tool.name) + "]";
    // An open surface may not have drawn its page yet. The close button is required here because
    // the end of the round clicks it.
    if (auto r = dom(app, *view, "tool hydrated",
                     "!!" + query(own) + "&&!!" + query("[data-surface-close]"));
        !r)
        return r;
    if (auto r = wait("tool fitted inside client",
                      [&] { return native_panels::is_ready(label) && check_child(app, label).has_value(); });
        !r)
        return r;
    // Assigning a value from script fires no event by itself, so the input event is dispatched by
    // hand. The 62 is then a marker, looked for in shared state now and in the slider after
    // reopening.
    if (tool.name == "section") {
        if (auto r = evaluate(app, *view,
                              "(function(){var i=" + query("input[type=range]") +
                                  ";if(!i)return;i.value='62';"
                                  "i.dispatchEvent(new Event('input',{bubbles:true}));})();");
            !r)
            return r;
        // Reads the shared document and not the slider, which shows that the value left the page.
        // An absent position reads as null, fails is_number and counts as not yet.
        if (auto r = wait("section input committed",
                          [&] {
                              const Json p = field(doc(app, "native.tools"), "position");
                              return p.is_number() && std::abs(p.get<double>() - 62.0) <= 0.01;
                          });
            !r)
            return r;
    }
    if (auto r = evaluate(app, *view, std::string(ESCAPE)); !r) return r;
    if (auto r = wait("Escape hides child surface", [&] { return !native_panels::is_open(label); }); !r)
        return r;
    // Hiding a panel must leave its tool switched on. Section and Clip keep that in
    // "native.tools", Measurements in the separate key "precise"; a missing value fails as well.
    if (tool.name == "section" && field(doc(app, "native.tools"), "sectionEnabled") != Json(true))
        return std::unexpected(std::string("Dismissing Section disabled the tool"));
    if (tool.name == "clip" && field(doc(app, "native.tools"), "clipEnabled") != Json(true))
        return std::unexpected(std::string("Dismissing Clip disabled the tool"));
    if (tool.name == "markup" && doc(app, "precise") != Json(true))
        return std::unexpected(std::string("Dismissing Measurements disabled input"));
    if (auto r = tool_window::native_tool_window_open(app, tool.name); !r) return r;
    if (auto r = wait("child reopens", [&] { return surface_open(app, label); }); !r) return r;
    // The view is fetched again because the one held from before the dismissal need not be the one
    // now showing.
    view = view_of(app, label);
    if (!view) return std::unexpected(view.error());
    if (tool.name == "section") {
        if (auto r = dom(app, *view, "section value survives dismissal",
                         "(function(){var i=" + query("input[type=range]") +
                             ";return !!i&&Number(i.value)===62;})()");
            !r)
            return r;
    }
    if (auto r = evaluate(app, *view, focus_click("[data-surface-close]")); !r) return r;
    if (auto r = wait("close button hides child", [&] { return !native_panels::is_open(label); }); !r)
        return r;
    done.emplace_back(tool.name);
    return {};
}

// Edits copies of the current documents, so that members such as the section position survive. A
// document that is not an object is left alone, which avoids storing a partial one; "precise" is a
// plain boolean and is written outright.
void reset_tools(shell::App& app) {
    Json tools = doc(app, "native.tools");
    if (tools.is_object()) {
        tools["sectionEnabled"] = false;
        tools["clipEnabled"] = false;
        panel_state::set_shared(app, "native.tools", std::move(tools));
    }
    panel_state::set_shared(app, "precise", Json(false));
    Json walk = doc(app, "walk");
    if (walk.is_object()) {
        walk["active"] = false;
        panel_state::set_shared(app, "walk", std::move(walk));
    }
}

// Returns once the surface is open, which does not yet mean fitted or drawn. A caller that depends
// on placement must wait for check_child itself.
CheckResult open_tool(shell::App& app, std::string_view tool) {
    if (auto r = tool_window::native_tool_window_open(app, tool); !r) return r;
    const std::string label = "native-" + std::string(tool);
    return wait("child reopens", [&] { return surface_open(app, label); });
}

// The result is in physical pixels, while resize_main takes logical ones; a caller that puts a
// size back has to convert it.
std::expected<shell::Size, std::string> client_size(shell::App& app) {
    std::optional<std::expected<shell::Size, std::string>> got;
    if (!on_main(app, [&] {
            auto main = app.window(std::string(layout::VIEWER_WINDOW));
            if (!main) got = std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            else got = main->physical_inner_size();
        }) || !got)
        return std::unexpected(std::string("the main thread did not answer"));
    return std::move(*got);
}

Status resize_main(shell::App& app, shell::Size logical) {
    std::optional<Status> got;
    if (!on_main(app, [&] {
            auto main = app.window(std::string(layout::VIEWER_WINDOW));
            if (!main) got = std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            else got = main->set_size(logical);
        }) || !got)
        return std::unexpected(std::string("the main thread did not answer"));
    return *got;
}

std::expected<int, std::string> main_scale(shell::App& app) {
    std::optional<std::expected<int, std::string>> got;
    if (!on_main(app, [&] {
            auto main = app.window(std::string(layout::VIEWER_WINDOW));
            if (!main) got = std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            else got = main->scale_factor();
        }) || !got)
        return std::unexpected(std::string("the main thread did not answer"));
    return *got;
}

// Three parts, each opening its own panel: a press outside, Escape through native input, and a
// resize of the main window with a panel showing.
CheckResult outside_escape_resize(shell::App& app) {
    if (auto r = open_tool(app, "points"); !r) return r;
    auto tools = find_webview(app, layout::TOOLS_STRIP);
    if (!tools) return std::unexpected(std::string("Toolbar missing"));
    // The press is dispatched in the toolbar's page, a different web view from the panel, so it
    // counts as outside wherever it lands.
    if (auto r = evaluate(app, *tools, std::string(OUTSIDE_CLICK)); !r) return r;
    if (auto r = wait("outside pointer closes panel", [&] { return !native_panels::is_open("native-points"); });
        !r)
        return r;
    if (auto r = open_tool(app, "points"); !r) return r;
    if (auto r = native_renderer::synthetic::surface_input_smoke(true); !r) return r;
    if (auto r = wait("native Escape hides surface without stopping renderer",
                      [&] { return !native_panels::is_open("native-points"); });
        !r)
        return r;
    if (auto r = open_tool(app, "section"); !r) return r;
    auto before = client_size(app);
    if (!before) return std::unexpected(before.error());
    if (auto r = resize_main(app, {1120, 720}); !r) return r;
    // The condition measures the panel against the current client size on each try, so it allows
    // for a panel that is refitted some time after the resize.
    if (auto r = wait("surface follows resized client",
                      [&] { return check_child(app, "native-section").has_value(); });
        !r)
        return r;
    auto scale = main_scale(app);
    if (!scale) return std::unexpected(scale.error());
    // Guards the division: a scale of zero or below counts as 1. At scale 2, a client measured as
    // 2560 by 1440 is put back by asking for 1280 by 720.
    const int s = *scale > 0 ? *scale : 1;
    if (auto r = resize_main(app, {before->width / s, before->height / s}); !r) return r;
    return native_panels::close(app, "native-section");
}

// Unlike a tool panel, a dialog must also register as modal while it is open, and it is dismissed
// once, by its close button.
CheckResult dialog_round(shell::App& app, const Dialog& dialog) {
    if (auto r = dialog.open(app); !r) return r;
    if (auto r = wait("dialog child is fitted", [&] { return check_child(app, dialog.label).has_value(); });
        !r)
        return r;
    auto view = view_of(app, dialog.label);
    if (!view) return std::unexpected(view.error());
    // The condition has a side effect: each evaluation first stores a snapshot of the page under
    // "feedback.surfaceDebug" and then returns the real test. Text is cut to the first 6000
    // characters and markup to the last 6000, which bounds the size of the failure message.
    const std::string debug =
        "(function(){var b=document.body;window.__QUOVIX_IPC__.invoke('shared_state_set',{key:"
        "'feedback.surfaceDebug',value:{url:String(location.href),"
        "embedded:typeof window.__QUOVIX_EMBEDDED_SURFACE__!=='undefined',"
        "text:b?b.innerText.slice(0,6000):'',html:b?b.innerHTML.slice(-6000):'',"
        "errors:window.__quovixSurfaceErrors||[]}});"
        "return !!document.querySelector('[data-native-surface] [data-surface-close]');})()";
    // Appends the last stored snapshot to the error, so a dialog that never became ready can be
    // diagnosed from the result text alone.
    if (auto r = dom(app, *view, "dialog frame ready", debug); !r)
        return std::unexpected(r.error() + "; " + doc(app, "feedback.surfaceDebug").dump());
    if (!native_panels::has_modal())
        return std::unexpected(std::string("Dialog has no in-app modal state"));
    if (auto r = native_renderer::synthetic::surface_input_smoke(false); !r) return r;
    if (dialog.name == "export") {
        if (auto r = dom(app, *view, "export model replicas ready",
                         "(function(){var e=" + query("[data-native-export]") +
                             ";return !!e&&e.dataset.ready==='true';})()");
            !r)
            return r;
        // The busy state is simulated through shared state, and no export is started here. A
        // refused close is expected to return without an error and leave the dialog open, so the
        // refusal is judged by is_open.
        panel_state::set_shared(app, "export.window.status", Json{{"busy", true}});
        if (auto r = native_panels::request_close(app, dialog.label); !r) return r;
        // Sampled while the flag is still set. The flag is then cleared before the verdict,
        // because the close button below has to be able to dismiss the dialog.
        const bool kept = native_panels::is_open(dialog.label);
        panel_state::set_shared(app, "export.window.status", Json{{"busy", false}});
        if (!kept) return std::unexpected(std::string("Busy export was dismissed"));
    }
    if (auto r = evaluate(app, *view, focus_click("[data-surface-close]")); !r) return r;
    return wait("dialog close is scoped", [&] { return !native_panels::is_open(dialog.label); });
}

// The full label of a popup is not known beforehand, so it is found by prefix. Testing is_open
// skips popups that exist but are hidden. No answer from the main thread also gives nullopt, which
// the calling wait treats as not yet.
std::optional<std::string> open_popup(shell::App& app) {
    std::vector<std::string> labels;
    if (!on_main(app, [&] { labels = app.webview_labels(); })) return std::nullopt;
    for (const auto& label : labels)
        if (label.starts_with("native-popup-") && native_panels::is_open(label)) return label;
    return std::nullopt;
}

// Replaces the whole selection document, so an earlier multiple or group selection cannot remain
// beside element 100.
void select_hundred(shell::App& app) {
    panel_state::set_shared(app, "selection",
                            Json{{"selectedId", 100},
                                 {"multi", Json::array()},
                                 {"groupIds", Json::array()},
                                 {"frameSeq", 0},
                                 {"selectedFileModelId", nullptr}});
}

// The filter panel has to be docked and an element selected before the Explain button is waited
// for, which is why both states are set first.
CheckResult inspection(shell::App& app) {
    logging::info(LOG_TARGET, "native surface smoke: inspection");
    auto left = find_webview(app, layout::LEFT_WEBVIEW);
    if (!left) return std::unexpected(std::string("Left panel missing"));
    panel_state::set_shared(app, "dock.left", Json("filter"));
    select_hundred(app);
    if (auto r = dom(app, *left, "filter Explain ready",
                     "(function(){var e=" + query("[data-native-filter-explain]") +
                         ";return !!e&&!e.disabled;})()");
        !r)
        return r;
    if (auto r = evaluate(app, *left, focus_click("[data-native-filter-explain]")); !r) return r;
    std::string popup;
    // The condition also hands the label out through popup, so popup is filled whenever this wait
    // succeeds, and the later steps rely on it.
    if (auto r = wait("inspection in-app popup",
                      [&] {
                          auto found = open_popup(app);
                          if (found) popup = *found;
                          return found.has_value();
                      });
        !r)
        return r;
    auto view = view_of(app, popup);
    if (!view) return std::unexpected(view.error());
    if (auto r = dom(app, *view, "inspection content ready",
                     "!!" + query("[data-native-popup=inspection]") + "&&!!" + query("[data-surface-close]"));
        !r)
        return r;
    if (auto child = check_child(app, popup); !child) return std::unexpected(child.error());
    if (auto r = evaluate(app, *view, std::string(ESCAPE)); !r) return r;
    return wait("inspection dismisses", [&] { return !native_panels::is_open(popup); });
}

// Covers only the cancelled path: the confirmation is requested, dismissed with Escape, and the
// edit record must still be empty.
CheckResult deletion(shell::App& app) {
    logging::info(LOG_TARGET, "native surface smoke: deletion");
    auto top = find_webview(app, layout::TOP_STRIP);
    if (!top) return std::unexpected(std::string("Top missing"));
    // The id is passed explicitly, so this step does not depend on the selection made by the
    // inspection group.
    if (auto r = evaluate(app, *top,
                          "window.__QUOVIX_IPC__.invoke('native_delete_request',{ids:[100]});");
        !r)
        return r;
    constexpr std::string_view CONFIRM = "native-edit-confirm";
    if (auto r = wait("delete confirmation child via IPC", [&] { return check_child(app, CONFIRM).has_value(); });
        !r)
        return r;
    auto view = view_of(app, CONFIRM);
    if (!view) return std::unexpected(view.error());
    if (auto r = dom(app, *view, "delete dialog ready", "!!" + query("[data-confirm-delete]")); !r)
        return r;
    if (auto r = evaluate(app, *view, std::string(ESCAPE)); !r) return r;
    if (auto r = wait("delete cancellation hides dialog", [&] { return !native_panels::is_open(CONFIRM); });
        !r)
        return r;
    // An empty array is required, not merely the absence of deletions: a missing document or key
    // reads as null and fails too.
    const Json deleted = field(doc(app, "native.edits"), "deleted");
    if (!deleted.is_array() || !deleted.empty())
        return std::unexpected(std::string("Closing confirmation deleted an element"));
    return {};
}

// The opener must create the child but keep it hidden. The page then asks to be shown through IPC,
// and this hidden start is why view_of and its "closed early" error are not used.
CheckResult update_host(shell::App& app) {
    logging::info(LOG_TARGET, "native surface smoke: update host");
    constexpr std::string_view UPDATE = update_window::LABEL;
    if (auto r = update_window::update_window_open(app, true); !r) return r;
    auto view = find_webview(app, UPDATE);
    if (!view) return std::unexpected(std::string("Hidden update child missing"));
    if (native_panels::is_open(UPDATE))
        return std::unexpected(std::string("Update checker opened without an available update"));
    if (auto r = evaluate(app, *view, "window.__QUOVIX_IPC__.invoke('native_surface_show',{});"); !r)
        return r;
    if (auto r = wait("update child shown through IPC", [&] { return native_panels::is_open(UPDATE); }); !r)
        return r;
    if (auto child = check_child(app, UPDATE); !child) return std::unexpected(child.error());
    // Same pattern as the busy export: set the flag, request a close, sample is_open, clear the
    // flag, then judge. Clearing it first lets the final close request through.
    panel_state::set_shared(app, "update.surface.busy", Json(true));
    if (auto r = native_panels::request_close(app, UPDATE); !r) return r;
    const bool kept = native_panels::is_open(UPDATE);
    panel_state::set_shared(app, "update.surface.busy", Json(false));
    if (!kept) return std::unexpected(std::string("Busy update host was dismissed"));
    return native_panels::request_close(app, UPDATE);
}

CheckResult run(shell::App& app) {
    auto dir = artifact_dir(SURFACES_DIR_REQUIRED);
    if (!dir) return std::unexpected(dir.error());
    const auto cloud = *dir / "cloud.xyz";
    // Three points, one per line as x, y and z, make the smallest cloud that spans a plane. The
    // file goes into the artifact directory, so that directory must be resolved first.
    if (auto r = write_file(cloud, "0 0 0\n1 0 0\n0 1 0\n"); !r) return r;
    const std::string fixture = native_files::release_fixture_path();
    // The check opens both as the user would, so they are the user's paths.
    PathRegistry::global().record(fixture, PathSource::opened);
    PathRegistry::global().record(cloud, PathSource::opened);
    if (auto opened = native_files::open_request(app, {fixture, cloud.string()}, false, {}); !opened)
        return std::unexpected(opened.error());
    if (auto r = wait("surface fixtures ready", [] { return ready_fixtures(); }); !r) return r;
    // Stays false when the main thread does not answer, so both cases end in the same error.
    bool have_main = false;
    if (!on_main(app, [&] { have_main = app.window(std::string(layout::VIEWER_WINDOW)).has_value(); }) ||
        !have_main)
        return std::unexpected(std::string("Native main missing"));
    if (!find_webview(app, layout::TOOLS_STRIP)) return std::unexpected(std::string("Toolbar missing"));
    if (!find_webview(app, layout::TOP_STRIP)) return std::unexpected(std::string("Top missing"));

    std::vector<std::string> done;
    for (const auto& tool : TOOLS)
        if (auto r = tool_round(app, tool, done); !r) return r;
    // The rounds require Section, Clip and measuring to stay on after dismissal, so they are still
    // on here and must be switched off before the next groups.
    reset_tools(app);
    if (auto r = outside_escape_resize(app); !r) return r;
    for (const auto& dialog : DIALOGS)
        if (auto r = dialog_round(app, dialog); !r) return r;
    if (auto r = inspection(app); !r) return r;
    if (auto r = deletion(app); !r) return r;
    if (auto r = update_host(app); !r) return r;

    logging::info(LOG_TARGET, "native surface smoke: final ownership");
    std::vector<std::string> windows;
    if (!on_main(app, [&] { windows = app.window_labels(); }))
        return std::unexpected(std::string("the main thread did not answer"));
    // With the work done, no window other than the main one may carry the "native-" prefix. The
    // main window is excepted by label, so it passes whatever its own label begins with.
    for (const auto& label : windows)
        if (label.starts_with("native-") && label != layout::VIEWER_WINDOW)
            return std::unexpected(std::string("An auxiliary OS window remains"));

    // The flags are constants because this point is reached only when the groups above succeeded;
    // just "tools" is collected during the run. "delete" is listed among the dialogs although
    // deletion() covers it, outside the DIALOGS table.
    Json verification = {
        {"childWebviewsOnly", true},
        {"dialogs", {"settings", "tables", "export", "delete"}},
        {"escapeCloseOutside", true},
        {"exportBusyGuard", true},
        {"filterInspection", true},
        {"parentResize", true},
        {"passed", true},
        {"statePreserved", true},
        {"tools", done},
        {"updateDownload", false},
        {"updateHost", true},
    };
    if (auto r = write_verification(*dir, verification); !r) return r;
    // Only the exact value "1" turns the preview on; the Section panel is then left open at the
    // end, and a failure to open it fails the check even though the verification is already
    // written. The name is copied to a std::string because getenv needs a terminated string.
    const char* preview = std::getenv(std::string(SURFACES_PREVIEW_ENV).c_str());
    if (preview && std::string_view(preview) == "1") return open_tool(app, "section");
    return {};
}

} // namespace

CheckResult surfaces_smoke(shell::App& app) {
    return run(app);
}

} // namespace quovix::native_feedback
