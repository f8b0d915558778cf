#include "app/setup/setup.hpp"

#include "models/geometry_stream/disk_cache.hpp"
#include "models/ifczip/ifczip.hpp"
#include "app/eula/eula.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/call_record/call_record.hpp"
#include "base/logging/logging.hpp"
#include "base/panic/panic.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/open_hook/open_hook.hpp"
#include "bridge/automation/automation.hpp"
#include "models/native_scan_cache/store.hpp"
#include "app/harness/dispatch.hpp"
#include "viewer/native_geometry_cache/directory.hpp"
#include "viewer/native_geometry_cache/scan_cache.hpp"
#include "app/update_commands/update_commands.hpp"
#include "app/usage_reports/usage_reports.hpp"
#include "system/net/https.hpp"
#include "system/net/settings.hpp"
#include "app/session/session.hpp"
#include "models/native_files/launch_paths.hpp"
#include "models/native_files/open_queue.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/panel_state/window_titles.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/harness.hpp"
#include "viewer/native_renderer/switches.hpp"
#include "system/shell/shell.hpp"
#include "state/panel_state/shared_state.hpp"
#include "state/renderer_settings/recover.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <thread>

namespace quovix::setup {
namespace {

std::optional<std::string> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Hands a path to the web viewer's page. Recorded (the window's label and the path) under the
// name tests read.
void open_ifc_in_webview(shell::Window& window, const std::string& path) {
    call_record::record("launch_paths::open_ifc_in_webview", window.label() + " " + path);
    auto view = window.webview();
    open_hook::open_ifc_in_webview(view, path);
}

// What the native viewer reaches through the ports it declares: the self-checks and the
// point-cloud replay cache.
void install_viewer_stand_ins() {
    native_renderer::harness::set_hooks({
        .bench_enabled = [] { return ::quovix::harness::bench_enabled(); },
        .start_requested_test = ::quovix::harness::start_requested_test,
    });
    native_geometry_cache::scan_cache::set_hooks({
        .root = native_scan_cache::root,
        .protected_entries = native_scan_cache::protected_entries,
        .cleanup_abandoned_current = native_scan_cache::cleanup_abandoned_current,
    });
    // The replay cache's clearing and cleanup run under the geometry cache's prune lock.
    native_scan_cache::set_prune_hooks({
        .lock = &native_geometry_cache::PRUNE_LOCK,
        .prune_abandoned = native_geometry_cache::prune_abandoned,
        .clear_except = native_geometry_cache::clear_except,
    });
}

// Brings a window forward for a later launch; each request's failure is dropped.
void raise(shell::Window& window) {
    (void)window.unminimise();
    (void)window.show();
    (void)window.focus();
}

constexpr std::string_view FULL_PLACEHOLDER = "__FULL__";

// Waits for a model to finish loading, fits the view, then zooms in and out along a fixed path
// while it samples the status bar's frame rate and the animation-frame gaps.
constexpr std::string_view SCROLL_BENCH = R"JS((function () {
  if (window.__autoScroll) return;
  window.__autoScroll = true;
  var t0 = Date.now();
  function log(msg) { console.log('[bench] ' + msg); }
  function pageText() { return (document.body && document.body.innerText) || ''; }
  function memory() {
    var m = /(\d+)\s*MB/.exec(pageText());
    return m ? m[0] : '?';
  }
  var fpsElement = null;
  function fps() {
    if (!fpsElement || !document.contains(fpsElement)) {
      fpsElement = null;
      var all = document.querySelectorAll('span, div');
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (el.children.length === 0 && /^\d+\s*FPS$/i.test((el.textContent || '').trim())) {
          fpsElement = el;
          break;
        }
      }
    }
    if (!fpsElement) return null;
    var m = /^(\d+)/.exec((fpsElement.textContent || '').trim());
    return m ? Number(m[1]) : null;
  }
  function stats(values) {
    var v = values.slice().sort(function (a, b) { return a - b; });
    function at(p) { return v.length ? v[Math.min(v.length - 1, Math.floor(v.length * p))] : null; }
    return 'n=' + v.length + ' min=' + at(0) + ' p5=' + at(0.05) + ' p50=' + at(0.5) +
      ' p95=' + at(0.95) + ' max=' + (v.length ? v[v.length - 1] : null);
  }
  function clickFit() {
    var all = document.querySelectorAll('button, [role="button"]');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      var label = (el.innerText || '').trim() || (el.getAttribute('title') || '').trim();
      if (label.toLowerCase() === 'fit') { el.click(); return; }
    }
  }
  function zoomPath(label, done) {
    var samples = [], gaps = [], last = null, running = true;
    function frame(ts) {
      if (!running) return;
      if (last !== null) gaps.push(ts - last);
      last = ts;
      requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
    var sampler = setInterval(function () {
      var f = fps();
      if (f !== null) samples.push(f);
    }, 250);
    var direction = -1, step = 0, cycles = 0;
    var wheel = setInterval(function () {
      var canvas = document.querySelector('canvas');
      if (canvas) {
        var r = canvas.getBoundingClientRect();
        canvas.dispatchEvent(new WheelEvent('wheel', {
          deltaY: 120 * direction, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2,
          bubbles: true, cancelable: true
        }));
      }
      if (++step < 60) return;
      step = 0;
      direction = -direction;
      if (direction === -1) cycles++;
      if (cycles < 3) return;
      clearInterval(wheel);
      clearInterval(sampler);
      running = false;
      var rates = gaps.filter(function (g) { return g > 0; })
        .map(function (g) { return Math.round(1000 / g); });
      log(label + ' status-bar FPS ' + stats(samples) + ' | rAF FPS ' + stats(rates) + ' | ' +
        memory());
      done();
    }, 40);
  }
  var waited = 0;
  var poll = setInterval(function () {
    waited++;
    var text = pageText();
    var loaded = /Federation restored/i.test(text) ||
      (/\bReady\b/.test(text) && /\d[\d\s]*elements/.test(text) &&
       !/Loaded \d+ of \d+ models/.test(text) && waited > 20);
    if (!loaded) {
      if (waited % 30 === 0) log('waiting for the load, ' + waited + ' s, ' + memory());
      return;
    }
    clearInterval(poll);
    log('load finished after ' + Math.floor((Date.now() - t0) / 1000) + ' s; ' + memory() +
      '; fitting');
    clickFit();
    setTimeout(function () {
      log('start zoom path (fit view), FPS now ' + fps());
      zoomPath('zoom path, whole view', function () { log('done'); });
    }, 4000);
  }, 1000);
})();
)JS";

} // namespace

