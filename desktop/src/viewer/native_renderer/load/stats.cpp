/*
 * Collects one record per load in a mutex-guarded list and turns that list into the federation
 * report. Jobs append through record_stats. At the end write_federation_report copies the list,
 * takes one resource snapshot and derives from both the JSON values and the capacity figures that
 * the report writer receives. The list and the first-geometry callback have separate locks, and
 * neither is held while another module is asked for its values.
 */
#include "viewer/native_renderer/load/stats.hpp"

#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/capture/bench.hpp"
#include "viewer/native_renderer/device/effect_memory.hpp"
#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/load_progress.hpp"
#include "viewer/native_vertex/native_vertex.hpp"
#include "state/renderer_settings/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quovix::native_renderer::load {

FedReportCell FED_REPORT;

namespace {

struct FirstGeometrySource {
    std::mutex mutex;
    std::function<nlohmann::json()> read;
};
FirstGeometrySource g_first_geometry;

nlohmann::json first_geometry_seconds() {
    std::function<nlohmann::json()> read;
    {
        // Only the copy happens under the lock. The callback runs after it is released, so it may
        // take locks of its own or even replace itself without a deadlock. No callback, or an
        // answer that is not an object, becomes {}.
        std::lock_guard lock(g_first_geometry.mutex);
        read = g_first_geometry.read;
    }
    nlohmann::json value = read ? read() : nlohmann::json::object();
    return value.is_object() ? value : nlohmann::json::object();
}

// The records' own JSON keeps the declared key order; the report sorts every object anyway.
nlohmann::json plain(const nlohmann::ordered_json& value) {
    // Invalid UTF-8 in a string, such as a file name, is replaced in the dump instead of throwing,
    // and the parse reports failure through a discarded value, not an exception.
    return nlohmann::json::parse(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
}

nlohmann::json settings_json() {
    const std::string text =
        renderer_settings::reply_text(renderer_settings::renderer_settings_get());
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    // Settings text that does not parse is reported as null, so a discarded value never enters the
    // report.
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

} // namespace

void record_stats(const ModelStats& stats) {
    // Progress is updated before the list is locked, so the two are never held together here.
    job_result(stats.status, current_job_epoch());
    std::lock_guard lock(FED_REPORT.mutex);
    FED_REPORT.records.push_back(stats);
}

std::vector<ModelStats> fed_report() {
    std::lock_guard lock(FED_REPORT.mutex);
    return FED_REPORT.records;
}

void clear_fed_report() {
    std::lock_guard lock(FED_REPORT.mutex);
    FED_REPORT.records.clear();
}

bool scene_has_loaded_model() {
    std::lock_guard lock(FED_REPORT.mutex);
    return std::ranges::any_of(FED_REPORT.records,
                               [](const ModelStats& s) { return s.status == "loaded"; });
}

void set_first_geometry_seconds(std::function<nlohmann::json()> first_geometry_seconds) {
    std::lock_guard lock(g_first_geometry.mutex);
    g_first_geometry.read = std::move(first_geometry_seconds);
}

native_federation::CapacityRecord capacity_record(const ModelStats& stats) {
    // Copied field by field: a figure added to CapacityRecord reaches the estimate only when it is
    // also set here.
    native_federation::CapacityRecord r;
    r.status = stats.status;
    r.file_mb = stats.file_mb;
    r.gpu_mb = stats.gpu_mb;
    r.query_mb = stats.query_mb;
    r.steady_commit_mb = stats.steady_commit_mb;
    r.peak_commit_mb = stats.peak_commit_mb;
    r.triangles = stats.triangles;
    r.instanced_triangles = stats.instanced_triangles;
    return r;
}

ReportInputs gather_report_inputs(const std::vector<ModelStats>& records,
                                  const ResourceSnapshot& end) {
    ReportInputs in;
    {
        // The lock covers just this copy; without a benchmark value the report gets null.
        std::lock_guard lock(BENCH_METRICS.mutex);
        in.benchmark = BENCH_METRICS.value ? *BENCH_METRICS.value : nlohmann::json(nullptr);
    }
    in.chunk_uploads = native_chunks::stats();
    in.index_uploads = native_index::stats();
    in.vertex_uploads = native_vertex::stats();
    in.residency = nlohmann::json::object(); // GPU residency keeps no statistics yet
    in.effects_mb = effect_memory().effects_mib;
    in.end = plain(to_json(end));
    in.first_geometry_present_seconds = first_geometry_seconds();
    in.generated_at_unix = unix_seconds_now();
    in.guard_enabled = guard_enabled();
    // Read once, so both reserves below come from the same policy.
    const GuardPolicy policy = guard_policy();
    in.commit_reserve_mb = policy.commit_reserve_mb;
    in.vram_reserve_mb = policy.vram_reserve_mb;
    in.instancing = instancing_switch();
    in.learned_rates = plain(to_json(estimator().rates()));
    // Starts as an array so that no records give [] and not null; the models keep filing order.
    in.models = nlohmann::json::array();
    for (const ModelStats& s : records) in.models.push_back(plain(to_json(s)));
    in.queries = queries_switch();
    in.settings = settings_json();
    return in;
}

void write_federation_report() {
    // One copy feeds both the capacity figures and the report's models, so a load that files a
    // record meanwhile cannot make them disagree.
    const std::vector<ModelStats> records = fed_report();
    const ResourceSnapshot end = resource_snapshot();
    std::vector<native_federation::CapacityRecord> figures;
    figures.reserve(records.size());
    for (const ModelStats& s : records) figures.push_back(capacity_record(s));
    // The snapshot the file shows as "end" is the one the estimate reads.
    const native_federation::CapacitySnapshot snapshot{end.avail_commit_mb, end.vram_budget_mb,
                                                       end.vram_usage_mb};
    (void)load::write_federation_report(gather_report_inputs(records, end), figures, snapshot,
                                        report_path(), default_report_hooks());
}

namespace testing {

void reset_stats() {
    clear_fed_report();
    set_first_geometry_seconds({});
}

} // namespace testing

} // namespace quovix::native_renderer::load
