/*
 * Decides whether a cut mesh replaces its host, by triangle count and removed volume, and moves it
 * in only after every test has passed.
 */
#include "router/voids/admission.hpp"

#include <algorithm>

#include "mesh_check/volume.hpp"

namespace tessik::geometry::router::voids::admission {

std::size_t minimum_cut_triangles(std::size_t host_index_count) {
    // Twelve indices are four triangles, so a quarter must remain: 1200 indices ask for 100, while
    // 36 give 3, raised to 4.
    return std::max<std::size_t>(4, host_index_count / 12);
}

bool accept_cut(Mesh& host, Mesh&& candidate, double max_removed_volume) {
    Mesh taken = std::move(candidate);
    std::array<double, 3> centre{0.0, 0.0, 0.0};
    if (host.positions.size() >= 3) {
        const auto [lo, hi] = host.bounds();
        for (int k = 0; k < 3; ++k) centre[k] = (double(lo[k]) + double(hi[k])) * 0.5;
    }
    if (taken.positions.empty()) return false;
    if (taken.triangle_count() < minimum_cut_triangles(host.indices.size())) return false;
    // Both volumes are taken about the same point, so surface common to both cancels out.
    const double removed = mesh_check::volume::signed_volume_about(host, centre) -
                           mesh_check::volume::signed_volume_about(taken, centre);
    // Written so that a NaN on either side refuses.
    if (!(max_removed_volume >= removed)) return false;
    host = std::move(taken);
    return true;
}

} // namespace tessik::geometry::router::voids::admission