Environment Environment::from_process(std::vector<std::string> args) {
    Environment env;
    if (auto open = env_text(AUTO_OPEN_ENV); open && script_text::valid_utf8(*open))
        env.auto_open = std::move(open);
    env.auto_scroll = env_text(AUTO_SCROLL_ENV);
    env.args = std::move(args);
    return env;
}

Paths Paths::for_application(std::string_view application_id) {
    return {eula::resolve_config_dir(application_id), logging::default_directory(application_id)};
}

std::string log_forwarder_script(std::string_view source, bool full) {
    std::string script(source);
    const std::string_view value = full ? "true" : "false";
    for (auto at = script.find(FULL_PLACEHOLDER); at != std::string::npos;
         at = script.find(FULL_PLACEHOLDER, at + value.size()))
        script.replace(at, FULL_PLACEHOLDER.size(), value);
    return script;
}

std::string_view scroll_bench_script() {
    return SCROLL_BENCH;
}

void register_commands(ipc::Dispatcher& dispatcher, bool automated) {
    dispatcher.register_body("js_log", [automated](const ipc::Args& args, const ipc::CallContext&) {
        const auto& level = args.get<std::string>("level");
        const auto& msg = args.get<std::string>("msg");
        const logging::Level as = level == "warn"    ? logging::Level::warn
                                  : level == "error" ? logging::Level::error
                                                     : logging::Level::info;
        logging::log(as, "webview", msg);
        if (automated) {
            const std::string line = "[webview:" + level + "] " + msg + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (level == "error") usage_reports::track_page_error(msg);
        return ipc::BodyResult(ipc::reply_null());
    });
}

namespace {

// The native viewer, behind the licence as the web viewer's "main" is: not yet accepted (and not
// an automated run), the licence window opens first and its acceptance starts the viewer. A start
// that fails then can no longer fail the setup step; the web viewer takes over, with its dialog.
shell::Status start_native(shell::App& app, const Environment& env, bool automated) {
    if (eula::accepted() || automated) return native_renderer::startup::start(app, env.args);
    eula::hold_until_accepted([args = env.args](shell::App& accepted) {
        if (auto started = native_renderer::startup::start(accepted, args); !started)
            native_renderer::startup::fall_back_to_webview(accepted, started.error());
    });
    if (auto opened = eula::open_eula_window(app); !opened) {
        // No way to ask: the viewer starts rather than leaving nothing on the screen.
        logging::warn(LOG_TARGET, "licence window not opened: " + opened.error());
        eula::hold_until_accepted({});
        return native_renderer::startup::start(app, env.args);
    }
    return {};
}

} // namespace

shell::Status run(shell::App& app, const Inputs& inputs) {
    install_viewer_stand_ins();
    eula::init_flag_store(inputs.paths.config_dir);
    const auto data_dir = update_commands::program_data_dir();
    usage_reports::install(inputs.paths.config_dir, data_dir);
    // A test server's own authority, when network.json names one; else the system's.
    if (auto network = net::load(inputs.paths.config_dir, net::build_defaults()); !network.settings.ca_file.empty())
        net::set_ca_file(network.settings.ca_file);
    // Reports go out only once the licence is accepted. A fatal error is left in the pending file
    // for the next start to send, since the dying process's sender may never run again.
    panic::set_report_seam({[] { return eula::accepted(); },
                            [](panic::LogReport report) {
                                usage_reports::track_log(static_cast<std::uint8_t>(report.severity),
                                                         report.message, {{"source", report.source}});
                            }});
    if (data_dir) {
        std::error_code made;
        std::filesystem::create_directories(*data_dir, made);
        panic::set_pending_file(usage_reports::pending_crash_file(*data_dir));
    }
    geometry_stream::init_disk_cache_root(app);
    if (auto logged = logging::install(inputs.paths.log_dir); !logged)
        return std::unexpected(std::move(logged.error()));
    logging::info(LOG_TARGET, "Quovix Desktop " + inputs.version + " started");
    // Settings that could not be read are reset before anything reads them, kept aside, and the
    // user told so.
    if (auto notice = renderer_settings::recover_unreadable_file())
        panel_state::post_notice_text(app, *notice);
    // After the log, so a previous run's unclean end is logged; before any model opens.
    session::begin(app, inputs.paths.config_dir);
    usage_reports::set_version(inputs.version);
    usage_reports::track_event("app_started", nlohmann::json::object());
    (void)usage_reports::send_pending_crash(data_dir);
    if (inputs.restarted_after_update) {
        geometry_stream::clear_disk_cache(app, true);
        native_geometry_cache::clear_current();
        native_scan_cache::clear_current();
        logging::info(LOG_TARGET, CACHES_CLEARED_LINE);
    }
    (void)geometry_stream::prune_disk_cache_at_startup(app); // runs on its own thread
    // A model that would grow suspiciously is unpacked only when the user agrees; what a killed
    // run unpacked goes, on a thread of its own (another instance's open models stay).
    ifczip::set_unpack_question(ifczip::ask_user(app));
    std::thread([folders = ifczip::start_prune(inputs.paths.config_dir)] {
        ifczip::prune_at_start(folders);
    }).detach();
    if (auto started = automation::start(app, inputs.version); !started)
        logging::warn(LOG_TARGET, "automation server not started: " + started.error());

    const Environment& env = inputs.environment;
    const bool automated = env.auto_open.has_value();
    if (native_renderer::enabled()) return start_native(app, env, automated);

    // Web viewer mode.
    auto main = app.window(std::string(MAIN_LABEL));
    if (main) {
        // Run at the start of the page "main" is loading, and of any it loads later: a script
        // evaluated now would land in the blank document that the page is about to replace.
        // Failures are dropped.
        if (!inputs.log_forwarder.empty())
            (void)main->webview().add_init_script(
                log_forwarder_script(inputs.log_forwarder, automated));
        if (automated && env.auto_scroll == "1")
            (void)main->webview().add_init_script(std::string(scroll_bench_script()));
    }
    const std::optional<std::string> path =
        automated ? env.auto_open : native_files::ifc_path_from_args(env.args);
    if (path && main) open_ifc_in_webview(*main, *path);

    if (eula::accepted() || automated) {
        if (main) (void)main->show();
    } else if (auto opened = eula::open_eula_window(app); !opened) {
        logging::warn(LOG_TARGET, "licence window not opened: " + opened.error());
    }
    return {};
}

bool has_unsaved_work(const shell::App& app) {
    auto state = panel_state::shared_state(app);
    return state && state->with_hub([](const panel_state::StateHub& hub) {
        return panel_state::unsaved_work(hub);
    });
}

namespace {

struct ReplaceWording {
    std::string_view locale;
    std::string_view title;
    std::string_view text;
    std::string_view replace;
    std::string_view add;
};

constexpr ReplaceWording REPLACE_WORDINGS[] = {
    {"de", "Die geöffneten Modelle ersetzen?",
     "Die geöffneten Modelle haben Änderungen, die nicht gespeichert sind (Platzierungen oder "
     "Markierungen). Werden sie durch die Dateien des neuen Starts ersetzt, gehen diese "
     "Änderungen verloren; werden die Dateien hinzugefügt, bleiben sie erhalten.",
     "Ersetzen", "Hinzufügen"},
    {"es", "¿Reemplazar los modelos abiertos?",
     "Los modelos abiertos tienen cambios sin guardar (ubicaciones o marcas). Reemplazarlos por "
     "los archivos del nuevo inicio pierde esos cambios; añadir los archivos los conserva.",
     "Reemplazar", "Añadir"},
    {"fr", "Remplacer les modèles ouverts ?",
     "Les modèles ouverts ont des modifications non enregistrées (placements ou annotations). "
     "Les remplacer par les fichiers du nouveau lancement perd ces modifications ; ajouter les "
     "fichiers les conserve.",
     "Remplacer", "Ajouter"},
    {"pt", "Substituir os modelos abertos?",
     "Os modelos abertos têm alterações não salvas (posicionamentos ou marcações). Substituí-los "
     "pelos arquivos da nova abertura perde essas alterações; adicionar os arquivos as mantém.",
     "Substituir", "Adicionar"},
    {"ru", "Заменить открытые модели?",
     "В открытых моделях есть несохранённые изменения (размещение или пометки). Замена их "
     "файлами нового запуска потеряет эти изменения; добавление файлов их сохранит.",
     "Заменить", "Добавить"},
    {"zh", "替换已打开的模型？",
     "已打开的模型有未保存的更改（放置或标注）。用新启动的文件替换它们会丢失这些更改；"
     "添加这些文件则会保留它们。",
     "替换", "添加"},
};

} // namespace

shell::QuestionDialog replace_question(std::string_view locale) {
    ReplaceWording w{"en", REPLACE_TITLE, REPLACE_TEXT, REPLACE_LABEL, ADD_LABEL};
    for (const ReplaceWording& translated : REPLACE_WORDINGS)
        if (translated.locale == locale) w = translated;
    return {std::string(w.title), std::string(w.text), std::string(w.replace),
            std::string(w.add), std::string(NATIVE_RENDERER_LABEL)};
}

void second_launch(shell::App& app, const std::vector<std::string>& args,
                   const std::filesystem::path& working_directory) {
    if (!eula::accepted()) {
        // Nothing opens before the licence is accepted; the launch's arguments are dropped.
        if (auto licence = app.window(std::string(eula::WINDOW_LABEL))) (void)licence->focus();
        return;
    }
    // Relative names are the launch's: this process may have started in another folder.
    const std::vector<std::string> files = native_files::launch_files(args, working_directory);
    if (auto native = app.window(std::string(NATIVE_RENDERER_LABEL))) {
        raise(*native);
        // The page may open only what the registry holds; a file left out of it (missing, a
        // folder, ...) is told here as the open queue tells it, not as a refusal of access.
        std::vector<std::string> opening;
        std::vector<std::string> refused;
        for (const std::string& file : files)
            (PathRegistry::global().allows(file) ? opening : refused).push_back(file);
        if (!refused.empty())
            if (auto state = panel_state::shared_state(app))
                panel_state::post_error_notice(
                    *state, native_files::launch_refusal(refused, opening.empty()));
        if (opening.empty()) return;
        if (!has_unsaved_work(app)) {
            native_renderer::startup::open_launch_paths(app, opening);
            return;
        }
        // Replacing would drop work no file holds: the user chooses. A dialog closed without an
        // answer adds, which loses nothing.
        app.ask_question(replace_question(panel_state::current_locale(app)),
                         [&app, opening](bool replace) {
                             native_renderer::startup::open_launch_paths(app, opening, !replace);
                         });
        return;
    }
    if (auto main = app.window(std::string(MAIN_LABEL))) {
        raise(*main);
        std::vector<std::string> named{args.empty() ? std::string() : args.front()};
        named.insert(named.end(), files.begin(), files.end());
        if (auto path = native_files::ifc_path_from_args(named))
            open_ifc_in_webview(*main, *path);
    }
}

} // namespace quovix::setup
