// The program's usage reports: the one report sender of system/telemetry, installed at start-up
// with the licence flag as its consent (app/ owns that flag), the report service from
// network.json and a random install id from the data folder for a machine name; and the crash
// report a previous run left behind, sent by the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "system/telemetry/reports.hpp"

namespace quovix::usage_reports {

inline constexpr std::string_view NATIVE_FATAL_SOURCE = "native-fatal";
inline constexpr std::string_view PENDING_CRASH_FILE = "crash-report";
inline constexpr std::string_view LOG_TARGET = "app_lib::telemetry";

// Installs the sender once per process: the first call wins, later ones change nothing.
// `config_dir` holds network.json; `data_dir` the install id (made only when a report service
// is configured).
void install(const std::optional<std::filesystem::path>& config_dir,
             const std::optional<std::filesystem::path>& data_dir);

// Each hands its report to the sender and returns at once; before `install` they do nothing.
void set_version(std::string version);
void track_event(std::string_view name, nlohmann::json properties);
void track_log(std::uint8_t severity, std::string_view message, nlohmann::json properties);
// A page's error line (severity 3, at most ten a minute).
void track_page_error(std::string_view message);
void post(std::string path, nlohmann::json body);

std::filesystem::path pending_crash_file(const std::filesystem::path& data_dir);
// The crash report a previous run left in `data_dir`: sent once as a severity-4 log report when
// the licence is accepted, and removed either way. True when one was handed to the sender.
bool send_pending_crash(const std::optional<std::filesystem::path>& data_dir);

namespace testing {
inline constexpr std::string_view SERVICE = "https://reports.invalid";
inline constexpr std::string_view MACHINE = "0123456789abcdef0123456789abcdef";
// A sender over `transport` instead of HTTPS (service SERVICE, machine MACHINE, the licence
// flag as consent), replacing whichever is installed.
void install(telemetry::Transport transport);
// Waits until every report handed over so far has reached the transport.
void flush();
// No sender: the next `install` installs again.
void uninstall();
} // namespace testing

} // namespace quovix::usage_reports
