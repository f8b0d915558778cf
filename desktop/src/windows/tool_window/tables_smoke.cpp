#include "windows/tool_window/tables_smoke.hpp"

#include "base/logging/logging.hpp"
#include "base/script_text/script_text.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "windows/native_panels/surfaces.hpp"
#include "windows/tool_window/tables_window.hpp"
#include "windows/tool_window/top_level.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace quovix::tables_window {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = std::expected<void, std::string>;
namespace top_level = tool_window::top_level;

constexpr std::string_view RIGHT_DOCK = "native-renderer-right";
constexpr auto HYDRATION_SECONDS = std::chrono::seconds(15);
constexpr auto CYCLE_PAUSE = 150ms;
constexpr auto EDIT_LIMIT = 5s;
constexpr auto CLOSE_LIMIT = 5s;

std::string js_text(std::string_view text) {
    return script_text::json_string(text);
}

std::optional<shell::WebView> webview(shell::App& app, std::string_view label) {
    std::optional<shell::WebView> found;
    auto looked = top_level::on_main(app, [&]() -> Status {
        found = app.webview(std::string(label));
        return {};
    });
    if (!looked) return std::nullopt;
    return found;
}

Status evaluate(shell::App& app, const shell::WebView& view, std::string script) {
    return top_level::on_main(app, [&]() -> Status {
        if (!view.exists()) return std::unexpected("web view " + view.label() + " is gone");
        shell::WebView(view).evaluate_javascript(std::move(script));
        return {};
    });
}

panel_state::Snapshot hub_copy(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return {};
    return state->with_hub([](const panel_state::StateHub& hub) { return hub.snapshot(); });
}

std::optional<Json> hub_value(shell::App& app, std::string_view key) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::nullopt;
    return state->with_hub([&](const panel_state::StateHub& hub) { return hub.value(key); });
}

bool entry_is_true(const panel_state::Snapshot& hub, std::string_view key) {
    const auto it = hub.find(key);
    return it != hub.end() && it->second.kind == panel_state::EntryKind::value &&
           it->second.value && it->second.value->is_boolean() && it->second.value->get<bool>();
}

std::string entry_text(const panel_state::Snapshot& hub, std::string_view key) {
    const auto it = hub.find(key);
    if (it == hub.end()) return "None";
    return panel_state::to_json_text(it->second);
}

void set_configs(shell::App& app, const Json& draft, const Json& applied) {
    panel_state::set_shared(app, "tables.config", Json{{"draft", draft}, {"applied", applied}});
}

Status hydrate(shell::App& app, std::string_view mode, std::uint64_t rows, std::uint64_t groups) {
    panel_state::set_shared(app, "tables.window.mode", Json(std::string(mode)));
    panel_state::set_shared(app, "tables.window.smoke", Json(false));
    panel_state::set_shared(app, "tables.window.expand.smoke", Json(false));
    auto dock = webview(app, RIGHT_DOCK);
    if (!dock) return std::unexpected(std::string(DOCK_MISSING));
    if (auto opened = open_window(app, store_delay_script()); !opened) return opened;
    auto window = webview(app, LABEL);
    if (!window) return std::unexpected(std::string(WINDOW_MISSING));
    std::expected<shell::Rect, std::string> bounds = std::unexpected(std::string());
    if (auto read = top_level::on_main(app, [&]() -> Status {
            bounds = window->physical_bounds();
            return {};
        });
        !read)
        return read;
    if (!bounds) return std::unexpected(bounds.error());
    if (bounds->width < 720) return std::unexpected(std::string(CONSTRAINED));

    const std::string expand = expand_script(groups);
    const std::string probe = probe_script(mode, rows, groups);
    const auto start = Clock::now();
    for (;;) {
        if (Clock::now() - start >= HYDRATION_SECONDS)
            return std::unexpected(hydration_timeout(mode, hub_copy(app)));
        if (mode == "table")
            if (auto sent = evaluate(app, *dock, expand); !sent) return sent;
        if (auto sent = evaluate(app, *window, probe); !sent) return sent;
        std::this_thread::sleep_for(CYCLE_PAUSE);
        if (cycle_done(hub_copy(app), mode)) return {};
    }
}

