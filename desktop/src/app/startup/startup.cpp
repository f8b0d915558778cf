#include "app/startup/startup.hpp"
#include "app/harness/dispatch.hpp"
#include "app/update_commands/update_commands.hpp"

#include "models/geometry_stream/streaming.hpp"
#include "models/ifczip/ifczip.hpp"
#include "app/command_bodies/command_bodies.hpp"
#include "app/eula/eula.hpp"
#include "app/ports/ports.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/fatal_signal/fatal_signal.hpp"
#include "base/logging/logging.hpp"
#include "base/panic/panic.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "state/save_file/save_file.hpp"
#include "bridge/schemes/schemes.hpp"
#include "base/script_text/script_text.hpp"
#include "bridge/automation/automation.hpp"
#include "app/session/session.hpp"
#include "app/setup/setup.hpp"
#include "bridge/shell_routes/shell_routes.hpp"
#include "viewer/native_bitmap/bitmap.hpp"
#include "models/native_files/file_drop.hpp"
#include "models/native_files/launch_paths.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/load/queue.hpp"
#include "app/native_startup/startup.hpp"
#include "viewer/native_renderer/switches.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "state/panel_state/shared_state.hpp"
#include "base/runtime/runtime.hpp"
#include "models/scan_native/pcd.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quovix::startup {

namespace {

constexpr std::string_view LOG_TARGET = "app_lib::startup";

bool g_restarted_after_update = false;

// What start-up calls of modules that later issues build. Each does nothing yet; the issue that
// builds the module fills in its seam here.
namespace seams {
// The shared state hub and the renderer settings, managed by the shell.
void manage_shared_state(shell::App& app) {
    panel_state::manage(app);
}
} // namespace seams

void print_error(std::string_view message) {
    std::fprintf(stderr, "quovix-desktop: %.*s\n", static_cast<int>(message.size()),
                 message.data());
}

// Paths named by the command line that started the program are the user's own choice, so later
// path-taking commands may use them (a screenshot's target among them). A later launch reaches a
// program whose pages may already run, so of its arguments only the files that open are
// recorded: one that opens nothing must not let a page read it.
void record_launch_paths(const std::vector<std::string>& args,
                         const std::filesystem::path& working_directory, bool only_files_that_open) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i].starts_with("-")) continue;
        if (only_files_that_open && !native_files::opens_at_launch(args[i], working_directory))
            continue;
        PathRegistry::global().record(args[i], PathSource::start, working_directory);
    }
}

// What the program does once its loop is over, and before a restart replaces it; whether the
// native viewer's thread and the load workers ended within `wait`.
bool finish_run_within(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The native viewer's thread tears its device down before the exit unloads the drivers.
    // One that has not stopped in time may still be opening its device, and may have written
    // its start marker after the close cleared it: the program ends on purpose, which is no
    // crash at start, so the next start must not skip the driver for it.
    const bool renderer_stopped = native_renderer::thread::stop_and_wait(wait);
    if (!renderer_stopped) native_renderer::device::clear_backend_start();
    // A load that was running ends as soon as it sees the renderer gone; the jobs behind it fail
    // at once. Its last words (the outcome in the log and in the shared state) come before the
    // log is flushed below.
    const auto left = std::max(std::chrono::milliseconds{0},
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    const bool loads_ended = native_renderer::load::stop_for_exit(left);
    save_file::shutdown();           // open streamed saves leave no temporary files behind
    geometry_stream::stop_streams(); // the exit does not wait for a large model to mesh
    quovix::automation::shutdown();
    // A body on the blocking pool may be stuck in a read that never returns (a file on a hung
    // mount, say): the pool's teardown would join it and the program would never end. A short
    // wait lets a save or a reply on its way finish.
    const auto remaining = std::max(std::chrono::milliseconds{0},
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()));
    const bool pool_idle = runtime::wait_blocking_idle(std::min(remaining, POOL_EXIT_WAIT));
    if (!pool_idle) logging::warn(LOG_TARGET, "a blocking task was still running at exit");
    // Unpacked archives are kept only while a model uses them. No more questions: the window
    // they would be asked in is gone.
    ifczip::set_unpack_question({});
    ifczip::prune_at_exit();
    session::end(); // an end asked for: the next start finds no marker
    logging::flush();
    return renderer_stopped && loads_ended && pool_idle;
}

void finish_run() {
    (void)finish_run_within(EXIT_WAIT);
}

