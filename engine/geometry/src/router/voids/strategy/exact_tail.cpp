/*
 * Subtracts the prepared cutters from the host with the mesh kernel, falling back from cheaper
 * combined cuts to individual ones. ExactTail::run starts with a coaxial union prepass, plans
 * batches of cutters that lie apart, then walks the cutters in order. A batch is tried when its
 * first unconsumed member comes up; if it fails, its members are cut singly, and a single cut the
 * kernel cannot do may become a rectangular clip. The consumed flags, host_changed and the current
 * host tie these stages together, so a cutter already applied is skipped later.
 */
#include "router/voids/strategy/exact_tail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "csg/clipping_processor.hpp"
#include "program/execute.hpp"
#include "router/voids/aabb_clip.hpp"
#include "router/voids/admission.hpp"
#include "router/voids/coaxial_union.hpp"
#include "router/voids/malformed_opening_repair.hpp"
#include "router/voids/parity.hpp"
#include "router/voids/prism_cut/driver.hpp"
#include "router/voids/sweep.hpp"
#include "router/voids/synthesis/box_cutters.hpp"
#include "router/voids/synthesis/cutter_extension.hpp"
#include "router/voids/wall_frame.hpp"
#include "tessik/core/overloaded.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router::voids {

namespace {

// Defaults to a zero-size box at the origin, which stands in where no mesh box can be formed.
struct Box3 {
    Vec3 lo{};
    Vec3 hi{};
};

// Borrows the mesh held inside the cutter, so the pointer is valid while the cutter lives. A
// BoxCutter has none; prepare::cutters converts boxes to MeshCutter so that they arrive here with
// one.
const Mesh* cutter_mesh(const CutterKind& cutter) {
    return std::visit(core::Overloaded{[](const BoxCutter&) -> const Mesh* { return nullptr; },
                                       [](const FramedCutter& c) -> const Mesh* { return &c.mesh; },
                                       [](const MeshCutter& c) -> const Mesh* { return &c.mesh; }},
                      cutter.value);
}

// The box of the f32 positions; none for a mesh without a complete position triple.
std::optional<Box3> mesh_box(const Mesh& mesh) {
    if (mesh.positions.size() < 3) return std::nullopt;
    const auto [lo, hi] = mesh.bounds();
    Box3 b;
    for (std::size_t k = 0; k < 3; ++k) {
        b.lo[k] = double(lo[k]);
        b.hi[k] = double(hi[k]);
    }
    return b;
}

// Boxes that merely touch are not disjoint, because both comparisons are strict.
bool disjoint(const Box3& a, const Box3& b) {
    for (std::size_t k = 0; k < 3; ++k)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k]) return true;
    return false;
}

bool contains(const Box3& outer, const Vec3& lo, const Vec3& hi) {
    for (std::size_t k = 0; k < 3; ++k)
        if (!(outer.lo[k] <= lo[k] && outer.hi[k] >= hi[k])) return false;
    return true;
}

double box_volume(const Box3& b) {
    return (b.hi[0] - b.lo[0]) * (b.hi[1] - b.lo[1]) * (b.hi[2] - b.lo[2]);
}

// A cutter mesh the kernel may be handed: positions, all finite, at least three vertices.
bool usable_cutter_mesh(const Mesh& mesh) {
    if (mesh.positions.size() < 9) return false;
    return std::all_of(mesh.positions.begin(), mesh.positions.end(),
                       [](float v) { return std::isfinite(v); });
}

// The host's box pulled in by 3 % of its extent on every side: 0 to 10 becomes 0.3 to 9.7. A
// cutter box containing this inner box is treated as spanning the host, without having to reach
// its faces exactly.
Box3 inner_box(const Vec3& host_min, const Vec3& host_max) {
    Box3 inner;
    for (std::size_t k = 0; k < 3; ++k) {
        const double m = 0.03 * std::max(std::fabs(host_max[k] - host_min[k]), 1e-9);
        inner.lo[k] = host_min[k] + m;
        inner.hi[k] = host_max[k] - m;
    }
    return inner;
}

std::size_t admission_floor(const Mesh& host, const TailContext& context) {
    return exact_tail::admission_floor(host.indices.size(), context.admission_indices);
}

// A result below the floor has lost too many triangles to be believed as a cut of this host.
bool admitted(const Mesh& mesh, std::size_t floor) {
    return !mesh.positions.empty() && mesh.indices.size() / 3 >= floor;
}

// Done drops the cutter when no mesh was kept; Fallback lets the rectangular clip try.
enum class SingleOutcome { Done, Fallback };