Status set_logical_size(shell::App& app, const shell::WebView& view, int width, int height) {
    return top_level::on_main(app, [&]() -> Status {
        auto bounds = view.physical_bounds();
        if (!bounds) return std::unexpected(bounds.error());
        const int scale = std::max(1, view.scale_factor().value_or(1));
        return shell::WebView(view).set_bounds(
            {bounds->x / scale, bounds->y / scale, width, height});
    });
}

} // namespace

std::vector<std::int64_t> filter_ids(const std::vector<panel_state::ModelRecord>& models) {
    std::vector<std::int64_t> ids;
    ids.reserve(models.size());
    for (const auto& model : models) ids.push_back(model.offset + 101);
    return ids;
}

Json applied_config(std::string_view scope) {
    return Json{
        {"scope", std::string(scope)},
        {"savedFilterId", nullptr},
        {"scopeTypes", Json::array({"IfcWall"})},
        {"columns",
         Json::array({Json{{"id", "name"}, {"kind", "attr"}, {"attr", "Name"}, {"label", "Name"}}})},
        {"groupBy", "name"},
        {"sortColId", nullptr},
        {"sortDir", "asc"},
        {"layout", "grouped"},
        {"pivot",
         Json{{"rowCol", nullptr}, {"colCol", nullptr}, {"valueCol", nullptr}, {"agg", "sum"},
              {"showRowTotals", true}, {"showColumnTotals", true}}},
        {"chart",
         Json{{"categoryCol", nullptr}, {"seriesCol", nullptr}, {"valueCol", nullptr},
              {"agg", "sum"}}},
        {"chartType", "bar"},
        {"chartStacked", false},
    };
}

Json draft_config(const Json& applied) {
    Json draft = applied;
    draft["columns"].push_back(
        Json{{"id", "count"}, {"kind", "count"}, {"label", "Count"}, {"agg", "count"}});
    return draft;
}

std::string store_delay_script() {
    // Only the store request is held back; its flag stays up until it settles either way.
    return R"JS((function(){
  var original = window.fetch;
  if (typeof original !== 'function') return;
  window.fetch = function(input, init) {
    var url = typeof input === 'string' ? input : (input && input.url) || String(input);
    if (url.indexOf('/get_native_store') < 0) return original.apply(this, arguments);
    var self = this, args = arguments;
    window.__tablesStoresLoading = true;
    return new Promise(function(resolve){ setTimeout(resolve, )JS" +
           std::to_string(STORE_DELAY_MS) + R"JS(); }).then(function(){
      return original.apply(self, args);
    }).finally(function(){ window.__tablesStoresLoading = false; });
  };
})();)JS";
}

std::string expand_script(std::uint64_t groups) {
    return "(function(){try{var b=document.querySelector('.tbl-expand');"
           "var c=document.querySelector('.tbl-result-count');"
           "if(b&&!b.disabled&&c&&parseInt(c.textContent||'',10)===" +
           std::to_string(groups) +
           "){b.click();window.__QUOVIX_IPC__.invoke('shared_state_set',"
           "{key:'tables.window.expand.smoke',value:true});}}catch(e){}})();";
}

std::string probe_script(std::string_view mode, std::uint64_t rows, std::uint64_t groups) {
    const std::string m = js_text(mode);
    const std::string r = js_text(std::to_string(rows));
    const std::string g = js_text(std::to_string(groups));
    return "(function(){try{var ipc=window.__QUOVIX_IPC__;"
           "var el=document.querySelector('[data-tables-window]');"
           "if(window.__tablesStoresLoading){"
           "if(document.querySelector('[data-tables-loading]'))window.__tablesLoadingSeen=true;"
           "if(el)window.__tablesPrematureResult=true;}"
           "var ds=el?Object.assign({},el.dataset):null;"
           "var text=((document.body&&document.body.innerText)||'').slice(0,1000);"
           "var seen=!!window.__tablesLoadingSeen,early=!!window.__tablesPrematureResult;"
           "ipc.invoke('shared_state_set',{key:'tables.window.diagnostics',value:"
           "{dataset:ds,text:text,loadingSeen:seen,prematureResult:early}});"
           "if(el&&ds.mode===" + m + "&&ds.resultColumns==='1'&&ds.draftColumns==='2'&&"
           "ds.resultRows===" + r + "&&ds.resultGroups===" + g + "&&seen&&!early&&(" + m +
           "==='chart'||(el.innerText||el.textContent||'').indexOf('Wall B')>=0))"
           "ipc.invoke('shared_state_set',{key:'tables.window.smoke',value:true});"
           "}catch(e){}})();";
}

