// The records through which callers talk to the processing pipeline: the request that fills one
// run of `process` over an IFC file, the sink that receives meshes and side results while it
// runs, and the records that come out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/core/boxed.hpp"
#include "tessik/core/entity_index_map.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/geometry/math/int128.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

using core::Boxed;

// The limits of one product's evaluation. Every product runs under an execution account of its
// own with these limits (and the run's cancel flag); a product that exceeds one is refused, listed
// unmeshed with the refusal, and the run goes on with the next product. Absent: unlimited. The
// defaults stop only runaway products: the largest product of the sample models uses about
// 200,000 work units, 700 KB of copies and 150 ms, thousands of times less.
struct ProductBudgets {
    // Abstract work units: one per list entry grown, per value merged and per index shifted.
    std::optional<std::uint64_t> work = std::uint64_t{1} << 30;
    // Bytes copied while the product's meshes are assembled.
    std::optional<std::uint64_t> copy_bytes = std::uint64_t{4} << 30;
    // Bytes of mesh output assembled.
    std::optional<std::uint64_t> output_bytes = std::uint64_t{4} << 30;
    // Counted occurrences, such as mapped-item instances.
    std::optional<std::uint64_t> occurrences = std::uint64_t{1} << 24;
    // Bytes the product keeps allocated at once.
    std::optional<std::uint64_t> live_bytes = std::uint64_t{4} << 30;
    // Wall-clock milliseconds, tested wherever the product's work checks for a stop.
    std::optional<std::uint64_t> time_ms = 120'000;

    // The time budget the desktop gives each product of the files a user opens, so that no one
    // product holds a file open for a minute: the product is stopped, left unmeshed, and named in
    // the budget report. The engine's own default above stays, so batch callers (and the sample
    // models, whose slowest product takes under 4 s on one core) mesh as before.
    static constexpr std::uint64_t DESKTOP_TIME_MS = 10'000;

    // No limit at all.
    static ProductBudgets unlimited() { return {{}, {}, {}, {}, {}, {}}; }
    bool operator==(const ProductBudgets&) const = default;
};

struct ProcessingRequest {
    // Only jobs whose express id is in the set are processed; an empty set processes nothing.
    std::shared_ptr<const std::unordered_set<std::uint32_t>> id_filter;
    // A prebuilt id index of the same file: express id to (start, end) byte offsets, in the
    // decoder's own map form so that every decoder of the run shares it without a copy.
    std::shared_ptr<const core::EntityIndexMap> index;
    // Tested before each job chunk, and by every product in flight at its next check for a stop:
    // the products it stops are left unmeshed with "execution cancelled".
    std::shared_ptr<std::atomic<bool>> cancel;
    ProductBudgets product_budgets;
    // 0 counts as 1.
    std::size_t first_batch_size = 0;
    // A value below the first chunk's size counts as that size.
    std::size_t batch_size = 0;
    bool progressive = false;
    // 2 is medium.
    std::uint8_t tessellation_quality = 2;
    // 0 off; 1 skip every door and window and cut no openings; other values skip opaque doors
    // and windows and drop their openings.
    std::uint8_t opening_filter = 0;
    bool zone_properties = false;
    bool presentation_layers = false;
    bool quick_metadata = false;
    bool model_finishes = false;
    bool skip_openings = false;
    bool material_layers = false;
    bool keep_meshes = false;
    bool instancing = false;

    // The request with `index` replaced; the previous index is released.
    ProcessingRequest with_index(std::shared_ptr<const core::EntityIndexMap> index) &&;
    // The request with `cancel` replaced; the previous flag is released.
    ProcessingRequest with_cancel(std::shared_ptr<std::atomic<bool>> cancel) &&;

    // The chunk sizes as the pipeline uses them.
    std::size_t effective_first_batch_size() const;
    std::size_t effective_batch_size() const;
};

// Kind 0: a 4x4 matrix in column order, elements 0 to 11 from the site placement, 12 to 14 the
// relative-to-centre offset, 15 the placement's element 15.
struct SiteFrame {
    std::array<double, 16> payload{};
    bool operator==(const SiteFrame&) const = default;
};
// Kind 1: the relative-to-centre offset only.
struct OffsetFrame {
    std::array<double, 3> offset{};
    bool operator==(const OffsetFrame&) const = default;
};
// Kind 2: no frame.
struct NoFrame {
    bool operator==(const NoFrame&) const = default;
};

