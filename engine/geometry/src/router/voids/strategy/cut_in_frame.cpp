// The cut in the wall-local frame. Oblique box openings of a wall turned in plan become
// axis-aligned in a frame whose third axis is the wall's thickness, so the host and its cutters
// are rotated into that frame, cut there by the in-place path and rotated back. The in-place path
// is weld, rect-fast step, optional subdivision, exact cutter tail and post-cut finish.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "csg/clipping_processor.hpp"
#include "facet_weld.hpp"
#include "mesh_check/shape.hpp"
#include "program/execute.hpp"
#include "router/voids/finish.hpp"
#include "router/voids/frame_snap.hpp"
#include "router/voids/geom.hpp"
#include "router/voids/strategy/exact_tail.hpp"
#include "router/voids/strategy/rect_fast.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "router/voids/wall_frame.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids {

namespace {

// Cosine of 1 degree: a unit direction whose largest component exceeds this lies within a degree
// of a world axis.
constexpr double AXIS_ALIGNED = 0.999847695;

std::optional<Vec3> offered_direction(const CutterKind& cutter) {
    if (const auto* f = std::get_if<FramedCutter>(&cutter.value)) return f->frame.depth;
    if (const auto* b = std::get_if<BoxCutter>(&cutter.value)) return b->direction;
    if (const auto* m = std::get_if<MeshCutter>(&cutter.value)) return m->direction;
    return std::nullopt;
}

double length3(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vec3 cross3(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The frame of the first horizontal, oblique cutter direction: none when no direction is taken
// or the construction from the one taken fails.
std::optional<WallFrame> frame_from_directions(std::span<const CutterKind> cutters) {
    for (const CutterKind& cutter : cutters) {
        const std::optional<Vec3> d = offered_direction(cutter);
        if (!d) continue;
        const double largest =
            std::max({std::fabs((*d)[0]), std::fabs((*d)[1]), std::fabs((*d)[2])});
        // Tested on the vector as stored, before normalising. A direction such as (0.6, 0.8, 0) is
        // taken, while (1, 0, 0) is skipped and the search goes on. Once a direction is taken, a
        // later failure ends the search instead of trying the next cutter.
        if (!(std::fabs((*d)[2]) <= 0.2 && largest <= AXIS_ALIGNED)) continue;
        const double len = length3(*d);
        if (!(len > 1e-12)) return std::nullopt;
        const Vec3 n = {(*d)[0] / len, (*d)[1] / len, (*d)[2] / len};
        // Catches short vectors that looked horizontal as stored: (0.1, 0.1, 0.1) passes the test
        // above, but its normalised z is about 0.577.
        if (std::fabs(n[2]) > 0.2) return std::nullopt;
        // Crossing world up with n makes u horizontal, and n cross u completes a right-handed
        // frame. For n = (0.6, 0.8, 0) this gives u = (-0.8, 0.6, 0) and v = (0, 0, 1).
        Vec3 u = cross3({0.0, 0.0, 1.0}, n);
        const double lu = length3(u);
        if (!(lu > 1e-12)) return std::nullopt;
        u = {u[0] / lu, u[1] / lu, u[2] / lu};
        Vec3 v = cross3(n, u);
        const double lv = length3(v);
        if (!(lv > 1e-12)) return std::nullopt;
        v = {v[0] / lv, v[1] / lv, v[2] / lv};
        return WallFrame{u, v, n};
    }
    return std::nullopt;
}

// Per-axis minimum and maximum over complete position triples, NaN skipped.
std::pair<std::array<float, 3>, std::array<float, 3>> position_box(const Mesh& mesh) {
    std::array<float, 3> lo, hi;
    lo.fill(std::numeric_limits<float>::max());
    hi.fill(-std::numeric_limits<float>::max());
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = mesh.positions[i + k];
            if (std::isnan(v)) continue;
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
        }
    return {lo, hi};
}

// The pivot for the rotation. The same point must be used when projecting into the frame and when
// rotating back, or the result would be displaced.
Vec3 frame_centre(const Mesh& host) {
    if (host.positions.size() < 3) return {0.0, 0.0, 0.0};
    const auto [lo, hi] = position_box(host);
    Vec3 c;
    for (std::size_t k = 0; k < 3; ++k) c[k] = double((lo[k] + hi[k]) * 0.5f);
    return c;
}

// Whether the host's own box differs from the box handed in, as after a re-basing.
bool box_differs(const Mesh& host, const std::array<float, 6>& box) {
    // A host without positions compares as an all-zero box.
    std::array<float, 6> own{};
    if (!host.positions.empty()) {
        const auto [lo, hi] = position_box(host);
        own = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    }
    for (std::size_t k = 0; k < 6; ++k)
        if (!(own[k] == box[k])) return true;
    return false;
}

// Scales with the largest absolute coordinate, between two limits. Coordinates up to 1 give 2^-21,
// about 4.8e-7; a coordinate of 10 gives about 4.8e-6; beyond roughly 210 the cap of 1e-4 applies.
double snap_tolerance(const std::array<float, 6>& box) {
    float m = 0.0f;
    for (float v : box) m = std::max(m, std::fabs(v));
    return std::min(std::max(1.0, double(m)) * 0x1p-21, 1e-4);
}

std::uint64_t sliver_count(const Mesh& mesh) {
    return mesh_check::shape::triangle_shape(mesh).first;
}

} // namespace

namespace wall_cut {

// With 12 host triangles, 60 cutters give 2 because 48 < 60, and 10 cutters give 1 because 12 <
// 40. With 40 triangles, 10 cutters give 0. An empty host counts as one triangle.
std::size_t subdivision_levels(std::size_t merged_cutters, std::size_t host_indices) {
    if (merged_cutters < 8) return 0;
    const std::size_t t = std::max<std::size_t>(1, host_indices / 3);
    if (4 * t < merged_cutters) return 2;
    if (t < 4 * merged_cutters) return 1;
    return 0;
}

std::optional<WallFrame> frame_of_directions(std::span<const CutterKind> cutters) {
    return frame_from_directions(cutters);
}

} // namespace wall_cut

namespace {

// Runs the whole cut in whatever frame the host and cutters are already in. The rect-fast result
// and a welded mesh that cannot be cut return early, without passing through the exact tail or
// post::finish.
Mesh cut_in_place(program::execute::Execution& execution, Mesh&& host, const VoidContext& context,
                  std::uint32_t host_id, const std::array<float, 6>& box, const Mesh& before) {
    csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
    // Built on clipper.failures, so clipper is declared first and outlives the capture on the
    // early returns. On the full path, ownership passes to post::finish.
    auto capture =
        std::make_unique<program::execute::FailureCapture>(execution, clipper.failures, host_id);
    // Counted before welding, so later steps compare against the host as it came in.
    const std::uint64_t triangles_before = host.indices.size() / 3;
    Mesh welded = facet_weld::weld_near_coplanar_facets(host);
    if (std::optional<Mesh> fast = strategy::rect_fast::try_cut(execution, welded, context, host_id,
                                                                box, triangles_before))
        return std::move(*fast);

    std::optional<std::size_t> admission_indices;
    if (const std::size_t levels =
            wall_cut::subdivision_levels(context.merged_cutters.size(), welded.indices.size())) {
        // Remembers the count before subdivision. exact_tail::admission_floor takes the smaller of
        // this and the current count, so triangles added here do not raise the bar for accepting a
        // cut.
        admission_indices = welded.indices.size();
        welded = welded.subdivided(levels);
    }
    // Fewer than 12 indices means fewer than four triangles, too few to enclose a volume.
    if (welded.positions.empty() || welded.indices.size() < 12 ||
        !std::all_of(welded.positions.begin(), welded.positions.end(),
                     [](float v) { return std::isfinite(v); }))
        return welded;

    const auto [lo, hi] = position_box(welded);
    const Vec3 host_min = {double(lo[0]), double(lo[1]), double(lo[2])};
    const Vec3 host_max = {double(hi[0]), double(hi[1]), double(hi[2])};
    const prepare::PreparedCutters prepared =
        prepare::cutters(execution, context, host_min, host_max);
    // The tail holds pointers into prepared and into context.merged_cutters, so both must stay
    // alive until run returns.
    ExactTail tail{std::move(welded), prepared.list(), {}};
    // Sized here because run and plan_groups index this by cutter position without checking.
    tail.state.consumed.assign(tail.cutters.size(), false);
    auto [cut, changed] =
        std::move(tail).run(TailContext{execution, clipper, host_min, host_max, admission_indices});
    return post::finish(std::move(cut), post::FinishContext{execution, std::move(capture), context,
                                                            before, triangles_before, box, host_min,
                                                            host_max, host_id, changed});
}

} // namespace

// With choose_frame set, picks a frame, projects host and openings into it and calls itself with
// the flag off, which goes straight to cut_in_place. The recursion is therefore one level deep.
// Without a usable frame the cut happens in place.
Mesh cut_in_frame(program::execute::Execution& execution, Mesh&& host, const VoidContext& context,
                  std::uint32_t host_id, const std::array<float, 6>& box, bool choose_frame) {
    if (context.cutters.empty()) return std::move(host);
    // Copied before host is moved from, because post::finish needs the uncut mesh.
    const Mesh before = host;
    if (!choose_frame)
        return cut_in_place(execution, std::move(host), context, host_id, box, before);

    std::optional<WallFrame> frame = frame_from_directions(context.merged_cutters);
    if (!frame) frame = local_frame::vertical_depth_wall_frame(host, context.merged_cutters);
    if (!frame) frame = local_frame::host_thickness_wall_frame(host, context.merged_cutters);
    const bool has_box =
        std::any_of(context.merged_cutters.begin(), context.merged_cutters.end(),
                    [](const CutterKind& c) { return std::holds_alternative<BoxCutter>(c.value); });
    // A BoxCutter is held as minimum and maximum corners, which would not describe the same box
    // after an oblique rotation, so one of them keeps the whole cut in the current frame.
    if (!frame || has_box)
        return cut_in_place(execution, std::move(host), context, host_id, box, before);

    const Vec3 c = frame_centre(host);
    std::optional<VoidContext> local_context =
        wall_local_frame::openings_in_frame(context, *frame, c);
    if (!local_context)
        return cut_in_place(execution, std::move(host), context, host_id, box, before);
    // Projects a copy and leaves host intact, since the snap re-run projects it again.
    Mesh local_host = frame_project::mesh_to_frame(host, *frame, c);
    const double tol = snap_tolerance(box);
    const auto [llo, lhi] = local_host.bounds();
    const Vec3 local_min = {double(llo[0]), double(llo[1]), double(llo[2])};
    const Vec3 local_max = {double(lhi[0]), double(lhi[1]), double(lhi[2])};
    const std::vector<std::size_t> touching =
        frame_snap::touching_openings(local_context->cutters, local_min, local_max, tol);
    // When the host's box is not the one handed in, closure is judged on the mesh rotated back;
    // otherwise it is judged on the mesh still in the local frame.
    const bool emitted_check = box_differs(host, box);
    // Effects beyond this position belong to the first attempt, which lets them be exchanged as a
    // block later.
    const std::size_t mark = execution.borrow_effects()->size();
    const std::array<Vec3, 3> axes = {frame->u_axis, frame->v_axis, frame->w_axis};

    Mesh l1 = cut_in_frame(execution, std::move(local_host), *local_context, host_id, box, false);
    Mesh w1 = frame_rotate::rotate_mesh_from_frame(l1, axes, c);
    const bool c1 = emitted_check ? frame_snap::closed_as_emitted(w1)
                                  : frame_snap::closed_and_consistently_wound(l1);
    std::optional<std::uint64_t> n1;
    if (c1 && !touching.empty()) n1 = sliver_count(l1);
    // The first attempt stands if it is empty, or if it is closed and sliver_count found nothing.
    // The count is taken only for a closed result with touching openings, so a re-run follows
    // either an unclosed result or a closed one with a count above zero.
    if (l1.positions.empty() || (c1 && !(n1 && *n1 > 0))) return w1;

    // Snap re-run: host and cutters moved onto shared frame planes, cut again, kept only when it
    // does strictly better without changing the enclosed volume.
    const double v1 = frame_snap::enclosed_volume(l1);
    // Sets the first attempt's effects aside, so the second attempt records from the same mark.
    program::effects::EffectSet saved = execution.borrow_effects()->split_off(mark);
    Mesh snap_host = frame_project::mesh_to_frame(host, *frame, c);
    std::vector<CutterKind> snap_cutters = local_context->cutters;
    if (n1)
        frame_snap::snap_to_frame_planes(snap_host, snap_cutters,
                                         std::span<const std::size_t>(touching), tol);
    else
        frame_snap::snap_to_frame_planes(snap_host, snap_cutters, std::nullopt, tol);
    VoidContext snap_context;
    // Merging reads the snapped cutters, so it has to precede the move on the next line.
    snap_context.merged_cutters = synthesis::merge_rectangular_openings(snap_cutters);
    snap_context.cutters = std::move(snap_cutters);
    Mesh l2 = cut_in_frame(execution, std::move(snap_host), snap_context, host_id, box, false);
    const double v2 = frame_snap::enclosed_volume(l2);

    // With volumes of 10 and 10.005 the difference is within 0.1 % and passes; 10 against 9.98
    // fails.
    bool wins = std::fabs(v2 - v1) <= 0.001 * std::max(std::fabs(v1), std::fabs(v2));
    // An equal count keeps the first result. Without n1 the first attempt was not closed, and the
    // closure test below decides alone.
    if (wins && n1) wins = sliver_count(l2) < *n1;
    std::optional<Mesh> w2;
    if (wins) {
        if (emitted_check) {
            w2 = frame_rotate::rotate_mesh_from_frame(l2, axes, c);
            wins = frame_snap::closed_as_emitted(*w2);
        } else {
            wins = frame_snap::closed_and_consistently_wound(l2);
            if (wins) w2 = frame_rotate::rotate_mesh_from_frame(l2, axes, c);
        }
    }
    if (wins) return std::move(*w2);
    {
        auto effects = execution.borrow_effects();
        // Drops what the losing second attempt recorded and restores the first attempt's effects,
        // matching the mesh returned. When the second wins, saved is simply discarded. The inner
        // block ends the borrow before returning.
        effects->truncate(mark);
        effects->append(std::move(saved));
    }
    return w1;
}

} // namespace tessik::geometry::router::voids
