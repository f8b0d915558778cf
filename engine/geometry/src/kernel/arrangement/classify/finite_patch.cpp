#include "tessik/geometry/kernel/arrangement/classify/finite_patch.hpp"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "tessik/geometry/kernel/near_band.hpp"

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
