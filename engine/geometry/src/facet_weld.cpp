/*
 * Flattens groups of nearly coplanar facets by moving vertices, leaving the index list as it was.
 * Vertices are first merged by grid cell and facets built on the merged ids; facets are then
 * bucketed by direction and split into runs by plane offset. Each run goes to the component
 * search, whose callbacks test planarity and collect proposed positions. The last loops average
 * the proposals per merged vertex and write small moves back to every original vertex that shares
 * it.
 */
#include "facet_weld.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "facet_weld/components.hpp"
#include "facet_weld/eligibility.hpp"
#include "facet_weld/fit.hpp"
#include "math/saturating.hpp"
#include "mesh/closed_room.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::facet_weld {
namespace {

using Key3 = std::array<std::int64_t, 3>;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

} // namespace

Mesh weld_near_coplanar_facets(const Mesh& mesh) {
    // Nine floats are three vertices and six indices two triangles; with less there is no pair of
    // facets to align.
    if (mesh.positions.size() < 9 || mesh.indices.size() < 6) return mesh;
    const std::size_t n = mesh.positions.size() / 3;

    // Welded vertices: one id per 1e-4 cell, numbered by first vertex, placed at that vertex.
    std::vector<std::size_t> remap(n);
    std::vector<Vec3> welded;
    FlatMap<Key3, std::size_t, MultiplyHash> cell_ids;
    cell_ids.reserve(geometry::mesh::closed_points(mesh));
    for (std::size_t v = 0; v < n; ++v) {
        const Vec3 p{double(mesh.positions[3 * v]), double(mesh.positions[3 * v + 1]),
                     double(mesh.positions[3 * v + 2])};
        // Coordinates are rounded to whole cells, so 0.00012 and 0.00014 both land in cell 1 and
        // can share an id.
        const Key3 key{math::round_to_i64(p[0] / WELD_CELL), math::round_to_i64(p[1] / WELD_CELL),
                       math::round_to_i64(p[2] / WELD_CELL)};
        bool inserted;
        std::size_t& id = cell_ids.find_or_insert(key, inserted);
        if (inserted) {
            id = welded.size();
            welded.push_back(p);
        }
        remap[v] = id;
    }
    double largest = 0.0;
    Vec3 lowest{INFINITY, INFINITY, INFINITY};
    for (const Vec3& p : welded)
        for (int k = 0; k < 3; ++k) {
            if (std::fabs(p[k]) > largest) largest = std::fabs(p[k]);
            if (p[k] < lowest[k]) lowest[k] = p[k];
        }
    // Far from the origin, plane offsets would be large numbers with few digits left for small
    // differences; measuring from the lowest corner keeps them small.
    const Vec3 o = largest >= FAR_COORDINATE ? lowest : Vec3{0, 0, 0};

    std::vector<Facet> facets;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i = mesh.indices[t], j = mesh.indices[t + 1], k = mesh.indices[t + 2];
        if (i >= n || j >= n || k >= n) continue;
        const std::size_t a = remap[i], b = remap[j], c = remap[k];
        // Merging can collapse a thin triangle onto an edge or a point, which has no normal.
        if (a == b || b == c || c == a) continue;
        const Vec3 pa = sub(welded[a], o);
        const Vec3 u = sub(sub(welded[b], o), pa), w = sub(sub(welded[c], o), pa);
        const Vec3 x{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                     u[0] * w[1] - u[1] * w[0]};
        const double x2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        if (x2 == 0.0) continue;
        const double len = std::sqrt(x2);
        const Vec3 nrm{x[0] / len, x[1] / len, x[2] / len};
        // The third value is the plane's signed distance from o along the normal, and the last is
        // the cross product's length, twice the facet's area.
        facets.push_back(
            Facet{{a, b, c}, nrm, nrm[0] * pa[0] + nrm[1] * pa[1] + nrm[2] * pa[2], len});
    }
    if (facets.size() < 2) return mesh;

    // Opposite normals share a direction key.
    std::map<Key3, std::vector<std::size_t>> buckets;
    for (std::size_t f = 0; f < facets.size(); ++f) {
        Key3 key;
        for (int k = 0; k < 3; ++k) key[k] = math::round_to_i64(facets[f].normal[k] * DIRECTION_STEPS);
        // The first non-zero component decides the sign, so (0, -5, 2) becomes (0, 5, -2), the key
        // of its opposite.
        const std::int64_t first = key[0] != 0 ? key[0] : key[1] != 0 ? key[1] : key[2];
        if (first < 0)
            for (auto& c : key) c = -c;
        buckets[key].push_back(f);
    }

    Proposals proposals(welded.size());
    // The conformity check covers the whole mesh, so it runs at most once, and only when a run
    // first asks for it.
    std::optional<bool> conforming;
    // True only if the source mesh is conforming, the run as a whole is not planar, and each group
    // on its own is.
    const components::Eligibility separate = [&](std::span<const std::size_t> run,
                                                 const std::vector<std::vector<std::size_t>>& groups) {
        if (!conforming) conforming = eligibility::source_is_conforming(mesh, remap, welded);
        if (!*conforming) return false;
        if (eligibility::patch_is_planar(facets, run, welded, o)) return false;
        for (const auto& g : groups)
            if (!eligibility::patch_is_planar(facets, g, welded, o)) return false;
        return true;
    };
    for (const auto& [key, members] : buckets) {
        if (members.size() < 2) continue;
        const Vec3 r = facets[members.front()].normal;
        std::vector<std::pair<double, std::size_t>> signed_offsets;
        for (const std::size_t f : members) {
            const Facet& fc = facets[f];
            const double dot = fc.normal[0] * r[0] + fc.normal[1] * r[1] + fc.normal[2] * r[2];
            // Facets facing the other way have their offset negated so that one plane gets one
            // value: normal (0, 0, 1) with offset 2 and normal (0, 0, -1) with offset -2 both give
            // 2.
            signed_offsets.push_back({dot >= 0.0 ? fc.offset : -fc.offset, f});
        }
        // strong_order is a total order even for NaN and signed zeros, and ties fall back to the
        // facet index, so the sequence is the same on each run.
        std::sort(signed_offsets.begin(), signed_offsets.end(), [](const auto& x, const auto& y) {
            const auto c = std::strong_order(x.first, y.first);
            return c != 0 ? c < 0 : x.second < y.second;
        });
        const components::Projection project = [&](std::span<const std::size_t> patch) {
            fit::project_component(facets, patch, r, welded, o, proposals);
        };
        std::size_t start = 0;
        // Goes one step past the end to close the last run. Only gaps between neighbours are
        // compared, so a run may span more than RUN_STEP in total; a run of one facet is dropped.
        for (std::size_t i = 1; i <= signed_offsets.size(); ++i) {
            if (i < signed_offsets.size() &&
                !(signed_offsets[i].first - signed_offsets[i - 1].first > RUN_STEP))
                continue;
            if (i - start >= 2) {
                std::vector<std::size_t> run;
                for (std::size_t j = start; j < i; ++j) run.push_back(signed_offsets[j].second);
                std::sort(run.begin(), run.end());
                components::for_each(run, facets, separate, project);
            }
            start = i;
        }
    }

    Mesh out = mesh;
    std::vector<std::optional<std::array<float, 3>>> moved(welded.size());
    for (std::size_t id = 0; id < welded.size(); ++id) {
        const auto& list = proposals[id];
        if (list.empty()) continue;
        Vec3 sum{0, 0, 0};
        for (const Vec3& p : list)
            for (int k = 0; k < 3; ++k) sum[k] += p[k];
        const double inv = 1.0 / double(list.size());
        const Vec3 mean{sum[0] * inv, sum[1] * inv, sum[2] * inv};
        const Vec3 d = sub(mean, welded[id]);
        // The limit is a squared distance: moves longer than 2e-4 are dropped and the vertex stays
        // where it was.
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 4e-8) continue;
        // Positions are rounded to multiples of 2^-16: 0.1 is 6553.6 steps, goes to 6554 and
        // becomes about 0.1000061.
        std::array<float, 3> snapped;
        for (int k = 0; k < 3; ++k)
            snapped[k] = float(std::round(mean[k] * 65536.0) / 65536.0);
        moved[id] = snapped;
    }
    // Vertices merged into one id receive identical coordinates; those without an accepted move
    // keep their input values bit for bit.
    for (std::size_t v = 0; v < n; ++v)
        if (const auto& p = moved[remap[v]])
            for (int k = 0; k < 3; ++k) out.positions[3 * v + k] = (*p)[k];
    return out;
}

} // namespace tessik::geometry::facet_weld
