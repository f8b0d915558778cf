#include "kernel/arrangement/binary.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include "kernel/broadphase.hpp"
#include "kernel/coplanar.hpp"
#include "kernel/retriangulate.hpp"
#include "kernel/retriangulate/triangulate.hpp"
#include "kernel/tritri.hpp"
#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::arrangement {

namespace {

// 2^128: every larger magnitude is refused, so the exact stages never meet an overflow.
constexpr double LIMIT = 3.402823669209385e38;

// The clips of the other triangle's edges, in edge order, on the host.
void clip_edges(const Tri& host, const Tri& other, std::vector<mixed::Supported>& out) {
    const auto [axis, orientation] = retriangulate::projection_axis(host[0], host[1], host[2]);
    if (axis == retriangulate::DEGENERATE_AXIS) return;
    for (std::size_t e = 0; e < 3; ++e)
        if (auto clip =
                coplanar::clip_supported(host, axis, orientation, other[e], other[(e + 1) % 3]))
            out.push_back({std::move(clip->a), std::move(clip->b), clip->support});
}

void emit_unsplit(const Tri& t, Interner& interner, std::vector<Piece>& pieces) {
    pieces.push_back({interner.intern(Explicit{t[0]}), interner.intern(Explicit{t[1]}),
                      interner.intern(Explicit{t[2]})});
}

Arrangement refused() {
    Arrangement out;
    out.nonconforming = 1;
    out.tripped = budget::tripped();
    return out;
}

// Each component's triangles as one run [begin, end) of B; nothing when the component vector
// does not list them in runs of ascending component index.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>>
component_runs(std::span<const std::size_t> components) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t t = 0; t < components.size(); ++t) {
        const std::size_t k = components[t];
        if (k < runs.size()) {
            if (k + 1 != runs.size() || runs[k].second != t) return std::nullopt;
            runs[k].second = t + 1;
            continue;
        }
        while (runs.size() < k) runs.push_back({t, t});
        runs.push_back({t, t + 1});
    }
    return runs;
}

NearBand wider(const NearBand& p, const NearBand& q) {
    return {std::fmax(p.x, q.x), std::fmax(p.y, q.y), std::fmax(p.z, q.z)};
}

// Components of B may overlap each other. Their pieces are split along one another's surfaces
// as well, so that every B piece lies wholly inside or outside each other component and the
// classification can drop the parts of a cutter that another cutter swallows.
void cut_components_against_each_other(std::span<const Tri> b,
                                       std::span<const std::size_t> components,
                                       std::span<const NearBand> near_bands, TriangleLists& lb) {
    const auto runs = component_runs(components);
    if (!runs || runs->size() < 2) return;
    for (std::size_t k = 0; k < runs->size(); ++k)
        for (std::size_t j = k + 1; j < runs->size(); ++j) {
            const auto [bk, ek] = (*runs)[k];
            const auto [bj, ej] = (*runs)[j];
            if (bk == ek || bj == ej) continue;
            const std::span<const Tri> first = b.subspan(bk, ek - bk);
            const std::span<const Tri> second = b.subspan(bj, ej - bj);
            const NearBand band = wider(near_bands[k], near_bands[j]);
            for (const auto& [i, m] : broadphase::candidate_pairs(first, second)) {
                if (budget::tripped()) return;
                record_pair(first[i], second[m], bk + i, bj + m, band, lb, lb);
            }
        }
}

} // namespace

bool admissible(std::span<const Tri> triangles) {
    for (const Tri& t : triangles)
        for (const Point3& p : t)
            for (const double x : p)
                if (!(std::fabs(x) <= LIMIT)) return false;
    return true;
}

