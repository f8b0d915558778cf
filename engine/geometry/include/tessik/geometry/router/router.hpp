// The per-file, per-worker object through which every product is meshed: the processor
// registry, the file's geometry settings, the router's execution owner, and the diagnostic
// records that products leave behind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/execution_owner.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/exclusive_cell.hpp"
#include "tessik/geometry/material_layer_index.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/processors/texture.hpp"
#include "tessik/geometry/program/mapping_budget.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/content_hash.hpp"
#include "tessik/geometry/router/diagnostics.hpp"
#include "tessik/geometry/router/frame_parts.hpp"
#include "tessik/geometry/router/item_cache.hpp"
#include "tessik/geometry/router/mapped.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/router/transforms.hpp"
#include "tessik/geometry/router/transforms/cut_frame.hpp"
#include "tessik/geometry/router/type_parts.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::router {

// Product express id to its failures; key 0 holds failures not yet attributed.
using CsgFailureMap = std::unordered_map<std::uint32_t, std::vector<BoolFailure>>;

struct HostOpeningDiagnostic {
    std::optional<std::uint64_t> triangles_before;
    std::optional<std::uint64_t> triangles_after;
    std::string ifc_type;
    // Only their number is reported.
    std::uint64_t opening_count = 0;
    std::optional<std::string> first_failure_label;
    std::uint64_t csg_failures = 0;
    std::uint64_t openings_applied = 0;
    std::optional<diagnostics::HostBbox> box;
    bool operator==(const HostOpeningDiagnostic&) const = default;
};

// One row of the budget-refusal report.
struct BudgetRefusal {
    std::string budget;
    std::uint32_t limit = 0;
    std::uint64_t reached = 0;
    std::uint32_t source_id = 0;
    std::optional<std::uint32_t> product_id;
    std::optional<std::string> product_type;
    std::optional<std::string> global_id;
    bool operator==(const BudgetRefusal&) const = default;
};

struct BudgetProductIdentity {
    std::uint32_t product_id = 0;
    core::IfcType type;
    std::optional<std::string> global_id;

    // The GlobalId is the first attribute when it is a text, directly or typed.
    static BudgetProductIdentity from_product(const core::DecodedEntity& product);
};

struct ReasonCount {
    std::string reason;
    std::uint64_t count = 0;
    bool operator==(const ReasonCount&) const = default;
};

namespace unsupported_items {
// The total and one row per type, by count descending, ties by name ascending.
std::pair<std::uint64_t, std::vector<ReasonCount>>
summarize(const std::unordered_map<std::string, std::uint64_t>& counts);
} // namespace unsupported_items
// "IfcC=5, IfcA=2, IfcB=2"; empty for no counts.
std::string
format_unsupported_breakdown(const std::unordered_map<std::string, std::uint64_t>& counts);

// A type map admitted for expansion: its mapped representation and that representation's items.
struct TypeMapAdmitted {
    core::DecodedEntity representation;
    std::vector<core::DecodedEntity> items;
};
// The admitted map, the logical budget's refusal, or the geometry error that ends the map.
using TypeMapAdmission =
    std::variant<TypeMapAdmitted, program::mapping_budget::LogicalRefusal, Error>;

// Rectangular, diagonal and non-rectangular openings classified.
using ClassificationStats = std::array<std::uint64_t, 3>;

class GeometryRouter {
public:
    // Empty registry and records, a fresh execution owner, default settings. `schema` is the
    // schema the processors are created with; null takes the process-wide one.
    explicit GeometryRouter(const core::IfcSchema* schema = nullptr);
    // With the unit scale set and the other settings at their defaults.
    static GeometryRouter with_scale(double scale, const core::IfcSchema* schema = nullptr);

    GeometryRouter(GeometryRouter&&) noexcept = default;
    GeometryRouter& operator=(GeometryRouter&&) noexcept = default;