// The frame of a run; the variant index is its kind.
struct MeshFrame {
    std::variant<SiteFrame, OffsetFrame, NoFrame> value = NoFrame{};

    std::uint64_t kind() const { return value.index(); }

    // The site placement is used only when not skipped and it has at least 16 values.
    static MeshFrame from_parts(bool skip_site, const std::array<double, 3>& offset,
                                std::optional<std::span<const double>> site_placement);
    // Column order, translation in elements 12 to 14.
    std::array<double, 16> world_matrix() const;

    bool operator==(const MeshFrame&) const = default;
};

// Whether elements 0-2, 4-6 and 8-10 of a column-order matrix are the identity within 1e-9.
bool rotation_is_identity(std::span<const double> column_order);

struct FrameInfo {
    MeshFrame frame;
    // Row order, translation in elements 3, 7 and 11: native to delivered coordinates.
    std::array<double, 16> native_to_baked{};
};

struct MeshTextureData {
    // RGBA, four bytes a pixel; absent for a texture only named by its address.
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    // Repeat in s and in t (1) or clamp (0).
    std::array<std::uint8_t, 2> settings{};
    std::uint32_t texture_id = 0;
    // The image's size in pixels (0 without an image): a reader cannot draw the bytes without it.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Whether the first row of `image` is the picture's bottom row (pixel textures), not its top.
    bool rows_bottom_up = false;
};

struct MeshData {
    // The members few meshes have are boxed: a model keeps every mesh record, and inline they
    // were most of each record's size.
    Boxed<std::map<std::string, std::string>> properties;
    // Only the template meshes of instancing have one; inline it was most of every record.
    Boxed<geometry::InstanceBinding> instance_block;
    Boxed<MeshTextureData> texture;
    std::array<float, 4> color{};
    // Row order; absent for meshes in world coordinates. Boxed: inline it was over a quarter of
    // every record, and about half the meshes of a model are in world coordinates.
    Boxed<std::array<double, 16>> transform;
    std::string ifc_type_name;
    // Relative to `origin`.
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::optional<std::string> global_id;
    std::optional<std::string> name;
    Boxed<std::string> layer_name;
    Boxed<std::string> presentation_label;
    Boxed<std::vector<float>> tex_coords;
    std::optional<std::uint32_t> geometry_item;
    std::optional<std::uint32_t> secondary_item;
    std::array<double, 3> origin{};
    Boxed<AppearanceTrace> appearance_trace;
    // Axis-aligned box in the object's own frame: the three lower bounds (x, y, z), then the upper.
    std::optional<std::array<float, 6>> object_bounds;
    std::uint32_t express_id = 0;
    // 0 element geometry, 1 type-object geometry, 3 a body whose material layers can be sliced.
    std::uint8_t kind = 0;
};

struct InstanceRecord {
    // Row order.
    std::array<float, 16> transform{};
    std::array<float, 4> color{};
    // The low 32 bits are the id of the mapped source.
    geometry::u128 template_key = 0;
    std::optional<std::uint32_t> geometry_item;
    std::optional<std::string> global_id;
    std::optional<std::string> name;
    std::optional<std::string> layer_name;
    std::string ifc_type_name;
    std::uint32_t express_id = 0;
    std::uint32_t template_express_id = 0;
};

struct ModelMetadata {
    // Absent when the file's length unit was refused.
    std::optional<double> length_unit_scale;
    std::optional<Georeferencing> georeferencing;
    // "IFC2X3", "IFC4", "IFC4X3" or "IFC5"; "IFC4" when the family cannot be told.
    std::string schema_version = "IFC4";
    std::optional<std::uint32_t> refused_length_unit;
    std::array<double, 3> rtc_offset{};
    bool has_rtc_offset = false;
    std::uint64_t entity_count = 0;
    std::uint64_t geometry_entity_count = 0;
    MeshFrame frame;
};

