#include "tessik/geometry/router/router.hpp"
#include "tessik/core/overloaded.hpp"

#include <cmath>
#include <limits>

#include "program/effects.hpp"

namespace tessik::geometry::router {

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

std::optional<std::optional<diagnostics::HostBbox>>
GeometryRouter::host_opening_box(std::uint32_t host) const {
    const auto it = host_opening_diagnostics_.find(host);
    if (it == host_opening_diagnostics_.end()) return std::nullopt;
    return it->second.box;
}

void GeometryRouter::replace_host_opening_box(std::uint32_t host,
                                              const diagnostics::HostBbox& box) {
    if (auto it = host_opening_diagnostics_.find(host); it != host_opening_diagnostics_.end())
        it->second.box = box;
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
