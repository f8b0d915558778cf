/*
 * Cuts and unites planar profiles by turning rings into paths with a chosen direction, passing
 * them to overlay::overlay and converting the shapes it returns back into profiles. Direction
 * matters on the way in, since non-zero filling adds up signed windings, and it is set again on
 * the way out. Both subtractions keep one piece but count them before the rest are dropped, so a
 * caller can tell that the cut fell apart. No state is kept between calls.
 */
#include "bool2d/bool2d.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "bool2d/overlay.hpp"

namespace tessik::geometry::bool2d {

namespace {

constexpr const char* EMPTY_RESULT = "Boolean operation resulted in empty geometry";
constexpr const char* NO_CONTOURS = "Selected shape has no contours";

Error invalid(const char* message) {
    return Error(Error::InvalidProfile{message});
}

std::vector<Ring> with_three_points(std::span<const Ring> rings) {
    std::vector<Ring> kept;
    for (const Ring& ring : rings)
        if (ring.size() >= 3) kept.push_back(ring);
    return kept;
}

} // namespace

double signed_area(std::span<const Vec2d> ring) {
    const std::size_t n = ring.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2d& a = ring[i];
        // The modulo adds the closing edge from the last point to the first. The square (0,0),
        // (1,0), (1,1), (0,1) sums to 2 and returns 1; in reverse order it returns -1.
        const Vec2d& b = ring[(i + 1) % n];
        sum += a.x * b.y - b.x * a.y;
    }
    return 0.5 * sum;
}

bool degenerate(std::span<const Vec2d> ring) {
    // A NaN area compares false here, so such a ring does not count as degenerate.
    return ring.size() < 3 || std::fabs(signed_area(ring)) <= DEGENERATE_AREA;
}

Ring ensure_ccw(std::span<const Vec2d> ring) {
    Ring out(ring.begin(), ring.end());
    // Reversing also changes the starting point: the old last point comes first. A ring of zero
    // area keeps its order.
    if (out.size() >= 3 && signed_area(out) < 0.0) std::reverse(out.begin(), out.end());
    return out;
}

Ring ensure_cw(std::span<const Vec2d> ring) {
    Ring out(ring.begin(), ring.end());
    if (out.size() >= 3 && signed_area(out) > 0.0) std::reverse(out.begin(), out.end());
    return out;
}

// One shared direction keeps overlapping rings from cancelling under non-zero filling: two
// counter-clockwise rings wind to 2, opposite ones to 0, which would read as uncovered.
std::vector<Ring> ccw_paths(std::span<const Ring> rings) {
    std::vector<Ring> paths;
    paths.reserve(rings.size());
    for (const Ring& ring : rings) paths.push_back(ensure_ccw(ring));
    return paths;
}

std::vector<Ring> profile_to_paths(const Profile2D& profile) {
    std::vector<Ring> paths;
    paths.reserve(1 + profile.holes.size());
    paths.push_back(ensure_ccw(profile.outer));
    // Opposite to the outer ring, so that inside a hole the winding is 1 - 1 = 0 and non-zero
    // filling leaves it open.
    for (const Ring& hole : profile.holes) paths.push_back(ensure_cw(hole));
    return paths;
}

std::size_t piece_count(std::span<const Shape> shapes) {
    // Area is not tested, so a sliver with three points still counts as a piece.
    return std::size_t(std::ranges::count_if(
        shapes, [](const Shape& s) { return !s.empty() && s.front().size() >= 3; }));
}

Result<Profile2D> shapes_to_profile(std::span<const Shape> shapes) {
    if (shapes.empty()) return std::unexpected(invalid(EMPTY_RESULT));
    // Index 0 stands when no shape has a positive area, so a flat first shape is still returned as
    // the profile, and an empty one leads to the NO_CONTOURS error.
    std::size_t chosen = 0;
    double best = 0.0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (shapes[i].empty()) continue;
        // A NaN area compares false and never wins.
        const double a = std::fabs(signed_area(shapes[i].front()));
        // Strictly greater, so the earlier of two equal shapes wins.
        if (a > best) {
            best = a;
            chosen = i;
        }
    }
    const Shape& shape = shapes[chosen];
    if (shape.empty()) return std::unexpected(invalid(NO_CONTOURS));
    Profile2D profile;
    profile.outer = ensure_ccw(shape.front());
    for (std::size_t r = 1; r < shape.size(); ++r)
        if (!degenerate(shape[r])) profile.holes.push_back(ensure_cw(shape[r]));
    return profile;
}