bool cycle_done(const panel_state::Snapshot& hub, std::string_view mode) {
    return entry_is_true(hub, "tables.window.smoke") &&
           (mode == "chart" || entry_is_true(hub, "tables.window.expand.smoke"));
}

std::string hydration_timeout(std::string_view mode, const panel_state::Snapshot& hub) {
    return "table window did not hydrate in " + std::string(mode) +
           " mode: DOM=" + entry_text(hub, "tables.window.diagnostics") +
           ", filter=" + entry_text(hub, "filter.result");
}

bool chart_edit_arrived(const Json& config) {
    if (!config.is_object()) return false;
    const auto applied = config.find("applied");
    if (applied == config.end() || !applied->is_object()) return false;
    const auto type = applied->find("chartType");
    const auto columns = applied->find("columns");
    return type != applied->end() && *type == "line" && columns != applied->end() &&
           columns->is_array() && columns->size() == 2;
}

std::expected<void, std::string> smoke_test(shell::App& app) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::unexpected(std::string(NO_FIXTURES));
    const auto ids = state->with_hub(
        [](const panel_state::StateHub& hub) { return filter_ids(hub.models()); });
    const std::uint64_t n = ids.size();
    if (n == 0) return std::unexpected(std::string(NO_FIXTURES));
    panel_state::set_shared(app, "filter.result",
                            Json{{"ids", ids}, {"running", false}, {"error", nullptr}});
    Json applied = applied_config("type");
    Json draft = draft_config(applied);
    set_configs(app, draft, applied);
    panel_state::set_shared(app, "dock.right", Json("tables"));
    if (auto done = hydrate(app, "table", 2 * n, 2); !done) return done;

    applied["scope"] = "filter";
    draft["scope"] = "filter";
    set_configs(app, draft, applied);
    if (auto done = hydrate(app, "table", n, 1); !done) return done;

    {
        auto window = webview(app, LABEL);
        if (!window) return std::unexpected(std::string(WINDOW_MISSING));
        if (auto marked = evaluate(app, *window, "window.__tablesReuseMarker=true;"); !marked)
            return marked;
        if (auto sized = set_logical_size(app, *window, 1000, 600); !sized) return sized;
        if (auto closed = native_panels::close(app, LABEL); !closed) return closed;
    }
    if (auto done = hydrate(app, "chart", n, 1); !done) return done;

    auto window = webview(app, LABEL);
    if (!window) return std::unexpected(std::string(WINDOW_MISSING));
    bool child = false;
    if (auto looked = top_level::on_main(app, [&]() -> Status {
            child = window->window_label() == native_panels::MAIN_WINDOW &&
                    !app.window(std::string(LABEL)).has_value();
            return {};
        });
        !looked)
        return looked;
    if (!child) return std::unexpected(std::string(NOT_CHILD));
    if (auto edited = evaluate(
            app, *window,
            "(function(){var t=document.querySelector('[data-chart-type=\"line\"]');if(t)t.click();"
            "setTimeout(function(){var a=document.querySelector('[data-tables-apply]');"
            "if(a)a.click();},0);})();");
        !edited)
        return edited;
    for (const auto start = Clock::now();;) {
        auto config = hub_value(app, "tables.config");
        if (config && chart_edit_arrived(*config)) break;
        if (Clock::now() - start > EDIT_LIMIT) return std::unexpected(std::string(CHART_NOT_BACK));
        std::this_thread::sleep_for(100ms);
    }
    set_configs(app, draft, applied);

    native_panels::dispose(app, LABEL);
    for (const auto start = Clock::now();;) {
        bool exists = true;
        (void)top_level::on_main(app, [&]() -> Status {
            auto view = app.webview(std::string(LABEL));
            exists = view && view->exists();
            return {};
        });
        if (!exists) break;
        if (Clock::now() - start > CLOSE_LIMIT) return std::unexpected(std::string(DID_NOT_CLOSE));
        std::this_thread::sleep_for(50ms);
    }
    if (auto done = hydrate(app, "table", n, 1); !done) return done;
    if (auto closed = native_panels::request_close(app, LABEL); !closed) return closed;
    logging::info(SMOKE_LOG_TARGET, SMOKE_PASSED);
    return {};
}

} // namespace quovix::tables_window
