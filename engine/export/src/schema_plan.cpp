/*
 * Decides how records of one type are carried from a source schema to a target schema, and
 * remembers the answer. `plan_for` first settles the type's new name, then rules out types that
 * become proxies or have no representation, and last compares the attribute lists of both schemas.
 * The order matters, since later tests use the renamed type and the first that fits wins.
 * `PlanCache::get` computes a plan once per keyword and schema pair.
 */
#include "schema_plan.hpp"

#include <algorithm>

#include "schema_rename.hpp"
#include "schema_unrepresented.hpp"

namespace tessik::exporter::schema_plan {
namespace {

// The shorter list is a prefix of the longer once IFC2X3's renamed attributes read as IFC4's.
bool prefix_agrees(std::string_view keyword, std::span<const std::string_view> a,
                   std::span<const std::string_view> b) {
    // When either list is empty nothing is compared and the answer is true.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (schema_renames::newer_name(keyword, a[i]) != schema_renames::newer_name(keyword, b[i]))
            return false;
    return true;
}

// Types whose replacement keeps the data under other positions, so values move by name.
constexpr std::string_view REMAPPED_ON_RENAME[] = {
    "IFCDOORTYPE", "IFCWINDOWTYPE", "IFCSTRUCTURALCURVEACTION", "IFCSTRUCTURALSURFACEACTION"};

// Any other label shares 3, which keeps each side of the cache index within 0 to 3.
std::size_t slot_of(std::string_view label) {
    if (label == "IFC2X3") return 0;
    if (label == "IFC4") return 1;
    if (label == "IFC4X3") return 2;
    return 3;
}

} // namespace

Plan plan_for(std::string_view keyword, std::string_view source, std::string_view target) {
    Plan plan;
    plan.target_type = schema_convert::rename_type(keyword, source, target);
    // The source list is looked up under the old keyword, the target list under this name.
    const std::string_view type = plan.target_type.value_or(keyword);
    if (schema_convert::should_skip_entity(type, target)) {
        plan.kind = PlanKind::Proxy;
        return plan;
    }
    std::optional<std::span<const std::string_view>> source_names;
    if (source == "IFC4" || source == "IFC2X3" || source == "IFC4X3")
        source_names = schema_convert::schema_attribute_names(source, keyword);
    if (!schema_unrepresented::has_representation(source == "IFC4X3" && source_names.has_value(),
                                                  type, target)) {
        plan.kind = PlanKind::Unrepresented;
        return plan;
    }
    if (target != "IFC4" && target != "IFC2X3" && target != "IFC4X3") return plan;
    const auto target_names = schema_convert::schema_attribute_names(target, type);
    // With either list unknown there is nothing to compare: the plan stays Keep, though
    // `target_type` may still rename the record.
    if (!source_names || !target_names) return plan;
    plan.source_names = *source_names;
    plan.target_names = *target_names;
    const std::size_t ns = source_names->size();
    const std::size_t nt = target_names->size();
    const bool agree = prefix_agrees(keyword, *source_names, *target_names);
    // Nine source names against the same first eight give Truncate with count 8; the reverse gives
    // Pad with count 9. Equal lengths pass both tests by.
    if (nt < ns && (nt == 0 || agree)) {
        plan.kind = PlanKind::Truncate;
        plan.target_count = nt;
        return plan;
    }
    if (ns < nt && (ns == 0 || agree)) {
        plan.kind = PlanKind::Pad;
        plan.target_count = nt;
        return plan;
    }
    if (type != keyword) {
        // Reached only when neither list simply extends the other, so even a type named here may
        // already have been cut or padded.
        if (std::ranges::find(REMAPPED_ON_RENAME, keyword) != std::end(REMAPPED_ON_RENAME) ||
            (target == "IFC2X3" && schema_mep::ifc2x3_type(keyword))) {
            plan.kind = PlanKind::Remap;
            return plan;
        }
    }
    // This type keeps its name, so the branch above misses it; a difference in its attribute names
    // still calls for moving values by name.
    if (keyword == "IFCGRIDPLACEMENT" && !std::ranges::equal(*source_names, *target_names)) {
        plan.kind = PlanKind::Remap;
        return plan;
    }
    return plan;
}

Plan PlanCache::get(std::string_view keyword, std::string_view source, std::string_view target) {
    // Source 2 and target 0 give map 8; the highest index is 3 * 4 + 3 = 15, the last of the 16
    // maps.
    Map& map = maps_[slot_of(source) * 4 + slot_of(target)];
    // The transparent hash lets a hit be found without building a string; a miss stores its own
    // copy of the keyword.
    if (auto hit = map.find(keyword); hit != map.end()) return hit->second;
    Plan plan = plan_for(keyword, source, target);
    map.emplace(std::string(keyword), plan);
    return plan;
}

std::size_t PlanCache::size() const {
    std::size_t n = 0;
    for (const Map& m : maps_) n += m.size();
    return n;
}

} // namespace tessik::exporter::schema_plan
