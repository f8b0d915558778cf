/*
 * Drives the sun, settings and export windows through their pages and checks that appearance
 * settings and the language reach the stored settings, the shared documents and the other web
 * views. The entry function saves the stored settings and the page language, runs the steps
 * through inner, and then finish puts the sun, the shadows and the language back. A step acts in a
 * page and then polls for the effect, and the first failure ends the steps. Their order matters:
 * later steps use the windows that the first one opens and the settings left by the one before.
 */
#include "app/native_feedback/appearance_locale.hpp"

#include "app/native_feedback/main_smoke.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/panel_state/window_titles.hpp"
#include "state/renderer_settings/commands.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_gizmo/gizmo.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/settings_window/settings_window.hpp"
#include "windows/tool_window/export_window.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_feedback {
namespace {

namespace rs = renderer_settings;

constexpr std::string_view SUN_LABEL = "native-sun";
constexpr std::string_view SETTINGS_LABEL = rs::SETTINGS_WINDOW;
constexpr std::string_view EXPORT_LABEL = native_panels::EXPORT_LABEL;
// The settings page hands its layout flags back through this shared document:
// settings_layout_condition writes it, and settings_layout reads it for the failure text.
constexpr std::string_view LAYOUT_KEY = "feedback.settingsLayout";
constexpr std::string_view ORIGINAL_LOCALE_KEY = "feedback.originalLocale";

// One selected id with empty multi and group lists; languages stores it before it looks at the
// Properties tabs.
Json fixture_selection() {
    return Json{{"selectedId", 100}, {"multi", Json::array()}, {"groupIds", Json::array()},
                {"frameSeq", 0}, {"selectedFileModelId", nullptr}};
}

// Assigns the text and tells the page as typing and committing would.
std::string set_value_script(std::string_view selector, std::string_view value, bool input) {
    // A missing element ends the script quietly, so the failure shows only in the wait that
    // follows. Sliders pass input = true and get both events, as a drag and release would give;
    // the language select gets change alone. The events bubble so that a handler on an ancestor
    // receives them too.
    return "(function(){var e=document.querySelector(" + js_string(selector) +
           ");if(!e)return;e.value=" + js_string(value) + ";" +
           (input ? "e.dispatchEvent(new Event('input',{bubbles:true}));" : "") +
           "e.dispatchEvent(new Event('change',{bubbles:true}));})();";
}

std::string lang_is(std::string_view code) {
    return "document.documentElement.lang === " + js_string(code);
}

// Gives a JavaScript expression, so that callers can join it to others with "&&" in one probe. For
// motionFps and 30 it looks up [data-setting=motionFps][data-value="30"] and holds only if that
// button exists and is marked as pressed.
std::string pressed(std::string_view setting, std::string_view value) {
    return "(function(){var e=document.querySelector('[data-setting=' + " + js_string(setting) +
           " + '][data-value=\"' + " + js_string(value) +
           " + '\"]');return !!e && e.getAttribute('aria-pressed') === 'true';})()";
}

// The same selector as plain text, for clicks and enabled checks. The value is quoted because an
// unquoted CSS attribute value cannot start with a digit, as "0" does.
std::string setting_selector(std::string_view setting, std::string_view value) {
    return "[data-setting=" + std::string(setting) + "][data-value=\"" + std::string(value) + "\"]";
}

// Looks once and does not poll, so the window must already be open when this is called.
std::expected<shell::WebView, std::string> surface_view(shell::App& app, std::string_view label) {
    auto view = find_webview(app, label);
    if (!view) return std::unexpected(std::string(label) + " web view missing after it opened");
    return *view;
}

// Asks for the settings again at each call, so a wait that calls it sees changes made since the
// last poll.
rs::StoredSettings stored() {
    return rs::renderer_settings_get().stored;
}

// Holds references only, so the app and the four views must outlive it. The sun and settings views
// are passed separately because they exist only after sun_window has opened them.
struct Ctx {
    shell::App& app;
    const shell::WebView& tools;
    const shell::WebView& top;
    const shell::WebView& left;
    const shell::WebView& right;
};

// Success here does not show that the page has reacted; callers follow it with a wait for the
// effect.
CheckResult click(Ctx& c, const shell::WebView& view, std::string_view selector) {
    return evaluate(c.app, view, click_script(selector));
}

// Hands both views out through the optionals. On success both are set, which inner relies on when
// it dereferences them; on failure either may still be empty.
CheckResult sun_window(Ctx& c, std::optional<shell::WebView>& sun,
                       std::optional<shell::WebView>& settings) {
    if (auto r = dom(c.app, c.tools, "Sun toolbar button",
                     "!!document.querySelector('[data-sun-open]')");
        !r)
        return r;
    if (auto r = click(c, c.tools, "[data-sun-open]"); !r) return r;
    if (auto r = wait("Sun opens separate tool window",
                      [&] { return open_surface(c.app, SUN_LABEL).has_value(); });
        !r)
        return r;
    auto sun_view = surface_view(c.app, SUN_LABEL);
    if (!sun_view) return std::unexpected(sun_view.error());
    sun = *sun_view;
    if (auto r = rs::renderer_settings_open(c.app, std::nullopt); !r) return r;
    auto settings_view = surface_view(c.app, SETTINGS_LABEL);
    if (!settings_view) return std::unexpected(settings_view.error());
    settings = *settings_view;
    // The web view can be found before its page has filled in, so the step ends only once the sun
    // switch can be used.
    return dom(c.app, *sun, "Sun panel hydrated", enabled_condition("[data-sun-enabled]"));
}

CheckResult settings_layout(Ctx& c, const shell::WebView& settings) {
    // Compares each button with the first of its group: tops of 100 and 100.5 pass, while 100 and
    // 132, a wrapped button, fail. A page without groups fails the probe, so one that is still
    // loading is polled again; a group without buttons is skipped.
    if (auto r = dom(c.app, settings, "Settings segmented buttons align in each row",
                     "(function(){var g=document.querySelectorAll('.segmented');"
                     "if(g.length===0)return false;for(var i=0;i<g.length;i++){"
                     "var b=g[i].querySelectorAll('button');if(b.length===0)continue;"
                     "var f=b[0].getBoundingClientRect();for(var j=0;j<b.length;j++){"
                     "var r=b[j].getBoundingClientRect();"
                     "if(Math.abs(r.top-f.top)>=1||Math.abs(r.height-f.height)>=1)return false;"
                     "if(getComputedStyle(b[j]).marginTop!=='0px')return false;}}return true;})()");
        !r)
        return r;
    // The window is made short so that the last budget row has to be reached by scrolling; the
    // probe below needs that row wholly inside the visible height.
    if (auto r = resize_webview(c.app, settings, 380, 320); !r) return r;
    if (auto r = evaluate(c.app, settings,
                          "(function(){var g=document.querySelector('[data-geometry-budget]');"
                          "var l=g&&g.lastElementChild;if(l)l.scrollIntoView({block:'end'});})();");
        !r)
        return r;
    // Scrolled again on every probe: a page that lays itself out for the new size after the
    // first scroll would otherwise leave the last row below the window for good.
    if (auto r = dom(c.app, settings, "short Settings reaches final budget",
                     "(function(){var root=document.querySelector('[data-native-settings]');"
                     "var g=document.querySelector('[data-geometry-budget]');"
                     "var l=g&&g.lastElementChild;if(!root||!l)return false;"
                     "l.scrollIntoView({block:'end'});var box=l.getBoundingClientRect();"
                     "return getComputedStyle(root).overflowY==='auto'&&box.top>=0&&"
                     "box.bottom<=window.innerHeight;})()");
        !r)
        return r;
    constexpr std::string_view label =
        "Settings has three presets plus details and no combos or point controls";
    // Each probe also stores its flags in the shared document, so after a timeout the error can
    // show which of the conditions was not met.
    if (auto r = dom(c.app, settings, label, settings_layout_condition()); !r)
        return std::unexpected(layout_failure(r.error(), doc(c.app, LAYOUT_KEY)));
    return {};
}

// Takes each preset through three stages: the click, the stored and active settings, then the
// detailed buttons in the page.
CheckResult live_presets(Ctx& c, const shell::WebView& settings) {
    for (const PresetCase& p : PRESET_CASES) {
        const std::string selector =
            "[data-graphics-preset=" + std::string(p.preset) + "]";
        if (auto r = dom(c.app, settings, "preset button ready", enabled_condition(selector)); !r)
            return r;
        if (auto r = click(c, settings, selector); !r) return r;
        if (auto r = wait("preset applies all effects live",
                          [&] { return preset_applied(rs::renderer_settings_get(), p); });
            !r)
            return r;
        // Read only after the wait above has passed; earlier the stored settings could still be
        // those of the previous preset, and the page would be compared with the wrong values.
        const Json map = selector_map(stored());
        // All the keys must match in the same probe. A stored motion_fps of 60, for example, needs
        // the motionFps button with the value "60" to be pressed.
        if (auto r = dom(c.app, settings, "preset populates every detailed selector",
                         "(function(){var m=" + js_literal(map) +
                             ";return Object.keys(m).every(function(k){"
                             "var e=document.querySelector('[data-setting=\"'+k+'\"]"
                             "[data-value=\"'+m[k]+'\"]');"
                             "return !!e&&e.getAttribute('aria-pressed')==='true';});})()");
            !r)
            return r;
    }
    return {};
}

// Starts from the saving preset to have a known base, changes single settings on top of it,
// reloads the page to see that they last, and ends with the quality preset, which must undo them.
CheckResult manual_settings(Ctx& c, const shell::WebView& settings) {
    if (auto r = dom(c.app, settings, "manual settings test ready",
                     enabled_condition("[data-graphics-preset=saving]"));
        !r)
        return r;
    if (auto r = click(c, settings, "[data-graphics-preset=saving]"); !r) return r;
    // Waits until the preset's 30 shows before 0 is clicked. Otherwise the wait after the click
    // could be looking at settings the preset has not yet reached.
    if (auto r = dom(c.app, settings, "economy details ready",
                     pressed("motionFps", "30") + " && " +
                         enabled_condition(setting_selector("motionFps", "0")));
        !r)
        return r;
    if (auto r = click(c, settings, setting_selector("motionFps", "0")); !r) return r;
    // Compares the whole set of saving values, not just the frame limit, so a click that also
    // turned on shadows or lighting would time out here.
    if (auto r = wait("manual FPS changes only frame limit",
                      [] { return manual_fps_only(stored()); });
        !r)
        return r;
    // One changed detail must leave no preset pressed and show the custom mark, while lighting
    // stays off. The last term makes sure that the next click finds its button enabled.
    if (auto r = dom(c.app, settings, "custom state and economy lighting remain visible",
                     "!!document.querySelector('[data-graphics-custom]') && "
                     "!document.querySelector('[data-graphics-preset][aria-pressed=\"true\"]') && " +
                         pressed("lighting", "off") + " && " +
                         enabled_condition(setting_selector("lighting", "neutral")));
        !r)
        return r;
    if (auto r = click(c, settings, setting_selector("lighting", "neutral")); !r) return r;
    // set_value_script assigns a value without looking at whether the slider is enabled, so this
    // wait has to come before it.
    if (auto r = dom(c.app, settings, "manual lighting enables sliders",
                     enabled_condition("[data-setting-slider=exposure]") + " && " +
                         pressed("lighting", "neutral"));
        !r)
        return r;
    if (auto r = evaluate(c.app, settings,
                          set_value_script("[data-setting-slider=exposure]", "1.12", true));
        !r)
        return r;
    // The stored value is a float and 1.12 has no exact binary form, hence the comparison with a
    // tolerance.
    if (auto r = wait("manual exposure persists", [] { return near_f32(stored().exposure, 1.12); });
        !r)
        return r;
    if (auto r = dom(c.app, settings, "manual ambient slider ready",
                     enabled_condition("[data-setting-slider=ambient]"));
        !r)
        return r;
    if (auto r = evaluate(c.app, settings,
                          set_value_script("[data-setting-slider=ambient]", "0.41", true));
        !r)
        return r;
    if (auto r = wait("manual ambient persists",
                      [] { return near_f32(stored().sun.ambient, 0.41); });
        !r)
        return r;
    // The mark lives on the window object of the old page and is lost with the reload. Its absence
    // below proves that the probe runs in the new page; without it the old page, which shows the
    // same values, could pass.
    if (auto r = evaluate(c.app, settings,
                          "window.__settingsBeforeReload=true;window.location.reload();");
        !r)
        return r;
    // The slider values are compared as text, since an input's value is a string in the page. The
    // term for the quality preset prepares the click that follows.
    if (auto r = dom(c.app, settings, "detailed settings survive panel reload",
                     "!window.__settingsBeforeReload && "
                     "!!document.querySelector('[data-graphics-custom]') && "
                     "(function(){var e=document.querySelector('[data-setting-slider=exposure]');"
                     "var a=document.querySelector('[data-setting-slider=ambient]');"
                     "return !!e&&!!a&&e.value==='1.12'&&a.value==='0.41';})() && " +
                         pressed("motionFps", "0") + " && " +
                         enabled_condition("[data-graphics-preset=quality]"));
        !r)
        return r;
    if (auto r = click(c, settings, "[data-graphics-preset=quality]"); !r) return r;
    // A single click must take back the frame limit, the lighting, the exposure and the ambient
    // level together.
    if (auto r = wait("preset restores manual settings together",
                      [] { return quality_restored(stored()); });
        !r)
        return r;
    logging::info(LOG_TARGET, DETAILED_PASSED);
    return {};
}

// Returns false at any missing level, so it can be polled before the document or its member
// exists. The want must be a boolean or a number: a boolean matches only a boolean, and numbers
// are compared as doubles, so 6 and 6.0 are equal.
bool sun_member_is(shell::App& app, const char* key, const Json& want) {
    const Json settings = doc(app, "renderer.settings");
    if (!settings.is_object()) return false;
    const auto sun = settings.find("sun");
    if (sun == settings.end() || !sun->is_object()) return false;
    const auto it = sun->find(key);
    if (it == sun->end()) return false;
    if (want.is_boolean()) return it->is_boolean() && *it == want;
    return it->is_number() && it->get<double>() == want.get<double>();
}

// Checks the budget advice in the settings page, then changes the sun in its own window and
// follows the change into the shared document and the toolbar of another web view.
CheckResult advice_and_sun(Ctx& c, const shell::WebView& settings, const shell::WebView& sun) {
    if (auto r = dom(c.app, settings,
                     "GPU memory and the automatic geometry budget are shown, with nothing to set",
                     "(function(){var g=document.querySelector('[data-geometry-budget]');"
                     "return !!document.querySelector('[data-budget-recommendation]')&&!!g&&"
                     "!g.querySelector('input')&&!g.querySelector('button');})()");
        !r)
        return r;
    if (auto r = dom(c.app, sun, "Sun control ready", enabled_condition("[data-sun-enabled]")); !r)
        return r;
    if (auto r = click(c, sun, "[data-sun-enabled]"); !r) return r;
    if (auto r = wait("sun enabled document",
                      [&] { return sun_member_is(c.app, "enabled", Json(true)); });
        !r)
        return r;
    // The hour control is awaited only after the sun is on in the document, because the value is
    // assigned whether or not the control is enabled.
    if (auto r = dom(c.app, sun, "Sun time available", enabled_condition("[data-sun-hour]")); !r)
        return r;
    if (auto r = evaluate(c.app, sun, set_value_script("[data-sun-hour]", "6", true)); !r) return r;
    // The page is given the text "6", but the document must hold the number 6; a string there
    // would not match.
    if (auto r = wait("Sun time saved", [&] { return sun_member_is(c.app, "hour", Json(6)); }); !r)
        return r;
    // The sun was switched on in its own window, so the active class on this button shows that the
    // state has reached the tools page as well.
    return dom(c.app, c.tools, "Sun toolbar active",
               "(function(){var b=document.querySelector('[data-sun-open]');"
               "return !!b&&b.classList.contains('active');})()");
}

// Changes the language from the header and follows it through the open views, a window opened
// later, the native gizmo and a window title, then changes back to English and closes the windows.
CheckResult languages(Ctx& c, const shell::WebView& settings) {
    // Fixes the starting point: if the header were already in Spanish, choosing "es" below would
    // show no change at all.
    panel_state::set_shared(c.app, "locale", Json("en"));
    if (auto r = dom(c.app, c.top, "header starts in English", lang_is("en")); !r) return r;
    if (auto r = evaluate(c.app, c.top, set_value_script("select.top-bar-lang", "es", false)); !r)
        return r;
    if (auto r = wait("Spanish locale hub", [&] { return doc(c.app, "locale") == Json("es"); }); !r)
        return r;
    // Settings is a parameter, not a member of the context, so it is listed here beside the three
    // views that are. Each must report "es" as its document language.
    const std::array<std::pair<const shell::WebView*, std::string_view>, 4> views{{
        {&c.tools, "tools"}, {&c.left, "left"}, {&c.right, "right"}, {&settings, "Settings"}}};
    for (const auto& [view, name] : views)
        if (auto r = dom(c.app, *view, std::string(name) + " Spanish locale", lang_is("es")); !r)
            return r;
    if (auto r = dom(c.app, settings, "Settings heading translated",
                     "(function(){var h=document.querySelector('h1');"
                     "return !!h&&h.textContent===" + js_string("Configuración del visor") + ";})()");
        !r)
        return r;
    if (auto r = dom(c.app, c.tools, "Fit translated",
                     "document.body.innerText.includes('Ajustar')");
        !r)
        return r;
    // Opened when Spanish is already set, so this window sees no change of language and has to
    // start in the current one.
    if (auto r = export_window::export_window_open(c.app); !r) return r;
    auto exported = surface_view(c.app, EXPORT_LABEL);
    if (!exported) return std::unexpected(exported.error());
    if (auto r = dom(c.app, *exported, "late Export window inherits Spanish",
                     lang_is("es") + " && (function(){var h=document.querySelector('h1');"
                                     "return !!h&&h.textContent.includes('Exportar');})()");
        !r)
        return r;
    // Asks for the Spanish text and for the absence of the English one, so a page showing both at
    // once fails.
    if (auto r = dom(c.app, *exported, "Native export explanation translated",
                     "document.body.innerText.includes(" + js_string(SPANISH_EXPORT_MARKER) +
                         ") && !document.body.innerText.includes('Full IFC and single-model GLB')");
        !r)
        return r;
    // The gizmo's language is read from its own module and not through a page probe.
    if (auto r = wait("Native ViewCube follows Spanish",
                      [] { return native_gizmo::locale() == native_gizmo::SPANISH; });
        !r)
        return r;
    // The right dock is turned to Properties and given a selection first, because the probe below
    // fails as long as the tab row is missing or empty.
    panel_state::set_shared(c.app, "dock.right", Json("properties"));
    panel_state::set_shared(c.app, "selection", fixture_selection());
    // Allows one pixel for rounding: in a row 300 wide, a scroll width of 301 passes and 302
    // fails. Each tab must also lie within the row's edges, with the same allowance.
    if (auto r = dom(c.app, c.right, "all Properties tabs visible without horizontal scroll",
                     "(function(){var t=document.querySelector('.prop-tabs');"
                     "if(!t||t.children.length===0)return false;"
                     "if(t.scrollWidth>t.clientWidth+1)return false;"
                     "var b=t.getBoundingClientRect();"
                     "return Array.from(t.children).every(function(k){"
                     "var r=k.getBoundingClientRect();"
                     "return r.left>=b.left-1&&r.right<=b.right+1;});})()");
        !r)
        return r;
    // Compared once, without polling, so it has to stand before the change back to English.
    if (panel_state::window_title(c.app, "native-tables") != TABLES_TITLE_ES)
        return std::unexpected(std::string(TABLES_TITLE_UNTRANSLATED));
    if (auto r = evaluate(c.app, c.top, set_value_script("select.top-bar-lang", "en", false)); !r)
        return r;
    // This window started in Spanish and stays open, so here it has to follow a change, unlike at
    // its opening.
    if (auto r = dom(c.app, *exported, "open Export window changes to English",
                     lang_is("en") + " && (function(){var h=document.querySelector('h1');"
                                     "return !!h&&h.textContent.includes('Export');})()");
        !r)
        return r;
    if (auto r = dom(c.app, settings, "open Settings changes to English",
                     "(function(){var h=document.querySelector('h1');"
                     "return !!h&&h.textContent==='Viewer settings';})()");
        !r)
        return r;
    // Reached only when all the checks above have passed. No later step uses these three windows.
    for (std::string_view label : {EXPORT_LABEL, SETTINGS_LABEL, SUN_LABEL})
        if (auto r = native_panels::request_close(c.app, label); !r) return r;
    return {};
}

// Both views are set once sun_window succeeds, so the dereferences below hold. languages must stay
// last because it closes the windows that the other steps work in.
CheckResult inner(Ctx& c) {
    std::optional<shell::WebView> sun;
    std::optional<shell::WebView> settings;
    if (auto r = sun_window(c, sun, settings); !r) return r;
    if (auto r = settings_layout(c, *settings); !r) return r;
    if (auto r = live_presets(c, *settings); !r) return r;
    if (auto r = manual_settings(c, *settings); !r) return r;
    if (auto r = advice_and_sun(c, *settings, *sun); !r) return r;
    return languages(c, *settings);
}

} // namespace

