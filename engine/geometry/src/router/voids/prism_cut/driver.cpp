#include "router/voids/prism_cut/driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "facet_weld.hpp"
#include "input_memo.hpp"
#include "mesh_check/hairline.hpp"
#include "program/execute.hpp"
#include "router/voids/prism_cut/checks.hpp"
#include "router/voids/prism_cut/cut.hpp"
#include "router/voids/prism_cut/detect.hpp"
#include "router/voids/prism_cut/extension.hpp"
#include "router/voids/prism_cut/finish.hpp"
#include "router/voids/prism_cut/host_split.hpp"
#include "router/voids/prism_cut/opening_prism.hpp"
#include "router/voids/prism_cut/ptri.hpp"
#include "router/voids/prism_cut/reconsolidate.hpp"
#include "router/voids/prism_cut/rim_refine.hpp"
#include "router/voids/prism_cut/tjunction_close.hpp"
#include "tessik/geometry/mesh_check/closure.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

constexpr double CONFLICT_MARGIN = 0.001;
constexpr double CUT_BOX_GROWTH = 0.001;
constexpr double ENGULF_SLACK = 0.03;
// The narrowest gap between two prisms' boxes that the host is split along before the cuts.
constexpr double SPLIT_GAP = 0.01;
// The fewest prisms for which the host is split. Below it each long host triangle is cut a few
// times only, and the host keeps the edges its source gave it: the cut points on an opening's
// rim are then where the source's own edges cross it, with no new edge through the opening.
constexpr std::size_t SPLIT_MIN_PRISMS = 8;

struct Cand {
    PrismFrame frame;
    std::vector<std::size_t> sources;
};

Obb box_of(const PrismFrame& f) {
    return {{f.u_axis, f.v_axis, f.w_axis},
            {f.uv_min.x, f.uv_min.y, f.levels.front()},
            {f.uv_max.x, f.uv_max.y, f.levels.back()}};
}

double volume_of(const PrismFrame& f) {
    double v = 0.0;
    for (std::size_t i = 0; i < f.rings.size(); ++i)
        v += (f.levels[i + 1] - f.levels[i]) * f.areas[i];
    return v;
}

// Per frame axis the smallest and largest projection of the host's corners, NaN skipped.
struct Extents {
    std::array<double, 3> lo;
    std::array<double, 3> hi;
};

Extents host_extents(std::span<const PTri> host, const PrismFrame& f) {
    Extents e;
    e.lo.fill(std::numeric_limits<double>::infinity());
    e.hi.fill(-std::numeric_limits<double>::infinity());
    const std::array<Vec3d, 3> axes = {f.u_axis, f.v_axis, f.w_axis};
    for (const PTri& t : host)
        for (const Vec3d& p : t.corners)
            for (std::size_t k = 0; k < 3; ++k) {
                const double d = dot(p, axes[k]);
                if (std::isnan(d)) continue;
                e.lo[k] = std::min(e.lo[k], d);
                e.hi[k] = std::max(e.hi[k], d);
            }
    return e;
}

std::array<double, 3> frame_min(const PrismFrame& f) {
    return {f.uv_min.x, f.uv_min.y, f.levels.front()};
}
std::array<double, 3> frame_max(const PrismFrame& f) {
    return {f.uv_max.x, f.uv_max.y, f.levels.back()};
}

// The box of the host's corners, or nothing when a corner is not finite.
std::optional<Box3> finite_box(std::span<const PTri> host) {
    if (host.empty()) return std::nullopt;
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec3d lo{INF, INF, INF}, hi{-INF, -INF, -INF};
    for (const PTri& t : host)
        for (const Vec3d& p : t.corners) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return std::nullopt;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    return Box3{lo, hi};
}

