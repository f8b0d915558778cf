/*
 * Turns usage reports into text entries in the call record and keeps one version string under a
 * mutex. The report functions join their arguments with spaces and pass them to send, which adds a
 * second entry once the licence is accepted.
 */
#include "app/seams/telemetry.hpp"

#include "app/eula/eula.hpp"
#include "app/seams/record.hpp"

#include <mutex>

namespace quovix::seams::telemetry {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_version;

void send(std::string_view what, std::string detail) {
    // Recorded whatever the licence state; detail is needed again below, so only its last use
    // moves it.
    record(what, detail);
    // The real sender drops every report while the licence is not accepted.
    if (eula::accepted()) record("telemetry::sent", std::move(detail));
}

} // namespace

void set_app_version_if_unset(std::string_view version) {
    std::lock_guard lock(g_mutex);
    // An empty version counts as set too: after "", a later "2.0" is ignored until
    // reset_app_version.
    if (!g_version) g_version = std::string(version);
}

std::optional<std::string> app_version() {
    std::lock_guard lock(g_mutex);
    return g_version;
}

void track_event(std::string_view name, std::string_view properties_json) {
    send("telemetry::track_event", std::string(name) + " " + std::string(properties_json));
}

void post(std::string_view path, std::string_view body_json) {
    send("telemetry::post", std::string(path) + " " + std::string(body_json));
}

void log_report(int severity, std::string_view message, std::string_view properties_json) {
    // Severity 3, message "x" and properties "{}" give "3 x {}".
    send("telemetry::log_report", std::to_string(severity) + " " + std::string(message) + " " +
                                      std::string(properties_json));
}

namespace testing {
void reset_app_version() {
    std::lock_guard lock(g_mutex);
    g_version.reset();
}
} // namespace testing

} // namespace quovix::seams::telemetry
