// Stand-in for the usage reports: the application version they carry, the usage events and the
// reports posted to the service. Nothing is sent yet; each call is recorded, and a report that
// would pass the EULA test (only an accepted EULA lets reports go out) is also recorded as
// "telemetry::sent".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quovix::seams::telemetry {

// Set once: the first value wins.
void set_app_version_if_unset(std::string_view version);
std::optional<std::string> app_version();

// `properties_json`: a JSON object as text.
void track_event(std::string_view name, std::string_view properties_json);
// A report to `path` on the service, `body_json` as text.
void post(std::string_view path, std::string_view body_json);
// A log report: severity (3 an error of a page, 4 a fatal error), the message, properties.
void log_report(int severity, std::string_view message, std::string_view properties_json);

namespace testing {
// Forgets the version.
void reset_app_version();
} // namespace testing

} // namespace quovix::seams::telemetry
