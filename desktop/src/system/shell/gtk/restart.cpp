// The application restart: this process becomes a fresh start of the program, in place.
//
// The new program is executed in this process (same process id), so whoever waits for the
// program keeps waiting for the right process, and there is never a second one to count. The
// single-instance name is given back to the bus first and the reply awaited: a new start that
// still found the name owned would take itself for a second launch, hand its arguments to the
// process it is replacing, and end.
#include "system/shell/gtk/gtk_backend.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quovix::shell::gtk {

namespace {

constexpr std::string_view RESTART_ERROR = "could not restart the program: ";
constexpr int BUS_TIMEOUT_MS = 5000;
// org.freedesktop.DBus.RequestName: fail at once rather than wait in the queue.
constexpr guint32 NAME_DO_NOT_QUEUE = 4;
// ReleaseName's answers: released, or the name had no owner at all.
constexpr guint32 NAME_RELEASED = 1;
constexpr guint32 NAME_NON_EXISTENT = 2;

std::expected<guint32, std::string> call_bus(GDBusConnection* bus, const char* method,
                                             GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        std::string message = error ? error->message : "no reply";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer;
}

// Every descriptor above standard error is closed by the exec, so the new program inherits
// none of this one's sockets and files (the web processes' channels among them, which would
// otherwise keep those processes alive). If the exec fails they stay open.
void close_on_exec_above_stderr() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

} // namespace

Status GtkBackend::restart() {
    if (!application_ || !ready_) return std::unexpected("the shell is not running yet");
    if (args_.empty()) return std::unexpected(std::string(RESTART_ERROR) + "no arguments known");
    const std::string file = program_file_.empty() ? args_.front() : program_file_;
    if (access(file.c_str(), X_OK) != 0)
        return std::unexpected(std::string(RESTART_ERROR) + file + ": " + std::strerror(errno));

    // Without a session bus the application runs without the single-instance name.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    if (bus) {
        auto released = call_bus(bus, "ReleaseName", g_variant_new("(s)", application_id_.c_str()));
        if (!released)
            return std::unexpected(
                std::string(RESTART_ERROR) +
                "the single-instance name was not released: " + released.error());
        if (*released != NAME_RELEASED && *released != NAME_NON_EXISTENT)
            return std::unexpected(std::string(RESTART_ERROR) +
                                   "this process does not own the single-instance name");
    }

    // From here on only the exec itself can fail.
    remember_states();
    save_states();
    for (auto& fn : hooks().before_restart) fn();

    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The new program starts with no signal blocked, as a program started afresh does.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    close_on_exec_above_stderr();
    execv(file.c_str(), argv.data());

    const std::string reason = std::strerror(errno);
    // Still running: take the name back, so that later launches keep finding this process.
    if (bus)
        (void)call_bus(bus, "RequestName",
                       g_variant_new("(su)", application_id_.c_str(), NAME_DO_NOT_QUEUE));
    return std::unexpected(std::string(RESTART_ERROR) + file + ": " + reason);
}

} // namespace quovix::shell::gtk