// Ends the process with `status` at once, without the exit's teardown: for when the native
// viewer's thread or a load worker is still at work. That teardown destroys the process's
// shared objects (the renderer's glyph cache, the main loop's queue a finished load posts its
// outcome to) and unloads the drivers while the thread still uses them, so the stop that asked
// for an orderly end would crash on its way out.
[[noreturn]] void end_without_teardown(int status) {
    logging::warn(LOG_TARGET, "work was still running at exit: ending without teardown");
    logging::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// Whether the setup step gives the web viewer of "main" a file to open, by the same choice it
// makes: the auto-open path, else the file named on the command line; none in native renderer
// mode.
bool hands_main_a_file(const setup::Environment& env) {
    if (quovix::native_renderer::enabled()) return false;
    const auto path = env.auto_open ? env.auto_open : native_files::ifc_path_from_args(env.args);
    return path && !path->empty();
}

bool eval_is_true(const shell::EvalResult& result) {
    if (!result) return false;
    std::string_view text = *result;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
    return text == "true";
}

} // namespace

void note_restarted_after_update() {
    g_restarted_after_update = true;
}
bool restarted_after_update() {
    return g_restarted_after_update;
}

void run_update_start_hook() {
    // The install thread leaves its marker just before it relaunches: the start that runs the
    // version it names is the one right after that update.
    if (update_commands::consume_restart_marker(update_commands::program_data_dir(), setup::APP_VERSION))
        note_restarted_after_update();
}

shell::WindowConfig main_window_config() {
    shell::WindowConfig config;
    config.label = std::string(MAIN_LABEL);
    config.title = std::string(MAIN_TITLE);
    config.size = MAIN_SIZE;
    config.url = std::string(MAIN_URL);
    return config;
}

std::expected<void, std::string> run_on_thread_with_stack(std::move_only_function<void()> fn,
                                                          std::size_t stack_size) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string(CONTEXT_THREAD_ERROR));
    auto body = [](void* arg) -> void* {
        (*static_cast<std::move_only_function<void()>*>(arg))();
        return nullptr;
    };
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                         pthread_create(&thread, &attr, body, &fn) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return std::unexpected(std::string(CONTEXT_THREAD_ERROR));
    pthread_join(thread, nullptr);
    return {};
}

Options options_from_environment(std::function<const assets::Archive&()> web_assets) {
    Options options;
    options.web_assets = std::move(web_assets);
    if (const char* path = std::getenv(std::string(SCREENSHOT_ENV).c_str()); path && *path)
        options.screenshot_path = path;
    options.setup_environment = setup::Environment::from_process({});
    options.setup_paths = setup::Paths::for_application(APPLICATION_ID);
    return options;
}

std::string_view boot_probe_script() {
    // The front end sets window.__quovixBooted when its splash goes. A page without that flag
    // (the placeholder of a build without the front end) counts as booted once it has loaded
    // from the app's scheme with no splash showing.
    return "(function () {\n"
           "  if (window.__quovixBooted === true) return true;\n"
           "  if (location.protocol !== 'quovix:' || document.readyState !== 'complete') "
           "return false;\n"
           "  return !document.getElementById('__boot_splash') && "
           "!document.querySelector('[data-splash]');\n"
           "})()";
}

std::string_view page_state_script() {
    // A stream monitor card carries its numbers as data attributes: the counts the page
    // received, and the reply's totals once it came.
    return "(function () {\n"
           "  var root = document.documentElement;\n"
           "  var num = function (v) { return v === undefined ? null : Number(v); };\n"
           "  var cards = document.querySelectorAll('[data-stream-monitor]');\n"
           "  var streams = Array.prototype.map.call(cards, function (c) {\n"
           "    var d = c.dataset, e = c.querySelector('.monitor-error-text');\n"
           "    return {\n"
           "      path: d.openPath, phase: d.phase, shards: num(d.shards), meshes: num(d.meshes),\n"
           "      vertices: num(d.vertices), triangles: num(d.triangles),\n"
           "      reply: d.replyMeshes === undefined ? null : {meshes: num(d.replyMeshes),\n"
           "        vertices: num(d.replyVertices), triangles: num(d.replyTriangles),\n"
           "        geometryMs: num(d.replyGeometryMs)},\n"
           "      agree: d.agree === undefined ? null : d.agree === 'true',\n"
           "      error: e ? e.textContent : null\n"
           "    };\n"
           "  });\n"
           "  return {\n"
           "    url: location.href,\n"
           "    booted: window.__quovixBooted === true,\n"
           "    splash: !!(document.getElementById('__boot_splash') || "
           "document.querySelector('[data-splash]')),\n"
           "    viewerMode: (root && root.dataset.viewerMode) || null,\n"
           "    width: window.innerWidth,\n"
           "    height: window.innerHeight,\n"
           "    streams: streams\n"
           "  };\n"
           "})()";
}

