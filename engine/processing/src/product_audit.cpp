/*
 * Turns what went wrong while a product was evaluated into one text of reasons joined by "; ", and
 * keeps the verdicts in a map keyed by product. The mutex guards the map for both recording and
 * reading. Recording a product again replaces its earlier verdict.
 */
#include <string>

#include "execute.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/processing/side_records.hpp"

namespace tessik::processing {

void ProductGeometryAudit::record(
    std::uint32_t product, const ProducedElementMeshes& produced,
    const core::EntityDecoder& decoder,
    const std::unordered_map<std::string, std::uint64_t>& unsupported) {
    // Assembled before the lock, so recording jobs hold it only for the insertion.
    std::string problems;
    const auto add = [&](std::string_view reason) {
        if (!problems.empty()) problems += "; ";
        problems += reason;
    };
    if (!unsupported.empty())
        add("dropped representation items: " +
            geometry::router::format_unsupported_breakdown(unsupported));
    if (decoder.refused_records() != 0) add("refused geometry input");
    // A single non-empty failure list adds the reason once, and lists that are empty do not count.
    for (const auto& [id, failures] : produced.csg_failures)
        if (!failures.empty()) {
            add("CSG diagnostic/fallback");
            break;
        }
    if (produced.dropped_triangles != 0) add("degenerate triangles dropped");
    if (produced.meshes.empty()) add("no mesh output");
    AuditVerdict verdict;
    if (!problems.empty()) verdict.problems = std::move(problems);
    core::sync::Lock lock(mutex_);
    verdicts_.insert_or_assign(product, std::move(verdict));
}

std::map<std::uint32_t, AuditVerdict> ProductGeometryAudit::verdicts() const {
    // The copy is made under the lock, so later recordings do not change what the caller holds.
    core::sync::Lock lock(mutex_);
    return verdicts_;
}

} // namespace tessik::processing
