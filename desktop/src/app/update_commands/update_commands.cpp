/*
 * Binds three IPC commands to one shared, read-only set of callbacks. A check asks the feed inside
 * its handler, so the result is the reply itself; an install request only claims the install slot
 * and starts a detached thread, whose later news reaches the web views as events posted to the
 * main loop. That thread checks the feed again, installs, leaves the restart marker, relaunches
 * and asks the shell to quit, and any failure on the way ends it with an error event. The marker
 * functions at the end are the two halves of one hand-over between the old process and the next
 * start.
 */
#include "app/update_commands/update_commands.hpp"

#include "app/eula/eula.hpp"
#include "app/native_startup/startup.hpp"
#include "app/usage_reports/usage_reports.hpp"
#include "base/app_config/app_config.hpp"
#include "base/runtime/runtime.hpp"
#include "base/user_dirs/user_dirs.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "bridge/shell_routes/shell_routes.hpp"
#include "system/shell/shell.hpp"
#include "system/update/feed.hpp"
#include "system/update/install.hpp"
#include "viewer/native_renderer/switches.hpp"
#include "windows/tool_window/update_window.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace quovix::update_commands {
namespace fs = std::filesystem;
namespace {

// Posts the work to the main loop, so the install thread doesn't touch the web views itself. The
// payload is moved into the closure, but `event` is only a view: pass text that outlives the
// posted call, as the constants used here do.
void emit_everywhere(shell::App& app, std::string_view event, std::string payload) {
    runtime::post_main([&app, event, payload = std::move(payload)] {
        for (const std::string& label : app.webview_labels())
            if (auto view = app.webview(label)) view->emit(event, payload);
    });
}

// The text becomes a JSON string. Bytes that aren't valid UTF-8 (a path or system message may hold
// some) are replaced; the default handler would throw, and an exception leaving the detached
// thread ends the program.
void send_error(shell::App& app, std::string_view text) {
    emit_everywhere(app, ERROR_EVENT, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The install thread: everything it learns ends as an event, or as the program's exit once the
// new one is on its way.
void apply(shell::App& app, const Environment& environment, update::InstallSlot slot) {
    // One snapshot of the settings serves the whole install, so the feed, the Flatpak id and the
    // product page agree even if the file changes meanwhile.
    const auto settings = environment.settings();
    auto config = net::feed_config(settings, environment.env);
    if (!config) return send_error(app, config.error());
    // Two layers: the outer one fails when the check itself failed, the inner one is empty when
    // nothing newer is offered.
    auto feed = update::check(*config, environment.version);
    if (!feed) return send_error(app, feed.error());
    if (!*feed) return send_error(app, NO_UPDATE);
    const update::Feed& offered = **feed;

    const auto source = update::detect_source(environment.env, environment.executable);
    const update::InstallContext context{environment.executable, settings.flatpak_id, environment.temp_dir};
    // The payload is the bare number, which is already valid JSON: 42 percent is sent as 42,
    // without quotes.
    auto outcome = update::install(offered, source, context, [&app](int percent) {
        emit_everywhere(app, PROGRESS_EVENT, std::to_string(percent));
    });
    if (!outcome) return send_error(app, outcome.error());

    // Nothing was installed in this case, so the thread ends here, with no marker and no relaunch;
    // the error event carries the instruction to the user.
    if (std::holds_alternative<update::ManualDownload>(*outcome)) {
        // The page comes from the settings: only a web address goes to the browser.
        if (shell_routes::is_web_address(settings.product_page)) {
            // The page is copied into the closure because `settings` dies with this thread's call,
            // possibly before the main loop runs it.
            runtime::post_main([&app, page = settings.product_page] { (void)app.open_uri(page); });
        }
        return send_error(app, "Quovix " + offered.version + " is out; download it from the page that just opened");
    }
    // The next start clears its caches once: the marker goes before the relaunch can run.
    if (auto dir = environment.data_dir()) (void)write_restart_marker(*dir, offered.version);
    auto relaunched = update::relaunch(*outcome, settings.flatpak_id);
    if (!relaunched) {
        // No restart is coming, so the marker is withdrawn; otherwise a later start by hand would
        // pass for the restart.
        if (auto dir = environment.data_dir()) (void)take_restart_marker(*dir);
        return send_error(app, "updated to " + offered.version + ", but couldn't restart: " + relaunched.error());
    }
    (void)slot; // held until the program ends
    runtime::post_main([&app] { app.quit(); });
}

} // namespace

Environment program_environment(std::string version) {
    Environment e;
    e.version = std::move(version);
    // Loaded again on each call, so a changed network setting counts without a restart.
    e.settings = [] {
        auto loaded = net::load(app_config::config_dir(), net::build_defaults());
        return loaded.settings;
    };
    e.env = [](const char* name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name)) return std::string(v);
        return std::nullopt;
    };
    e.eula_accepted = [] { return eula::accepted(); };
    e.track_event = [](std::string_view name, nlohmann::json properties) {
        usage_reports::track_event(name, std::move(properties));
    };
    e.data_dir = program_data_dir;
    // Both must hold: the native renderer is enabled and the program has not fallen back to the
    // web view.
    e.native_mode = [] { return native_renderer::enabled() && !native_renderer::WEBVIEW_FALLBACK_ACTIVE.load(); };
    std::error_code ec;
    // Read once, ahead of any install: Linux appends " (deleted)" to this link's target once the
    // running file is unlinked. On failure the path stays empty.
    e.executable = fs::read_symlink("/proc/self/exe", ec).string();
    // Only an absolute path replaces the default: TMPDIR=/var/tmp is taken, while an empty value
    // or "tmp" leaves /tmp.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') e.temp_dir = tmp;
    return e;
}

