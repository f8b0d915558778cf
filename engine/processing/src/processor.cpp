#include "tessik/processing/processor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "diagnostics_report.hpp"
#include "execute.hpp"
#include "finish_join.hpp"
#include "instancing.hpp"
#include "job.hpp"
#include "parallel_scan.hpp"
#include "pass_metadata.hpp"
#include "placement_phase.hpp"
#include "prepared_run.hpp"
#include "prepass.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/project_units/scales.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/processing/log.hpp"

#include "tessik/geometry/math/matrix.hpp"

#include <fmt/format.h>

namespace tessik::processing {

ProcessingRequest
ProcessingRequest::with_index(std::shared_ptr<const core::EntityIndexMap> new_index) && {
    index = std::move(new_index);
    return std::move(*this);
}

ProcessingRequest ProcessingRequest::with_cancel(std::shared_ptr<std::atomic<bool>> flag) && {
    cancel = std::move(flag);
    return std::move(*this);
}

std::size_t ProcessingRequest::effective_first_batch_size() const {
    return std::max<std::size_t>(first_batch_size, 1);
}

std::size_t ProcessingRequest::effective_batch_size() const {
    return std::max(batch_size, effective_first_batch_size());
}

bool rotation_is_identity(std::span<const double> m) {
    if (m.size() < 11) return false;
    constexpr double TOLERANCE = 1e-9;
    // A NaN fails every comparison and so makes the rotation not the identity.
    const auto near = [](double v, double target) { return std::fabs(v - target) < TOLERANCE; };
    return near(m[0], 1) && near(m[1], 0) && near(m[2], 0) && near(m[4], 0) && near(m[5], 1) &&
           near(m[6], 0) && near(m[8], 0) && near(m[9], 0) && near(m[10], 1);
}

MeshFrame MeshFrame::from_parts(bool skip_site, const std::array<double, 3>& offset,
                                std::optional<std::span<const double>> site_placement) {
    std::span<const double> site = geometry::math::IDENTITY4;
    if (!skip_site && site_placement && site_placement->size() >= 16) site = *site_placement;
    if (!rotation_is_identity(site)) {
        SiteFrame frame;
        std::copy(site.begin(), site.begin() + 12, frame.payload.begin());
        frame.payload[12] = offset[0];
        frame.payload[13] = offset[1];
        frame.payload[14] = offset[2];
        frame.payload[15] = site[15];
        return {frame};
    }
    if (std::fabs(offset[0]) > 1e-9 || std::fabs(offset[1]) > 1e-9 || std::fabs(offset[2]) > 1e-9)
        return {OffsetFrame{offset}};
    return {NoFrame{}};
}

std::array<double, 16> MeshFrame::world_matrix() const {
    std::array<double, 16> m = geometry::math::IDENTITY4;
    if (const auto* o = std::get_if<OffsetFrame>(&value)) {
        m[12] = o->offset[0];
        m[13] = o->offset[1];
        m[14] = o->offset[2];
    } else if (const auto* s = std::get_if<SiteFrame>(&value)) {
        if (!rotation_is_identity(s->payload)) {
            for (std::size_t column = 0; column < 3; ++column)
                for (std::size_t row = 0; row < 3; ++row)
                    m[4 * column + row] = s->payload[4 * column + row];
        }
        m[12] = s->payload[12];
        m[13] = s->payload[13];
        m[14] = s->payload[14];
    }
    return m;
}

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The longest wall time any one job held a worker. The lock is taken only for a new maximum,
// which few jobs set.
struct LongestJob {
    std::atomic<std::uint64_t> ns{0};
    core::sync::Mutex mutex;
    std::uint32_t id = 0;
};

void note_job_time(LongestJob& longest, std::uint32_t id, Clock::duration spent) {
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    if (ns <= longest.ns.load(std::memory_order_relaxed)) return;
    core::sync::Lock lock(longest.mutex);
    if (ns <= longest.ns.load(std::memory_order_relaxed)) return;
    longest.ns.store(ns, std::memory_order_relaxed);
    longest.id = id;
}

constexpr std::string_view TARGET = "tessik_processing::processor";

template <class T>
std::string text(const T& value) {
    return fmt::format("{}", value);
}

} // namespace

