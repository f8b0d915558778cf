// The exact pieces of the contact-stability test: the tolerance body and whether a contact point
// of a triangle with an axis plane escapes it when a corner moves. Rationals throughout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/near_band.hpp"
#include "kernel/rational.hpp"

namespace tessik::geometry::kernel::plane_weld::contact_stability {

using rational::ExactPoint;

// The exact tolerance body: the weld box of half-extents 2^-22 x scale and the absolute floor
// 2^-13, the same as the directional tolerance of near_band::tol2.
struct Body {
    ExactPoint per_axis;
    ExactRational radius;

    // None when a scale component is not finite or is negative.
    static std::optional<Body> create(const NearBand& scale);
};

// Where a triangle meets an axis plane: one point or a segment (its first two points).
using Contact = std::vector<ExactPoint>;

// Where the exact triangle meets the plane {coordinate[axis] = c}: its corners on the plane and
// its edge crossings, each point once; nothing when the triangle lies in the plane or the
// contact has no point or three.
std::optional<Contact> contact(const std::array<ExactPoint, 3>& triangle, std::uint8_t axis,
                               const ExactRational& c);

ExactPoint sub(const ExactPoint& a, const ExactPoint& b);
ExactRational dot(const ExactPoint& a, const ExactPoint& b);

// Whether p lies outside the body placed at the nearest point of the contact; a contact whose
// first two points coincide lets nothing escape.
bool endpoint_escapes(const ExactPoint& p, const Contact& contact, const Body& body);
// Some point of a escapes b, or else some point of b escapes a. Both are non-empty.
bool either_direction_escapes(const Contact& a, const Contact& b, const Body& body);

} // namespace tessik::geometry::kernel::plane_weld::contact_stability
