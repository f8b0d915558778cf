// A run prepared up to its first job: the decoder over the run's index, the jobs in meshing
// order, the styles, the units, the frame and the pass context every job reads. `process` meshes
// such a run chunk by chunk to its end; a mesh session keeps one for its life and meshes any
// subset of its jobs per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "execute.hpp"
#include "finish_join.hpp"
#include "job.hpp"
#include "pass_metadata.hpp"
#include "placement_phase.hpp"
#include "prepass.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

// Its members refer to one another (the context to the job metadata, the job metadata to the
// resolver, the styles and the decoder), so it never moves; the members built late are optional
// for that reason too.
struct PreparedRun {
    using Clock = std::chrono::steady_clock;

    explicit PreparedRun(std::string_view file_bytes) : bytes(file_bytes) {}
    PreparedRun(const PreparedRun&) = delete;
    PreparedRun& operator=(const PreparedRun&) = delete;

    std::string_view bytes;
    // The times of the phases so far, the schema and the geometry entity count, and what keeps
    // the file from being a whole exchange structure: a result starts from these.
    ProcessingStats stats;
    ModelMetadata metadata;
    core::parser::header::StructureFault structure = core::parser::header::StructureFault::None;

    // The driver's decoder: the job metadata step and the resolver read through it.
    std::optional<core::EntityDecoder> decoder;
    // What is left of the scan once the preparation has read it: the entity count.
    ScanOutput scan;
    // Read from the scan's candidates while the prepass runs.
    std::optional<Georeferencing> georeferencing;
    std::vector<std::uint32_t> omitted_type_records;
    std::shared_ptr<const ProcessingIndex> index;
    // What a deferred style replay still reads: the deferred styled items and the indexed colour
    // dominants.
    ResolvedPrepass prepass;
    bool defer_styles = false;
    // In meshing order; none when the length unit is refused.
    std::vector<EntityJob> jobs;
    core::UnitScales units;
    double length_scale = 1.0;
    bool length_refused = false;
    // The products not meshed because the length unit is refused.
    std::uint64_t dropped_for_unit = 0;
    std::optional<PlacementPhaseOutput> placed;
    MeshFrame frame;
    // The geometry pass is timed from before its context is built.
    Clock::time_point geometry_start;
    std::optional<AppearanceResolver> resolver;
    RunStyles styles;
    // Only when the request asks for model finishes.
    std::optional<ModelFinishes> finishes;
    std::optional<JobMetadata> job_metadata;
    std::optional<PassContext> context;

    // The frame, units, offset and entity count of the model, as a finished run reports them.
    void fill_model_metadata(ModelMetadata& out) const;
};

// Everything a run does before its first job, logged and timed as `process` logs and times it
// (the parse phase from `started`). The sink gets its audit, the omitted type records, the quick
// metadata and the frame here. Never fails: what cannot be read is left out.
std::unique_ptr<PreparedRun> prepare_run(std::string_view bytes, const ProcessingRequest& request,
                                         ProcessingSink& sink,
                                         std::chrono::steady_clock::time_point started);

} // namespace tessik::processing
