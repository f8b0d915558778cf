// Notation: A is the first operand (one soup, its pieces `a_tris`), B the second (components,
// pieces `b_tris`); c is a piece's centroid and n its unnormalised normal, both from the rounded
// vertices; m is a normal of the other operand's surface found at c. A piece on the other
// operand's surface is decided by the sign of m . n; other pieces by the parity of exact
// crossings of a ray from c along RAY_DIR.
//
// A sliver, a piece thinner than the rounding of its vertices, has an f64 centroid that may lie
// on either side of the other operand; such a piece takes the decision of its patch (the pieces
// of its operand joined across edges that the other operand's pieces do not have, which
// therefore lie on one side of the other operand), when the patch's other pieces agree.
#include "kernel/arrangement/classify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "exact_topology.hpp"
#include "kernel/arrangement/classify/finite_patch.hpp"
#include "kernel/arrangement/classify/surface.hpp"
#include "kernel/arrangement/ray_parity.hpp"
#include "kernel/broadphase.hpp"
#include "kernel/fixed/materialize.hpp"
#include "kernel/rational.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "union_find.hpp"

namespace tessik::geometry::kernel::arrangement::classify {

namespace {

[[noreturn]] void internal_error(const char* what) {
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
}

Point3 sub(const Point3& a, const Point3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Point3& a, const Point3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Point3 along(const Point3& o, double length, const Point3& dir) {
    return {o[0] + length * dir[0], o[1] + length * dir[1], o[2] + length * dir[2]};
}

bool in_box(const Point3& p, const Point3& lo, const Point3& hi) {
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= lo[a] && p[a] <= hi[a])) return false;
    return true;
}

// The box grown by the band tolerance of its component, then by one ulp outward.
broadphase::Aabb widened(const broadphase::Aabb& box, const NearBand& band) {
    const double tol = 2.0 * std::fmax(0x1p-22 * ((band.x + band.y) + band.z), 0x1p-13);
    broadphase::Aabb out;
    for (int a = 0; a < 3; ++a) {
        out.min[a] = std::nextafter(box.min[a] - tol, -INFINITY);
        out.max[a] = std::nextafter(box.max[a] + tol, INFINITY);
    }
    return out;
}

// One piece with its rounded geometry.
struct Geometry {
    surface::Cell cell;
    Point3 c{};
    Point3 n{};
};

Geometry geometry(const Arrangement& arr, const Piece& ids) {
    Geometry g;
    const auto& points = arr.interner.points();
    for (int k = 0; k < 3; ++k) {
        g.cell.corners[k] = to_f64_pt(arr, ids[k]);
        g.cell.points[k] = points[ids[k]];
    }
    const auto& [p0, p1, p2] = g.cell.corners;
    for (int a = 0; a < 3; ++a) g.c[a] = (p0[a] + p1[a] + p2[a]) / 3.0;
    const Point3 u = sub(p1, p0), v = sub(p2, p0);
    g.n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return g;
}

Point3 unit(const Point3& n) {
    const double len = std::sqrt(dot(n, n));
    return {n[0] / len, n[1] / len, n[2] / len};
}

// Everything one call keeps about A: its ray length, hierarchy and root box, adjacency and
// closedness.
class FirstOperand {
public:
    explicit FirstOperand(std::span<const Tri> a) : tris_(a), bvh_(a) {
        double largest = 1.0;
        for (const Tri& t : a)
            for (const Point3& p : t)
                for (double x : p) {
                    largest = std::fmax(largest, std::fabs(x));
                    finite_ = finite_ && std::isfinite(x);
                }
        scale_ = largest;
        far_ = a.empty() ? 3.0 : 2.0 * largest + 1.0;
        if (!bvh_.empty()) {
            lo_ = bvh_.root_box().min;
            hi_ = bvh_.root_box().max;
        }
    }

    double far() const { return far_; }
    std::span<const Tri> tris() const { return tris_; }
    const broadphase::LazyBvh& bvh() const { return bvh_; }
    finite_patch::AdjacentFacesCache& adjacency() { return adjacency_; }
    // A with its hierarchy as the index of its surface scans.
    surface::IndexedSoup indexed() const {
        return {tris_, nullptr, scale_, finite_ && !tris_.empty() ? &bvh_ : nullptr};
    }
    bool closed() {
        if (!closed_) closed_ = exact_topology::strict_closed(tris_);
        return *closed_;
    }

