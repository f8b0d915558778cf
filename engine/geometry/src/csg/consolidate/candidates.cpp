// The candidates of one consolidation run and the tests the driver chooses among them by.
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "csg/consolidate/conform/emit.hpp"
#include "csg/consolidate/conform/open_edges.hpp"
#include "csg/consolidate/conform/seam.hpp"
#include "csg/consolidate/driver.hpp"
#include "csg/consolidate/preservation.hpp"
#include "csg/consolidate/source_boundary.hpp"
#include "exact_topology.hpp"
#include "mesh/closed_room.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate {

namespace {

// Grid for the closure tests that accept or refuse a candidate. `input_is_cleaner` scores with
// `COARSE_GRID` instead, so its open-edge counts cannot be compared with those of `accepted`.
constexpr double CLOSURE_GRID = 10000.0;
constexpr double COARSE_GRID = 1000.0;
// Handed to both the dropping and the splitting step of `complete_conformed_candidate`, so that
// the two agree on what thin is.
constexpr double THIN = 0x1p-16;
constexpr std::uint8_t SPLIT_NEIGHBOURS = 1;

// Does no range check: callers must have compared `i` with the vertex count first.
Point3d position(const Mesh& m, std::uint32_t i) {
    return {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]};
}

double distance(const Point3d& a, const Point3d& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double dot(const Point3d& a, const Point3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point3d minus(const Point3d& a, const Point3d& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double norm(const Point3d& a) {
    return std::sqrt(dot(a, a));
}

// Projects p on the segment's line and clamps the parameter to the ends. For the segment
// (0,0,0)-(2,0,0) and p = (3,1,0), t = 6/4 is clamped to 1 and the distance is sqrt(2), not the 1
// of the infinite line. A segment of zero length is measured as a point, which avoids 0/0.
double distance_to_segment(const Point3d& p, const preservation::Segment& s) {
    const Point3d d = minus(s[1], s[0]);
    const double len2 = dot(d, d);
    if (len2 == 0.0) return norm(minus(p, s[0]));
    const double t = std::clamp(dot(minus(p, s[0]), d) / len2, 0.0, 1.0);
    const Point3d q{s[0][0] + t * d[0], s[0][1] + t * d[1], s[0][2] + t * d[2]};
    return norm(minus(p, q));
}

// The distance of p from the line through a along the unit direction u.
double distance_to_line(const Point3d& p, const Point3d& a, const Point3d& u) {
    // The length of the cross product is the distance only because u has length 1; an unnormalised
    // direction would scale the result.
    const Point3d w = minus(p, a);
    const Point3d c{w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2],
                    w[0] * u[1] - w[1] * u[0]};
    return norm(c);
}

// An empty mesh has no open edge and would pass the counts, so it is refused first. `strict` adds
// closure by exact position bits to closure on the grid.
bool accepted(const Mesh& mesh, bool strict) {
    if (mesh.positions.empty()) return false;
    if (conform::open_edges::count_open_boundary_edges_at(mesh, CLOSURE_GRID) != 0) return false;
    return !strict || count_open_boundary_edges_exact(mesh) == 0;
}

// An emission with the certified needle triangles appended; nothing when either failed.
std::optional<Mesh> emission_with_certified(plans::Planned& planned, bool conformed) {
    conform::emit::Emission e = conform::emit::emit_plans(planned.plans, conformed);
    if (!e.success) return std::nullopt;
    if (!supported_cells::append_mesh(e.mesh, planned.certified_mesh)) return std::nullopt;
    return std::move(e.mesh);
}

void drop_conformed_raw(plans::Planned& planned, bool only_supported) {
    for (conform::PlanBucket& plan : planned.plans)
        if (!only_supported || planned.supported_buckets.contains(plan.bucket_index))
            plan.conformed_raw.reset();
}

} // namespace

// Counts triangles whose longest edge is over 50 times the shortest: edges 0.01, 0.6, 0.6 count,
// 0.01, 0.4, 0.4 do not. Triangles with an edge of 1e-6 or less are left out, as are those with an
// index out of range.
std::size_t count_spike_triangles(const Mesh& mesh) {
    const std::size_t n = mesh.vertex_count();
    std::size_t spikes = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* idx = mesh.indices.data() + t;
        if (idx[0] >= n || idx[1] >= n || idx[2] >= n) continue;
        const Point3d a = position(mesh, idx[0]), b = position(mesh, idx[1]),
                      c = position(mesh, idx[2]);
        const double e[3] = {distance(a, b), distance(b, c), distance(c, a)};
        const double shortest = std::min({e[0], e[1], e[2]});
        const double longest = std::max({e[0], e[1], e[2]});
        if (shortest > 1e-6 && longest > 50.0 * shortest) ++spikes;
    }
    return spikes;
}

