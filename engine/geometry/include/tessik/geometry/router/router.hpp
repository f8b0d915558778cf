// The per-file, per-worker object through which every product is meshed: the processor
// registry, the file's geometry settings, the router's execution owner, and the diagnostic
// records that products leave behind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/execution_owner.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/exclusive_cell.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/diagnostics.hpp"
#include "tessik/geometry/router/processor.hpp"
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

class GeometryRouter {
public:
    // Empty registry and records, a fresh execution owner, default settings. `schema` is the
    // process-wide schema the processors are created with; null until the decoder provides it.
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
    // 0 off, 1 on, 2 unset (the environment decides); written directly by the pipeline.
    std::uint8_t local_frame_mode = 2;
    // Set by the pipeline around each product step: thin triangles removed without repair.
    bool raw_sliver = false;

    const core::IfcSchema* schema() const { return schema_; }
    core::ExecutionOwner& execution_owner() { return owner_; }
    const core::ExecutionOwner& execution_owner() const { return owner_; }

    processor::ProcessorRegistry& registry() { return registry_; }
    void register_with_origin(std::unique_ptr<processor::GeometryProcessor> processor,
                              std::uint8_t origin);

    // Meshes one product as frame parts: a non-empty list of meshes in world coordinates (metres,
    // minus the relative-to-centre offset), one per placement frame; no geometry is one empty
    // mesh. An error ends only this product's contribution.
    Result<std::vector<Mesh>> process_element_parts(const core::DecodedEntity& product,
                                                    core::EntityDecoder& decoder);

    // Runs `work` as one product's scope: failures recorded in it and not taken by then are
    // discarded when it ends, and a nested scope starts with an empty record.
    template <class F>
    decltype(auto) with_product_csg_scope(F&& work) {
        ProductScope scope(*this);
        return std::forward<F>(work)();
    }

    // Failure and diagnostic records.
    void record_csg_failures(std::uint32_t host, std::vector<BoolFailure> failures);
    CsgFailureMap take_current_csg_failures();
    void record_host_failure_summary(std::uint32_t host, std::span<const BoolFailure> failures,
                                     std::uint64_t count);
    void record_host_cut_effect(std::uint32_t host, std::uint64_t before, std::uint64_t after,
                                std::uint64_t applied, std::optional<diagnostics::HostBbox> box);
    std::unordered_map<std::uint32_t, HostOpeningDiagnostic> take_host_opening_diagnostics();
    void add_rect_fast_stats(const rect_fast::RectFastStats& stats);
    rect_fast::RectFastStats take_rect_fast_stats();
    void record_void_consumed_host(std::uint32_t host);
    bool host_consumed_by_void(std::uint32_t host) const;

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
    };

    processor::ProcessorRegistry registry_;
    const core::IfcSchema* schema_ = nullptr;
    core::ExecutionOwner owner_;
    double unit_scale_ = 1.0;
    bool length_unit_refused_ = false;
    std::array<double, 3> rtc_offset_{0.0, 0.0, 0.0};
    tessellation::TessellationQuality quality_ = tessellation::TessellationQuality::Medium;

    CsgFailureMap recorded_csg_failures_;
    std::uint32_t csg_scope_depth_ = 0;
    std::unordered_map<std::uint32_t, HostOpeningDiagnostic> host_opening_diagnostics_;
    rect_fast::RectFastStats rect_fast_stats_;
    std::unordered_set<std::uint32_t> void_consumed_hosts_;
};

} // namespace tessik::geometry::router

namespace tessik::geometry {
using router::GeometryRouter;
}