    // Settings; every change that work may depend on advances the owner's generation.
    double unit_scale() const { return unit_scale_; }
    // A scale that is not a positive finite number refuses the length unit and stores 1.0;
    // returns whether the scale was accepted.
    bool set_unit_scale(double scale);
    bool length_unit_refused() const { return length_unit_refused_; }
    void refuse_length_unit();
    const std::array<double, 3>& rtc_offset() const { return rtc_offset_; }
    void set_rtc_offset(const std::array<double, 3>& offset);
    tessellation::TessellationQuality tessellation_quality() const { return quality_; }
    void set_tessellation_quality(tessellation::TessellationQuality quality);
    bool skip_small_cuts() const { return skip_small_cuts_; }
    // A change first drains the processors' pending boolean failures into the records.
    void set_skip_small_cuts(bool flag);
    bool instancing_batch_local() const { return instancing_batch_local_; }
    void set_instancing_batch_local(bool flag);
    // The file's material-layer index, shared by every router of the run; none without one.
    void set_material_layer_index(std::shared_ptr<const MaterialLayerIndex> index) {
        material_layers_ = std::move(index);
    }
    const MaterialLayerIndex* material_layer_index() const { return material_layers_.get(); }
    // Set by the pipeline around each product step: the element reaches an indexed colour map.
    bool element_has_indexed_colour = false;
    // 0 off, 1 on, 2 unset (the environment decides); written directly by the pipeline.
    std::uint8_t local_frame_mode = 2;
    // Set by the pipeline around each product step: thin triangles removed without repair.
    bool raw_sliver = false;
    // Whether world placements go through a local frame for every mesh.
    bool local_frame_in_force() const;

    const core::IfcSchema& schema() const { return *schema_; }
    core::ExecutionOwner& execution_owner() { return owner_; }
    const core::ExecutionOwner& execution_owner() const { return owner_; }

    processor::ProcessorRegistry& registry() { return registry_; }
    // The processor of an item type, created on first use; null when the type has none.
    processor::GeometryProcessor* processor_for(const core::IfcType& type) {
        return registry_.get(type, *schema_);
    }
    void register_with_origin(std::unique_ptr<processor::GeometryProcessor> processor,
                              std::uint8_t origin);

    // Entry point: meshes one product as frame parts, a non-empty list of meshes in world
    // coordinates (metres, minus the relative-to-centre offset), one per placement frame; no
    // geometry is one empty mesh. An error ends only this product's contribution.
    Result<std::vector<Mesh>> process_element_parts(const core::DecodedEntity& product,
                                                    core::EntityDecoder& decoder);
    // Entry point: the product's styled sub-meshes, face sets textured from `textures`.
    Result<SubMeshCollection>
    process_element_with_submeshes_textured(const core::DecodedEntity& product,
                                            core::EntityDecoder& decoder,
                                            const processors::texture::TextureIndex& textures);
    // Entry point: the textured parts of the representation maps of the product's type; empty
    // parts count as none.
    Result<TypeParts> process_representation_map_for_product(
        const core::DecodedEntity& type_entity, const core::DecodedEntity& product,
        core::EntityDecoder& decoder, const processors::texture::TextureIndex& textures);