// What a refused or unusable subtraction means for the rectangle fallback: the kernel could not
// do the cut (budget, nothing changed, broken output) versus there was nothing to cut.
SingleOutcome outcome_route(const csg::SubtractOutcome& outcome, const Mesh& host) {
    if (const auto* r = std::get_if<csg::Rejected>(&outcome)) {
        switch (r->reason) {
        case csg::GroupReject::BudgetTripped:
        case csg::GroupReject::Unchanged:
        case csg::GroupReject::InvalidOutput:
            return SingleOutcome::Fallback;
        default:
            return SingleOutcome::Done;
        }
    }
    // A computed mesh with the host's own triangle count cut nothing.
    if (const auto* m = std::get_if<csg::Remeshed>(&outcome))
        if (m->mesh.indices.size() / 3 == host.indices.size() / 3) return SingleOutcome::Done;
    return SingleOutcome::Fallback;
}

// For a MeshCutter this uses the stored min and max, not the box of its mesh. The rectangle
// fallback extends these bounds itself.
Box3 opening_box(const CutterKind& cutter) {
    if (const auto* m = std::get_if<MeshCutter>(&cutter.value)) return {m->min, m->max};
    if (const auto* f = std::get_if<FramedCutter>(&cutter.value))
        if (std::optional<Box3> b = mesh_box(f->mesh)) return *b;
    return {};
}

} // namespace

namespace exact_tail {

std::optional<Vec3> direction_hint(const CutterKind& cutter) {
    if (const auto* f = std::get_if<FramedCutter>(&cutter.value)) return f->frame.depth;
    if (const auto* m = std::get_if<MeshCutter>(&cutter.value)) return m->direction;
    return std::nullopt;
}

std::size_t admission_floor(std::size_t host_indices,
                            std::optional<std::size_t> unrefined_indices) {
    // Takes the smaller count: with 576 indices now and 36 before subdivision, the floor is
    // derived from 36.
    if (unrefined_indices) host_indices = std::min(host_indices, *unrefined_indices);
    return admission::minimum_cut_triangles(host_indices);
}

// Z wins only when strictly thinner than both others, and a tie between x and y goes to x. Extents
// 4, 0.2, 3 give y; a cube gives x.
Vec3 thinnest_axis(const Vec3& lo, const Vec3& hi) {
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    if (ez < std::min(ex, ey)) return {0.0, 0.0, 1.0};
    if (ex > ey) return {0.0, 1.0, 0.0};
    return {1.0, 0.0, 0.0};
}

} // namespace exact_tail

namespace prepare {

// Converted boxes come first, then the borrowed cutters, so the order can differ from
// merged_cutters. The pointers refer to elements of boxes, which must not grow or be destroyed
// while the list is in use.
std::vector<const CutterKind*> PreparedCutters::list() const {
    std::vector<const CutterKind*> out;
    out.reserve(boxes.size() + refs.size());
    for (const CutterKind& c : boxes) out.push_back(&c);
    out.insert(out.end(), refs.begin(), refs.end());
    return out;
}

PreparedCutters cutters(const program::execute::Execution&, const VoidContext& context,
                        const Vec3& host_min, const Vec3& host_max) {
    PreparedCutters out;
    for (const CutterKind& cutter : context.merged_cutters) {
        if (std::holds_alternative<FramedCutter>(cutter.value)) {
            out.refs.push_back(&cutter);
        } else if (const auto* m = std::get_if<MeshCutter>(&cutter.value)) {
            // The post-cut finish re-cuts malformed openings as fitted boxes.
            if (!malformed_opening_repair::opening_obb_if_malformed(m->mesh))
                out.refs.push_back(&cutter);
        } else if (const auto* b = std::get_if<BoxCutter>(&cutter.value)) {
            aabb_clip::Box box{b->min, b->max};
            Vec3 d;
            if (b->direction) {
                d = *b->direction;
                box = aabb_clip::extend_opening_along_direction(box, {host_min, host_max}, d);
            } else {
                // Without a direction of its own, the box keeps its size and the inferred
                // direction is just stored as a hint. With one, the box is extended along it
                // against the host's bounds.
                d = geom::infer_box_penetration_dir(b->min, b->max, host_min, host_max);
            }
            out.boxes.push_back(CutterKind{
                MeshCutter{synthesis::make_box_mesh(box.min, box.max), box.min, box.max, d}});
        }
    }
    return out;
}

} // namespace prepare