std::string_view stream_probe_script() {
    // Every file the viewer took has a card with data-open-path, streamed or not.
    return "(function () {\n"
           "  var cards = document.querySelectorAll('[data-open-path]');\n"
           "  if (!cards.length) return 0;\n"
           "  for (var i = 0; i < cards.length; i++) {\n"
           "    var p = cards[i].dataset.phase;\n"
           "    if (p === 'extracting' || p === 'streaming') return 1;\n"
           "  }\n"
           "  return 2;\n"
           "})()";
}

namespace {

// Taken while the program's statics are set up, before main: the start of the boot figure.
const std::chrono::steady_clock::time_point program_start_time = std::chrono::steady_clock::now();

std::chrono::steady_clock::time_point program_started() {
    return program_start_time;
}

// VmRSS of this process in KiB, 0 when /proc cannot tell.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

} // namespace

// Waits for the page of "main" to boot and, when start-up handed it a file, for the stream
// monitor to show the file done or failed; then writes its snapshot and one line of JSON on
// standard output ({"screenshot": path, "written": bool, "page": page_state_script's value}),
// and quits. A ticker thread posts a check onto the main loop every poll interval; the checks
// themselves, the page probes and the snapshot run on the main thread.
class Startup::BootSnapshot {
public:
    BootSnapshot(Startup& owner, std::string path, bool wait_for_stream)
        : owner_(owner), path_(std::move(path)), wait_for_stream_(wait_for_stream),
          alive_(std::make_shared<bool>(true)) {}

    ~BootSnapshot() {
        *alive_ = false; // main thread: checks still queued see this and do nothing
        if (ticker_.joinable()) {
            ticker_.request_stop();
            wake_.notify_all();
            ticker_.join();
        }
    }

    void start() {
        deadline_ = Clock::now() + owner_.options_.boot_timeout;
        ticker_ = std::jthread([this, alive = alive_](std::stop_token stop) {
            std::mutex m;
            while (!stop.stop_requested()) {
                {
                    std::unique_lock lock(m);
                    wake_.wait_for(lock, stop, owner_.options_.poll_interval, [] { return false; });
                }
                if (stop.stop_requested()) break;
                runtime::post_main([this, alive] {
                    if (*alive) tick();
                });
            }
        });
    }

private:
    using Clock = std::chrono::steady_clock;

    void tick() {
        const auto now = Clock::now();
        if (done_) {
            if (now >= take_deadline_) finish("null"); // the page did not answer
            return;
        }
        if (booted_at_ && now - *booted_at_ >= owner_.options_.settle_delay) {
            // The licence window has no stream to wait for.
            if (!wait_for_stream_ || label_ != MAIN_LABEL) return take(0);
            return watch_stream(now);
        }
        // Checked before waiting on a probe: a page that never answers must not hold the
        // program open.
        if (now >= deadline_) {
            print_error("the page of window \"" + label_ +
                        "\" did not finish booting in time; taking the screenshot anyway");
            return take(1);
        }
        if (booted_at_ || probing_) return;
        // While the licence is asked for, "main" stays hidden and the licence window is what
        // shows: that is the one captured.
        label_ = licence_pending() ? std::string(eula::WINDOW_LABEL) : std::string(MAIN_LABEL);
        auto webview = owner_.app_.webview(label_);
        if (!webview) return;
        probing_ = true;
        webview->evaluate_javascript(
            std::string(label_ == MAIN_LABEL ? boot_probe_script() : LICENCE_PROBE),
            [this, alive = alive_](shell::EvalResult result) {
                if (!*alive) return;
                probing_ = false;
                if (eval_is_true(result)) {
                    booted_at_ = Clock::now();
                    rss_at_boot_kb_ = resident_kb();
                }
            });
    }

