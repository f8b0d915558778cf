// The order in which the consolidation stages run and how a result is chosen among candidates,
// re-runs, the rebuild from source and the input.
#include "csg/consolidate/driver.hpp"

#include <string>
#include <utility>

#include "csg/clipping_processor.hpp"
#include "csg/consolidate/conform/open_edges.hpp"
#include "csg/consolidate/invariant.hpp"
#include "csg/consolidate/plane_merge.hpp"
#include "csg/consolidate/preservation.hpp"
#include "csg/consolidate/recovery.hpp"
#include "exact_topology.hpp"
#include "kernel/mesh_bridge.hpp"

namespace tessik::geometry::csg::consolidate {

namespace {

constexpr double CLOSURE_GRID = 10000.0;

// Strictly closed on exact bits and closed after the public position weld.
struct Closure {
    bool strict;
    bool weld;
};

// The same positions, bit for bit, and indices: the strict closure, read from those alone, is the
// same. Most consolidations give their input back.
bool same_geometry(const Mesh& a, const Mesh& b) {
    return a.indices == b.indices && same_float_bits(a.positions, b.positions);
}

Closure closure_of(const Mesh& m, const Mesh& source, sub_results::SubResults& memo) {
    return {memo.strictly_closed(m, source), memo.weld_closed(m, source)};
}

// Every record edge of the fold planes, then of the fold neighbour planes.
std::vector<preservation::Segment> fold_segments(const BucketMap& buckets,
                                                 const supported_cells::Supported& supported) {
    std::vector<preservation::Segment> out;
    for (const auto* list : {&supported.fold_planes, &supported.fold_neighbor_planes})
        for (const PlaneKey& key : *list) {
            const auto it = buckets.find(key);
            if (it == buckets.end()) continue;
            for (const PlaneTri& r : it->second) {
                out.push_back({r.p0, r.p1});
                out.push_back({r.p1, r.p2});
                out.push_back({r.p2, r.p0});
            }
        }
    return out;
}

Point3d from_grid(const conform::open_edges::GridKey& k) {
    return {double(k[0]) / CLOSURE_GRID, double(k[1]) / CLOSURE_GRID, double(k[2]) / CLOSURE_GRID};
}

// The source's bucket map and merge, the supported record and the plans of one run.
struct Staged {
    std::shared_ptr<const SourceStage> source;
    supported_cells::Supported supported;
    plans::Planned planned;
};

// The buckets and merge of the memo's source: made once, as they depend on the source alone, so
// a re-run neither sorts the source's planes again nor holds a second copy of them.
std::shared_ptr<const SourceStage> source_stage(const Mesh& input, sub_results::SubResults& memo) {
    if (!memo.source_stage) {
        auto made = std::make_shared<SourceStage>();
        made->buckets = buckets::build(input);
        made->merged = plane_merge::merge_rounding_split_buckets(made->buckets);
        memo.source_stage = std::move(made);
    }
    return memo.source_stage;
}

Staged stage(const Mesh& input, const Switches& sw, double unit_scale,
             sub_results::SubResults& memo) {
    Staged s;
    s.source = source_stage(input, memo);
    const BucketMap& buckets = s.source->buckets;
    s.supported =
        supported_cells::find_with_policy(buckets, sw.fold, sw.cluster, &memo.supported_register);
    if (!sw.needle) {
        auto& planes = s.supported.supported_planes;
        s.supported.certified_needles.clear();
        planes.clear();
        planes.insert(s.supported.fold_planes.begin(), s.supported.fold_planes.end());
        planes.insert(s.supported.fold_neighbor_planes.begin(),
                      s.supported.fold_neighbor_planes.end());
    }
    s.planned = plans::build(buckets, s.source->merged, s.supported, unit_scale);
    return s;
}

// A run's result: a mesh it made, or its input given back. Most runs give their input back, and
// each nested re-run and choice among candidates copied it again (a mesh-sized copy, made and
// faulted in afresh every time); the input is now read where it lies until a caller takes it.
struct Answer {
    std::optional<Mesh> made;
    std::uint8_t rebuilt = 0;
};

const Mesh& mesh_of(const Answer& answer, const Mesh& input) {
    return answer.made ? *answer.made : input;
}

// The stages and the choice among their results; the caller adds the input's frame and the
// closed-input guard. `staged` is left with the run's buckets, merge and supported record; its
// plans are changed by the emission.
Answer choose(const Mesh& input, const Switches& sw, double unit_scale, const Mesh* prism_source,
              sub_results::SubResults& memo, Staged& staged) {
    staged = stage(input, sw, unit_scale, memo);
    const BucketMap& buckets = staged.source->buckets;
    const supported_cells::Supported& supported = staged.supported;
    plans::Planned& planned = staged.planned;
    std::optional<Mesh> first = candidates::first_emission(planned);
    // The whole emission is empty exactly when its first step is.
    if (!first || first->positions.empty()) return {};
    const Switches needle_switches{supported.needle_cluster_seen, sw.fold, sw.scaled_degeneracy,
                                   false};
    // Without fold planes nothing before the needle re-run reads the candidate, and a strictly
    // closed re-run is the result whatever the candidate is: asked first, it spares the
    // conformed emissions and the comparison with the input (a 35,000-triangle slab gave the
    // re-run back at three cuts in a row).
    std::optional<Answer> needle_rerun;
    if (supported.fold_planes.empty() && !supported.certified_needles.empty()) {
        Answer rerun{memo.run(input, needle_switches, unit_scale)};
        if (memo.strictly_closed(mesh_of(rerun, input), input)) return rerun;
        needle_rerun = std::move(rerun);
    }
    // The working result: the emission, or the input when that is cleaner.
    std::optional<Mesh> emitted =
        candidates::emit_after(std::move(*first), planned, buckets, supported);
    if (candidates::input_is_cleaner(input, *emitted, buckets, supported, &memo.source_raw_score))
        emitted.reset();
    const Mesh& working = emitted ? *emitted : input;

    if (!supported.fold_planes.empty()) {
        const Switches without_fold{sw.needle, false, sw.scaled_degeneracy, sw.cluster};
        const std::vector<preservation::Segment> folds = fold_segments(buckets, supported);
        std::optional<Answer> held;
        if (working.vertex_count() >= 3 && working.indices.size() >= 3) {
            for (const auto& [a, b] :
                 conform::open_edges::open_edge_endpoints_at(working, CLOSURE_GRID)) {
                if (preservation::edge_covered_by(from_grid(a), from_grid(b), folds)) continue;
                Answer rerun{memo.run(input, without_fold, unit_scale)};
                const Closure c = closure_of(mesh_of(rerun, input), input, memo);
                if (c.strict && c.weld) return rerun;
                held = std::move(rerun);
                break;
            }
        }
        const Closure w = closure_of(working, input, memo);
        if (!(w.strict && w.weld)) {
            Answer rerun =
                held ? std::move(*held) : Answer{memo.run(input, without_fold, unit_scale)};
            const Mesh& r = mesh_of(rerun, input);
            const Closure c = closure_of(r, input, memo);
            const bool repairs = (!w.strict && c.strict) || (!w.weld && c.weld);
            if (repairs && !supported_cells::has_uncertified_needle(r, supported)) return rerun;
        }
    }

    if (!supported.certified_needles.empty()) {
        const bool cluster_seen = supported.needle_cluster_seen;
        Answer rerun;
        if (needle_rerun) {
            rerun = std::move(*needle_rerun);
        } else {
            rerun = Answer{memo.run(input, needle_switches, unit_scale)};
            if (memo.strictly_closed(mesh_of(rerun, input), input)) return rerun;
        }
        const Mesh& r = mesh_of(rerun, input);
        const Closure w = closure_of(working, input, memo);
        const bool uncertified = supported_cells::has_uncertified_needle(working, supported);
        bool compare_boundaries = false;
        if (cluster_seen) {
            if (!(w.strict && w.weld)) return rerun;
            if (sw.scaled_degeneracy) {
                Mesh metres = working;
                if (unit_scale != 1.0)
                    for (float& v : metres.positions)
                        v = static_cast<float>(static_cast<double>(v) * unit_scale);
                if (metres.needs_degenerate_cleanup()) return rerun;
            }
            if (uncertified) return rerun;
        } else if (uncertified) {
            return rerun;
        } else if (!(w.strict && w.weld)) {
            if (!w.weld && memo.weld_closed(r, input)) return rerun;
            compare_boundaries = true;
        }
        if (compare_boundaries && preservation::signed_boundary_worse(working, r)) return rerun;
    }

    if (std::optional<Outcome> rebuilt = recovery::rebuild_closed_input(
            input, working, buckets, std::move(planned), supported, unit_scale, prism_source))
        return {std::move(rebuilt->mesh), rebuilt->rebuilt};
    return {std::move(emitted), 0};
}

// The frame of the mesh the result was made from: emission works in stored positions, so a
// result is only placed right with its input's origin, matrix, box and frame flag.
void adopt_frame(Mesh& result, const Mesh& input) {
    result.origin = input.origin;
    result.placement = input.placement;
    result.object_bounds = input.object_bounds;
    result.in_rtc_frame = input.in_rtc_frame;
}

// The consolidation of `input`, which a result that is the input leaves where it lies.
Answer consolidate_from(const Mesh& input, const Switches& switches, double unit_scale,
                        const Mesh* prism_source, sub_results::SubResults& memo) {
    if (input.indices.size() < 6) return {};
    Staged staged;
    Answer out = choose(input, switches, unit_scale, prism_source, memo, staged);
    const bool same = !out.made || same_geometry(*out.made, input);
    // Axis-aligned candidates skip the open-edge comparison, and grid-closed candidates may
    // differ in the last bits of their vertices, so an open result could get this far: a strictly
    // closed input is never given back open. The rebuild from the source boundary keeps every
    // source vertex exactly, so it is the closed consolidation to fall back on before the input.
    if (!memo.source_strictly_closed)
        memo.source_strictly_closed = exact_topology::strict_closed_mesh(input);
    if (*memo.source_strictly_closed && !same && !exact_topology::strict_closed_mesh(*out.made)) {
        // The same stage as the run's: its buckets, merge and supported record are kept, and
        // only the plans, changed by the emission's seam conformity, are made again.
        const plans::Planned planned = plans::build(staged.source->buckets, staged.source->merged,
                                                    staged.supported, unit_scale);
        std::optional<Mesh> rebuilt = candidates::source_boundary_candidate(
            planned, staged.source->buckets, staged.supported);
        if (!rebuilt) return {};
        out = {std::move(*rebuilt), 0};
    } else if (!*memo.source_strictly_closed && !same && memo.source_kernel_closed(input) &&
               !kernel::mesh_bridge::closed_operand(*out.made)) {
        // An input that the kernel takes as a solid without its being strictly closed (a
        // zero-area sliver, an edge of four faces) is given back as it is rather than as a
        // result the kernel refuses: the next cut of that host would be refused, and every later
        // one with it, and a half-space clip of an open result has no inside to keep.
        return {};
    }
    if (out.made) adopt_frame(*out.made, input);
    return out;
}

} // namespace

Outcome consolidate_with_outcome(Mesh input, const Switches& switches, double unit_scale,
                                 const Mesh* prism_source, sub_results::SubResults& memo) {
    Answer out = consolidate_from(input, switches, unit_scale, prism_source, memo);
    if (!out.made) return {std::move(input), 0};
    return {std::move(*out.made), out.rebuilt};
}

namespace sub_results {

// Both closures read the positions and indices alone, so those of a mesh that is the source
// again are the source's: the re-runs of one consolidation give the source back more often than
// not, and every run asked its closures again.
bool SubResults::strictly_closed(const Mesh& m, const Mesh& source) {
    if (&m != &source && !same_geometry(m, source)) return exact_topology::strict_closed_mesh(m);
    if (!source_strictly_closed)
        source_strictly_closed = exact_topology::strict_closed_mesh(source);
    return *source_strictly_closed;
}

bool SubResults::source_kernel_closed(const Mesh& source) {
    if (!source_closed_operand) source_closed_operand = kernel::mesh_bridge::closed_operand(source);
    return *source_closed_operand;
}

bool SubResults::weld_closed(const Mesh& m, const Mesh& source) {
    if (&m != &source && !same_geometry(m, source)) return preservation::public_weld_closed(m);
    if (!source_weld_closed) source_weld_closed = preservation::public_weld_closed(source);
    return *source_weld_closed;
}

std::optional<Mesh> SubResults::run(const Mesh& source, const Switches& switches,
                                    double unit_scale) {
    const std::uint8_t needle = switches.needle, fold = switches.fold, cluster = switches.cluster;
    for (const Entry& e : entries)
        if (e.needle == needle && e.fold == fold && e.cluster == cluster) return e.mesh;
    Answer out = consolidate_from(source, switches, unit_scale, nullptr, *this);
    entries.push_back({needle, fold, cluster, out.made});
    return std::move(out.made);
}

} // namespace sub_results

} // namespace tessik::geometry::csg::consolidate

