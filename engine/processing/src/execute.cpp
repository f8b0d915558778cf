/*
 * Turns entity jobs into meshes and gathers what went wrong on the way. run_job borrows caches
 * from a slot picked by its thread, decodes the record, builds a router, runs the product in an
 * element session and sorts the outcome into meshes, occurrences or an unmeshed entry. What it
 * learns goes to the shared DiagnosticCollectors, which guards its groups with separate mutexes or
 * atomics so that jobs can report from several threads. After the jobs, collate merges those
 * groups into one report and deliver_batches passes the meshes to the sink in slices.
 */
#include "execute.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "diagnostics_report.hpp"
#include "finish_join.hpp"
#include "pass_metadata.hpp"
#include "tessik/core/worker_pool.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/diagnostics/pending.hpp"

namespace tessik::processing {

PassContext::PassContext(std::shared_ptr<const ProcessingIndex> run_index,
                         std::string_view file_bytes, std::size_t slots, JobMetadata& job_metadata)
    : index(std::move(run_index)), bytes(file_bytes),
      production(element::ProductionModel::snapshot(element::ModelState::create(), {})),
      metadata(job_metadata) {
    // run_job takes the thread index modulo the number of slots, so a count of zero would divide
    // by zero there.
    slots = std::max<std::size_t>(slots, 1);
    point_slots.reserve(slots);
    transform_slots.reserve(slots);
    record_slots.reserve(slots);
    // The three vectors grow together: run_job computes one slot number from point_slots and uses
    // it for all of them. Each slot sits behind its own pointer, so its address stays fixed while
    // a lease refers to it.
    for (std::size_t i = 0; i < slots; ++i) {
        point_slots.push_back(std::make_unique<CacheSlot<core::decoder::PointCache>>());
        transform_slots.push_back(
            std::make_unique<CacheSlot<core::decoder::PlacementTransformCache>>());
        record_slots.push_back(std::make_unique<CacheSlot<core::decoder::EntityCache>>());
    }
}

// One set serves a whole pass. run_job gives the same set to every router it builds, which is how
// routers that live for a single job still share results.
RouterCaches RouterCaches::create() {
    return {geometry::GeometryRouter::new_dedup_cache(),
            geometry::GeometryRouter::new_brep_signature_cache(),
            geometry::GeometryRouter::new_mapped_item_cache()};
}

// Settings are in and out: batch_local_instancing is written back as the value the router really
// got. A null cache, layer index or map is skipped and leaves that feature at the router's
// default. A split guard counts only together with an instancing map; passed alone, it is ignored.
geometry::GeometryRouter
build_router(RouterSettings& settings, const RouterCaches& caches,
             std::shared_ptr<const geometry::MaterialLayerIndex> material_layers,
             std::shared_ptr<const geometry::router::mapped::OutputInstancingMap> instancing,
             std::shared_ptr<const geometry::router::mapped::SplitGuard> split_guard) {
    geometry::GeometryRouter router;
    router.set_unit_scale(settings.unit_scale);
    router.set_rtc_offset(settings.rtc_offset);
    router.set_tessellation_quality(
        static_cast<geometry::tessellation::TessellationQuality>(settings.tessellation_quality));
    router.local_frame_mode = settings.local_frame;
    router.set_skip_small_cuts(settings.skip_small_cuts);
    // Batch-local instancing needs an instancing map to apply to.
    settings.batch_local_instancing = settings.batch_local_instancing && instancing != nullptr;
    router.set_instancing_batch_local(settings.batch_local_instancing);
    if (caches.dedup) router.enable_content_dedup_shared(caches.dedup);
    if (caches.brep_signatures) router.enable_shared_brep_signature_cache(caches.brep_signatures);
    if (caches.mapped_items) router.enable_shared_mapped_item_cache(caches.mapped_items);
    if (material_layers) router.set_material_layer_index(std::move(material_layers));
    if (instancing) {
        // The map is moved away here, so the null test that settles batch-local instancing has to
        // stay above this line.
        router.set_output_instancing_map(std::move(instancing));
        if (split_guard) router.set_indexed_colour_split_guard(std::move(split_guard));
    }
    return router;
}

namespace diagnostics {

// Builds a router with fixed settings and none of the caches or maps that build_router attaches.
// An absent scale is not the same as a scale of 1.0: both set the factor to 1.0, but only the
// absent one also calls refuse_length_unit.
geometry::GeometryRouter unit_router(std::optional<double> length_scale) {
    geometry::GeometryRouter router;
    if (length_scale) {
        router.set_unit_scale(*length_scale);
    } else {
        router.set_unit_scale(1.0);
        router.refuse_length_unit();
    }
    router.set_rtc_offset({0.0, 0.0, 0.0});
    router.set_tessellation_quality(geometry::tessellation::TessellationQuality::Medium);
    router.local_frame_mode = 2;
    router.set_skip_small_cuts(false);
    router.set_instancing_batch_local(false);
    return router;
}

} // namespace diagnostics

namespace element {

// Runs one product in a session and folds the possible outcomes into one result. A stale context
// is refused before a session opens, a session that could not run gives Failed, a stop gives a
// product holding only its failure text and the stop, and an error from run_product is translated
// by public_error. A stop is therefore a value to the caller, not an error.
std::expected<ProducedElementMeshes, ProductionContextError>
with_source_resources(core::EntityDecoder& decoder, const OwnedMeshProductionContext& context,
                      const ElementMeshJob& job, geometry::GeometryRouter& router,
                      const ProductAccount& account) {
    if (context.stale()) return std::unexpected(ProductionContextError::StaleSource);
    ProducedElementMeshes produced;
    // Three states in one: an empty optional means the work never ran, an error means run_product
    // failed, and a value means it finished, possibly with a stop of its own.
    std::optional<std::expected<Finished, WorkError>> body;
    // Declared outside the session's work because it is published after run_session has returned.
    // That happens before any outcome is examined, so reports from failed and stopped products get
    // out as well.
    geometry::router::diagnostics::pending::PendingDiagnosticState pending;
    const SessionResult session = run_session(decoder, router, account, [&] {
        // Records what this epoch runs against: the context's stamp, the identities of the two
        // execution owners (router first, then decoder) and any stop already present on the
        // thread. It is filled inside the work, while the session holds its leases.
        EpochDescriptor descriptor;
        descriptor.stamp = EpochStamp::of(context);
        descriptor.leases = {router.execution_owner().identity(),
                             decoder.execution_owner().identity()};
        descriptor.pending_stop = geometry::resource::check_current();
        // The thread counts into the element's own counter while the epoch runs; the state
        // machine reads it when it finishes.
        std::uint64_t element_dropped = 0;
        degenerate::with_element_counter(element_dropped, [&] {
            const geometry::router::diagnostics::pending::Scope scope(
                geometry::router::diagnostics::pending::Pending::take_current(), pending);
            router.with_product_csg_scope(
                [&] { body = run_product(job, context, descriptor, decoder, router, produced); });
        });
    });
    // The element's processor reports go to the thread's records once its epoch has ended.
    pending.publish_pending();
    if (!session) {
        // A failed epoch publishes nothing: CSG failures it had gathered go back unpublished.
        if (!produced.csg_failures.empty())
            router.quarantine_unpublished_csg_failures(std::move(produced.csg_failures));
        return std::unexpected(ProductionContextError::Failed);
    }
    // A stop can arrive by two routes, from the session or inside the finished work; when both are
    // set, the session's is the one reported.
    if (*session || (body && *body && (*body)->stop)) {
        // Whatever the product made before it was stopped may be cut short: none of it is kept.
        core::ProgramStop stop = *session ? **session : *(*body)->stop;
        // The reset comes first because it would otherwise wipe the failure and the stop set
        // below. It discards CSG failures and occurrences along with the meshes. The message has
        // to be read before the stop is moved.
        produced = ProducedElementMeshes{};
        produced.failure = stop.message();
        produced.stop = std::move(stop);
        return produced;
    }
    // Guards the dereference below. The empty product carries no failure, so run_job picks a
    // reason for it.
    if (!body) return produced;
    // The session itself succeeded here, but the work inside it reported an error. Its CSG
    // failures go back to the router just as they do for a failed session.
    if (!*body) {
        if (!produced.csg_failures.empty())
            router.quarantine_unpublished_csg_failures(std::move(produced.csg_failures));
        return std::unexpected(public_error(body->error()));
    }
    return produced;
}

} // namespace element

// The unsupported counts come in as an argument because run_job takes them from the router once
// and needs them again afterwards, for the reason of an empty product.
void DiagnosticCollectors::drain_job(
    const EntityJob& job, core::EntityDecoder& decoder, const ProducedElementMeshes& produced,
    const std::unordered_map<std::string, std::uint64_t>& unsupported) {
    add_unsupported(unsupported);
    if (audit) audit->record(job.express_id, produced, decoder, unsupported);
    // Counts products, not records: a decoder that refused five records still adds one.
    if (decoder.refused_records() != 0) refused_input_.fetch_add(1, std::memory_order_relaxed);
}

void DiagnosticCollectors::absorb_produced(std::uint64_t dropped,
                                           geometry::router::CsgFailureMap failures) {
    if (dropped != 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
    // Leaving before the lock keeps jobs without failures from contending for the mutex.
    if (failures.empty()) return;
    core::sync::Lock lock(csg_mutex_);
    for (auto& [product, list] : failures) {
        // Appends instead of assigning, because several jobs can report failures for the same
        // product and the earlier ones must survive.
        auto& target = csg_failures_[product];
        target.insert(target.end(), std::make_move_iterator(list.begin()),
                      std::make_move_iterator(list.end()));
    }
}

namespace {

// Product id (absent first), source, budget, limit, reached, product type, GlobalId.
bool refusal_before(const geometry::router::BudgetRefusal& a,
                    const geometry::router::BudgetRefusal& b) {
    // Fields are compared from left to right, so a later one matters only when all before it are
    // equal.
    return std::tie(a.product_id, a.source_id, a.budget, a.limit, a.reached, a.product_type,
                    a.global_id) < std::tie(b.product_id, b.source_id, b.budget, b.limit, b.reached,
                                            b.product_type, b.global_id);
}

} // namespace

// The total counts every refusal, while only the first KEPT_BUDGET_REFUSALS rows in refusal_before
// order are stored, so the total can exceed the rows. As that order and not arrival decides what
// stays, the kept rows do not depend on how jobs were scheduled.
void DiagnosticCollectors::add_budget_refusals(std::uint64_t total,
                                               std::vector<geometry::router::BudgetRefusal> rows) {
    if (total == 0) return;
    core::sync::Lock lock(budget_mutex_);
    budget_total_ += total;
    for (auto& refusal : rows) {
        // After every equal entry, so equal refusals stay in arrival order.
        const auto at =
            std::upper_bound(budget_kept_.begin(), budget_kept_.end(), refusal, refusal_before);
        // Suppose the cap were 2 and refusals for products 9, 4 and 7 arrived. The first two are
        // stored as 4, 9; product 7 lands at position 1, which is below the cap, and is inserted;
        // the resize then drops 9 and leaves 4, 7. A product 12 would land at position 2 and be
        // skipped without touching the list.
        if (static_cast<std::size_t>(at - budget_kept_.begin()) >= KEPT_BUDGET_REFUSALS) continue;
        budget_kept_.insert(at, std::move(refusal));
        if (budget_kept_.size() > KEPT_BUDGET_REFUSALS) budget_kept_.resize(KEPT_BUDGET_REFUSALS);
    }
}

// Moves one router's tallies into the run's totals, group by group. Each group has its own lock,
// held only for its own merge, and most are skipped when there is nothing to add.
void DiagnosticCollectors::drain_router(geometry::GeometryRouter& router) {
    auto [refusals, rows] = router.take_budget_refusal_report();
    add_budget_refusals(refusals, std::move(rows));
    const geometry::router::ClassificationStats classes = router.take_classification_stats();
    if (classes[0] != 0 || classes[1] != 0 || classes[2] != 0) {
        core::sync::Lock lock(classification_mutex_);
        for (std::size_t i = 0; i < classes.size(); ++i) classification_[i] += classes[i];
    }
    auto hosts = router.take_host_opening_diagnostics();
    if (!hosts.empty()) {
        core::sync::Lock lock(hosts_mutex_);
        // Each host is one job's product, so a later record for the same host replaces it.
        for (auto& [host, record] : hosts) {
            // A host is in at most one of the two maps. With CSG failures its full record is kept;
            // without them only a flag is, which saves memory. The erase on each side keeps this
            // true when a later record moves a host across; collate passes the two maps on
            // separately, so a host left in both would be handed over twice.
            if (record.csg_failures != 0) {
                quiet_hosts_.erase(host);
                hosts_[host] = std::move(record);
            } else {
                hosts_.erase(host);
                quiet_hosts_[host] = geometry::router::diagnostics::is_silent_no_op(record);
            }
        }
    }
    if (const std::uint64_t drops = router.take_content_hash_oversized_ref_drops(); drops != 0)
        oversized_ref_drops_.fetch_add(drops, std::memory_order_relaxed);
    const geometry::rect_fast::RectFastStats fast = router.take_rect_fast_stats();
    if (fast != geometry::rect_fast::RectFastStats{}) {
        core::sync::Lock lock(rect_fast_mutex_);
        rect_fast_ += fast;
    }
}

// Counts add up by name across jobs: drops of 2 and 3 under the same name leave 5.
void DiagnosticCollectors::add_unsupported(
    const std::unordered_map<std::string, std::uint64_t>& counts) {
    if (counts.empty()) return;
    core::sync::Lock lock(unsupported_mutex_);
    for (const auto& [name, count] : counts) unsupported_[name] += count;
}

// Jobs finish in any order, so the job index is stored beside the product for collate to sort by.
void DiagnosticCollectors::note_unmeshed(std::size_t job_index, UnmeshedProduct product) {
    core::sync::Lock lock(unmeshed_mutex_);
    unmeshed_.emplace_back(job_index, std::move(product));
}

// For a product that still delivers some of its meshes; one that lost them all goes to
// note_unmeshed instead. Both lists share a mutex, and collate drains them under a single lock.
void DiagnosticCollectors::note_withheld(std::size_t job_index, UnmeshedProduct product) {
    core::sync::Lock lock(unmeshed_mutex_);
    withheld_.emplace_back(job_index, std::move(product));
}

// Counts failures, not products: two products with 2 and 3 failures give 5.
std::uint64_t DiagnosticCollectors::csg_failure_count() {
    core::sync::Lock lock(csg_mutex_);
    std::uint64_t total = 0;
    for (const auto& [product, list] : csg_failures_) total += list.size();
    return total;
}

// Moves the map out, so failures taken here are no longer there for a later collate to report.
geometry::router::CsgFailureMap DiagnosticCollectors::take_csg_failures() {
    core::sync::Lock lock(csg_mutex_);
    return std::move(csg_failures_);
}

// Builds the run's report, or none when there is nothing to tell, and empties the maps and lists
// behind it. The first three locks stay held to the end because the aggregation input points into
// the maps they guard. The methods here that add entries hold one lock at a time, so taking
// several in this order cannot deadlock with them.
std::optional<GeometryDiagnostics> DiagnosticCollectors::collate() {
    geometry::router::diagnostics::AggregateInput input;
    core::sync::Lock csg(csg_mutex_);
    core::sync::Lock items(unsupported_mutex_);
    core::sync::Lock hosts(hosts_mutex_);
    {
        core::sync::Lock lock(classification_mutex_);
        input.classification = std::exchange(classification_, {});
    }
    {
        core::sync::Lock lock(rect_fast_mutex_);
        input.rect_fast = std::exchange(rect_fast_, {});
    }
    {
        core::sync::Lock lock(budget_mutex_);
        input.total_budget_refusals = std::exchange(budget_total_, 0);
        input.budget_refusals = std::exchange(budget_kept_, {});
    }
    input.failures = &csg_failures_;
    input.hosts = &hosts_;
    input.counted_hosts = quiet_hosts_.size();
    // The flag adds 0 or 1: three quiet hosts flagged true, false and true give 3 counted hosts
    // and 2 silent no-ops.
    for (const auto& [host, silent] : quiet_hosts_) input.counted_silent_no_ops += silent;
    input.unsupported = &unsupported_;
    input.oversized_ref_drops = oversized_ref_drops_.exchange(0, std::memory_order_relaxed);
    if (!unsupported_.empty()) {
        std::uint64_t total = 0;
        for (const auto& [name, count] : unsupported_) total += count;
        const std::string breakdown = geometry::router::format_unsupported_breakdown(unsupported_);
        std::fprintf(stderr,
                     "WARN tessik_processing::processor::diagnostics: Representation items "
                     "dropped (no processor, or the processor failed) — these elements are "
                     "missing or incomplete in the output total_unsupported_items=%llu "
                     "breakdown=\"%s\"\n",
                     static_cast<unsigned long long>(total), breakdown.c_str());
    }
    GeometryDiagnostics d;
    // Assigns through the base class, so the fields that the processing type adds keep their
    // defaults until they are filled below.
    static_cast<geometry::router::diagnostics::GeometryDiagnostics&>(d) =
        geometry::router::diagnostics::aggregate_diagnostics(std::move(input));
    // The maps may be cleared only now: the input pointed at them until the aggregation returned,
    // and clearing them sooner would have emptied the report.
    csg_failures_.clear();
    unsupported_.clear();
    hosts_.clear();
    quiet_hosts_.clear();
    budget_report::warn_if_refused(d);
    {
        core::sync::Lock lock(unmeshed_mutex_);
        const auto by_job = [](std::vector<std::pair<std::size_t, UnmeshedProduct>>& from,
                               std::vector<UnmeshedProduct>& to) {
            // Puts entries back in job order, whichever thread finished first. Stability matters
            // when a job has several entries: indices 5, 2, 5 come out as 2, 5, 5 with the two
            // fives in the order they were noted.
            std::stable_sort(from.begin(), from.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            to.reserve(from.size());
            for (auto& entry : from) to.push_back(std::move(entry.second));
            from.clear();
        };
        by_job(unmeshed_, d.unmeshed_products);
        by_job(withheld_, d.withheld_meshes);
    }
    // These two counters are read but not reset, unlike the rest of the report; they keep counting
    // until restart_counters is called.
    d.products_with_refused_input = refused_input_.load(std::memory_order_relaxed);
    d.failed_sessions = failed_sessions_.load(std::memory_order_relaxed);
    // Classification counts or hosts with openings are enough on their own, so the presence of a
    // report does not by itself mean that something failed.
    const bool routers_report =
        d.total_budget_refusals != 0 || !d.budget_refusals.empty() || d.total_csg_failures != 0 ||
        d.hosts_with_openings != 0 || d.classification.total != 0 || d.silent_no_ops != 0 ||
        d.rect_fast.fired != 0 || d.oversized_ref_drops != 0 || d.total_unsupported_items != 0;
    // A product without a mesh, or with meshes withheld, is always reported, so that none goes
    // missing without a word.
    const bool pipeline_reports = !d.unmeshed_products.empty() || !d.withheld_meshes.empty() ||
                                  d.products_with_refused_input != 0 || d.failed_sessions != 0 ||
                                  d.products_with_failures != 0;
    if (!routers_report && !pipeline_reports) return std::nullopt;
    return d;
}

// Zeroes the counters that collate leaves standing. The oversized reference drops are not among
// them because collate already swaps those for zero.
void DiagnosticCollectors::restart_counters() {
    dropped_.store(0, std::memory_order_relaxed);
    refused_input_.store(0, std::memory_order_relaxed);
    failed_sessions_.store(0, std::memory_order_relaxed);
}

namespace {

// Holds a cache slot for one job, or a fresh cache when the slot is busy; the cache goes back
// into the slot (or is dropped) when the job ends.
template <class Cache>
class SlotLease {
public:
    // Never waits: if another job holds the slot, this one works from an empty cache and its
    // results are dropped at the end. That costs cache hits but cannot stall a worker.
    explicit SlotLease(CacheSlot<Cache>& slot) : slot_(slot), locked_(slot.mutex.try_lock()) {}
    // Runs on the thread that took the lock, and only after the cache is back in the slot.
    ~SlotLease() {
        if (locked_) slot_.mutex.unlock();
    }
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;

    // Moves the cache out and leaves the slot's copy moved-from, so each take has to be paired
    // with one give_back before the lease ends.
    Cache take() { return locked_ ? std::move(slot_.cache) : Cache{}; }
    void give_back(Cache cache) {
        if (locked_) slot_.cache = std::move(cache);
    }

private:
    CacheSlot<Cache>& slot_;
    bool locked_;
};

} // namespace

namespace {

// The product's own limit in the refused dimension; 0 when its account does not set one (the
// product ran under an enclosing account), the largest u32 when the limit does not fit in one.
std::uint32_t product_limit(const element::ProductAccount& account, core::Dimension dimension) {
    // Time is looked up apart from the rest because its budget sits in the controls, not in the
    // limits array. The bounds check covers a dimension that has no entry in the array, which then
    // reads as not set.
    std::optional<std::uint64_t> limit;
    if (dimension == core::Dimension::Time)
        limit = account.controls.time_budget_ms;
    else if (static_cast<std::size_t>(dimension) < account.limits.limit.size())
        limit = account.limits.limit[static_cast<std::size_t>(dimension)];
    if (!limit) return 0;
    // The clamp has to come before the cast: a limit of 5,000,000,000 is reported as
    // 4,294,967,295, whereas a bare cast would wrap it to 705,032,704.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

std::string product_budget_name(core::Dimension dimension) {
    return fmt::format("product {} budget", core::resource_stop::dimension_name(dimension));
}

void note_budget_stop(const EntityJob& job, const core::ProgramStop& stop, PassContext& context) {
    const core::ResourceFailure* failure = stop.refused_failure();
    // A cancellation is no refusal, and an overflow or a failed allocation no budget that ran out.
    if (failure == nullptr || failure->reason != core::RefusalReason::Limit) return;
    // The express id is given twice, as the product and as the source of the refusal, because the
    // stop ended the product as a whole. The limit comes from the pass's product account and the
    // reached amount from the failure.
    geometry::router::BudgetRefusal row{product_budget_name(failure->dimension),
                                        product_limit(context.product_account, failure->dimension),
                                        failure->requested,
                                        job.express_id,
                                        job.express_id,
                                        std::string(job.type.name()),
                                        job.global_id};
    std::vector<geometry::router::BudgetRefusal> rows;
    rows.push_back(std::move(row));
    context.collectors.add_budget_refusals(1, std::move(rows));
}

UnmeshedProduct unmeshed_product(const EntityJob& job, std::string reason) {
    return UnmeshedProduct{job.express_id, std::string(job.type.name()), job.global_id, job.part,
                           std::move(reason)};
}

// Each failure leaves one unmeshed entry; a stale source alone skips the counter and the log line.
void account_failed_session(const EntityJob& job, std::size_t job_index,
                            element::ProductionContextError error,
                            DiagnosticCollectors& collectors) {
    // The product is still accounted for, so it never goes missing without a word; a session
    // that could not own its decoder and router is a fault of the run, counted and logged.
    const bool stale = error == element::ProductionContextError::StaleSource;
    const std::string reason = stale ? "element session: the model changed under the product"
                                     : "element session: the decoder or the router was not "
                                       "the session's own";
    if (!stale) {
        collectors.note_failed_session();
        std::fprintf(stderr,
                     "WARN tessik_processing::element: element session failed express_id=%u "
                     "reason=\"%s\"\n",
                     job.express_id, reason.c_str());
    }
    collectors.note_unmeshed(job_index, unmeshed_product(job, reason));
}

// Takes one job from its record to deliverable meshes. An empty result always leaves a trace,
// either an unmeshed entry under the job's index or occurrences stored in the context; a new early
// return has to keep that up.
std::vector<MeshData> run_job(EntityJob& job, std::size_t job_index, PassContext& context) {
    if (geometry::resource::ambient_scope_active())
        context.ambient_scope.store(true, std::memory_order_relaxed);
    // With 4 slots, threads 1 and 5 both map to slot 1. If their jobs overlap, the later one finds
    // the slot locked and starts with fresh caches.
    const std::size_t slot = core::worker_pool::current_thread_index() % context.point_slots.size();
    SlotLease<core::decoder::PointCache> points(*context.point_slots[slot]);
    SlotLease<core::decoder::PlacementTransformCache> transforms(*context.transform_slots[slot]);
    SlotLease<core::decoder::EntityCache> records(*context.record_slots[slot]);
    if (context.skipped_ids.contains(job.express_id)) {
        // Its identity still names it in the diagnostics.
        context.metadata.populate(job, nullptr, context.bytes, *context.index);
        context.collectors.note_unmeshed(job_index,
                                         unmeshed_product(job, "left out by the opening filter"));
        return {};
    }

    core::EntityDecoder decoder = context.index->decoder(context.bytes).with_strict_reals();
    decoder.set_point_cache(points.take());
    decoder.set_placement_transform_cache(transforms.take());
    decoder.set_entity_cache(records.take());
    decoder.seed_unit_scales(context.length_unit_scale, context.plane_angle_scale);
    // The caches go back to the slots on every path out.
    struct ReturnCaches {
        core::EntityDecoder& decoder;
        SlotLease<core::decoder::PointCache>& points;
        SlotLease<core::decoder::PlacementTransformCache>& transforms;
        SlotLease<core::decoder::EntityCache>& records;
        // Declared after the leases and the decoder, so it is destroyed before them: the decoder
        // still holds its caches and the slots are still locked when they are returned.
        ~ReturnCaches() {
            points.give_back(decoder.take_point_cache());
            transforms.give_back(decoder.take_placement_transform_cache());
            core::decoder::EntityCache carried = decoder.take_entity_cache();
            // Bounds what a slot keeps from job to job. A record cache over either limit is thrown
            // away whole, not trimmed, so one huge product cannot hold on to its memory for the
            // rest of the run.
            if (carried.records.size() > CARRIED_RECORDS || carried.values > CARRIED_RECORD_VALUES)
                carried = {};
            records.give_back(std::move(carried));
        }
    } return_caches{decoder, points, transforms, records};

    auto entity = decoder.decode_at(job.start, job.end);
    // Runs even when decoding failed, with a null entity, so that the unmeshed entry below can
    // still name the product.
    context.metadata.populate(job, entity ? &*entity : nullptr, context.bytes, *context.index,
                              &decoder);
    if (!entity) {
        // This path returns before drain_job, so refused input is counted in the context here
        // instead of in the collectors.
        if (decoder.refused_records() != 0)
            context.refused_jobs.fetch_add(1, std::memory_order_relaxed);
        context.collectors.note_unmeshed(
            job_index,
            unmeshed_product(job, "record does not decode: " + entity.error().message()));
        return {};
    }

    RouterSettings settings{context.length_unit_scale, context.rtc_offset,
                            context.tessellation_quality};
    // Each job gets its own router; what jobs share reaches it through the context's caches and
    // maps. The settings are a local copy because build_router may change them.
    geometry::GeometryRouter router =
        build_router(settings, context.router_caches, context.material_layers,
                     context.instancing_map, context.split_guard);
    // The job lends its texts to the session and takes them back after it, so that they are
    // not copied once more on their way into the meshes.
    ElementMeshMetadata metadata{std::move(job.properties), std::move(job.global_id),
                                 std::move(job.name), std::move(job.layer_name)};
    ElementMeshJob element;
    if (job.part) element.parts.emplace(1, std::pair{*job.part, true});
    // The element only points at the type, the entity and the metadata, so all three have to
    // outlive the session call.
    element.type = &job.type;
    element.entity = &*entity;
    element.metadata = &metadata;
    if (context.site_matrix) element.site_matrix = *context.site_matrix;
    element.colour = job.colour;
    element.express_id = job.express_id;

    auto session = element::with_source_resources(decoder, *context.production, element, router,
                                                  context.product_account);
    // Taken back before the first branch, on failure too: the unmeshed entries and the budget row
    // below copy the GlobalId out of the job.
    job.properties = std::move(metadata.properties);
    job.global_id = std::move(metadata.global_id);
    job.name = std::move(metadata.name);
    job.layer_name = std::move(metadata.layer_name);
    if (!session) {
        account_failed_session(job, job_index, session.error(), context.collectors);
        return {};
    }
    ProducedElementMeshes produced = std::move(*session);
    if (produced.stop) note_budget_stop(job, *produced.stop, context);
    // Items a product's mapped sources left out (an item family without a processor) are what
    // an otherwise empty product is missing: its entry names them.
    const auto unsupported = router.take_unsupported_items();
    // Comes before absorb_produced because the audit reads the product as a whole, and that call
    // moves the CSG failures out of it.
    context.collectors.drain_job(job, decoder, produced, unsupported);
    if (decoder.point_cache_hits() + decoder.point_cache_misses() != 0) {
        context.point_cache_hits.fetch_add(decoder.point_cache_hits(), std::memory_order_relaxed);
        context.point_cache_misses.fetch_add(decoder.point_cache_misses(),
                                             std::memory_order_relaxed);
    }
    context.collectors.absorb_produced(produced.dropped_triangles,
                                       std::move(produced.csg_failures));
    context.collectors.drain_router(router);
    // A product can have both occurrences and meshes. In that case the occurrences are stored here
    // and the meshes go on through the checks below.
    if (!produced.occurrences.empty()) {
        core::sync::Lock lock(context.occurrences_mutex);
        context.occurrences.insert(context.occurrences.end(),
                                   std::make_move_iterator(produced.occurrences.begin()),
                                   std::make_move_iterator(produced.occurrences.end()));
        // The product's geometry is its placeholders: it is not missing.
        if (produced.meshes.empty()) return {};
    }
    // The counts hold items without a processor and items whose processor failed or refused a
    // part of them alike, so the entry says they were dropped, with the same breakdown the
    // run's warning and the product audit give.
    if (produced.meshes.empty() && !produced.failure && !unsupported.empty())
        produced.failure = "dropped representation items: " +
                           geometry::router::format_unsupported_breakdown(unsupported);
    // The reason is chosen in order of precision: a failure or stop message, then the dropped
    // items, then one of the two general texts. A job for a single part never counts as
    // represented.
    if (produced.meshes.empty()) {
        // Without a failure, a product that names a representation had every item of it come
        // out empty (an unusable profile, triangles that all name missing points, ...).
        const bool represented = !job.part && job.representation.has_value();
        context.collectors.note_unmeshed(
            job_index,
            unmeshed_product(job, produced.failure.value_or(
                                      represented
                                          ? "every item of the product's representation came out "
                                            "empty"
                                          : "the product has no geometry")));
        return {};
    }
    // Whatever the geometry did upstream, a mesh a consumer cannot use stops here, with a reason.
    const std::size_t made = produced.meshes.size();
    std::optional<std::string> first_refusal;
    const std::size_t withheld = std::erase_if(produced.meshes, [&](const MeshData& mesh) {
        auto refusal = delivery_refusal(mesh);
        if (!refusal) return false;
        if (!first_refusal) first_refusal = std::move(refusal);
        return true;
    });
    // A non-zero count means first_refusal is set, so it can be dereferenced. With 5 meshes made
    // and 2 refused, the reason begins "2 of 5 meshes withheld", the product is noted as withheld
    // and 3 meshes are delivered. With all 5 refused it is noted as unmeshed instead.
    if (withheld != 0) {
        std::string reason = made == 1
                                 ? fmt::format("mesh withheld: {}", *first_refusal)
                                 : fmt::format("{} of {} meshes withheld, the first because {}",
                                               withheld, made, *first_refusal);
        if (produced.meshes.empty())
            context.collectors.note_unmeshed(job_index, unmeshed_product(job, std::move(reason)));
        else
            context.collectors.note_withheld(job_index, unmeshed_product(job, std::move(reason)));
    }
    // The move is explicit because a member of a local object is not moved implicitly on return;
    // without it every mesh would be copied.
    return std::move(produced.meshes);
}

// Passes the meshes on in order as views, without copying them, so a batch is valid only while the
// caller's meshes are. The done and total figures are the same for every batch of one call.
void deliver_batches(std::span<const MeshData> meshes, std::size_t batch_size, std::size_t done,
                     std::size_t total, ProcessingSink& sink, ModelFinishes* finishes) {
    // A batch size of zero would keep the loop below from ever advancing.
    batch_size = std::max<std::size_t>(batch_size, 1);
    std::vector<std::optional<SpecularMaterial>> batch_finishes;
    // Ten meshes with a batch size of 4 give batches of 4, 4 and 2; no meshes give no calls to the
    // sink at all.
    for (std::size_t b = 0; b < meshes.size(); b += batch_size) {
        const auto batch = meshes.subspan(b, std::min(batch_size, meshes.size() - b));
        // Finishes go out just before their batch, one entry per mesh in the same order, so the
        // sink can match them by position. The vector is cleared and reused for the next batch, so
        // a sink that needs the entries later has to copy them.
        if (finishes != nullptr) {
            batch_finishes.clear();
            for (const MeshData& mesh : batch)
                batch_finishes.push_back(finishes->finish_for_mesh(mesh));
            sink.on_finishes(batch_finishes);
        }
        sink.on_batch(batch, done, total);
    }
}

} // namespace tessik::processing