    // After the boot: waits until the page shows every opened file settled, then lets its last
    // frame paint. A page that never takes the file, or a stream that runs past its time, is
    // shot as it is, and the run fails.
    void watch_stream(Clock::time_point now) {
        if (settled_at_) {
            if (now - *settled_at_ >= owner_.options_.settle_delay) take(0);
            return;
        }
        const bool untaken = now - *booted_at_ >= owner_.options_.boot_timeout && !taken_;
        if (untaken || now - *booted_at_ >= owner_.options_.stream_timeout) {
            print_error(untaken ? "the page of window \"main\" did not take the file to open; "
                                  "taking the screenshot anyway"
                                : "the stream of the opened file did not finish in time; "
                                  "taking the screenshot anyway");
            return take(1);
        }
        if (probing_) return;
        auto webview = owner_.app_.webview(label_);
        if (!webview) return;
        probing_ = true;
        webview->evaluate_javascript(std::string(stream_probe_script()),
                                     [this, alive = alive_](shell::EvalResult result) {
                                         if (!*alive) return;
                                         probing_ = false;
                                         const std::string answer = result ? *result : "";
                                         if (answer == "1" || answer == "2") taken_ = true;
                                         if (answer == "2") settled_at_ = Clock::now();
                                     });
    }

    // Reads the page's state, then writes the snapshot and the report line and quits. The state
    // is part of the report, so a check of the screenshot knows what the page showed.
    void take(int code) {
        done_ = true;
        code_ = code;
        take_deadline_ = Clock::now() + kStateTimeout;
        auto webview = owner_.app_.webview(label_);
        if (!webview) return finish("null");
        webview->evaluate_javascript(std::string(page_state_script()),
                                     [this, alive = alive_](shell::EvalResult result) {
                                         if (*alive) finish(result ? *result : "null");
                                     });
    }

    void finish(const std::string& page_state) {
        if (finished_) return;
        finished_ = true;
        auto window = owner_.app_.window(label_);
        shell::Status written = window ? window->snapshot_png(path_)
                                       : std::unexpected("window \"" + label_ + "\" is gone");
        if (!written) {
            print_error("screenshot failed: " + written.error());
            code_ = 1;
        }
        // The start-up figures: from the program's start to the page's boot (the splash gone),
        // and the resident size of this process (the web views' own processes not included)
        // at that moment.
        std::string figures;
        if (booted_at_)
            figures = ",\"boot_ms\":" +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         *booted_at_ - program_started())
                                         .count()) +
                      ",\"rss_kb\":" + std::to_string(rss_at_boot_kb_);
        const std::string report = "{\"screenshot\":" + script_text::json_string(path_) +
                                   ",\"written\":" + (written ? "true" : "false") + figures +
                                   ",\"window\":" + script_text::json_string(label_) +
                                   ",\"page\":" + page_state + "}\n";
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fflush(stdout);
        owner_.exit_code_ = code_;
        owner_.app_.quit();
    }

    bool licence_pending() const {
        auto main = owner_.app_.window(std::string(MAIN_LABEL));
        return main && !main->visible() && owner_.app_.window(std::string(eula::WINDOW_LABEL));
    }

    static constexpr auto kStateTimeout = std::chrono::seconds(2);
    static constexpr std::string_view LICENCE_PROBE = "document.readyState === 'complete'";

    Startup& owner_;
    std::string path_;
    bool wait_for_stream_;
    std::string label_{MAIN_LABEL}; // the window captured
    std::shared_ptr<bool> alive_;   // read and written on the main thread only
    std::condition_variable_any wake_;
    Clock::time_point deadline_;
    std::optional<Clock::time_point> booted_at_;
    std::optional<Clock::time_point> settled_at_;
    bool taken_ = false; // the page has shown the file it was handed
    long rss_at_boot_kb_ = 0;
    Clock::time_point take_deadline_;
    bool probing_ = false;
    bool done_ = false;
    bool finished_ = false;
    int code_ = 0;
    std::jthread ticker_;
};

Startup::Startup(shell::App& app, Context context, Options options)
    : app_(app), context_(std::move(context)), options_(std::move(options)),
      dispatcher_(std::make_unique<ipc::Dispatcher>()) {}

Startup::~Startup() = default;

