/*
 * Builds the report of a federation, writes it to disk and tells the user how that went. The main
 * path computes the capacity from the load figures, logs the summary lines, stores the capacity in
 * its inputs and only then builds the JSON, which goes to the publishing step. That step writes
 * the file and passes the outcome to the log, the notice hook and the status hook. Separate
 * helpers read the environment for the two switches and for the place of the report.
 */
#include "viewer/native_renderer/load/federation_report.hpp"
#include "viewer/native_renderer/load/text_fill.hpp"

#include "base/logging/logging.hpp"
#include "state/save_file/save_file.hpp"
#include "base/app_config/app_config.hpp"
#include "base/user_dirs/user_dirs.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/shared_state.hpp"

#include "base/script_text/script_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>

namespace quovix::native_renderer::load {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view LOG_TARGET = "app_lib::native_renderer::load::federation_report";

// The view points into the process environment, so it holds only until that variable is changed;
// the callers here use it at once.
std::optional<std::string_view> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !script_text::valid_utf8(value)) return std::nullopt; // unreadable as unset
    return std::string_view(value);
}

} // namespace

// Unset means on, and of the set values only an exact "1" does: "true", "0" and an empty value all
// turn it off.
bool instancing_switch(std::optional<std::string_view> value) {
    return !value || *value == "1";
}
// Odd values go the other way here: only an exact "0" turns it off, so "false" or an empty value
// leaves it on.
bool queries_switch(std::optional<std::string_view> value) {
    return !value || *value != "0";
}
bool instancing_switch() {
    return instancing_switch(env_text(INSTANCING_ENV));
}
bool queries_switch() {
    return queries_switch(env_text(QUERIES_ENV));
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number; it becomes 0 instead.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::vector<std::string> summary_lines(const native_federation::Capacity& c, std::uint64_t loaded,
                                       std::uint64_t refused, std::uint64_t other) {
    std::vector<std::string> lines;
    lines.push_back(
        fill("native federation done: {} loaded, {} refused, {} other; {} MB of IFC, {} "
             "triangles (+{} instanced), gpu {} MB, query geometry {} MB",
             {std::to_string(loaded), std::to_string(refused), std::to_string(other),
              fixed(c.total_file_mb, 0), std::to_string(c.total_triangles),
              std::to_string(c.total_instanced_triangles), fixed(c.total_gpu_mb, 0),
              fixed(c.total_query_mb, 0)}));
    // Added only when both the limit and the count are known, since both are dereferenced below.
    // The block after it tests its own pair, so the result has one to three lines.
    if (c.binding_limit_per_model && c.extra_models)
        lines.push_back(
            fill("native federation capacity (per model): about {} more models like the "
                 "{} loaded, limited by {}; an average model costs {} MB of GPU, {} MB "
                 "of query geometry, {} MB of kept commit",
                 {fixed(*c.extra_models, 1), std::to_string(c.loaded_models),
                  *c.binding_limit_per_model, fixed(c.avg_gpu_mb_per_model, 0),
                  fixed(c.avg_query_mb_per_model, 0), fixed(c.avg_steady_commit_mb_per_model, 0)}));
    // The two model counts are not part of the test, and one that is absent prints as zero.
    if (c.binding_limit && c.extra_file_mb)
        lines.push_back(
            fill("native federation capacity: about {} MB of IFC more (~{} models like "
                 "the average, ~{} like the median), limited by {}",
                 {fixed(*c.extra_file_mb, 0), fixed(c.extra_models_like_average.value_or(0.0), 1),
                  fixed(c.extra_models_like_median.value_or(0.0), 1), *c.binding_limit}));
    return lines;
}

// Takes the inputs by value because it fills in their capacity; whatever the caller had put there
// is overwritten.
std::expected<fs::path, std::string>
write_federation_report(ReportInputs inputs,
                        std::span<const native_federation::CapacityRecord> figures,
                        const native_federation::CapacitySnapshot& snapshot,
                        const std::optional<fs::path>& path, const ReportHooks& hooks) {
    const auto capacity = native_federation::capacity(figures, snapshot, inputs.commit_reserve_mb,
                                                      inputs.vram_reserve_mb);
    const auto count = [&](std::string_view status) {
        return static_cast<std::uint64_t>(std::ranges::count_if(
            figures, [&](const auto& record) { return record.status == status; }));
    };
    const std::uint64_t loaded = count(native_federation::LOADED);
    const std::uint64_t refused = count("refused");
    // Records that are neither loaded nor refused are the remainder: 10 figures with 7 loaded and
    // 2 refused log 1 other.
    for (const auto& line :
         summary_lines(capacity, loaded, refused, figures.size() - loaded - refused))
        logging::info(LOG_TARGET, line);
    // Must come before build_report, which copies this field into the JSON as it finds it.
    inputs.capacity = native_federation::to_json(capacity);
    return publish_report(build_report(inputs), path, loaded, refused, hooks);
}

nlohmann::json build_report(const ReportInputs& in) {
    nlohmann::json out = nlohmann::json::object();
    out["benchmark"] = in.benchmark;
    out["capacity"] = in.capacity;
    out["chunkUploads"] = in.chunk_uploads;
    out["effectsMb"] = in.effects_mb;
    out["end"] = in.end;
    out["firstGeometryPresentSeconds"] = in.first_geometry_present_seconds;
    out["generatedAtUnix"] = in.generated_at_unix;
    out["guardEnabled"] = in.guard_enabled;
    // Each inner pair starts with a string, so nlohmann::json reads the braces as an object and
    // not as an array.
    out["guardPolicy"] = {{"commitReserveMb", in.commit_reserve_mb},
                          {"vramReserveMb", in.vram_reserve_mb}};
    out["indexUploads"] = in.index_uploads;
    out["instancing"] = in.instancing;
    out["learnedRates"] = in.learned_rates;
    out["models"] = in.models;
    out["queries"] = in.queries;
    out["residency"] = in.residency;
    out["settings"] = in.settings;
    out["vertexBytes"] = VERTEX_BYTES;
    out["vertexUploads"] = in.vertex_uploads;
    return out;
}

// Indented by two spaces, with non-ASCII characters kept as they are and a newline at the end.
std::string report_text(const nlohmann::json& report) {
    // nlohmann::json keeps objects in a std::map, so keys come out in ascending byte order at
    // every depth, and its serializer writes NaN and infinities as null. A model name or path
    // that is not UTF-8 would make the dump throw; replacing keeps the rest of the report.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<fs::path> report_path(std::optional<std::string_view> report_env,
                                    const std::optional<fs::path>& data_home,
                                    std::string_view identifier) {
    // An empty value and "1" both choose the default place. Anything else is taken as the path
    // itself, so "/tmp/r.json" works even without a data folder, which only the default needs.
    if (report_env && !report_env->empty() && *report_env != "1") return fs::path(*report_env);
    if (!data_home) return std::nullopt;
    return *data_home / fs::path(identifier) / fs::path(REPORT_FOLDER) / fs::path(REPORT_FILE);
}

std::optional<fs::path> report_path() {
    const char* env = std::getenv(std::string(REPORT_ENV).c_str());
    // A string_view must not be built from a null pointer, so an unset variable is mapped to
    // nullopt first.
    return report_path(env ? std::optional<std::string_view>(env) : std::nullopt,
                       user_dirs::data_home(), app_config::APPLICATION_ID);
}

std::expected<void, std::string> write_report_file(const fs::path& path,
                                                   const nlohmann::json& report) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // A failure to create the folders shows as the write's own error just below.
    const std::string text = report_text(report);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return save_file::write_atomic(path, std::span<const std::uint8_t>(bytes, text.size()));
}

