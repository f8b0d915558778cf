/*
 * Writes the report of a federation load and formats the figures that go to the log.
 * write_federation_report works out the capacity, logs the summary and hands a JSON object to
 * publish_report, which saves it and tells the user through the hooks. The capacity has to be
 * stored in the inputs before build_report copies them. A failed save comes back as an error text,
 * and the final status is still sent. Apart from that path, the file reads the environment
 * switches and turns geometry counts into size estimates for several vertex layouts.
 */
#include "native_renderer/load/federation_report.hpp"

#include "lib/logging.hpp"
#include "lib/save_file.hpp"
#include "lib/startup.hpp"
#include "lib/user_dirs.hpp"
#include "native_renderer/load_progress.hpp"
#include "native_renderer/load_state.hpp"
#include "panel_state/shared_state.hpp"

#include "lib/script_text.hpp"

#include <algorithm>
#include <charconv>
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

// `pattern` with each "{}" replaced by the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Once the arguments run out, further "{}" pairs are copied as they stand, so "{} of {}"
        // with the single argument 3 gives "3 of {}". Inserted text is not scanned again, so
        // braces in a model name or an error text do no harm.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals) {
    char buffer[64];
    // snprintf stops at the buffer's size, so a huge value is cut to 63 characters and does not
    // overrun.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The shortest text that reads back as `value`.
std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end pointer has to bound the text.
    return std::string(buffer, result.ptr);
}

// Figures divided by this are labelled MB in the log, but one unit is 1,048,576 bytes.
constexpr double MIB = 1024.0 * 1024.0;

// The returned view points into the environment's own storage, so it must be used before the
// variable is changed. The name is copied to a string first because getenv needs a terminating
// zero.
std::optional<std::string_view> env_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !script_text::valid_utf8(value)) return std::nullopt; // unreadable as unset
    return std::string_view(value);
}

} // namespace

// Unset means on, and any set value other than "1" means off, the empty string and "true"
// included.
bool instancing_switch(std::optional<std::string_view> value) {
    return !value || *value == "1";
}
// The opposite rule for odd values: "0" alone turns queries off, so an empty or unknown value
// leaves them on.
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
    // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
    // unsigned cast, so it is reported as 0.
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
    // Each capacity line needs both its limit and its estimate, because both are dereferenced
    // below. The result therefore has one to three lines.
    if (c.binding_limit_per_model && c.extra_models)
        lines.push_back(
            fill("native federation capacity (per model): about {} more models like the "
                 "{} loaded, limited by {}; an average model costs {} MB of GPU, {} MB "
                 "of query geometry, {} MB of kept commit",
                 {fixed(*c.extra_models, 1), std::to_string(c.loaded_models),
                  *c.binding_limit_per_model, fixed(c.avg_gpu_mb_per_model, 0),
                  fixed(c.avg_query_mb_per_model, 0), fixed(c.avg_steady_commit_mb_per_model, 0)}));
    if (c.binding_limit && c.extra_file_mb)
        lines.push_back(
            fill("native federation capacity: about {} MB of IFC more (~{} models like "
                 "the average, ~{} like the median), limited by {}",
                 {fixed(*c.extra_file_mb, 0), fixed(c.extra_models_like_average.value_or(0.0), 1),
                  fixed(c.extra_models_like_median.value_or(0.0), 1), *c.binding_limit}));
    return lines;
}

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
    // The third count is the remainder: records whose status is neither loaded nor refused. The
    // three add up to the number of figures.
    for (const auto& line :
         summary_lines(capacity, loaded, refused, figures.size() - loaded - refused))
        logging::info(LOG_TARGET, line);
    // The inputs were taken by value, so this replaces whatever capacity the caller had set
    // without touching the caller's copy.
    inputs.capacity = native_federation::to_json(capacity);
    return publish_report(build_report(inputs), path, loaded, refused, hooks);
}