void Startup::assemble() {
    app_.on_second_launch([this](shell::App&, std::vector<std::string> args, std::string cwd) {
        on_second_launch(std::move(args), std::move(cwd));
    });
    seams::manage_shared_state(app_);
    app_.set_window_state_exclusions(
        {WINDOW_STATE_EXCLUSIONS.begin(), WINDOW_STATE_EXCLUSIONS.end()});
    static const assets::Archive no_assets;
    // The services the user set up in the configuration folder are the only outside origins
    // the pages may reach; the folder is resolved here because setup runs after the schemes.
    auto services = schemes::load_page_services(eula::resolve_config_dir(context_.application_id));
    schemes::register_all(app_, context_.web ? *context_.web : no_assets, std::move(services));
    app_.on_ready([this](shell::App&) { on_ready(); });
    app_.on_window_closed([](shell::App& app, const std::string& label) {
        if (label == eula::WINDOW_LABEL) eula::licence_window_closed(app);
        // Nobody is left to take the shards of that window's streams.
        geometry_stream::release_window_shards(label);
    });
    register_command_bodies(
        *dispatcher_, app_,
        {options_.setup_environment.auto_open.has_value(), options_.setup_environment.args});
    app_.on_before_restart(finish_run);
    // A stop signal ends the program as the main window's close does; the loop's end then runs
    // finish_run as after any close.
    app_.on_stop_signal([](shell::App& app, std::string_view signal_name) {
        logging::info(LOG_TARGET, "stopping on " + std::string(signal_name));
        native_renderer::startup::stop_for_exit(app);
    });
    app_.set_ipc_handler(
        [dispatcher = dispatcher_.get(), app = &app_](ipc::Invocation&& invocation) {
            // A name the table does not know is left untouched for the shell's own routes.
            if (dispatcher->handle(std::move(invocation))) return true;
            return shell_routes::handle(*app, invocation);
        });
}

void Startup::fail(std::string message) {
    print_error(message);
    exit_code_ = 1;
    app_.quit();
}

void Startup::on_ready() {
    if (auto created = app_.create_window(context_.main_window); !created)
        return fail("cannot create window \"main\": " + created.error());
    // Files dropped on the web viewer reach its page as the shell's drag events.
    if (auto main = app_.window("main")) (void)native_files::install_file_drop(app_, *main);
    if (auto status = setup(); !status) return fail(status.error());
    if (options_.screenshot_path) {
        snapshot_ = std::make_unique<BootSnapshot>(*this, *options_.screenshot_path,
                                                   hands_main_a_file(options_.setup_environment));
        snapshot_->start();
    }
}

shell::Status Startup::setup() {
    setup::Inputs inputs{options_.setup_environment,
                         options_.setup_paths,
                         std::string(setup::APP_VERSION),
                         {},
                         restarted_after_update()};
    if (context_.web)
        if (auto forwarder = context_.web->find(setup::LOG_FORWARDER_ASSET))
            inputs.log_forwarder.assign(forwarder->bytes.begin(), forwarder->bytes.end());
    return setup::run(app_, inputs);
}

void Startup::on_second_launch(std::vector<std::string> args, std::string working_directory) {
    // Recorded first, so the open that follows may use the path.
    record_launch_paths(args, working_directory, true);
    setup::second_launch(app_, args, working_directory);
    second_launches_.push_back({std::move(args), std::move(working_directory)});
}

int run(shell::App& app, int argc, char** argv, Options options) {
    panic::install_terminate_handler();
    // Before the toolkit and the web engine start: a handler they install later for faults of
    // their own passes the others on to this one.
    fatal_signal::install();
    ports::install(); // the lower groups' calls into the renderer and the app
    native_bitmap::install_scene_check(); // viewpoint scenes check their bitmaps' pixels
    // IFCX files may embed PCD point clouds.
    scan_native::install_ifcx_pcd_reader();

    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    record_launch_paths(args, cwd, false);
    options.setup_environment.args = args;
    if (const auto& open = options.setup_environment.auto_open; open && !open->empty())
        PathRegistry::global().record(*open, PathSource::start, cwd);

    Context context;
    auto built = run_on_thread_with_stack(
        [&] {
            context.application_id = std::string(APPLICATION_ID);
            context.main_window = main_window_config();
            if (options.web_assets) context.web = &options.web_assets();
        },
        CONTEXT_STACK_SIZE);
    if (!built) {
        print_error(built.error());
        return 1;
    }

    const std::chrono::milliseconds exit_wait = options.exit_wait;
    Startup startup(app, std::move(context), std::move(options));
    startup.assemble();
    const int code = app.run(argc, argv);
    const bool work_ended = finish_run_within(exit_wait);
    // A self-check that ended the run decides its status.
    const int status = code != 0                                    ? code
                       : ::quovix::harness::requested_exit_status() ? *::quovix::harness::requested_exit_status()
                                                                    : startup.exit_code();
    // Everything worth keeping is saved and flushed by now.
    if (!work_ended) end_without_teardown(status);
    return status;
}

} // namespace quovix::startup
