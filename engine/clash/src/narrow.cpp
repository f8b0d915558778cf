/*
 * Decides whether two meshes clash, touch or come too close, and builds the record for that pair.
 * test_pair walks the triangles of the smaller mesh, fetches nearby triangles of the other from
 * its tree, and sorts each candidate into crossing or apart with its closest points. Crossings
 * take precedence, then a solid enclosed without crossing, then shared volume behind touching
 * faces, and last the plain distance. The depth of the first three is left to depth_clash_result.
 * Everything gathered during the walk is local to the call.
 */
#include <tessik/clash/depth.hpp>
#include <tessik/clash/narrow.hpp>

#include "vec_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessik::clash {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Tri = std::array<Vec3, 3>;

// Overlaps within the axis's slack count as separation, so touching triangles do not cross.
bool axis_separates(const Vec3& n, const Tri& p, const Tri& q, const Vec3& noise) {
    // The axis need not be of unit length, because the slack and the projections scale with n
    // alike. A zero axis projects everything to 0 and therefore counts as separating.
    const double h =
        std::fabs(n[0]) * noise[0] + std::fabs(n[1]) * noise[1] + std::fabs(n[2]) * noise[2];
    double pmin = kInf, pmax = -kInf, qmin = kInf, qmax = -kInf;
    for (int i = 0; i < 3; ++i) {
        const double a = v::dot(n, p[i]);
        const double b = v::dot(n, q[i]);
        pmin = std::min(pmin, a);
        pmax = std::max(pmax, a);
        qmin = std::min(qmin, b);
        qmax = std::max(qmax, b);
    }
    return pmax - qmin <= h || qmax - pmin <= h;
}

bool edge_axis_separates(const Vec3& e, const Vec3& f, const Tri& p, const Tri& q,
                         const Vec3& noise) {
    const Vec3 n = v::cross(e, f);
    // Nearly parallel edges give a cross product close to zero, which axis_separates would take
    // for a separation. The limit on the squared sine is 1e-12, a sine of about 1e-6, and below it
    // the axis is ignored.
    if (!(v::norm2(n) > 1e-12 * v::norm2(e) * v::norm2(f))) return false;
    return axis_separates(n, p, q, noise);
}

// Solves for the closest points on the two infinite lines, then clamps the parameters s and t to
// 0..1. Example: (0,0,0)-(2,0,0) against (3,1,0)-(3,3,0) gives s = 1.5, clamped to 1, and t =
// -0.5, set to 0, so the points are (2,0,0) and (3,1,0).
std::pair<Vec3, Vec3> segment_closest(const Vec3& a1, const Vec3& b1, const Vec3& a2,
                                      const Vec3& b2) {
    constexpr double eps = 1e-12;
    const Vec3 d1 = v::sub(b1, a1);
    const Vec3 d2 = v::sub(b2, a2);
    const Vec3 r = v::sub(a1, a2);
    const double a = v::dot(d1, d1);
    const double e = v::dot(d2, d2);
    const double f = v::dot(d2, r);
    double s = 0, t = 0;
    auto clamp01 = [](double x) { return std::clamp(x, 0.0, 1.0); };
    // Segments with a squared length up to eps are treated as points, which keeps a and e from
    // dividing by nearly nothing.
    if (a <= eps && e <= eps) {
        s = t = 0;
    } else if (a <= eps) {
        s = 0;
        t = clamp01(f / e);
    } else {
        const double c = v::dot(d1, r);
        if (e <= eps) {
            t = 0;
            s = clamp01(-c / a);
        } else {
            const double bd = v::dot(d1, d2);
            const double den = a * e - bd * bd;
            // Parallel segments have no unique closest pair; s = 0 picks one, and t then follows
            // from it.
            s = den != 0 ? clamp01((bd * f - c * e) / den) : 0.0;
            t = (bd * s + f) / e;
            // Once t is clamped, the earlier s no longer fits it and has to be solved again for
            // that end point.
            if (t < 0) {
                t = 0;
                s = clamp01(-c / a);
            } else if (t > 1) {
                t = 1;
                s = clamp01((bd - c) / a);
            }
        }
    }
    return {v::add(a1, v::mul(d1, s)), v::add(a2, v::mul(d2, t))};
}