// Anything but the two exact codes, such as "en-US" or a null, gives none, which keeps the
// caller's wait polling.
std::optional<std::string> starting_language(const Json& value) {
    if (value == Json("en") || value == Json("es")) return value.get<std::string>();
    return std::nullopt;
}

// Needs the stored settings and the active ones to agree with the table row, so a preset that was
// saved but has not taken effect does not pass. The active part may be absent and is tested before
// its shadows are read.
bool preset_applied(const rs::RendererSettings& reply, const PresetCase& preset) {
    return reply.stored.graphics_preset == preset.preset &&
           reply.stored.shadow_resolution == preset.shadow_resolution && reply.active &&
           reply.active->shadows == preset.active_shadows;
}

// The keys are the page's data-setting names and the values its data-value texts, so numbers
// become strings. The unlit flag overrides the lighting name: with unlit set and "neutral" stored,
// the map says "off".
Json selector_map(const rs::StoredSettings& s) {
    return Json{
        {"motionFps", std::to_string(s.motion_fps)},
        {"lighting", s.unlit ? std::string("off") : s.lighting},
        {"antialiasing", s.antialiasing},
        {"edgeEnhancement", s.edge_enhancement},
        {"shadows", s.shadows},
        {"shadowResolution", std::to_string(s.shadow_resolution)},
        {"ambientOcclusion", s.ambient_occlusion},
    };
}

