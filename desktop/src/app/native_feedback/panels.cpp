/*
 * Clicks through the native tool windows and footer, then checks that each action arrives where it
 * should: in the shared hub, the stored renderer settings or the renderer's own report. Steps run
 * strictly in order, and the first failure ends the body of a check. The sun, point and memory
 * checks remember the user's state first and put it back after the body, whether it passed or
 * failed. The small functions between them hold the verdicts, probe values and page conditions,
 * apart from any window.
 */
#include "app/native_feedback/panels.hpp"

#include "app/harness/switches.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/commands.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/tool_window/tool_windows.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace quovix::native_feedback {
namespace {

namespace rs = renderer_settings;
namespace api = native_renderer::api;
using namespace std::chrono_literals;

// Labels by which windows and their web views are looked up. They must match the labels the
// windows are created with, or the lookup finds nothing.
constexpr std::string_view TOOLS = "native-app-tools";
constexpr std::string_view RIGHT = "native-renderer-right";
constexpr std::string_view SUN = "native-sun";
constexpr std::string_view SETTINGS = "native-settings";
constexpr std::string_view POINTS = "native-points";

// Values the sun check writes and then looks for. The hour is compared exactly, which works
// because 6.25 has an exact binary form; 0.23 has none, so the ambient value gets a tolerance. The
// page script spells the hour out as '6.25', so the two must change together.
constexpr double AMBIENT_PROBE = 0.23;
constexpr double HOUR_PROBE = 6.25;

CheckResult fail(std::string text) {
    return std::unexpected(std::move(text));
}

template <class T>
CheckResult status_of(const std::expected<void, T>& status) {
    if (!status) return fail(std::string(status.error()));
    return {};
}

// Needs both the panel's open state and a web view under the label, so a window that is half
// opened or half closed does not count as open.
bool is_open(shell::App& app, std::string_view label) {
    return native_panels::is_open(label) && find_webview(app, label).has_value();
}

std::string sel(std::string_view selector) {
    return js_string(selector);
}

// Does nothing when the element is missing, and the script still succeeds. A missing button
// therefore shows up as a time-out in the wait that follows the click, not here.
std::string click_script(std::string_view selector) {
    return "(function(){var e=document.querySelector(" + sel(selector) +
           ");if(e){if(e.focus)e.focus();e.click();}})();";
}

// Sent to the page's window object, so the page's own key handling has to close the panel, not the
// operating system.
const std::string ESCAPE_SCRIPT =
    "window.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true}));";

// A member path of the published settings, e.g. sun.enabled.
Json settings_member(shell::App& app, std::string_view block, std::string_view field) {
    // Reads the settings as published to the hub, not the store, so a match also proves the change
    // was published. A missing block or field gives null, which equals no expected value and lets
    // a wait go on.
    const Json settings = doc(app, "renderer.settings");
    if (!settings.is_object()) return nullptr;
    const auto b = settings.find(block);
    if (b == settings.end() || !b->is_object()) return nullptr;
    const auto f = b->find(field);
    return f == b->end() ? Json(nullptr) : *f;
}

// Folds a failed inspection and an absent report into one empty result, for callers that poll and
// have no use for the error text.
std::optional<Json> inspection() {
    auto report = api::inspect_tools();
    if (!report || !*report) return std::nullopt;
    return **report;
}

// Returns early at any failed step and leaves settings and windows as they are at that moment;
// sun_panel_test cleans up after it. `remembered` serves only to pick a contour value that differs
// from the user's.
CheckResult sun_body(shell::App& app, const rs::RendererSettings& remembered) {
    auto tools = find_webview(app, TOOLS);
    if (!tools) return fail("tools missing");
    if (auto r = dom(app, *tools, "sun toolbar hydrated", "!!document.querySelector('[data-sun-open]')");
        !r)
        return r;
    if (auto r = evaluate(app, *tools, click_script("[data-sun-open]")); !r) return r;
    if (auto r = wait("separate sun window", [&] { return is_open(app, SUN); }); !r) return r;
    auto sun = open_surface(app, SUN);
    if (!sun) return fail(std::string(SUN) + " closed before it could be checked");
    if (auto r = dom(app, *sun, "sun panel ready",
                     "!!document.querySelector('[data-sun-hour]')&&"
                     "!!document.querySelector('[data-native-sun]')");
        !r)
        return r;
    // Checked before Settings is opened on purpose below, because afterwards its presence would
    // prove nothing.
    if (open_surface(app, SETTINGS)) return fail("sun opened Settings");
    if (auto r = rs::renderer_settings_open(app, std::nullopt); !r)
        return fail(r.error());
    auto settings = find_webview(app, SETTINGS);
    if (!settings) return fail("settings missing");
    // Tests both directions: the graphics presets are in Settings, and the sun controls are not
    // repeated there.
    if (auto r = dom(app, *settings, "quality stays in Settings",
                     "!!document.querySelector('[data-graphics-presets]')&&"
                     "!document.querySelector('[data-sun-hour]')&&"
                     "!document.querySelector('[data-sun-enabled]')");
        !r)
        return r;
    if (auto r = dom(app, *settings, "colour presentation selector exists",
                     "document.querySelectorAll('[data-color-presentation] button').length===2");
        !r)
        return r;
    if (auto r = dom(app, *settings, "graphics presets and detailed controls exist",
                     "document.querySelectorAll('[data-graphics-preset]').length===3&&"
                     "!!document.querySelector('[data-graphics-details]')");
        !r)
        return r;
    // Judges the computed style rather than class names, so a stylesheet that failed to load is
    // caught too. Each button needs a flex display, weight 600, no top border and a height of at
    // least 24 pixels; an empty list fails instead of passing by default.
    if (auto r = dom(app, *settings, "graphics presets use the shared web button style",
                     "(function(){var b=document.querySelectorAll('[data-graphics-preset]');"
                     "if(!b.length)return false;for(var i=0;i<b.length;i++){var s="
                     "getComputedStyle(b[i]);if((s.display!=='inline-flex'&&s.display!=='flex')"
                     "||s.fontWeight!=='600'||s.borderTopWidth!=='0px'||b[i]."
                     "getBoundingClientRect().height<24)return false;}return true;})()");
        !r)
        return r;
    if (auto r = evaluate(app, *settings, click_script("[data-graphics-preset=quality]")); !r)
        return r;
    // The pressed attribute alone could be set with nothing to see, so the background must also
    // differ from that of the saving preset.
    if (auto r = dom(app, *settings, "selected preset has visible shared highlight",
                     "(function(){var q=document.querySelector('[data-graphics-preset=quality]');"
                     "var s=document.querySelector('button[data-graphics-preset=saving]');"
                     "return !!q&&!!s&&q.getAttribute('aria-pressed')==='true'&&"
                     "getComputedStyle(q).backgroundColor!==getComputedStyle(s)."
                     "backgroundColor;})()");
        !r)
        return r;
    // Used three times: as a baseline, after the light and time changes, and after the contour
    // change. The baseline matters, because a restart notice already showing would make the later
    // two meaningless.
    const std::string no_restart = "!document.querySelector('[data-restart-reasons]')";
    if (auto r = dom(app, *settings, "no initial restart", no_restart); !r) return r;
    // Sets the ambient value from outside the sun page before the page is used. If the page later
    // sent back an old copy of its settings, this value would be lost, which ambient_kept detects
    // below.
    rs::SunControls ambient;
    ambient.ambient = static_cast<float>(AMBIENT_PROBE);
    if (auto r = rs::renderer_sun_controls_set(app, ambient); !r) return fail(r.error());
    if (auto r = evaluate(app, *sun, click_script("[data-sun-enabled]")); !r) return r;
    if (auto r = wait("enabled", [&] { return settings_member(app, "sun", "enabled") == true; });
        !r)
        return r;
    // Assigning value from a script fires no event, so the input event is dispatched by hand to
    // make the page react as it does to a drag.
    if (auto r = evaluate(app, *sun,
                          "(function(){var e=document.querySelector('[data-sun-hour]');if(!e)"
                          "return;e.value='6.25';e.dispatchEvent(new Event('input',{bubbles:"
                          "true}));})();");
        !r)
        return r;
    if (auto r = wait("hour changed",
                      [&] {
                          const Json hour = settings_member(app, "sun", "hour");
                          return hour.is_number() && hour.get<double>() == HOUR_PROBE;
                      });
        !r)
        return r;
    // Comes after both page edits have arrived, so it covers the switch and the hour slider
    // together.
    if (!ambient_kept(rs::renderer_settings_get().stored.sun.ambient))
        return fail(std::string(AMBIENT_OVERWRITTEN));
    if (auto r = dom(app, *settings, "light/time do not request restart", no_restart); !r) return r;
    // The value must really change, otherwise the absence of a restart notice would say nothing
    // about contours.
    if (auto r = rs::renderer_edge_settings_set(
            contour_probe(remembered.stored.edge_enhancement));
        !r)
        return fail(r.error());
    // Puts the new settings in the hub, so that the Settings page is judged with the contour
    // change published.
    rs::publish_settings(app);
    if (auto r = dom(app, *settings, "contours apply without restart", no_restart); !r) return r;
    if (auto r = evaluate(app, *sun, click_script(".sunsky-study")); !r) return r;
    // Any hour above 6.25 will do, since the slider left it at exactly that value and the study
    // has to move it on.
    if (auto r = wait("study advances time",
                      [] { return rs::renderer_settings_get().stored.sun.hour > HOUR_PROBE; });
        !r)
        return r;
    if (auto r = native_panels::request_close(app, SUN); !r) return fail(r.error());
    if (auto r = wait("sun closes", [&] { return !is_open(app, SUN); }); !r) return r;
    // Leaves time for an update already under way when the window closed. Then two readings 700 ms
    // apart must be exactly equal: 6.5 and 6.5 pass, 6.5 and 6.75 mean the study outlived its
    // window.
    std::this_thread::sleep_for(500ms);
    const float first = rs::renderer_settings_get().stored.sun.hour;
    std::this_thread::sleep_for(700ms);
    const float second = rs::renderer_settings_get().stored.sun.hour;
    if (first != second) return fail(std::string(STUDY_KEPT_RUNNING));
    return {};
}

} // namespace