// Joins vertices by the bits of their three floats, with no tolerance: positions one rounding step
// apart, or 0.0 and -0.0, are different points. An edge is closed when its traversals in the two
// directions cancel, so two triangles running along it the same way leave it open.
std::size_t count_open_boundary_edges_exact(const Mesh& mesh) {
    const std::size_t n = mesh.vertex_count();
    // Open-addressing maps: ids are handed out in first-use order as before, and the count of
    // unbalanced edges does not depend on the order of the table.
    FlatMap<std::array<std::uint64_t, 2>, std::uint32_t> ids;
    ids.reserve(geometry::mesh::closed_points(mesh));
    std::vector<std::uint32_t> id_of(n, UINT32_MAX);
    const auto id = [&](std::uint32_t v) {
        if (id_of[v] == UINT32_MAX) {
            const std::array<std::uint64_t, 2> bits = {
                (std::uint64_t{std::bit_cast<std::uint32_t>(mesh.positions[3 * v])} << 32) |
                    std::bit_cast<std::uint32_t>(mesh.positions[3 * v + 1]),
                std::bit_cast<std::uint32_t>(mesh.positions[3 * v + 2])};
            // Read before the insertion, which makes the table grow; read afterwards, the ids
            // would start at 1.
            const auto next = static_cast<std::uint32_t>(ids.size());
            bool inserted = false;
            std::uint32_t& stored = ids.find_or_insert(bits, inserted);
            if (inserted) stored = next;
            id_of[v] = stored;
        }
        return id_of[v];
    };
    FlatMap<std::uint64_t, std::int64_t> balance;
    balance.reserve(geometry::mesh::closed_edges(mesh));
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* idx = mesh.indices.data() + t;
        if (idx[0] >= n || idx[1] >= n || idx[2] >= n) continue;
        const std::uint32_t k[3] = {id(idx[0]), id(idx[1]), id(idx[2])};
        for (int s = 0; s < 3; ++s) {
            const std::uint32_t i = k[s], j = k[(s + 1) % 3];
            // The smaller id goes in the high half, so both directions share one key and differ
            // only in sign. Triangle 0, 1, 2 adds +1 to (0,1), +1 to (1,2) and -1 to (0,2). An
            // edge joining equal ids gets -1 each time and can never balance, so a triangle with
            // two coinciding corners counts as open.
            balance[(std::uint64_t{std::min(i, j)} << 32) | std::max(i, j)] += i < j ? 1 : -1;
        }
    }
    std::size_t open = 0;
    balance.for_each([&](std::uint64_t, std::int64_t count) { open += count != 0; });
    return open;
}

std::optional<Mesh> complete_conformed_candidate(Mesh mesh, bool success, bool strict) {
    if (!success) return std::nullopt;
    // Dropping alone first, then splitting the neighbours across the same dropped triangles: the
    // split repair finds the very triangles the drop did, so they are kept from it.
    const std::size_t before = mesh.indices.size();
    const std::vector<std::array<std::uint32_t, 3>> slivers = mesh.take_thin_triangles(THIN);
    if (accepted(mesh, strict)) return mesh;
    // Nothing was dropped, so there is nothing to split neighbours across and a second test would
    // give the same answer.
    if (mesh.indices.size() == before) return std::nullopt;
    mesh.split_across_thin_triangles(slivers, SPLIT_NEIGHBOURS, THIN);
    if (accepted(mesh, strict)) return mesh;
    return std::nullopt;
}

