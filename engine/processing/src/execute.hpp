// Job execution on the worker pool: the run's shared context, the diagnostics the jobs feed,
// and `run_job`, which turns one entity job into its meshes with a decoder and a geometry router
// of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "element_session.hpp"
#include "indexed_colour.hpp"
#include "instancing.hpp"
#include "job.hpp"
#include "mesh_data.hpp"
#include "product_state.hpp"
#include "scan.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/core/id_map.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/geometry/router/item_cache.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::processing {

class ModelFinishes;
struct RunStyles;

// What one element session yields.
struct ProducedElementMeshes {
    std::vector<MeshData> meshes;
    // The uses of instanced sources that the product's placeholders stand for.
    std::vector<instancing::RawInstanceOccurrence> occurrences;
    geometry::router::CsgFailureMap csg_failures;
    std::uint64_t dropped_triangles = 0;
    // Why the element yielded no mesh, when it yielded none.
    std::optional<std::string> failure;
    // The stop (refused budget or cancellation) that discarded the element's results.
    std::optional<core::ProgramStop> stop;
};

// What the element session evaluates.
struct ElementMeshJob {
    // Type-geometry jobs: the one representation map, flagged true.
    std::optional<std::vector<std::pair<std::uint32_t, bool>>> parts;
    const core::IfcType* type = nullptr;
    const core::DecodedEntity* entity = nullptr;
    const ElementMeshMetadata* metadata = nullptr;
    // The site placement of a site frame: meshes are turned into the site's axes.
    std::optional<std::span<const double>> site_matrix;
    std::optional<Rgba> colour;
    std::uint32_t express_id = 0;
    // Every record of the element carries how its colour and texture were chosen.
    bool appearance_trace = false;
};

namespace element {

// Runs one element as one element session: the product state machine inside one epoch under the
// product's owner, with the thread's execution account in force (or, when the thread has none,
// one made from `account` for this product alone). A stop discards every mesh of the product
// and is named as the failure. Fails only when the context is stale or the session could not
// own its decoder and router.
std::expected<ProducedElementMeshes, ProductionContextError>
with_source_resources(core::EntityDecoder& decoder, const OwnedMeshProductionContext& context,
                      const ElementMeshJob& job, geometry::GeometryRouter& router,
                      const ProductAccount& account);

} // namespace element

// The diagnostics many jobs feed; each map behind its own lock, counters atomic.
class DiagnosticCollectors {
public:
    // At most this many budget refusals are kept in detail; the rest are only counted.
    static constexpr std::size_t KEPT_BUDGET_REFUSALS = 16;

    std::shared_ptr<ProductGeometryAudit> audit;