// Swaps the last path component, so the result lands beside the settings file:
// /tmp/run/settings.json gives a file in /tmp/run.
std::filesystem::path bcf_result_path(std::string_view settings_file) {
    return std::filesystem::path(settings_file).replace_filename(BCF_RESULT_FILE);
}

// Only the boolean true is a pass; the number 1 or the text "true" is not. Otherwise a string
// under error becomes the message, and any other shape, including a result that is not an object,
// gives the general failure text.
CheckResult bcf_verdict(const Json& result) {
    if (result.is_object()) {
        const auto success = result.find("success");
        if (success != result.end() && *success == true) return {};
        const auto error = result.find("error");
        if (error != result.end() && error->is_string()) return fail(error->get<std::string>());
    }
    return fail(std::string(BCF_FAILED));
}

// Allows for the value having passed through a float: 0.2305 is kept, 0.232 is not. NaN and
// infinity are refused.
bool ambient_kept(double ambient) {
    return std::isfinite(ambient) && std::fabs(ambient - AMBIENT_PROBE) <= 0.001;
}

// The result differs from the remembered value for any input: crease gives off, and off or an
// unknown word gives crease.
std::string_view contour_probe(std::string_view remembered) {
    return remembered == "crease" ? "off" : "crease";
}

std::string advice_shown_condition(bool settings_expected) {
    // Presence is not enough for the notice to be usable. The notice and its controls must have a
    // size and lie fully inside the viewport, the help must have text, and the content may not
    // overflow by more than one pixel. From 900 pixels of width the notice may be at most 120
    // high. The last test asks which element is at the centre of the dismiss button, so a button
    // covered by something else fails. The settings button must be there exactly when it is
    // expected.
    return std::string(
               "(function(){var a=document.querySelector('.native-panel-bottom "
               "[data-memory-advice]');if(!a)return false;var d=a.querySelector("
               "'[data-memory-dismiss]');var h=a.querySelector('[data-memory-help]');var s="
               "a.querySelector('[data-memory-settings]');if(!d||!h||!h.textContent.trim())"
               "return false;if(!!s!==") +
           (settings_expected ? "true" : "false") +
           ")return false;var W=innerWidth,H=innerHeight;var els=[a,d,h];if(s)els.push(s);"
           "for(var i=0;i<els.length;i++){var r=els[i].getBoundingClientRect();if(!(r.width>0&&"
           "r.height>0&&r.left>=0&&r.top>=0&&r.right<=W&&r.bottom<=H))return false;}if("
           "a.scrollHeight>a.clientHeight+1)return false;var ar=a.getBoundingClientRect();if("
           "W>=900&&ar.height>120)return false;var dr=d.getBoundingClientRect();var hit="
           "document.elementFromPoint(dr.left+dr.width/2,dr.top+dr.height/2);return hit===d||"
           "(!!hit&&d.contains(hit));})()";
}

