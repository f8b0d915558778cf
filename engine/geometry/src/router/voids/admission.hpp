// Whether a cut result may replace its host.
#pragma once

#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router::voids::admission {

// The smallest triangle count a cut result of a host with `host_index_count` indices may have:
// max(4, floor(n / 12)).
std::size_t minimum_cut_triangles(std::size_t host_index_count);

// The candidate replaces the host when it has positions, removes at most `max_removed_volume`
// (+infinity for no bound; NaN refuses) of the host's volume about the host's box centre, and
// keeps at least `minimum_cut_triangles` triangles. True when it did; otherwise the candidate is
// dropped and the host left as it was.
bool accept_cut(Mesh& host, Mesh&& candidate, double max_removed_volume);

} // namespace tessik::geometry::router::voids::admission