    // Crossings of the ray from o against A: through the hierarchy, or over every triangle.
    std::size_t crossings(const Point3& o, bool all_triangles, std::vector<std::uint32_t>& hits) {
        if (tris_.empty()) return 0;
        double far = far_;
        Point3 e = along(o, far, RAY_DIR);
        if (in_box(e, lo_, hi_)) {
            far += std::min({(hi_[0] - o[0]) / RAY_DIR[0], (hi_[1] - o[1]) / RAY_DIR[1],
                             (hi_[2] - o[2]) / RAY_DIR[2]});
            e = along(o, far, RAY_DIR);
        }
        std::size_t count = 0;
        const auto hit = [&](const Tri& t) {
            return ray_parity::exact_seg_hits_tri(o, e, t[0], t[1], t[2]) ? 1 : 0;
        };
        if (all_triangles) {
            // Counted over the candidates of a hierarchy that holds every triangle the segment
            // can cross, when it covers the segment: the same count as over all of A.
            if (!probes_) probes_ = broadphase::CrossingHierarchy::build(tris_, far_);
            if (!probes_->covers(o, e)) {
                for (const Tri& t : tris_) count += hit(t);
                return count;
            }
            hits.clear();
            probes_->bvh.descend_ray(probes_->bvh.root, o, e, hits);
            for (std::uint32_t i : hits) count += hit(tris_[i]);
            return count;
        }
        hits.clear();
        bvh_.descend_ray(o, e, hits);
        for (std::uint32_t i : hits) count += hit(tris_[i]);
        return count;
    }

private:
    std::span<const Tri> tris_;
    broadphase::LazyBvh bvh_;
    std::optional<broadphase::CrossingHierarchy> probes_;
    bool finite_ = true;
    double scale_ = 1.0;
    double far_ = 3.0;
    Point3 lo_{}, hi_{};
    finite_patch::AdjacentFacesCache adjacency_;
    std::optional<bool> closed_;
};

// Whether the piece's exact boundary centroid lies on one of the triangles. A piece that the
// near band alone puts on the other operand's surface, with no coplanar cut behind it, belongs
// to an operand a gap apart: only an exact contact makes it a shared face.
bool on_component_surface(const Arrangement& arr, const Piece& ids,
                          const surface::IndexedSoup& soup, std::vector<std::uint32_t>& scratch) {
    auto centroid = surface::BoundaryCentroid::make(arr, ids);
    return centroid && centroid->on_surface(soup, scratch);
}

// Whether B piece i, which A contains, is no wall of the removed volume because another cutter
// covers it: it lies inside that cutter, or on its surface facing into it (the inner face of two
// cutters in contact), or on a face of it with the same orientation, which the cutter of the
// lower index emits.
bool swallowed_by_other_component(const Arrangement& arr, const BComponents& components,
                                  std::span<const broadphase::Aabb> wide, double offset,
                                  std::size_t i) {
    const Piece& ids = arr.b_tris[i];
    const std::size_t k = arr.b_components[i];
    const Geometry g = geometry(arr, ids);
    std::optional<surface::BoundaryCentroid> centroid;
    for (std::size_t j = 0; j < components.size(); ++j) {
        if (j == k || !in_box(g.c, wide[j].min, wide[j].max)) continue;
        const Soup& other = components.components()[j];
        const NearBand& band = arr.near_bands[j];
        const NearBand s{std::fmax(band.x, std::fabs(g.c[0])), std::fmax(band.y, std::fabs(g.c[1])),
                         std::fmax(band.z, std::fabs(g.c[2]))};
        // Only a centroid within the band of one of the other cutter's planes can lie on it;
        // the exact test runs for those alone.
        const bool near = std::any_of(other.begin(), other.end(), [&](const Tri& t) {
            return surface::near_plane_normal(g.c, t, s).has_value();
        });
        if (near && !centroid) centroid = surface::BoundaryCentroid::make(arr, ids);
        const double nn = dot(g.n, g.n);
        if (!near || !centroid || !centroid->on_surface(other) || nn == 0.0) {
            if (components.inside_component(j, g.c)) return true;
            continue;
        }
        const Point3 u = unit(g.n);
        if (components.inside_component(j, along(g.c, offset, u))) return true;
        if (j < k && components.inside_component(j, along(g.c, -offset, u))) return true;
    }
    return false;
}

Classified aborted() {
    return {{}, true};
}

// Whether the rounded piece is too thin for its centroid to stand for it: its height over the
// longest edge within 2^-32 of its largest coordinate (at least 1), or no area at all.
bool sliver(const Geometry& g) {
    double longest = 0.0, largest = 1.0;
    for (int k = 0; k < 3; ++k) {
        const Point3 e = sub(g.cell.corners[(k + 1) % 3], g.cell.corners[k]);
        longest = std::fmax(longest, dot(e, e));
        for (double x : g.cell.corners[k]) largest = std::fmax(largest, std::fabs(x));
    }
    const double tau = 0x1p-32 * largest;
    return !(dot(g.n, g.n) > tau * tau * longest);
}

struct EdgeHash {
    std::size_t operator()(std::uint64_t e) const noexcept { return e ^ (e >> 31) * 0x9e37'79b9; }
};

std::uint64_t edge_id(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    return (std::uint64_t(a) << 32) | b;
}

// The decision of every piece of one operand, the pieces whose decision is final (not
// slivers), and the sliver settlement by patch.
struct Decisions {
    std::vector<std::uint8_t> keep;
    std::vector<std::uint8_t> firm;

