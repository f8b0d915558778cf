/*
 * Drives two features of the running app and judges them by what the renderer and the hub report
 * back, with the web page only as the place to click. The footer check changes the detail level
 * through the page, waits for renderer and hub to agree, then puts the found level back. The
 * demesh check asks for a simplified wall, then hands the overlay code three successive lists and
 * waits for the GPU counters to follow. Steps run in order, each starting from the state the last
 * one left, and the first failure ends the check.
 */
#include "app/native_feedback/footer_demesh.hpp"

#include "app/native_feedback/panels.hpp"
#include "base/logging/logging.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/load/entry.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quovix::native_feedback {
namespace {

constexpr std::string_view BOTTOM = "native-app-bottom";
constexpr std::string_view FIVE_OPTIONS = "footer has ordinary five-option detail combobox";
// Besides an enabled select with exactly five options, the strip's whole document must hold no
// input element.
constexpr std::string_view FIVE_OPTIONS_CONDITION =
    "(() => { const s = document.querySelector('.status-detail select');"
    " return !!s && !s.disabled && s.options.length === 5 &&"
    " !document.querySelector('input'); })()";

// The select set to `level` as a user's choice would: the value, then a bubbling change.
std::string choose_script(std::string_view level) {
    // Setting value from script fires no event, so the change is dispatched by hand, and it
    // bubbles so that a listener on an ancestor hears it too. A missing select is passed over
    // silently here.
    return "(() => { const s = document.querySelector('.status-detail select');"
           " if (!s) return; s.value = " +
           js_string(level) + "; s.dispatchEvent(new Event('change', {bubbles: true})); })()";
}

std::string reached_label(std::string_view level) {
    return "detail " + std::string(level) + " reached the renderer and the hub";
}

// Both sides must show the level in the same poll: the renderer's own current level and the hub's
// document, which is compared as a JSON string.
CheckResult detail_reached(shell::App& app, std::string_view level) {
    return wait(reached_label(level), [&] {
        return native_renderer::load::current_detail() == level &&
               doc(app, "native.detail") == Json(std::string(level));
    });
}

// An unanswered main thread is a failure of its own; otherwise the still empty list would read as
// proof that no popup exists.
CheckResult no_popup_window(shell::App& app) {
    std::vector<std::string> labels;
    if (!on_main(app, [&] { labels = app.window_labels(); }))
        return std::unexpected(std::string("the main thread did not answer"));
    if (std::ranges::any_of(labels,
                            [](const std::string& l) { return l.starts_with("native-popup-"); }))
        return std::unexpected(std::string(DETAIL_WINDOW));
    return {};
}

// The footer check ends with the memory advice check over the same bottom strip.
CheckResult memory_advice(shell::App& app, const shell::WebView& bottom) {
    return smoke_memory_advice(app, bottom);
}

// A failed or empty report only means another poll, so a renderer that is briefly unable to answer
// does not end the check.
CheckResult counters(std::string_view label,
                     std::initializer_list<std::pair<std::string_view, std::int64_t>> wanted) {
    return wait(label, [&] {
        auto report = native_renderer::api::inspect_tools();
        return report && *report && counters_are(**report, wanted);
    });
}

// Without a hub the list is empty, just as it is for a hub with no models.
std::vector<panel_state::ModelRecord> registry(shell::App& app) {
    const auto hub = panel_state::shared_state(app);
    if (!hub) return {};
    return hub->with_hub([](panel_state::StateHub& h) { return h.models(); });
}

// The list reconcile takes holds pairs of element id and level: groups(100, 5) gives [[100,5]].
Json groups(std::int64_t id, int level) {
    return Json::array({Json::array({id, level})});
}

} // namespace

// The result differs from the current level whatever that is, so the switch is a real change:
// "low" gives "high", and anything else, an unknown level included, gives "low".
std::string_view footer_target(std::string_view current) {
    return current == "low" ? "high" : "low";
}

// Each shape test guards the access after it, so a malformed reply gives false rather than a JSON
// exception. A box has six faces of two triangles, hence the limit: 12 passes, 0 and 13 fail, and
// so does 12.0, which is not an integer in JSON.
bool bounding_box_reply(const Json& reply) {
    if (!reply.is_array() || reply.size() != 1 || !reply[0].is_object()) return false;
    const auto elements = reply[0].find("elements");
    if (elements == reply[0].end() || !elements->is_array() || elements->size() != 1) return false;
    const Json& e = (*elements)[0];
    if (!e.is_object() || !e.contains("trisAfter")) return false;
    const Json& tris = e["trisAfter"];
    if (!tris.is_number_integer()) return false;
    const auto n = tris.get<std::int64_t>();
    return n >= 1 && n <= 12;
}