    // Item-level operations.
    // The IfcAlignment mesh of an alignment product, scaled to metres; none on any failure.
    std::optional<Mesh> alignment_mesh(const core::DecodedEntity& alignment,
                                       core::EntityDecoder& decoder);
    // A triangulated face set (or irregular network) with the texture coordinates of its entry in
    // `textures`, scaled to metres; none for any other item, an item without entry, or any
    // failure, so the caller meshes it as a plain item. Far from the origin, and with a bounds
    // origin given, it is triangulated relative to that origin and its object-frame bounds are
    // published.
    std::optional<std::pair<Mesh, std::vector<float>>>
    textured_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                      const processors::texture::TextureIndex& textures,
                      const std::optional<std::array<double, 3>>& bounds_origin);
    // Opens an IfcRepresentationMap for expansion, its Items charged to `budget`.
    TypeMapAdmission admit_type_map(const core::DecodedEntity& map, core::EntityDecoder& decoder,
                                    program::mapping_budget::LogicalBudget& budget);
    // The type's parts: the textured parts in order, then every frame part of `sources` that has
    // positions, each moved by `local` when given and rid of thin triangles.
    Result<TypeParts> finish_type_map(TypeParts&& textured, frame_parts::SourceParts&& sources,
                                      const std::optional<placement::Matrix>& local);
    // Content-hash references dropped for being oversized since the last call; resets to 0.
    std::uint64_t take_content_hash_oversized_ref_drops() {
        return std::exchange(content_hash_oversized_ref_drops_, 0);
    }
    // Relative-to-centre detection, once per file before any product: whether the model lies so
    // far from the origin that its f32 positions need an offset, and which (metres). The
    // per-axis median (index n/2) of up to 50 element translations, needed when a median
    // exceeds 1000 m; without a sample, the centre of the file's placement bounds, needed when a
    // scaled bound exceeds 1000 m; none when neither gives anything.
    struct RtcDetection {
        bool needed = false;
        std::array<double, 3> offset{};
        bool operator==(const RtcDetection&) const = default;
    };
    std::optional<RtcDetection> detect_rtc_offset_for_file(std::string_view bytes,
                                                           core::EntityDecoder& decoder);
    // The medians of the sampled element translations, (0, 0, 0) when none exceeds 1000 m; none
    // without a sample.
    std::optional<std::array<double, 3>> detect_rtc_anchor_for_file(std::string_view bytes,
                                                                    core::EntityDecoder& decoder);
    // The sample of one record the file's geometry sampling pass takes: the element the decoder
    // holds for `id` (decoded from the span when it holds none) through
    // `sample_element_translation`; none when the record does not decode.
    std::optional<std::array<double, 3>> sample_rtc_offset(std::uint32_t id, std::size_t start,
                                                           std::size_t end,
                                                           core::EntityDecoder& decoder);
    // The world translation (metres) of an element that has a representation, or of its first
    // geometry vertex when the translation is near the origin.
    std::optional<std::array<double, 3>>
    sample_element_translation(const core::DecodedEntity& element, core::EntityDecoder& decoder);
    // The element's first geometry vertex in file units, product-local.
    std::optional<std::array<double, 3>>
    sample_first_geometry_vertex(const core::DecodedEntity& element, core::EntityDecoder& decoder);
    // Cheap first-vertex probes in file units: each follows only the first reference at every level
    // and gives none as soon as a step is missing, not a reference, or fails to decode.
    // `item_first_vertex` switches on the item type (B-reps, tessellated sets, surface models,
    // faces, points); each of the others reads the attributes of the entity its name says.
    static std::optional<std::array<double, 3>> item_first_vertex(const core::DecodedEntity& item,
                                                                  core::EntityDecoder& decoder);
    static std::optional<std::array<double, 3>> brep_first_vertex(const core::AttributeList& attrs,
                                                                  core::EntityDecoder& decoder);
    static std::optional<std::array<double, 3>> shell_first_vertex(const core::AttributeList& attrs,
                                                                   core::EntityDecoder& decoder);
    static std::optional<std::array<double, 3>> face_first_vertex(const core::AttributeList& attrs,
                                                                  core::EntityDecoder& decoder);
    static std::optional<std::array<double, 3>>
    tessellated_first_vertex(const core::AttributeList& attrs, core::EntityDecoder& decoder);
    // Whether some representation of the element's product shape is body geometry.
    static bool element_has_body_representation(const core::DecodedEntity& element,
                                                core::EntityDecoder& decoder);
    // Whether an item is meshed as a structural member face.
    bool member_face_selected(const core::IfcType& item_type, const core::IfcType& product_type);
    // The first vertex of a representation item in metres, when one can be read cheaply.
    std::optional<std::array<double, 3>>
    representation_item_first_vertex_meters(const core::DecodedEntity& item,
                                            core::EntityDecoder& decoder);
    // The offset (in model units) to triangulate an item by when it lies far from the origin:
    // no cut frame active, a relative-to-centre offset in force, and the item's first vertex
    // beyond 1000 m in some coordinate and nearer to `origin` (metres) than to the origin.
    std::optional<std::array<double, 3>> far_item_rebase(const core::DecodedEntity& item,
                                                         core::EntityDecoder& decoder,
                                                         const std::array<double, 3>& origin);
    // The item's raw element offset (three f64), when the item must be meshed in its own frame:
    // no cut frame active, a relative-to-centre offset in force, an item the router meshes whose
    // first vertex lies beyond 1000 m in some coordinate; then `element_frame_rtc`.
    Result<std::optional<std::array<double, 3>>>
    raw_item_element_offset(const core::DecodedEntity& item, const core::DecodedEntity& product,
                            core::EntityDecoder& decoder);
    // The relative-to-centre offset (zero while a cut frame is active) in the element's local
    // axes: the inverse of its placement's 3x3 block applied to the offset, the translation taking
    // no part. None when that block is singular; the placement's error as a geometry error.
    Result<std::optional<std::array<double, 3>>>
    element_frame_rtc(const core::DecodedEntity& element, core::EntityDecoder& decoder);

    // Placement and world transforms.
    transforms::WorldFrame world_frame() const;
    // Welds the mesh, writes a don't-bake record's placement, and places it in world coordinates.
    void place_mesh(Mesh& mesh, const transforms::ProductPlacement& placement);
    void place_sub_meshes(SubMeshCollection& sub_meshes,
                          const transforms::ProductPlacement& placement);
    // The product's placement in the frame in force, translation in metres.
    Result<transforms::ProductPlacement>
    resolve_object_placement(const core::DecodedEntity& product, core::EntityDecoder& decoder);
    Result<placement::Matrix> resolve_scaled_placement(const core::DecodedEntity& product,
                                                       core::EntityDecoder& decoder);
    // As above, after checking that a set ObjectPlacement can be decoded.
    Result<placement::Matrix> resolve_scaled_placement_strict(const core::DecodedEntity& product,
                                                              core::EntityDecoder& decoder);
    // Unscaled; the identity without a placement.
    Result<placement::Matrix>
    get_placement_transform_from_element(const core::DecodedEntity& element,
                                         core::EntityDecoder& decoder);
    // The element's placement in the active cut frame, else in world coordinates (file units).
    std::expected<std::optional<placement::Matrix>, placement::PlacementError>
    placement_in_frame(const core::DecodedEntity& element, core::EntityDecoder& decoder);
    bool cut_frame_active() const { return cut_frame_active_; }
    std::uint32_t cut_frame_placement() const { return cut_frame_id_; }
    // Sets the active cut frame while alive; restores the previous one at its end. The frame
    // placement cache lives as long as one active frame.
    class CutFrameScope {
    public:
        CutFrameScope(GeometryRouter& router, std::uint32_t frame_placement);
        CutFrameScope(const CutFrameScope&) = delete;
        CutFrameScope& operator=(const CutFrameScope&) = delete;
        ~CutFrameScope();

    private:
        GeometryRouter& router_;
        bool previous_active_;
        std::uint32_t previous_id_;
    };
    // Places a mesh cut in the frame in world coordinates with the frame's root matrix; the
    // host's own bounds and world placement are recorded when the frame has the host's inverse.
    void bake_root_frame_cut(Mesh& mesh, const transforms::cut_frame::CutFrame& frame);
    // Removes thin triangles of the far parts and the RTC accumulator, places them and collects
    // them after the placed primary mesh; RTC meshes join the first result in their frame.
    Result<std::vector<Mesh>> place_frame_parts(const transforms::ProductPlacement& placement,
                                                program::product::SliverMode mode, Mesh&& primary,
                                                frame_parts::FrameParts&& parts, Mesh&& rtc,
                                                std::optional<frame_parts::Box6> rtc_bounds);

    // Product CSG scopes. Failures recorded while `work` runs reach a report only when the
    // product takes them with `finish_product_csg_failures` inside the scope; the rest are
    // discarded at its end, and a nested scope starts with an empty record.
    template <class F>
    decltype(auto) with_product_csg_scope(F&& work) {
        ProductScope scope(*this);
        return std::forward<F>(work)();
    }
    void capture_recorded_processor_failures();
    void drain_processor_failures();
    CsgFailureMap take_current_csg_failures();
    std::expected<CsgFailureMap, core::ProgramStop> take_csg_failures_checked();
    std::expected<CsgFailureMap, core::ProgramStop> finish_product_csg_failures();
    void park_recorded_csg_failures();
    void quarantine_recorded_csg_failures();
    void quarantine_unpublished_csg_failures(CsgFailureMap map);
    void settle_opaque_csg_failures();
    void record_csg_failures(std::uint32_t host, std::vector<BoolFailure> failures);
    bool csg_opaque() const { return csg_opaque_; }
    std::uint32_t csg_scope_depth() const { return csg_scope_depth_; }
    bool csg_product_finished() const { return csg_product_finished_; }

    // Per-host and per-router statistics.
    void record_host_failure_summary(std::uint32_t host, std::span<const BoolFailure> failures,
                                     std::uint64_t count);
    void record_host_cut_effect(std::uint32_t host, std::uint64_t before, std::uint64_t after,
                                std::uint64_t applied, std::optional<diagnostics::HostBbox> box);
    void record_host_opening_diagnostic(std::uint32_t host, std::string_view ifc_type,
                                        std::uint64_t openings);
    std::unordered_map<std::uint32_t, HostOpeningDiagnostic> take_host_opening_diagnostics();
    // The host's recorded box: none without an entry, an empty box when the entry has none.
    std::optional<std::optional<diagnostics::HostBbox>> host_opening_box(std::uint32_t host) const;
    // Overwrites the box of an existing entry; nothing without one.
    void replace_host_opening_box(std::uint32_t host, const diagnostics::HostBbox& box);
    void add_rect_fast_stats(const rect_fast::RectFastStats& stats);
    rect_fast::RectFastStats take_rect_fast_stats();
    void add_classification(std::size_t which);
    ClassificationStats take_classification_stats();
    void record_void_consumed_host(std::uint32_t host);
    bool host_consumed_by_void(std::uint32_t host) const;

    // Unsupported items: recorded while the switch stack is empty or its top is 1.
    void push_unsupported_switch(std::uint8_t on) { unsupported_switches_.push_back(on); }
    void pop_unsupported_switch();
    void record_unsupported_item(const core::IfcType& type);
    // Counts `count` parts of the product's items left out, named by what and why, beside the
    // unsupported items.
    void record_dropped_parts(std::string_view what, std::uint64_t count);
    void record_unmeshable_opening(std::uint32_t opening, const core::IfcType& type);
    std::unordered_map<std::string, std::uint64_t> take_unsupported_items();
    // Merges what an earlier evaluation of the same items recorded (taken before the present
    // one ran) back in, each entry at the larger of its two counts: a product evaluated again
    // after an empty result meets the same items, so they are counted once.
    void merge_unsupported_items_once(std::unordered_map<std::string, std::uint64_t> earlier);

    // Mapped items (router/mapped.cpp). A finished source is kept in the file's shared
    // mapped-item cache when one is attached, else in the router's own cache. Under an execution
    // account every copy taken out of either cache is charged to the account; an entry of the
    // router's cache stays charged to the account that made it (the ledger keeps that account),
    // an entry of the shared cache belongs to the file and is charged to no product.
    // Resolves an occurrence to its source and transform; a source cached by an earlier
    // occurrence (no cut frame active) is `Cached`, else the source's items are charged to
    // `budget` and resolved (`Fresh`), or the budget refuses them (`Refused`).
    mapped::MappedAdmission admit_mapped_occurrence(const core::DecodedEntity& mapped_item,
                                                    core::EntityDecoder& decoder,
                                                    program::mapping_budget::LogicalBudget& budget);
    // Moves the meshes by the occurrence transform; a single mesh gets an instancing record
    // naming the source.
    void place_mapped_parts(std::uint32_t source_id, std::vector<Mesh>& meshes,
                            const std::optional<placement::Matrix>& transform);
    // Keeps a finished source for later occurrences: only a source of exactly one mesh with
    // positions, no dropped items, no exhausted kernel budget and no cut frame active.
    Result<void> publish_mapped_source(std::uint32_t source_id, const std::vector<Mesh>& meshes,
                                       std::uint8_t had_drops);
    // A copy of a cached source for one occurrence, charged to the current account.
    Result<Mesh> clone_cached_mesh(const mapped::SharedMesh& mesh);
    // The copy a cache keeps, charged to the current account, which the ledger then retains.
    Result<mapped::SharedMesh> clone_source_for_cache(const Mesh& mesh);
    // Whether an error inside a source (none: an unnamed item failure) may be dropped.
    mapped::SourceVerdict recoverable_source_error(std::optional<Error> error);
    std::expected<void, core::ProgramStop> retain_mapped_cache_account();
    std::expected<void, core::ProgramStop> retain_local_resource_account();
    static std::shared_ptr<mapped::SharedMappedItemCache> new_mapped_item_cache();
    void enable_shared_mapped_item_cache(std::shared_ptr<mapped::SharedMappedItemCache> cache);
    bool shared_mapped_cache_in_use() const;
    // Notes a body source's first expansion on this router; true the first time.
    bool note_body_source(std::uint32_t source_id) {
        return first_seen_body_sources_.insert(source_id).second;
    }
    bool body_source_seen(std::uint32_t source_id) const {
        return first_seen_body_sources_.contains(source_id);
    }
    std::size_t retained_accounts() const { return account_ledger_.size(); }
    // The router's shared copy of an item mesh: an equal one kept earlier, or this one, kept.
    std::shared_ptr<const Mesh> get_or_cache_by_hash(Mesh&& mesh);
    std::size_t local_mapped_sources() const { return local_mapped_sources_.size(); }

    // The occurrence's source and transform (its translation in metres) and the map itself.
    Result<std::pair<mapped::MappedOccurrenceHeader, core::DecodedEntity>>
    resolve_mapped_occurrence(const core::DecodedEntity& mapped_item,
                              core::EntityDecoder& decoder) const;
    // A styled occurrence: its header, the mapped representation and, when `dont_bake`, whether
    // it may stand for its source as a template (`excluded`: the product's textured items).
    Result<mapped::StyledSource>
    admit_styled_occurrence(const core::DecodedEntity& mapped_item, bool dont_bake,
                            const processors::texture::TextureIndex* excluded,
                            core::EntityDecoder& decoder);
    // Moves a styled level's sub-meshes by the occurrence transform; away from the identity, a
    // template record's mapping is prefixed by it.
    static void bake_styled_mapping(std::span<SubMesh> sub_meshes,
                                    const placement::Matrix& transform);
    bool output_instancing_enabled() const {
        return output_instancing_ != nullptr && !output_instancing_->empty();
    }
    // Output instancing: a representation map placed by many products is produced once, as a
    // template, by one occurrence; every other occurrence is a placeholder naming the source and
    // its transform.
    void set_output_instancing_map(std::shared_ptr<const mapped::OutputInstancingMap> map);
    void set_indexed_colour_split_guard(std::shared_ptr<const mapped::SplitGuard> guard);
    // Whether the source's representation may become a template: the map counts more than one
    // occurrence of it, it holds exactly one item, and that item is no IfcMappedItem, is not split
    // by indexed colours and is not `excluded` (the product's textured items).
    mapped::TemplateCandidacy dont_bake_solid(std::uint32_t source_id,
                                              const core::DecodedEntity& representation,
                                              const processors::texture::TextureIndex* excluded,
                                              core::EntityDecoder& decoder) const;
    // Whether this occurrence produces the source's template: the designated occurrence, or (in
    // batch-local mode) the first one on this router; under an account the in-flight entry is
    // charged and returned as a claim.
    std::expected<mapped::TemplateGrant, core::ProgramStop> claim_template(std::uint32_t item_id,
                                                                           std::uint32_t source_id);
    // A produced template keeps its claim's charge with the router's ledger; one that produced
    // nothing frees the source for a later occurrence.
    void settle_template(mapped::TemplateClaim&& claim, bool produced);
    // Drops the source from the in-flight set (a grant without a claim released).
    void release_in_flight_template(std::uint32_t source_id) {
        in_flight_templates_.erase(source_id);
    }
    bool template_in_flight(std::uint32_t source_id) const {
        return in_flight_templates_.contains(source_id);
    }
    // An empty mesh that only names the source and, when given, the occurrence transform.
    static Mesh dont_bake_placeholder(std::uint32_t source_id,
                                      const std::optional<placement::Matrix>& transform);
    // Gives every sub-mesh with geometry and no instancing record a template record at the
    // identity placement. A granted template's item meshes carry one when the file's content
    // cache published them; without that cache (it is off under execution accounts, which every
    // pipeline product runs under) they would reach the retagging untagged and the template would
    // be lost, so the granted level marks them itself.
    static void mark_dont_bake_template(std::span<SubMesh> sub_meshes);
    // Names the source and transform on every sub-mesh that already carries an instancing record.
    static void retag_dont_bake_template(std::span<SubMesh> sub_meshes, std::uint32_t source_id,
                                         const std::optional<placement::Matrix>& transform);
    // Whether the file's cache still lacks the source's geometry in source coordinates.
    std::expected<bool, core::ProgramStop> shared_mapped_source_needed(std::uint32_t source_id);
    // Keeps the source's single clean mesh for baking occurrences whose template never appears.
    std::expected<void, core::ProgramStop> publish_shared_mapped_source(std::uint32_t source_id,
                                                                        std::vector<Mesh>&& meshes);

    // The file's shared content cache (one per file, shared by every worker's router) and the
    // shared faceted B-rep signatures; attaching either advances the owner's generation.
    static std::shared_ptr<item_cache::ItemDedupCacheState> new_dedup_cache();
    void enable_content_dedup_shared(std::shared_ptr<item_cache::ItemDedupCacheState> cache);
    static std::shared_ptr<content_hash::BrepSignatureCache> new_brep_signature_cache();
    void
    enable_shared_brep_signature_cache(std::shared_ptr<content_hash::BrepSignatureCache> cache);
    item_cache::ItemDedupCacheState* dedup_cache() const { return dedup_shared_.get(); }
    content_hash::BrepSignatureCache* brep_signature_cache() const {
        return brep_signatures_.get();
    }
    // The router's memo of content signatures and its count of oversized references, used while
    // one signature is computed.
    content_hash::SignatureMemo& signature_memo() { return signature_memo_; }
    std::uint64_t& content_hash_oversized_ref_drops() { return content_hash_oversized_ref_drops_; }

    // Budget refusals: each distinct refusal counted once, at most 16 rows kept.
    void record_budget_refusal(std::uint32_t source, std::string_view budget, std::uint32_t limit,
                               std::uint64_t reached, const core::DecodedEntity& product);
    void record_budget_refusal_identity(std::uint32_t source, std::string_view budget,
                                        std::uint32_t limit, std::uint64_t reached,
                                        const std::optional<BudgetProductIdentity>& identity);
    std::pair<std::uint64_t, std::vector<BudgetRefusal>> take_budget_refusal_report();