std::expected<nlohmann::json, std::string> check_for_updates(const Environment& environment) {
    auto config = net::feed_config(environment.settings(), environment.env);
    if (!config) return std::unexpected(config.error());
    auto feed = update::check(*config, environment.version);
    if (!feed) return std::unexpected(feed.error());
    const bool available = feed->has_value();
    const std::string status = available ? "update-available" : "up-to-date";
    if (environment.track_event) environment.track_event("update_check", {{"result", status}});
    nlohmann::json version = nullptr;
    // The status still says "update-available" when the licence is not accepted; just the version
    // stays null.
    if (available && environment.eula_accepted()) version = (*feed)->version;
    return nlohmann::json{{"status", status}, {"version", version}};
}

std::expected<void, std::string> write_restart_marker(const fs::path& data_dir, std::string_view version) {
    std::error_code ec;
    // An error here is not checked, because the open below then fails and reports it.
    fs::create_directories(data_dir, ec);
    const fs::path path = data_dir / RESTART_MARKER;
    fs::remove(path, ec); // an old marker (or a planted link) is replaced, never followed
    // O_EXCL makes the open fail if something reappears at the path after the removal, so an
    // existing file is never written into.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
    // A short write counts as a failure, since a cut-off version would not match at the next
    // start.
    const bool written = ::write(fd, version.data(), version.size()) == static_cast<ssize_t>(version.size());
    ::close(fd);
    if (!written) return std::unexpected(path.string() + ": cannot write");
    return {};
}

std::optional<std::string> take_restart_marker(const fs::path& data_dir) {
    const fs::path path = data_dir / RESTART_MARKER;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::error_code ec;
    if (fd < 0) {
        // A missing marker, the usual case, also lands here; the error code keeps the removal from
        // throwing.
        fs::remove(path, ec); // a link in its place is not read, only removed
        return std::nullopt;
    }
    std::string text;
    char buffer[128];
    // Bounds what an oversized file can put in memory. With full reads of a 1000-byte file the
    // text grows to 128, then 256, and the third chunk is read but dropped.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 256;) text.append(buffer, n);
    ::close(fd);
    fs::remove(path, ec);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // An empty marker gives an empty string, not nullopt: nullopt means the file could not be
    // opened.
    return text;
}

bool consume_restart_marker(const std::optional<fs::path>& data_dir, std::string_view running_version) {
    if (!data_dir) return false;
    auto version = take_restart_marker(*data_dir);
    // Exact text comparison: a marker "2.1.0" under a running "2.1.1" gives false, and the marker
    // is gone all the same.
    return version && *version == running_version;
}

std::optional<fs::path> program_data_dir() {
    auto home = user_dirs::data_home();
    if (!home) return std::nullopt;
    return *home / app_config::APPLICATION_ID;
}

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app, Environment environment) {
    // The handlers and the install thread share ownership, so a running install keeps its
    // environment alive. Its callbacks may run on the install thread, so they must not rely on the
    // main thread.
    auto shared = std::make_shared<const Environment>(std::move(environment));
    dispatcher.register_body("check_for_updates", [shared](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
        auto status = check_for_updates(*shared);
        if (!status) return std::unexpected(status.error());
        return ipc::Reply::json(status->dump());
    });
    dispatcher.register_body("apply_update", [shared, &app](const ipc::Args&, const ipc::CallContext& call) -> ipc::BodyResult {
        // Only the update page, which asks the user first, may start an install.
        if (call.caller.webview_label != UPDATE_WEBVIEW) return std::unexpected(std::string(ONLY_FROM_UPDATE_PAGE));
        if (!shared->eula_accepted()) return std::unexpected(std::string(EULA_NOT_ACCEPTED));
        // Taken before the thread starts, so a second request during an install is refused in its
        // own reply. The slot then moves into the thread.
        auto slot = update::InstallSlot::take();
        if (!slot) return std::unexpected(std::string(update::INSTALL_RUNNING));
        // Detached so that the reply goes out at once: a null reply means the install has started,
        // not that it succeeded.
        std::thread([&app, shared, slot = std::move(*slot)]() mutable { apply(app, *shared, std::move(slot)); }).detach();
        return ipc::reply_null();
    });
    dispatcher.register_body("update_window_open", [shared, &app](const ipc::Args&, const ipc::CallContext&) -> ipc::BodyResult {
        // An unset callback counts as false; calling an empty std::function would throw.
        const bool native = shared->native_mode && shared->native_mode();
        auto opened = update_window::update_window_open(app, native, shared->main_window_pause);
        if (!opened) return std::unexpected(opened.error());
        return ipc::reply_null();
    });
}

} // namespace quovix::update_commands
