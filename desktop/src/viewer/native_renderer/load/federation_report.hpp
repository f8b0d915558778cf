// The federation load report: the JSON file written when a federation has finished loading,
// its place on disk, and the notice and status line that follow the write.
//
// The report's values come from their owners (the load statistics, memory readings, estimator,
// upload statistics, settings); the caller gathers them into ReportInputs. This module fixes the
// file's form and writes it safely: keys of every object in ascending byte order, two-space
// indent, NaN and infinities as null, text that is not UTF-8 replaced rather than refused, and
// the file replaced whole through a synced temporary file so a crash never leaves half a report.
#pragma once

#include "state/native_federation/capacity.hpp"
#include "viewer/native_renderer/load/queue.hpp" // the report and query switches

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

inline constexpr std::string_view REPORT_FILE = "federation_report.json";
inline constexpr std::string_view REPORT_FOLDER = "logs";
inline constexpr std::string_view REPORT_NOT_WRITTEN = "Report not written: {}";
inline constexpr std::string_view REPORT_STATUS = "Federation: {} loaded, {} refused. Report: {}";
inline constexpr std::string_view NO_DATA_FOLDER =
    "no folder for user data (neither $XDG_DATA_HOME nor $HOME is set)";
inline constexpr std::uint32_t VERTEX_BYTES = 24;
inline constexpr std::string_view INSTANCING_ENV = "QUOVIX_NATIVE_RENDERER_INSTANCING";

// The report's values as their owners give them; JSON null where an owner has nothing.
struct ReportInputs {
    nlohmann::json benchmark;     // the self-check benchmark's value
    nlohmann::json capacity;      // native_federation::to_json of the estimate
    nlohmann::json chunk_uploads; // the owners' statistics values
    nlohmann::json index_uploads;
    nlohmann::json vertex_uploads;
    nlohmann::json residency;
    double effects_mb = 0.0;
    nlohmann::json end; // the memory snapshot taken now
    nlohmann::json first_geometry_present_seconds = nlohmann::json::object(); // id → s or null
    std::uint64_t generated_at_unix = 0;
    bool guard_enabled = true;
    double commit_reserve_mb = 0.0;
    double vram_reserve_mb = 0.0;
    bool instancing = true;
    nlohmann::json learned_rates;
    nlohmann::json models = nlohmann::json::array(); // every statistics record, in filing order
    bool queries = true;
    nlohmann::json settings;
};

// The report object: the top-level keys "benchmark" ... "vertexUploads".
nlohmann::json build_report(const ReportInputs& inputs);

// The file's text: two-space indent, object keys in ascending byte order at every depth,
// non-finite numbers null, invalid UTF-8 replaced by U+FFFD; ends with a newline.
std::string report_text(const nlohmann::json& report);

// Where the report goes: `report_env` (the switch's value) when it is set to anything but ""
// and "1"; else data_home/identifier/logs/federation_report.json; nothing without a data home.
std::optional<std::filesystem::path>
report_path(std::optional<std::string_view> report_env,
            const std::optional<std::filesystem::path>& data_home, std::string_view identifier);
// report_path over this process: the switch, user_dirs::data_home() and the application id.
std::optional<std::filesystem::path> report_path();

// Creates the missing parent folders and replaces `path` whole with report_text(report);
// the operating system's error text on failure (the old file, if any, is then unchanged).
std::expected<void, std::string> write_report_file(const std::filesystem::path& path,
                                                   const nlohmann::json& report);

// Where the outcome is shown. Unset hooks do nothing.
struct ReportHooks {
    std::function<void(std::string_view text)> notice;
    std::function<void(std::string_view state, std::string_view message)> status;
};
// The program's hooks: the notice through the hub's notice text (while a renderer publishes),
// the status through emit_load_status.
ReportHooks default_report_hooks();

// Writes the report to `path` (nothing: NO_DATA_FOLDER) and logs the outcome; on failure the
// notice "Report not written: {reason}". In both cases the status "ready" with REPORT_STATUS.
// Returns the outcome for the caller's tests and logs.
std::expected<std::filesystem::path, std::string>
publish_report(const nlohmann::json& report, const std::optional<std::filesystem::path>& path,
               std::uint64_t loaded, std::uint64_t refused, const ReportHooks& hooks);

// The report's two switch values from the variables' values (nothing: unset or not UTF-8):
// instancing is on unless set to something other than exactly "1"; queries are on unless set to
// exactly "0".
bool instancing_switch(std::optional<std::string_view> value);
bool queries_switch(std::optional<std::string_view> value);
// The same over this process's environment.
bool instancing_switch();
bool queries_switch();

// The summary log lines of a finished federation: the counts and totals, then the per-model
// and the per-size capacity lines when the estimate has them.
std::vector<std::string> summary_lines(const native_federation::Capacity& capacity,
                                       std::uint64_t loaded, std::uint64_t refused,
                                       std::uint64_t other);

// The whole report run over gathered values: `figures` are the filed records' figures in filing
// order (their JSON is inputs.models), `snapshot` the readings taken now. Computes the capacity
// into inputs.capacity, logs the summary, and publishes the report at `path`.
std::expected<std::filesystem::path, std::string>
write_federation_report(ReportInputs inputs,
                        std::span<const native_federation::CapacityRecord> figures,
                        const native_federation::CapacitySnapshot& snapshot,
                        const std::optional<std::filesystem::path>& path, const ReportHooks& hooks);

// Whole seconds since the Unix epoch, 0 before it.
std::uint64_t unix_seconds_now();

} // namespace quovix::native_renderer::load
