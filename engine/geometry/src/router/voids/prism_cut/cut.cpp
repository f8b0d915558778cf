#include "router/voids/prism_cut/cut.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <tuple>

#include "cdt.hpp"
#include "router/voids/prism_cut/cap_cdt.hpp"
#include "router/voids/prism_cut/caps.hpp"
#include "router/voids/prism_cut/checks.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using Bits = PointBits;

struct TriSeam {
    std::uint16_t face;
    Vec3d a;
    Vec3d b;
};

// What one host triangle collected against the faces: per edge the points where it pierces a
// face inside the face's region, and the seams faces leave across it.
struct Marks {
    std::array<std::vector<Vec3d>, 3> edge_points;
    std::vector<TriSeam> seams;
    void clear() {
        for (auto& e : edge_points) e.clear();
        seams.clear();
    }
    bool empty() const {
        return seams.empty() && edge_points[0].empty() && edge_points[1].empty() &&
               edge_points[2].empty();
    }
};

Vec3d at(const Vec3d& p, const Vec3d& q, double r) {
    if (r == 0.0) return p;
    if (r == 1.0) return q;
    return p + (q - p) * r;
}

// Narrows [r0, r1] to the parameters where lo <= c(r) <= hi along a segment from cp to cq;
// false when the coordinate is constant outside the band.
bool clip_range(double cp, double cq, double lo, double hi, double& r0, double& r1) {
    if (std::fabs(cq - cp) < 1e-15) return cp >= lo && cp <= hi;
    double a = (lo - cp) / (cq - cp);
    double b = (hi - cp) / (cq - cp);
    if (a > b) std::swap(a, b);
    r0 = std::max(r0, a);
    r1 = std::min(r1, b);
    return true;
}

void classify_side(const PrismFrame& frame, const PrismFace& face, std::uint16_t f, Vec3d p, int ep,
                   Vec3d q, int eq, Marks& marks) {
    const Vec2d fp = face_coords(frame, face, p);
    const Vec2d fq = face_coords(frame, face, q);
    const double d0 = frame.levels[face.level_or_slab];
    const double d1 = frame.levels[face.level_or_slab + 1];
    const auto in_rect = [&](Vec2d c) {
        return c.x >= 0.0 && c.x <= face.length && c.y >= d0 && c.y <= d1;
    };
    if (in_rect(fp)) marks.edge_points[ep].push_back(p);
    if (in_rect(fq)) marks.edge_points[eq].push_back(q);
    double r0 = 0.0, r1 = 1.0;
    if (!clip_range(fp.x, fq.x, 0.0, face.length, r0, r1)) return;
    if (!clip_range(fp.y, fq.y, d0, d1, r0, r1)) return;
    if (r1 - r0 > 1e-12) marks.seams.push_back({f, at(p, q, r0), at(p, q, r1)});
}

