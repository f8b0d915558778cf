// The merge of abutting cutters. Cutters of one subtraction that abut face to face (a row of
// window openings, a door split into leaf and frame) leave a seam of coincident opposite faces
// that the subtraction would otherwise have to resolve on every host face it crosses. Merging
// them first turns the seam into an interior the union drops. The union is trusted only when it
// is conforming, strictly closed and keeps its parts' volume; otherwise the cutters go on as they
// came, which is always a correct (if slower) input for the subtraction.
#include "kernel/abutting.hpp"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "exact_topology.hpp"
#include "kernel/abutting/weld.hpp"
#include "kernel/arrangement/boolean.hpp"
#include "kernel/signed_volume.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "union_find.hpp"

namespace tessik::geometry::kernel::abutting {

namespace {

using Box = signed_volume::detail::Box;

Box box_of(const Soup& soup) {
    Box box;
    for (const Tri& t : soup) box.add(t);
    return box;
}

// Boxes within 2^-16 of each other on every axis (an inverted box meets nothing).
bool boxes_near(const Box& a, const Box& b) {
    for (int k = 0; k < 3; ++k)
        if (!(b.max[k] >= a.min[k] - weld::MAX_GAP && a.max[k] >= b.min[k] - weld::MAX_GAP))
            return false;
    return true;
}

// The union of the welded parts when it can stand in for them; the work it does is not charged
// to the caller.
std::optional<Soup> trusted_union(const std::vector<Soup>& welded) {
    const budget::CounterSnapshot saved = budget::snapshot_counters();
    arrangement::boolean::SoupResult united = arrangement::boolean::union_all(welded);
    const bool tripped = budget::tripped();
    budget::restore_counters(saved);
    if (tripped || !united.conforming) return std::nullopt;
    if (!exact_topology::strict_closed(united.tris)) return std::nullopt;
    const Point3 c = signed_volume::aabb_centre(united.tris).value_or(Point3{0.0, 0.0, 0.0});
    const double l = signed_volume::signed_volume6_about(united.tris, c);
    double m = 0.0;
    for (const Soup& part : welded) m += signed_volume::signed_volume6_about(part, c);
    // A NaN on either side does not agree.
    if (!(std::fabs(l - m) <= std::fabs(m) * 1e-9)) return std::nullopt;
    return std::move(united.tris);
}

} // namespace

std::vector<Soup> merge_abutting_components(std::vector<Soup> components) {
    const std::size_t n = components.size();
    if (n < 2) return components;

    std::vector<Box> boxes;
    std::vector<weld::ComponentPlanes> planes;
    boxes.reserve(n);
    planes.reserve(n);
    for (const Soup& c : components) {
        boxes.push_back(box_of(c));
        planes.push_back(weld::component_planes(c));
    }

    UnionFind sets = UnionFind::with_elements(n);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = k + 1; j < n; ++j)
            if (boxes_near(boxes[k], boxes[j]) && weld::face_each_other(planes[k], planes[j])) {
                sets.union_(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(j));
                any = true;
            }
    if (!any) return components;

    std::vector<std::vector<std::uint32_t>> groups(n);
    for (std::uint32_t i = 0; i < n; ++i) groups[sets.find(i)].push_back(i);

    std::vector<bool> removed(n, false);
    std::vector<bool> consumed(n, false);
    for (const std::vector<std::uint32_t>& members : groups) {
        if (members.size() < 2) continue;
        bool fresh = true;
        for (const std::uint32_t m : members) fresh = fresh && !consumed[m];
        assert(fresh && "a component is in one group");
        if (!fresh) continue;
        for (const std::uint32_t m : members) consumed[m] = true;

        std::vector<weld::WeldPart> parts;
        parts.reserve(members.size());
        for (const std::uint32_t m : members) parts.emplace_back(components[m]);
        if (!weld::weld_facing_planes(parts)) continue;

        std::vector<Soup> welded;
        welded.reserve(parts.size());
        for (weld::WeldPart& p : parts) welded.push_back(std::move(p).take());
        std::optional<Soup> united = trusted_union(welded);
        if (!united) continue;
        components[members.front()] = std::move(*united);
        for (std::size_t i = 1; i < members.size(); ++i) removed[members[i]] = true;
    }

    std::vector<Soup> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!removed[i]) out.push_back(std::move(components[i]));
    return out;
}

} // namespace tessik::geometry::kernel::abutting
