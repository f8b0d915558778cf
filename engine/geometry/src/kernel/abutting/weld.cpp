// The facing-plane weld. Per axis, every distinct plane coordinate of the parts becomes one record
// listing the parts with a +axis plane there (`pos`) and with a -axis plane there (`neg`). Each
// facing pair across a positive gap joins its two records; only a pair of records that nothing
// else joined is welded, and only when the lower coordinate carries nothing but +axis faces and
// the upper one nothing but -axis faces. Anything more tangled (three coordinates within 2^-16 of
// each other, a part thinner than the gap) is left alone: moving it could fold a part inside out.
#include "kernel/abutting/weld.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "union_find.hpp"

namespace tessik::geometry::kernel::abutting::weld {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

std::uint64_t bits(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

// The key of the IEEE total order: sorting by it orders -NaN < -inf < ... < -0 < +0 < ... < NaN.
std::int64_t total_order_key(double x) {
    const auto k = std::bit_cast<std::int64_t>(x);
    return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

void sort_by_value(std::vector<AxisPlane>& planes) {
    std::stable_sort(planes.begin(), planes.end(), [](const AxisPlane& a, const AxisPlane& b) {
        return total_order_key(a.value) < total_order_key(b.value);
    });
}

AxisPlane& plane_at(std::vector<AxisPlane>& list, double value) {
    for (AxisPlane& p : list)
        if (bits(p.value) == bits(value)) return p;
    list.push_back(AxisPlane{INF, INF, -INF, -INF, value});
    return list.back();
}

// One distinct plane coordinate on the current axis, across the parts of a group.
struct CoordFaces {
    std::vector<std::uint32_t> pos;
    std::vector<std::uint32_t> neg;
    std::vector<std::uint32_t> movers;
    double value = 0.0;
};

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

std::uint32_t record_at(std::vector<CoordFaces>& records, double value) {
    for (std::size_t r = 0; r < records.size(); ++r)
        if (bits(records[r].value) == bits(value)) return static_cast<std::uint32_t>(r);
    records.push_back(CoordFaces{{}, {}, {}, value});
    return static_cast<std::uint32_t>(records.size() - 1);
}

// Welds one axis; `touching` is set when two planes meet exactly.
bool weld_axis(std::span<WeldPart> parts, int axis, bool& touching) {
    std::vector<AxisPlanes> planes;
    planes.reserve(parts.size());
    for (const WeldPart& part : parts) planes.push_back(axis_planes(part.tris(), axis));

    std::vector<CoordFaces> records;
    // Record number of every plane, parallel to `planes`.
    std::vector<std::vector<std::uint32_t>> pos_record(parts.size()), neg_record(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto part = static_cast<std::uint32_t>(i);
        for (const AxisPlane& p : planes[i].pos) {
            const std::uint32_t r = record_at(records, p.value);
            records[r].pos.push_back(part);
            pos_record[i].push_back(r);
        }
        for (const AxisPlane& q : planes[i].neg) {
            const std::uint32_t r = record_at(records, q.value);
            records[r].neg.push_back(part);
            neg_record[i].push_back(r);
        }
    }

    UnionFind sets = UnionFind::with_elements(records.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = 0; j < parts.size(); ++j) {
            if (i == j) continue;
            for (std::size_t pi = 0; pi < planes[i].pos.size(); ++pi)
                for (std::size_t qj = 0; qj < planes[j].neg.size(); ++qj) {
                    const AxisPlane& p = planes[i].pos[pi];
                    const AxisPlane& q = planes[j].neg[qj];
                    if (!facing(p, q)) continue;
                    if (q.value == p.value) {
                        touching = true;
                        continue;
                    }
                    CoordFaces& upper = records[neg_record[j][qj]];
                    const auto mover = static_cast<std::uint32_t>(j);
                    if (!contains(upper.movers, mover)) upper.movers.push_back(mover);
                    sets.union_(pos_record[i][pi], neg_record[j][qj]);
                }
        }

    // Members of each set, by root.
    std::vector<std::vector<std::uint32_t>> members(records.size());
    for (std::size_t r = 0; r < records.size(); ++r)
        members[sets.find(static_cast<std::uint32_t>(r))].push_back(static_cast<std::uint32_t>(r));

    bool moved = false;
    for (const std::vector<std::uint32_t>& group : members) {
        if (group.size() != 2) continue;
        const bool first_lower = records[group[0]].value < records[group[1]].value;
        const CoordFaces& low = records[first_lower ? group[0] : group[1]];
        const CoordFaces& high = records[first_lower ? group[1] : group[0]];
        if (!(high.value - low.value <= MAX_GAP)) continue;
        if (!low.neg.empty() || !high.pos.empty() || low.pos.empty() || high.neg.empty()) continue;
        // A part whose -axis face lies above its own +axis face by less than the gap would be
        // turned inside out.
        const bool thin = std::any_of(high.neg.begin(), high.neg.end(),
                                      [&](std::uint32_t part) { return contains(low.pos, part); });
        if (thin) continue;
        const std::uint64_t from = bits(high.value);
        for (const std::uint32_t part : high.neg) {
            if (!contains(high.movers, part)) continue;
            for (Tri& t : parts[part].own())
                for (Point3& corner : t)
                    if (bits(corner[axis]) == from) {
                        corner[axis] = low.value;
                        moved = true;
                    }
        }
    }
    return moved;
}

} // namespace

AxisPlanes axis_planes(std::span<const Tri> triangles, int axis) {
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    AxisPlanes out;
    for (const Tri& t : triangles) {
        const Point3& a = t[0];
        const Point3& b = t[1];
        const Point3& c = t[2];
        if (bits(a[axis]) != bits(b[axis]) || bits(a[axis]) != bits(c[axis])) continue;
        const double o = (c[v] - a[v]) * (b[u] - a[u]) - (c[u] - a[u]) * (b[v] - a[v]);
        if (!(o > 0.0) && !(o < 0.0)) continue;
        AxisPlane& plane = plane_at(o > 0.0 ? out.pos : out.neg, a[axis]);
        for (const Point3* p : {&a, &b, &c}) {
            plane.min_u = std::fmin(plane.min_u, (*p)[u]);
            plane.max_u = std::fmax(plane.max_u, (*p)[u]);
            plane.min_v = std::fmin(plane.min_v, (*p)[v]);
            plane.max_v = std::fmax(plane.max_v, (*p)[v]);
        }
    }
    sort_by_value(out.pos);
    sort_by_value(out.neg);
    return out;
}

bool facing(const AxisPlane& up, const AxisPlane& down) {
    const double gap = down.value - up.value;
    return gap >= 0.0 && gap <= MAX_GAP && up.min_u < down.max_u && up.max_u > down.min_u &&
           up.min_v < down.max_v && up.max_v > down.min_v;
}

ComponentPlanes component_planes(std::span<const Tri> triangles) {
    return {axis_planes(triangles, 0), axis_planes(triangles, 1), axis_planes(triangles, 2)};
}

bool face_each_other(const ComponentPlanes& a, const ComponentPlanes& b) {
    for (int axis = 0; axis < 3; ++axis) {
        for (const AxisPlane& p : a[axis].pos)
            for (const AxisPlane& q : b[axis].neg)
                if (facing(p, q)) return true;
        for (const AxisPlane& p : b[axis].pos)
            for (const AxisPlane& q : a[axis].neg)
                if (facing(p, q)) return true;
    }
    return false;
}

bool face_each_other(std::span<const Tri> a, std::span<const Tri> b) {
    return face_each_other(component_planes(a), component_planes(b));
}

Soup& WeldPart::own() {
    if (!owned_) owned_ = *borrowed_;
    return *owned_;
}

Soup WeldPart::take() && {
    return owned_ ? std::move(*owned_) : *borrowed_;
}

bool weld_facing_planes(std::span<WeldPart> parts) {
    bool moved = false;
    bool touching = false;
    for (int axis = 0; axis < 3; ++axis) moved = weld_axis(parts, axis, touching) || moved;
    return moved || touching;
}

} // namespace tessik::geometry::kernel::abutting::weld