void classify_cap(const PrismFrame& frame, std::size_t k, std::uint16_t f, Vec3d p, int ep, Vec3d q,
                  int eq, Marks& marks, std::vector<double>& params) {
    const Vec2d up = frame.uv_of(p), uq = frame.uv_of(q);
    if (cap_xor(frame.rings, k, up)) marks.edge_points[ep].push_back(p);
    if (cap_xor(frame.rings, k, uq)) marks.edge_points[eq].push_back(q);
    params.assign({0.0, 1.0});
    const Vec2d D = uq - up;
    const auto split_at = [&](const Ring& ring) {
        for (std::size_t m = 0; m < ring.size(); ++m) {
            const Vec2d s = ring[m];
            const Vec2d E = ring[(m + 1) % ring.size()] - s;
            const double den = cross(D, E);
            if (std::fabs(den) < 1e-18) continue;
            const double r = cross(s - up, E) / den;
            const double t = cross(s - up, D) / den;
            constexpr double LO = -1e-12, HI = 1.000000000001;
            if (r >= LO && r <= HI && t >= LO && t <= HI) params.push_back(std::clamp(r, 0.0, 1.0));
        }
    };
    if (k >= 1 && k - 1 < frame.rings.size()) split_at(frame.rings[k - 1]);
    if (k < frame.rings.size()) split_at(frame.rings[k]);
    std::sort(params.begin(), params.end(),
              [](double x, double y) { return std::strong_order(x, y) < 0; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (kept == 0 || !(std::fabs(params[i] - params[kept - 1]) < 1e-12))
            params[kept++] = params[i];
    params.resize(kept);
    for (std::size_t i = 0; i + 1 < params.size(); ++i) {
        const double r0 = params[i], r1 = params[i + 1];
        if (r1 - r0 < 1e-12) continue;
        const double mid = (r0 + r1) / 2.0;
        if (cap_xor(frame.rings, k, {up.x + D.x * mid, up.y + D.y * mid}))
            marks.seams.push_back({f, at(p, q, r0), at(p, q, r1)});
    }
}

enum class Decomposed { Done, Degenerate, Failed };

// The buffers of decompose_tri, kept by the cut beside its marks and refilled per split host
// triangle, so that splitting allocates nothing of its own once they have grown.
struct DecomposeScratch {
    // A point on one edge of the host triangle at parameter t, the n-th found on that edge.
    struct OnEdge {
        double t;
        std::uint32_t order;
        std::uint32_t id;
    };
    PointPool pool{0.0};
    Segments segments;
    std::vector<OnEdge> on_edge;
    // Per pooled point, the triangle's edges it lies on (bit k for the edge from corner k).
    std::vector<std::uint8_t> on_edges;
    CrossingScratch crossings;
};

// The buffers of one cut, kept per thread and refilled cut after cut.
struct CutScratch {
    CrossingCache cache;
    std::vector<std::vector<Seam>> face_seams;
    std::vector<PTri> touched_source;
    std::vector<PTri> touched_kept;
    std::vector<PTri> removed;
    std::vector<PTri> lining;
    Marks marks;
    DecomposeScratch decompose;
    std::vector<double> params;
};

CutScratch& cut_scratch() {
    thread_local CutScratch scratch;
    return scratch;
}

// Emptied for the next cut; a buffer an unusually big host grew is let go rather than kept for
// the rest of the thread's life.
template <class T>
void reuse(std::vector<T>& v) {
    constexpr std::size_t KEEP = std::size_t(1) << 14;
    if (v.capacity() > KEEP)
        v = {};
    else
        v.clear();
}

Decomposed decompose_tri(const PrismFrame& frame, std::span<const PrismFace> faces, const PTri& tri,
                         const Marks& marks, DecomposeScratch& scratch,
                         std::vector<std::vector<Seam>>& face_seams, std::vector<PTri>& kept,
                         std::vector<PTri>& removed) {
    const Vec3d p0 = tri.corners[0];
    const Vec3d d1 = tri.corners[1] - p0;
    const Vec3d d2 = tri.corners[2] - p0;
    const double l1 = length(d1);
    const Vec3d nn = cross(d1, d2);
    const double ln = length(nn);
    if (!std::isfinite(l1) || l1 < 1e-12 || !std::isfinite(ln) || ln < 1e-12) {
        kept.push_back(tri);
        return Decomposed::Degenerate;
    }
    const Vec3d e1 = d1 * (1.0 / l1);
    const Vec3d n = nn * (1.0 / ln);
    const Vec3d e2 = cross(n, e1);
    const auto flat = [&](const Vec3d& q) {
        const Vec3d r = q - p0;
        return Vec2d{dot(e1, r), dot(e2, r)};
    };
    double mag = 0.0;
    for (const Vec3d& c : tri.corners)
        mag = std::max({mag, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    PointPool& pool = scratch.pool;
    pool.reset(std::max(1e-15, (mag + 1.0) * 1e-9));
    std::array<std::uint32_t, 3> corner_ids{};
    for (int k = 0; k < 3; ++k)
        corner_ids[k] = intern(pool, flat(tri.corners[k]), tri.corners[k], tri.normals[k]);
    Segments& segments = scratch.segments;
    segments.clear();
    auto& on_edge = scratch.on_edge;
    std::vector<std::uint8_t>& on_edges = scratch.on_edges;
    on_edges.assign(3, 0);
    for (int k = 0; k < 3; ++k)
        on_edges[corner_ids[k]] |= std::uint8_t(1u << k | 1u << (k + 2) % 3);
    for (int k = 0; k < 3; ++k) {
        const Vec3d a = tri.corners[k], b = tri.corners[(k + 1) % 3];
        const Vec3d ab = b - a;
        const double len2 = dot(ab, ab);
        if (!(len2 > 0.0)) continue;
        on_edge.clear();
        const Vec3d na = tri.normals[k], nb = tri.normals[(k + 1) % 3];
        for (const Vec3d& q : marks.edge_points[k]) {
            const double t = std::clamp(dot(q - a, ab) / len2, 0.0, 1.0);
            const std::uint32_t id = intern(pool, flat(q), q, na + (nb - na) * t);
            if (id >= on_edges.size()) on_edges.resize(id + 1, 0);
            on_edges[id] |= std::uint8_t(1u << k);
            on_edge.push_back({t, std::uint32_t(on_edge.size()), id});
        }
        // Equal parameters keep the order found, as a stable sort would (which needs a buffer).
        std::sort(on_edge.begin(), on_edge.end(), [](const auto& x, const auto& y) {
            const auto o = std::strong_order(x.t, y.t);
            return o != 0 ? o < 0 : x.order < y.order;
        });
        std::uint32_t prev = corner_ids[k];
        for (const auto& e : on_edge) {
            if (e.id != prev) segments.push_back({prev, e.id});
            prev = e.id;
        }
        if (corner_ids[(k + 1) % 3] != prev) segments.push_back({prev, corner_ids[(k + 1) % 3]});
    }
    for (const TriSeam& s : marks.seams) {
        const std::uint32_t a = intern(pool, flat(s.a), s.a, n);
        const std::uint32_t b = intern(pool, flat(s.b), s.b, n);
        if (a == b) continue;
        segments.push_back({a, b});
        // The lining faces take the pooled points, so that both sides of the rim share them.
        const Vec3d pa = pool.points3[a], pb = pool.points3[b];
        const PrismFace& face = faces[s.face];
        face_seams[s.face].push_back(
            {face_coords(frame, face, pa), face_coords(frame, face, pb), pa, pb});
    }
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    resolve_crossings(pool, Lift{p0, e1, e2}, segments, scratch.crossings);
    const auto out = cdt::triangulate_pslg(pool.points2, segments);
    if (!out || out->points.size() != pool.points2.size()) return Decomposed::Failed;
    on_edges.resize(pool.points2.size(), 0);
    for (std::size_t t = 0; t + 2 < out->indices.size(); t += 3) {
        // Three points of one edge of the host triangle span no area there, however the f64
        // rounding placed them about the edge: such a sliver would lie outside the triangle and
        // leave the edge unmatched by its neighbour across it.
        if ((on_edges[out->indices[t]] & on_edges[out->indices[t + 1]] &
             on_edges[out->indices[t + 2]]) != 0)
            continue;
        PTri piece;
        for (int k = 0; k < 3; ++k) {
            piece.corners[k] = pool.points3[out->indices[t + k]];
            piece.normals[k] = pool.normals[out->indices[t + k]];
        }
        const Vec3d centroid =
            (piece.corners[0] + piece.corners[1] + piece.corners[2]) * (1.0 / 3.0);
        (contains(frame, centroid) ? removed : kept).push_back(piece);
    }
    return Decomposed::Done;
}

} // namespace

std::optional<std::vector<PrismFace>> prism_faces(const PrismFrame& frame) {
    std::vector<PrismFace> faces;
    std::size_t total = frame.levels.size();
    for (const Ring& r : frame.rings) total += r.size();
    if (total > MAX_FACES) return std::nullopt;
    faces.reserve(total);
    for (std::size_t k = 0; k < frame.levels.size(); ++k) {
        PrismFace cap;
        cap.cap = true;
        cap.level_or_slab = k;
        cap.normal = frame.w_axis;
        cap.offset = frame.levels[k];
        faces.push_back(cap);
    }
    for (std::size_t i = 0; i < frame.rings.size(); ++i) {
        const Ring& ring = frame.rings[i];
        for (std::size_t j = 0; j < ring.size(); ++j) {
            const Vec2d a = ring[j], b = ring[(j + 1) % ring.size()];
            const Vec2d e = b - a;
            const double L = std::hypot(e.x, e.y);
            if (!(L >= 1e-9)) return std::nullopt;
            PrismFace side;
            side.level_or_slab = i;
            side.edge = j;
            side.normal = frame.u_axis * (e.y / L) - frame.v_axis * (e.x / L);
            side.offset = (e.y * a.x - e.x * a.y) / L;
            side.a = a;
            side.dir = {e.x / L, e.y / L};
            side.length = L;
            faces.push_back(side);
        }
    }
    return faces;
}

Vec2d face_coords(const PrismFrame& frame, const PrismFace& face, Vec3d p) {
    const Vec2d uv = frame.uv_of(p);
    if (face.cap) return uv;
    const Vec2d r = uv - face.a;
    return {r.x * face.dir.x + r.y * face.dir.y, dot(p, frame.w_axis)};
}

Vec3d cached_crossing(CrossingCache& cache, std::uint16_t face, Vec3d normal, Vec3d a, Vec3d b,
                      double offset) {
    Bits ka = bits_of(a), kb = bits_of(b);
    if (kb < ka) {
        std::swap(a, b);
        std::swap(ka, kb);
    }
    const CrossingKey key{ka[0], ka[1], ka[2], kb[0], kb[1], kb[2], face};
    bool inserted = false;
    Vec3d& slot = cache.find_or_insert(key, inserted);
    if (!inserted) return slot;
    const double s_lo = dot(normal, a) - offset;
    const double s_hi = dot(normal, b) - offset;
    const double den = s_lo - s_hi;
    Vec3d p;
    if (std::fabs(den) < 1e-300) {
        p = (a + b) * 0.5;
    } else {
        const double t = std::max(0.0, s_lo / den);
        p = t >= 1.0 ? b : t <= 0.0 ? a : a + (b - a) * t;
    }
    slot = p;
    return p;
}

std::optional<std::vector<PTri>> cut_prism(std::span<const PTri> host, const PrismFrame& frame) {
    return cut_prism(host, aabbs(host), frame);
}

std::optional<std::vector<PTri>> cut_prism(std::span<const PTri> host, std::span<const Box3> boxes,
                                           const PrismFrame& frame) {
    std::vector<PTri> out;
    out.reserve(host.size());
    if (!cut_prism_into(host, boxes, frame, out)) return std::nullopt;
    return out;
}

bool cut_prism_into(std::span<const PTri> host, std::span<const Box3> boxes,
                    const PrismFrame& frame, std::vector<PTri>& kept, bool corners_finite,
                    std::vector<CopiedRun>* copied) {
    if (host.empty() || frame.levels.size() < 2 || frame.rings.empty()) return false;
    const auto faces = prism_faces(frame);
    if (!faces) return false;
    const double first = frame.levels.front(), last = frame.levels.back();
    CutScratch& cs = cut_scratch();
    CrossingCache& cache = cs.cache;
    // Clearing the table costs its size: one grown by a big host is let go once a cut that
    // needs far less has used it.
    if (cache.capacity() > 1024 && cache.capacity() > 8 * cache.size())
        cache = {};
    else
        cache.clear();
    std::vector<std::vector<Seam>>& face_seams = cs.face_seams;
    for (std::vector<Seam>& seams : face_seams) seams.clear();
    face_seams.resize(faces->size());
    kept.clear();
    reserve_growing(kept, host.size());
    if (copied) copied->clear();
    // Every host triangle from `run_host` on is copied into `kept` from `run_kept` on, until
    // one is removed or split: the run then ends before it, and the next starts after it.
    std::size_t run_host = 0, run_kept = 0;
    const auto end_run = [&](std::size_t end) {
        if (copied && end > run_host) copied->push_back({run_host, run_kept, end - run_host});
    };
    std::vector<PTri>& removed = cs.removed;
    reuse(removed);
    // The host triangles split or removed, and the kept pieces of those: the partition check
    // needs no more.
    std::vector<PTri>& touched_source = cs.touched_source;
    std::vector<PTri>& touched_kept = cs.touched_kept;
    reuse(touched_source);
    reuse(touched_kept);
    Marks& marks = cs.marks;
    DecomposeScratch& scratch = cs.decompose;
    std::vector<double>& params = cs.params;
    bool touched = false;
    // In a frame of the world's own axes a finite corner's depth and (u, v) are its z, x and y
    // exactly, so a triangle's ranges in the frame are its box's: most of the host lies apart
    // from the prism, and projecting every corner of it was the larger part of a cut.
    const bool world_frame = corners_finite && boxes.size() == host.size() && frame.in_world_axes();
    for (std::size_t i = 0; i < host.size(); ++i) {
        const PTri& tri = host[i];
        bool apart;
        if (world_frame) {
            const auto& [lo, hi] = boxes[i];
            apart = hi.z < first || lo.z > last || hi.x < frame.uv_min.x || lo.x > frame.uv_max.x ||
                    hi.y < frame.uv_min.y || lo.y > frame.uv_max.y;
        } else {
            double dmin = dot(tri.corners[0], frame.w_axis), dmax = dmin;
            Vec2d lo = frame.uv_of(tri.corners[0]), hi = lo;
            for (int k = 1; k < 3; ++k) {
                const double d = dot(tri.corners[k], frame.w_axis);
                dmin = std::min(dmin, d);
                dmax = std::max(dmax, d);
                const Vec2d uv = frame.uv_of(tri.corners[k]);
                lo = {std::min(lo.x, uv.x), std::min(lo.y, uv.y)};
                hi = {std::max(hi.x, uv.x), std::max(hi.y, uv.y)};
            }
            apart = dmax < first || dmin > last || hi.x < frame.uv_min.x || lo.x > frame.uv_max.x ||
                    hi.y < frame.uv_min.y || lo.y > frame.uv_max.y;
        }
        if (apart) {
            kept.push_back(tri);
            continue;
        }
        marks.clear();
        for (std::size_t f = 0; f < faces->size(); ++f) {
            const PrismFace& face = (*faces)[f];
            bool above[3];
            for (int k = 0; k < 3; ++k) above[k] = face.offset < dot(face.normal, tri.corners[k]);
            Vec3d found[2];
            int edge_of[2] = {0, 0};
            int count = 0;
            for (int k = 0; k < 3 && count < 2; ++k) {
                if (above[k] == above[(k + 1) % 3]) continue;
                found[count] =
                    cached_crossing(cache, static_cast<std::uint16_t>(f), face.normal,
                                    tri.corners[k], tri.corners[(k + 1) % 3], face.offset);
                edge_of[count++] = k;
            }
            if (count < 2) continue;
            if (face.cap)
                classify_cap(frame, face.level_or_slab, static_cast<std::uint16_t>(f), found[0],
                             edge_of[0], found[1], edge_of[1], marks, params);
            else
                classify_side(frame, face, static_cast<std::uint16_t>(f), found[0], edge_of[0],
                              found[1], edge_of[1], marks);
        }
        if (marks.empty()) {
            const Vec3d centroid = (tri.corners[0] + tri.corners[1] + tri.corners[2]) * (1.0 / 3.0);
            if (contains(frame, centroid)) {
                end_run(i);
                run_host = i + 1;
                run_kept = kept.size();
                removed.push_back(tri);
                touched_source.push_back(tri);
                touched = true;
            } else {
                kept.push_back(tri);
            }
            continue;
        }
        end_run(i);
        touched = true;
        touched_source.push_back(tri);
        const std::size_t kept_before = kept.size();
        if (decompose_tri(frame, *faces, tri, marks, scratch, face_seams, kept, removed) ==
            Decomposed::Failed)
            return false;
        run_host = i + 1;
        run_kept = kept.size();
        touched_kept.insert(touched_kept.end(), kept.begin() + std::ptrdiff_t(kept_before),
                            kept.end());
    }
    if (!touched) return false;
    end_run(host.size());
    std::vector<PTri>& lining = cs.lining;
    reuse(lining);
    if (!build_face_caps(frame, *faces, face_seams, host, boxes, lining)) return false;
    if (!partition_consistent_touched(host, touched_source, touched_kept, removed, boxes))
        return false;
    if (!has_measurable_region(removed, lining)) return false;
    kept.insert(kept.end(), lining.begin(), lining.end());
    return true;
}

} // namespace tessik::geometry::router::voids::prism_cut