bool counters_are(const Json& report,
                  std::initializer_list<std::pair<std::string_view, std::int64_t>> wanted) {
    if (!report.is_object()) return false;
    return std::ranges::all_of(wanted, [&](const auto& w) {
        const auto it = report.find(w.first);
        return it != report.end() && it->is_number_integer() &&
               it->template get<std::int64_t>() == w.second;
    });
}

CheckResult smoke_footer(shell::App& app) {
    const std::optional<shell::WebView> bottom = find_webview(app, BOTTOM);
    if (!bottom) return std::unexpected(std::string(FOOTER_MISSING));
    // Written back unchanged, so a level outside the five choices is restored as it was.
    const std::string found = native_renderer::load::current_detail();
    const std::string target(footer_target(found));
    if (auto r = dom(app, *bottom, FIVE_OPTIONS, FIVE_OPTIONS_CONDITION); !r) return r;
    if (auto r = evaluate(app, *bottom, choose_script(target)); !r) return r;
    if (auto r = detail_reached(app, target); !r) return r;
    if (auto r = no_popup_window(app); !r) return r;
    // The condition also asks for an enabled select, so the way back is chosen only once the
    // control can be used again.
    if (auto r = dom(app, *bottom, FIVE_OPTIONS, FIVE_OPTIONS_CONDITION); !r) return r;
    if (auto r = evaluate(app, *bottom, choose_script(found)); !r) return r;
    if (auto r = detail_reached(app, found); !r) return r;
    if (auto r = no_popup_window(app); !r) return r;
    if (auto r = dom(app, *bottom, "detail reload completes",
                     "(() => { const s = document.querySelector('.status-detail select');"
                     " return !!s && !s.disabled; })()");
        !r)
        return r;
    if (auto r = wait("static scene telemetry is idle",
                      [&] {
                          const Json t = doc(app, "telemetry");
                          return t.is_object() && t.contains("idle") && t["idle"] == Json(true);
                      });
        !r)
        return r;
    // Looked at only after the hub reports idle, since until then the page may rightly show a live
    // frame rate.
    if (auto r = dom(app, *bottom, "static FPS is neutral idle, not red 1 FPS",
                     "!!document.querySelector('[data-fps-state=idle]') &&"
                     " !document.querySelector('.status-fps.low')");
        !r)
        return r;
    if (auto r = memory_advice(app, *bottom); !r) return r;
    logging::info(LOG_TARGET, FOOTER_PASSED);
    return {};
}

CheckResult smoke_demesh(shell::App& app, std::int64_t id_offset) {
    const std::int64_t wall = id_offset + DEMESH_WALL;
    const std::int64_t ids[] = {wall};
    auto reply = native_demesh::native_demesh(app, ids, 5);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The reply is judged before any overlay is built, so a wrong mesh is told apart from a wrong
    // drawing. Invalid UTF-8 in it is replaced in the message, where a strict dump would throw.
    if (!bounding_box_reply(*reply))
        return std::unexpected(std::string(NO_BOUNDING_BOX) +
                               reply->dump(-1, ' ', false, Json::error_handler_t::replace));
    // Every reconcile works from this one copy, as a publication of the edits would.
    const std::vector<panel_state::ModelRecord> records = registry(app);
    native_demesh::reconcile(records, groups(wall, 5));
    if (auto r = counters("Demesh overlay replaces the element on the GPU",
                          {{"replaced", 1}, {"demeshGroups", 1}, {"demeshOverlaySlots", 1}});
        !r)
        return r;
    native_demesh::reconcile(records, groups(wall, 2));
    if (auto r = counters("Demesh level change rebuilds the overlay",
                          {{"replaced", 1}, {"demeshGroups", 1}});
        !r)
        return r;
    // The list is the whole wanted state and not a change to it, so an empty one takes the overlay
    // away and brings all three counters back to 0.
    native_demesh::reconcile(records, Json::array());
    if (auto r = counters("Demesh reset draws the original again",
                          {{"replaced", 0}, {"demeshGroups", 0}, {"demeshOverlaySlots", 0}});
        !r)
        return r;
    logging::info(LOG_TARGET, DEMESH_PASSED);
    return {};
}

} // namespace quovix::native_feedback
