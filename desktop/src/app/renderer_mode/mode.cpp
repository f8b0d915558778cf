/*
 * Moves the program between viewers by leaving instructions on disk and then restarting the
 * process. Both ways into the native viewer take the same order: settle the files, write the
 * resume file, store the mode, restart. A failure at one of these steps returns its error and the
 * restart is not reached. The switch rejects its whole list over one bad path, while the retry
 * drops such paths and goes on. The page reaches these functions through the commands registered
 * at the end.
 */
#include "app/renderer_mode/mode.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "app/native_startup/startup.hpp"
#include "models/native_files/launch_paths.hpp"
#include "state/renderer_settings/store.hpp"
#include "system/shell/shell.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quovix::renderer_settings {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> restart(shell::App& app, std::string_view why) {
    logging::info(LOG_TARGET, "restarting the program (" + std::string(why) + ")");
    return app.restart();
}

} // namespace

bool natively_reopenable(std::string_view path) {
    if (!native_files::is_native_openable(path)) return false;
    // With an error code passed in, a path that cannot be examined gives false instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(fs::path(std::string(path)), ec); // follows symbolic links
}

std::expected<void, std::string> renderer_switch_to_native(shell::App& app,
                                                           const std::vector<std::string>& paths) {
    // Tested before the list, so a run that fell back gets this answer even when a path is bad
    // too.
    if (native_renderer::WEBVIEW_FALLBACK_ACTIVE.load())
        return std::unexpected(std::string(SWITCH_AFTER_FALLBACK));
    for (const auto& path : paths) {
        if (!natively_reopenable(path)) return std::unexpected(std::string(NOT_REOPENABLE));
        // The next start opens these without asking: only files the user opened may go there.
        if (!PathRegistry::global().allows(path)) return std::unexpected(path_not_allowed(path));
    }
    if (!paths.empty())
        if (auto written = write_resume_file(paths); !written) return written;
    // If the mode cannot be stored, no restart follows, so the resume file is removed rather than
    // left for a later start to open.
    if (auto saved = renderer_mode_set("native"); !saved) {
        remove_resume_file();
        return saved;
    }
    return restart(app, "switch to the native viewer");
}

std::expected<void, std::string> native_viewer_retry(shell::App& app,
                                                     const std::vector<std::string>& paths) {
    // The page's own files first, then those this run started with; a path that cannot reopen
    // is left out rather than keeping the user in a viewer that cannot draw.
    std::vector<std::string> reopen;
    // Duplicates are found by exact text and the first position is kept: a.ifc and notes.txt from
    // the page, then a.ifc again from the launch, leave the one entry a.ifc, provided that it
    // exists and is allowed.
    auto add = [&reopen](const std::string& path) {
        if (path.empty() || !natively_reopenable(path) || !PathRegistry::global().allows(path))
            return;
        if (std::find(reopen.begin(), reopen.end(), path) == reopen.end()) reopen.push_back(path);
    };
    for (const std::string& path : paths) add(path);
    for (const std::string& path : startup_paths()) add(path);
    for (const std::string& path : native_renderer::startup::launch_paths()) add(path);
    native_renderer::device::forget_blocked();
    if (!reopen.empty())
        if (auto written = write_resume_file(reopen); !written) return written;
    if (auto saved = renderer_mode_set("native"); !saved) {
        remove_resume_file();
        return saved;
    }
    return restart(app, "try the native viewer again");
}

std::expected<void, std::string> app_restart(shell::App& app) {
    return restart(app, "asked for by the page");
}

void register_mode_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    using ipc::Args;
    using ipc::BodyResult;
    using ipc::CallContext;
    // Captures nothing and is copied into the handlers, which are kept beyond this call; app is
    // held by reference, so it must outlive their use.
    auto reply = [](std::expected<void, std::string> done) -> BodyResult {
        if (!done) return std::unexpected(std::move(done.error()));
        return ipc::reply_null();
    };
    dispatcher.register_body("renderer_mode_set",
                             [reply](const Args& a, const CallContext&) -> BodyResult {
                                 return reply(renderer_mode_set(a.get<std::string>("mode")));
                             });
    dispatcher.register_body(
        "renderer_switch_to_native",
        [&app, reply](const Args& a, const CallContext&) -> BodyResult {
            return reply(renderer_switch_to_native(app, a.get<std::vector<std::string>>("paths")));
        });
    dispatcher.register_body(
        "native_viewer_retry", [&app, reply](const Args& a, const CallContext&) -> BodyResult {
            return reply(native_viewer_retry(app, a.get<std::vector<std::string>>("paths")));
        });
    dispatcher.register_body("app_restart",
                             [&app, reply](const Args&, const CallContext&) -> BodyResult {
                                 return reply(app_restart(app));
                             });
}

} // namespace quovix::renderer_settings
