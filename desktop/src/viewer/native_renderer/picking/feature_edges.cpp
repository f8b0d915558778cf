/*
 * Computes one byte per triangle whose low three bits say which of its edges stand out: open
 * borders, creases, and edges shared by three or more faces. A first pass over the triangles
 * gathers face counts and normals per edge in a hash table, and a second looks each edge up again
 * to set the bits. The second pass needs the finished table, since an edge's status depends on all
 * its faces.
 */
#include "viewer/native_renderer/picking/feature_edges.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace quovix::native_renderer {

namespace {

// The slot is part of the identity, so faces in different slots do not count as neighbours even
// when they share both vertices.
struct EdgeKey {
    std::uint32_t slot;
    std::uint32_t low;
    std::uint32_t high;
    bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const {
        // A multiply-xorshift mix of the three words.
        std::uint64_t h = (std::uint64_t(k.low) << 32 | k.high) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (std::uint64_t(k.slot) * 0xC2B2AE3D27D4EB4Full);
        h *= 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Neighbouring faces usually run along a shared edge in opposite directions; sorting the ends
// makes 7-3 and 3-7 one key.
EdgeKey key(std::uint32_t slot, std::uint32_t a, std::uint32_t b) {
    return a < b ? EdgeKey{slot, a, b} : EdgeKey{slot, b, a};
}

} // namespace

std::vector<std::uint8_t> feature_edge_masks(std::span<const std::array<float, 3>> positions,
                                             std::span<const std::uint32_t> indices,
                                             std::span<const std::uint32_t> slots) {
    const std::size_t n = indices.size() / 3;
    // Triangles beyond the end of `slots` are treated as slot 0.
    auto slot_of = [&](std::size_t t) { return t < slots.size() ? slots[t] : 0u; };
    std::unordered_map<EdgeKey, Adjacent, EdgeKeyHash> table;
    if (indices.size() > 2) {
        table.reserve(indices.size());
        for (std::size_t t = 0; t < n; ++t) {
            const std::uint32_t i[3] = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
            if (i[0] >= positions.size() || i[1] >= positions.size() || i[2] >= positions.size())
                continue;
            const auto& p0 = positions[i[0]];
            const auto& p1 = positions[i[1]];
            const auto& p2 = positions[i[2]];
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const std::array<float, 3> c = {e1[1] * e2[2] - e1[2] * e2[1],
                                            e1[2] * e2[0] - e1[0] * e2[2],
                                            e1[0] * e2[1] - e1[1] * e2[0]};
            const float length2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            // Written as a negated comparison so that a NaN length is skipped as well.
            if (!(length2 > std::numeric_limits<float>::epsilon())) continue; // degenerate
            const float inv = 1.0f / std::sqrt(length2);
            const std::array<float, 3> u = {c[0] * inv, c[1] * inv, c[2] * inv};
            for (int e = 0; e < 3; ++e) {
                const auto [it, fresh] =
                    table.try_emplace(key(slot_of(t), i[e], i[(e + 1) % 3]), Adjacent{u, 1, false});
                if (fresh) continue;
                Adjacent& a = it->second;
                if (a.faces < 255) a.faces += 1;
                // Later faces are compared with the first one's normal, and the absolute value
                // makes flipped winding count as flat.
                const float cosine = u[0] * a.normal[0] + u[1] * a.normal[1] + u[2] * a.normal[2];
                if (std::fabs(cosine) < CREASE_COSINE) a.crease = true;
            }
        }
    }
    std::vector<std::uint8_t> masks(n, 0);
    if (table.empty()) return masks;
    for (std::size_t t = 0; t < n; ++t) {
        for (int e = 0; e < 3; ++e) {
            const auto it =
                table.find(key(slot_of(t), indices[3 * t + e], indices[3 * t + (e + 1) % 3]));
            if (it == table.end()) continue;
            const Adjacent& a = it->second;
            // Bit e is the edge from corner e to the next, so marking edges 0 and 2 gives 1 + 4 =
            // 5.
            if (a.faces == 1 || a.faces >= 3 || a.crease) masks[t] |= std::uint8_t(1u << e);
        }
    }
    return masks;
}

} // namespace quovix::native_renderer