// Null means the hub held no point style before the check. An explicit size 4 and mode 0 are then
// written, so the probe values do not stay behind.
Json point_style_to_restore(const Json& remembered) {
    if (remembered.is_null()) return {{"size", 4}, {"mode", 0}};
    return remembered;
}

// Compares as a double, so 7 and 7.0 are equal; a missing or non-numeric size is simply no match,
// which suits polling.
bool point_size_is(const Json& report, double size) {
    if (!report.is_object()) return false;
    const auto it = report.find("pointSize");
    return it != report.end() && it->is_number() && it->get<double>() == size;
}

CheckResult bcf_panel_test(shell::App& app) {
    auto right = find_webview(app, RIGHT);
    if (!right) return fail("right panel missing");
    panel_state::set_shared(app, "dock.right", "bcf");
    // The hook must exist before it is called, and the capture button must be enabled, or the next
    // script would run against a page that is not ready.
    if (auto r = dom(app, *right, "BCF panel and test hook hydrated",
                     "(function(){var b=document.querySelector('.bcf-panel .bcf-capture');"
                     "return !!b&&!b.disabled&&typeof window.__quovixBcfTest==='function';})()");
        !r)
        return r;
    if (auto r = evaluate(app, *right, "window.__quovixBcfTest();"); !r) return r;
    // The hook's outcome comes back through the hub, not as a script result, so any non-null
    // document ends the wait, a reported failure included.
    if (auto r = wait("BCF capture/import/apply",
                      [&] { return !doc(app, "native.bcf.test").is_null(); });
        !r)
        return r;
    const Json result = doc(app, "native.bcf.test");
    const auto settings = harness::process_env()(TEST_SETTINGS_ENV);
    if (!settings) return fail("test preferences missing");
    {
        // Written before the verdict, so a failed round trip leaves its details on disk as well.
        // The stream is closed before it is tested, because buffered data may fail to be written
        // only at that point.
        const auto path = bcf_result_path(*settings);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) out << result.dump(2) << '\n';
        out.close();
        if (!out) return fail(path.string() + ": " + std::strerror(errno));
    }
    if (auto verdict = bcf_verdict(result); !verdict) return verdict;
    // The topic title contains angle brackets. Finding them in innerText shows that they were
    // rendered as text and not taken for markup.
    return dom(app, *right, "BCF topic rendered after import",
               "!!document.body&&document.body.innerText.indexOf('Native BCF <round-trip>')>=0");
}