// `host_extents`, read off the host's box when every frame axis is a coordinate axis (most
// openings of most hosts): a corner's projection on such an axis is then its coordinate there,
// or its negation, exactly, so the extents are the box's bounds (zeros perhaps of the other
// sign, which compare and subtract alike). Every cut asked for them of every corner again.
Extents extents_of(std::span<const PTri> host, const PrismFrame& f,
                   const std::optional<Box3>& box) {
    if (!box) return host_extents(host, f);
    const std::array<Vec3d, 3> axes = {f.u_axis, f.v_axis, f.w_axis};
    const std::array<double, 3> lo = {box->first.x, box->first.y, box->first.z};
    const std::array<double, 3> hi = {box->second.x, box->second.y, box->second.z};
    Extents e;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::array<double, 3> a = {axes[k].x, axes[k].y, axes[k].z};
        std::size_t along = 3;
        for (std::size_t j = 0; j < 3; ++j) {
            if (a[j] == 0.0) continue;
            if (std::fabs(a[j]) != 1.0 || along != 3) return host_extents(host, f);
            along = j;
        }
        if (along == 3) return host_extents(host, f);
        e.lo[k] = a[along] > 0.0 ? lo[along] : -hi[along];
        e.hi[k] = a[along] > 0.0 ? hi[along] : -lo[along];
    }
    return e;
}

// True only when `host_extents` would give extents that `reaches_into` refuses: along some
// frame axis the host's box projects clear of the frame's range by more than the rounding of a
// corner's projection, so the corners need not be projected one by one.
bool clearly_apart(const PrismFrame& f, const Box3& box) {
    const std::array<Vec3d, 3> axes = {f.u_axis, f.v_axis, f.w_axis};
    const auto lo = frame_min(f), hi = frame_max(f);
    for (std::size_t k = 0; k < 3; ++k) {
        const Vec3d& a = axes[k];
        const double x[2] = {a.x * box.first.x, a.x * box.second.x};
        const double y[2] = {a.y * box.first.y, a.y * box.second.y};
        const double z[2] = {a.z * box.first.z, a.z * box.second.z};
        const double least = std::min(x[0], x[1]) + std::min(y[0], y[1]) + std::min(z[0], z[1]);
        const double most = std::max(x[0], x[1]) + std::max(y[0], y[1]) + std::max(z[0], z[1]);
        const double scale = std::max(std::fabs(x[0]), std::fabs(x[1])) +
                             std::max(std::fabs(y[0]), std::fabs(y[1])) +
                             std::max(std::fabs(z[0]), std::fabs(z[1]));
        // A projection's rounding is a few units in the last place of `scale`; this is far more.
        const double slack = 1e-12 * scale + 1e-300;
        if (hi[k] <= least - slack || lo[k] >= most + slack) return true;
    }
    return false;
}

// Strictly overlapping the host on all three axes; a NaN fails.
bool reaches_into(const PrismFrame& f, const Extents& e) {
    const auto lo = frame_min(f), hi = frame_max(f);
    for (std::size_t k = 0; k < 3; ++k)
        if (!(lo[k] < e.hi[k] && e.lo[k] < hi[k])) return false;
    return true;
}

// Covering the whole host, within 3% of each of its extents.
bool engulfs(const PrismFrame& f, const Extents& e) {
    const auto lo = frame_min(f), hi = frame_max(f);
    for (std::size_t k = 0; k < 3; ++k) {
        const double slack = ENGULF_SLACK * std::max(std::fabs(e.hi[k] - e.lo[k]), 1e-9);
        if (!(lo[k] <= e.lo[k] + slack && hi[k] >= e.hi[k] - slack)) return false;
    }
    return true;
}

facet_weld::Region cut_box(const PrismFrame& f) {
    facet_weld::Region r;
    r.min.fill(std::numeric_limits<double>::infinity());
    r.max.fill(-std::numeric_limits<double>::infinity());
    for (int k = 0; k < 8; ++k) {
        const Vec3d p =
            f.lift({(k & 1) ? f.uv_max.x : f.uv_min.x, (k & 2) ? f.uv_max.y : f.uv_min.y},
                   (k & 4) ? f.levels.back() : f.levels.front());
        const double c[3] = {p.x, p.y, p.z};
        for (int j = 0; j < 3; ++j) {
            r.min[j] = std::min(r.min[j], c[j]);
            r.max[j] = std::max(r.max[j], c[j]);
        }
    }
    for (int j = 0; j < 3; ++j) {
        r.min[j] -= CUT_BOX_GROWTH;
        r.max[j] += CUT_BOX_GROWTH;
    }
    return r;
}

