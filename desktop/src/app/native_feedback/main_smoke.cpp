/*
 * Drives the native interface through a fixed series of checks: it writes shared state or runs a
 * script in a web view, then waits until the page, the hub or the renderer shows the effect.
 * smoke_test looks up the four panels once, hands them to the groups in turn and stops at the
 * first error. The groups share one running app, so each puts the state it needs in place and most
 * of them undo their changes before the next begins. The clash group also yields the wall's box,
 * which the zoom check near the end needs. The decisions on geometry, camera, export text and
 * target path are separate functions that take plain values and no app.
 */
#include "app/native_feedback/main_smoke.hpp"

#include "app/native_feedback/appearance_locale.hpp"
#include "app/native_feedback/pending_checks.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/tool_window/tables_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quovix::native_feedback {
namespace {

namespace nr = native_renderer;

// The element id used for the selection, the focus list and the geometry lookup alike. The
// properties check expects this element to show the name Wall A, so the id and that text must
// change together.
constexpr std::uint32_t FIXTURE_WALL = 100;
constexpr std::uint32_t FIXTURE_MODEL = 1;

// Puts four bytes together with the lowest first, so the result does not depend on the machine's
// byte order or on alignment: 64 00 00 00 in hex reads as 100. The span is not range-checked, so
// the caller must make sure that at + 3 lies inside it.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
           std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

float f32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint32_t bits = u32_at(bytes, at);
    float value;
    // Copying the bits is the well-defined way to reinterpret them as a float; a pointer cast
    // would break the aliasing rules. The bits 3F800000 in hex give 1.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Gives a value just for an array of exactly three numbers under the key. A null clip, a missing
// key, a wrong length or a non-number yields nullopt, which clip_in_frame turns into a plain
// mismatch.
std::optional<std::array<double, 3>> triple(const Json& clip, const char* key) {
    if (!clip.is_object()) return std::nullopt;
    const auto it = clip.find(key);
    if (it == clip.end() || !it->is_array() || it->size() != 3) return std::nullopt;
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number()) return std::nullopt;
        out[i] = (*it)[i].get<double>();
    }
    return out;
}

Json fixture_selection() {
    return Json{{"selectedId", FIXTURE_WALL}, {"multi", Json::array()}, {"groupIds", Json::array()},
                {"frameSeq", 0}, {"selectedFileModelId", nullptr}};
}

// The chart refers to columns by id: categoryCol "name" and valueCol "count" must match ids in the
// columns list. Renaming a column here means changing both places.
Json chart_config() {
    return Json{
        {"scope", "type"},
        {"savedFilterId", nullptr},
        {"scopeTypes", Json::array({"IfcWall"})},
        {"columns",
         Json::array({Json{{"id", "name"}, {"kind", "attr"}, {"attr", "Name"}, {"label", "Name"}},
                      Json{{"id", "count"}, {"kind", "count"}, {"label", "Count"}, {"agg", "count"}}})},
        {"groupBy", nullptr},
        {"sortColId", nullptr},
        {"sortDir", "asc"},
        {"layout", "list"},
        {"pivot",
         Json{{"rowCol", nullptr}, {"colCol", nullptr}, {"valueCol", nullptr}, {"agg", "sum"},
              {"showRowTotals", true}, {"showColumnTotals", true}}},
        {"chart",
         Json{{"categoryCol", "name"}, {"seriesCol", nullptr}, {"valueCol", "count"},
              {"agg", "sum"}}},
        {"chartType", "bar"},
        {"chartStacked", false},
    };
}

// Tells applied colours from none: null, an object and an empty array are all false.
bool non_empty_array(const Json& value) {
    return value.is_array() && !value.empty();
}

// Reads an id list under the hub's own access function. The result is null when there is no shared
// state, so callers test the pointer before they look inside.
panel_state::IdsPtr hub_ids(shell::App& app, std::string_view key) {
    auto state = panel_state::shared_state(app);
    if (!state) return nullptr;
    return state->with_hub([&](const panel_state::StateHub& hub) { return hub.ids(key); });
}

struct Views {
    shell::WebView right;
    shell::WebView tools;
    shell::WebView left;
    shell::WebView top;
};

