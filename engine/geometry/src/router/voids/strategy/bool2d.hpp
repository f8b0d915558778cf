// The two-dimensional boolean strategy: openings that are prisms straight through an extruded
// host are subtracted from the host's profile, and the holed profile is extruded again. Openings
// without such a footprint (the residual) are cut afterwards by the whole cascade on the
// re-extruded host, kept only when the combined result is about as closed as the host was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "router/voids/probe.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids {

namespace bool2d_path {

// "TESSIK_VOID_2D", read once per process: off only for exactly "0".
bool enabled();

// Whether the re-extruded solid stands for the host: boxes within 2 % of the host's size plus
// 0.005 per axis, and volumes within [0.97, 1.03).
bool reconcile_solid(const Mesh& host, const Mesh& solid);

// Whether a staged result (the residual cut of the re-extruded host) is about as closed as the
// host that came in: at most max(4 x the host's open edges, 64) open edges, an empty edge table
// counting as the most.
bool residual_sound(const Mesh& host, const Mesh& result);

} // namespace bool2d_path

namespace footprint {

// What the footprint of an opening is measured against, in the program's output frame.
struct HostFrame {
    // Output frame to the host's profile coordinates.
    placement::Matrix inverse;
    // Unit extrusion direction of the host.
    Vec3 direction{};
};

// The opening's outer ring in the host's profile coordinates, when the opening is a prism
// parallel to the host's extrusion that passes through the whole host extent [z_low, z_high]
// within `tolerance`; none otherwise.
std::optional<std::vector<Vec2d>> opening_solid_footprint(const probe::ExtrudedSolidInfo& opening,
                                                          const HostFrame& host, double z_low,
                                                          double z_high, double tolerance);

// Every point strictly inside the profile's outer ring and outside each of its holes (crossing
// parity; a point on an edge may fall either side). True for no points.
bool footprint_interior(std::span<const Vec2d> points, const Profile2D& profile);

// The host as an extruded profile, with what measuring footprints against it needs.
struct PlanarHost {
    probe::ExtrudedSolidInfo solid;
    // Model to the host's profile coordinates.
    placement::Matrix inverse;
    // Unit extrusion direction in model space.
    Vec3 direction{};
    // The extrusion's extent along `direction`: [0, d], or [-d, 0] towards negative local z.
    double z_low = 0.0;
    double z_high = 0.0;
    // |d| x 1e-6 + 1e-9.
    double tolerance = 0.0;

    // None for a singular placement or an extrusion direction of length 1e-9 or less.
    static std::optional<PlanarHost> prepare(probe::ExtrudedSolidInfo solid);

    HostFrame frame() const { return {inverse, direction}; }
};

// The opening solid's footprint in the host's profile plane, kept only when it lies inside the
// host's profile.
std::optional<std::vector<Vec2d>> planar_footprint(const probe::ExtrudedSolidInfo& opening,
                                                   const PlanarHost& host);

} // namespace footprint

struct Bool2dResult {
    Mesh host;
    // The staged cut's covered parts, extruded like the host; empty without a residual.
    std::vector<Mesh> pieces;
};

// The host cut by its footprints in two dimensions and extruded again; none whenever any stage
// refuses.
std::optional<Bool2dResult> try_bool2d_cut(program::execute::Execution& execution, const Mesh& host,
                                           const strategy::Bool2dCut& cut);

namespace strategy::bool2d {

// `Finished` with the cut host, or `NotApplicable` with nothing recorded.
StrategyOutcome try_cut(program::execute::Execution& execution, const Mesh& host,
                        const VoidContext& context, std::uint32_t host_id);

} // namespace strategy::bool2d

} // namespace tessik::geometry::router::voids