Vec3 centroid(const Tri& t) {
    return {(t[0][0] + t[1][0] + t[2][0]) / 3, (t[0][1] + t[1][1] + t[2][1]) / 3,
            (t[0][2] + t[1][2] + t[2][2]) / 3};
}

// Shared faces still count as contained, so two equal boxes contain each other. A NaN bound makes
// the answer false.
bool contains_box(const Aabb& outer, const Aabb& inner) {
    for (int i = 0; i < 3; ++i)
        if (!(outer.min[i] <= inner.min[i] && inner.max[i] <= outer.max[i])) return false;
    return true;
}

// The inverted bounds let the first widen call set both corners to its point. The box must not be
// read as a real one before that.
Aabb empty_box() {
    return {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
}

void widen(Aabb& b, const Vec3& p) {
    for (int i = 0; i < 3; ++i) {
        b.min[i] = std::min(b.min[i], p[i]);
        b.max[i] = std::max(b.max[i], p[i]);
    }
}

Aabb grown(Aabb b, double m) {
    for (int i = 0; i < 3; ++i) {
        b.min[i] -= m;
        b.max[i] += m;
    }
    return b;
}

} // namespace

// Takes the larger limit, so the tree query also reaches pairs that matter for the smaller one.
// With tolerance 0.01 and clearance 0.05 the margin is 0.05 in clearance mode and 0.01 otherwise.
// If one value is NaN the other is used.
double margin_of(std::uint8_t mode, double tolerance, double clearance) {
    const double c = mode == kModeClearance ? clearance : 0.0;
    if (std::isnan(tolerance)) return c;
    if (std::isnan(c)) return tolerance;
    return std::max(tolerance, c);
}

// Separating axis test over both normals and the nine edge cross products. Coplanar triangles do
// not cross here, since their projections on the shared normal coincide, and neither does a
// triangle whose normal is zero.
bool tri_tri_intersect(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& q0,
                       const Vec3& q1, const Vec3& q2) {
    const Tri p{p0, p1, p2};
    const Tri q{q0, q1, q2};
    Vec3 noise;
    for (int a = 0; a < 3; ++a) {
        double m = 1;
        for (const auto* x : {&p0, &p1, &p2, &q0, &q1, &q2}) m = std::max(m, std::fabs((*x)[a]));
        noise[a] = kNoise * m;
    }
    if (axis_separates(v::cross(v::sub(p1, p0), v::sub(p2, p1)), p, q, noise)) return false;
    if (axis_separates(v::cross(v::sub(q1, q0), v::sub(q2, q1)), p, q, noise)) return false;
    const Vec3 ep[3] = {v::sub(p1, p0), v::sub(p2, p1), v::sub(p0, p2)};
    const Vec3 eq[3] = {v::sub(q1, q0), v::sub(q2, q1), v::sub(q0, q2)};
    for (const auto& e : ep)
        for (const auto& f : eq)
            if (edge_axis_separates(e, f, p, q, noise)) return false;
    return true;
}

// Boxes apart on some axis give a positive Euclidean distance: gaps of 3 and 4 yield 5. Otherwise
// the result is minus the smallest overlap, so overlaps of 3, 1 and 2 yield -1.
double signed_gap(const Aabb& a, const Aabb& b) {
    double sum = 0;
    bool apart = false;
    for (int i = 0; i < 3; ++i) {
        const double g = std::max(b.min[i] - a.max[i], a.min[i] - b.max[i]);
        if (g > 0) {
            apart = true;
            sum += g * g;
        }
    }
    if (apart) return std::sqrt(sum);
    double m = kInf;
    for (int i = 0; i < 3; ++i) {
        const double o = std::min(a.max[i], b.max[i]) - std::max(a.min[i], b.min[i]);
        if (o < m) m = o;
    }
    return -m;
}