// Looks the panels up in a fixed order and names the first one missing, so that no check starts
// with an incomplete set of views.
std::expected<Views, std::string> fetch_views(shell::App& app) {
    auto right = find_webview(app, "native-renderer-right");
    if (!right) return std::unexpected(std::string("right panel missing"));
    auto tools = find_webview(app, "native-app-tools");
    if (!tools) return std::unexpected(std::string("tools panel missing"));
    auto left = find_webview(app, "native-renderer-left");
    if (!left) return std::unexpected(std::string("left panel missing"));
    auto top = find_webview(app, "native-app-top");
    if (!top) return std::unexpected(std::string("top panel missing"));
    return Views{*right, *tools, *left, *top};
}

// Opens the properties dock, selects the wall and follows the data into the page: first the name
// and a property set, then single values from opened sets, then the quantities tab.
CheckResult properties(shell::App& app, const Views& v) {
    panel_state::set_shared(app, "dock.right", Json("properties"));
    panel_state::set_shared(app, "selection", fixture_selection());
    if (auto r = dom(app, v.right, "native Properties hydrated",
                     "document.querySelector('.panel-right') && "
                     "document.body.innerText.includes('Wall A') && "
                     "document.body.innerText.includes('Pset_WallCommon') && "
                     "!document.querySelector('.right-data-note')");
        !r)
        return r;
    // Clicks just the headings that are buttons and not yet expanded, since a click on an open one
    // would fold it again and hide the values looked for next.
    if (auto r = evaluate(app, v.right,
                          "document.querySelectorAll('.prop-set-head').forEach(function(h){"
                          "if(h.tagName==='BUTTON'&&h.getAttribute('aria-expanded')!=='true'&&"
                          "/Pset_WallCommon|Pset_TypeFixture/.test("
                          "h.textContent||''))h.click();});");
        !r)
        return r;
    if (auto r = dom(app, v.right, "native instance and type properties",
                     "document.body.innerText.includes('REI60') && "
                     "document.body.innerText.includes('TYPE-01')");
        !r)
        return r;
    // The tab is found by its label in English or Spanish, so the check works in either language.
    // If no tab matches, the script does nothing and the following wait reports the failure.
    if (auto r = evaluate(app, v.right,
                          "(function(){var t=Array.from(document.querySelectorAll('.prop-tab'))"
                          ".find(function(e){return /quantities|cantidades/i.test(e.textContent||'');});"
                          "if(t)t.click();})();");
        !r)
        return r;
    if (auto r = dom(app, v.right, "native quantities hydrated",
                     "document.body.innerText.includes('NetSideArea') && "
                     "document.body.innerText.includes('Length') && "
                     "document.body.innerText.includes('12')");
        !r)
        return r;
    logging::info(LOG_TARGET, PROPERTIES_PASSED);
    return {};
}

