// Consolidation driver: re-polygonises the coplanar facets of a boolean result, then picks by
// closure tests among its own candidates, nested re-runs with fewer switches, a rebuild from the
// source triangles, and the input as it came. It cannot fail: if nothing better comes out, the
// input is returned.
//
// Switches of a run: `needle` keeps certified needle clusters, `fold` looks for fold pairs,
// `scaled_degeneracy` checks the working result in metres for degenerate triangles, `cluster`
// allows needle clusters larger than one triangle. Each nested re-run clears at least one switch,
// which guarantees that nesting terminates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "csg/consolidate/buckets.hpp"
#include "csg/consolidate/plans.hpp"
#include "csg/consolidate/supported_cells.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::csg::consolidate {

struct Switches {
    bool needle = true;
    bool fold = true;
    bool scaled_degeneracy = false;
    bool cluster = true;
};

// A consolidated mesh and whether recovery rebuilt it from the source triangles.
struct Outcome {
    Mesh mesh;
    std::uint8_t rebuilt = 0;
};

// A source's planes sorted into buckets, those that rounding split merged again: what every run
// over that source starts from, whatever its switches.
struct SourceStage {
    BucketMap buckets;
    PlaneKeySet merged;
};

namespace sub_results {

// A re-run's result; nothing when it gave its source back, which most do: the source is then
// read where it lies instead of held again as a copy.
struct Entry {
    std::uint8_t needle = 0;
    std::uint8_t fold = 0;
    std::uint8_t cluster = 0;
    std::optional<Mesh> mesh;
};

// The memo of nested re-runs of one top-level consolidation, keyed by the needle, fold and
// cluster switches: each distinct re-run is made at most once. Every run it serves is of the same
// source, so the source's strict closure is kept with it once made.
struct SubResults {
    std::vector<Entry> entries;
    std::optional<bool> source_strictly_closed;
    std::optional<bool> source_weld_closed;
    std::optional<bool> source_closed_operand;
    // The source's open edges plus spikes on the 1,000 grid, which every run weighs its candidate
    // against.
    std::optional<std::size_t> source_raw_score;
    // The source's buckets and merge, made by the first run and shared by its re-runs.
    std::shared_ptr<const SourceStage> source_stage;
    // The edge register of the source's buckets, made by the first search and read by the
    // re-runs' searches.
    std::shared_ptr<supported_cells::Register> supported_register;

    // Whether `m` is strictly closed, and closed after the public weld; remembered for `source`
    // and given for `m` when it is the source or has its positions and indices.
    bool strictly_closed(const Mesh& m, const Mesh& source);
    bool weld_closed(const Mesh& m, const Mesh& source);
    // Whether the kernel takes `source` as a closed operand; remembered.
    bool source_kernel_closed(const Mesh& source);

    // A copy of the memoised result of the key, or the consolidation of `source` (without prism
    // source, with this memo, `source` read where it lies) remembered under it; nothing when that
    // is `source` given back.
    std::optional<Mesh> run(const Mesh& source, const Switches& switches, double unit_scale);
};

} // namespace sub_results

// One consolidation run over `input` (never changed). `prism_source` may be null. A result that
// is not the input takes over the input's origin, matrix, object box and frame flag; a strictly
// closed input never comes back open, and an input that the kernel takes as closed (every edge
// run as often each way) never comes back as one it refuses.
Outcome consolidate_with_outcome(Mesh input, const Switches& switches, double unit_scale,
                                 const Mesh* prism_source, sub_results::SubResults& memo);

// Counts spikes: triangles with shortest edge > 1e-6 and longest edge > 50 x shortest, lengths
// measured on the f32 positions.
std::size_t count_spike_triangles(const Mesh& mesh);

// Undirected edges left unbalanced when vertices are identified by the exact bits of their f32
// coordinates; an edge from a vertex to itself counts -1 and so is unbalanced.
std::size_t count_open_boundary_edges_exact(const Mesh& mesh);

// The clean-up of an emitted candidate: thin triangles dropped (first mode, then, if that opened
// the mesh, the second mode on the restored triangles) and the mesh accepted when it is closed on
// the 10,000 grid and, when `strict`, exactly balanced. Nothing when emission failed or neither
// clean-up is accepted.
std::optional<Mesh> complete_conformed_candidate(Mesh mesh, bool success, bool strict);

namespace candidates {

// The first emission of the plans, closed on the 10,000 grid; failing that, a conformed emission
// (with, when strict fails, a third without conformed raw triangles), then the source-boundary
// rebuild; failing those, the first emission with its open edges. Nothing when the first emission
// failed. The plans are updated by seam conformity.
std::optional<Mesh> emit(plans::Planned& planned, const BucketMap& buckets,
                         const supported_cells::Supported& supported);

// `emit` in two steps, for a caller that may not need the rest: the first emission (nothing
// when it failed), then what `emit` gives for that first emission.
std::optional<Mesh> first_emission(plans::Planned& planned);
Mesh emit_after(Mesh first, plans::Planned& planned, const BucketMap& buckets,
                const supported_cells::Supported& supported);

// Every bucket rebuilt from its own source boundary, accepted only when the clean-up leaves it
// unchanged and it is strictly closed, weld-closed and free of uncertified needles.
std::optional<Mesh> source_boundary_candidate(const plans::Planned& planned,
                                              const BucketMap& buckets,
                                              const supported_cells::Supported& supported);

// Whether the input is cleaner than the candidate (fewer open edges plus spikes on the 1,000
// grid) on a result whose planes are not all axis-aligned-like, so that the input stands in its
// place. `input_score`, when given, keeps the input's count for the next call on the same input.
bool input_is_cleaner(const Mesh& input, const Mesh& candidate, const BucketMap& buckets,
                      const supported_cells::Supported& supported,
                      std::optional<std::size_t>* input_score = nullptr);

} // namespace candidates

} // namespace tessik::geometry::csg::consolidate

namespace tessik::geometry::csg::consolidate::preservation {

using Segment = std::array<Point3d, 2>;

// Whether the open edge a-b lies along the fold segments within 3e-7 of its coordinates' size
// plus 2e-4, without a gap.
bool edge_covered_by(const Point3d& a, const Point3d& b, std::span<const Segment> folds);

} // namespace tessik::geometry::csg::consolidate::preservation