// Coaxial prisms meeting end to end become one stacked prism, until no pair merges.
void merge_coaxial(std::vector<Cand>& candidates) {
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t a = 0; a < candidates.size() && !merged; ++a)
            for (std::size_t b = a + 1; b < candidates.size() && !merged; ++b) {
                std::optional<PrismFrame> m =
                    try_merge_prisms(candidates[a].frame, candidates[b].frame, MERGE_ADJACENCY);
                if (!m) continue;
                candidates[a].frame = std::move(*m);
                candidates[a].sources.insert(candidates[a].sources.end(),
                                             candidates[b].sources.begin(),
                                             candidates[b].sources.end());
                candidates.erase(candidates.begin() + std::ptrdiff_t(b));
                merged = true;
            }
    }
}

// The host split along planes between the prisms that will be cut, in the axes of the first of
// them: each cut then re-triangulates only the triangles near its own opening, so the host
// grows by about the same number of triangles per cut, however many openings it has.
void split_between_candidates(std::vector<PTri>& host, std::span<const Cand> candidates,
                              std::span<const std::uint8_t> conflict) {
    std::vector<Obb> boxes;
    for (std::size_t c = 0; c < candidates.size(); ++c)
        if (conflict[c] == 0 && !candidates[c].frame.rings.empty())
            boxes.push_back(box_of(candidates[c].frame));
    if (boxes.size() < SPLIT_MIN_PRISMS) return;
    const std::vector<SplitPlane> planes = planes_between(boxes.front().axes, boxes, SPLIT_GAP);
    if (!planes.empty()) host = split_along(std::move(host), planes);
}

// The edges with both ends in the prism's box (grown by 1e-3) that are not used as often one way
// as the other, on the closure cell. A cut changes the host only inside that box, so a cut that
// adds to them has opened the surface there.
std::size_t open_edges_near(std::span<const PTri> tris, std::span<const Box3> boxes,
                            const PrismFrame& f) {
    const double g = 1e-3 + 1e-6 * corner_mag(f);
    const std::array<Vec3d, 3> axes = {f.u_axis, f.v_axis, f.w_axis};
    const std::array<double, 3> lo = {f.uv_min.x - g, f.uv_min.y - g, f.levels.front() - g};
    const std::array<double, 3> hi = {f.uv_max.x + g, f.uv_max.y + g, f.levels.back() + g};
    // In a frame of the world's own axes a corner's projection on an axis is its coordinate there
    // (or not a number, when another coordinate is infinite), so a triangle whose box lies clear
    // of the grown prism box on one axis has no corner inside. A box with no number on that axis
    // passes the triangle on to the corners' own test.
    const bool world_frame = boxes.size() == tris.size() && f.in_world_axes();
    const auto inside = [&](const Vec3d& p) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double d = dot(p, axes[k]);
            if (!(d >= lo[k] && d <= hi[k])) return false;
        }
        return true;
    };
    const auto cell = [](const Vec3d& p) {
        return mesh_check::ledger::cell_key(p.x, p.y, p.z, mesh_check::closure::CELL);
    };
    mesh_check::LedgerBuilder ledger;
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const PTri& t = tris[i];
        if (world_frame) {
            const auto& [blo, bhi] = boxes[i];
            if (bhi.x < lo[0] || blo.x > hi[0] || bhi.y < lo[1] || blo.y > hi[1] || bhi.z < lo[2] ||
                blo.z > hi[2])
                continue;
        }
        const bool in[3] = {inside(t.corners[0]), inside(t.corners[1]), inside(t.corners[2])};
        for (std::size_t k = 0; k < 3; ++k)
            if (in[k] && in[(k + 1) % 3])
                ledger.side(cell(t.corners[k]), cell(t.corners[(k + 1) % 3]));
    }
    return std::move(ledger).finish().unbalanced_count();
}

