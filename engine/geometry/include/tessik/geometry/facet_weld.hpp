// Near-coplanar facet weld: moves the vertices of nearly coplanar neighbouring facets onto common
// fitted planes, snapped to the 2^-16 grid, without changing the topology. Only `positions`
// entries change; vertex order, indices, normals and every other field stay as they were.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::facet_weld {

inline constexpr double WELD_CELL = 1e-4;      // vertices in one cell are one welded vertex
inline constexpr double RUN_STEP = 5e-5;       // largest offset step inside one run
inline constexpr double MAX_MOVE = 2e-4;       // largest move of a welded vertex
inline constexpr double DIRECTION_STEPS = 1000.0;
inline constexpr double FAR_COORDINATE = 100.0; // from here on, work relative to the box minimum

Mesh weld_near_coplanar_facets(const Mesh& mesh);

} // namespace tessik::geometry::facet_weld