// Class b covers diagonals from 2^b up to, but not including, 2^(b+1) centimetres. A diagonal of
// 0.5 m is 50 cm, whose log2 is about 5.64, so it falls in class 5 (32 to 64 cm).
std::size_t size_class(double diagonal_m) {
    double scaled = 100.0 * diagonal_m; // centimetres
    if (!(scaled >= 1.0)) scaled = 1.0; // also NaN
    const double b = std::floor(std::log2(scaled));
    // The limit is tested while the value is still a double, since converting an infinite or
    // oversized double to an integer is undefined. Everything above the range lands in the last
    // class.
    return b >= static_cast<double>(SIZE_CLASSES - 1) ? SIZE_CLASSES - 1
                                                      : static_cast<std::size_t>(b);
}

std::vector<std::string> GeometryStats::lines(std::string_view label) const {
    const std::string name(label);
    // At least 1, so that a model without triangles does not divide by zero in the ratios below.
    const double t = static_cast<double>(std::max<std::uint64_t>(triangles, 1));
    const auto per_t = [&](double v) { return fixed(v / t, 2); };
    const double v = static_cast<double>(vertices);
    const double upn = static_cast<double>(unique_position_normals);
    const double w = static_cast<double>(welded_element_positions);
    // Each estimate is vertex bytes plus index bytes: 12 bytes per triangle are three 32-bit
    // indices, 6 bytes are three 16-bit ones. With 1000 triangles and 2000 vertices this gives
    // 88000 + 12000 bytes, or 100 per triangle; with 1000 unique position and normal pairs the
    // welded layout gives 24000 + 12000, or 36 per triangle.
    const double current = 44.0 * v + 12.0 * t;
    const double welded = 24.0 * upn + 12.0 * t;
    const double quantized = 12.0 * upn + 12.0 * t;
    const double quantized_u16 = 12.0 * upn + 6.0 * t;
    // The flat layouts store no normals per vertex, so they count positions welded within an
    // element. With 500 of these for 1000 triangles, flat16 comes to 20 bytes per triangle and
    // flat8 to 10.
    const double flat16 = 16.0 * w + 12.0 * t;
    const double flat8 = 8.0 * w + 6.0 * t;
    const auto mb = [](double bytes) { return fixed(bytes / MIB, 0); };
    const auto bpt = [&](double bytes) { return fixed(bytes / t, 0); };

    std::vector<std::string> out;
    out.push_back(
        fill("native geometry stats {}: meshes={} triangles={} vertices={} (v/t {}); "
             "unique position+normal={} (v/t {}), unique position={} (v/t {})",
             {name, std::to_string(meshes), std::to_string(triangles), std::to_string(vertices),
              per_t(v), std::to_string(unique_position_normals), per_t(upn),
              std::to_string(unique_positions), per_t(static_cast<double>(unique_positions))}));
    out.push_back(fill("native geometry stats {}: MB / bytes per triangle - current 44 B vertex {} "
                       "/ {}; welded float pos+normal {} / {}; quantized 12 B vertex {} / {}; "
                       "quantized + u16 indices {} / {}",
                       {name, mb(current), bpt(current), mb(welded), bpt(welded), mb(quantized),
                        bpt(quantized), mb(quantized_u16), bpt(quantized_u16)}));
    out.push_back(
        fill("native geometry stats {}: welded per element (unique positions {} = v/t {}) "
             "- flat normals + 16 B vertex {} MB / {} B per triangle; + 16-bit positions "
             "and u16 indices (8 B vertex) {} MB / {} B per triangle; vs current {} MB",
             {name, std::to_string(welded_element_positions), per_t(w), mb(flat16), bpt(flat16),
              mb(flat8), bpt(flat8), mb(current)}));
    std::uint64_t all = 0;
    for (const auto count : triangles_by_size) all += count;
    // The shares are taken of the sum over the size classes and not of the triangle total above,
    // so they reach 100 % once all the classes are included. A sum of zero is replaced by 1 to
    // keep the division defined.
    const double denominator = all == 0 ? 1.0 : static_cast<double>(all);
    std::string shares;
    // Every second class is printed to keep the line short, but the sum runs over all classes up
    // to b, so the skipped ones are still counted in the next row.
    for (std::size_t b = 3; b <= 13; b += 2) {
        // A class without elements gets no row of its own; triangles of the classes below it show
        // up in the next row that is printed.
        if (elements_by_size[b] == 0) continue;
        std::uint64_t below = 0;
        for (std::size_t i = 0; i <= b; ++i) below += triangles_by_size[i];
        if (!shares.empty()) shares += "; ";
        // The upper edge of class b is 2^(b+1) centimetres, shown in metres: class 3 gives 16 cm,
        // printed as "<0.16 m", and class 7 gives "<2.56 m".
        shares += "<" + shortest(static_cast<double>(2u << b) / 100.0) +
                  " m: " + fixed(static_cast<double>(below) / denominator * 100.0, 0) +
                  " % of triangles";
    }
    out.push_back("native geometry stats " + name +
                  ": elements by bounding diameter, cumulative share of triangles - " + shares);
    return out;
}