// Passes colours between two windows in both directions: the panel colours and Tables clears, then
// Tables colours from its chart and the panel clears. After each step the hub is checked, and
// after each change made in one window the other must follow.
CheckResult colour_and_tables(shell::App& app, const Views& v) {
    // Reads the hub afresh on each call, so the waits below see the present value and not a copy
    // taken at the start.
    const auto colours = [&app] { return doc(app, "colors.colorize"); };
    panel_state::set_shared(app, "dock.right", Json("color"));
    if (auto r = dom(app, v.right, "Colour apply available", enabled_condition("[data-color-apply]"));
        !r)
        return r;
    if (auto r = evaluate(app, v.right, click_script("[data-color-apply]")); !r) return r;
    if (auto r = wait("Colour applied to hub", [&] { return non_empty_array(colours()); }); !r)
        return r;
    const Json config = chart_config();
    // The configuration and the chart mode are stored before the window opens, so they are already
    // there when it loads. Draft and applied hold the same value, which leaves no pending
    // difference between them.
    panel_state::set_shared(app, "tables.config", Json{{"draft", config}, {"applied", config}});
    panel_state::set_shared(app, "tables.window.mode", Json("chart"));
    if (auto opened = tables_window::tables_window_open(app); !opened) return opened;
    auto tables = find_webview(app, tables_window::LABEL);
    if (!tables) return std::unexpected(std::string("Tables window missing"));
    // The colours were applied before this window existed, so a clear button here shows that it
    // picked up state set earlier and not just a later change.
    if (auto r = dom(app, *tables, "late Tables colour hydration",
                     "document.querySelector('[data-clear-colors]')");
        !r)
        return r;
    if (auto r = evaluate(app, *tables, click_script("[data-clear-colors]")); !r) return r;
    // Cleared means null here; an empty array would not satisfy this wait.
    if (auto r = wait("Tables cleared Colour result", [&] { return colours().is_null(); }); !r)
        return r;
    if (auto r = dom(app, v.right, "Colour clear button follows remote clear",
                     "!document.querySelector('[data-clear-colors]')");
        !r)
        return r;
    if (auto r = dom(app, *tables, "chart colouring available",
                     enabled_condition("[data-colorize-chart]"));
        !r)
        return r;
    if (auto r = evaluate(app, *tables, click_script("[data-colorize-chart]")); !r) return r;
    if (auto r = wait("chart colours reached hub", [&] { return non_empty_array(colours()); }); !r)
        return r;
    if (auto r = dom(app, v.right, "Colour reflects chart colour state",
                     "document.querySelector('[data-clear-colors]')");
        !r)
        return r;
    if (auto r = evaluate(app, v.right, click_script("[data-clear-colors]")); !r) return r;
    if (auto r = wait("Colour cleared chart colours", [&] { return colours().is_null(); }); !r)
        return r;
    if (auto r = dom(app, *tables, "Tables reflects remote clear",
                     "!document.querySelector('[data-clear-colors]')");
        !r)
        return r;
    return native_panels::request_close(app, tables_window::LABEL);
}

// Switches focus on and off from the tools strip and requires that the camera stays where it was,
// that the selection is dropped, and that the button stays active without a selection.
CheckResult focus_without_fit(shell::App& app, const Views& v) {
    panel_state::set_shared(app, "selection", fixture_selection());
    if (auto r = dom(app, v.tools, "focus button enabled",
                     enabled_condition("[data-focus-selection]"));
        !r)
        return r;
    // The pose must be read before the click, as it is the reference for the comparison further
    // down.
    auto before = nr::api::camera_pose_get();
    if (!before) return std::unexpected(before.error());
    if (auto r = evaluate(app, v.tools, click_script("[data-focus-selection]")); !r) return r;
    if (auto r = wait("focus ids captured",
                      [&] {
                          // The binary search relies on the hub's ids being in ascending order; in
                          // an unsorted list the wall could be present and still be missed.
                          auto ids = hub_ids(app, "focus.ids");
                          return ids && std::binary_search(ids->begin(), ids->end(),
                                                           panel_state::ElementId(FIXTURE_WALL));
                      });
        !r)
        return r;
    if (auto r = wait("focus selection highlight dropped",
                      [&] {
                          // A selection cleared whole has no selectedId either.
                          const Json selection = doc(app, "selection");
                          if (!selection.is_object()) return true;
                          const auto it = selection.find("selectedId");
                          return it == selection.end() || it->is_null();
                      });
        !r)
        return r;
    // Read after both waits, when the focus has reached the hub and the selection is gone. Reading
    // it straight after the click could compare two poses from before the focus took effect.
    auto after = nr::api::camera_pose_get();
    if (!after) return std::unexpected(after.error());
    if (!camera_kept(*before, *after)) return std::unexpected(std::string(FOCUS_MOVED));
    if (auto r = dom(app, v.tools, "focus remains enabled after selection dropped",
                     "(function(){var b=document.querySelector('[data-focus-selection]');"
                     "return !!b && b.classList.contains('active') && !b.disabled;})()");
        !r)
        return r;
    // The same button switches focus off again. The off state is a list that exists and is empty,
    // so a null pointer does not count as off.
    if (auto r = evaluate(app, v.tools, click_script("[data-focus-selection]")); !r) return r;
    return wait("focus off switch", [&] {
        auto ids = hub_ids(app, "focus.ids");
        return ids && ids->empty();
    });
}

// Calls a function that the left page itself defines, with the action quoted as a script string.
// clash_review first waits until that function exists, because a call made earlier would fail
// inside the page.
CheckResult review_call(shell::App& app, const Views& v, std::string_view action, bool flag) {
    return evaluate(app, v.left, "window.__quovixNativeReviewClash(" + js_string(action) + "," +
                                     (flag ? "true" : "false") + ");");
}

