// Opening meshes turned into cutters: lengthened along the cutting direction so that they pass
// through the host where the opening leaves it, in the form a single subtraction uses and in the
// closed, welded form a batch subtraction needs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "router/voids/synthesis/exit_caps.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::synthesis {

// The opening without internal membranes, its vertices next to host vertices snapped onto them,
// and each end cap moved along `direction` by its exit-cap class: an exiting end carried
// max(0.3 x depth, 0.01) past the host face, a capped end drawn min(0.25 x depth, 0.001 x
// max(depth, 1)) in, other ends kept. Only positions change. Host and opening share one origin.
Mesh extend_opening_mesh_through_host(const Mesh& opening, const Mesh& host, const Vec3& direction);

// While one lives on the thread, `extend_opening_mesh_through_host` keeps what it makes and, asked
// again for an opening written alike along the same direction through a host of the same
// positions and indices (byte for byte: all it reads of the host), gives it again. The exact tail
// asks for the same cutters through the same host to batch them, to check the batch and to cut
// them one by one, and each extension reads the whole host several times. Scopes nest; the
// outermost holds the memo, which is freed with it.
class ExtensionMemoScope {
public:
    ExtensionMemoScope();
    ~ExtensionMemoScope();
    ExtensionMemoScope(const ExtensionMemoScope&) = delete;
    ExtensionMemoScope& operator=(const ExtensionMemoScope&) = delete;

private:
    bool owner_ = false;
};

// Distance max(0.3 x depth, 0.01), used both to push an exiting cap beyond the host face and to
// probe for host material past an end.
double probe_distance(double depth);

// The cap move of the extension once both ends are classified (low end at `dmin`, high end at
// `dmax` along the unit `direction`): vertices within max(0.25 x depth, 1e-6) of an end that is
// not kept move with it, the low end first.
Mesh move_end_caps(Mesh mesh, const Vec3& direction, double dmin, double dmax,
                   const std::array<ExitSide, 2>& sides);

// Uses the hint as given (unnormalised) if its length exceeds 1e-12; else the axis of the opening
// box's smallest extent, ties resolved in favour of x, then y, then z.
Vec3 cutting_direction(const Mesh& opening, const std::optional<Vec3>& hint);

// The cutter of a single subtraction: the opening extended along its cutting direction.
Mesh sequential_cutter(const Mesh& opening, const std::optional<Vec3>& hint, const Mesh& host);

// The cutter of a batch subtraction: the sequential cutter welded at 1e-6, or none when the
// welded mesh has no triangle or an edge not used equally often in both directions.
std::optional<Mesh> batch_cutter(const Mesh& opening, const std::optional<Vec3>& hint,
                                 const Mesh& host);

// The mesh of a cutter and the direction hint the cutters above take from it: a framed cutter's
// depth axis, a mesh cutter's direction; none for a box cutter.
std::optional<std::pair<const Mesh*, std::optional<Vec3>>> cutter_mesh_and_hint(const CutterKind&);

// Whether every batch cutter of the group, as the exact kernel reads it, is triangle for
// triangle the sequential cutter of its opening; false as soon as a member is a box cutter. An
// empty group matches. Each index must address `cutters`.
bool batch_cutters_match_sequential(const Mesh& host, std::span<const CutterKind* const> cutters,
                                    std::span<const std::pair<std::size_t, Mesh>> group);

} // namespace tessik::geometry::router::voids::synthesis