// Whether the cut host has more open edges in the prism's box than the host before the cut;
// each list comes with its triangles' boxes.
bool opened_near(std::span<const PTri> before, std::span<const Box3> before_boxes,
                 std::span<const PTri> after, std::span<const Box3> after_boxes,
                 const PrismFrame& f) {
    const std::size_t open = open_edges_near(after, after_boxes, f);
    return open > 0 && open > open_edges_near(before, before_boxes, f);
}

// `boxes` for `tris`, the cut of a host whose triangles had `host_boxes`: the runs `copied`
// keep their boxes, and a new triangle's box is made. `box`, the host's box when all its corners
// are finite, becomes the cut host's on the same terms: nothing when a new triangle has a
// corner that is not finite, and otherwise the bounds of the boxes (each a triangle's corners'
// bounds, so with the same numbers as the corners' own).
void carry_boxes(std::span<const PTri> tris, std::span<const CopiedRun> copied,
                 std::span<const Box3> host_boxes, std::vector<Box3>& boxes,
                 std::optional<Box3>& box) {
    boxes.clear();
    reserve_growing(boxes, tris.size());
    bool all_finite = box.has_value() && !tris.empty();
    const auto add_new = [&](std::size_t end) {
        for (std::size_t i = boxes.size(); i < end; ++i) {
            boxes.push_back(aabb(tris[i]));
            for (const Vec3d& p : tris[i].corners)
                all_finite =
                    all_finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
    };
    for (const CopiedRun& run : copied) {
        add_new(run.kept_first);
        const auto first = std::ptrdiff_t(run.host_first), last = first + std::ptrdiff_t(run.count);
        boxes.insert(boxes.end(), host_boxes.begin() + first, host_boxes.begin() + last);
    }
    add_new(tris.size());
    if (!all_finite) {
        box.reset();
        return;
    }
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec3d lo{INF, INF, INF}, hi{-INF, -INF, -INF};
    for (const Box3& b : boxes) {
        lo = {std::min(lo.x, b.first.x), std::min(lo.y, b.first.y), std::min(lo.z, b.first.z)};
        hi = {std::max(hi.x, b.second.x), std::max(hi.y, b.second.y), std::max(hi.z, b.second.z)};
    }
    box = Box3{lo, hi};
}

// What one pass of cuts over the candidates gives: the cut host, the boxes of the cuts (with the
// candidate each came from), the volume removed, and the openings left uncut.
struct CutPass {
    std::vector<PTri> tris;
    std::vector<facet_weld::Region> cut_boxes;
    std::vector<std::size_t> cut_of_box;
    std::vector<std::size_t> refused;
    double removed = 0.0;
    std::size_t cut_count = 0;
};

// Cuts every candidate that is not in conflict, not skipped and big enough, one after the other,
// into the host given.
CutPass run_cuts(std::vector<PTri> host, std::span<const Cand> candidates,
                 std::span<const std::uint8_t> conflict, std::span<const std::uint8_t> skipped,
                 double floor) {
    CutPass pass;
    pass.tris = std::move(host);
    // Most openings of a host with many miss it; its box refuses those at once.
    std::optional<Box3> box = finite_box(pass.tris);
    // The host's triangle boxes change only with a cut, and each cut is written into the buffer
    // the host before it let go: a host of thousands of triangles is otherwise new memory, page
    // by page, for every opening tried.
    std::vector<Box3> tri_boxes;
    // Made at the first opening that gets as far as needing them; every cut then carries them
    // over to the cut host.
    bool boxes_made = false;
    std::vector<PTri> spare;
    std::vector<Box3> spare_boxes;
    std::vector<CopiedRun> copied;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const Cand& cand = candidates[c];
        const auto refuse = [&] {
            pass.refused.insert(pass.refused.end(), cand.sources.begin(), cand.sources.end());
        };
        // A NaN volume is not below the floor.
        if (conflict[c] != 0 || skipped[c] != 0 || cand.frame.rings.empty() ||
            volume_of(cand.frame) < floor) {
            refuse();
            continue;
        }
        if (box && clearly_apart(cand.frame, *box)) {
            refuse();
            continue;
        }
        PrismFrame frame = cand.frame;
        const Extents extents = extents_of(pass.tris, frame, box);
        if (!reaches_into(frame, extents)) {
            refuse();
            continue;
        }
        if (!boxes_made) {
            aabbs_into(pass.tris, tri_boxes);
            boxes_made = true;
        }
        extend_prism_caps(frame, pass.tris, tri_boxes);
        extend_profile_edges(frame, pass.tris, tri_boxes);
        if (engulfs(frame, extents)) {
            refuse();
            continue;
        }
        // A cut that leaves the surface open at its own opening (one that repeats a hole the
        // host already has, say) is refused on the spot, so the cuts after it do not build on it.
        if (!cut_prism_into(pass.tris, tri_boxes, frame, spare, box.has_value(), &copied)) {
            refuse();
            continue;
        }
        // The cut host's boxes: a copied triangle keeps its box, only the new ones are made (a
        // host of many openings keeps almost all of its triangles through each cut). Its
        // corners are all finite when the host's were and the new ones are.
        std::optional<Box3> cut_host_box = box;
        carry_boxes(spare, copied, tri_boxes, spare_boxes, cut_host_box);
        if (opened_near(pass.tris, tri_boxes, spare, spare_boxes, frame)) {
            refuse();
            continue;
        }
        pass.removed += volume_of(frame);
        std::swap(pass.tris, spare);
        std::swap(tri_boxes, spare_boxes);
        box = cut_host_box ? cut_host_box : finite_box(pass.tris);
        pass.cut_count += cand.sources.size();
        pass.cut_boxes.push_back(cut_box(frame));
        pass.cut_of_box.push_back(c);
    }
    return pass;
}