// The wanted value is narrowed to float first, so that both sides carry the same rounding. Around
// 0.41, a stored 0.4105 passes and 0.412 does not.
bool near_f32(float stored, double want) {
    return std::abs(stored - static_cast<float>(want)) < 0.001f;
}

// The frame limit of 0 comes from the button just clicked, and the name "custom" from leaving the
// preset. The other fields must still hold what the saving preset set.
bool manual_fps_only(const rs::StoredSettings& s) {
    return s.graphics_preset == "custom" && s.motion_fps == 0 && s.unlit &&
           s.antialiasing == "off" && s.ambient_occlusion == "off" && s.shadows == "off";
}

// The floats are compared exactly, so the f suffix matters: a plain 0.34 is a double that differs
// from the stored float and would not compare equal.
bool quality_restored(const rs::StoredSettings& s) {
    return s.graphics_preset == "quality" && s.motion_fps == 60 && !s.unlit &&
           s.exposure == 1.0f && s.sun.ambient == 0.34f;
}

// Builds a probe that gathers its flags, writes them to the shared document and only then gives
// its verdict, so the document describes the last probe that found the settings root. Sections
// marked data-app-info are left out when the last one is sought. The forbidden flag holds the
// markup of the first unwanted control, or an empty text. A page with two presets stores presets:
// 2 and returns false.
std::string settings_layout_condition() {
    return "(function(){var root=document.querySelector('[data-native-settings]');"
           "if(!root)return false;"
           "var bad=root.querySelector('[data-graphics-presets] select,"
           "[data-graphics-presets] [role=combobox],[data-graphics-details] select,"
           "[data-graphics-details] [role=combobox],[data-native-points]');"
           "var sections=Array.from(root.children).filter(function(e){"
           "return e.tagName==='SECTION'&&!e.hasAttribute('data-app-info');});"
           "var last=sections[sections.length-1];"
           "var f={presets:root.querySelectorAll('[data-graphics-preset]').length,"
           "details:!!root.querySelector('[data-graphics-details]'),"
           "sliders:root.querySelectorAll('[data-setting-slider]').length,"
           "forbidden:bad?bad.outerHTML:'',"
           "budgetLast:!!last&&last.hasAttribute('data-geometry-budget')};"
           "window.__QUOVIX_IPC__.invoke('shared_state_set',{key:" +
           js_string(LAYOUT_KEY) +
           ",value:f});"
           "return f.presets===3&&f.details&&f.sliders===5&&f.forbidden===''&&f.budgetLast;})()";
}