    // Slivers take the unanimous decision of the firm pieces of their patch.
    void settle(std::span<const Piece> pieces, std::span<const Piece> others) {
        if (std::find(firm.begin(), firm.end(), 0) == firm.end()) return;
        std::unordered_set<std::uint64_t, EdgeHash> other_edges;
        other_edges.reserve(3 * others.size());
        for (const Piece& t : others)
            for (int k = 0; k < 3; ++k) other_edges.insert(edge_id(t[k], t[(k + 1) % 3]));
        UnionFind patches = UnionFind::with_elements(pieces.size());
        std::unordered_map<std::uint64_t, std::uint32_t, EdgeHash> first;
        first.reserve(3 * pieces.size());
        for (std::uint32_t i = 0; i < pieces.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t e = edge_id(pieces[i][k], pieces[i][(k + 1) % 3]);
                if (other_edges.contains(e)) continue;
                const auto [it, inserted] = first.try_emplace(e, i);
                if (!inserted) patches.union_(it->second, i);
            }
        // Per patch root: firm pieces kept (bit 0) and dropped (bit 1).
        std::vector<std::uint8_t> seen(pieces.size(), 0);
        for (std::uint32_t i = 0; i < pieces.size(); ++i)
            if (firm[i]) seen[patches.find(i)] |= keep[i] ? 1 : 2;
        for (std::uint32_t i = 0; i < pieces.size(); ++i) {
            if (firm[i]) continue;
            const std::uint8_t s = seen[patches.find(i)];
            if (s == 1 || s == 2) keep[i] = s == 1;
        }
    }
};

} // namespace

Piece canonical_triple(const Piece& t) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < 3; ++i)
        if (t[i] < t[k]) k = i;
    return {t[k], t[(k + 1) % 3], t[(k + 2) % 3]};
}

Point3 to_f64_pt(const Arrangement& arr, std::uint32_t id) {
    if (id < arr.f64_cache.size() && arr.f64_cache[id]) return *arr.f64_cache[id];
    const auto& points = arr.interner.points();
    if (id >= points.size()) internal_error("vertex id beyond the interner");
    // An input corner rounds to itself: every stage below gives its exact value back (the
    // lambdas hold it exactly, their conversion rounds correctly, and the rationals round to
    // nearest), a zero as +0. Most vertices of a cut are input corners, and making a lambda of
    // each to read its coordinates back was most of this.
    if (const auto* e = std::get_if<Explicit>(&points[id]);
        e && std::isfinite(e->p[0]) && std::isfinite(e->p[1]) && std::isfinite(e->p[2])) {
        const Point3 p{e->p[0] + 0.0, e->p[1] + 0.0, e->p[2] + 0.0};
        if (id < arr.f64_cache.size()) arr.f64_cache[id] = p;
        return p;
    }
    std::optional<Point3> p;
    std::optional<fixed::FixedLambda<8>> scratch;
    if (const fixed::FixedLambda<8>* lambda = arr.interner.lambda_once(id, scratch))
        p = fixed::materialize::point_to_f64_from_lam(*lambda);
    if (!p) p = fixed::materialize::point_to_f64(points[id]);
    if (!p) {
        const rational::ExactPoint x = rational::point_of(points[id]);
        p = Point3{nearest_double(x[0]), nearest_double(x[1]), nearest_double(x[2])};
        for (double v : *p)
            if (!std::isfinite(v)) internal_error("vertex beyond the f64 range");
    }
    if (id < arr.f64_cache.size()) arr.f64_cache[id] = *p;
    return *p;
}

