// Plane-weld promotion. Notation: `o` (or `source`) is a corner's position when the pass began,
// `q` (or `target`) where a proposal would put it, `F` the host face selected for it, `l` the
// signed offset of o against F, `s` the operand scale and `K` the raw keys of the host corners.
// Every committed target lies exactly on F's plane and on the 2^-36 grid.
#include "kernel/plane_weld/promotion.hpp"

#include <unordered_map>

#include "invariant.hpp"
#include "kernel/plane_weld/axis_rescue.hpp"
#include "kernel/plane_weld/finite.hpp"
#include "kernel/plane_weld/incidence.hpp"
#include "kernel/plane_weld/lift.hpp"
#include "kernel/plane_weld/separate_incidence.hpp"
#include "kernel/plane_weld/source_axes.hpp"
#include "kernel/plane_weld/transversal.hpp"
#include "kernel/retriangulate.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::plane_weld {

namespace {

using selection::Face;

// Everything one pass builds before it proposes.
struct Pass {
    NearBand s;
    RawKeySet K;
    std::vector<Face> faces;
};

// A pass's plane searches ask every face until this many have, then only the faces an index
// names: the index costs about as much as this many searches of every face.
constexpr std::size_t SEARCHES_BEFORE_INDEX = 16;

// The proposal for one corner position, without its triangle and corner; none when the corner
// stays where it is. A function of the position alone (every test in it is exact or plain
// floating point, and none charges the budget).
std::optional<WeldProposal>
propose_at(const Point3& p, const Pass& pass,
           std::optional<std::vector<axis_rescue::AxisPlane>>& axis_planes,
           const std::optional<selection::FaceIndex>& index, std::vector<std::uint32_t>& among) {
    const bool indexed = index && index->candidates(p, among);
    const std::optional<selection::Selected> chosen =
        indexed ? selection::select(p, pass.faces, among, pass.s, pass.K)
                : selection::select(p, pass.faces, pass.s, pass.K);
    if (!chosen) return std::nullopt;
    const Face* F = chosen->face;
    double l = chosen->offset;
    const std::optional<Point3> lifted = lift::exact_on_plane_weld(p, F->triangle);
    if (!lifted) return std::nullopt;
    WeldProposal w;
    if (F->admits(p, *lifted, pass.s, pass.K, l)) {
        w.target = lifted;
        w.lift_face = F;
    } else if (const std::optional<Point3> foot = lift::exact_axis_plane_foot(p, F->triangle);
               foot && F->admits(p, *foot, pass.s, pass.K, l)) {
        if (!axis_planes) axis_planes = axis_rescue::axis_planes(pass.faces);
        w.target = axis_rescue::complete_axis_rescue(*foot, *axis_planes, pass.K);
        w.axis_foot = foot;
        w.axis_face = F;
    } else {
        // Left off the plane while its neighbours weld onto it, the corner would tilt the
        // cutter's face against the host's; a face that admits its target welds it.
        const std::optional<selection::Admitted> other =
            indexed ? selection::nearest_admitting(p, pass.faces, among, pass.s, pass.K)
                    : selection::nearest_admitting(p, pass.faces, pass.s, pass.K);
        if (!other) return std::nullopt;
        F = other->selected.face;
        l = other->selected.offset;
        w.target = other->target;
        w.lift_face = F;
    }
    if (vertex_bits(*w.target) == vertex_bits(p)) return std::nullopt;
    w.source = p;
    w.plane_offset = l;
    return w;
}

// Phase 1: one proposal per corner that lies near a host face plane and has an admissible exact
// target there, in triangle-then-corner order.
std::vector<WeldProposal> propose(std::span<const Tri> moving, const Pass& pass) {
    std::vector<WeldProposal> proposals;
    std::optional<std::vector<axis_rescue::AxisPlane>> axis_planes;
    // A closed operand meets each position at several corners; the search over every host face
    // runs once per position.
    std::unordered_map<RawKey, std::optional<WeldProposal>, RawKeyHash> by_position;
    std::optional<selection::FaceIndex> index;
    std::vector<std::uint32_t> among;
    std::size_t searches = 0;
    for (std::size_t ti = 0; ti < moving.size(); ++ti)
        for (std::uint8_t corner = 0; corner < 3; ++corner) {
            const Point3& p = moving[ti][corner];
            const RawKey key = vertex_bits(p);
            if (pass.K.contains(key)) continue;
            auto [slot, fresh] = by_position.try_emplace(key);
            if (fresh) {
                if (++searches == SEARCHES_BEFORE_INDEX) index.emplace(pass.faces);
                slot->second = propose_at(p, pass, axis_planes, index, among);
            }
            if (!slot->second) continue;
            WeldProposal w = *slot->second;
            w.triangle = ti;
            w.corner = corner;
            proposals.push_back(w);
        }
    return proposals;
}

// Phase 2: a target that leaves a host plane the corner already shares exactly is replaced by
// one that keeps it, or the proposal is dropped.
void review(std::span<const Tri> moving, std::span<const Tri> host, const Pass& pass,
            std::vector<WeldProposal>& proposals) {
    // Made as the proposals' few questions go: the whole host's hierarchy was most of a large
    // host's weld pass.
    const broadphase::LazyBvh host_boxes(host);
    const ExactFaceIncidences incidences = ExactFaceIncidences::create(moving, host, host_boxes);
    const SourceAxes axes = SourceAxes::create(moving);
    std::vector<std::uint32_t> near;
    for (WeldProposal& w : proposals) {
        const Point3 o = w.source;
        const Point3 q = *w.target;
        const Face* F = w.lift_face;
        const double l = w.plane_offset;
        std::optional<Point3> c;
        if (F) {
            const std::optional<Point3> c0 = axes.candidate(o, q, F->triangle, pass.K);
            if (c0 && F->admits(o, *c0, pass.s, pass.K, l) && incidences.admits(o, *c0, host) &&
                promotion::keeps_host_incidences(q, *c0, host, host_boxes, near))
                c = c0;
        }
        if (incidences.admits(o, q, host)) {
            if (c) w.target = c;
            continue;
        }
        if (!F) {
            w.target.reset();
            continue;
        }
        const std::optional<Point3> a = lift::exact_axis_plane_foot(o, F->triangle);
        if (a && F->admits(o, *a, pass.s, pass.K, l) && incidences.admits(o, *a, host)) {
            w.target = a;
            continue;
        }
        if (c &&
            retriangulate::projection_axis(F->triangle[0], F->triangle[1], F->triangle[2]).first !=
                retriangulate::DEGENERATE_AXIS &&
            selection::projected_finite_support(*c, *F, pass.faces) &&
            promotion::keeps_host_incidences(o, *c, host, host_boxes, near)) {
            w.target = c;
            continue;
        }
        w.target.reset();
    }
}

// One arris of the moving operand seen from one of its endpoints.
struct IncidentEdge {
    Point3 first_opposite{};
    Point3 second_opposite{};
    Point3 far_end{};
};

using ArrisIndex = std::unordered_map<RawKey, std::vector<IncidentEdge>, RawKeyHash>;

enum class Verdict : std::uint8_t { Keep, Drop, Abandon };

// The plane value of q against a face is exactly 0.0 (a NaN is off the plane).
bool on_face_plane(const Face& f, const Point3& q) {
    return f.plane_offset(q) == 0.0;
}

// The moving operand's sharp edges under both endpoints, and its closedness; none when the
// budget trips or an index entry is missing.
std::optional<std::pair<ArrisIndex, bool>> arris_index(std::span<const Tri> moving) {
    std::optional<finite::Edges> edges = finite::Edges::create(moving);
    if (!edges) return std::nullopt;
    ArrisIndex index;
    for (const auto& [lower, higher] : edges->edges) {
        if (budget::incidence_work::spend(3)) return std::nullopt;
        const auto it = edges->index.find(EdgeKey{canonical_bits(lower), canonical_bits(higher)});
        if (it == edges->index.end()) {
            invariant_broken("recorded original edge");
            return std::nullopt;
        }
        const finite::Edge& e = it->second;
        if (!finite::is_arris(e)) continue;
        // is_arris holds only with both incidences present.
        const Point3 a = e.first->opposite, b = e.second->opposite;
        index[canonical_bits(e.start)].push_back({a, b, e.end});
        index[canonical_bits(e.end)].push_back({a, b, e.start});
    }
    return std::pair{std::move(index), edges->closed};
}

// Face-number lists reused from one proposal to the next.
struct GuardScratch {
    std::vector<std::uint32_t> collected;
    std::vector<std::uint32_t> taken;
};

// The separate-incidence and shared-crease checks of one live proposal.
Verdict guard_proposal(const WeldProposal& w, const Pass& pass, separate_incidence::Guard& guard,
                       GuardScratch& scratch, const ArrisIndex& arrises, bool moving_closed) {
    using budget::incidence_work::spend;
    using separate_incidence::checked_band;
    using separate_incidence::INSIDE;
    using separate_incidence::NO_ANSWER;
    const Point3& o = w.source;
    const Point3& t = *w.target;
    const Face* F = w.lift_face ? w.lift_face : w.axis_face;
    if (!F) {
        invariant_broken("every weld proposal retains its selected host face");
        return Verdict::Abandon;
    }
    std::optional<std::uint32_t> selected;
    std::vector<std::uint32_t>& collected = scratch.collected;
    collected.clear();
    for (std::uint32_t i = 0; i < pass.faces.size(); ++i) {
        if (spend(1)) return Verdict::Abandon;
        const Face& g = pass.faces[i];
        if (!selected && g.triangle == F->triangle) selected = i;
        if (on_face_plane(g, o)) collected.push_back(i);
    }
    if (!selected) {
        invariant_broken("selected nondegenerate host face is present");
        return Verdict::Abandon;
    }
    const Face& sel = pass.faces[*selected];

    // Separate incidence: the faces the corner leaves must be reachable from the selected face.
    std::vector<std::uint32_t>& taken = scratch.taken;
    taken.clear();
    for (const std::uint32_t gi : collected) {
        if (spend(1)) return Verdict::Abandon;
        const Face& g = pass.faces[gi];
        if (on_face_plane(g, t)) continue;
        const std::uint8_t ab = checked_band(sel.triangle, g);
        if (ab == NO_ANSWER) return Verdict::Abandon;
        if (ab != INSIDE) continue;
        const std::uint8_t ba = checked_band(g.triangle, sel);
        if (ba == NO_ANSWER) return Verdict::Abandon;
        if (ba == INSIDE) taken.push_back(gi);
    }
    if (!taken.empty()) {
        const std::optional<bool> apart = guard.separate(*selected, taken);
        if (!apart) return Verdict::Abandon;
        if (*apart) return Verdict::Drop;
    }

    // Shared crease: a cutter arris lying along a host arris must not be broken away from a
    // host face separate from it.
    if (!moving_closed || collected.empty()) return Verdict::Keep;
    const auto around = arrises.find(canonical_bits(o));
    taken.clear();
    for (const std::uint32_t gi : collected) {
        if (spend(1)) return Verdict::Abandon;
        const Face& g = pass.faces[gi];
        if (on_face_plane(g, t)) continue;
        const std::uint8_t band = checked_band(g.triangle, sel);
        if (band == NO_ANSWER) return Verdict::Abandon;
        if (band != INSIDE) continue;
        const Tri& gt = g.triangle;
        bool take = false;
        for (int k = 0; k < 3 && !take; ++k) {
            if (spend(1)) return Verdict::Abandon;
            const Point3& g0 = gt[k];
            const Point3& g1 = gt[(k + 1) % 3];
            if (around == arrises.end()) continue;
            for (const IncidentEdge& e : around->second) {
                if (spend(1)) return Verdict::Abandon;
                const bool matches =
                    finite::on_segment(o, e.far_end, g0) && finite::on_segment(o, e.far_end, g1) &&
                    lift::on_plane(o, gt) && lift::on_plane(e.far_end, gt) &&
                    (lift::on_plane(e.first_opposite, gt) || lift::on_plane(e.second_opposite, gt));
                if (!matches) continue;
                const finite::Edges* host_edges = guard.host_edges();
                if (!host_edges) return Verdict::Abandon;
                const auto it = host_edges->index.find(edge_key(g0, g1));
                take = it != host_edges->index.end() && finite::is_arris(it->second);
                break;
            }
        }
        if (take) taken.push_back(gi);
    }
    if (taken.empty()) return Verdict::Keep;
    const std::optional<bool> apart = guard.separate(*selected, taken);
    if (!apart) return Verdict::Abandon;
    if (!*apart) return Verdict::Keep;
    const std::optional<bool> closed = guard.closed_edge_incidence();
    if (!closed) return Verdict::Abandon;
    return *closed ? Verdict::Drop : Verdict::Keep;
}

// The commit guards of the subtracting variant; false when the pass is abandoned.
bool commit_guards(std::span<const Tri> moving, const Pass& pass, separate_incidence::Guard& guard,
                   std::vector<WeldProposal>& proposals) {
    bool any_live = false;
    for (const WeldProposal& w : proposals) any_live = any_live || w.target.has_value();
    if (!any_live) return true;
    const std::optional<std::pair<ArrisIndex, bool>> arrises = arris_index(moving);
    if (!arrises) return false;
    GuardScratch scratch;
    for (WeldProposal& w : proposals) {
        if (!w.target) continue;
        switch (guard_proposal(w, pass, guard, scratch, arrises->first, arrises->second)) {
        case Verdict::Keep:
            break;
        case Verdict::Drop:
            w.target.reset();
            break;
        case Verdict::Abandon:
            return false;
        }
    }
    return true;
}

} // namespace