// Closed, or open only along hairline cracks that the finish closes.
bool usable_verdict(const mesh_check::ClosureVerdict& verdict) {
    return verdict.has_edges && (verdict.unbalanced.empty() ||
                                 mesh_check::hairline::hairline_closed(verdict.unbalanced));
}

bool in_region(const facet_weld::Region& r, const mesh_check::ledger::VertexKey& key) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double p = double(key[k]) * mesh_check::closure::CELL;
        if (!(p >= r.min[k] - mesh_check::closure::CELL &&
              p <= r.max[k] + mesh_check::closure::CELL))
            return false;
    }
    return true;
}

// Marks as skipped every cut whose box holds an end of an open edge; true when it marked one.
bool blame_open_cuts(const mesh_check::ClosureVerdict& verdict, const CutPass& pass,
                     std::vector<std::uint8_t>& skipped) {
    bool blamed = false;
    for (std::size_t b = 0; b < pass.cut_boxes.size(); ++b) {
        const bool open_here = std::any_of(verdict.unbalanced.begin(), verdict.unbalanced.end(),
                                           [&](const mesh_check::UnbalancedEdge& e) {
                                               return in_region(pass.cut_boxes[b], e.from) ||
                                                      in_region(pass.cut_boxes[b], e.to);
                                           });
        if (!open_here) continue;
        skipped[pass.cut_of_box[b]] = 1;
        blamed = true;
    }
    return blamed;
}

bool origin_is_zero(const Mesh& m) {
    return m.origin[0] == 0.0 && m.origin[1] == 0.0 && m.origin[2] == 0.0;
}