// Takes the review through ghost, isolate, highlight and clear, checking after each step that the
// state of the previous one is gone. The wall's box is written to the out parameter before the
// first action, as the crop and camera checks compare against it.
CheckResult clash_review(shell::App& app, const Views& v, WallBox& wall) {
    if (auto r = dom(app, v.left, "Clash fixture driver",
                     "typeof window.__quovixNativeReviewClash === 'function'");
        !r)
        return r;
    auto table = nr::api::element_geometry(FIXTURE_MODEL);
    if (!table) return std::unexpected(table.error());
    auto box = wall_box(*table, FIXTURE_WALL);
    if (!box) return std::unexpected(box.error());
    wall = *box;
    if (auto r = review_call(app, v, "ghost", true); !r) return r;
    if (auto r = wait("Clash ghost and crop reached hub",
                      [&] {
                          return !doc(app, "clash.ghostExcept").is_null() &&
                                 !doc(app, "clash.clip").is_null();
                      });
        !r)
        return r;
    // A single look is enough here, since the wait above has already seen a clip in the hub. The
    // camera is waited for separately, because the hub having the crop does not mean that the
    // renderer has moved.
    if (!clip_in_frame(doc(app, "clash.clip"), wall)) return std::unexpected(std::string(CROP_FRAME));
    if (auto r = wait("Clash frames native contact centre",
                      [&] {
                          auto pose = nr::api::camera_pose_get();
                          return pose && target_on_centre(pose->target, wall);
                      });
        !r)
        return r;
    if (auto r = review_call(app, v, "isolate", true); !r) return r;
    if (auto r = wait("Clash isolation replaces ghost and crop",
                      [&] {
                          // Ghost and crop must both be gone before the groups count, so a state
                          // in which isolation is added on top of them keeps the wait going.
                          if (!doc(app, "clash.ghostExcept").is_null() ||
                              !doc(app, "clash.clip").is_null())
                              return false;
                          const Json groups = doc(app, "filter.groups");
                          if (!groups.is_array()) return false;
                          for (const Json& group : groups) {
                              if (!group.is_object()) continue;
                              const auto ids = group.find("ids");
                              // One group with exactly two ids is enough, whatever other groups
                              // there are. Entries that are not objects or have no id array are
                              // passed over.
                              if (ids != group.end() && ids->is_array() && ids->size() == 2)
                                  return true;
                          }
                          return false;
                      });
        !r)
        return r;
    if (auto r = review_call(app, v, "highlight", false); !r) return r;
    if (auto r = wait("Clash highlight restores context",
                      [&] {
                          // Back in context means an existing, empty group list; a null document
                          // keeps the wait going.
                          const Json groups = doc(app, "filter.groups");
                          return groups.is_array() && groups.empty() &&
                                 doc(app, "clash.ghostExcept").is_null();
                      });
        !r)
        return r;
    if (auto r = review_call(app, v, "clear", false); !r) return r;
    return wait("Clash review reset", [&] { return doc(app, "colors.clash").is_null(); });
}

