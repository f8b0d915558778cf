/*
 * Derives cutting frames and shape answers from the facet normals of an opening mesh. Triangles
 * become unit normals with optional area weights, and normals that agree up to sign are grouped.
 * Frame inference picks one group as the depth and builds the side axes from groups roughly
 * perpendicular to it, or from an auxiliary world axis. The box test groups the same facets
 * without weights and also counts the parallel planes in each group.
 */
#include "router/voids/opening_frame.hpp"

#include <cmath>
#include <limits>

#include "router/voids/vec3_ops.hpp"
#include "router/voids/wall_frame.hpp"

namespace tessik::geometry::router::voids {

using namespace vec3;

namespace {

// Lower limit for the length of a facet's cross product and of a hint that may choose the depth.
constexpr double DEGENERATE = 1e-12;
// Two unit normals are one class when their absolute dot product exceeds this.
constexpr double SAME_CLASS = 0.98;

// u and v of a unit depth n: an auxiliary axis crossed with n, then n crossed with that.
std::optional<std::pair<Vec3, Vec3>> side_axes_of(const Vec3& n) {
    // A depth close to z would make its cross product with z nearly vanish, so y takes over. Depth
    // (1,0,0) gives u (0,1,0) and v (0,0,1); depth (0,0,1) gives u (1,0,0) and v (0,1,0).
    const Vec3 h = std::fabs(n[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{0.0, 1.0, 0.0};
    const std::optional<Vec3> u = normalised(cross(h, n));
    if (!u) return std::nullopt;
    const std::optional<Vec3> v = normalised(cross(n, *u));
    if (!v) return std::nullopt;
    return std::pair{*u, *v};
}

} // namespace

std::optional<OpeningFrame> OpeningFrame::from_depth(const Vec3& direction) {
    const std::optional<Vec3> n = normalised(direction);
    if (!n) return std::nullopt;
    const auto sides = side_axes_of(*n);
    if (!sides) return std::nullopt;
    return OpeningFrame{*n, sides->first, sides->second, true};
}

bool OpeningFrame::is_axis_aligned() const {
    for (const Vec3* a : {&depth, &u_axis, &v_axis})
        if (!(largest_abs(*a) > opening_frame::AXIS_ALIGNED_COMPONENT)) return false;
    return true;
}

bool OpeningFrame::is_axis_aligned_in(const WallFrame& wall) const {
    for (const Vec3* a : {&depth, &u_axis, &v_axis}) {
        // The dot products re-express each vector in the wall's axes, after which the world-axis
        // test applies unchanged.
        const Vec3 in_wall{dot(*a, wall.u_axis), dot(*a, wall.v_axis), dot(*a, wall.w_axis)};
        if (!(largest_abs(in_wall) > opening_frame::AXIS_ALIGNED_COMPONENT)) return false;
    }
    return true;
}

namespace opening_frame {

// The result depends on facet order, since a cluster's direction moves as facets join and the
// first match wins.
std::vector<NormalCluster> cluster_facet_normals(std::span<const Facet> facets) {
    std::vector<NormalCluster> clusters;
    for (const Facet& f : facets) {
        NormalCluster* home = nullptr;
        for (NormalCluster& c : clusters)
            if (std::fabs(dot(c.direction, f.normal)) > SAME_CLASS) {
                home = &c;
                break;
            }
        if (home == nullptr) {
            clusters.push_back({f.normal, f.weight});
            continue;
        }
        // Opposite faces belong to one cluster, and without the flip their normals would cancel.
        // Direction (1,0,0) with total 3 and a facet (-1,0,0) of weight 1 sum to (4,0,0), leaving
        // the direction as it was and the total at 4.
        const Vec3 n = dot(home->direction, f.normal) < 0.0 ? neg(f.normal) : f.normal;
        const Vec3 sum = add(scale(home->direction, home->total), scale(n, f.weight));
        if (const std::optional<Vec3> dir = normalised(sum)) {
            home->direction = *dir;
            home->total += f.weight;
        }
    }
    return clusters;
}

std::vector<Facet> mesh_facets(const Mesh& mesh, bool weighted) {
    std::vector<Facet> facets;
    const std::size_t vertices = mesh.positions.size() / 3;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1],
                            i2 = mesh.indices[t + 2];
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
        const Vec3 p0 = vertex(mesh, i0);
        const Vec3 n = cross(sub(vertex(mesh, i1), p0), sub(vertex(mesh, i2), p0));
        const double len = norm(n);
        if (!(len > DEGENERATE)) continue;
        // The cross product's length is twice the triangle's area, so large faces dominate a
        // cluster however finely they are split. The vertex stays in local coordinates, without
        // the mesh origin.
        facets.push_back({scale(n, 1.0 / len), weighted ? len : 0.0, p0});
    }
    return facets;
}

std::optional<OpeningFrame> infer_opening_frame(const Mesh& mesh, const std::optional<Vec3>& hint) {
    const std::vector<NormalCluster> clusters = cluster_facet_normals(mesh_facets(mesh, true));
    if (clusters.size() < 3) {
        if (hint) return OpeningFrame::from_depth(*hint);
        return std::nullopt;
    }
    std::size_t chosen = 0;
    Vec3 depth{};
    const double hint_len = hint ? norm(*hint) : 0.0;
    // A hint too short to normalise cannot choose the cluster, so it goes to the thinnest-extent
    // branch, where it can still settle the sign.
    if (hint && hint_len > DEGENERATE) {
        const Vec3 h = scale(*hint, 1.0 / hint_len);
        double best = -1.0;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const double a = std::fabs(dot(clusters[i].direction, h));
            // On equal alignment the later cluster wins, whereas the extent comparison below keeps
            // the earlier one.
            if (a >= best) {
                best = a;
                chosen = i;
            }
        }
        depth = clusters[chosen].direction;
        // A cluster's sign comes from whichever facet started it, so the depth is turned to point
        // along the hint.
        if (dot(depth, *hint) < 0.0) depth = neg(depth);
    } else {
        if (mesh.positions.size() < 3) return std::nullopt;
        bool found = false;
        double best = 0.0;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const auto [finite, size] =
                geom::extent_along_axis(mesh.positions, clusters[i].direction);
            if (!finite) continue;
            if (!found || size < best) {
                found = true;
                best = size;
                chosen = i;
            }
        }
        if (!found) return std::nullopt;
        depth = clusters[chosen].direction;
        if (hint && dot(depth, *hint) < 0.0) depth = neg(depth);
    }