// Times in whole milliseconds.
struct ProcessingStats {
    std::optional<GeometryDiagnostics> diagnostics;
    std::uint64_t meshes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    std::uint64_t parse_time_ms = 0;
    // With the style prepass, whose share is `style_prepass_time_ms`.
    std::uint64_t entity_scan_time_ms = 0;
    std::uint64_t style_prepass_time_ms = 0;
    std::uint64_t lookup_time_ms = 0;
    std::uint64_t preprocess_time_ms = 0;
    std::uint64_t geometry_time_ms = 0;
    std::uint64_t total_time_ms = 0;
    std::uint64_t total_csg_failures = 0;
    std::uint64_t products_with_failures = 0;
    std::uint64_t backstop_count = 0;
    std::uint64_t refused_products = 0;
    std::uint64_t refused_record_ids = 0;
    std::uint64_t point_cache_hits = 0;
    std::uint64_t point_cache_misses = 0;
    std::uint8_t frame_kind = 2;
    // The longest wall time one job held a worker, and that job's product (or type) id.
    std::uint64_t longest_job_ns = 0;
    std::uint32_t longest_job_id = 0;
};

struct ProcessingResult {
    ModelMetadata metadata;
    std::vector<MeshData> meshes;
    std::vector<InstanceRecord> instances;
    // Column order, translation in elements 12 to 14, metres.
    std::optional<std::vector<double>> site_placement;
    std::optional<std::vector<double>> building_placement;
    ProcessingStats stats;
    // The run stopped at the cancel flag before every job was done: meshes, statistics and
    // diagnostics describe only the jobs done, so the result must not stand for the model.
    bool cancelled = false;
    // What keeps the file from being a whole exchange structure. A file that holds no model
    // (`holds_no_model`) gives an empty result; a truncated one gives what it holds.
    core::parser::header::StructureFault structure = core::parser::header::StructureFault::None;
};

// Implemented by the caller and borrowed for the whole run; called on the calling thread only.
// Borrowed lists live only for the call: a sink copies what it keeps.
class ProcessingSink {
public:
    virtual ~ProcessingSink() = default;

    // Slot 0: once per run, after `on_frame`.
    virtual std::shared_ptr<ProductGeometryAudit> product_geometry_audit() { return nullptr; }
    // Slot 1: the type records whose type geometry is omitted, ascending; never empty.
    virtual void on_omitted_type_records(std::span<const std::uint32_t>) {}
    // Slot 2: at most once, when quick metadata was asked for.
    virtual void on_bootstrap(const QuickMetadataBootstrap&) {}
    // Slot 3: exactly once, before any mesh exists.
    virtual void on_frame(const FrameInfo&) {}
    // Slot 4: once per delivery batch, in job order; never with an empty list.
    virtual void on_batch(std::span<const MeshData> meshes, std::size_t done,
                          std::size_t total) = 0;
    // Slot 5: (express id, RGBA) pairs of the deferred style replay; never empty.
    virtual void on_color_update(std::span<const std::pair<std::uint32_t, std::array<float, 4>>>) {}
    // Slot 6: one finish per mesh of the coming batch, right before `on_batch`.
    virtual void on_finishes(std::span<const std::optional<SpecularMaterial>>) {}
};

// The stock sink: hands each batch to a function; everything else keeps the defaults.
class OnBatch final : public ProcessingSink {
public:
    explicit OnBatch(std::function<void(std::span<const MeshData>)> function)
        : function_(std::move(function)) {}
    void on_batch(std::span<const MeshData> meshes, std::size_t, std::size_t) override {
        function_(meshes);
    }

private:
    std::function<void(std::span<const MeshData>)> function_;
};

// Runs the pipeline over one file; always returns a result, nothing is reported as an error.
// The sink is called on the calling thread only; the jobs run on the worker pool.
ProcessingResult process(std::string_view bytes, const ProcessingRequest& request,
                         ProcessingSink& sink);
// `process`, plus a flag telling whether any job found an ambient resource scope already active
// on its thread; if so, that job's work went to the caller's account instead of the run's.
std::pair<ProcessingResult, bool>
process_observed(std::string_view bytes, const ProcessingRequest& request, ProcessingSink& sink);

} // namespace tessik::processing