CheckResult sun_panel_test(shell::App& app) {
    // Taken before the body touches anything, as it is the source for the restore below.
    const rs::RendererSettings remembered = rs::renderer_settings_get();
    const CheckResult body = sun_body(app, remembered);
    // Runs whether the body passed or failed, since a body that stopped early may have left the
    // sun window open. The window is closed before the settings are written back, so a running
    // study cannot go on changing the hour being restored. An error in this clean-up is returned
    // in place of the body's own result.
    if (auto r = native_panels::request_close(app, SUN); !r) return fail(r.error());
    if (auto r = rs::renderer_sun_settings_set(app, remembered.stored.sun); !r)
        return fail(r.error());
    if (auto r = rs::renderer_edge_settings_set(remembered.stored.edge_enhancement); !r)
        return fail(r.error());
    return body;
}

CheckResult smoke_points_panel(shell::App& app) {
    const Json remembered = doc(app, "native.pointStyle");
    // The body is a lambda called on the spot, so that each early return inside it still reaches
    // the restore that follows.
    const CheckResult body = [&]() -> CheckResult {
        if (auto r = tool_window::native_tool_window_open(app, "points"); !r) return fail(r.error());
        auto points = find_webview(app, POINTS);
        if (!points) return fail("Point panel missing");
        // Five mode buttons and no drop-down list are required, so a return to a select element
        // would fail here.
        if (auto r = dom(app, *points, "point-cloud view controls hydrated",
                         "!!document.querySelector('[data-native-points] [data-point-size]')&&"
                         "document.querySelectorAll('[data-point-mode]').length===5&&"
                         "!document.querySelector('select')");
            !r)
            return r;
        if (auto r = evaluate(app, *points,
                              "(function(){var e=document.querySelector('[data-point-size]');if(!e)"
                              "return;e.value='7';e.dispatchEvent(new Event('input',{bubbles:"
                              "true}));})();");
            !r)
            return r;
        // Copies the slider's value and the page text to the hub for the failure message alone.
        // The script swallows its own exceptions, because a diagnostic must not break the page.
        if (auto r = evaluate(
                app, *points,
                "(function(){try{var e=document.querySelector('[data-point-size]');window."
                "__QUOVIX_IPC__.invoke('shared_state_set',{key:'feedback.pointDebug',value:{input:"
                "e?e.value:null,text:(document.body&&document.body.innerText||'')}});}catch(x){}})"
                "();");
            !r)
            return r;
        // Keeps the latest report or error seen while polling. A poll with no report leaves it
        // alone, so the message shows the last thing that was known.
        std::string last = "none";
        auto size = wait("point size reaches renderer", [&] {
            auto report = api::inspect_tools();
            if (!report) {
                last = report.error();
                return false;
            }
            if (!*report) return false;
            last = (*report)->dump();
            return point_size_is(**report, 7);
        });
        // Shows the three stations of the value side by side. If the UI says 7 and the hub still
        // has 4, the page did not publish; if the hub has 7 and the renderer does not, the value
        // was lost after the hub.
        if (!size)
            return fail(size.error() + "; hub=" + doc(app, "native.pointStyle").dump() +
                        "; UI=" + doc(app, "feedback.pointDebug").dump() + "; renderer=" + last);
        if (auto r = evaluate(app, *points, click_script("[data-point-mode=\"2\"]")); !r) return r;
        // Reads the mode from the renderer's report, so a highlighted button in the page is not
        // enough to pass.
        if (auto r = wait("point colour reaches renderer",
                          [] {
                              auto report = inspection();
                              if (!report || !report->is_object()) return false;
                              const auto it = report->find("pointMode");
                              return it != report->end() && it->is_number_integer() &&
                                     it->get<std::int64_t>() == 2;
                          });
            !r)
            return r;
        if (auto r = evaluate(app, *points, ESCAPE_SCRIPT); !r) return r;
        return wait("point panel Escape closes", [&] { return !is_open(app, POINTS); });
    }();
    // Reached on success and failure alike, and goes through the hub, the same route the panel's
    // own changes are seen on.
    panel_state::set_shared(app, "native.pointStyle", point_style_to_restore(remembered));
    if (body) logging::info(LOG_TARGET, std::string(POINT_PANEL_PASSED));
    return body;
}

