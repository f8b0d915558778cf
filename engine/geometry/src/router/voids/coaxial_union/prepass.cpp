/*
 * Unites cutters that touch and subtracts each cluster from the host in one go, ahead of the
 * one-by-one cutting. Cutters are first admitted as candidates, each with an axis and a padded box
 * of its extended mesh, then clustered by overlapping boxes. A cluster along one axis tries the
 * slab method; if that fails, or the axes differ, the exact 3D union is tried. The host changes
 * only through an accepted cut, so a failed attempt leaves it ready for the next, and later
 * clusters work on the host as already cut.
 */
#include "router/voids/coaxial_union.hpp"
#include "router/voids/vec3_ops.hpp"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "csg/clipping_processor.hpp"
#include "kernel/mesh_bridge/nary_union.hpp"
#include "program/execute.hpp"
#include "router/voids/admission.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/sweep.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/rect_fast.hpp"

namespace tessik::geometry::router::voids {

namespace {

using namespace vec3;
using coaxial_union::UnionCand;

// Both boxes of a pair are grown, so gaps of up to about 0.002 still count as touching: boxes
// ending at 1 and starting at 1.0015 become 1.001 and 1.0005.
constexpr double BOX_PAD = 0.001;
// A cosine: axes may differ by about 0.08 degrees.
constexpr double COAXIAL = 0.999999;

struct Box {
    Vec3 lo{}, hi{};
};

// Strictly apart on some axis; boxes that touch overlap.
bool disjoint(const Vec3& alo, const Vec3& ahi, const Vec3& blo, const Vec3& bhi) {
    for (std::size_t k = 0; k < 3; ++k)
        if (ahi[k] < blo[k] || bhi[k] < alo[k]) return true;
    return false;
}

Box box_of(const Mesh& mesh) {
    // An empty mesh has no bounds to ask for; it gets a zero box at the origin.
    if (mesh.positions.empty()) return {};
    const auto [lo, hi] = mesh.bounds();
    return {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
}

// Turns a cutter into a candidate, or none when it cannot take part. The cheap tests on the mesh
// and its box come before the axis and the extension through the host.
std::optional<UnionCand> admit(const CutterKind& cutter, std::size_t index, const Mesh& host,
                               const Box& host_box, double min_volume) {
    // A box cutter has no mesh; the tail hands boxes over already turned into mesh cutters.
    const auto source = synthesis::cutter_mesh_and_hint(cutter);
    if (!source) return std::nullopt;
    const Mesh& mesh = *source->first;
    // Nine floats are three vertices, the least that can form a triangle.
    if (mesh.positions.size() < 9) return std::nullopt;
    for (const float c : mesh.positions)
        if (!std::isfinite(c)) return std::nullopt;
    const Box own = box_of(mesh);
    if (disjoint(own.lo, own.hi, host_box.lo, host_box.hi)) return std::nullopt;
    const double volume =
        (own.hi[0] - own.lo[0]) * (own.hi[1] - own.lo[1]) * (own.hi[2] - own.lo[2]);
    // The volume is that of the bounding box, not of the mesh, so a flat cutter square to the axes
    // has zero.
    if (!(volume >= min_volume)) return std::nullopt;

    // The preferred axis, else the thinnest box axis, as for any cutter.
    const Vec3 raw = synthesis::cutting_direction(mesh, source->second);
    // A zero direction turns into NaN here, as zero times infinity, and the loop below refuses it.
    const Vec3 axis = scale(raw, 1.0 / norm(raw));
    for (const double c : axis)
        if (!std::isfinite(c)) return std::nullopt;
    // An axis scaled down to zero by an infinite length is finite, so it takes this test to stop
    // it.
    if (!(norm(axis) >= 0.5)) return std::nullopt;

    const Mesh extended = synthesis::extend_opening_mesh_through_host(mesh, host, axis);
    Box padded = extended.positions.empty() ? Box{} : box_of(extended);
    for (std::size_t k = 0; k < 3; ++k) {
        padded.lo[k] -= BOX_PAD;
        padded.hi[k] += BOX_PAD;
    }
    // Keeps the mesh unextended, with the box of the extended one: the box serves to find
    // neighbours, and the mesh is extended again when it is cut.
    return UnionCand{mesh, index, axis, padded.lo, padded.hi};
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x) {
    while (parent[x] != x) {
        // Points each visited entry at its grandparent, which shortens later walks: in the chain
        // 3, 2, 1, 0 a search from 3 leaves 3 pointing at 1.
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Groups of candidates whose padded boxes overlap, transitively; members ascending, groups in the
// order of their smallest member.
std::vector<std::vector<std::size_t>> cluster(std::span<const UnionCand> cands) {
    std::vector<std::size_t> parent(cands.size());
    for (std::size_t i = 0; i < cands.size(); ++i) parent[i] = i;
    for (std::size_t p = 0; p < cands.size(); ++p)
        for (std::size_t q = p + 1; q < cands.size(); ++q) {
            if (disjoint(cands[p].box_min, cands[p].box_max, cands[q].box_min, cands[q].box_max))
                continue;
            const std::size_t rp = find_root(parent, p), rq = find_root(parent, q);
            // The smaller root wins, so a group's root is its smallest member.
            if (rp != rq) parent[std::max(rp, rq)] = std::min(rp, rq);
        }
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(cands.size(), std::numeric_limits<std::size_t>::max());
    // Scanning upwards gives the promised order: if 0 overlaps 2 and 2 overlaps 3, the groups are
    // {0, 2, 3} and {1}.
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const std::size_t r = find_root(parent, i);
        if (group_of[r] == std::numeric_limits<std::size_t>::max()) {
            group_of[r] = groups.size();
            groups.emplace_back();
        }
        groups[group_of[r]].push_back(i);
    }
    return groups;
}

// Compares directions with the first member's, ignoring sign, so opposite axes pass. Positions
// play no part: parallel cutters side by side are coaxial here.
bool coaxial(std::span<const UnionCand> cands, std::span<const std::size_t> members) {
    const Vec3& axis0 = cands[members[0]].axis;
    for (const std::size_t m : members)
        if (!(std::fabs(dot(axis0, cands[m].axis)) >= COAXIAL)) return false;
    return true;
}

// A united cutter fit to subtract: it has positions and is closed by exact positions.
bool usable_union(const Mesh& united) {
    return !united.positions.empty() && mesh_check::closure::directed_closed_exact(united);
}

// The slab solids subtracted from the host; true when the cut was accepted.
bool subtract_slabs(Mesh& host, coaxial_union::Slabs&& slabs, csg::ClippingProcessor& clipper) {
    csg::SubtractOutcome outcome;
    // With two stations the solids go to the clipper as they are; with more they are first united
    // into one mesh, which has to be closed.
    if (slabs.stations == 2) {
        outcome = clipper.subtract_mesh_many_inner(host, slabs.solids, false);
    } else {
        Mesh united = clipper.consolidate_coplanar_with_unit_scale(
            kernel::mesh_bridge::nary_union::arrange(slabs.solids, true).mesh, 1.0);
        if (!usable_union(united)) return false;
        outcome = clipper.subtract_single(host, united, true);
    }
    std::optional<Mesh> kept = sweep::mesh_to_keep(std::move(outcome), host);
    if (!kept) return false;
    // Allows 2 % over the summed volumes of the used cutters: a sum of 0.5 lets the cut remove up
    // to 0.51.
    return admission::accept_cut(host, std::move(*kept), 1.02 * slabs.volume);
}

} // namespace

namespace coaxial_union {

bool enabled() {
    static const bool on = rect_fast::switch_value_on(std::getenv("TESSIK_VOID_UNION"));
    return on;
}

namespace union3d {

bool subtract(Mesh& host, std::span<const UnionCand> cands, std::span<const std::size_t> members,
              csg::ClippingProcessor& clipper) {
    std::vector<Mesh> extended;
    extended.reserve(members.size());
    // Extends against the host as it is now, which earlier clusters may have cut.
    for (const std::size_t m : members)
        extended.push_back(
            synthesis::extend_opening_mesh_through_host(cands[m].mesh, host, cands[m].axis));
    Mesh united = clipper.consolidate_coplanar_with_unit_scale(
        kernel::mesh_bridge::nary_union::arrange(extended, true).mesh, 1.0);
    if (!usable_union(united)) {
        // The second arrangement, with the flag off, is tried only while the budget lasts.
        if (kernel::budget::tripped()) return false;
        united = clipper.consolidate_coplanar_with_unit_scale(
            kernel::mesh_bridge::nary_union::arrange(extended, false).mesh, 1.0);
        if (!usable_union(united)) return false;
    }
    std::optional<Mesh> kept =
        sweep::mesh_to_keep(clipper.subtract_single(host, united, true), host);
    if (!kept) return false;
    // No volume bound here, but the triangle count must still be met and a NaN volume still
    // refuses.
    return admission::accept_cut(host, std::move(*kept), std::numeric_limits<double>::infinity());
}

} // namespace union3d
} // namespace coaxial_union

void coaxial_union_prepass(program::execute::Execution& execution, Mesh& host,
                           std::span<const CutterKind* const> cutters, std::vector<bool>& consumed,
                           bool& host_changed, csg::ClippingProcessor& clipper) {
    assert(consumed.size() == cutters.size() && "one consumed flag per cutter");
    // Where asserts are off, a flag list of the wrong size ends the prepass before any flag is
    // read or written.
    if (!coaxial_union::enabled() || cutters.size() < 2 || consumed.size() != cutters.size())
        return;
    const Box host_box = box_of(host);
    const double min_volume = prism_cut::volume_floor(execution.quality());

    std::vector<UnionCand> cands;
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        if (consumed[i]) continue;
        if (std::optional<UnionCand> c = admit(*cutters[i], i, host, host_box, min_volume))
            cands.push_back(std::move(*c));
    }
    // All candidates are gathered before the first cut, so their boxes refer to the host as it
    // came in.
    if (cands.size() < 2) return;

    for (const std::vector<std::size_t>& members : cluster(cands)) {
        if (members.size() < 2) continue;
        if (coaxial(cands, members)) {
            if (const std::optional<coaxial_union::OrthoFrame> frame =
                    coaxial_union::ortho_frame(cands[members[0]].axis)) {
                if (std::optional<coaxial_union::Slabs> slabs =
                        build_coaxial_slabs(host, cands, members, *frame)) {
                    // Copied out first, because `slabs` is moved into the call below and the flags
                    // are needed after it.
                    const std::vector<bool> used = slabs->used;
                    if (subtract_slabs(host, std::move(*slabs), clipper)) {
                        // `members` holds positions in `cands`, and `index` leads back to the
                        // cutter list. With members for cutters 4, 7 and 9 and used = {true,
                        // false, true}, 4 and 9 are flagged and 7 is left to the tail.
                        for (std::size_t j = 0; j < members.size(); ++j)
                            if (used[j]) consumed[cands[members[j]].index] = true;
                        host_changed = true;
                        continue;
                    }
                }
            }
        }
        // Reached also by a coaxial cluster whose slab cut was not accepted. This union takes in
        // all members, so all are flagged.
        if (coaxial_union::union3d::subtract(host, cands, members, clipper)) {
            for (const std::size_t m : members) consumed[cands[m].index] = true;
            host_changed = true;
        }
    }
}

} // namespace tessik::geometry::router::voids