// Box openings straight through a box host, clear of its sides and of each other: each cut is a
// rectangular hole in the two faces it crosses and four linings, which the rectangular rebuild
// makes at once in the host's own coordinates instead of cutting the host's triangles opening by
// opening and consolidating them again. The margin keeps every opening out of reach of the cap
// and profile extensions and of the conflict test, which then change nothing, so the result is
// the cut made the long way; it goes through the same finish and checks.
std::optional<PrismCutResult>
box_prisms_through_box(const Mesh& host, std::span<const CutterKind> openings, double floor) {
    const auto [lo, hi] = host.bounds();
    std::vector<rect_fast::OpeningBox> boxes;
    boxes.reserve(openings.size());
    double removed = 0.0;
    for (const CutterKind& opening : openings) {
        const auto* box = std::get_if<BoxCutter>(&opening.value);
        if (box == nullptr) return std::nullopt;
        rect_fast::OpeningBox local{};
        double volume = 1.0, inside = 1.0;
        for (std::size_t k = 0; k < 3; ++k) {
            local[k] = box->min[k] - host.origin[k];
            local[3 + k] = box->max[k] - host.origin[k];
            volume *= local[3 + k] - local[k];
            inside *= std::fmin(local[3 + k], double(hi[k])) - std::fmax(local[k], double(lo[k]));
        }
        // Each opening's share of the host must be big enough to be cut at this quality.
        if (!(inside >= floor)) return std::nullopt;
        removed += volume;
        boxes.push_back(local);
    }
    std::optional<Mesh> cut =
        rect_fast::subtract_through_openings_exact(host, boxes, CONFLICT_MARGIN);
    if (!cut) return std::nullopt;
    cut->origin = host.origin;
    cut->in_rtc_frame = host.in_rtc_frame;
    cut->welded = 0;
    const ChangeInterval change = mesh_change_interval(host, *cut);
    if (!change_is_measurable(change)) return std::nullopt;
    std::optional<CutVerdict> judged = finish_cut_verdict(*cut, host);
    if (!judged || !judged->closed) return std::nullopt;
    // The finish mostly hands the cut back as it was; its volumes are then the ones measured.
    const bool as_cut =
        judged->mesh.positions == cut->positions && judged->mesh.indices == cut->indices;
    if (!result_volume_within_bounds(host, judged->mesh, removed, as_cut ? &change : nullptr))
        return std::nullopt;
    return PrismCutResult{std::move(judged->mesh), std::nullopt};
}

} // namespace

bool enabled() {
    static const bool on = rect_fast::switch_value_on(std::getenv("TESSIK_PRISM_CUT"));
    return on;
}

double volume_floor(std::uint8_t quality) {
    using tessellation::TessellationQuality;
    const auto q = static_cast<TessellationQuality>(quality);
    return q == TessellationQuality::High || q == TessellationQuality::Highest ? 1e-9 : 1e-4;
}

namespace {

// Flags the boxes in conflict: prisms that touch each other or an opening of another shape are
// handed on together to the later strategies. The answer depends on the boxes only, and each part
// of an aggregate asks again with the same openings, hence the memo.
std::vector<std::uint8_t> conflicts(std::span<const Obb> boxes, std::span<const Obb> obstacles) {
    thread_local input_memo::Memo<std::vector<std::uint8_t>> memo(input_memo::CAPACITY,
                                                                  input_memo::MAX_KEY_BYTES);
    thread_local input_memo::Key key;
    key.clear();
    key.add(boxes);
    key.add(obstacles);
    std::vector<std::uint8_t> flags = input_memo::recall(memo, key, [&] {
        std::vector<std::uint8_t> conflict(boxes.size(), 0);
        for (std::size_t l = 0; l < boxes.size(); ++l)
            for (std::size_t m = l + 1; m < boxes.size(); ++m)
                if (obb_overlaps(boxes[l], boxes[m], CONFLICT_MARGIN))
                    conflict[l] = conflict[m] = 1;
        for (std::size_t l = 0; l < boxes.size(); ++l)
            for (const Obb& o : obstacles)
                if (obb_overlaps(boxes[l], o, CONFLICT_MARGIN)) conflict[l] = 1;
        return conflict;
    });
    key.trim();
    return flags;
}

} // namespace

