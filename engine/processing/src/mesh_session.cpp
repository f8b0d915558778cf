#include "tessik/processing/mesh_session.hpp"

#include <utility>

#include "execute.hpp"
#include "prepared_run.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/log.hpp"

#include <fmt/format.h>

namespace tessik::processing {

struct MeshSession::State {
    std::unique_ptr<PreparedRun> run;
    std::vector<SessionJob> jobs;
    ModelMetadata metadata;
    std::optional<GeometryDiagnostics> preparation_diagnostics;
};

namespace {

constexpr std::string_view TARGET = "tessik_processing::mesh_session";

// The request as a session prepares it. The caller picks the jobs, so there is no id filter and
// no priority order; every call must see the same styles, so none are deferred; the meshes go
// back to the caller baked, without instance records or finishes, which only a whole run makes.
ProcessingRequest session_request(const ProcessingRequest& request) {
    ProcessingRequest prepared = request;
    prepared.id_filter = nullptr;
    prepared.progressive = false;
    prepared.keep_meshes = false;
    prepared.instancing = false;
    prepared.model_finishes = false;
    return prepared;
}

} // namespace

MeshSession::MeshSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

MeshSession::~MeshSession() = default;

std::unique_ptr<MeshSession> MeshSession::prepare(std::string_view bytes,
                                                  const ProcessingRequest& request,
                                                  ProcessingSink& sink) {
    const auto started = PreparedRun::Clock::now();
    log::event(log::Level::Info, TARGET, "Preparing a mesh session",
               {{"content_size", fmt::format("{}", bytes.size())}});
    auto state = std::make_unique<State>();
    state->run = prepare_run(bytes, session_request(request), sink, started);
    PreparedRun& run = *state->run;

    state->jobs.reserve(run.jobs.size());
    for (std::size_t i = 0; i < run.jobs.size(); ++i)
        state->jobs.push_back({run.jobs[i].express_id, static_cast<std::uint32_t>(i),
                               run.jobs[i].is_type_geometry() ? 1u : 0u});

    state->metadata = run.metadata;
    run.fill_model_metadata(state->metadata);
    state->metadata.georeferencing = std::move(run.georeferencing);
    // Kept by a run for its deferred style replay, which a session never makes.
    run.prepass = {};
    // Only the products a refused length unit keeps from meshing are noted before any job runs;
    // taken now, every call's diagnostics are that call's own.
    state->preparation_diagnostics = run.context->collectors.collate();
    run.context->collectors.restart_counters();
    log::event(log::Level::Info, TARGET, "Mesh session prepared",
               {{"jobs", fmt::format("{}", state->jobs.size())},
                {"parse_time_ms", fmt::format("{}", run.stats.parse_time_ms)}});
    return std::unique_ptr<MeshSession>(new MeshSession(std::move(state)));
}

std::span<const SessionJob> MeshSession::jobs() const {
    return state_->jobs;
}

const ModelMetadata& MeshSession::metadata() const {
    return state_->metadata;
}

std::span<const std::uint32_t> MeshSession::omitted_type_records() const {
    return state_->run->omitted_type_records;
}

const std::optional<std::vector<double>>& MeshSession::site_placement() const {
    return state_->run->placed->site_placement;
}

const std::optional<std::vector<double>>& MeshSession::building_placement() const {
    return state_->run->placed->building_placement;
}

const std::optional<GeometryDiagnostics>& MeshSession::preparation_diagnostics() const {
    return state_->preparation_diagnostics;
}

SessionBatch MeshSession::mesh(std::span<const SessionJob> wanted) {
    PreparedRun& run = *state_->run;
    PassContext& context = *run.context;
    std::vector<std::size_t> picked;
    picked.reserve(wanted.size());
    for (const SessionJob& job : wanted)
        if (job.index < run.jobs.size() && run.jobs[job.index].express_id == job.express_id)
            picked.push_back(job.index);

    std::vector<std::vector<MeshData>> per_job(picked.size());
    core::worker_pool::for_each_index(picked.size(), [&](std::size_t i) {
        // The metadata step fills a job's texts while it runs: on a copy, the session's jobs stay
        // as prepared for later calls, and a job listed twice is never filled by two workers.
        EntityJob job = run.jobs[picked[i]];
        per_job[i] = run_job(job, picked[i], context);
    });

    SessionBatch batch;
    std::size_t count = 0;
    for (const auto& list : per_job) count += list.size();
    batch.meshes.reserve(count);
    for (auto& list : per_job)
        for (MeshData& mesh : list) batch.meshes.push_back(std::move(mesh));
    // As between a run's chunks: products rarely share a placement beyond their storey's, and no
    // job runs between two calls. The records the workers carry are let go while the session
    // waits.
    for (auto& slot : context.transform_slots) slot->cache = {};
    for (auto& slot : context.record_slots) slot->cache = {};
    batch.diagnostics = context.collectors.collate();
    context.collectors.restart_counters();
    return batch;
}

} // namespace tessik::processing
