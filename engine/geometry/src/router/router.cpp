#include "tessik/geometry/router/router.hpp"
#include "tessik/core/overloaded.hpp"

#include <cmath>
#include <limits>

#include "tessik/geometry/program/effects.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::router {

GeometryRouter::GeometryRouter(const core::IfcSchema* schema) : schema_(schema) {}

GeometryRouter GeometryRouter::with_scale(double scale, const core::IfcSchema* schema) {
    GeometryRouter router(schema);
    router.set_unit_scale(scale);
    router.set_rtc_offset({0.0, 0.0, 0.0});
    router.set_tessellation_quality(tessellation::TessellationQuality::Medium);
    return router;
}

bool GeometryRouter::set_unit_scale(double scale) {
    owner_.changed();
    // Positive subnormal numbers are accepted; zero, negatives, NaN and infinities are not.
    const bool accepted = std::isfinite(scale) && scale > 0.0;
    if (!accepted) {
        length_unit_refused_ = true;
        unit_scale_ = 1.0;
        return false;
    }
    unit_scale_ = scale;
    return true;
}

void GeometryRouter::refuse_length_unit() {
    owner_.changed();
    length_unit_refused_ = true;
}

void GeometryRouter::set_rtc_offset(const std::array<double, 3>& offset) {
    owner_.changed();
    rtc_offset_ = offset;
}

void GeometryRouter::set_tessellation_quality(tessellation::TessellationQuality quality) {
    if (quality == quality_) return;
    owner_.changed();
    quality_ = quality;
}

void GeometryRouter::register_with_origin(std::unique_ptr<processor::GeometryProcessor> processor,
                                          std::uint8_t origin) {
    owner_.changed();
    registry_.register_with_origin(std::move(processor), origin);
}

GeometryRouter::ProductScope::ProductScope(GeometryRouter& router)
    : router_(router), depth_before_(router.csg_scope_depth_) {
    TESSIK_STAND_IN("router::GeometryRouter::with_product_csg_scope");
    if (depth_before_ != std::numeric_limits<std::uint32_t>::max()) ++router_.csg_scope_depth_;
    if (depth_before_ != 0) outer_ = std::exchange(router_.recorded_csg_failures_, {});
}

// Without the products' finishing step, nothing recorded inside a scope is ever taken, so all of
// it is discarded: failures of unfinished work never reach the report.
GeometryRouter::ProductScope::~ProductScope() {
    router_.recorded_csg_failures_.clear();
    if (outer_) router_.recorded_csg_failures_ = std::move(*outer_);
    router_.csg_scope_depth_ = depth_before_;
}

Result<std::vector<Mesh>> GeometryRouter::process_element_parts(const core::DecodedEntity&,
                                                                core::EntityDecoder&) {
    TESSIK_STAND_IN("router::GeometryRouter::process_element_parts");
    // Until the product program is built, a product's program never completes: it gets no mesh.
    return std::unexpected(Error::geometry("geometry program finished before completion"));
}

void GeometryRouter::record_csg_failures(std::uint32_t host, std::vector<BoolFailure> failures) {
    if (failures.empty()) return;
    for (BoolFailure& f : failures) f.attributed_id = host;
    auto& entry = recorded_csg_failures_[host];
    entry.insert(entry.end(), std::make_move_iterator(failures.begin()),
                 std::make_move_iterator(failures.end()));
}

CsgFailureMap GeometryRouter::take_current_csg_failures() {
    return std::exchange(recorded_csg_failures_, {});
}

void GeometryRouter::record_host_failure_summary(std::uint32_t host,
                                                 std::span<const BoolFailure> failures,
                                                 std::uint64_t count) {
    if (count == 0) return;
    HostOpeningDiagnostic& entry = host_opening_diagnostics_[host];
    entry.csg_failures += count;
    if (!entry.first_failure_label && !failures.empty())
        entry.first_failure_label = std::string(failures.front().reason.name());
}

void GeometryRouter::record_host_cut_effect(std::uint32_t host, std::uint64_t before,
                                            std::uint64_t after, std::uint64_t applied,
                                            std::optional<diagnostics::HostBbox> box) {
    HostOpeningDiagnostic& entry = host_opening_diagnostics_[host];
    entry.triangles_before = before;
    entry.triangles_after = after;
    entry.openings_applied = applied;
    entry.box = box;
}

std::unordered_map<std::uint32_t, HostOpeningDiagnostic>
GeometryRouter::take_host_opening_diagnostics() {
    return std::exchange(host_opening_diagnostics_, {});
}

void GeometryRouter::add_rect_fast_stats(const rect_fast::RectFastStats& stats) {
    rect_fast_stats_ += stats;
}

rect_fast::RectFastStats GeometryRouter::take_rect_fast_stats() {
    return std::exchange(rect_fast_stats_, {});
}

void GeometryRouter::record_void_consumed_host(std::uint32_t host) {
    void_consumed_hosts_.insert(host);
}

bool GeometryRouter::host_consumed_by_void(std::uint32_t host) const {
    return void_consumed_hosts_.contains(host);
}

} // namespace tessik::geometry::router

namespace tessik::geometry::program::effects {

namespace {
using ::tessik::core::Overloaded;
} // namespace

void EffectSet::publish(router::GeometryRouter& router) && {
    for (Effect& effect : effects_) {
        std::visit(
            Overloaded{
                [&](const rect_fast::RectFastStats& s) { router.add_rect_fast_stats(s); },
                [&](HostFailures& f) {
                    router.record_host_failure_summary(effect.host, f.failures, f.failures.size());
                    router.record_csg_failures(effect.host, std::move(f.failures));
                },
                [&](const VoidConsumedHost&) { router.record_void_consumed_host(effect.host); },
                [&](const HostCutEffect& c) {
                    router.record_host_cut_effect(effect.host, c.triangles_before,
                                                  c.triangles_after, c.openings_applied, c.box);
                },
            },
            effect.payload);
    }
    effects_.clear();
}

} // namespace tessik::geometry::program::effects