ProcessingResult process(std::string_view bytes, const ProcessingRequest& request,
                         ProcessingSink& sink) {
    return process_observed(bytes, request, sink).first;
}

std::pair<ProcessingResult, bool>
process_observed(std::string_view bytes, const ProcessingRequest& request, ProcessingSink& sink) {
    const auto total_start = Clock::now();
    ProcessingResult result;
    const std::uint64_t length = bytes.size();
    log::Span pipeline(log::Level::Info, TARGET, "geometry_pipeline",
                       {{"byte_size", text(length)}});
    log::event(log::Level::Info, TARGET, "Starting IFC geometry processing",
               {{"content_size", text(length)}});

    // Everything before the first job, as a mesh session prepares it.
    const std::unique_ptr<PreparedRun> prepared = prepare_run(bytes, request, sink, total_start);
    PreparedRun& run = *prepared;
    result.structure = run.structure;
    result.stats = run.stats;
    result.metadata = run.metadata;
    core::EntityDecoder& decoder = *run.decoder;
    ScanOutput& scan = run.scan;
    std::shared_ptr<const ProcessingIndex>& index = run.index;
    ResolvedPrepass& prepass = run.prepass;
    const bool defer_styles = run.defer_styles;
    std::vector<EntityJob>& jobs = run.jobs;
    const core::UnitScales& units = run.units;
    PlacementPhaseOutput& placed = *run.placed;
    const MeshFrame& frame = run.frame;
    const auto geometry_start = run.geometry_start;
    AppearanceResolver& resolver = *run.resolver;
    RunStyles& styles = run.styles;
    std::optional<ModelFinishes>& finishes = run.finishes;
    PassContext& context = *run.context;
    // Ids the replay's decoders refused; they join the run's refused records.
    std::vector<std::uint32_t> replay_refused;
    bool replayed = false;

    const std::size_t first_size = request.effective_first_batch_size();
    const std::size_t later_size = request.effective_batch_size();
    const std::size_t total = jobs.size();
    std::size_t done = 0;
    std::size_t chunk = first_size;
    std::vector<std::vector<MeshData>> per_job;
    // A chunk's meshes in job order, when they are not kept.
    std::vector<MeshData> chunk_meshes;
    // Kept meshes are gathered straight into the result's list and delivered from there, so each
    // mesh is moved once. The list is sized for one mesh per job up front, which most models
    // never outgrow, but that is fresh memory, and touching it here between chunks (a mesh is
    // over a kilobyte) was most of this thread's time while the pool waited. So while the pool
    // meshes a chunk, one more task makes room in the list for one mesh per job of the chunk, and
    // the chunk's meshes then move into room already touched; the room left over when the run
    // ends is taken off again. `kept` counts the list's real meshes.
    std::size_t kept = 0;
    std::vector<std::size_t> offsets;
    LongestJob longest;
    if (request.keep_meshes) result.meshes.reserve(total);
    log::Span geometry_span(log::Level::Info, TARGET, "geometry", {{"element_count", text(total)}});
    for (std::size_t start = 0; start < total;) {
        if (request.cancel && request.cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        const std::size_t end = start + std::min(total - start, chunk);
        const std::span<EntityJob> chunk_jobs(jobs.data() + start, end - start);
        per_job.assign(chunk_jobs.size(), {});
        const auto mesh_job = [&](std::size_t i) {
            const auto began = std::chrono::steady_clock::now();
            EntityJob& job = chunk_jobs[i];
            per_job[i] = run_job(job, start + i, context);
            note_job_time(longest, job.express_id, std::chrono::steady_clock::now() - began);
            // Its meshes and diagnostics have their own copies of the job's texts, and nothing
            // reads them again; the job itself stays for the colour replay.
            job.properties.reset();
            job.global_id.reset();
            job.name.reset();
            job.layer_name.reset();
        };
        if (request.keep_meshes) {
            const std::size_t room = kept + chunk_jobs.size();
            core::worker_pool::run_both(
                [&] { core::worker_pool::for_each_index(chunk_jobs.size(), mesh_job); },
                [&] {
                    if (result.meshes.size() < room) result.meshes.resize(room);
                });
        } else {
            core::worker_pool::for_each_index(chunk_jobs.size(), mesh_job);
        }
        std::span<const MeshData> delivered;
        if (request.keep_meshes) {
            // Each job's meshes have their place in the room, so the pool moves them there.
            std::size_t count = 0;
            offsets.resize(per_job.size());
            for (std::size_t i = 0; i < per_job.size(); ++i) {
                offsets[i] = kept + count;
                count += per_job[i].size();
            }
            if (result.meshes.size() < kept + count) result.meshes.resize(kept + count);
            const std::size_t blocks = std::min(per_job.size(), core::worker_pool::thread_count());
            core::worker_pool::for_each_index(blocks, [&](std::size_t k) {
                const auto [from, to] = parallel_scan::chunk_bounds(per_job.size(), k, blocks);
                for (std::size_t i = from; i < to; ++i) {
                    for (std::size_t j = 0; j < per_job[i].size(); ++j)
                        result.meshes[offsets[i] + j] = std::move(per_job[i][j]);
                    std::vector<MeshData>().swap(per_job[i]);
                }
            });
            delivered = std::span<const MeshData>(result.meshes.data() + kept, count);
            kept += count;
        } else {
            for (auto& list : per_job)
                for (MeshData& m : list) chunk_meshes.push_back(std::move(m));
            delivered = chunk_meshes;
        }
        per_job.clear();
        // Products rarely share a placement beyond their storey's, so the workers' placement
        // caches keep a whole chunk's placements that no later product asks for again; across a
        // large model that was tens of megabytes at the peak. No job runs between chunks.
        for (auto& slot : context.transform_slots) slot->cache = {};

        done += end - start;
        result.stats.meshes += delivered.size();
        for (const MeshData& m : delivered) {
            result.stats.vertices += m.positions.size() / 3;
            result.stats.triangles += m.indices.size() / 3;
        }
        deliver_batches(delivered, chunk, done, total, sink, finishes ? &*finishes : nullptr);
        chunk_meshes.clear();
        if (defer_styles && !replayed) {
            pass_metadata::replay_deferred_styles(
                bytes, *index, styles, sink, std::span<const EntityJob>(jobs.data(), done),
                prepass.deferred_styled_items, prepass.indexed_colour_dominants, replay_refused);
            // Representations resolved against the incomplete styles are searched again.
            resolver.forget_colours();
            // Later products read the complete styles; no job runs between two chunks.
            element::OwnedMeshProductionData production = context.production->data;
            production.geometry_styles = styles.geometry_styles;
            context.production = element::ProductionModel::snapshot(context.production->model,
                                                                    std::move(production));
            replayed = true;
        }
        start = end;
        chunk = later_size;
    }
    if (request.keep_meshes) result.meshes.resize(kept);
    result.stats.geometry_time_ms = ms_since(geometry_start);
    result.stats.longest_job_ns = longest.ns.load(std::memory_order_relaxed);
    result.stats.longest_job_id = longest.id;

    // Finish, while the pool releases the jobs' texts and the workers' point and placement
    // caches: they are many small blocks, and freeing them one by one on this thread was a
    // serial tail of every run. The jobs go in one block per thread: a task per job would cost
    // more than the job's few strings.
    const std::size_t blocks = std::min(jobs.size(), core::worker_pool::thread_count());
    const auto release = [&](std::size_t k) {
        if (k < blocks) {
            const auto [from, to] = parallel_scan::chunk_bounds(jobs.size(), k, blocks);
            for (std::size_t i = from; i < to; ++i) jobs[i] = EntityJob{};
            return;
        }
        context.point_slots[k - blocks].reset();
        context.transform_slots[k - blocks].reset();
        context.record_slots[k - blocks].reset();
    };
    // The driver's decoder and its caches are released with the rest; it refuses nothing more.
    std::vector<std::uint32_t> refused = decoder.refused_record_ids();
    const std::size_t tasks = blocks + context.point_slots.size() + 2;
    const auto release_all = [&](std::size_t k) {
        if (k + 1 == tasks) {
            core::EntityDecoder released(std::move(decoder));
            return;
        }
        if (k + 2 == tasks) {
            // The file's item meshes, kept for the jobs: as many small blocks as the decoder.
            context.router_caches.dedup.reset();
            context.router_caches.brep_signatures.reset();
            return;
        }
        release(k);
    };
    const auto finish = [&] {
        result.metadata.georeferencing = std::move(run.georeferencing);
        result.stats.backstop_count = context.collectors.dropped_triangles();
        geometry_span.record("mesh_count", text(result.stats.meshes));
        geometry_span.record("triangle_count", text(result.stats.triangles));
        geometry_span.record("backstop_count", text(result.stats.backstop_count));
        geometry_span.record("total_csg_failures", text(context.collectors.csg_failure_count()));
        geometry_span.record("phase_ms", text(result.stats.geometry_time_ms));
        geometry_span.close();
        {
            const log::Span collate_span(log::Level::Debug, TARGET, "collate_diagnostics");
            result.stats.diagnostics = context.collectors.collate();
        }
        if (result.stats.diagnostics) {
            result.stats.total_csg_failures = result.stats.diagnostics->total_csg_failures;
            result.stats.products_with_failures = result.stats.diagnostics->products_with_failures;
            csg_report::warn_csg_failures(*result.stats.diagnostics);
        }
        refused.insert(refused.end(), replay_refused.begin(), replay_refused.end());
        if (units.refused_length_factor) refused.push_back(*units.refused_length_factor);
        std::sort(refused.begin(), refused.end());
        refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
        result.stats.refused_record_ids = refused.size();
        result.stats.refused_products =
            run.dropped_for_unit + context.refused_jobs.load(std::memory_order_relaxed);
        result.stats.point_cache_hits = context.point_cache_hits.load(std::memory_order_relaxed);
        result.stats.point_cache_misses =
            context.point_cache_misses.load(std::memory_order_relaxed);
        result.stats.frame_kind = static_cast<std::uint8_t>(frame.kind());

        run.fill_model_metadata(result.metadata);
        result.site_placement = std::move(placed.site_placement);
        result.building_placement = std::move(placed.building_placement);
    };
    core::worker_pool::run_both([&] { core::worker_pool::for_each_index(tasks, release_all); },
                                finish);
    // The instance records are made once the jobs, the index, the workers' caches and what the
    // products read of the model are gone: at the end of a run the kept meshes are most of the
    // memory, and the records and their sorting should not come on top of all the rest.
    std::vector<EntityJob>().swap(jobs);
    std::vector<std::vector<MeshData>>().swap(per_job);
    std::vector<std::size_t>().swap(offsets);
    finishes.reset();
    context.production.reset();
    context.material_layers.reset();
    context.index.reset();
    index.reset();
    result.instances =
        instancing::finalize_instances(std::move(context.occurrences), result.meshes,
                                       *context.router_caches.mapped_items, context.rtc_offset);
    result.stats.total_time_ms = ms_since(total_start);
    log::event(log::Level::Info, TARGET, "Geometry processing complete",
               {{"meshes", text(result.meshes.size())},
                {"instances", text(result.instances.size())},
                {"vertices", text(result.stats.vertices)},
                {"triangles", text(result.stats.triangles)},
                {"backstop_count", text(result.stats.backstop_count)},
                {"geometry_time_ms", text(result.stats.geometry_time_ms)},
                {"total_time_ms", text(result.stats.total_time_ms)}});
    pipeline.record("element_count", text(total));
    pipeline.record("total_ms", text(result.stats.total_time_ms));
    pipeline.close();
    return {std::move(result), context.ambient_scope.load(std::memory_order_relaxed)};
}

} // namespace tessik::processing
