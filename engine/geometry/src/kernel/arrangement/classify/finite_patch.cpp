#include "tessik/geometry/kernel/arrangement/classify/finite_patch.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/near_band.hpp"
#include "tessik/geometry/kernel/predicates.hpp"

namespace tessik::geometry::kernel::arrangement::classify::finite_patch {

namespace {

// One triangle, two, or more than two (`more`).
struct Uses {
    std::uint32_t first = 0;
    std::optional<std::uint32_t> second;
    bool more = false;
};

} // namespace

AdjacentFaces adjacent_faces(std::span<const Tri> triangles) {
    std::unordered_map<EdgeKey, Uses, EdgeKeyHash> uses;
    const auto key = [&](std::size_t t, int e) {
        return edge_key(triangles[t][e], triangles[t][(e + 1) % 3]);
    };
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const auto id = static_cast<std::uint32_t>(t);
            auto [it, inserted] = uses.try_emplace(key(t, e), Uses{id, std::nullopt, false});
            if (inserted) continue;
            if (!it->second.second)
                it->second.second = id;
            else
                it->second.more = true;
        }
    AdjacentFaces faces(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const Uses& u = uses.at(key(t, e));
            if (u.more || !u.second || u.first == *u.second) continue;
            faces[t][e] = u.first == t ? *u.second : u.first;
        }
    return faces;
}

bool pair_contains(std::span<const ImplicitPoint> cell, const Tri& a, const Tri& b, std::uint8_t k,
                   std::uint8_t axis) {
    const Point3& e0 = a[k];
    const Point3& e1 = a[(k + 1) % 3];
    if (e0 == e1) return false;
    const Point3& apex = a[(k + 2) % 3];
    const auto shares = [&](const Point3& p) { return p == b[0] || p == b[1] || p == b[2]; };
    if (!shares(e0) || !shares(e1)) return false;
    const Point3* other = nullptr;
    for (const Point3& p : b)
        if (p != e0 && p != e1) {
            other = &p;
            break;
        }
    if (!other) return false;
    const Point3& bp = *other;
    using predicates::orient2d;
    const Sign o = orient2d(apex, e0, bp, axis);
    if (o == Sign::Zero) return false;
    const Point3* quad[4] = {&apex, &e0, &bp, &e1};
    for (int i = 1; i < 4; ++i) {
        if (budget::tripped()) return false;
        if (orient2d(*quad[i], *quad[(i + 1) % 4], *quad[(i + 2) % 4], axis) != o) return false;
    }
    const Sign outside = flip(o);
    for (const ImplicitPoint& x : cell) {
        if (budget::tripped()) return false;
        for (int i = 0; i < 4; ++i) {
            const ImplicitPoint s = Explicit{*quad[i]}, t = Explicit{*quad[(i + 1) % 4]};
            if (predicates::orient2d_any(s, t, x, axis) == outside) return false;
        }
    }
    return true;
}

const AdjacentFaces& AdjacentFacesCache::get(std::span<const Tri> triangles) {
    if (faces_) return *faces_;
    if (filling_) {
        std::fputs("internal error: adjacency cache filled while it is being filled\n", stderr);
        std::abort();
    }
    filling_ = true;
    faces_ = adjacent_faces(triangles);
    filling_ = false;
    return *faces_;
}

} // namespace tessik::geometry::kernel::arrangement::classify::finite_patch
