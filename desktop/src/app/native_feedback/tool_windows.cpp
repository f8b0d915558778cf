/*
 * Drives the tool, drafting and picker panels by running scripts in their web views, then polls
 * until each effect shows up in the page, in the hub's shared documents or in the renderer's tool
 * report. smoke_tool_windows sets the scene and passes control from phase to phase: the three tool
 * rows, drafting and markup, and, unless a switch ends the run early, the inline pickers and
 * themes. The order matters, since a phase relies on the windows and switches the one before left
 * behind. Each step hands back a CheckResult and the first failure ends the run with its text.
 */
#include "app/native_feedback/tool_windows.hpp"

#include "app/harness/switches.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_markup/markup.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/self_check/synthetic_input.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/tool_window/tool_windows.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

namespace quovix::native_feedback {
namespace {

namespace api = native_renderer::api;
using namespace std::string_literals;

constexpr std::string_view VIEWER = "native-renderer";
constexpr std::string_view TOP = "native-app-top";
constexpr std::string_view DRAFTING = "native-markup";

// value_text is what gets typed into the input and value is the number expected back, so the two
// must agree. For clip, "1.25" is written to the slider, an input event is fired, and the margin
// field of native.tools must then come within TOOL_TOLERANCE of 1.25.
constexpr ToolRow ROWS[3] = {
    {"section", "native-section", "input[type=range]", "input", "native.tools", "position", 27,
     "27"},
    {"clip", "native-clip", "input[type=range]", "input", "native.tools", "margin", 1.25, "1.25"},
    {"walk", "native-walk", "#walk-speed-number", "change", "walk", "speed", 4.4, "4.4"},
};

// What the renderer shows for the section plane's position: the typed percentage as a fraction.
constexpr double SECTION_FRACTION = 0.27;

CheckResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Both the panel bookkeeping and the web view lookup must agree that the surface exists. A wait on
// the negation therefore ends as soon as either of them has let it go.
bool is_open(shell::App& app, std::string_view label) {
    return native_panels::is_open(label) && find_webview(app, label).has_value();
}

// The renderer's tool report; nothing while it cannot answer (a wait then keeps polling).
std::optional<Json> inspection() {
    // Two layers are peeled off: the first test catches a call that failed, the second a call that
    // succeeded but brought no report.
    auto report = api::inspect_tools();
    if (!report || !*report) return std::nullopt;
    return **report;
}

// A missing or non-object report counts as false, so tests passed in here may call find without
// checking the type, and a surrounding wait simply polls again.
bool report_holds(const std::function<bool(const Json&)>& test) {
    auto report = inspection();
    return report && report->is_object() && test(*report);
}

std::string sel(std::string_view selector) {
    return js_string(selector);
}

// Focus is moved by hand because click() from a script does not do it as a real mouse click would.
// A selector that matches nothing is passed over silently, so a missing element surfaces as a
// timeout in the step that waits for the click's effect.
std::string click_script(std::string_view selector) {
    return "(function(){var e=document.querySelector(" + sel(selector) +
           ");if(e){if(e.focus)e.focus();e.click();}})();";
}

// Assigning value from a script fires no event, so the page would not notice the edit without the
// explicit dispatch. The event bubbles so that listeners on ancestor elements hear it too. Its
// name varies by control: the sliders take input, the walk speed box takes change.
std::string set_value_script(std::string_view selector, std::string_view value,
                             std::string_view event) {
    return "(function(){var e=document.querySelector(" + sel(selector) + ");if(!e)return;e.value=" +
           js_string(value) + ";e.dispatchEvent(new Event(" + js_string(event) +
           ",{bubbles:true}));})();";
}

// Dispatched on window itself, so it reaches listeners registered there and not those on elements
// inside the page. No operating system key press is involved, so keyboard focus plays no part.
const std::string ESCAPE_SCRIPT =
    "window.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true}));";

// A surface that a wait just saw open, looked up for the next step: when it went in between the
// check fails rather than acting on nothing.
std::expected<shell::WebView, std::string> still_open(shell::App& app, std::string_view label) {
    if (auto view = open_surface(app, label)) return *view;
    return std::unexpected(std::string(label) + " closed before it could be checked");
}

// The count must match exactly, and a report without an integer markupItems is a mismatch. The
// drafting phase follows one count through its steps: 0 after undo, 1 after redo, 2 once the text
// note is committed.
bool markup_items_are(std::int64_t want) {
    return report_holds([want](const Json& r) {
        const auto it = r.find("markupItems");
        return it != r.end() && it->is_number_integer() && it->get<std::int64_t>() == want;
    });
}

bool nav_mode_is(shell::App& app, std::string_view mode) {
    const Json v = doc(app, "native.navMode");
    return v.is_string() && v.get<std::string>() == mode;
}

// Despite the name, this tests that the element is a checkbox input, whatever its state. Whether
// it is ticked is asked separately through e.checked.
std::string checked_condition(std::string_view selector) {
    return "(function(){var e=document.querySelector(" + sel(selector) +
           ");return !!e&&e.tagName==='INPUT'&&e.type==='checkbox';})()";
}

// Phase B: one tool's window opened, edited, reused, closed and reopened.
CheckResult tool_row(shell::App& app, const shell::WebView& tools, const ToolRow& row) {
    // For the section row this gives [data-native-section], the toolbar button in the tools view.
    // The same button opens the window, reopens it later and carries the active class.
    const std::string trigger = "[data-native-"s + std::string(row.tool) + "]";
    const std::string label(row.label);
    if (auto r = evaluate(app, tools, click_script(trigger)); !r) return r;
    if (auto r = wait("native " + std::string(row.tool) + " panel opens",
                      [&] { return is_open(app, label); });
        !r)
        return r;
    auto view = still_open(app, label);
    if (!view) return fail(view.error());
    if (auto r = dom(app, *view, "tool controls loaded",
                     "!!document.querySelector('[data-native-tool=' + " + js_string(row.tool) +
                         " + ']')");
        !r)
        return r;
    // Section and clip share the cut panel and can be saved to the library; walk has neither, so
    // the blocks guarded by this flag are skipped for it.
    const bool cuts = row.tool != "walk";
    if (cuts) {
        if (auto r = dom(app, *view, "shared web cut panel and saved views",
                         "!!document.querySelector('.section-panel .ssl-save .ssl-name')&&"
                         "!!document.querySelector('.ssl-btn')");
            !r)
            return r;
    }
    if (row.tool == "section") {
        if (auto r = dom(app, *view, "face and two-point plane selection",
                         "document.querySelectorAll('.scp-modes .section-axis-btn').length===2");
            !r)
            return r;
    }
    // Bounds are read on the main thread and start out empty on every poll, so a view without
    // bounds yet means waiting on, not failing. The height here is in physical pixels, while the
    // innerHeight test further down works in CSS pixels.
    if (auto r = wait("tool fitted",
                      [&] {
                          std::optional<int> height;
                          on_main(app, [&] {
                              if (auto b = view->physical_bounds()) height = b->height;
                          });
                          return height && *height > 48;
                      });
        !r)
        return r;
    // Stays false when the web view has vanished. Otherwise two things must hold together: the
    // view's owner is the main viewer window, and no window of its own exists under the same
    // label.
    bool embedded = false;
    on_main(app, [&] {
        auto now = app.webview(label);
        embedded = now && now->window_label() == VIEWER && !app.window(label).has_value();
    });
    if (!embedded) return fail(std::string(NOT_EMBEDDED));
    if (auto r = dom(app, *view, "tool height follows content",
                     "innerHeight>=48&&innerHeight<=720&&(function(){var m=document."
                     "querySelector('main');return !!m&&getComputedStyle(m).overflowY==='auto';})"
                     "()");
        !r)
        return r;
    if (auto r = evaluate(app, *view, set_value_script(row.input, row.value_text, row.event)); !r)
        return r;
    // The edit is followed in two hops, hub first and renderer second, so the name of the wait
    // that times out tells how far it got. For section, typing 27 must give position 27 in the hub
    // and then 0.27 in the renderer's plane.
    if (auto r = wait("tool edit reaches hub",
                      [&] {
                          return within_tolerance(hub_number(doc(app, row.hub_key), row.hub_field),
                                                  row.value);
                      });
        !r)
        return r;
    if (auto r = wait("tool edit reaches renderer",
                      [&] { return report_holds([&](const Json& j) { return renderer_shows_value(row, j); }); });
        !r)
        return r;
    if (cuts) {
        const std::string name = "Native UI " + std::string(row.tool);
        // The input event goes out before the button is clicked, in one script, so the page has
        // heard the new name by the time it handles the save.
        if (auto r = evaluate(app, *view,
                              "(function(){var n=document.querySelector('.ssl-name');if(n){n.value=" +
                                  js_string(name) +
                                  ";n.dispatchEvent(new Event('input',{bubbles:true}));}var b="
                                  "document.querySelector('.ssl-btn');if(b)b.click();})();");
            !r)
            return r;
        if (auto r = wait("cut saved in shared library",
                          [&] {
                              // The library is read afresh on each poll and may hold other cuts,
                              // so every entry is searched for the name, for example "Native UI
                              // clip". Entries that are not objects are stepped over.
                              const Json cuts_doc = doc(app, "native.savedCuts");
                              if (!cuts_doc.is_array()) return false;
                              for (const Json& cut : cuts_doc)
                                  if (cut.is_object() && cut.value("name", Json()) == name)
                                      return true;
                              return false;
                          });
            !r)
            return r;
        if (auto r = dom(app, *view, "saved cut is visible",
                         "(function(){var l=document.querySelector('.ssl');return !!l&&"
                         "l.textContent.indexOf(" + js_string(name) + ")>=0;})()");
            !r)
            return r;
    }
    // A property set on window lives as long as the page does. If the second open request below
    // reloaded the page or built a new view, the marker would be gone, so finding it again proves
    // the existing one was reused.
    if (auto r = evaluate(app, *view, "window.__toolReuseMarker=true;"); !r) return r;
    if (auto r = tool_window::native_tool_window_open(app, row.tool); !r) return fail(r.error());
    if (auto r = dom(app, *view, "same child realm reused", "window.__toolReuseMarker===true");
        !r)
        return r;
    if (auto r = native_panels::request_close(app, label); !r) return fail(r.error());
    if (auto r = wait("tool window destroyed", [&] { return !is_open(app, label); }); !r) return r;
    // Closing a panel must leave its tool running on both sides, so the hub flag is checked first
    // and the renderer after it. The argument completes the wait's name, as in "panel close
    // preserves tool in hub". It runs twice, once after the close request and once after Escape.
    const auto tool_kept = [&](std::string_view where) -> CheckResult {
        if (auto r = wait(std::string(where) + " hub",
                          [&] { return hub_keeps_tool(row, doc(app, row.hub_key)); });
            !r)
            return r;
        return wait(std::string(where) + " renderer", [&] {
            return report_holds([&](const Json& j) { return renderer_keeps_tool(row, j); });
        });
    };
    if (auto r = tool_kept("panel close preserves tool in"); !r) return r;
    // Evaluated in the toolbar's view, which outlives the tool window and so can still be asked
    // after the close.
    const std::string active = "(function(){var t=document.querySelector(" + sel(trigger) +
                               ");return !!t&&t.classList.contains('active');})()";
    if (auto r = dom(app, tools, "closed panel retains active tool", active); !r) return r;
    if (auto r = evaluate(app, tools, click_script(trigger)); !r) return r;
    if (auto r = wait("tool window reopens", [&] { return is_open(app, label); }); !r) return r;
    auto reopened = still_open(app, label);
    if (!reopened) return fail(reopened.error());
    // An input's value is text, so it goes through Number before the strict comparison: "27"
    // becomes 27. The reopened page is new, so the number has to come from kept state and not from
    // the old input.
    if (auto r = dom(app, *reopened, "tool state survives reopen",
                     "(function(){var e=document.querySelector(" + sel(row.input) +
                         ");return !!e&&Number(e.value)===" + js_literal(Json(row.value)) +
                         ";})()");
        !r)
        return r;
    if (auto r = evaluate(app, *reopened, ESCAPE_SCRIPT); !r) return r;
    if (auto r = wait("Escape closes tool window", [&] { return !is_open(app, label); }); !r)
        return r;
    if (auto r = tool_kept("tool state survives in"); !r) return r;
    return dom(app, tools, "Escape preserves toolbar active state", active);
}

// Phases C and D: the shared drafting window, a remote markup, undo, redo and a text note.
CheckResult drafting_and_markup(shell::App& app) {
    // Both documents are remembered before anything is written, since the steps below overwrite
    // them. A precise value that is not a boolean counts as false and is put back as false.
    const Json remembered_markup = doc(app, "markup");
    const Json precise = doc(app, "precise");
    const bool remembered_precise = precise.is_boolean() && precise.get<bool>();
    auto top = find_webview(app, TOP);
    if (!top) return fail("top WebView missing");
    if (auto r = dom(app, *top, "measurement is a header switch",
                     checked_condition("[data-native-measure]"));
        !r)
        return r;
    // Both switches are forced off first. The steps below click them as toggles, so starting from
    // an unknown state would make the first click turn measurement off instead of on.
    Json markup = remembered_markup.is_object() ? remembered_markup : default_markup();
    markup["enabled"] = false;
    panel_state::set_shared(app, "markup", markup);
    panel_state::set_shared(app, "precise", false);
    const std::string drafting(DRAFTING);
    if (auto r = wait("drafting window starts closed", [&] { return !is_open(app, drafting); }); !r)
        return r;
    if (auto r = dom(app, *top, "measurement starts disabled",
                     "(function(){var e=document.querySelector('[data-native-measure]');return "
                     "!!e&&!e.checked;})()");
        !r)
        return r;
    // One script serves for both directions, because each click flips the switch. It is run four
    // times in this function: on, off, on, off. Adding or dropping a click reverses the meaning of
    // those after it.
    const std::string measure = click_script("[data-native-measure]");
    if (auto r = evaluate(app, *top, measure); !r) return r;
    if (auto r = wait("measurement opens shared drafting window",
                      [&] { return is_open(app, drafting); });
        !r)
        return r;
    auto window = find_webview(app, drafting);
    if (!window) return fail("drafting WebView missing");
    const std::string ten_kinds =
        "document.querySelectorAll('[data-native-measure-kind]').length===10";
    if (auto r = dom(app, *window, "all measurement modes are in drafting window", ten_kinds); !r)
        return r;
    if (auto r = dom(app, *top, "viewport strip has no measurement ribbon",
                     "document.querySelectorAll('[data-native-measure-kind]').length===0");
        !r)
        return r;
    if (auto r = evaluate(app, *window, click_script("[data-native-measure-kind=xyz]")); !r)
        return r;
    if (auto r = wait("measurement picks are active", [&] { return nav_mode_is(app, "measure"); });
        !r)
        return r;
    if (auto r = evaluate(app, *top, measure); !r) return r;
    if (auto r = wait("measurement off restores regular selection",
                      [&] { return nav_mode_is(app, "select"); });
        !r)
        return r;
    // With markup still off, nothing else needs the drafting window, so it goes away with
    // measurement. Later the same click is made while markup is on, and there the window must
    // stay.
    if (auto r = wait("measurement-only window closes when disabled",
                      [&] { return !is_open(app, drafting); });
        !r)
        return r;
    if (auto r = dom(app, *top, "markup is an on/off switch",
                     checked_condition("[data-native-markup]"));
        !r)
        return r;
    const std::string markup_switch = click_script("[data-native-markup]");
    if (auto r = evaluate(app, *top, markup_switch); !r) return r;
    if (auto r = wait("markup window opens", [&] { return is_open(app, drafting); }); !r) return r;
    // The earlier drafting view was closed along with measurement, so the handle has to be fetched
    // again before any script is sent to it.
    window = find_webview(app, drafting);
    if (!window) return fail("markup WebView missing");
    const std::string line_tool = "!!document.querySelector('[data-markup-tool=line]')";
    if (auto r = dom(app, *window, "markup tools loaded", line_tool); !r) return r;
    // The content may be one pixel taller than the visible area, which absorbs rounding of
    // fractional heights; anything more would mean the panel has to scroll.
    if (auto r = dom(app, *window, "drafting panel fits its visible toolbars",
                     "innerHeight>48&&innerHeight<400&&(function(){var m=document.querySelector("
                     "'main');return !!m&&m.scrollHeight<=m.clientHeight+1;})()");
        !r)
        return r;
    // Markup is on at this point, so switching measurement on must add its ten modes to the open
    // window without removing the line tool.
    if (auto r = evaluate(app, *top, measure); !r) return r;
    if (auto r = dom(app, *window, "measurement and markup share one window",
                     ten_kinds + "&&" + line_tool);
        !r)
        return r;
    if (auto r = evaluate(app, *top, measure); !r) return r;
    if (auto r = dom(app, *window, "markup remains when measurement switches off",
                     "!document.querySelector('[data-native-measure-tools]')&&" + line_tool);
        !r)
        return r;

    // Phase D.
    if (auto r = native_renderer::synthetic::markup_smoke(); !r) return fail(r.error());
    if (auto r = wait("markup appears in renderer", [] {
            return report_holds([](const Json& j) {
                const auto it = j.find("markupItems");
                return it != j.end() && it->is_number_integer() && it->get<std::int64_t>() > 0;
            });
        });
        !r)
        return r;
    if (auto r = dom(app, *window, "remote native drawing is undoable",
                     "(function(){var u=document.querySelector('[data-native-markup-undo]');"
                     "return !!u&&!u.disabled;})()");
        !r)
        return r;
    // A picture is taken only when the artifact variable is set, and before the undo below removes
    // the drawing. Passing an error_code makes a directory failure come back as a failed check
    // instead of an exception; a directory that already exists is no error.
    if (auto dir = harness::process_env()(ARTIFACT_ENV)) {
        std::error_code error;
        std::filesystem::create_directories(*dir, error);
        if (error) return fail(error.message());
        if (auto shot = api::screenshot((std::filesystem::path(*dir) / "native-markup.png").string());
            !shot)
            return fail(shot.error());
    }
    // Undo must bring the count to 0 and redo to 1, which together pin the synthetic drawing to
    // exactly one item; the wait above accepted any positive count.
    if (auto r = evaluate(app, *window, click_script("[data-native-markup-undo]")); !r) return r;
    if (auto r = wait("markup undo reaches renderer", [] { return markup_items_are(0); }); !r)
        return r;
    if (auto r = evaluate(app, *window, click_script("[data-native-markup-redo]")); !r) return r;
    if (auto r = wait("markup redo reaches renderer", [] { return markup_items_are(1); }); !r)
        return r;
    // Read again because the copy written at the start has enabled set to false; sending that back
    // would switch markup off in the middle of the test. Only textEdit is replaced, with an empty
    // note at the origin facing along z.
    Json now = doc(app, "markup");
    if (!now.is_object()) now = default_markup();
    now["textEdit"] = {{"itemId", nullptr},
                       {"anchor", {{"x", 0}, {"y", 0}, {"z", 0}}},
                       {"normal", {{"x", 0}, {"y", 0}, {"z", 1}}},
                       {"value", ""}};
    panel_state::set_shared(app, "markup", now);
    if (auto r = dom(app, *window, "native text note receives keyboard focus",
                     "!!document.activeElement&&document.activeElement.tagName==='TEXTAREA'");
        !r)
        return r;
    // Two self-contained scripts are joined into one call, so the note's text is in place before
    // the apply button is clicked. The commit raises the item count from 1 to 2.
    if (auto r = evaluate(app, *window,
                          set_value_script("textarea", "Native review note", "input") +
                              click_script("[data-native-markup-text-apply]"));
        !r)
        return r;
    if (auto r = wait("text note commits to native renderer", [] { return markup_items_are(2); });
        !r)
        return r;
    // Closing the window and switching markup off are different things: after this close the
    // header switch must still be ticked, whereas the final click on the switch closes the window
    // as well.
    if (auto r = native_panels::request_close(app, DRAFTING); !r) return fail(r.error());
    if (auto r = wait("markup window closes", [&] { return !is_open(app, drafting); }); !r) return r;
    if (auto r = dom(app, *top, "closing markup preserves enabled state",
                     "(function(){var e=document.querySelector('[data-native-markup]');return "
                     "!!e&&e.checked;})()");
        !r)
        return r;
    if (auto r = tool_window::native_tool_window_open(app, "markup"); !r) return fail(r.error());
    if (auto r = wait("markup switch reopens window", [&] { return is_open(app, drafting); }); !r)
        return r;
    if (auto r = evaluate(app, *top, markup_switch); !r) return r;
    if (auto r = wait("markup switch off closes window", [&] { return !is_open(app, drafting); });
        !r)
        return r;
    // Restored last, after the window has closed, so the run ends with the documents it found. A
    // null markup is replaced by a disabled default.
    panel_state::set_shared(app, "markup", markup_to_restore(remembered_markup));
    panel_state::set_shared(app, "precise", remembered_precise);
    return {};
}

// The popup flag is an output and is cleared first, so a value from an earlier call cannot linger.
// Labels are read on the main thread, and the result depends on on_main having finished the lambda
// when it returns.
std::size_t webview_window_count(shell::App& app, bool& popup) {
    std::size_t count = 0;
    popup = false;
    on_main(app, [&] {
        for (const std::string& label : app.window_labels()) {
            ++count;
            if (label.starts_with("native-popup-")) popup = true;
        }
    });
    return count;
}

// Phase F: the right panel's pickers open inside their own page.
CheckResult inline_pickers(shell::App& app, const shell::WebView& right) {
    panel_state::set_shared(app, "dock.right", "color");
    for (std::string_view picker : {"multi", "presets", "select"}) {
        // The multi picker lives on the tables page and the other two on the color page, so the
        // dock is switched before each trigger is looked for.
        panel_state::set_shared(app, "dock.right", picker == "multi" ? "tables" : "color");
        const std::string trigger = "[data-inline-"s + std::string(picker) + "]";
        if (auto r = dom(app, right, "inline picker trigger",
                         "!!document.querySelector(" + sel(trigger) + ")");
            !r)
            return r;
        bool popup_before = false;
        const std::size_t before = webview_window_count(app, popup_before);
        // An ordinary select element draws its list outside the page's elements, so there is no
        // popover to measure. Its tag and at least one option are checked, and the rest of the
        // loop is skipped.
        if (picker == "select") {
            if (auto r = dom(app, right, "short selector uses ordinary combobox",
                             "(function(){var t=document.querySelector(" + sel(trigger) +
                                 ");return !!t&&t.tagName==='SELECT'&&t.options.length>=1;})()");
                !r)
                return r;
            continue;
        }
        // The trigger is scrolled into view first, so the popover has a visible anchor. One marked
        // select-trigger is sent a pointerdown of the main button; the others get a plain click.
        const std::string open =
            "(function(){var t=document.querySelector(" + sel(trigger) +
            ");if(!t)return;t.scrollIntoView({block:'center',inline:'center'});t.focus();if("
            "t.getAttribute('data-slot')==='select-trigger'){t.dispatchEvent(new PointerEvent("
            "'pointerdown',{bubbles:true,cancelable:true,button:0,pointerType:'mouse'}));}else{"
            "t.click();}})();";
        if (auto r = evaluate(app, right, open); !r) return r;
        // Bounds left by the previous picker are cleared so they cannot pass for this one. Doing
        // it after the click loses nothing, since the script that writes them first runs in the
        // wait below.
        panel_state::set_shared(app, "feedback.pickerBounds", nullptr);
        // The page reports its measurements by writing them to the hub, from where the check reads
        // them. Without a popover the rect is left out, which picker_inside treats as not open
        // yet. An exception is swallowed because the script is sent again on the next poll.
        const std::string record =
            "(function(){try{var t=document.querySelector(" + sel(trigger) +
            ");var p=document.querySelector('[data-slot=popover-content]');var rec={kind:" +
            js_string(picker) +
            ",width:innerWidth,height:innerHeight,expanded:t?t.getAttribute('aria-expanded'):"
            "null};if(p){var b=p.getBoundingClientRect();rec.rect={left:b.left,top:b.top,right:"
            "b.right,bottom:b.bottom,width:b.width,height:b.height};}window.__QUOVIX_IPC__."
            "invoke('shared_state_set',{key:'feedback.pickerBounds',value:rec});}catch(e){}})();";
        const std::string label = std::string(picker) + " picker opens inside source WebView";
        auto inside = wait(label, [&] {
            (void)evaluate(app, right, record);
            return picker_inside(doc(app, "feedback.pickerBounds"), picker);
        });
        if (!inside)
            return fail(inside.error() + "; bounds=" + doc(app, "feedback.pickerBounds").dump());
        bool popup_after = false;
        const std::size_t after = webview_window_count(app, popup_after);
        // Both tests are needed: the count catches any extra window, and the flag catches a popup
        // that appeared while another window went away, leaving the count unchanged.
        if (after != before || popup_after) return fail(std::string(OS_WINDOW_PICKER));
        if (auto r = evaluate(app, right, click_script(trigger)); !r) return r;
        if (auto r = dom(app, right, "inline picker closes",
                         "!document.querySelector('[data-slot=popover-content]')");
            !r)
            return r;
    }
    return {};
}

// Phase G: a tool window opened after a theme change wears it.
CheckResult themes(shell::App& app, const Json& tools_before, const Json& walk_before) {
    const Json theme_before = doc(app, "theme");
    // Going through both themes guarantees at least one real change, whichever was set before. The
    // renderer must have followed before the window is opened, so the page loads under the new
    // theme.
    for (std::string_view theme : {"light", "dark"}) {
        panel_state::set_shared(app, "theme", theme);
        const bool dark = theme == "dark";
        if (auto r = wait("renderer follows theme", [dark] {
                return report_holds([dark](const Json& j) {
                    const auto it = j.find("dark");
                    return it != j.end() && it->is_boolean() && it->get<bool>() == dark;
                });
            });
            !r)
            return r;
        Json tools = doc(app, "native.tools");
        if (!tools.is_object()) tools = Json::object();
        tools["sectionEnabled"] = true;
        panel_state::set_shared(app, "native.tools", tools);
        if (auto r = tool_window::native_tool_window_open(app, "section"); !r)
            return fail(r.error());
        auto section = still_open(app, "native-section");
        if (!section) return fail(section.error());
        if (auto r = dom(app, *section, "late tool inherits theme",
                         "document.documentElement.dataset.theme===" + js_string(theme));
            !r)
            return r;
        // The window must be gone before the next pass. An open one would be reused, and the test
        // would then see a live page changing theme instead of a late one inheriting it.
        if (auto r = native_panels::request_close(app, "native-section"); !r)
            return fail(r.error());
        if (auto r = wait("theme test window closes",
                          [&] { return !is_open(app, "native-section"); });
            !r)
            return r;
    }
    // The tools and walk documents were captured by the caller before the tool rows edited them,
    // so this also undoes the 27, 1.25 and 4.4 typed there.
    panel_state::set_shared(app, "theme", theme_before);
    panel_state::set_shared(app, "native.tools", tools_before);
    panel_state::set_shared(app, "walk", walk_before);
    return {};
}

} // namespace

// Returns a reference to the array itself, so the length of three stays part of the type and
// callers can loop over it directly.
const ToolRow (&tool_rows())[3] {
    return ROWS;
}

// Anything unusable becomes -1, a number no row expects. The nearest row value is 1.25, which is
// 2.25 away, so the marker fails the comparison as long as TOOL_TOLERANCE stays below that.
double hub_number(const Json& value, std::string_view field) {
    if (!value.is_object()) return -1;
    const auto it = value.find(field);
    if (it == value.end() || !it->is_number()) return -1;
    return it->get<double>();
}

// The limit itself still passes. NaN and infinity are rejected whatever the wanted value is.
bool within_tolerance(double got, double want) {
    return std::isfinite(got) && std::fabs(got - want) <= TOOL_TOLERANCE;
}

namespace {
bool number_near(const Json& report, std::string_view key, double want) {
    const auto it = report.find(key);
    return it != report.end() && it->is_number() && within_tolerance(it->get<double>(), want);
}
} // namespace

// Each tool reports in its own shape. Section gives a plane array whose second element is the
// position as a fraction; clip gives a plain margin; walk must be both switched on and at the
// right speed, so a correct speed with walking off fails.
bool renderer_shows_value(const ToolRow& row, const Json& report) {
    if (!report.is_object()) return false;
    if (row.tool == "section") {
        const auto plane = report.find("plane");
        return plane != report.end() && plane->is_array() && plane->size() >= 2 &&
               (*plane)[1].is_number() && within_tolerance((*plane)[1].get<double>(), SECTION_FRACTION);
    }
    if (row.tool == "clip") return number_near(report, "clipMargin", row.value);
    const auto walk = report.find("walk");
    return walk != report.end() && *walk == true && number_near(report, "walkSpeed", row.value);
}

// Looks at the on flag alone, not the edited number. Comparing with true accepts a JSON boolean
// only, so a 1 or a string does not count.
bool hub_keeps_tool(const ToolRow& row, const Json& value) {
    if (!value.is_object()) return false;
    const std::string_view field = row.tool == "section" ? "sectionEnabled"
                                   : row.tool == "clip"  ? "clipEnabled"
                                                         : "active";
    const auto it = value.find(field);
    return it != value.end() && *it == true;
}

// Section and clip have no flag in the report: a plane or margin that is present and not null
// means the cut is active. Walk does have one and must be true.
bool renderer_keeps_tool(const ToolRow& row, const Json& report) {
    if (!report.is_object()) return false;
    if (row.tool == "walk") {
        const auto it = report.find("walk");
        return it != report.end() && *it == true;
    }
    const auto it = report.find(row.tool == "section" ? "plane" : "clipMargin");
    return it != report.end() && !it->is_null();
}

// Edges may overshoot by one pixel for rounding: in a page 300 wide, a right edge of 301 passes
// and 301.5 fails. Requiring a positive width and height rejects a popover that exists but is
// hidden, since its rectangle is all zeros. The kind must match so another picker's record is not
// accepted.
bool picker_inside(const Json& record, std::string_view kind) {
    if (!record.is_object() || record.value("kind", Json()) != kind) return false;
    const auto rect = record.find("rect");
    const auto width = record.find("width");
    const auto height = record.find("height");
    if (rect == record.end() || !rect->is_object() || width == record.end() ||
        !width->is_number() || height == record.end() || !height->is_number())
        return false;
    const auto n = [&](const char* key) -> std::optional<double> {
        const auto it = rect->find(key);
        if (it == rect->end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    const auto left = n("left"), top = n("top"), right = n("right"), bottom = n("bottom"),
               w = n("width"), h = n("height");
    if (!left || !top || !right || !bottom || !w || !h) return false;
    return *w > 0 && *h > 0 && *left >= -1 && *top >= -1 &&
           *right <= width->get<double>() + 1 && *bottom <= height->get<double>() + 1;
}

// The document goes through text and is parsed back, which yields this file's Json type whatever
// type to_json returns. Markup is switched off explicitly rather than relying on the document's
// own default.
Json default_markup() {
    Json value = Json::parse(native_markup::Document{}.to_json().dump());
    value["enabled"] = false;
    return value;
}

// Null alone is replaced; any other remembered value goes back unchanged, even one that is not an
// object.
Json markup_to_restore(const Json& remembered) {
    return remembered.is_null() ? default_markup() : remembered;
}

CheckResult smoke_tool_windows(shell::App& app, const shell::WebView& tools,
                               const shell::WebView& right) {
    // Captured before the first row edits either document, and handed to the themes phase, which
    // writes them back.
    const Json tools_before = doc(app, "native.tools");
    const Json walk_before = doc(app, "walk");
    // Starts as a failure, so if the lambda finds no main window and returns early, that text is
    // what the caller receives. Otherwise the outcome of set_size replaces it.
    CheckResult sized = fail("native window missing");
    on_main(app, [&] {
        auto window = app.window(std::string(VIEWER));
        if (!window) return;
        sized = window->set_size({1180, 720});
    });
    if (!sized) return sized;
    // Resizing reaches the page with a delay, so this also waits for the right panel to have its
    // new width before anything in it is measured.
    if (auto r = dom(app, right, "picker fixture desktop width", "innerWidth>=300"); !r) return r;
    panel_state::set_shared(app, "selection",
                            {{"selectedId", 100},
                             {"multi", Json::array()},
                             {"groupIds", Json::array()},
                             {"frameSeq", 0},
                             {"selectedFileModelId", nullptr}});
    for (const ToolRow& row : ROWS)
        if (auto r = tool_row(app, tools, row); !r) return r;
    if (auto r = drafting_and_markup(app); !r) return r;
    // With this switch on, the run ends after the tool rows and drafting, with its own log line,
    // and the pickers and themes are not exercised.
    if (harness::switch_on(harness::process_env(), TOOL_UI_ENV)) {
        logging::info(LOG_TARGET, std::string(TOOL_UI_PASSED));
        return {};
    }
    if (auto r = inline_pickers(app, right); !r) return r;
    if (auto r = themes(app, tools_before, walk_before); !r) return r;
    logging::info(LOG_TARGET, std::string(TOOL_WINDOWS_PASSED));
    return {};
}

// Entry for running these phases by themselves: it puts the dock and camera in a known state and
// finds the two panels that smoke_tool_windows otherwise receives from its caller.
CheckResult tool_ui_smoke(shell::App& app) {
    panel_state::set_shared(app, "dock.right", "color");
    panel_state::set_shared(app, "camera.projection", "perspective");
    auto tools = find_webview(app, "native-app-tools");
    if (!tools) return fail("tools panel missing");
    auto right = find_webview(app, "native-renderer-right");
    if (!right) return fail("right panel missing");
    return smoke_tool_windows(app, *tools, *right);
}

} // namespace quovix::native_feedback