namespace {

// Lists a thread let go of, emptied with their room kept: every cut makes the lists of both
// operands' triangles, and a wall's face cut by forty windows grows lists of segments of over
// 500 bytes each, all of it new memory, page by page, when each cut asked for it afresh. At most
// two are kept (the operands of one arrangement), each only while its room stays under a bound.
constexpr std::size_t KEPT_LISTS = 2;
constexpr std::size_t KEPT_LIST_BYTES = std::size_t{1} << 20;

struct SpareLists {
    std::vector<std::vector<ImplicitPoint>> points;
    std::vector<std::vector<RawSeg>> segments;
    std::vector<std::vector<mixed::Supported>> clips;
};
thread_local std::vector<SpareLists> SPARE_LISTS;

template <class T>
std::size_t room_of(const std::vector<std::vector<T>>& lists) {
    std::size_t bytes = lists.capacity() * sizeof(std::vector<T>);
    for (const std::vector<T>& list : lists) bytes += list.capacity() * sizeof(T);
    return bytes;
}

template <class T>
void empty_to(std::vector<std::vector<T>>& lists, std::size_t n) {
    lists.resize(n);
    for (std::vector<T>& list : lists) list.clear();
}

} // namespace

TriangleLists::TriangleLists(std::size_t n) {
    if (!SPARE_LISTS.empty()) {
        SpareLists& spare = SPARE_LISTS.back();
        points = std::move(spare.points);
        segments = std::move(spare.segments);
        clips = std::move(spare.clips);
        SPARE_LISTS.pop_back();
    }
    empty_to(points, n);
    empty_to(segments, n);
    empty_to(clips, n);
}

TriangleLists::~TriangleLists() {
    if (segments.capacity() == 0 || SPARE_LISTS.size() >= KEPT_LISTS) return;
    if (room_of(points) + room_of(segments) + room_of(clips) > KEPT_LIST_BYTES) return;
    // Emptied now, so that a spare holds no values, only room.
    empty_to(points, points.size());
    empty_to(segments, segments.size());
    empty_to(clips, clips.size());
    if (SPARE_LISTS.capacity() == 0) SPARE_LISTS.reserve(KEPT_LISTS);
    SPARE_LISTS.push_back({std::move(points), std::move(segments), std::move(clips)});
}

std::vector<std::uint8_t> TriangleLists::coplanar_flags() const {
    std::vector<std::uint8_t> flags(clips.size());
    for (std::size_t t = 0; t < clips.size(); ++t) flags[t] = clips[t].empty() ? 0 : 1;
    return flags;
}

void record_pair(const Tri& first, const Tri& second, std::size_t i, std::size_t j,
                 const NearBand& band, TriangleLists& first_lists, TriangleLists& second_lists) {
    const tritri::TriTriIntersection hit = tritri::tri_tri_intersection_scoped(first, second, band);
    if (const auto* point = std::get_if<tritri::PointHit>(&hit)) {
        first_lists.points[i].push_back(point->point);
        second_lists.points[j].push_back(point->point);
    } else if (const auto* seg = std::get_if<tritri::SegmentHit>(&hit)) {
        first_lists.segments[i].push_back({seg->p, seg->q, second});
        second_lists.segments[j].push_back({seg->p, seg->q, first});
    } else if (std::holds_alternative<tritri::Coplanar>(hit)) {
        clip_edges(first, second, first_lists.clips[i]);
        clip_edges(second, first, second_lists.clips[j]);
    }
}

Retriangulated retriangulate_each(std::span<const Tri> triangles,
                                  std::span<const std::vector<mixed::Constraint>> constraints,
                                  std::span<const std::vector<ImplicitPoint>> points,
                                  std::span<const std::uint8_t> coplanar, Interner& interner,
                                  std::size_t& nonconforming,
                                  std::optional<std::span<const std::size_t>> components) {
    Retriangulated out;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        // A constraint list shorter than the operand means the budget stopped its making; the
        // test below ends the loop first, since counters only grow within an operation.
        if (budget::tripped() || t >= constraints.size()) break;
        const std::uint8_t flag = t < coplanar.size() ? coplanar[t] : 0;
        const std::size_t before = out.pieces.size();
        const bool has_points = t < points.size() && !points[t].empty();
        if (constraints[t].empty() && !has_points) {
            emit_unsplit(triangles[t], interner, out.pieces);
        } else {
            retriangulate::RetriInput input;
            input.constraints = constraints[t];
            if (has_points) input.points = points[t];
            input.corners = triangles[t];
            if (auto mesh = retriangulate::triangulate(input, interner)) {
                out.pieces.insert(out.pieces.end(), mesh->tris.begin(), mesh->tris.end());
                nonconforming += static_cast<std::size_t>(mesh->unhonoured);
            } else {
                emit_unsplit(triangles[t], interner, out.pieces);
            }
        }
        const std::size_t made = out.pieces.size() - before;
        out.flags.insert(out.flags.end(), made, flag);
        if (components) out.components.insert(out.components.end(), made, (*components)[t]);
    }
    return out;
}