void GeometryStats::log(std::string_view label) const {
    if (!logging::installed()) return; // the lines cost a few formats each; skip them unread
    for (const auto& line : lines(label)) logging::info(LOG_TARGET, line);
}

// The keys are part of the report's format, so a renamed input field must leave its key alone.
// Values are copied as they are; nothing is computed here, so the inputs must be complete before
// the call.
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
    // nlohmann::json reads a list of pairs that each start with a string as an object, so this
    // becomes an object with two keys and not an array.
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

// Indents by two spaces, leaves non-ASCII characters unescaped and ends the text with a newline.
std::string report_text(const nlohmann::json& report) {
    // nlohmann::json keeps objects in a std::map, so keys come out in ascending byte order at
    // every depth, and its serializer writes NaN and infinities as null. A model name or path
    // that is not UTF-8 would make the dump throw; replacing keeps the rest of the report.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<fs::path> report_path(std::optional<std::string_view> report_env,
                                    const std::optional<fs::path>& data_home,
                                    std::string_view identifier) {
    // An explicit path is used as given, and a relative one is resolved against the working
    // directory. Empty or "1" names no file and falls through to the default place, as an unset
    // variable does.
    if (report_env && !report_env->empty() && *report_env != "1") return fs::path(*report_env);
    // Without a data folder there is no default place; publish_report turns the empty path into
    // its own error text.
    if (!data_home) return std::nullopt;
    return *data_home / fs::path(identifier) / fs::path(REPORT_FOLDER) / fs::path(REPORT_FILE);
}

std::optional<fs::path> report_path() {
    const char* env = std::getenv(std::string(REPORT_ENV).c_str());
    return report_path(env ? std::optional<std::string_view>(env) : std::nullopt,
                       user_dirs::data_home(), startup::APPLICATION_ID);
}

std::expected<void, std::string> write_report_file(const fs::path& path,
                                                   const nlohmann::json& report) {
    std::error_code ec;
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // A failure to create the folders shows as the write's own error just below.
    const std::string text = report_text(report);
    // The bytes are a view of the text, which has to stay alive until the write returns.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return save_file::write_atomic(path, std::span<const std::uint8_t>(bytes, text.size()));
}

ReportHooks default_report_hooks() {
    ReportHooks hooks;
    hooks.notice = [](std::string_view text) {
        // The lock covers both the test of the app pointer and the post itself. Without an app the
        // notice is dropped.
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
    // Starts as the error for a missing data folder, so the case without a path needs no branch of
    // its own.
    std::expected<fs::path, std::string> outcome = std::unexpected(std::string(NO_DATA_FOLDER));
    if (path) {
        if (auto written = write_report_file(*path, report); written)
            outcome = *path;
        else
            outcome = std::unexpected(written.error());
    }
    // On a failed write this still holds the path that was tried, and it is empty when there was
    // none. The status message below shows it in either case.
    const std::string shown = path ? path->string() : std::string();
    if (outcome) {
        logging::info(LOG_TARGET, "native federation report written to " + shown);
    } else {
        logging::error(LOG_TARGET, "native federation report not written: " + outcome.error());
        // The notice goes out on failure alone; an unset hook is skipped, as calling an empty
        // std::function would throw.
        if (hooks.notice) hooks.notice(fill(REPORT_NOT_WRITTEN, {outcome.error()}));
    }
    // Sent after success and failure alike, because the models are loaded whether or not the
    // report could be saved. The caller learns of a failure from the returned value.
    if (hooks.status)
        hooks.status("ready",
                     fill(REPORT_STATUS, {std::to_string(loaded), std::to_string(refused), shown}));
    return outcome;
}

} // namespace quovix::native_renderer::load