// Collects cutters that can be subtracted together and stores them in groups, with group_of
// mapping a cutter's index to its group. Consumed, unusable, distant or too small cutters are left
// out, which costs nothing, since run still visits them one by one.
void ExactState::plan_groups(const Mesh& host, std::span<const CutterKind* const> cutters,
                             double min_volume, const Vec3& inner_min, const Vec3& inner_max) {
    struct Cand {
        Mesh mesh;
        std::size_t index = 0;
        Box3 grown;
    };
    const std::optional<Box3> host_box = mesh_box(host);
    std::vector<Cand> cands;
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        if (consumed[i]) continue;
        const Mesh* mesh = cutter_mesh(*cutters[i]);
        if (mesh == nullptr || !usable_cutter_mesh(*mesh)) continue;
        const std::optional<Box3> box = mesh_box(*mesh);
        if (!box || !host_box || disjoint(*box, *host_box)) continue;
        if (box_volume(*box) < min_volume) continue;
        std::optional<Mesh> batch =
            synthesis::batch_cutter(*mesh, exact_tail::direction_hint(*cutters[i]), host);
        if (!batch) continue;
        std::optional<Box3> grown = mesh_box(*batch);
        if (!grown) continue;
        // An opening across the whole host is left to the single path and its engulf test.
        if (contains(*grown, inner_min, inner_max)) continue;
        // The margin keeps members of a batch clearly apart. Boxes ending at x = 1 and starting at
        // 1.001 overlap once grown, while a start at 1.01 still leaves a gap.
        for (std::size_t k = 0; k < 3; ++k) {
            grown->lo[k] -= 0.001;
            grown->hi[k] += 0.001;
        }
        cands.push_back({std::move(*batch), i, *grown});
    }

    std::vector<std::vector<std::size_t>> planned;
    for (std::size_t c = 0; c < cands.size(); ++c) {
        auto fits = [&](const std::vector<std::size_t>& group) {
            return std::all_of(group.begin(), group.end(), [&](std::size_t other) {
                return disjoint(cands[other].grown, cands[c].grown);
            });
        };
        // First fit: a cutter joins the earliest group whose members are all disjoint from it. If
        // A and B overlap and C is clear of both, A and C share a group and B is left alone for
        // the single path.
        const auto it = std::find_if(planned.begin(), planned.end(), fits);
        if (it != planned.end())
            it->push_back(c);
        else
            planned.push_back({c});
    }
    for (const std::vector<std::size_t>& members : planned) {
        if (members.size() < 2) continue;
        BatchGroup group;
        for (std::size_t c : members) {
            // groups.size() is the index this group will receive, so the mapping must be written
            // before the push_back below.
            group_of[cands[c].index] = groups.size();
            group.emplace_back(cands[c].index, std::move(cands[c].mesh));
        }
        groups.push_back(std::move(group));
    }
}