namespace candidates {

std::optional<Mesh> first_emission(plans::Planned& planned) {
    return emission_with_certified(planned, false);
}

// Gives nothing only when the first emission fails; after that `emit_after` returns some mesh.
std::optional<Mesh> emit(plans::Planned& planned, const BucketMap& buckets,
                         const supported_cells::Supported& supported) {
    std::optional<Mesh> first = first_emission(planned);
    if (!first) return std::nullopt;
    return emit_after(std::move(*first), planned, buckets, supported);
}

// Tries candidates in order and returns the first that passes: the plain emission, the conformed
// one, the conformed one without its raw parts, and the rebuild from source boundaries. `planned`
// is changed on the way, since `conformed_raw` entries are reset and not restored.
Mesh emit_after(Mesh first, plans::Planned& planned, const BucketMap& buckets,
                const supported_cells::Supported& supported) {
    if (conform::open_edges::count_open_boundary_edges_at(first, CLOSURE_GRID) == 0) return first;

    const conform::SeamMap seams = conform::build_seam_map(planned.plans);
    if (conform::conform_plans(planned.plans, seams)) {
        // Must come before `strict` is computed, so that only raw parts which will really be
        // emitted ask for exact closure.
        if (!planned.supported_buckets.empty()) drop_conformed_raw(planned, true);
        const bool strict = std::ranges::any_of(planned.plans, [](const conform::PlanBucket& p) {
            return p.conformed_raw.has_value();
        });
        std::optional<Mesh> second = emission_with_certified(planned, true);
        if (std::optional<Mesh> done = complete_conformed_candidate(
                second ? std::move(*second) : Mesh{}, second.has_value(), strict))
            return std::move(*done);
        // When not strict, no plan holds a raw part, so there is nothing to drop for another
        // attempt. Without raw parts, closure on the grid is enough.
        if (strict) {
            drop_conformed_raw(planned, false);
            std::optional<Mesh> third = emission_with_certified(planned, true);
            if (std::optional<Mesh> done = complete_conformed_candidate(
                    third ? std::move(*third) : Mesh{}, third.has_value(), false))
                return std::move(*done);
        }
    }

    // Also reached when `conform_plans` fails.
    if (std::optional<Mesh> rebuilt = source_boundary_candidate(planned, buckets, supported))
        return std::move(*rebuilt);
    // The last resort still has open edges on the closure grid; callers cannot take the result as
    // closed.
    return first;
}

std::optional<Mesh> source_boundary_candidate(const plans::Planned& planned,
                                              const BucketMap& buckets,
                                              const supported_cells::Supported& supported) {
    std::optional<Mesh> fallback = source_boundary::build(planned.plans, buckets);
    if (!fallback) return std::nullopt;
    // Copied before the mesh is moved away. The comparison below then refuses a rebuild whose
    // triangles the completion had to drop or alter: it must pass as built.
    const std::vector<std::uint32_t> noted = fallback->indices;
    std::optional<Mesh> done = complete_conformed_candidate(std::move(*fallback), true, true);
    if (done && done->indices == noted && exact_topology::strict_closed_mesh(*done) &&
        preservation::public_weld_closed(*done) &&
        !supported_cells::has_uncertified_needle(*done, supported))
        return done;
    return std::nullopt;
}

// True when the input should be kept instead of the candidate. The memo carries the input's score
// between calls and is not checked against the mesh, so one memo must serve one input only.
bool input_is_cleaner(const Mesh& input, const Mesh& candidate, const BucketMap& buckets,
                      const supported_cells::Supported& supported,
                      std::optional<std::size_t>* input_score_memo) {
    std::vector<Point3d> directions;
    for (const auto& [key, records] : buckets) {
        if (records.empty()) continue;
        const Point3d& n = records.front().normal;
        // The absolute value makes opposite normals one direction: a box has six buckets but three
        // directions.
        if (std::ranges::none_of(directions,
                                 [&](const Point3d& d) { return std::fabs(dot(d, n)) > 0.99999; }))
            directions.push_back(n);
    }
    bool oblique = false;
    for (std::size_t i = 0; i < directions.size() && !oblique; ++i)
        for (std::size_t j = i + 1; j < directions.size() && !oblique; ++j) {
            // Neither nearly perpendicular nor nearly parallel.
            const double d = std::fabs(dot(directions[i], directions[j]));
            oblique = d > 0.01 && d < 0.9999;
        }
    // Few planes per direction and only right angles: the axis-aligned results consolidation is
    // at its best on.
    if (!oblique && 4 * directions.size() >= buckets.size()) return false;
    const std::size_t candidate_open =
        conform::open_edges::count_open_boundary_edges_at(candidate, COARSE_GRID);
    if (candidate_open == 0) return false;
    std::optional<std::size_t> made;
    std::optional<std::size_t>& kept = input_score_memo ? *input_score_memo : made;
    if (!kept)
        kept = conform::open_edges::count_open_boundary_edges_at(input, COARSE_GRID) +
               count_spike_triangles(input);
    const std::size_t input_score = *kept;
    const std::size_t candidate_score = candidate_open + count_spike_triangles(candidate);
    // A tie goes to the candidate: the input must score strictly lower.
    if (input_score >= candidate_score) return false;
    return supported.fold_planes.empty() ||
           !supported_cells::has_uncertified_needle(input, supported);
}

} // namespace candidates

} // namespace tessik::geometry::csg::consolidate