ReportHooks default_report_hooks() {
    ReportHooks hooks;
    hooks.notice = [](std::string_view text) {
        // Held through the post, so the handle tested is the one used; without an app the notice
        // is dropped.
        std::lock_guard lock(APP_HANDLE.mutex);
        if (APP_HANDLE.app) panel_state::post_notice_text(*APP_HANDLE.app, text);
    };
    hooks.status = [](std::string_view state, std::string_view message) {
        emit_load_status(state, message);
    };
    return hooks;
}

std::expected<fs::path, std::string> publish_report(const nlohmann::json& report,
                                                    const std::optional<fs::path>& path,
                                                    std::uint64_t loaded, std::uint64_t refused,
                                                    const ReportHooks& hooks) {
    // Starts as the error for having no path, so that case needs no branch and is logged and
    // noticed like a failed write.
    std::expected<fs::path, std::string> outcome = std::unexpected(std::string(NO_DATA_FOLDER));
    if (path) {
        if (auto written = write_report_file(*path, report); written)
            outcome = *path;
        else
            outcome = std::unexpected(written.error());
    }
    const std::string shown = path ? path->string() : std::string();
    if (outcome) {
        logging::info(LOG_TARGET, "native federation report written to " + shown);
    } else {
        logging::error(LOG_TARGET, "native federation report not written: " + outcome.error());
        if (hooks.notice) hooks.notice(fill(REPORT_NOT_WRITTEN, {outcome.error()}));
    }
    // Sent after a failed write too, so the load status reaches "ready" either way.
    if (hooks.status)
        hooks.status("ready",
                     fill(REPORT_STATUS, {std::to_string(loaded), std::to_string(refused), shown}));
    return outcome;
}

} // namespace quovix::native_renderer::load