    // Called first per job: the items its router dropped (taken from the router by the caller),
    // its decoder's refusals and, when a sink asked for one, the product's audit verdict.
    void drain_job(const EntityJob& job, core::EntityDecoder& decoder,
                   const ProducedElementMeshes& produced,
                   const std::unordered_map<std::string, std::uint64_t>& unsupported);
    void absorb_produced(std::uint64_t dropped_triangles, geometry::router::CsgFailureMap failures);
    // Called last per job: budget refusals, opening records and fast-path counts.
    void drain_router(geometry::GeometryRouter& router);
    // A job that yielded nothing, with its reason; kept by job order.
    void note_unmeshed(std::size_t job_index, UnmeshedProduct product);
    // Adds a router's unsupported-item counts by type.
    void add_unsupported(const std::unordered_map<std::string, std::uint64_t>& counts);
    // A job that yielded meshes but had some withheld at delivery; kept by job order.
    void note_withheld(std::size_t job_index, UnmeshedProduct product);
    // An element session that could not run (its decoder or router was not its own).
    void note_failed_session() { failed_sessions_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t failed_sessions() const {
        return failed_sessions_.load(std::memory_order_relaxed);
    }
    // A router's budget refusal report: `total` refusals, of which `rows` are detailed.
    void add_budget_refusals(std::uint64_t total,
                             std::vector<geometry::router::BudgetRefusal> rows);

    std::uint64_t dropped_triangles() const { return dropped_.load(std::memory_order_relaxed); }
    geometry::router::CsgFailureMap take_csg_failures();
    // The boolean failures recorded so far over all products.
    std::uint64_t csg_failure_count();

    // Logs the dropped items and the budget report; nothing when there is nothing to report.
    // Takes the lists and maps it reports; the counters of refused input, failed sessions and
    // dropped triangles go on counting.
    std::optional<GeometryDiagnostics> collate();
    // Zeroes the counters `collate` leaves, so that the next collation reports only what comes
    // after this one.
    void restart_counters();

private:
    core::sync::Mutex csg_mutex_;
    geometry::router::CsgFailureMap csg_failures_;
    core::sync::Mutex unsupported_mutex_;
    std::unordered_map<std::string, std::uint64_t> unsupported_;
    core::sync::Mutex classification_mutex_;
    geometry::router::ClassificationStats classification_{};
    core::sync::Mutex hosts_mutex_;
    // A host's whole record is kept only while its latest one has a failed cut, as only those
    // are named in the report; the other hosts of a model (nearly all of them) are kept as
    // whether they were silent no-ops. Whole, they were megabytes at a run's peak.
    geometry::router::diagnostics::HostOpeningMap hosts_;
    core::IdMap<bool> quiet_hosts_;
    core::sync::Mutex rect_fast_mutex_;
    geometry::rect_fast::RectFastStats rect_fast_;
    core::sync::Mutex budget_mutex_;
    std::uint64_t budget_total_ = 0;
    // Sorted, the smallest refusals whatever the order jobs finished in.
    std::vector<geometry::router::BudgetRefusal> budget_kept_;
    core::sync::Mutex unmeshed_mutex_;
    std::vector<std::pair<std::size_t, UnmeshedProduct>> unmeshed_;
    std::vector<std::pair<std::size_t, UnmeshedProduct>> withheld_;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> oversized_ref_drops_{0};
    std::atomic<std::uint64_t> refused_input_{0};
    std::atomic<std::uint64_t> failed_sessions_{0};
};

// One lockable cache slot per worker thread, handed from job to job by a non-blocking try-lock.
template <class Cache>
struct CacheSlot {
    core::sync::Mutex mutex;
    Cache cache;
};

// The caches every router of one run shares.
struct RouterCaches {
    std::shared_ptr<geometry::router::item_cache::ItemDedupCacheState> dedup;
    std::shared_ptr<geometry::router::content_hash::BrepSignatureCache> brep_signatures;
    std::shared_ptr<geometry::router::mapped::SharedMappedItemCache> mapped_items;

    // One new, empty cache of each kind.
    static RouterCaches create();
};

// State shared by every job of a run; the driver fills it in before geometry starts.
struct PassContext {
    std::shared_ptr<const ProcessingIndex> index;
    std::string_view bytes;
    std::vector<std::unique_ptr<CacheSlot<core::decoder::PointCache>>> point_slots;
    std::vector<std::unique_ptr<CacheSlot<core::decoder::PlacementTransformCache>>> transform_slots;
    std::vector<std::unique_ptr<CacheSlot<core::decoder::EntityCache>>> record_slots;
    // Doors and windows the opening filter drops: their jobs produce nothing.
    core::IdSet skipped_ids;
    // Host express id to the openings the run cuts from it, after the opening filter; moved into
    // the production model before the geometry pass, which reads it there.
    core::IdMap<std::vector<std::uint32_t>> openings_by_host;
    double length_unit_scale = 1.0;
    std::array<double, 3> rtc_offset{};
    // The site placement when the frame is the site's (kind 0), absent otherwise.
    std::optional<std::array<double, 16>> site_matrix;
    double plane_angle_scale = 1.0;
    std::uint8_t tessellation_quality = 2;
    // What each product's execution account is made of.
    element::ProductAccount product_account;
    DiagnosticCollectors collectors;
    // What the product state machine reads of the model; replaced when the styles are.
    std::shared_ptr<const element::OwnedMeshProductionContext> production;
    // The file's material-layer build-ups, when the request asks for layers.
    std::shared_ptr<const geometry::MaterialLayerIndex> material_layers;
    // The file's three router caches, shared by every job's router: an item whose content
    // repeats under other ids is meshed once, a faceted B-rep is signed once, and a source
    // placed by many products is meshed once.
    RouterCaches router_caches = RouterCaches::create();
    // With output instancing: the sources many products place, and the items whose indexed
    // colours split them (never templates). Null otherwise.
    std::shared_ptr<const geometry::router::mapped::OutputInstancingMap> instancing_map;
    std::shared_ptr<const geometry::router::mapped::SplitGuard> split_guard;
    // Every job's instance occurrences, in the order the jobs finished.
    core::sync::Mutex occurrences_mutex;
    std::vector<instancing::RawInstanceOccurrence> occurrences;
    std::atomic<std::uint64_t> refused_jobs{0};
    std::atomic<std::uint64_t> point_cache_hits{0};
    std::atomic<std::uint64_t> point_cache_misses{0};
    // Set once any job found a caller's ambient resource scope active on its thread.
    std::atomic<bool> ambient_scope{false};
    // The jobs' metadata step.
    JobMetadata& metadata;
    // The run's style tables; replaced only between chunks.
    const RunStyles* styles = nullptr;