CheckResult smoke_memory_advice(shell::App& app, const shell::WebView& bottom) {
    auto tools = find_webview(app, TOOLS);
    if (!tools) return fail("tools panel missing");
    // May be null when no notice was showing; writing that null back at the end clears whatever
    // the check left.
    const Json remembered = doc(app, "renderer.memoryAdvice");
    const CheckResult body = [&]() -> CheckResult {
        const std::string no_advice = "!document.querySelector('[data-memory-advice]')";
        for (const AdviceVariant& variant : ADVICE_VARIANTS) {
            // The long file name puts the layout under strain, so that overflow or buttons pushed
            // out of view show up in the condition below.
            panel_state::set_shared(
                app, "renderer.memoryAdvice",
                {{"path", "C:/fixtures/very-long-federation-model-name-with-spaces.ifc"},
                 {"reason", variant.reason}});
            if (auto r = dom(app, bottom,
                             "refusal shown above footer with readable help and reachable actions",
                             advice_shown_condition(variant.settings));
                !r)
                return r;
            // The notice belongs to the footer. A second copy in the tools page would cover the
            // navigation buttons.
            if (auto r = dom(app, *tools, "refusal leaves navigation toolbar free", no_advice); !r)
                return r;
            if (auto r = evaluate(app, bottom, click_script("[data-memory-dismiss]")); !r) return r;
            // Dismissing must clear the shared document and not just hide the element, or the
            // notice would come back when the page is loaded again.
            if (auto r = wait("close clears hub refusal",
                              [&] { return doc(app, "renderer.memoryAdvice").is_null(); });
                !r)
                return r;
            // The footer's web view grows to hold the notice, so its inner height must fall back
            // to 33 pixels or less; otherwise it would keep taking room from the viewport.
            if (auto r = dom(app, bottom, "close removes refusal and returns space to viewport",
                             no_advice + "&&innerHeight<=33");
                !r)
                return r;
        }
        // The mark lives on the window object and vanishes with the old document, which lets the
        // next condition tell the reloaded page from the one still showing.
        if (auto r = evaluate(app, bottom, "window.__memoryBeforeReload=true;location.reload();");
            !r)
            return r;
        // Waits for a footer control as well, because a page that is still blank has no notice
        // either and would pass too early.
        if (auto r = dom(app, bottom, "dismissed refusal stays closed after footer reload",
                         "window.__memoryBeforeReload!==true&&!!document.querySelector("
                         "'.status-detail select')&&" + no_advice);
            !r)
            return r;
        // A different kind of notice after the dismissals and the reload: the earlier dismissal
        // must not silence later ones.
        panel_state::set_shared(app, "renderer.memoryAdvice",
                                {{"kind", "heavy"}, {"path", ""}, {"models", 3},
                                 {"reason", "device reset"}});
        if (auto r = dom(app, bottom, "new refusal can appear after dismiss and reload",
                         "!!document.querySelector('[data-memory-advice]')");
            !r)
            return r;
        if (auto r = evaluate(app, bottom, click_script("[data-memory-settings]")); !r) return r;
        if (auto r = wait("footer warning opens Settings", [&] { return is_open(app, SETTINGS); });
            !r)
            return r;
        auto settings = find_webview(app, SETTINGS);
        if (!settings) return fail("Settings WebView missing");
        // The heading has to be inside the window as opened, with no scrolling by the check, so
        // the warning must lead straight to that section.
        if (auto r = dom(app, *settings, "warning opens geometry settings without hunting or scrolling",
                         "(function(){var h=document.querySelector('[data-geometry-budget] h2');"
                         "if(!h)return false;var r=h.getBoundingClientRect();return r.top>=0&&"
                         "r.bottom<=innerHeight;})()");
            !r)
            return r;
        if (auto r = native_panels::request_close(app, SETTINGS); !r) return fail(r.error());
        if (auto r = evaluate(app, bottom, click_script("[data-memory-dismiss]")); !r) return r;
        return dom(app, bottom, "heavy scene warning closes", no_advice);
    }();
    // Restores the notice on every path out of the body, including a failure with a test notice
    // still showing.
    panel_state::set_shared(app, "renderer.memoryAdvice", remembered);
    if (body) logging::info(LOG_TARGET, std::string(MEMORY_ADVICE_PASSED));
    return body;
}

} // namespace quovix::native_feedback
