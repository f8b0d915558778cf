/*
 * Opens a generated grid file twice as a federation and works the grid picker through its toolbar
 * button, its check boxes and the Escape key. Page scripts do the clicking, while the results are
 * read from the renderer's grid report, the hub's documents and the physical bounds of the web
 * views. The pure decisions stand in the grids namespace, and window and web view state is read on
 * the main thread through read_main. The order in run matters: each stage relies on the picker,
 * the checked boxes and the model visibility left by the one before. The verification record is
 * written only when every stage has passed.
 */
#include "app/native_feedback/grids.hpp"

#include "app/native_feedback/artifacts.hpp"
#include "app/native_feedback/grids_fixture.hpp"
#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_files/open_queue.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "windows/native_panels/surfaces.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quovix::native_feedback {
namespace grids {

// A null or half-filled document gives nothing, which lets run tell a cleared key from the page's
// answer. The numbers stay in the page's own pixels, unscaled and relative to the tools strip.
std::optional<Anchor> anchor_of(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto right = value.find("right");
    const auto bottom = value.find("bottom");
    if (right == value.end() || bottom == value.end()) return std::nullopt;
    if (!right->is_number() || !bottom->is_number()) return std::nullopt;
    return Anchor{right->get<double>(), bottom->get<double>()};
}

// The picker's right edge should meet the button's right edge, with its top 6 logical pixels below
// the button. The anchor is scaled before the strip's physical origin is added. With anchor (300,
// 40), strip at (1000, 100), scale 1.5, picker 420 wide and window 1920 wide, right is 450 + 1000
// = 1450, inside 432 to 1908, and top is 1.5 * 46 + 100 = 169.
Edges expected_edges(const Anchor& anchor, double tools_x, double tools_y, double scale,
                     double picker_width, double window_width) {
    // The lower bound keeps the picker's left edge 8 logical pixels inside the window, the upper
    // one its right edge. At scale 1 a 420 wide picker in a 400 wide window has bounds 428 and
    // 392; 428 wins, which puts the left edge at 8.
    const double low = picker_width + 8.0 * scale;
    const double high = window_width - 8.0 * scale;
    // A window narrower than the picker leaves no room at all; the left bound wins then rather
    // than an undefined clamp.
    const double right = std::max(low, std::min(anchor.right * scale + tools_x, high));
    return Edges{right, scale * (anchor.bottom + 6.0) + tools_y};
}

// Positions may be off by 2 physical pixels, while the width limit is in logical ones. A 420 wide
// picker at x 1030 and scale 1.5 ends at 1450 and is 280 logical pixels wide, so it passes. The
// scale test comes before the division it protects.
bool aligned(const Edges& edges, double x, double y, double width, double scale) {
    return std::abs(y - edges.top) <= 2.0 && std::abs(x + width - edges.right) <= 2.0 &&
           scale > 0 && width / scale <= 281.0;
}

// Leaving labels out skips that count altogether. A missing report, a missing key or a number that
// is not an integer counts as a mismatch, not as zero, so a check for 0 cannot pass on an empty
// answer.
bool overlay_is(const Json* report, std::int64_t vertices, std::optional<std::int64_t> labels) {
    if (!report || !report->is_object()) return false;
    const auto count_is = [&](const char* key, std::int64_t want) {
        const auto found = report->find(key);
        return found != report->end() && found->is_number_integer() &&
               found->get<std::int64_t>() == want;
    };
    return count_is("vertices", vertices) && (!labels || count_is("labels", *labels));
}

} // namespace grids

