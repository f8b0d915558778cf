/*
 * Combines the notes of separate build steps so that repeats collapse: counts add up under one
 * name, types are listed once, and values end up as a sorted set.
 */
#include "construction/reports.hpp"

#include <algorithm>

namespace tessik::geometry::construction::reports {

bool same_type(const core::IfcType& a, const core::IfcType& b) {
    if (a.is_unknown() != b.is_unknown()) return false;
    if (!a.is_unknown()) return a.variant() == b.variant();
    return a.id() == b.id() && a.as_str() == b.as_str();
}

void add_dropped(std::vector<DroppedParts>& list, std::string_view what, std::uint64_t count) {
    if (count == 0) return;
    for (DroppedParts& entry : list)
        if (entry.what == what) {
            entry.count += count;
            return;
        }
    list.push_back({std::string(what), count});
}

void ConstructionReports::merge(ConstructionReports other) {
    capped = capped || other.capped;
    for (const DroppedParts& entry : other.dropped) add_dropped(dropped, entry.what, entry.count);
    for (core::IfcType& type : other.refused_types) {
        // The scan also sees types appended earlier in this loop, so a duplicate inside other is
        // dropped too.
        const bool listed = std::any_of(refused_types.begin(), refused_types.end(),
                                        [&](const core::IfcType& t) { return same_type(t, type); });
        if (!listed) refused_types.push_back(std::move(type));
    }
    values.insert(values.end(), other.values.begin(), other.values.end());
    // std::unique removes only neighbouring repeats, hence the sort: {5, 2} merged with {2, 9}
    // becomes {2, 5, 9}.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace tessik::geometry::construction::reports
