// Non-fatal notes from building one item's mesh: face types skipped as unmeshable, and whether some
// curve sampling was cut off at its cap. An item built in several steps merges the notes of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessik/core/generated/schema.hpp"

namespace tessik::geometry::construction::reports {

// Parts of an item that were left out, counted by what they are and why ("IfcTriangulatedFaceSet
// triangle (index below 1)").
struct DroppedParts {
    std::string what;
    std::uint64_t count = 0;
    bool operator==(const DroppedParts&) const = default;
};

// Adds `count` to the entry named `what`, or appends one.
void add_dropped(std::vector<DroppedParts>& list, std::string_view what, std::uint64_t count);

struct ConstructionReports {
    // Without duplicates, in first-reported order.
    std::vector<core::IfcType> refused_types;
    // Ascending without duplicates once merged; diagnostic capture leaves it empty.
    std::vector<std::uint32_t> values;
    // A curve sampling hit its budget cap.
    bool capped = false;
    // One entry per name, in first-reported order.
    std::vector<DroppedParts> dropped;

    bool empty() const {
        return refused_types.empty() && dropped.empty() && values.empty() && !capped;
    }
    void merge(ConstructionReports other);

    bool operator==(const ConstructionReports&) const = default;
};

// Named types are equal when they are the same type; unknown types when their 32-bit ids and
// upper-case names are equal.
bool same_type(const core::IfcType& a, const core::IfcType& b);

} // namespace tessik::geometry::construction::reports

namespace tessik::geometry::construction {
using reports::ConstructionReports;
}