    std::vector<Vec3> sides;
    // A limit of 0.25 admits directions up to about 14.5 degrees off perpendicular. They stay in
    // cluster order, and the first two define u and the sign of v.
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (i != chosen && std::fabs(dot(clusters[i].direction, depth)) < 0.25)
            sides.push_back(clusters[i].direction);
    const bool from_direction = hint.has_value();
    if (sides.size() >= 2) {
        const Vec3& a = sides[0];
        // Removing the part along the depth makes u exactly perpendicular: with depth (0,0,1), a
        // side of about (0.98, 0, 0.2) becomes (1,0,0).
        const std::optional<Vec3> u = normalised(axpy(a, -dot(a, depth), depth));
        if (!u) return std::nullopt;
        std::optional<Vec3> v = normalised(cross(depth, *u));
        if (!v) return std::nullopt;
        // v follows the second side cluster, so the frame can be left-handed; callers must not
        // assume otherwise.
        if (dot(*v, sides[1]) < 0.0) *v = neg(*v);
        return OpeningFrame{depth, *u, *v, from_direction};
    }
    // Fewer than two usable sides say too little about the roll around the depth, so the auxiliary
    // axis decides it.
    const auto axes = side_axes_of(depth);
    if (!axes) return std::nullopt;
    return OpeningFrame{depth, axes->first, axes->second, from_direction};
}

bool is_rectangular_box_mesh(const Mesh& mesh) {
    struct Class {
        Vec3 normal{};
        std::array<double, 2> planes{};
        std::size_t plane_count = 0;
    };
    std::array<Class, 3> classes{};
    std::size_t count = 0;
    for (const Facet& f : mesh_facets(mesh, false)) {
        Class* home = nullptr;
        for (std::size_t i = 0; i < count; ++i)
            if (std::fabs(dot(classes[i].normal, f.normal)) > SAME_CLASS) {
                home = &classes[i];
                break;
            }
        if (home == nullptr) {
            // A fourth direction, such as a chamfer, already rules out a box.
            if (count == 3) return false;
            home = &classes[count++];
            home->normal = f.normal;
        }
        // Offsets are taken along the class normal, not the facet's own, so opposite faces stay
        // apart. A box from 0 to 2 in x gives offsets 2 and 0 even though its facet normals are
        // opposed.
        const double offset = dot(home->normal, f.first_vertex);
        bool known = false;
        for (std::size_t p = 0; p < home->plane_count; ++p)
            if (std::fabs(offset - home->planes[p]) <= 0.001) known = true;
        if (known) continue;
        // A third parallel plane means a step or notch.
        if (home->plane_count == 2) return false;
        home->planes[home->plane_count++] = offset;
    }
    if (count != 3) return false;
    // A dot product of 0.02 allows about 1.1 degrees away from a right angle.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j)
            if (!(std::fabs(dot(classes[i].normal, classes[j].normal)) <= 0.02)) return false;
    for (const Class& c : classes)
        if (c.plane_count != 2) return false;
    return true;
}

std::optional<std::vector<Vec3>>
cluster_prism_directions(std::span<const std::optional<Vec3>> dirs) {
    constexpr std::size_t MAX_DIRECTIONS = 65;
    std::vector<Vec3> clusters;
    for (const std::optional<Vec3>& d : dirs) {
        if (!d) continue;
        bool represented = false;
        // Each direction is compared with the first one seen of its group, never with an average,
        // so groups do not drift. The limit is about 2.6 degrees and presumes unit vectors.
        for (const Vec3& c : clusters)
            if (std::fabs(dot(c, *d)) > 0.999) {
                represented = true;
                break;
            }
        if (represented) continue;
        if (clusters.size() == MAX_DIRECTIONS) return std::nullopt;
        clusters.push_back(*d);
    }
    return clusters;
}

} // namespace opening_frame

} // namespace tessik::geometry::router::voids