// Valid for triangles that do not cross: their shortest link joins two edges, or a corner and a
// face, and these fifteen pairs are tried. With crossing triangles the result could be above zero,
// so test_pair checks for crossing first.
std::pair<Vec3, Vec3> triangle_closest_points(const Tri& p, const Tri& q) {
    double best = kInf;
    std::pair<Vec3, Vec3> pair{p[0], q[0]};
    auto consider = [&](const Vec3& x, const Vec3& y) {
        const double d2 = v::dist2(x, y);
        if (d2 < best) {
            best = d2;
            pair = {x, y};
        }
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const auto [x, y] = segment_closest(p[i], p[(i + 1) % 3], q[j], q[(j + 1) % 3]);
            consider(x, y);
        }
    for (const auto& c : p) consider(c, closest_pt_point_triangle(c, q[0], q[1], q[2]));
    for (const auto& c : q) consider(closest_pt_point_triangle(c, p[0], p[1], p[2]), c);
    return pair;
}

std::optional<PairResult> test_pair(const Aabb& box_a, const TriMesh& mesh_a, const Aabb& box_b,
                                    const TriMesh& mesh_b, std::uint8_t mode, double tolerance,
                                    double clearance, bool report_touch) {
    const double m = margin_of(mode, tolerance, clearance);
    const bool b_drives = mesh_b.count() < mesh_a.count();
    const TriMesh& s = b_drives ? mesh_b : mesh_a;
    const TriMesh& o = b_drives ? mesh_a : mesh_b;
    const bool b_holds_a = contains_box(box_b, box_a);
    const bool a_holds_b = contains_box(box_a, box_b);
    // The marks feed the vertex depth search, which is run when one box holds the other; other
    // pairs skip the bookkeeping.
    const bool use_marks = b_holds_a || a_holds_b;
    std::vector<std::uint8_t> marks_s, marks_o;
    if (use_marks) {
        marks_s.assign(s.count(), 0);
        marks_o.assign(o.count(), 0);
    }

    Vec3 hit_sum{0, 0, 0};
    std::uint32_t hit_count = 0;
    Aabb hit_box = empty_box();
    std::uint32_t touch_count = 0;
    Aabb touch_box = empty_box();
    double best = kInf;
    std::pair<Vec3, Vec3> closest{};

    std::vector<std::uint32_t> cands;
    for (std::size_t i = 0; i < s.count(); ++i) {
        cands.clear();
        o.tree().query(grown(s.tri_bounds(i), m), cands);
        if (cands.empty()) continue;
        const Tri ts = s.tri(i);
        for (auto j : cands) {
            const Tri to = o.tri(j);
            if (tri_tri_intersect(ts[0], ts[1], ts[2], to[0], to[1], to[2])) {
                if (use_marks) {
                    marks_s[i] = 1;
                    marks_o[j] = 1;
                }
                // The midpoint of the two centroids stands for the crossing. It is cheap but can
                // lie away from the true intersection.
                const Vec3 h = v::mid(centroid(ts), centroid(to));
                hit_sum = v::add(hit_sum, h);
                ++hit_count;
                widen(hit_box, h);
                continue;
            }
            const auto pq = triangle_closest_points(ts, to);
            const double delta = std::sqrt(v::dist2(pq.first, pq.second));
            if (delta < best) {
                best = delta;
                closest = pq;
            }
            if (delta <= tolerance) {
                widen(touch_box, v::mid(pq.first, pq.second));
                ++touch_count;
            }
        }
    }

    Aabb w;
    for (int i = 0; i < 3; ++i) {
        double lo = std::max(box_a.min[i], box_b.min[i]);
        double hi = std::min(box_a.max[i], box_b.max[i]);
        // Boxes apart on an axis have no overlap there, so the range collapses to the middle of
        // the gap: lo 5 and hi 3 both become 4.
        if (hi < lo) lo = hi = (lo + hi) / 2;
        w.min[i] = lo;
        w.max[i] = hi;
    }
    Aabb contact = w;
    if (hit_count != 0 || touch_count != 0) {
        Aabb u = empty_box();
        for (const Aabb* x : {&hit_box, &touch_box}) {
            if ((x == &hit_box ? hit_count : touch_count) == 0) continue;
            for (int i = 0; i < 3; ++i) {
                u.min[i] = std::min(u.min[i], x->min[i]);
                u.max[i] = std::max(u.max[i], x->max[i]);
            }
        }
        // Centroids of large triangles can lie outside the region both boxes share, so the contact
        // box is clamped into it.
        for (int i = 0; i < 3; ++i) {
            u.min[i] = std::min(std::max(u.min[i], w.min[i]), w.max[i]);
            u.max[i] = std::min(std::max(u.max[i], w.min[i]), w.max[i]);
        }
        contact = u;
    }

    if (hit_count != 0) {
        const Vec3 point = v::mul(hit_sum, 1.0 / double(hit_count));
        std::optional<VertexPenetration> vp;
        // Each mesh is searched for corners inside the other, and the deeper find is kept.
        if (use_marks) {
            const auto p1 = crossing_vertex_penetration(s, o, marks_s);
            const auto p2 = crossing_vertex_penetration(o, s, marks_o);
            if (p1 && p2)
                vp = p2->depth > p1->depth ? p2 : p1;
            else
                vp = p1 ? p1 : p2;
        }
        // Boxes that are apart give a positive gap, which becomes a depth of 0 here.
        const double estimate = std::max(0.0, -signed_gap(box_a, box_b));
        return depth_clash_result(box_penetration(s, o), vp, box_a, box_b, report_touch, estimate,
                                  point, contact);
    }

    const TriMesh* inner = nullptr;
    const TriMesh* outer = nullptr;
    if (b_holds_a) {
        inner = &mesh_a;
        outer = &mesh_b;
    } else if (a_holds_b) {
        inner = &mesh_b;
        outer = &mesh_a;
    }
    // This comes before the check for missing candidates, because a solid deep inside another may
    // have no surface within the margin. For equal boxes mesh_a is taken as the inner one.
    if (inner && contained_solid_is_buried(*inner, *outer, box_a, box_b))
        return depth_clash_result(box_penetration(s, o), std::nullopt, box_a, box_b, report_touch,
                                  -signed_gap(box_a, box_b), v::mid(w.min, w.max), w);

    if (best == kInf) return std::nullopt;

    const Vec3 mid = v::mid(closest.first, closest.second);
    if (best <= tolerance) {
        const double gap = signed_gap(box_a, box_b);
        // Faces lying in one plane do not count as crossing, yet the solids can share volume. Two
        // beams of equal section spanning x 0..4 and 2..6 are such a pair: the midpoint of their
        // centroids, at x = 3, is clearly inside both, which makes it a depth clash.
        if (gap < -tolerance) {
            const Vec3 probes[2] = {v::mid(mesh_a.vertex_centroid(), mesh_b.vertex_centroid()),
                                    v::mid(w.min, w.max)};
            for (const auto& pr : probes)
                if (clearly_inside(mesh_a, pr, box_a, box_b) &&
                    clearly_inside(mesh_b, pr, box_a, box_b))
                    return depth_clash_result(box_penetration(s, o), std::nullopt, box_a, box_b,
                                              report_touch, -gap, mid, contact);
        }
    }
    PairResult r;
    r.record.distance = best;
    r.record.distance_kind = kDistanceMesh;
    r.record.point = mid;
    for (int i = 0; i < 3; ++i) {
        r.record.min[i] = std::min(closest.first[i], closest.second[i]);
        r.record.max[i] = std::max(closest.first[i], closest.second[i]);
    }
    // Clearance is tested before touch, so in clearance mode a touching pair within the clearance
    // is reported as a clearance hit even without report_touch.
    if (mode == kModeClearance && best <= clearance) {
        r.record.status = kStatusClearance;
        return r;
    }
    if (best <= tolerance && report_touch) {
        r.record.status = kStatusTouch;
        return r;
    }
    return std::nullopt;
}

} // namespace tessik::clash
