/*
 * Builds an axis-aligned box over the cartesian points of a STEP text in separate passes. The
 * first pass collects the ids that axis placements name as their first attribute; the next one
 * adds the points that carry such an id or lie far from the origin. The ids must be complete
 * before points are judged, since a placement may stand before or after its point in the text.
 */
#include "tessik/core/model_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/core/parser/scanner.hpp"

namespace tessik::core::model_bounds {

namespace {

// Calls `take(id, point)` for every IfcCartesianPoint whose coordinates read as three finite
// numbers.
template <class Take>
void for_each_point(std::string_view bytes, Take&& take) {
    parser::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity()) {
        if (!parser::equals_ignoring_ascii_case(e->keyword, "IFCCARTESIANPOINT")) continue;
        auto record = parser::StepRecord::parse(bytes.substr(e->start, e->end - e->start));
        if (!record) continue;
        auto p = record->point_at();
        if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2]))
            continue;
        take(e->id, *p);
    }
}

} // namespace

void PlacementBounds::add(const std::array<double, 3>& p) {
    for (std::size_t k = 0; k < 3; ++k) {
        min[k] = std::min(min[k], p[k]);
        max[k] = std::max(max[k], p[k]);
    }
    ++count;
}

PlacementBounds scan_placement_bounds(std::string_view bytes, double length_unit_scale) {
    // A NaN, infinite, zero or negative scale counts as 1, so the distance test below still has a
    // usable factor.
    const double scale =
        (std::isfinite(length_unit_scale) && length_unit_scale > 0.0) ? length_unit_scale : 1.0;

    std::unordered_set<std::uint32_t> locations;
    {
        parser::EntityScanner scanner(bytes);
        while (auto e = scanner.next_entity()) {
            if (!parser::equals_ignoring_ascii_case(e->keyword, "IFCAXIS2PLACEMENT3D")) continue;
            auto record = parser::StepRecord::parse(bytes.substr(e->start, e->end - e->start));
            if (!record) continue;
            if (auto location = record->ref_at(0)) locations.insert(*location);
        }
    }

    PlacementBounds bounds;
    for_each_point(bytes, [&](std::uint32_t id, const std::array<double, 3>& p) {
        // The scale serves this test only. With a scale of 0.001, a coordinate of 5000 is compared
        // as 5, but the box still receives 5000.
        const bool distant = std::abs(p[0] * scale) > DISTANT_COORDINATE ||
                             std::abs(p[1] * scale) > DISTANT_COORDINATE ||
                             std::abs(p[2] * scale) > DISTANT_COORDINATE;
        if (distant || locations.contains(id)) bounds.add(p);
    });
    // With no placement location and no distant point, every finite point counts instead. If there
    // is none of those either, the count stays 0.
    if (bounds.count == 0)
        for_each_point(bytes, [&](std::uint32_t, const std::array<double, 3>& p) { bounds.add(p); });
    return bounds;
}

} // namespace tessik::core::model_bounds
