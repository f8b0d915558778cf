// The condensed diagnostics of one model: what the routers of all its jobs recorded about failed
// cuts, openings, fast paths, dropped items and refused budgets, reduced to the counts and the
// few rows a user can act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/router/diagnostics.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::diagnostics {

struct ClassificationSummary {
    std::uint64_t rectangular = 0;
    std::uint64_t diagonal = 0;
    std::uint64_t non_rectangular = 0;
    // The sum of the three.
    std::uint64_t total = 0;
    bool operator==(const ClassificationSummary&) const = default;
};

// A host among those with the most failed cuts.
struct WorstHost {
    std::uint32_t product_id = 0;
    std::string ifc_type;
    std::uint64_t openings = 0;
    std::uint64_t csg_failures = 0;
    std::optional<std::string> first_failure_label;
    std::optional<HostBbox> bbox;
    // Triangles after the cut when recorded, else before.
    std::optional<std::uint64_t> triangle_count;
    bool operator==(const WorstHost&) const = default;
};

inline constexpr std::uint32_t DIAGNOSTICS_SCHEMA_VERSION = 5;

struct GeometryDiagnostics {
    std::uint32_t schema_version = DIAGNOSTICS_SCHEMA_VERSION;
    // Failures of every entry, the unattributed entry 0 included.
    std::uint64_t total_csg_failures = 0;
    // Entries whose key is a product (not 0), even with an empty list.
    std::uint64_t products_with_failures = 0;
    std::uint64_t hosts_with_openings = 0;
    ClassificationSummary classification;
    // By count descending, ties by name ascending.
    std::vector<ReasonCount> failures_by_reason;
    // Hosts whose cut changed nothing although openings were applied and no cut failed.
    std::uint64_t silent_no_ops = 0;
    rect_fast::RectFastStats rect_fast;
    std::vector<WorstHost> worst_hosts;
    std::uint64_t oversized_ref_drops = 0;
    std::uint64_t total_unsupported_items = 0;
    // The IFC type name in `reason`; ordered as `failures_by_reason`.
    std::vector<ReasonCount> unsupported_items_by_type;
    // The kept rows; `total_budget_refusals` may exceed their number.
    std::vector<BudgetRefusal> budget_refusals;
    std::uint64_t total_budget_refusals = 0;
    bool operator==(const GeometryDiagnostics&) const = default;
};

using HostOpeningMap = std::unordered_map<std::uint32_t, HostOpeningDiagnostic>;

// Whether a host's openings were applied and left its triangle count as it was, with no failed
// cut to say why.
bool is_silent_no_op(const HostOpeningDiagnostic& record);

struct AggregateInput {
    ClassificationStats classification{};
    const CsgFailureMap* failures = nullptr;
    const HostOpeningMap* hosts = nullptr;
    // Hosts beyond `hosts` that the caller kept as counts only: hosts without a failed cut, which
    // no worst-host row names, and how many of them were silent no-ops.
    std::uint64_t counted_hosts = 0;
    std::uint64_t counted_silent_no_ops = 0;
    rect_fast::RectFastStats rect_fast;
    std::size_t worst_host_limit = 16;
    std::uint64_t oversized_ref_drops = 0;
    const std::unordered_map<std::string, std::uint64_t>* unsupported = nullptr;
    std::uint64_t total_budget_refusals = 0;
    std::vector<BudgetRefusal> budget_refusals;
};

// Condenses the records of a whole model; absent maps read as empty.
GeometryDiagnostics aggregate_diagnostics(AggregateInput input);

namespace attribution {
// The keys of the map that name a product (not 0).
std::uint64_t count_attributed_products(const CsgFailureMap& failures);
// Files the failures not yet attributed (entry 0, those drained from processors) under the product
// whose evaluation recorded them, marking each with that id. Product 0 names no product: the map
// is left as it is.
void attribute_unclaimed(CsgFailureMap& failures, std::uint32_t product);
} // namespace attribution

} // namespace tessik::geometry::router::diagnostics