    // `slots` cache slots of each kind (at least one).
    PassContext(std::shared_ptr<const ProcessingIndex> index, std::string_view bytes,
                std::size_t slots, JobMetadata& metadata);
};

struct RouterSettings {
    double unit_scale = 1.0;
    std::array<double, 3> rtc_offset{};
    std::uint8_t tessellation_quality = 2;
    // 2 follows the process-wide setting.
    std::uint8_t local_frame = 2;
    bool skip_small_cuts = false;
    bool batch_local_instancing = false;
};

// A job's router: the settings (batch-local instancing written back as applied), the run's
// shared caches, and the layer build-ups and output instancing when the run has them (the
// colour-split guard only with an instancing map).
geometry::GeometryRouter build_router(
    RouterSettings& settings, const RouterCaches& caches,
    std::shared_ptr<const geometry::MaterialLayerIndex> material_layers = nullptr,
    std::shared_ptr<const geometry::router::mapped::OutputInstancingMap> instancing = nullptr,
    std::shared_ptr<const geometry::router::mapped::SplitGuard> split_guard = nullptr);

namespace diagnostics {

// The router that reads placements for the whole file before any product: the file's length
// unit (scale 1 with the unit marked refused when `length_scale` is none), no offset, Medium
// quality, the process-wide local-frame choice, small cuts kept, no batch-local instancing.
geometry::GeometryRouter unit_router(std::optional<double> length_scale);

} // namespace diagnostics

// The meshes of job `job_index`; never fails (a failed job gives an empty list, with its reason
// noted in the collectors). Only meshes fit to deliver are returned (`delivery_refusal`); the
// others are withheld and noted with their reason. The job's metadata step runs first, on the
// record the job decodes anyway, so the record is read once for both.
std::vector<MeshData> run_job(EntityJob& job, std::size_t job_index, PassContext& context);

// The budget name a product stopped by its own account's limit in `dimension` is reported under
// ("product Time budget", ...).
std::string product_budget_name(core::Dimension dimension);

// Records the stop that discarded job `job`'s results as a budget refusal of the product when
// it is one of its account's limits (its time budget, its work, ...): the budget report then
// names the product by express id, type and GlobalId. A cancellation records nothing.
void note_budget_stop(const EntityJob& job, const core::ProgramStop& stop, PassContext& context);

// The diagnostics entry of a job that delivers no mesh, with why.
UnmeshedProduct unmeshed_product(const EntityJob& job, std::string reason);

// Accounts for job `job_index`, whose element session failed with `error`: listed unmeshed
// with why; a session that could not own its decoder and router is also counted as a failed
// session and logged as a warning.
void account_failed_session(const EntityJob& job, std::size_t job_index,
                            element::ProductionContextError error,
                            DiagnosticCollectors& collectors);

// Hands a chunk's meshes to the sink in order, in consecutive batches of at most `batch_size`;
// no call for a chunk without meshes. With `finishes`, each batch's finishes go first.
void deliver_batches(std::span<const MeshData> meshes, std::size_t batch_size, std::size_t done,
                     std::size_t total, ProcessingSink& sink, ModelFinishes* finishes = nullptr);

} // namespace tessik::processing
