/*
 * Turns a run's collected diagnostics into text in two forms: warning lines on standard error and
 * one JSON object. For the warnings, one function builds the lines or the summary and another
 * prints them, so the wording can be had without any output. The diagnostics are only read. Their
 * totals are reported as given and not recounted from the lists, because the list of budget
 * refusals can hold fewer entries than its total.
 */
#include "diagnostics_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tessik::processing {

namespace budget_report {

std::vector<std::string> budget_refusal_lines(const GeometryDiagnostics& d) {
    std::vector<std::string> lines;
    // The extra place is for the closing line about refusals that were counted but not kept.
    lines.reserve(d.budget_refusals.size() + 1);
    for (const auto& r : d.budget_refusals)
        lines.push_back(fmt::format(
            "Work budget refusal: {} limit={} reached={} product=#{} {} GlobalId={} source=#{}",
            r.budget, r.limit, r.reached,
            r.product_id ? std::to_string(*r.product_id) : std::string("unknown"),
            r.product_type.value_or("unknown"), r.global_id.value_or("unavailable"), r.source_id));
    // The comparison also keeps the unsigned subtraction from wrapping. With 100 refusals kept of
    // 130, the last line says "and 30 more"; with none kept of 3, that line stands alone.
    if (d.budget_refusals.size() < d.total_budget_refusals)
        lines.push_back(fmt::format("Work budget refusals: and {} more",
                                    d.total_budget_refusals - d.budget_refusals.size()));
    return lines;
}

void warn_if_refused(const GeometryDiagnostics& d) {
    // Without refusals the list of lines is empty and nothing is printed.
    for (const std::string& line : budget_refusal_lines(d))
        std::fprintf(stderr,
                     "WARN tessik_processing::processor::budget_report: %s — missing or incomplete "
                     "in the output total_budget_refusals=%llu\n",
                     line.c_str(), static_cast<unsigned long long>(d.total_budget_refusals));
}

} // namespace budget_report

namespace csg_report {

std::optional<CsgWarning> csg_warning(const GeometryDiagnostics& d) {
    // Past this point the total is above zero, so a dropped count of zero below can only mean that
    // accepted results account for the whole total.
    if (d.total_csg_failures == 0) return std::nullopt;
    CsgWarning w;
    w.total_csg_failures = d.total_csg_failures;
    w.products_with_failures = d.products_with_failures;
    // The report's reasons are already by count, highest first.
    for (const auto& row : d.failures_by_reason) {
        // Rows with this reason are summed for the split below, yet they stay in the breakdown
        // like the other reasons.
        if (row.reason == "KernelError") w.open_topology_accepted += row.count;
        if (!w.breakdown.empty()) w.breakdown += ' ';
        w.breakdown += fmt::format("{}={}", row.reason, row.count);
    }
    // The minimum keeps the unsigned difference from wrapping if the reason rows add up to more
    // than the total. A total of 5 with "KernelError" at 2 leaves 3 dropped and selects the mixed
    // message; at 5 or more it leaves 0 and selects the accepted one.
    w.dropped = w.total_csg_failures - std::min(w.open_topology_accepted, w.total_csg_failures);
    if (w.dropped == 0)
        w.message = "CSG diagnostics during geometry extraction (accepted result(s) recorded an "
                    "open-topology audit finding; mesh unchanged, non-gating)";
    else if (w.open_topology_accepted == 0)
        w.message = "CSG failures during geometry extraction (cut dropped, host kept uncut)";
    else
        w.message = "CSG diagnostics during geometry extraction (mix of cuts dropped with host "
                    "kept uncut, and accepted results that recorded an open-topology audit finding "
                    "with mesh unchanged)";
    return w;
}

void warn_csg_failures(const GeometryDiagnostics& d) {
    const auto w = csg_warning(d);
    if (!w) return;
    // The message is a string_view, which carries no promise of a terminating null, so its length
    // is passed through the precision of %.*s.
    std::fprintf(stderr,
                 "WARN tessik_processing::processor: %.*s total_csg_failures=%llu "
                 "products_with_failures=%llu dropped=%llu open_topology_accepted=%llu "
                 "breakdown=\"%s\"\n",
                 static_cast<int>(w->message.size()), w->message.data(),
                 static_cast<unsigned long long>(w->total_csg_failures),
                 static_cast<unsigned long long>(w->products_with_failures),
                 static_cast<unsigned long long>(w->dropped),
                 static_cast<unsigned long long>(w->open_topology_accepted), w->breakdown.c_str());
}

} // namespace csg_report