private:
    class ProductScope {
    public:
        explicit ProductScope(GeometryRouter& router);
        ProductScope(const ProductScope&) = delete;
        ProductScope& operator=(const ProductScope&) = delete;
        ~ProductScope();

    private:
        GeometryRouter& router_;
        std::optional<CsgFailureMap> outer_;
        std::uint32_t depth_before_;
        bool finished_before_;
    };

    template <class F>
    void for_each_processor(F&& f) {
        registry_.for_each_processor(std::forward<F>(f));
    }
    bool unsupported_recording() const {
        return unsupported_switches_.empty() || unsupported_switches_.back() == 1;
    }
    // The item's first vertex (metres) when the item may need meshing away from the origin: no
    // cut frame active, a relative-to-centre offset in force, with `element` an item the router
    // meshes under that element, and the vertex beyond 1000 m in some coordinate.
    std::optional<std::array<double, 3>> far_first_vertex(const core::DecodedEntity& item,
                                                          core::EntityDecoder& decoder,
                                                          const core::DecodedEntity* element);
    // Removes thin triangles with the sliver mode's removal mode (raw-sliver: no repair).
    void drop_slivers(Mesh& mesh, program::product::SliverMode mode) const;

    struct RefusalKey {
        std::string budget;
        std::optional<std::uint32_t> product;
        std::uint32_t source = 0;
        std::uint32_t limit = 0;
        std::uint64_t reached = 0;
        bool operator==(const RefusalKey&) const = default;
    };
    struct BudgetRefusalLog {
        std::vector<BudgetRefusal> rows;
        std::vector<RefusalKey> keys;
    };

    processor::ProcessorRegistry registry_;
    const core::IfcSchema* schema_ = nullptr;
    core::ExecutionOwner owner_;
    double unit_scale_ = 1.0;
    bool length_unit_refused_ = false;
    std::array<double, 3> rtc_offset_{0.0, 0.0, 0.0};
    tessellation::TessellationQuality quality_ = tessellation::TessellationQuality::Medium;
    bool skip_small_cuts_ = false;
    bool instancing_batch_local_ = false;
    std::shared_ptr<const mapped::OutputInstancingMap> output_instancing_;
    std::shared_ptr<const mapped::SplitGuard> split_guard_;
    // Sources whose template an occurrence on this router produces (batch-local mode).
    std::unordered_set<std::uint32_t> in_flight_templates_;
    std::shared_ptr<const MaterialLayerIndex> material_layers_;

    bool cut_frame_active_ = false;
    std::uint32_t cut_frame_id_ = 0;
    std::unordered_map<std::uint32_t, placement::Matrix> frame_placement_cache_;

    CsgFailureMap recorded_csg_failures_;
    bool csg_opaque_ = false;
    std::uint32_t csg_scope_depth_ = 0;
    bool csg_product_finished_ = false;
    std::unordered_map<std::uint32_t, HostOpeningDiagnostic> host_opening_diagnostics_;
    rect_fast::RectFastStats rect_fast_stats_;
    ClassificationStats classification_stats_{};
    std::unordered_set<std::uint32_t> void_consumed_hosts_;
    std::vector<std::uint8_t> unsupported_switches_;
    std::unordered_map<std::string, std::uint64_t> unsupported_items_;
    std::unordered_set<std::uint32_t> unmeshable_openings_;
    std::optional<BudgetRefusalLog> budget_refusal_log_;
    // Mapped sources: this router's cache, the file's shared one, the accounts whose charges
    // the kept meshes hold, and the body sources already expanded here.
    std::unordered_map<std::uint32_t, mapped::SharedMesh> local_mapped_sources_;
    std::shared_ptr<mapped::SharedMappedItemCache> shared_mapped_sources_;
    mapped::AccountLedger account_ledger_;
    std::unordered_set<std::uint32_t> first_seen_body_sources_;
    // Item meshes kept for sharing identical copies, by content hash.
    std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const Mesh>>> local_item_meshes_;
    // Counted by the content signatures of the item cache.
    std::uint64_t content_hash_oversized_ref_drops_ = 0;
    content_hash::SignatureMemo signature_memo_;
    std::shared_ptr<item_cache::ItemDedupCacheState> dedup_shared_;
    std::shared_ptr<content_hash::BrepSignatureCache> brep_signatures_;
};

// Finishes one item's mesh: indices validated, positions scaled to metres unless the scale is
// exactly 1.0, object-frame bounds published when an origin is given.
void finish_item_mesh(Mesh& mesh, const std::optional<std::array<double, 3>>& bounds_origin,
                      double unit_scale);
// Scales the positions to metres unless the scale is exactly 1.0 (a NaN scale is not).
void scale_item_positions(Mesh& mesh, double unit_scale);
// The mesh's box over its complete triples plus `origin`, rounded outward to f32.
void publish_object_frame_bounds(Mesh& mesh, const std::array<double, 3>& origin);

} // namespace tessik::geometry::router

namespace tessik::geometry {
using router::GeometryRouter;
}