std::pair<Mesh, bool> ExactTail::run(const TailContext& context) && {
    // The prepass, the batches, their check and the single cuts extend the same cutters through
    // the same host again and again.
    const synthesis::ExtensionMemoScope extensions;
    const double min_volume = prism_cut::volume_floor(context.execution.quality());
    coaxial_union_prepass(context.execution, host, cutters, state.consumed, state.host_changed,
                          context.clipper);
    // Fixed from the bounds in the context, whereas current_host_box follows the host as it is
    // cut.
    const Box3 inner = inner_box(context.host_min, context.host_max);
    if (cutters.size() >= 2) state.plan_groups(host, cutters, min_volume, inner.lo, inner.hi);

    // The host's box, made again only once the host has changed: most cutters of a part cut from
    // a large aggregate lie beside it, and each was measured against a box of the whole host.
    std::optional<Box3> host_box;
    // Any code that replaces host must reset host_box, or later cutters would be tested against
    // the old bounds.
    const auto current_host_box = [&] {
        if (!host_box) host_box = mesh_box(host).value_or(Box3{});
        return *host_box;
    };
    // The buffers of the host before the last rectangle clip, which the next clip writes into.
    Mesh clip_spare;
    for (std::size_t i = 0; i < cutters.size(); ++i) {
        if (state.consumed[i]) continue;
        const CutterKind& cutter = *cutters[i];

        if (const auto g = state.group_of.find(i); g != state.group_of.end()) {
            // Taking the group out and clearing its slot gives the batch one attempt. Later
            // members find fewer than two entries and go to the single path.
            BatchGroup group = std::move(state.groups[g->second]);
            state.groups[g->second].clear();
            bool cut = false;
            if (group.size() >= 2) {
                bool ready = true;
                // The stored batch meshes were fitted to the host as it was at planning, so after
                // any change they are made again. One member that cannot be rebuilt abandons the
                // batch.
                if (state.host_changed) {
                    for (auto& [index, mesh] : group) {
                        const Mesh* opening = cutter_mesh(*cutters[index]);
                        std::optional<Mesh> rebuilt =
                            opening
                                ? synthesis::batch_cutter(
                                      *opening, exact_tail::direction_hint(*cutters[index]), host)
                                : std::nullopt;
                        if (!rebuilt) {
                            ready = false;
                            break;
                        }
                        mesh = std::move(*rebuilt);
                    }
                }
                if (ready) {
                    // Has to run before the meshes are moved out of group below. The indices left
                    // in group still serve to mark its members consumed.
                    const bool conform =
                        synthesis::batch_cutters_match_sequential(host, cutters, group);
                    std::vector<Mesh> meshes;
                    meshes.reserve(group.size());
                    for (auto& member : group) meshes.push_back(std::move(member.second));
                    csg::SubtractOutcome outcome =
                        context.clipper.subtract_mesh_many_inner(host, meshes, conform);
                    Mesh* result = std::visit(
                        core::Overloaded{[](csg::Changed& c) -> Mesh* { return &c.mesh; },
                                         [](csg::Remeshed& c) -> Mesh* { return &c.mesh; },
                                         [](csg::Rejected&) -> Mesh* { return nullptr; }},
                        outcome);
                    // A rejected or inadmissible result leaves the host untouched, and this cutter
                    // continues on the single path.
                    if (result != nullptr && admitted(*result, admission_floor(host, context))) {
                        host = std::move(*result);
                        host_box.reset();
                        state.host_changed = true;
                        for (const auto& member : group) state.consumed[member.first] = true;
                        cut = true;
                    }
                }
            }
            if (cut) continue;
        }

        // Single path.
        const Mesh* mesh = cutter_mesh(cutter);
        if (mesh == nullptr || !usable_cutter_mesh(*mesh)) continue;
        const std::optional<Vec3> hint = exact_tail::direction_hint(cutter);
        const Box3 obox = opening_box(cutter);
        const std::optional<Box3> cbox = mesh_box(*mesh);
        const Box3 hbox = current_host_box();
        if (!cbox || disjoint(*cbox, hbox)) continue;
        {
            float v = 1.0f;
            for (std::size_t k = 0; k < 3; ++k) v *= float(cbox->hi[k]) - float(cbox->lo[k]);
            if (double(v) < min_volume) continue;
        }

        // A cheap box test with the 3 % margin, taken from the current host, gates the solid test
        // below.
        bool engulfs = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const float m = 0.03f * std::max(float(hbox.hi[k]) - float(hbox.lo[k]), 1e-9f);
            engulfs = engulfs && float(cbox->lo[k]) <= float(hbox.lo[k]) + m &&
                      float(cbox->hi[k]) >= float(hbox.hi[k]) - m;
        }
        if (engulfs && parity::opening_engulfs_host_solid(host, *mesh)) {
            // Nothing of the host remains, so the other cutters are irrelevant and the loop ends
            // here. The empty mesh keeps the host's origin and reports a change.
            Mesh empty;
            empty.origin = host.origin;
            return {std::move(empty), true};
        }

        const Mesh sequential = synthesis::sequential_cutter(*mesh, hint, host);
        csg::SubtractOutcome outcome = context.clipper.subtract_single(host, sequential, true);
        // Read before the next line moves outcome away.
        const SingleOutcome route = outcome_route(outcome, host);
        std::optional<Mesh> keep = sweep::mesh_to_keep(std::move(outcome), host);
        if (keep && admitted(*keep, admission_floor(host, context))) {
            host = std::move(*keep);
            host_box.reset();
            state.host_changed = true;
            continue;
        }
        // Leaves when there was nothing to cut. A mesh that was kept but failed admission goes on
        // to the fallback whatever the route says.
        if (!keep && route == SingleOutcome::Done) continue;

        // Rectangle fallback along the hint, or across the host's thinnest axis.
        const Vec3 direction =
            hint ? *hint : exact_tail::thinnest_axis(context.host_min, context.host_max);
        const aabb_clip::Box rect = aabb_clip::extend_opening_along_direction(
            {obox.lo, obox.hi}, {context.host_min, context.host_max}, direction);
        // With no kernel mesh to suggest otherwise, a rectangle spanning the inner box would clip
        // away nearly the whole host, so the cutter is dropped.
        if (!keep && contains(Box3{rect.min, rect.max}, inner.lo, inner.hi)) continue;
        if (parity::opening_redundant_with_host(host, *mesh, direction)) continue;
        Mesh clipped = aabb_clip::cut_rectangular_opening(host, rect, std::move(clip_spare));
        // An unchanged triangle count is taken to mean that the clip cut nothing.
        if (!clipped.positions.empty() && clipped.indices.size() / 3 != host.indices.size() / 3) {
            // The old host is handed over before being overwritten, so its buffers serve the next
            // clip. In the other branch the unused clip result is recycled the same way.
            clip_spare = std::move(host);
            host = std::move(clipped);
            host_box.reset();
            state.host_changed = true;
        } else {
            clip_spare = std::move(clipped);
        }
    }
    return {std::move(host), state.host_changed};
}

} // namespace tessik::geometry::router::voids
