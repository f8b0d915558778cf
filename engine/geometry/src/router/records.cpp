// The router's diagnostic records beyond boolean failures: opening statistics, unsupported items
// and budget refusals.
#include <algorithm>

#include <fmt/format.h>

#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

void GeometryRouter::record_host_opening_diagnostic(std::uint32_t host, std::string_view ifc_type,
                                                    std::uint64_t openings) {
    HostOpeningDiagnostic& entry = host_opening_diagnostics_[host];
    if (entry.ifc_type.empty()) entry.ifc_type = std::string(ifc_type);
    entry.opening_count += openings;
}

void GeometryRouter::add_classification(std::size_t which) {
    if (which < classification_stats_.size()) ++classification_stats_[which];
}

ClassificationStats GeometryRouter::take_classification_stats() {
    return std::exchange(classification_stats_, {});
}

void GeometryRouter::pop_unsupported_switch() {
    if (!unsupported_switches_.empty()) unsupported_switches_.pop_back();
}

void GeometryRouter::record_unsupported_item(const core::IfcType& type) {
    if (!unsupported_recording()) return;
    ++unsupported_items_[std::string(type.name())];
}

void GeometryRouter::record_dropped_parts(std::string_view what, std::uint64_t count) {
    if (!unsupported_recording() || count == 0) return;
    unsupported_items_[std::string(what)] += count;
}

void GeometryRouter::record_unmeshable_opening(std::uint32_t opening, const core::IfcType& type) {
    // Under a 0 switch the opening is not remembered either, so a later report under 1 counts.
    if (!unsupported_recording()) return;
    if (unmeshable_openings_.insert(opening).second) ++unsupported_items_[std::string(type.name())];
}

std::unordered_map<std::string, std::uint64_t> GeometryRouter::take_unsupported_items() {
    return std::exchange(unsupported_items_, {});
}

void GeometryRouter::merge_unsupported_items_once(
    std::unordered_map<std::string, std::uint64_t> earlier) {
    for (auto& [what, count] : earlier) {
        std::uint64_t& now = unsupported_items_[what];
        now = std::max(now, count);
    }
}

namespace unsupported_items {
std::pair<std::uint64_t, std::vector<ReasonCount>>
summarize(const std::unordered_map<std::string, std::uint64_t>& counts) {
    std::uint64_t total = 0;
    std::vector<ReasonCount> rows;
    rows.reserve(counts.size());
    for (const auto& [name, count] : counts) {
        total += count;
        rows.push_back({name, count});
    }
    std::sort(rows.begin(), rows.end(), [](const ReasonCount& a, const ReasonCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.reason < b.reason;
    });
    return {total, std::move(rows)};
}
} // namespace unsupported_items

std::string
format_unsupported_breakdown(const std::unordered_map<std::string, std::uint64_t>& counts) {
    std::string out;
    for (const ReasonCount& row : unsupported_items::summarize(counts).second) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}={}", row.reason, row.count);
    }
    return out;
}

BudgetProductIdentity BudgetProductIdentity::from_product(const core::DecodedEntity& product) {
    BudgetProductIdentity out{product.id, product.ifc_type, std::nullopt};
    if (const core::AttributeValue* first = product.get(0))
        if (const auto text = first->as_string()) out.global_id = std::string(*text);
    return out;
}

void GeometryRouter::record_budget_refusal(std::uint32_t source, std::string_view budget,
                                           std::uint32_t limit, std::uint64_t reached,
                                           const core::DecodedEntity& product) {
    record_budget_refusal_identity(source, budget, limit, reached,
                                   BudgetProductIdentity::from_product(product));
}

void GeometryRouter::record_budget_refusal_identity(
    std::uint32_t source, std::string_view budget, std::uint32_t limit, std::uint64_t reached,
    const std::optional<BudgetProductIdentity>& identity) {
    if (!budget_refusal_log_) budget_refusal_log_.emplace();
    BudgetRefusalLog& log = *budget_refusal_log_;
    RefusalKey key{std::string(budget),
                   identity ? std::optional<std::uint32_t>(identity->product_id) : std::nullopt,
                   source, limit, reached};
    if (std::find(log.keys.begin(), log.keys.end(), key) != log.keys.end()) return;
    log.keys.push_back(std::move(key));
    if (log.rows.size() >= 16) return;
    BudgetRefusal row{std::string(budget), limit, reached, source, {}, {}, {}};
    if (identity) {
        row.product_id = identity->product_id;
        row.product_type = std::string(identity->type.name());
        row.global_id = identity->global_id;
    }
    log.rows.push_back(std::move(row));
}

std::pair<std::uint64_t, std::vector<BudgetRefusal>> GeometryRouter::take_budget_refusal_report() {
    if (!budget_refusal_log_) return {0, {}};
    BudgetRefusalLog log = std::move(*budget_refusal_log_);
    budget_refusal_log_.reset();
    return {log.keys.size(), std::move(log.rows)};
}

} // namespace tessik::geometry::router
