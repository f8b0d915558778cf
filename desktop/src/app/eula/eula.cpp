#include "app/eula/eula.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "app/usage_reports/usage_reports.hpp"
#include "base/runtime/runtime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace quovix::eula {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_accepted_this_run{false}; // even when the flag could not be stored

// Main thread only.
std::function<void(shell::App&)>& held() {
    static std::function<void(shell::App&)> open;
    return open;
}

FlagError io_error(int err, const fs::path& path, std::string_view what) {
    std::error_code code(err, std::generic_category());
    return {code, std::string(what) + " " + path.string() + ": " + code.message()};
}

// One write of the whole content to a new temporary file, flushed, then renamed onto `target`.
// O_NOFOLLOW: a link planted at the temporary name is refused rather than written through.
std::expected<void, FlagError> write_replacing(const fs::path& target, std::string_view content) {
    fs::path temp = target;
    temp += ".tmp";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error(errno, temp, "cannot create"));
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    int err = written ? 0 : (errno ? errno : EIO);
    if (written && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(io_error(err, target, "cannot write"));
    }
    return {};
}

} // namespace

bool accepted() {
    auto dir = config_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::is_regular_file(*dir / FLAG_FILE, ec);
}

std::expected<void, FlagError> write_flag_file() {
    auto dir = config_dir();
    if (!dir)
        return std::unexpected(FlagError{std::make_error_code(std::errc::no_such_file_or_directory),
                                         std::string(NO_CONFIG_DIR_ERROR)});
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec)
        return std::unexpected(
            FlagError{ec, "cannot create " + dir->string() + ": " + ec.message()});
    return write_replacing(*dir / FLAG_FILE, FLAG_CONTENT);
}

shell::Status open_eula_window(shell::App& app) {
    shell::WindowConfig config;
    config.label = std::string(WINDOW_LABEL);
    config.title = std::string(WINDOW_TITLE);
    config.size = WINDOW_SIZE;
    config.min_size = WINDOW_MIN_SIZE;
    config.url = std::string(WINDOW_URL);
    config.resizable = true;
    config.centred = true;
    auto window = app.create_window(config);
    if (!window) return std::unexpected(std::move(window.error()));
    // The shell creates windows hidden; this one is meant to be seen at once.
    if (auto shown = window->show(); !shown) return shown;
    (void)window->focus();
    return {};
}

void eula_accept(shell::App& app) {
    g_accepted_this_run = true;
    if (auto stored = write_flag_file(); !stored)
        logging::log(logging::Level::warn, "app_lib::eula",
                     "licence acceptance not stored: " + stored.error().message);
    usage_reports::post(std::string(DOWNLOAD_REPORT_PATH), nlohmann::json::parse(DOWNLOAD_REPORT_BODY));
    usage_reports::track_event(FIRST_RUN_EVENT, nlohmann::json::parse(FIRST_RUN_PROPERTIES));
    if (auto open = std::exchange(held(), {})) {
        // A native start: the viewer opens instead of "main", which stays the hidden web viewer.
        // Posted, so that the page's reply goes out before the viewer's windows are made.
        runtime::post_main([&app, open = std::move(open)] { open(app); });
    } else if (auto main = app.window("main")) {
        (void)main->show();
        (void)main->focus();
    }
    // The licence page is the caller: its reply goes out first, the window closes after.
    runtime::post_main([&app] {
        if (auto window = app.window(std::string(WINDOW_LABEL))) (void)window->close();
    });
}

void hold_until_accepted(std::function<void(shell::App&)> open) {
    held() = std::move(open);
}

void register_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    dispatcher.register_body("eula_accept", [&app](const ipc::Args& args, const ipc::CallContext&) {
        // The file-association choices are read and have no effect.
        (void)args.get<bool>("associate");
        (void)args.optional<bool>("associateScans");
        eula_accept(app);
        return ipc::BodyResult(ipc::reply_null());
    });
    dispatcher.register_body("eula_decline", [&app](const ipc::Args&, const ipc::CallContext&) {
        app.quit(); // the loop ends with exit code 0
        return ipc::BodyResult(ipc::reply_null());
    });
}

void licence_window_closed(shell::App& app) {
    if (g_accepted_this_run || accepted()) return;
    logging::info("app_lib::eula", "licence window closed without an answer: exiting");
    app.quit();
}

namespace testing {
void reset_flag_store() {
    app_config::testing::reset_config_dir();
    g_accepted_this_run = false;
    held() = {};
}
} // namespace testing

} // namespace quovix::eula