std::string layout_failure(std::string_view timed_out, const Json& flags) {
    return std::string(timed_out) + ": " + flags.dump();
}

// Runs the restores in order and returns at the first that fails. An error from the checks takes
// precedence: a restore's own error is returned only if the checks had passed, so the first cause
// is not hidden.
CheckResult finish(CheckResult inner_result, const Restores& restores) {
    if (auto r = restores.sun(); !r) return inner_result ? r : inner_result;
    if (auto r = restores.shadows(); !r) return inner_result ? r : inner_result;
    restores.language();
    return inner_result;
}

CheckResult smoke_appearance_locale(shell::App& app, const shell::WebView& tools,
                                    const shell::WebView& top, const shell::WebView& left,
                                    const shell::WebView& right) {
    // A copy taken before inner runs, because its first preset click already changes the stored
    // values that are needed at the end.
    const rs::StoredSettings saved = stored();
    // The page's language comes back through a shared document, which the wait below polls, as the
    // script call itself is used only for success or failure.
    if (auto r = evaluate(app, top,
                          "window.__QUOVIX_IPC__.invoke('shared_state_set',{key:" +
                              js_string(ORIGINAL_LOCALE_KEY) +
                              ",value:document.documentElement.lang});");
        !r)
        return r;
    std::optional<std::string> start;
    // Once this wait succeeds, start holds a value, which the language restore below depends on
    // when it dereferences it. If it fails, no setting has been changed yet, so there is nothing
    // to put back.
    if (auto r = wait("original language captured",
                      [&] {
                          start = starting_language(doc(app, ORIGINAL_LOCALE_KEY));
                          return start.has_value();
                      });
        !r)
        return r;
    Ctx ctx{app, tools, top, left, right};
    CheckResult result = inner(ctx);
    // The restores capture locals by reference; that holds because finish calls them before it
    // returns. It is called for a failed result too, so a check that stops halfway still has its
    // settings put back.
    result = finish(std::move(result),
                    Restores{
                        [&] { return rs::renderer_sun_settings_set(app, saved.sun); },
                        [&] {
                            return rs::renderer_shadow_settings_set(app, saved.shadows,
                                                                    saved.shadow_resolution,
                                                                    saved.shadow_softness);
                        },
                        [&] { panel_state::set_shared(app, "locale", Json(*start)); },
                    });
    // The passed line is logged only when the checks and the restores that report a result have
    // all succeeded.
    if (!result) return result;
    logging::info(LOG_TARGET, APPEARANCE_PASSED);
    return {};
}

} // namespace quovix::native_feedback