namespace tessik::geometry::csg {

PrismCut ClippingProcessor::consolidate_with_outcome(Mesh&& mesh, bool needle, bool fold,
                                                     bool scaled_degeneracy, bool cluster,
                                                     double scale, const Mesh* prism_source,
                                                     consolidate::sub_results::SubResults& memo) {
    const std::uint64_t breaks_before = consolidate::invariant_breaks();
    consolidate::Outcome out = consolidate::consolidate_with_outcome(
        std::move(mesh), {needle, fold, scaled_degeneracy, cluster}, scale, prism_source, memo);
    // The operation that met the break gave back what it had, so the boolean result is still
    // kept: the record names a kept result, not a dropped cut.
    if (consolidate::invariant_breaks() != breaks_before)
        record_failure(BoolFailureReason::kernel_error(std::string("consolidation refused: ") +
                                                       consolidate::last_invariant_break()),
                       BoolOp::UNKNOWN);
    return {std::move(out.mesh), out.rebuilt};
}

Mesh ClippingProcessor::consolidate_coplanar_with_unit_scale(Mesh&& mesh, double scale) {
    consolidate::sub_results::SubResults memo;
    return consolidate_with_outcome(std::move(mesh), true, true, false, true, scale, nullptr, memo)
        .mesh;
}

PrismCut ClippingProcessor::consolidate_prism_cut(Mesh&& mesh, const Mesh& prism_source) {
    consolidate::sub_results::SubResults memo;
    return consolidate_with_outcome(std::move(mesh), true, true, false, true, 1.0, &prism_source,
                                    memo);
}

} // namespace tessik::geometry::csg
