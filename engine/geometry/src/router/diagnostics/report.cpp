/*
 * Folds the CSG failure map, the per-host opening records, the unsupported-item counts and some
 * ready-made tallies into one GeometryDiagnostics. Failures filed under product id 0 belong to no
 * product yet, and attribute_unclaimed moves them to a real id. That has to happen before
 * aggregate_diagnostics runs, because a list still under 0 adds to the failure total and the
 * reason table but not to products_with_failures. The aggregation reads the maps through pointers
 * that may be null, and gives reasons and hosts a fixed order with tie-breaks.
 */
#include "tessik/geometry/router/diagnostics/report.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>

namespace tessik::geometry::router::diagnostics {

namespace attribution {
std::uint64_t count_attributed_products(const CsgFailureMap& failures) {
    return static_cast<std::uint64_t>(std::count_if(
        failures.begin(), failures.end(), [](const auto& entry) { return entry.first != 0; }));
}

void attribute_unclaimed(CsgFailureMap& failures, std::uint32_t product) {
    if (product == 0) return;
    const auto unclaimed = failures.find(0);
    if (unclaimed == failures.end()) return;
    // The list is moved out first because the erase destroys its entry, and the later lookup by
    // product may insert into the same map.
    std::vector<BoolFailure> list = std::move(unclaimed->second);
    failures.erase(unclaimed);
    // Stopping here keeps an empty list from creating an entry for the product, which
    // count_attributed_products would then count.
    if (list.empty()) return;
    for (BoolFailure& f : list) f.attributed_id = product;
    std::vector<BoolFailure>& target = failures[product];
    target.insert(target.end(), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
}
} // namespace attribution

namespace {

bool by_count_then_name(const ReasonCount& a, const ReasonCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.reason < b.reason;
}

} // namespace

// Both triangle counts must be known: 12 before and 12 after, with one opening applied and no
// failure, is a silent no-op, while a record missing either count is not.
bool is_silent_no_op(const HostOpeningDiagnostic& record) {
    return record.triangles_before && record.triangles_after &&
           *record.triangles_before == *record.triangles_after && record.openings_applied != 0 &&
           record.csg_failures == 0;
}

GeometryDiagnostics aggregate_diagnostics(AggregateInput input) {
    static const CsgFailureMap no_failures;
    static const HostOpeningMap no_hosts;
    static const std::unordered_map<std::string, std::uint64_t> no_items;
    const CsgFailureMap& failures = input.failures ? *input.failures : no_failures;
    const HostOpeningMap& hosts = input.hosts ? *input.hosts : no_hosts;
    const auto& unsupported = input.unsupported ? *input.unsupported : no_items;

    GeometryDiagnostics d;
    std::map<std::string_view, std::uint64_t> by_reason;
    for (const auto& [product, list] : failures) {
        d.total_csg_failures += list.size();
        for (const BoolFailure& failure : list) ++by_reason[failure.reason.name()];
    }
    d.products_with_failures = attribution::count_attributed_products(failures);
    d.hosts_with_openings = hosts.size() + input.counted_hosts;
    for (const auto& [name, count] : by_reason)
        d.failures_by_reason.push_back({std::string(name), count});
    std::stable_sort(d.failures_by_reason.begin(), d.failures_by_reason.end(), by_count_then_name);

    auto [total_items, rows] = unsupported_items::summarize(unsupported);
    d.total_unsupported_items = total_items;
    d.unsupported_items_by_type = std::move(rows);

    // Holds pointers into the host map, so records are not copied while sorting; the map must stay
    // unchanged until the rows below are built.
    std::vector<std::pair<std::uint32_t, const HostOpeningDiagnostic*>> failed;
    d.silent_no_ops = input.counted_silent_no_ops;
    for (const auto& [host, record] : hosts) {
        if (is_silent_no_op(record)) ++d.silent_no_ops;
        if (record.csg_failures != 0) failed.emplace_back(host, &record);
    }
    // Host ids are unique, so the order is total: #7 and #4 with 3 failures and #9 with 5 sort as
    // #9, #4, #7, and a limit of 2 keeps #9 and #4.
    std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) {
        if (a.second->csg_failures != b.second->csg_failures)
            return a.second->csg_failures > b.second->csg_failures;
        return a.first < b.first;
    });
    if (failed.size() > input.worst_host_limit) failed.resize(input.worst_host_limit);
    d.worst_hosts.reserve(failed.size());
    for (const auto& [host, record] : failed) {
        WorstHost worst{host,
                        record->ifc_type,
                        record->opening_count,
                        record->csg_failures,
                        record->first_failure_label,
                        record->box,
                        record->triangles_after ? record->triangles_after
                                                : record->triangles_before};
        d.worst_hosts.push_back(std::move(worst));
    }

    const auto& c = input.classification;
    d.classification = {c[0], c[1], c[2], c[0] + c[1] + c[2]};
    d.rect_fast = input.rect_fast;
    d.oversized_ref_drops = input.oversized_ref_drops;
    d.budget_refusals = std::move(input.budget_refusals);
    d.total_budget_refusals = input.total_budget_refusals;
    d.schema_version = DIAGNOSTICS_SCHEMA_VERSION;
    return d;
}

} // namespace tessik::geometry::router::diagnostics