namespace {

using nlohmann::json;

json reason_rows(const std::vector<geometry::router::ReasonCount>& rows) {
    // Starting from an explicit array makes an empty list print as [], where a default json value
    // would print null.
    json out = json::array();
    for (const auto& row : rows) out.push_back({{"reason", row.reason}, {"count", row.count}});
    return out;
}

json corner(const std::array<float, 3>& p) {
    json out = json::array();
    // JSON has no notation for NaN or infinity, so such a coordinate becomes null and the corner
    // keeps its three places. Finite values are widened to double, so 0.1f prints with the longer
    // digits of its exact float value.
    for (const float v : p) out.push_back(std::isfinite(v) ? json(v) : json(nullptr));
    return out;
}

template <class T>
json or_null(const std::optional<T>& value) {
    // Keeps the key present with a null value, unlike the optional host fields below, which are
    // left out when they have no value.
    return value ? json(*value) : json(nullptr);
}

// Shared by the unmeshed and the withheld lists, so a change to a row's keys alters both.
json products(const std::vector<UnmeshedProduct>& list) {
    json out = json::array();
    for (const UnmeshedProduct& p : list)
        out.push_back({{"expressId", p.express_id},
                       {"ifcType", p.ifc_type},
                       {"GlobalId", or_null(p.global_id)},
                       {"part", or_null(p.part)},
                       {"reason", p.reason}});
    return out;
}

} // namespace

// Builds the complete object in memory and then prints it. The order of the assignments here has
// no effect on the text, but the order of array rows is kept from the diagnostics.
std::string geometry_diagnostics_json(const GeometryDiagnostics& d, int indent) {
    // The default object keeps its keys in a sorted map, which gives the byte order readers rely
    // on.
    json out = json::object();
    out["schemaVersion"] = d.schema_version;
    out["totalCsgFailures"] = d.total_csg_failures;
    out["productsWithFailures"] = d.products_with_failures;
    out["hostsWithOpenings"] = d.hosts_with_openings;
    out["classification"] = {{"rectangular", d.classification.rectangular},
                             {"diagonal", d.classification.diagonal},
                             {"nonRectangular", d.classification.non_rectangular},
                             {"total", d.classification.total}};
    out["failuresByReason"] = reason_rows(d.failures_by_reason);
    out["silentNoOps"] = d.silent_no_ops;
    const auto& f = d.rect_fast;
    out["rectFast"] = {{"fired", f.fired},
                       {"openingsCut", f.openings_cut},
                       {"deferHostNotBox", f.defer_host_not_box},
                       {"deferNotThrough", f.defer_not_through},
                       {"deferOffFace", f.defer_off_face},
                       {"deferNearEdge", f.defer_near_edge},
                       {"deferNoOpenings", f.defer_no_openings},
                       {"deferTooManyOpenings", f.defer_too_many_openings}};
    json worst = json::array();
    for (const auto& h : d.worst_hosts) {
        json host = {{"productId", h.product_id},
                     {"ifcType", h.ifc_type},
                     {"openings", h.openings},
                     {"csgFailures", h.csg_failures}};
        // These three keys appear only when the host has the value, so a reader must test for the
        // key and not for null.
        if (h.first_failure_label) host["firstFailureLabel"] = *h.first_failure_label;
        if (h.bbox) host["bbox"] = {{"min", corner(h.bbox->min)}, {"max", corner(h.bbox->max)}};
        if (h.triangle_count) host["triangleCount"] = *h.triangle_count;
        worst.push_back(std::move(host));
    }
    out["worstHosts"] = std::move(worst);
    out["oversizedRefDrops"] = d.oversized_ref_drops;
    out["totalUnsupportedItems"] = d.total_unsupported_items;
    out["unsupportedItemsByType"] = reason_rows(d.unsupported_items_by_type);
    // The key is absent when no refusal was kept, while the total below is written in either case;
    // a total above zero can therefore appear without rows.
    if (!d.budget_refusals.empty()) {
        json rows = json::array();
        for (const auto& r : d.budget_refusals)
            rows.push_back({{"budget", r.budget},
                            {"limit", r.limit},
                            {"reached", r.reached},
                            {"sourceId", r.source_id},
                            {"productId", or_null(r.product_id)},
                            {"productType", or_null(r.product_type)},
                            {"GlobalId", or_null(r.global_id)}});
        out["budgetRefusals"] = std::move(rows);
    }
    out["totalBudgetRefusals"] = d.total_budget_refusals;
    // What the pipeline itself saw beside the routers' report.
    out["productsWithRefusedInput"] = d.products_with_refused_input;
    out["failedSessions"] = d.failed_sessions;
    out["unmeshedProducts"] = products(d.unmeshed_products);
    out["withheldMeshes"] = products(d.withheld_meshes);
    // The false argument leaves non-ASCII text as UTF-8 instead of escaping it. The replace
    // handler puts U+FFFD in place of invalid UTF-8, for example in a name taken from the model,
    // where the default handler would throw. A negative indent gives compact output on one line.
    return out.dump(indent, ' ', false, json::error_handler_t::replace);
}

} // namespace tessik::processing