namespace promotion {

// A triangle that holds `at` on its plane and under its projection holds it (that projection is
// never degenerate), so its box does: only the triangles whose boxes take `at` are asked, and the
// answer does not depend on their order.
bool keeps_host_incidences(const Point3& at, const Point3& c, std::span<const Tri> host,
                           const broadphase::LazyBvh& host_boxes,
                           std::vector<std::uint32_t>& near) {
    near.clear();
    host_boxes.descend_point(at, near, 0.0);
    // Containment first: a point that does lie on a plane costs the plane test its exact stage.
    for (const std::uint32_t i : near) {
        const Tri& t = host[i];
        if (!selection::projects_into(t, at) || !lift::on_plane(at, t)) continue;
        if (!selection::projects_into(t, c) || !lift::on_plane(c, t)) return false;
    }
    return true;
}

template <bool subtract>
std::size_t promote(std::span<Tri> moving, std::span<const Tri> host) {
    if (moving.empty() || host.empty()) return 0;
    Pass pass;
    pass.s = NearBand::from_operands(moving, host);
    pass.K = exact_vertex_set(host);
    pass.faces.reserve(host.size());
    for (const Tri& t : host)
        if (std::optional<Face> f = Face::create(t, pass.s)) pass.faces.push_back(*f);
    // The proposals point into the face list, which must not move from here on.
    separate_incidence::Guard guard(pass.faces, host);

    std::vector<WeldProposal> proposals = propose(moving, pass);
    if (proposals.empty()) return 0;
    review(moving, host, pass, proposals);
    if constexpr (subtract) {
        if (!commit_guards(moving, pass, guard, proposals)) return 0;
    }
    const RawKeySet rejected = transversal::rejected_keys(moving, proposals, pass.s);
    std::size_t count = 0;
    for (const WeldProposal& w : proposals) {
        if (!w.target || rejected.contains(vertex_bits(w.source))) continue;
        if (w.triangle >= moving.size() || w.corner > 2) {
            invariant_broken("internal error: weld proposal outside the moving operand");
            continue;
        }
        Point3& corner = moving[w.triangle][w.corner];
        const Point3 before = corner;
        corner = *w.target;
        if (before[0] != corner[0] || before[1] != corner[1] || before[2] != corner[2]) ++count;
    }
    return count;
}

template std::size_t promote<false>(std::span<Tri>, std::span<const Tri>);
template std::size_t promote<true>(std::span<Tri>, std::span<const Tri>);

} // namespace promotion

void promote_operands_mutually(std::vector<Soup>& operands) {
    const std::size_t n = operands.size();
    if (n < 2) return;
    Soup host;
    for (int pass = 0; pass < 4; ++pass) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            host.clear();
            for (std::size_t j = 0; j < n; ++j)
                if (j != i) host.insert(host.end(), operands[j].begin(), operands[j].end());
            total += promotion::promote<false>(operands[i], host);
        }
        if (total == 0) break;
    }
}

std::size_t promote_cutter_verts_onto_host_faces(Soup& cutter, const Soup& host) {
    return promotion::promote<false>(cutter, host);
}

std::size_t promote_subtract_cutter_onto_host_faces(Soup& cutter, const Soup& host) {
    return promotion::promote<true>(cutter, host);
}

} // namespace tessik::geometry::kernel::plane_weld
