// The load statistics of the current federation and the report run over them. Every load job
// that reaches the memory guard files one ModelStats record here (record_stats); the list is
// emptied only when a new federation or scene starts (the federation clear). When the queue
// drains after a federation, write_federation_report gathers the report's values from their
// owners (this list, the memory readings, the guard, the estimator, the upload statistics, the
// renderer settings) and writes the report through federation_report.hpp.
//
// The first-geometry times of the models belong to the job module; they come through
// set_first_geometry_seconds, so this module does not depend on it.
#pragma once

#include "viewer/native_renderer/load/federation_report.hpp"
#include "viewer/native_renderer/load/memory.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <mutex>
#include <vector>

namespace quovix::native_renderer::load {

// The statistics records of the current federation, in filing order. Taken alone, or under
// LOAD_SLOTS while the guard admits a load.
struct FedReportCell {
    std::mutex mutex;
    std::vector<ModelStats> records;
};
extern FedReportCell FED_REPORT;

// Files one record: the calling worker's load progress counts one more error when the status is
// not "loaded" and the progress belongs to the worker's epoch (the progress is published either
// way), then the record is appended.
void record_stats(const ModelStats& stats);
// A copy of the records.
std::vector<ModelStats> fed_report();
// Empties the list (the federation clear).
void clear_fed_report();
// A filed record has the status "loaded".
bool scene_has_loaded_model();

// The report's "firstGeometryPresentSeconds": model id (decimal text) → seconds or null. Unset:
// an empty object.
void set_first_geometry_seconds(std::function<nlohmann::json()> first_geometry_seconds);

// The report's values as their owners give them now, over `records` and the snapshot `end`.
ReportInputs gather_report_inputs(const std::vector<ModelStats>& records,
                                  const ResourceSnapshot& end);
// The capacity estimate's view of a record.
native_federation::CapacityRecord capacity_record(const ModelStats& stats);

// The report run at the end of a federation's loads: the records copied, the values gathered,
// the summary logged, the report written to report_path() (the user's data folder, or the
// QUOVIX_NATIVE_RENDERER_REPORT path) and the status shown; a failed write shows
// "Report not written: {}".
void write_federation_report();

namespace testing {
// No records, no first-geometry source.
void reset_stats();
} // namespace testing

} // namespace quovix::native_renderer::load
