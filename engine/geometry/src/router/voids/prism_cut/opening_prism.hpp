// One opening of a host turned into a prism in the host's local frame: a box opening directly,
// a mesh opening after closure repair, snapping onto nearby host vertices, welding and prism
// recognition.
#pragma once

#include <optional>

#include "router/voids/prism_cut/frame.hpp"
#include "router/voids/synthesis/host_vertices.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::prism_cut {

// Nothing when the opening is not a prism for this host. `host_box`, when given, is
// `host_vertices::host_box(host)`, made once for the many openings of one host.
std::optional<PrismFrame> prepare_prism(const CutterKind& opening, const Mesh& host,
                                        const host_vertices::HostBox* host_box = nullptr);

} // namespace tessik::geometry::router::voids::prism_cut