std::optional<PrismCutResult> try_prism_cut(const program::execute::Execution& execution,
                                            const Mesh& host, const VoidContext& context) {
    const std::vector<CutterKind>& openings = context.merged_cutters;
    if (openings.empty() || host.positions.empty() || host.indices.size() < 12) return std::nullopt;
    // The triangle list is made only once the box-through-box cut, which needs none, declined.
    if (!ptris_readable(host) || !mesh_check::closure::closed_enough_to_emit(host))
        return std::nullopt;
    if (std::optional<PrismCutResult> fast =
            box_prisms_through_box(host, openings, volume_floor(execution.quality())))
        return fast;
    std::optional<std::vector<PTri>> tris = ptris_from_mesh(host);
    if (!tris) return std::nullopt;

    std::vector<Cand> candidates;
    std::vector<Obb> obstacles;
    std::vector<std::size_t> unprepared;
    // Each part of an aggregate is asked with all of its openings, most of them far from it.
    const host_vertices::HostBox host_box = host_vertices::host_box(host);
    for (std::size_t i = 0; i < openings.size(); ++i) {
        if (std::optional<PrismFrame> f = prepare_prism(openings[i], host, &host_box)) {
            candidates.push_back({std::move(*f), {i}});
            continue;
        }
        unprepared.push_back(i);
        if (std::optional<Obb> box = opening_aabb_obb(openings[i], host.origin))
            obstacles.push_back(*box);
    }
    merge_coaxial(candidates);

    std::vector<Obb> boxes;
    boxes.reserve(candidates.size());
    for (const Cand& c : candidates) boxes.push_back(box_of(c.frame));
    const std::vector<std::uint8_t> conflict = conflicts(boxes, obstacles);

    split_between_candidates(*tris, candidates, conflict);

    const double floor = volume_floor(execution.quality());
    std::vector<std::uint8_t> skipped(candidates.size(), 0);
    // The pass takes the host's triangles, and a second pass makes them again: the triangle
    // lists of a large host are the peak of its meshing, so neither the cuts nor the
    // consolidation after them hold the uncut list beside the cut one.
    CutPass pass = run_cuts(std::move(*tris), candidates, conflict, skipped, floor);
    tris.reset();
    if (pass.cut_count == 0) return std::nullopt;
    reconsolidate::ConsolidatedCut consolidated =
        reconsolidate::consolidate(mesh_from_ptris(pass.tris, host), host, pass.tris);
    // A cut that left the surface open near its own opening (an opening that repeats a hole
    // the host already has, say) is taken out and the others are cut again once, so one bad
    // opening does not hand every opening of the host to the slower strategies.
    if (!usable_verdict(consolidated.verdict) &&
        blame_open_cuts(consolidated.verdict, pass, skipped)) {
        std::optional<std::vector<PTri>> split = ptris_from_mesh(host);
        if (split) split_between_candidates(*split, candidates, conflict);
        CutPass again =
            split ? run_cuts(std::move(*split), candidates, conflict, skipped, floor) : CutPass{};
        if (again.cut_count > 0) {
            reconsolidate::ConsolidatedCut second =
                reconsolidate::consolidate(mesh_from_ptris(again.tris, host), host, again.tris);
            if (usable_verdict(second.verdict)) {
                pass = std::move(again);
                consolidated = std::move(second);
            }
        }
    }
    std::vector<std::size_t> leftover = unprepared;
    leftover.insert(leftover.end(), pass.refused.begin(), pass.refused.end());

    Mesh mesh = std::move(consolidated.mesh);
    const mesh_check::ClosureVerdict& verdict = consolidated.verdict;
    std::optional<CutVerdict> judged = std::move(consolidated.finished);
    if (usable_verdict(verdict)) {
        if (!consolidated_change_is_measurable(host, mesh)) return std::nullopt;
        if (verdict.unbalanced.empty() && leftover.empty()) {
            mesh = refine_rim_slivers(std::move(mesh), pass.cut_boxes);
            judged.reset();
        }
    }

    if (!judged) judged = finish_cut_verdict(mesh, host);
    if (!judged) return std::nullopt;
    mesh = std::move(judged->mesh);
    if (!origin_is_zero(host) && !judged->closed) {
        std::optional<Mesh> seam_closed = close_seams(mesh, host);
        mesh = adopt_seam_closure(std::move(mesh), std::move(seam_closed));
    }

    std::sort(leftover.begin(), leftover.end());
    if (!result_volume_within_bounds(host, mesh, pass.removed)) return std::nullopt;
    PrismCutResult result{std::move(mesh), std::nullopt};
    if (!leftover.empty()) {
        VoidContext rest;
        for (const std::size_t i : leftover) rest.merged_cutters.push_back(openings[i]);
        rest.cutters = rest.merged_cutters;
        result.rest = std::move(rest);
    }
    return result;
}

} // namespace tessik::geometry::router::voids::prism_cut
