/*
 * Cuts a series of openings out of one host by carrying a single triangle list: the host is read
 * into it once, each opening's prism is cut from what the previous cuts left, and the list becomes
 * a mesh again after the last one. A failure at any opening gives up the whole list, so a partly
 * cut host is not returned.
 */
#include "router/voids/prism_cut/planar_correction.hpp"

#include <utility>
#include <vector>

#include "router/voids/prism_cut/cut.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/prism_cut/extension.hpp"
#include "router/voids/prism_cut/opening_prism.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "router/voids/prism_cut/vertex_dedup.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

CutterKind opening_record(const Mesh& opening) {
    MeshCutter c;
    c.mesh = opening;
    // An empty mesh has no points to bound, so the record's box keeps its defaults.
    if (!opening.positions.empty()) {
        const auto [lo, hi] = opening.bounds();
        c.min = {lo[0], lo[1], lo[2]};
        c.max = {hi[0], hi[1], hi[2]};
    }
    return {std::move(c)};
}

} // namespace

std::optional<Mesh> correct_planar_overlap(const Mesh& host, std::span<const Mesh> openings) {
    if (openings.empty()) return host;
    if (!enabled()) return std::nullopt;
    std::optional<std::vector<PTri>> tris = ptris_from_mesh(host);
    if (!tris || !mesh_check::closure::closed_enough_to_emit(host)) return std::nullopt;
    for (const Mesh& opening : openings) {
        std::optional<PrismFrame> frame = prepare_prism(opening_record(opening), host);
        if (!frame) return std::nullopt;
        // The frame is prepared against the untouched host, but its caps are extended against the
        // current triangles, whose boxes are made anew because each cut replaces the list.
        extend_prism_caps(*frame, *tris, aabbs(*tris));
        std::optional<std::vector<PTri>> cut = cut_prism(*tris, *frame);
        if (!cut) return std::nullopt;
        *tris = std::move(*cut);
    }
    Mesh corrected = dedup_cut_vertices_within(mesh_from_ptris(*tris, host), host, false);
    if (!mesh_check::closure::closed_enough_to_emit(corrected)) return std::nullopt;
    return corrected;
}

} // namespace tessik::geometry::router::voids::prism_cut