namespace binary {

Arrangement arrange(std::span<const Tri> a, std::span<const Tri> b) {
    if (!admissible(a) || !admissible(b)) return refused();
    const std::vector<std::size_t> components(b.size(), 0);
    return arrange_scoped(a, b, components, {NearBand::from_operands(a, b)});
}

Arrangement arrange_components(std::span<const Tri> a, std::span<const Soup> components) {
    if (!admissible(a)) return refused();
    for (const Soup& c : components)
        if (!admissible(c)) return refused();
    Soup b;
    std::vector<std::size_t> of;
    std::vector<NearBand> bands;
    bands.reserve(components.size());
    for (std::size_t k = 0; k < components.size(); ++k) {
        b.insert(b.end(), components[k].begin(), components[k].end());
        of.insert(of.end(), components[k].size(), k);
        bands.push_back(NearBand::from_operands(a, components[k]));
    }
    return arrange_scoped(a, b, of, std::move(bands));
}

Arrangement arrange_scoped(std::span<const Tri> a, std::span<const Tri> b,
                           std::span<const std::size_t> components,
                           std::vector<NearBand> near_bands) {
    TriangleLists la(a.size());
    TriangleLists lb(b.size());
    for (const auto& [i, j] : broadphase::candidate_pairs(a, b)) {
        if (budget::tripped()) break;
        record_pair(a[i], b[j], i, j, near_bands[components[j]], la, lb);
    }
    const std::vector<std::uint8_t> a_flags = la.coplanar_flags();
    // The flags tell contact with A; cuts between components come after them.
    const std::vector<std::uint8_t> b_flags = lb.coplanar_flags();
    cut_components_against_each_other(b, components, near_bands, lb);
    const auto one = [](std::uint8_t f) { return f != 0; };
    const std::vector<std::uint8_t> b_all = lb.coplanar_flags();
    const bool any_coplanar = std::any_of(a_flags.begin(), a_flags.end(), one) ||
                              std::any_of(b_all.begin(), b_all.end(), one);

    std::vector<ImplicitPoint> shared;
    mixed::Built built_a = mixed::build(a, la.segments, la.clips, shared, any_coplanar);
    mixed::Built built_b = mixed::build(b, lb.segments, lb.clips, shared, any_coplanar);
    mixed::propagate(a, built_a, shared, la.points);
    mixed::propagate(b, built_b, shared, lb.points);

    Arrangement out;
    // A closed surface has about one corner for every two triangles; the points of the cuts
    // come on top.
    std::size_t cut_points = shared.size();
    for (const TriangleLists* lists : {&la, &lb})
        for (const std::vector<ImplicitPoint>& p : lists->points) cut_points += p.size();
    out.interner.reserve((a.size() + b.size()) / 2 + cut_points + 16);
    Retriangulated ra = retriangulate_each(a, built_a.constraints, la.points, a_flags, out.interner,
                                           out.nonconforming, std::nullopt);
    Retriangulated rb = retriangulate_each(b, built_b.constraints, lb.points, b_flags, out.interner,
                                           out.nonconforming, components);
    out.a_tris = std::move(ra.pieces);
    out.a_coplanar = std::move(ra.flags);
    out.b_tris = std::move(rb.pieces);
    out.b_coplanar = std::move(rb.flags);
    out.b_components = std::move(rb.components);
    out.near_bands = std::move(near_bands);
    out.f64_cache.assign(out.interner.size(), std::nullopt);
    out.tripped = budget::tripped();
    return out;
}

} // namespace binary

} // namespace tessik::geometry::kernel::arrangement
