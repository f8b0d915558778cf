// Booleans of planar profiles: opening footprints cut out of an extrusion profile, and the
// footprints of coaxial openings united, in the profile's plane instead of on meshes. Results are
// normalised here whatever the clipping library gives: outer rings counter-clockwise, holes
// clockwise, degenerate rings (fewer than 3 points, or |area| <= 1e-10) left out.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tessik/geometry/error.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/vec.hpp"

namespace tessik::geometry::bool2d {

// Implicitly closed: the last point connects back to the first, which is not stored twice.
using Ring = std::vector<Vec2d>;
// A result shape: its outer ring, then its holes.
using Shape = std::vector<Ring>;

// Rings whose |signed area| is at most this count as having no area.
inline constexpr double DEGENERATE_AREA = 1e-10;

// Shoelace area, counter-clockwise positive, summed from +0.0 in ring order; 0 below 3 points.
double signed_area(std::span<const Vec2d> ring);
// Fewer than 3 points, or |signed area| <= DEGENERATE_AREA.
bool degenerate(std::span<const Vec2d> ring);

// Copies, fully reversed when the ring has at least 3 points and the wrong turning sense.
Ring ensure_ccw(std::span<const Vec2d> ring);
Ring ensure_cw(std::span<const Vec2d> ring);
std::vector<Ring> ccw_paths(std::span<const Ring> rings);
// The outer ring counter-clockwise, then every hole (unfiltered) clockwise.
std::vector<Ring> profile_to_paths(const Profile2D& profile);

// Shapes holding a first ring of at least 3 points.
std::size_t piece_count(std::span<const Shape> shapes);

// The shape whose first ring has the largest area (the first of equal ones) as a profile, its
// degenerate holes dropped. Fails with InvalidProfile "Boolean operation resulted in empty
// geometry" when there is no shape, "Selected shape has no contours" when the chosen one is empty.
Result<Profile2D> shapes_to_profile(std::span<const Shape> shapes);

// The union of the rings (non-zero winding), one profile per non-degenerate piece in the
// library's order; empty when no ring has 3 points. Never fails.
std::vector<Profile2D> union_contours_to_shapes(std::span<const Ring> rings);

struct CountedProfile {
    Profile2D profile;
    // How many pieces the cut left; callers take the profile only when it is 1.
    std::size_t pieces = 0;
};

// The profile minus the union of the openings (non-zero winding): the largest piece and the
// piece count. Openings of fewer than 3 points are skipped; with none left, the profile, count 1.
Result<CountedProfile> subtract_multiple_2d_counted(const Profile2D& profile,
                                                    std::span<const Ring> openings);

struct StagedProfile {
    Profile2D profile;
    std::size_t pieces = 0;
    // The parts of `profile` that the openings still cover, one profile per shape.
    std::vector<Profile2D> covered;
};

// Two stages: the profile minus the openings read even-odd (where an even number of openings
// overlap, the profile stays), then what of that result the openings cover (non-zero). The
// count is the first stage's.
Result<StagedProfile> subtract_staged_2d_counted(const Profile2D& profile,
                                                 std::span<const Ring> openings);

} // namespace tessik::geometry::bool2d
