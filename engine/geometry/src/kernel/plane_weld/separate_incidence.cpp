/*
 * Decides whether one host face is cut off from a set of others, by a depth-first walk from face
 * to face through shared corners. The corner map and the edge index are built on first use and
 * serve later calls, and the last finished answer is cached. Work is charged to the incidence
 * budget as it goes, so an empty result means undecided and must not be read as a no.
 */
#include "kernel/plane_weld/separate_incidence.hpp"

#include <algorithm>

#include "invariant.hpp"
#include "tessik/geometry/kernel/budget/incidence_work.hpp"

namespace tessik::geometry::kernel::plane_weld::separate_incidence {

std::uint8_t checked_band(const Tri& triangle, const selection::Face& face) {
    if (budget::incidence_work::spend(3)) return NO_ANSWER;
    for (const Point3& v : triangle)
        if (!face.in_band(v)) return OUTSIDE;
    return INSIDE;
}

const finite::Edges* Guard::host_edges() {
    if (!edges_) {
        edges_ = finite::Edges::create(host_);
        if (!edges_) return nullptr;
    }
    return &*edges_;
}

std::optional<bool> Guard::closed_edge_incidence() {
    const finite::Edges* edges = host_edges();
    if (!edges) return std::nullopt;
    return edges->closed;
}

std::optional<bool> Guard::separate(std::uint32_t seed, std::span<const std::uint32_t> others) {
    using budget::incidence_work::spend;
    if (spend(others.size())) return std::nullopt;
    // The comparison follows order, so the same faces listed differently miss the cache and are
    // merely walked again.
    if (cache_ && cache_->seed == seed && std::ranges::equal(cache_->others, others))
        return !cache_->reached;
    const auto face_at = [&](std::uint32_t i) -> const selection::Face* {
        if (i < faces_.size()) return &faces_[i];
        invariant_broken("internal error: face number out of bounds");
        return nullptr;
    };
    if (!face_at(seed)) return std::nullopt;
    for (const std::uint32_t o : others)
        if (!face_at(o)) return std::nullopt;
    if (!adjacency_) {
        // Filled in a local and moved over only when complete: a partial map would hide
        // neighbours, and `at` in the walk would throw on a corner it lacks.
        std::unordered_map<RawKey, std::vector<std::uint32_t>, RawKeyHash> built;
        for (std::uint32_t f = 0; f < faces_.size(); ++f)
            for (const Point3& corner : faces_[f].triangle) {
                if (spend(1)) return std::nullopt;
                built[canonical_bits(corner)].push_back(f);
            }
        adjacency_ = std::move(built);
    }
    other_set_.clear();
    for (const std::uint32_t o : others) {
        if (spend(1)) return std::nullopt;
        other_set_.insert(o);
    }
    // A neighbour joins the walk when it lies within the band of the seed or of one of the
    // others; an undecided band test gives no answer.
    const auto in_some_band = [&](const Tri& t) -> std::optional<bool> {
        const std::uint8_t first = checked_band(t, faces_[seed]);
        if (first == NO_ANSWER) return std::nullopt;
        if (first == INSIDE) return true;
        for (const std::uint32_t o : others) {
            const std::uint8_t b = checked_band(t, faces_[o]);
            if (b == NO_ANSWER) return std::nullopt;
            if (b == INSIDE) return true;
        }
        return false;
    };
    // The seed is marked before the walk, so naming it in `others` too does not count as reaching
    // it.
    visited_faces_.clear();
    visited_faces_.insert(seed);
    visited_corners_.clear();
    stack_.assign(1, seed);
    bool reached = false;
    // With seed 0 and others {5}, a face 3 that touches both and lies in a band is pushed, and
    // popping it finds 5: the answer is false. Were 3 outside the bands, the stack would run empty
    // and the answer would be true.
    while (!stack_.empty() && !reached) {
        const std::uint32_t f = stack_.back();
        stack_.pop_back();
        for (const Point3& corner : faces_[f].triangle) {
            if (spend(1)) return std::nullopt;
            const RawKey key = canonical_bits(corner);
            // A corner's faces were all looked at on its first visit, so a second visit could add
            // nothing.
            if (!visited_corners_.insert(key).second) continue;
            for (const std::uint32_t g : adjacency_->at(key)) {
                if (spend(1)) return std::nullopt;
                if (!visited_faces_.insert(g).second) continue;
                if (other_set_.contains(g)) {
                    reached = true;
                    break;
                }
                const std::optional<bool> in_band = in_some_band(faces_[g].triangle);
                if (!in_band) return std::nullopt;
                if (*in_band) stack_.push_back(g);
            }
            if (reached) break;
        }
    }
    // A tripped walk returns before this point, so the cache holds finished answers only.
    if (!cache_) cache_.emplace();
    cache_->others.assign(others.begin(), others.end());
    cache_->seed = seed;
    cache_->reached = reached;
    return !reached;
}

} // namespace tessik::geometry::kernel::plane_weld::separate_incidence