std::vector<Profile2D> union_contours_to_shapes(std::span<const Ring> rings) {
    const std::vector<Ring> subject = ccw_paths(with_three_points(rings));
    if (subject.empty()) return {};
    const auto shapes = overlay::overlay(subject, {}, overlay::Rule::Union, overlay::Fill::NonZero);
    std::vector<Profile2D> profiles;
    // A failed overlay gives the same empty list as input without a usable ring; callers cannot
    // tell them apart.
    if (!shapes) return profiles;
    for (const Shape& shape : *shapes) {
        if (shape.empty() || shape.front().empty() || degenerate(shape.front())) continue;
        Profile2D& profile = profiles.emplace_back();
        profile.outer = ensure_ccw(shape.front());
        for (std::size_t r = 1; r < shape.size(); ++r)
            if (!shape[r].empty() && !degenerate(shape[r]))
                profile.holes.push_back(ensure_cw(shape[r]));
    }
    return profiles;
}

Result<CountedProfile> subtract_multiple_2d_counted(const Profile2D& profile,
                                                    std::span<const Ring> openings) {
    const std::vector<Ring> kept = with_three_points(openings);
    // With nothing to cut, the profile is returned as given, without setting its ring directions
    // or dropping degenerate holes.
    if (kept.empty()) return CountedProfile{profile, 1};
    const auto shapes = overlay::overlay(profile_to_paths(profile), ccw_paths(kept),
                                         overlay::Rule::Difference, overlay::Fill::NonZero);
    // A failed overlay has no result to offer: it is refused as a cut that left nothing.
    if (!shapes) return std::unexpected(invalid(EMPTY_RESULT));
    const std::size_t pieces = piece_count(*shapes);
    auto largest = shapes_to_profile(*shapes);
    if (!largest) return std::unexpected(std::move(largest.error()));
    return CountedProfile{std::move(*largest), pieces};
}

Result<StagedProfile> subtract_staged_2d_counted(const Profile2D& profile,
                                                 std::span<const Ring> openings) {
    const std::vector<Ring> kept = with_three_points(openings);
    if (kept.empty()) return StagedProfile{profile, 1, {}};
    // Even-odd filling counts crossings and ignores direction, so the openings go in as they are.
    // The same 2 x 2 opening listed twice inside a 10 x 10 profile covers its area an even number
    // of times: this stage leaves all 100 units of area and one piece.
    const auto cut = overlay::overlay(profile_to_paths(profile), kept, overlay::Rule::Difference,
                                      overlay::Fill::EvenOdd);
    if (!cut) return std::unexpected(invalid(EMPTY_RESULT));
    const std::size_t pieces = piece_count(*cut);
    auto main = shapes_to_profile(*cut);
    if (!main) return std::unexpected(std::move(main.error()));
    const std::vector<Ring> all = ccw_paths(openings);
    // Only the kept piece is tested, and with non-zero filling, so doubled openings now count as
    // covering: in the example above, the 2 x 2 square comes back. This has to read `main` before
    // it is moved into the result below.
    const auto still = overlay::overlay(profile_to_paths(*main), all, overlay::Rule::Intersection,
                                        overlay::Fill::NonZero);
    if (!still) return std::unexpected(invalid(EMPTY_RESULT));
    StagedProfile staged{std::move(*main), pieces, {}};
    // No shapes here means that the openings cover nothing more, which is a success with an empty
    // list, whereas an empty first stage is an error. Passing the shapes one at a time keeps each
    // of them, where a single call would return just the largest.
    for (const Shape& shape : *still) {
        auto covered = shapes_to_profile(std::span<const Shape>(&shape, 1));
        if (!covered) return std::unexpected(std::move(covered.error()));
        staged.covered.push_back(std::move(*covered));
    }
    return staged;
}

} // namespace tessik::geometry::bool2d
