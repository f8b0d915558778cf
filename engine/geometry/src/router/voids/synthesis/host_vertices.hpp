// Reconciliation of cutter vertices with nearby host vertices: a cutter built from an opening's
// own geometry may miss the host corners it meets by a few hundred-thousandths of a unit, which
// would leave slivers in the cut.
#pragma once

#include <array>
#include <cstdint>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::host_vertices {

using Cell = std::array<std::int64_t, 3>;

// The cell of the 2^-16 lattice holding a stored position.
Cell cell(const std::array<float, 3>& position);

// The box of a host's vertices that have no NaN coordinate, for a caller that reconciles many
// cutters with one host: a cutter whose grown box misses it meets no host vertex, which the box
// tells without reading the host's vertices again. With no such vertex it runs from +inf to
// -inf, apart from every box.
struct HostBox {
    std::array<float, 3> lo{};
    std::array<float, 3> hi{};
};
HostBox host_box(const Mesh& host);

// Moves cutter vertices in a cell next to a host vertex's cell exactly onto that host vertex,
// unless two cutter cells would meet there or an edge along `direction` would tilt; whether any
// position changed. Host and cutter share one origin. `box`, when given, is `host_box(host)`.
bool reconcile_positions_with_host_vertices(Mesh& cutter, const Mesh& host, const Vec3& direction,
                                            const HostBox* box = nullptr);

} // namespace tessik::geometry::router::voids::host_vertices