namespace {

namespace api = native_renderer::api;
namespace layout = native_renderer::layout;
using namespace std::chrono_literals;

constexpr std::string_view BUTTON = "[data-native-grids-open]";

// The renderer's grid report at this moment; nothing when it could not be read.
std::optional<Json> overlay() {
    // The call can fail or succeed with an empty reply; both become nothing here.
    auto report = api::inspect_grids();
    if (!report || !*report) return std::nullopt;
    return **report;
}

CheckResult wait_overlay(std::string_view label, std::int64_t vertices,
                         std::optional<std::int64_t> labels) {
    return wait(label, [&] {
        const auto report = overlay();
        return grids::overlay_is(report ? &*report : nullptr, vertices, labels);
    });
}

// The count must match exactly, so a model left over from before fails this as surely as one still
// missing.
bool ready_models(std::int64_t want) {
    auto tools = api::inspect_tools();
    if (!tools || !*tools || !(*tools)->is_object()) return false;
    const auto ready = (*tools)->find("readyModels");
    return ready != (*tools)->end() && ready->is_number_integer() &&
           ready->get<std::int64_t>() == want;
}

// The picker's surface and web view are both there.
bool picker_open(shell::App& app) {
    // Since both are needed for open, a wait for the opposite ends as soon as either one is gone.
    return native_panels::is_open(GRIDS_SURFACE) && find_webview(app, GRIDS_SURFACE).has_value();
}

// A separate OS window under the picker's label.
bool own_window(shell::App& app) {
    // Starts as true and stays so when the main thread does not answer: callers treat a window as
    // the failure, so silence must not pass for its absence.
    bool found = true;
    if (!on_main(app, [&] { found = app.window(std::string(GRIDS_SURFACE)).has_value(); }))
        return true;
    return found;
}

// Reads what the shell knows of windows and web views on the main thread.
template <class T>
std::expected<T, std::string> read_main(shell::App& app, std::function<std::expected<T, std::string>()> fn) {
    // The optional tells a callback that never ran from one that ran and returned an error, and
    // the latter is passed on as it is.
    std::optional<std::expected<T, std::string>> got;
    if (!on_main(app, [&] { got = fn(); }) || !got)
        return std::unexpected(std::string("the main thread did not answer"));
    return std::move(*got);
}

// Builds a JavaScript expression, not a statement, so callers can append to it. The extra text
// joins the selector directly: ":checked" gives "[data-native-grids] input:checked".
std::string inputs(std::string_view extra = "") {
    return "document.querySelectorAll(" + js_string(std::string("[data-native-grids] input") +
                                                    std::string(extra)) + ")";
}

// Does nothing when the selector finds no element; the wait that follows the click is what
// notices.
std::string click(std::string_view selector) {
    return "(function(){var b=document.querySelector(" + js_string(selector) +
           ");if(b)b.click();})();";
}

// The group the grid button sits in shares the web toolbar's look: three buttons of one size,
// rounded corners, and no border of the button's own.
std::string shared_group_condition() {
    // Sizes are compared with the grid button's own rectangle. The two limits differ: a width off
    // by exactly 1 pixel still passes, a height off by exactly 1 does not.
    return "(function(){var b=document.querySelector(" + js_string(BUTTON) +
           ");if(!b)return false;var g=b.closest('[data-viewport-display-tools].canvas-btn-group');"
           "if(!g||!g.querySelector('[data-sun-open]'))return false;"
           "var all=g.querySelectorAll('button');if(all.length!==3)return false;"
           "var r=b.getBoundingClientRect();"
           "for(var i=0;i<all.length;i++){var q=all[i].getBoundingClientRect();"
           "if(Math.abs(q.width-r.width)>1||Math.abs(q.height-r.height)>=1)return false;}"
           "if(!(parseFloat(getComputedStyle(g).borderTopLeftRadius)>0))return false;"
           "return getComputedStyle(b).borderTopStyle==='none';})()";
}

// In physical pixels, measured from the main window's inner corner for a child web view, which is
// why a window move leaves them unchanged.
struct Placement {
    double x = 0, y = 0, width = 0, height = 0;
};

// The view is looked up by label at every call, so a poll sees a closed view as an error and reads
// no stale handle.
std::expected<Placement, std::string> bounds_of(shell::App& app, std::string_view label) {
    return read_main<Placement>(app, [&]() -> std::expected<Placement, std::string> {
        auto view = app.webview(std::string(label));
        if (!view) return std::unexpected("web view " + std::string(label) + " is gone");
        auto r = view->physical_bounds();
        if (!r) return std::unexpected(r.error());
        return Placement{double(r->x), double(r->y), double(r->width), double(r->height)};
    });
}

// The scale turns logical into physical pixels; the width is the inner width in physical ones.
struct MainWindow {
    double scale = 1;
    double width = 0;
};

std::expected<MainWindow, std::string> main_window(shell::App& app) {
    return read_main<MainWindow>(app, [&]() -> std::expected<MainWindow, std::string> {
        auto window = app.window(std::string(layout::VIEWER_WINDOW));
        if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        auto scale = window->scale_factor();
        if (!scale) return std::unexpected(scale.error());
        auto size = window->physical_inner_size();
        if (!size) return std::unexpected(size.error());
        return MainWindow{double(*scale), double(size->width)};
    });
}

// A child web view travels with its window: moved by 20 px, the main window keeps the picker
// where it was inside it. A maximised window is not moved.
CheckResult follows_main_window(shell::App& app) {
    auto noted = bounds_of(app, GRIDS_SURFACE);
    if (!noted) return std::unexpected(noted.error());
    // Three outcomes: an error, nothing for a maximised window, or the position from before the
    // move, which is needed to put the window back.
    auto outer = read_main<std::optional<std::pair<int, int>>>(
        app, [&]() -> std::expected<std::optional<std::pair<int, int>>, std::string> {
            auto window = app.window(std::string(layout::VIEWER_WINDOW));
            if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
            auto maximised = window->maximised();
            if (!maximised) return std::unexpected(maximised.error());
            if (*maximised) return std::nullopt;
            auto at = window->position();
            if (!at) return std::unexpected(at.error());
            if (auto moved = window->move_to(at->first + 20, at->second + 20); !moved)
                return std::unexpected(moved.error());
            return *at;
        });
    if (!outer) return std::unexpected(outer.error());
    if (!*outer) return {};
    if (auto r = wait("grid popup follows main window",
                      [&] {
                          // Child bounds are relative to the window, so following it means hardly
                          // any change. A picker that stayed where it was on the screen would be
                          // some 20 pixels off, well beyond the limit of 3.
                          auto b = bounds_of(app, GRIDS_SURFACE);
                          return b && std::abs(b->x - noted->x) < 3 && std::abs(b->y - noted->y) < 3;
                      });
        !r)
        return r;
    const auto [x, y] = **outer;
    auto back = read_main<bool>(app, [&]() -> std::expected<bool, std::string> {
        auto window = app.window(std::string(layout::VIEWER_WINDOW));
        if (!window) return std::unexpected(std::string(layout::WINDOW_NOT_RUNNING));
        if (auto moved = window->move_to(x, y); !moved) return std::unexpected(moved.error());
        return true;
    });
    if (!back) return std::unexpected(back.error());
    return {};
}

CheckResult run(shell::App& app) {
    auto dir = artifact_dir(GRIDS_DIR_REQUIRED);
    if (!dir) return std::unexpected(dir.error());
    const auto fixture = *dir / "grids.ifc";
    if (auto written = write_file(fixture, grid_fixture_text()); !written) return written;

    // The check opens the file as a user would, so it is a path the user chose.
    PathRegistry::global().record(fixture, PathSource::opened);
    const std::string path = fixture.string();
    // The same path is given twice on purpose: one small fixture yields two models, which the
    // stages below show and hide separately.
    if (auto opened = native_files::open_request(app, {path, path}, false, {}); !opened)
        return std::unexpected(opened.error());
    if (auto r = wait("grid fixture federation ready", [] { return ready_models(2); }); !r) return r;

    auto tools = find_webview(app, layout::TOOLS_STRIP);
    if (!tools) return std::unexpected(std::string("tools missing"));
    if (auto r = dom(app, *tools, "grid toolbar button",
                     "document.querySelector(" + js_string(BUTTON) + ")");
        !r)
        return r;
    if (auto r = dom(app, *tools, "grid button uses shared web group styling",
                     shared_group_condition());
        !r)
        return r;
    if (auto r = evaluate(app, *tools, click(BUTTON)); !r) return r;
    if (auto r = dom(app, *tools, "opened grid picker activates toolbar icon",
                     "(function(){var b=document.querySelector(" + js_string(BUTTON) +
                         ");return !!b&&b.getAttribute('aria-pressed')==='true';})()");
        !r)
        return r;
    if (auto r = wait("grid tool window", [&] { return picker_open(app); }); !r) return r;
    auto picker = find_webview(app, GRIDS_SURFACE);
    if (!picker) return std::unexpected(std::string("grids view missing"));
    // Four boxes are two levels for each of the two loaded copies.
    if (auto r = dom(app, *picker, "both models and levels extracted via sparse native store",
                     inputs() + ".length===4");
        !r)
        return r;
    if (!open_surface(app, GRIDS_SURFACE)) return std::unexpected(std::string("grid popup missing"));
    if (auto r = wait("grid popup fitted",
                      [&] {
                          auto b = bounds_of(app, GRIDS_SURFACE);
                          return b && b->height > 48.0;
                      });
        !r)
        return r;

    // A vanished view gives an empty label, which differs from the main window's and so fails the
    // comparison below.
    auto parent = read_main<std::string>(app, [&]() -> std::expected<std::string, std::string> {
        auto view = app.webview(std::string(GRIDS_SURFACE));
        return view ? view->window_label() : std::string();
    });
    if (!parent || *parent != layout::VIEWER_WINDOW || own_window(app))
        return std::unexpected(std::string("Grids must be a child WebView"));

    // The button's rectangle as the page lays it out, handed over through the hub.
    panel_state::set_shared(app, GRID_ANCHOR_KEY, Json(nullptr));
    if (auto r = evaluate(app, *tools,
                          "(function(){var b=document.querySelector(" + js_string(BUTTON) +
                              ");if(!b)return;var r=b.getBoundingClientRect();"
                              "window.__QUOVIX_IPC__.invoke('shared_state_set',{key:" +
                              js_string(GRID_ANCHOR_KEY) +
                              ",value:{right:r.right,bottom:r.bottom}});})();");
        !r)
        return r;
    // The key was set to null before the script ran, so a rectangle stored earlier cannot end this
    // wait.
    if (auto r = wait("grid trigger rectangle",
                      [&] { return grids::anchor_of(doc(app, GRID_ANCHOR_KEY)).has_value(); });
        !r)
        return r;
    // Read afresh, since the document may have changed after the poll that ended the wait; hence a
    // second test of the same thing.
    const auto anchor = grids::anchor_of(doc(app, GRID_ANCHOR_KEY));
    if (!anchor) return std::unexpected(std::string("grid trigger rectangle changed"));
    auto strip = bounds_of(app, layout::TOOLS_STRIP);
    if (!strip) return std::unexpected(strip.error());
    auto window = main_window(app);
    if (!window) return std::unexpected(window.error());
    if (auto r = wait("grid popup aligned with trigger after layout settles",
                      [&] {
                          // The picker's bounds are taken anew in each poll because its width goes
                          // into the expected edges and may still be settling. The strip and
                          // window measures are read once, before the wait.
                          auto b = bounds_of(app, GRIDS_SURFACE);
                          if (!b) return false;
                          const auto edges = grids::expected_edges(*anchor, strip->x, strip->y,
                                                                   window->scale, b->width,
                                                                   window->width);
                          return grids::aligned(edges, b->x, b->y, b->width, window->scale);
                      });
        !r)
        return r;
    // Comes after the alignment wait, because it compares against the picker's position at its
    // start and a layout still in motion would spoil that.
    if (auto r = follows_main_window(app); !r) return r;

    // Success is an object whose error is an empty string. A missing error key fails too, so a
    // catalog that was never filled in does not pass.
    const Json catalog = doc(app, "native.grids.catalog");
    const auto error = catalog.is_object() ? catalog.find("error") : catalog.end();
    if (!catalog.is_object() || error == catalog.end() || !error->is_string() ||
        !error->get<std::string>().empty())
        return std::unexpected(std::string("grid extraction error"));
    {
        // Read once and without a wait, before any box is clicked: a grid drawn at this point was
        // not asked for.
        const auto report = overlay();
        if (!grids::overlay_is(report ? &*report : nullptr, 0, std::nullopt))
            return std::unexpected(std::string("grids must start disabled"));
    }

    if (auto r = evaluate(app, *picker,
                          "(function(){var i=" + inputs() + "[0];if(i)i.click();})();");
        !r)
        return r;
    // One level gives 6 vertices and 4 labels; the counts further down are multiples of these.
    if (auto r = wait_overlay("one grid level drawn", 6, 4); !r) return r;
    // Only unchecked boxes are clicked, as a click on the first, already on, would switch it off
    // again.
    if (auto r = evaluate(app, *picker,
                          inputs() + ".forEach(function(i){if(!i.checked)i.click();});");
        !r)
        return r;
    // All four levels: 4 * 6 = 24 vertices and 4 * 4 = 16 labels. Anything cut off by a full
    // buffer would show as a smaller count.
    if (auto r = wait_overlay("all axes and tags drawn without truncation", 24, 16); !r) return r;
    if (auto r = native_renderer::load::model_visible(1, false); !r) return r;
    // With one of the two models hidden, two levels remain: 12 vertices and 8 labels. Its boxes
    // stay checked, so showing it again must bring 24 back without a click.
    if (auto r = wait_overlay("hidden member has no grid overlay", 12, 8); !r) return r;
    if (auto r = native_renderer::load::model_visible(1, true); !r) return r;
    if (auto r = wait_overlay("shown member restores grids", 24, std::nullopt); !r) return r;

    auto pose = api::camera_pose_get();
    if (!pose) return std::unexpected(pose.error());
    // Starts from the current pose, so that only the eye and the target change and the other
    // camera settings carry over.
    auto view = *pose;
    view.eye = {10.0f, -18.0f, 30.0f};
    view.target = {10.0f, 10.0f, 0.0f};
    if (auto r = api::camera_pose_set(view); !r) return r;
    // The picture is kept as an artifact and is not compared with anything; only a failed capture
    // ends the check.
    if (auto shot = api::screenshot((*dir / "grids-all.png").string()); !shot)
        return std::unexpected(shot.error());

    // A click outside the picker closes it but leaves the chosen grids drawn.
    if (auto r = evaluate(app, *tools,
                          "document.body.dispatchEvent(new PointerEvent('pointerdown',"
                          "{bubbles:true,clientX:1,clientY:1}));");
        !r)
        return r;
    if (auto r = wait("grid window closed", [&] { return !picker_open(app); }); !r) return r;
    {
        const auto report = overlay();
        if (!grids::overlay_is(report ? &*report : nullptr, 24, std::nullopt))
            return std::unexpected(std::string("closing the picker hid the grids"));
    }

    std::this_thread::sleep_for(250ms);
    if (auto r = evaluate(app, *tools, click(BUTTON)); !r) return r;
    if (auto r = wait("grid picker reopened", [&] { return picker_open(app); }); !r) return r;
    // Closing took the earlier web view away, so the handle must be found again before any script
    // is sent to it.
    picker = find_webview(app, GRIDS_SURFACE);
    if (!picker) return std::unexpected(std::string("grids view missing"));
    if (auto r = dom(app, *picker, "grid choices retained", inputs(":checked") + ".length===4");
        !r)
        return r;
    if (own_window(app)) return std::unexpected(std::string("Grids created an OS window"));
    {
        auto b = bounds_of(app, GRIDS_SURFACE);
        if (!b) return std::unexpected(b.error());
        auto w = main_window(app);
        if (!w) return std::unexpected(w.error());
        // The limit is in logical pixels: at scale 1.5 a height of 600 is 400 and passes, 601 does
        // not. The scale is tested first, ahead of the division.
        if (w->scale <= 0 || b->height / w->scale > 400.0)
            return std::unexpected(std::string("grid picker has excessive blank space"));
    }
    // querySelectorAll returns a fixed list, so boxes that stop matching ":checked" during the
    // loop are not skipped.
    if (auto r = evaluate(app, *picker,
                          inputs(":checked") + ".forEach(function(i){i.click();});");
        !r)
        return r;
    // Labels are checked along with vertices here, so tags left behind after their axes are gone
    // would be caught.
    if (auto r = wait_overlay("all grid geometry and labels cleared", 0, 0); !r) return r;
    if (auto r = evaluate(app, *picker,
                          "window.dispatchEvent(new KeyboardEvent('keydown',"
                          "{key:'Escape',bubbles:true}));");
        !r)
        return r;
    if (auto r = wait("Escape closes grid popup", [&] { return !picker_open(app); }); !r) return r;

    // The figures repeat what the waits above demanded and are not measured again; a change to the
    // fixture's counts has to be made in both places.
    Json verification = Json::object();
    verification["passed"] = true;
    verification["models"] = 2;
    verification["levels"] = 4;
    verification["vertices"] = 24;
    verification["labels"] = 16;
    verification["sparseStore"] = true;
    verification["compactWindow"] = true;
    verification["reopen"] = true;
    verification["hideShow"] = true;
    if (auto r = write_verification(*dir, verification); !r) return r;
    logging::info(LOG_TARGET, GRIDS_PASSED);
    return {};
}

} // namespace

CheckResult grids_smoke(shell::App& app) {
    return run(app);
}

} // namespace quovix::native_feedback
