// Guard against separate incidence in the subtracting weld. It answers two questions: is the host a
// closed edge manifold, and can a host face reach a given set of other host faces through faces
// inside the weld band. Each walk draws on the incidence work budget; when that trips the answer is
// absent, never guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/plane_weld/finite.hpp"
#include "kernel/plane_weld/selection.hpp"

namespace tessik::geometry::kernel::plane_weld::separate_incidence {

inline constexpr std::uint8_t OUTSIDE = 0;
inline constexpr std::uint8_t INSIDE = 1;
inline constexpr std::uint8_t NO_ANSWER = 2;

// After 3 units of incidence work: INSIDE when all three corners of the triangle lie within the
// face's weld band, OUTSIDE when one does not (a NaN does not), NO_ANSWER when the incidence work
// limit is reached (the triangle is then not examined).
std::uint8_t checked_band(const Tri& triangle, const selection::Face& face);

// The last answer of `Guard::separate`, kept for a repeated question. It stands outside the guard:
// inside the still incomplete class, clang takes a nested struct with default member initialisers
// as not default-constructible, and `std::optional::emplace()` of it would not compile.
struct SeparateAnswer {
    std::vector<std::uint32_t> others;
    std::uint32_t seed = 0;
    bool reached = false;
};

// One per promotion pass, borrowing the pass's faces and host. Its indexes are built on first
// need; a budget trip while building leaves them absent, so a later call may try again.
class Guard {
public:
    Guard(std::span<const selection::Face> faces, std::span<const Tri> host)
        : faces_(faces), host_(host) {}

    // The host is a closed, consistently oriented edge manifold; none when the budget trips.
    std::optional<bool> closed_edge_incidence();
    // The finite edge index of the host; none when the budget trips.
    const finite::Edges* host_edges();

    // True when no face of `others` is reachable from the seed face through shared corners,
    // walking only faces that lie within the weld band of the seed or of one of the others (a
    // face of `others` connects as soon as it is reached). None when the budget trips.
    std::optional<bool> separate(std::uint32_t seed, std::span<const std::uint32_t> others);

private:
    std::span<const selection::Face> faces_;
    std::span<const Tri> host_;
    std::optional<finite::Edges> edges_;
    std::optional<SeparateAnswer> cache_;
    std::optional<std::unordered_map<RawKey, std::vector<std::uint32_t>, RawKeyHash>> adjacency_;
    // The walk's working sets, kept between calls so that a pass allocates them once.
    std::unordered_set<std::uint32_t> other_set_;
    std::unordered_set<std::uint32_t> visited_faces_;
    std::unordered_set<RawKey, RawKeyHash> visited_corners_;
    std::vector<std::uint32_t> stack_;
};

} // namespace tessik::geometry::kernel::plane_weld::separate_incidence
