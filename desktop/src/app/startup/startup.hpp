// Program start-up: what main() does before the window shell runs, how the shell is assembled
// (schemes, IPC handler, single-instance callback, window state), and what happens when its loop
// is ready (window "main" created hidden, then the setup step).
//
// GTK-free: main() builds the real shell and hands it to run(); the unit tests hand it the shell's
// test double instead.
#pragma once

#include "base/assets/assets.hpp"
#include "app/setup/setup.hpp"
#include "base/app_config/app_config.hpp"
#include "system/shell/shell.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::startup {

// Reverse-domain name: the D-Bus name of the single instance and the configuration folder
// (base/app_config, where modules that name their folders by it reach it).
using app_config::APPLICATION_ID;

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view MAIN_TITLE = "Quovix Desktop";
inline constexpr std::string_view MAIN_URL = "quovix://localhost/index.html";
inline constexpr shell::Size MAIN_SIZE{1400, 900};

// Browser switches the main and EULA web views are configured with. WebKitGTK has no such
// switches; the text is kept as configuration data only.
inline constexpr std::string_view WEBVIEW_BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--enable-dawn-features=disable_resource_suballocation";

// Windows whose size, position and maximised state are never restored nor saved.
// Popup windows carry a fresh id each, so their sizes would only pile up in the file.
inline constexpr std::array<std::string_view, 9> WINDOW_STATE_EXCLUSIONS{
    "eula",          "native-section", "native-clip",  "native-walk",   "native-sun",
    "native-points", "native-markup",  "native-grids", "native-popup-*"};

// The context (configuration and the front end's index) is built on a thread of this stack size.
inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_THREAD_ERROR = "unable to create thread with 8MiB stack";

// The environment variable that asks for one screenshot of "main" once its page has booted; the
// program then quits.
inline constexpr std::string_view SCREENSHOT_ENV = "QUOVIX_SCREENSHOT";

// Set once when the program was restarted right after an update was applied; read by the setup
// step. Main thread only.
void note_restarted_after_update();
bool restarted_after_update();

// The self-update start hook: a restart marker naming this version (consumed once, whatever it
// names) notes the restart after an update, so the setup step clears the geometry caches once.
void run_update_start_hook();

// What the shell is built from.
struct Context {
    std::string application_id;
    shell::WindowConfig main_window;
    const assets::Archive* web = nullptr; // the front end served on "quovix"
};

// The configured window "main" (created hidden by the shell).
shell::WindowConfig main_window_config();

// Runs `fn` on a new thread with `stack_size` bytes of stack and waits for it. Fails with
// CONTEXT_THREAD_ERROR when the thread cannot be started.
std::expected<void, std::string> run_on_thread_with_stack(std::move_only_function<void()> fn,
                                                          std::size_t stack_size);

// The end of a run's wait for the native viewer's thread and the load workers, unless the
// options say otherwise.
inline constexpr std::chrono::milliseconds EXIT_WAIT{5'000};
// Of that, how long the exit waits for the blocking pool's running tasks before it ends
// without them: short, so a stop signal ends a program whose worker is stuck well within 2 s.
inline constexpr std::chrono::milliseconds POOL_EXIT_WAIT{1'000};

struct Options {
    // The front end's archive (assets::web in the program); a test passes its own.
    std::function<const assets::Archive&()> web_assets;
    // From QUOVIX_SCREENSHOT: where to write the PNG of "main" once its page has booted; the
    // page's state is then printed as one JSON line on standard output.
    std::optional<std::string> screenshot_path;
    std::chrono::milliseconds boot_timeout{30'000};
    // When start-up hands "main" a file to open, the screenshot waits (after the boot) until the
    // page's stream monitor shows every opened file done or failed, at most this long.
    std::chrono::milliseconds stream_timeout{300'000};
    std::chrono::milliseconds poll_interval{100};
    // Pause between the page reporting it has booted and the snapshot, so its last frame is
    // painted.
    std::chrono::milliseconds settle_delay{300};
    // How long the end of the run waits for the native viewer's thread and the load workers to
    // stop. One still at work then (a driver slow to open its device, a load finishing) ends the
    // process without the exit's teardown, which would pull the objects it uses from under it.
    std::chrono::milliseconds exit_wait{EXIT_WAIT};
    // What the setup step reads (IFC_AUTO_OPEN, QUOVIX_AUTO_SCROLL; run() adds the command line)
    // and where it keeps the licence flag and the log. Empty paths fail the start: a test names
    // its own folders.
    setup::Environment setup_environment;
    setup::Paths setup_paths;
};

// Options with the screenshot path, the setup step's environment and the user's folders read
// from the process environment.
Options options_from_environment(std::function<const assets::Archive&()> web_assets);

struct SecondLaunch {
    std::vector<std::string> args; // argv[0] included
    std::string working_directory;
};

// The script whose completion value tells whether the page of "main" has finished booting: the
// front end's boot flag, or, for a page without one, a loaded app page with no boot splash.
std::string_view boot_probe_script();
// The script whose value (an object: url, booted, splash, viewerMode, width, height, and
// streams: per opened file its phase, the counts the page received and the reply's totals) the
// screenshot mode reports beside the PNG. While the licence is asked for, the licence window is
// captured instead of "main", once its page has loaded; the report names the window.
std::string_view page_state_script();
// The script whose value tells how far the page of "main" is with the files it was asked to
// open: 0 nothing taken yet, 1 a file still extracting or streaming, 2 every file settled.
std::string_view stream_probe_script();

// Everything run() hands the shell, alive for the whole loop.
class Startup {
public:
    Startup(shell::App& app, Context context, Options options);
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Registers the schemes, the IPC handler, the single-instance and ready callbacks and the
    // window-state exclusions on the shell.
    void assemble();

    // The ready callback: window "main" from the configuration (hidden), then the setup step;
    // an error of either stops the program with its text.
    void on_ready();
    // The setup step (setup::run) with this run's options.
    shell::Status setup();
    // The second-launch callback: records the launch and its paths, then lets setup decide which
    // window comes forward and what it opens.
    void on_second_launch(std::vector<std::string> args, std::string working_directory);

    // After the loop: the exit code of a fatal start-up error or of the screenshot, else 0.
    int exit_code() const { return exit_code_; }
    const std::vector<SecondLaunch>& second_launches() const { return second_launches_; }

private:
    class BootSnapshot;
    void fail(std::string message);

    shell::App& app_;
    Context context_;
    Options options_;
    std::unique_ptr<ipc::Dispatcher> dispatcher_;
    std::unique_ptr<BootSnapshot> snapshot_;
    std::vector<SecondLaunch> second_launches_;
    int exit_code_ = 0;
};

// Start-up after the update hook: installs the terminate handler, builds the context on its own
// thread, assembles `app` and runs its loop; the process's exit code. Returns when the loop
// ends, after the exit seam has run once; when the native viewer's thread or a load worker has
// not stopped by then, the process ends there with that code instead.
int run(shell::App& app, int argc, char** argv, Options options);

} // namespace quovix::startup