// Exports through the real window, from the header button to the file on disk, then reads the
// file, removes it and closes the window.
CheckResult header_export(shell::App& app, const Views& v) {
    if (auto r = dom(app, v.top, "Export header enabled", enabled_condition("[data-export-open]"));
        !r)
        return r;
    if (auto r = evaluate(app, v.top, click_script("[data-export-open]")); !r) return r;
    std::optional<shell::WebView> view;
    if (auto r = wait("Export OS window created",
                      [&] {
                          // Looked up again on each probe, since the window may not exist yet
                          // right after the click. The view found last is the one used from here
                          // on.
                          view = open_surface(app, native_panels::EXPORT_LABEL);
                          return view.has_value();
                      });
        !r)
        return r;
    if (auto r = dom(app, *view, "complete export registry hydrated",
                     "(function(){var r=document.querySelector('[data-native-export]');"
                     "var b=document.querySelector('[data-export-ifc]');"
                     "return !!r && r.dataset.ready === 'true' && !!b && !b.disabled;})()");
        !r)
        return r;
    // The small size forces the content to overflow, so the next checks show that the export
    // button can still be reached by scrolling.
    if (auto r = resize_webview(app, *view, 480, 320); !r) return r;
    if (auto r = evaluate(app, *view,
                          "(function(){var b=document.querySelector('[data-export-ifc]');"
                          "if(b)b.scrollIntoView({block:'end'});})();");
        !r)
        return r;
    // The scroll is asked again on every probe: the page may lay itself out for the new size
    // after the first scroll, which would leave the button below the window for good.
    if (auto r = dom(app, *view, "Export action reachable in short window",
                     "(function(){var r=document.querySelector('[data-native-export]');"
                     "var b=document.querySelector('[data-export-ifc]');if(!r||!b)return false;"
                     "b.scrollIntoView({block:'end'});var box=b.getBoundingClientRect();"
                     "return getComputedStyle(r).overflowY === 'auto' && box.top >= 0 && "
                     "box.bottom <= window.innerHeight;})()");
        !r)
        return r;
    // The process id keeps runs that go on at the same time from choosing the same file name.
    const std::string name = "Quovix-native-feedback-" + std::to_string(::getpid());
    const char* folder = std::getenv(SAVE_DIR_ENV.data());
    auto target = export_target(folder ? std::optional<std::string>(folder) : std::nullopt, name);
    if (!target) return std::unexpected(target.error());
    // Setting the value from a script raises no event by itself, so the input event is sent by
    // hand for the page's listeners to take up the name before the export is clicked.
    if (auto r = evaluate(app, *view,
                          "(function(){var t=document.querySelector('.export-text');if(t){t.value=" +
                              js_string(name) +
                              ";t.dispatchEvent(new Event('input',{bubbles:true}));}"
                              "var b=document.querySelector('[data-export-ifc]');if(b)b.click();})();");
        !r)
        return r;
    if (auto r = wait("Export saved fixture through UI",
                      [&] {
                          // The file alone is not enough, as it can exist while it is still being
                          // written; the status must also say that the export is no longer busy.
                          // The error code overload makes a missing file a plain "not yet" instead
                          // of an exception.
                          std::error_code error;
                          if (!std::filesystem::is_regular_file(*target, error)) return false;
                          const Json status = doc(app, native_panels::EXPORT_STATUS_KEY);
                          if (!status.is_object()) return false;
                          const auto busy = status.find("busy");
                          return busy != status.end() && *busy == false;
                      });
        !r)
        return r;
    std::ifstream in(*target, std::ios::binary);
    if (!in) return std::unexpected("read " + target->string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // An incomplete file is left on disk and its path goes into the message, so it can be looked
    // at; removal comes after this check.
    if (!export_complete(text.str()))
        return std::unexpected(std::string(EXPORT_INCOMPLETE) + target->string());
    std::error_code removed;
    std::filesystem::remove(*target, removed);
    if (removed) return std::unexpected(removed.message());
    if (auto r = dom(app, *view, "Export success visible",
                     "(function(){var e=document.querySelector('.result');"
                     "return !!e && !e.classList.contains('error');})()");
        !r)
        return r;
    return native_panels::request_close(app, native_panels::EXPORT_LABEL);
}

} // namespace

// Walks the records and returns the box of the first one whose id matches. Within a record the id
// is at offset 0, the minimum at 8 and the maximum at 20, three floats each, so the z values are
// read at 16 and 28.
std::expected<WallBox, std::string> wall_box(std::span<const std::uint8_t> table,
                                             std::uint32_t express) {
    const auto records = table_records(table);
    if (!records) return std::unexpected(records.error());
    const std::uint64_t count = *records;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = TABLE_HEADER_BYTES + TABLE_RECORD_BYTES * std::size_t(i);
        if (u32_at(table, at) != express) continue;
        WallBox box;
        for (std::size_t k = 0; k < 3; ++k) {
            box.min[k] = f32_at(table, at + 8 + 4 * k);
            box.max[k] = f32_at(table, at + 20 + 4 * k);
        }
        return box;
    }
    return std::unexpected(std::string(WALL_MISSING));
}

nr::Vec3 box_centre(const WallBox& box) {
    return {(box.min[0] + box.max[0]) * 0.5f, (box.min[1] + box.max[1]) * 0.5f,
            (box.min[2] + box.max[2]) * 0.5f};
}