Classified boolean_vids_components(const Arrangement& arr, std::span<const Tri> a_triangles,
                                   const BComponents& components, std::uint8_t op) {
    const bool difference = op == DIFFERENCE;
    const bool intersection = op == INTERSECTION;
    const bool emits = !difference;
    FirstOperand a(a_triangles);
    std::unordered_set<Piece, PieceHash> emitted;
    std::vector<std::uint32_t> hits;
    // Candidate lists of the indexed surface scans.
    std::vector<std::uint32_t> nearby, scratch;
    Classified out;
    const std::size_t nb = components.size();
    std::vector<broadphase::Aabb> wide;
    wide.reserve(nb);
    for (std::size_t k = 0; k < nb; ++k) {
        if (k >= arr.near_bands.size()) internal_error("component without a near band");
        wide.push_back(widened(components.boxes()[k], arr.near_bands[k]));
    }
    double largest_far = 1.0;
    for (double f : components.far()) largest_far = std::fmax(largest_far, f);
    const double b_offset = 0x1p-20 * largest_far;

    Decisions da{std::vector<std::uint8_t>(arr.a_tris.size(), 0),
                 std::vector<std::uint8_t>(arr.a_tris.size(), 1)};
    Decisions db{std::vector<std::uint8_t>(arr.b_tris.size(), 0),
                 std::vector<std::uint8_t>(arr.b_tris.size(), 1)};

    for (std::size_t i = 0; i < arr.a_tris.size(); ++i) {
        if (budget::tripped()) return aborted();
        const Piece& ids = arr.a_tris[i];
        const Geometry g = geometry(arr, ids);
        // A sliver's normal and centroid are rounding noise: whatever decides it below, its
        // patch may overrule.
        da.firm[i] = !sliver(g);
        const auto keep = [&](const Piece&) { da.keep[i] = 1; };
        const std::uint8_t flag = i < arr.a_coplanar.size() ? arr.a_coplanar[i] : 0;
        std::optional<Point3> m;
        // Each scan below looks for the first triangle of a component, in order, with some
        // property; only triangles whose boxes lie near c can have it, so the component's index
        // lists the candidates and the first one found is the same.
        for (std::size_t k = 0; k < nb && !m; ++k)
            if (in_box(g.c, components.boxes()[k].min, components.boxes()[k].max))
                m = surface::on_surface_normal(g.c, g.n, components.components()[k],
                                               components.indexed(k).near(g.c, 0.0, nearby));
        for (std::size_t k = 0; k < nb && !m; ++k) {
            if (!in_box(g.c, wide[k].min, wide[k].max)) continue;
            const NearBand& band = arr.near_bands[k];
            const NearBand s{std::fmax(band.x, std::fabs(g.c[0])),
                             std::fmax(band.y, std::fabs(g.c[1])),
                             std::fmax(band.z, std::fabs(g.c[2]))};
            const Soup& soup = components.components()[k];
            const surface::IndexedSoup indexed = components.indexed(k);
            for (const std::uint32_t j : indexed.near(g.c, surface::patch_slack(s), nearby)) {
                m = finite_patch::near_shared_patch(g.c, g.n, g.cell, soup, j, s,
                                                    components.adjacency_cache(k));
                if (m) break;
            }
            if (m && flag == 0 && !on_component_surface(arr, ids, indexed, scratch)) m.reset();
        }
        if (m) {
            if (budget::tripped()) return aborted();
            const double d = dot(*m, g.n);
            bool kept = false;
            if (!difference) {
                kept = d > 0.0;
            } else if (d > 0.0) {
                kept = false;
            } else if (d == 0.0 || std::isnan(d)) {
                kept = d == 0.0;
            } else {
                bool nonopposed = false;
                for (std::size_t k = 0; k < nb && !nonopposed; ++k) {
                    if (!in_box(g.c, wide[k].min, wide[k].max)) continue;
                    const NearBand& band = arr.near_bands[k];
                    const NearBand s{std::fmax(band.x, std::fabs(g.c[0])),
                                     std::fmax(band.y, std::fabs(g.c[1])),
                                     std::fmax(band.z, std::fabs(g.c[2]))};
                    nonopposed = surface::has_nonopposed_surface(
                        g.c, g.n, g.cell, components.components()[k],
                        components.indexed(k).near(g.c, surface::patch_slack(s), nearby), band,
                        components.adjacency_cache(k));
                }
                if (nonopposed)
                    kept = true;
                else if (a.closed() && components.all_closed() && !components.on_boundary(arr, ids))
                    kept = !components.inside(g.c);
                else
                    kept = true;
            }
            if (kept) keep(ids);
            continue;
        }
        const double nn = dot(g.n, g.n);
        if (flag == 1 && components.on_boundary(arr, ids) && nn != 0.0) {
            const Point3 u = unit(g.n);
            const bool ip = components.inside(along(g.c, b_offset, u));
            const bool im = components.inside(along(g.c, -b_offset, u));
            if (ip != im) {
                const bool kept = difference ? !im : (intersection ? im : !ip);
                if (kept) keep(ids);
                continue;
            }
        }
        if (budget::tripped()) return aborted();
        const bool in = components.inside(g.c);
        if (intersection ? in : !in) keep(ids);
    }
    da.settle(arr.a_tris, arr.b_tris);
    std::size_t a_kept = 0;
    for (std::size_t i = 0; i < arr.a_tris.size(); ++i)
        if (da.keep[i]) {
            if (emits) emitted.insert(canonical_triple(arr.a_tris[i]));
            out.pieces.push_back(arr.a_tris[i]);
            ++a_kept;
        }

    for (std::size_t i = 0; i < arr.b_tris.size(); ++i) {
        if (budget::tripped()) return aborted();
        const Piece& ids = arr.b_tris[i];
        if (emits && !emitted.empty() && emitted.contains(canonical_triple(ids))) continue;
        const Geometry g = geometry(arr, ids);
        db.firm[i] = !sliver(g);
        const std::uint8_t flag = i < arr.b_coplanar.size() ? arr.b_coplanar[i] : 0;
        if (i >= arr.b_components.size() || arr.b_components[i] >= arr.near_bands.size())
            internal_error("piece of a component without a near band");
        const NearBand& band = arr.near_bands[arr.b_components[i]];
        const auto near = surface::surface_normal_near_a(g.c, g.n, g.cell, a.tris(), a.bvh(), band,
                                                         hits, a.adjacency());
        bool decided = false;
        // Within the band of A's surface, yet neither cut against A coplanarly nor on it exactly:
        // an operand that only nearly touches A, which parity places correctly.
        const bool near_only = near && flag == 0 &&
                               !on_component_surface(arr, ids, a.indexed(), scratch) &&
                               !budget::tripped();
        if (near && !near_only) {
            if (budget::tripped()) return aborted();
            decided = true;
            if (difference && near->all_opposed && dot(near->normal, g.n) < 0.0 && a.closed() &&
                components.all_closed()) {
                auto centroid = surface::BoundaryCentroid::make(arr, ids);
                // Off A's surface after all: parity decides.
                if (!centroid || !centroid->on_surface(a.indexed(), scratch)) decided = false;
            }
        } else if (flag == 1) {
            auto centroid = surface::BoundaryCentroid::make(arr, ids);
            const double nn = dot(g.n, g.n);
            if (centroid && centroid->on_surface(a.indexed(), scratch) && nn != 0.0 &&
                !a.tris().empty()) {
                const Point3 u = unit(g.n);
                const double off = 0x1p-20 * a.far();
                const bool plus_odd = a.crossings(along(g.c, off, u), true, hits) % 2 == 1;
                const bool minus_odd = a.crossings(along(g.c, -off, u), true, hits) % 2 == 1;
                if (plus_odd != minus_odd) {
                    decided = true;
                    db.keep[i] = difference ? !minus_odd : (intersection ? minus_odd : !plus_odd);
                }
            }
        }
        if (decided) continue;
        if (budget::tripped()) return aborted();
        const bool odd = a.crossings(g.c, false, hits) % 2 == 1;
        db.keep[i] = intersection || difference ? odd : !odd;
    }
    if (difference && nb > 1)
        for (std::size_t i = 0; i < arr.b_tris.size(); ++i) {
            if (!db.keep[i]) continue;
            if (budget::tripped()) return aborted();
            if (swallowed_by_other_component(arr, components, wide, b_offset, i)) db.keep[i] = 0;
        }
    db.settle(arr.b_tris, arr.a_tris);
    for (std::size_t i = 0; i < arr.b_tris.size(); ++i)
        if (db.keep[i]) {
            const Piece& t = arr.b_tris[i];
            out.pieces.push_back(difference ? Piece{t[0], t[2], t[1]} : t);
        }
    out.changed = !(a_kept == arr.a_tris.size() && out.pieces.size() == a_kept);
    return out;
}

} // namespace tessik::geometry::kernel::arrangement::classify