namespace tessik::geometry::csg::consolidate::preservation {

// Whether the fold segments together cover the edge a-b. Segments lying along its line become
// intervals of a parameter that is 0 at a and 1 at b, and a sweep looks for gaps. The tolerance
// grows with the coordinates: at 100 it is 3e-5 + 2e-4 = 2.3e-4.
bool edge_covered_by(const Point3d& a, const Point3d& b, std::span<const Segment> folds) {
    double largest = 0.0;
    for (int k = 0; k < 3; ++k) largest = std::max({largest, std::fabs(a[k]), std::fabs(b[k])});
    const double t = 3e-7 * largest + 2e-4;
    const Point3d ab = minus(b, a);
    const double length = norm(ab);
    // An edge this short has no dependable direction, and at zero length the divisions below would
    // fail, so it is treated as the point a.
    if (length <= t)
        return std::ranges::any_of(
            folds, [&](const Segment& s) { return distance_to_segment(a, s) <= t; });
    // The tolerance as a fraction of the edge, for use on the parameters; it is below 1 here
    // because length > t.
    const double r = t / length;
    const Point3d u{ab[0] / length, ab[1] / length, ab[2] / length};
    std::vector<std::pair<double, double>> intervals;
    for (const Segment& s : folds) {
        // Both ends must be near the line, or a fold merely crossing it would count.
        if (distance_to_line(s[0], a, u) > t || distance_to_line(s[1], a, u) > t) continue;
        const double p0 = dot(minus(s[0], a), ab) / (length * length);
        const double p1 = dot(minus(s[1], a), ab) / (length * length);
        const double lo = std::min(p0, p1), hi = std::max(p0, p1);
        if (hi >= -r && lo <= 1.0 + r) intervals.emplace_back(lo, hi);
    }
    // The gap test relies on ascending starts. With r = 0.01, [0, 0.4] and [0.405, 1] cover the
    // edge, while [0, 0.4] and [0.45, 1] leave a gap.
    std::ranges::sort(intervals);
    double covered = 0.0;
    for (const auto& [lo, hi] : intervals) {
        if (lo > covered + r) return false;
        covered = std::max(covered, hi);
        if (covered >= 1.0 - r) return true;
    }
    // With no intervals this compares 0 with a positive bound and gives false.
    return covered >= 1.0 - r;
}

} // namespace tessik::geometry::csg::consolidate::preservation