bool clip_in_frame(const Json& clip, const WallBox& box) {
    const auto min = triple(clip, "min");
    const auto max = triple(clip, "max");
    if (!min || !max) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!(std::abs((*min)[k] - double(box.min[k])) <= 0.001)) return false;
        if (!(std::abs((*max)[k] - double(box.max[k])) <= 0.001)) return false;
    }
    return true;
}

bool target_on_centre(const nr::Vec3& target, const WallBox& box) {
    const nr::Vec3 centre = box_centre(box);
    for (std::size_t k = 0; k < 3; ++k)
        if (!(std::abs(target[k] - centre[k]) < 0.001f)) return false;
    return true;
}

// Uses exact equality on purpose of the check: even a tiny shift of eye or target counts as
// movement, and so does a NaN. Other parts of the pose are not compared.
bool camera_kept(const nr::CameraPoseV1& before, const nr::CameraPoseV1& after) {
    for (std::size_t k = 0; k < 3; ++k)
        if (!(before.eye[k] == after.eye[k]) || !(before.target[k] == after.target[k]))
            return false;
    return true;
}

// The opening bracket is part of the pattern, so =IFCWALLTYPE( is not counted as a wall. Exactly
// two walls must be found: one lost or one written twice fails alike.
bool export_complete(std::string_view text) {
    if (!text.starts_with("ISO-10303-21;")) return false;
    std::size_t walls = 0;
    for (std::size_t at = text.find("=IFCWALL("); at != std::string_view::npos;
         at = text.find("=IFCWALL(", at + 1))
        ++walls;
    return walls == 2;
}

std::expected<std::filesystem::path, std::string>
export_target(const std::optional<std::string>& folder, std::string_view name) {
    if (!folder) return std::unexpected(std::string(NO_SAVE_DIR));
    std::filesystem::path target = std::filesystem::path(*folder) / (std::string(name) + ".ifc");
    std::error_code error;
    // The link itself is examined and not what it points to, so a dangling link is seen as an
    // existing entry and not as a free name.
    const auto type = std::filesystem::symlink_status(target, error).type();
    // This comes before the error test because a missing file may set the error code as well; the
    // other order could refuse a name that is free.
    if (type == std::filesystem::file_type::not_found) return target;
    // A folder that cannot be looked into says so; anything there, a dangling link too, is
    // someone else's file.
    if (error) return std::unexpected(error.message());
    return std::unexpected(std::string(HEADER_TARGET_EXISTS));
}

// Yields an expression that is false for a missing element as well as a disabled one, so a wait on
// it also covers a page that has not drawn the button yet.
std::string enabled_condition(std::string_view selector) {
    return "(function(){var e=document.querySelector(" + js_string(selector) +
           ");return !!e && !e.disabled;})()";
}

// Does nothing when the element is missing and reports nothing either, so callers wait for the
// button beforehand and for the effect afterwards.
std::string click_script(std::string_view selector) {
    return "(function(){var e=document.querySelector(" + js_string(selector) +
           ");if(e)e.click();})();";
}

CheckResult smoke_test(shell::App& app) {
    auto views = fetch_views(app);
    if (!views) return std::unexpected(views.error());
    const Views& v = *views;
    if (auto r = properties(app, v); !r) return r;
    if (auto r = colour_and_tables(app, v); !r) return r;
    if (auto r = focus_without_fit(app, v); !r) return r;
    // Stays at its defaults until clash_review fills it, so that group must run before the
    // orthographic zoom check, which takes both corners.
    WallBox wall;
    if (auto r = clash_review(app, v, wall); !r) return r;
    if (auto r = header_export(app, v); !r) return r;
    // Logged once the five groups above have passed; the checks below return their own errors.
    logging::info(LOG_TARGET, GROUPS_PASSED);
    if (auto r = smoke_points_panel(app); !r) return r;
    if (auto r = smoke_appearance_locale(app, v.tools, v.top, v.left, v.right); !r) return r;
    if (auto r = smoke_tool_windows(app, v.tools, v.right); !r) return r;
    if (auto r = smoke_edits(app, v.top); !r) return r;
    if (auto r = harness::feedback_orthographic_zoom(app, wall.min, wall.max); !r) return r;
    return smoke_footer(app);
}

} // namespace quovix::native_feedback
