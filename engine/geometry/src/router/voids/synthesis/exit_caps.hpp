// Exit caps: which ends of an opening cutter lie where the opening leaves its host (and must be
// pushed out through the host face, or the cut leaves a skin) and which lie against host material
// (a blind niche, an inner face) and must not be pushed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids {

// An opening's box in its own frame: coordinates (p . u_axis, p . v_axis, p . depth), no centre
// subtracted. The span is hi[2] - lo[2]; the cross-section is [lo[0], hi[0]] x [lo[1], hi[1]].
struct CutterFrame {
    Vec3 lo{};
    Vec3 hi{};
    OpeningFrame frame;

    // None for a direction of length 1e-12 or less, or a mesh without a whole finite position.
    static std::optional<CutterFrame> from_mesh(const Mesh& opening, const Vec3& direction);
};

// How one end of a cutter is to be moved; the variant index is the tag.
struct ExitSide {
    // Leave the end where it is.
    struct Keep {
        bool operator==(const Keep&) const = default;
    };
    // Host faces lie at this end and no host material beyond it.
    struct Exits {
        // Depth of the outermost such face; never within the cutter's span.
        double face_depth = 0.0;
        bool operator==(const Exits&) const = default;
    };
    // Host material continues beyond this end and a host face there overlaps the cross-section.
    struct Capped {
        bool operator==(const Capped&) const = default;
    };
    std::variant<Keep, Exits, Capped> value;

    std::size_t tag() const { return value.index(); }
    bool keeps() const { return value.index() == 0; }
    bool operator==(const ExitSide&) const = default;
};

namespace exit_cap {

// The low end (at lo[2]) first, then the high end. `margin` is how far beyond an end the host's
// material is probed.
std::array<ExitSide, 2> detect(const Mesh& host, const CutterFrame& cutter, double margin);

namespace local {

// How far from an end plane a host face still counts as lying on it: 2^-14, or 4e-7 of the
// larger corner magnitude of the cutter's box when that is more.
double flush_band(const CutterFrame& cutter);

// 0: the triangle misses the padded cross-section; 1: it overlaps it but not on the end plane at
// `end_depth` (within `band`); 2: its part over the cross-section reaches the end plane (also
// for a non-finite triangle).
std::uint8_t contact(const CutterFrame& cutter, const std::array<Vec3, 3>& triangle,
                     double end_depth, double band);

} // namespace local
} // namespace exit_cap
} // namespace tessik::geometry::router::voids
