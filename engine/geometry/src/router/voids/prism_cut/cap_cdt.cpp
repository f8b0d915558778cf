#include "router/voids/prism_cut/cap_cdt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "cdt.hpp"
#include "math/saturating.hpp"
#include "router/voids/prism_cut/extension.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

using Record = std::pair<double, std::uint32_t>;

// By parameter, equal parameters by point index: the records are found in increasing index
// order, so this is the order a stable sort by parameter gives, without its buffer.
void sort_records(std::vector<Record>& records) {
    std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
        const auto o = std::strong_order(x.first, y.first);
        return o != 0 ? o < 0 : x.second < y.second;
    });
}

void sort_unique(Segments& segments) {
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
}

// Appends the chain a, points..., b, leaving out links whose two ends coincide.
void add_chain(Segments& out, std::size_t a, const std::vector<Record>& points, std::size_t b) {
    std::size_t prev = a;
    for (const Record& r : points) {
        if (r.second != prev) out.push_back({prev, r.second});
        prev = r.second;
    }
    if (b != prev) out.push_back({prev, b});
}

// The edge rule: a boundary edge takes every pool point lying on it as a chain point.
void add_boundary_edge(PointPool& pool, Segments& out, std::uint32_t a, std::uint32_t b,
                       double reach, bool snap, std::vector<Record>& on) {
    const Vec2d pa = pool.points2[a];
    const Vec2d d = pool.points2[b] - pa;
    const double len2 = d.x * d.x + d.y * d.y;
    if (len2 < 1e-18) return;
    const double len = std::sqrt(len2);
    on.clear();
    for (std::uint32_t s = 0; s < pool.points2.size(); ++s) {
        if (s == a || s == b) continue;
        const Vec2d r = pool.points2[s] - pa;
        const double m = (r.x * d.x + r.y * d.y) / len2;
        if (m >= 0.0 && m <= 1.0 && std::fabs(cross(d, r)) / len <= reach) on.push_back({m, s});
    }
    sort_records(on);
    // A point a rounding error outside an outline edge would let the triangulation of the
    // convex hull add a sliver along the whole edge, whose centroid passes the keep test. The
    // outlines are axis-aligned, so moving the 2D point onto the edge makes it exactly collinear
    // (its 3D point stays).
    if (snap)
        for (const Record& r : on) {
            if (pa.x == pool.points2[b].x) pool.points2[r.second].x = pa.x;
            if (pa.y == pool.points2[b].y) pool.points2[r.second].y = pa.y;
        }
    add_chain(out, a, on, b);
}

enum class Keep { Drop, Forward, Reversed };

// The buffers of one plane's triangulation, kept per thread and refilled plane after plane, so
// that a cap or side face allocates little beyond the triangulation's own answer.
struct CapScratch {
    PointPool pool{0.0};
    std::vector<std::uint32_t> outline_ids;
    std::vector<std::uint32_t> ring_ids;
    std::vector<std::size_t> ring_ends;
    Segments segments;
    std::vector<Record> on;
    CrossingScratch crossings;
};

CapScratch& cap_scratch() {
    thread_local CapScratch scratch;
    return scratch;
}

template <typename KeepTest>
bool cap_cdt_impl(const PrismFrame& frame, std::span<const BoundaryPoint> outline,
                  std::span<const Ring* const> inner, std::span<const Seam> seams,
                  std::span<const BoundaryPoint> boundary, const Lift& lift, KeepTest keep,
                  std::vector<PTri>& out) {
    const double t0 = (corner_mag(frame) + 1.0) * 1e-9;
    CapScratch& scratch = cap_scratch();
    PointPool& pool = scratch.pool;
    pool.reset(std::max(1e-15, t0));
    const Vec3d no_normal{0.0, 0.0, 1.0};
    std::vector<std::uint32_t>& outline_ids = scratch.outline_ids;
    outline_ids.clear();
    for (const BoundaryPoint& p : outline)
        outline_ids.push_back(intern(pool, p.face, p.point, no_normal));
    // The rings' ids one after the other; ring r ends at ring_ends[r].
    std::vector<std::uint32_t>& ring_ids = scratch.ring_ids;
    std::vector<std::size_t>& ring_ends = scratch.ring_ends;
    ring_ids.clear();
    ring_ends.clear();
    for (const Ring* ring : inner) {
        for (const Vec2d& q : *ring) ring_ids.push_back(intern(pool, q, lift(q), no_normal));
        ring_ends.push_back(ring_ids.size());
    }
    for (const BoundaryPoint& p : boundary) intern(pool, p.face, p.point, no_normal);
    Segments& segments = scratch.segments;
    segments.clear();
    for (const Seam& s : seams) {
        const std::uint32_t a = intern(pool, s.a_face, s.a_point, no_normal);
        const std::uint32_t b = intern(pool, s.b_face, s.b_point, no_normal);
        if (a != b) segments.push_back({a, b});
    }
    const double reach = 4.0 * t0;
    for (std::size_t i = 0; i < outline_ids.size(); ++i)
        add_boundary_edge(pool, segments, outline_ids[i], outline_ids[(i + 1) % outline_ids.size()],
                          reach, true, scratch.on);
    std::size_t begin = 0;
    for (const std::size_t end : ring_ends) {
        const std::size_t n = end - begin;
        for (std::size_t i = 0; i < n; ++i)
            add_boundary_edge(pool, segments, ring_ids[begin + i], ring_ids[begin + (i + 1) % n],
                              reach, false, scratch.on);
        begin = end;
    }
    sort_unique(segments);
    resolve_crossings(pool, lift, segments, scratch.crossings);
    const auto tri = cdt::triangulate_pslg(pool.points2, segments);
    if (!tri || tri->points.size() != pool.points2.size()) return false;
    // Nothing can fail from here on, so the kept triangles go straight to the output.
    for (std::size_t t = 0; t + 2 < tri->indices.size(); t += 3) {
        const std::size_t i0 = tri->indices[t], i1 = tri->indices[t + 1], i2 = tri->indices[t + 2];
        const Vec2d c2{(pool.points2[i0].x + pool.points2[i1].x + pool.points2[i2].x) / 3.0,
                       (pool.points2[i0].y + pool.points2[i1].y + pool.points2[i2].y) / 3.0};
        const Vec3d c3 = (pool.points3[i0] + pool.points3[i1] + pool.points3[i2]) * (1.0 / 3.0);
        Vec3d normal;
        const Keep k = keep(c2, c3, normal);
        if (k == Keep::Drop) continue;
        PTri p;
        p.corners =
            k == Keep::Forward
                ? std::array<Vec3d, 3>{pool.points3[i0], pool.points3[i1], pool.points3[i2]}
                : std::array<Vec3d, 3>{pool.points3[i0], pool.points3[i2], pool.points3[i1]};
        p.normals = {normal, normal, normal};
        out.push_back(p);
    }
    return true;
}

} // namespace

std::uint32_t intern(PointPool& pool, Vec2d p, Vec3d point, Vec3d normal) {
    const double cell = 4.0 * pool.tol;
    const std::int64_t cx = math::saturate_to_i64(std::floor(p.x / cell));
    const std::int64_t cy = math::saturate_to_i64(std::floor(p.y / cell));
    for (const std::int64_t dx : {-1, 0, 1})
        for (const std::int64_t dy : {-1, 0, 1}) {
            // Saturated cells stay put at the ends of the range rather than wrapping.
            const auto step = [](std::int64_t c, std::int64_t d) {
                if (d > 0 && c == std::numeric_limits<std::int64_t>::max()) return c;
                if (d < 0 && c == std::numeric_limits<std::int64_t>::min()) return c;
                return c + d;
            };
            const PointPool::Cell* bucket = pool.grid.find({step(cx, dx), step(cy, dy)});
            if (bucket == nullptr) continue;
            for (std::uint32_t q = bucket->head; q != PointPool::END; q = pool.next_in_cell[q])
                if (std::fabs(pool.points2[q].x - p.x) <= pool.tol &&
                    std::fabs(pool.points2[q].y - p.y) <= pool.tol)
                    return q;
        }
    const auto index = static_cast<std::uint32_t>(pool.points2.size());
    pool.points2.push_back(p);
    pool.points3.push_back(point);
    pool.normals.push_back(normal);
    pool.next_in_cell.push_back(PointPool::END);
    bool inserted = false;
    PointPool::Cell& home = pool.grid.find_or_insert({cx, cy}, inserted);
    if (inserted) {
        home = {index, index};
    } else {
        pool.next_in_cell[home.tail] = index;
        home.tail = index;
    }
    return index;
}

void resolve_crossings(PointPool& pool, const Lift& lift, Segments& segments) {
    CrossingScratch scratch;
    resolve_crossings(pool, lift, segments, scratch);
}

void resolve_crossings(PointPool& pool, const Lift& lift, Segments& segments,
                       CrossingScratch& scratch) {
    Segments& original = scratch.original;
    original.assign(segments.begin(), segments.end());
    auto& splits = scratch.splits;
    splits.clear();
    // The crossings found below only append to the pool, so the segments' points stay as read.
    auto& lines = scratch.lines;
    lines.resize(original.size());
    for (std::size_t k = 0; k < original.size(); ++k) {
        const auto [a, b] = original[k];
        lines[k] = {a, b, pool.points2[a], pool.points2[b] - pool.points2[a]};
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const CrossingScratch::Line li = lines[i];
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const CrossingScratch::Line& lj = lines[j];
            if (li.a == lj.a || li.a == lj.b || li.b == lj.a || li.b == lj.b) continue;
            const Vec2d pa = li.start;
            const Vec2d di = li.dir;
            const Vec2d qa = lj.start;
            const Vec2d dj = lj.dir;
            const double den = cross(di, dj);
            if (std::fabs(den) < 1e-18) continue;
            const double ti = cross(qa - pa, dj) / den;
            const double tj = cross(qa - pa, di) / den;
            constexpr double LO = 1e-9, HI = 0.999999999;
            if (ti < LO || ti > HI || tj < LO || tj > HI) continue;
            const Vec2d p{pa.x + di.x * ti, pa.y + di.y * ti};
            const std::uint32_t id = intern(pool, p, lift(p), {0.0, 0.0, 1.0});
            splits.push_back({i, ti, id});
            splits.push_back({j, tj, id});
        }
    }
    const double reach = 4.0 * pool.tol;
    // A point the test below finds on a segment lies within its box widened by the reach, and
    // the test's rounding moves it by far less than the rest of the widening: a point outside
    // the widened box is not on the segment, and most points of a cap are outside most boxes.
    // A point or a segment with a NaN coordinate never passes the test, box or no box.
    auto& boxes = scratch.reach;
    boxes.resize(original.size());
    for (std::size_t k = 0; k < original.size(); ++k) {
        const Vec2d a = pool.points2[original[k].first], b = pool.points2[original[k].second];
        const double widen =
            2.0 * reach +
            1e-6 *
                (std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)}) + 1.0);
        boxes[k] = {std::min(a.x, b.x) - widen, std::max(a.x, b.x) + widen,
                    std::min(a.y, b.y) - widen, std::max(a.y, b.y) + widen};
    }
    for (std::uint32_t s = 0; s < pool.points2.size(); ++s) {
        const Vec2d q = pool.points2[s];
        for (std::size_t k = 0; k < original.size(); ++k) {
            const CrossingScratch::Reach& box = boxes[k];
            if (q.x < box.lo_x || q.x > box.hi_x || q.y < box.lo_y || q.y > box.hi_y) continue;
            const CrossingScratch::Line& line = lines[k];
            if (line.a == s || line.b == s) continue;
            const Vec2d pa = line.start;
            const Vec2d d = line.dir;
            const double len2 = d.x * d.x + d.y * d.y;
            if (len2 < 1e-18) continue;
            const Vec2d r = q - pa;
            const double m = (r.x * d.x + r.y * d.y) / len2;
            if (m >= 1e-9 && m <= 0.999999999 && std::fabs(cross(d, r)) / std::sqrt(len2) <= reach)
                splits.push_back({k, m, s});
        }
    }
    // Per segment by parameter, equal parameters in the order found: the found order breaks
    // the ties, so the plain sort (which needs no buffer) orders as a stable one would.
    for (std::size_t i = 0; i < splits.size(); ++i) splits[i].order = std::uint32_t(i);
    std::sort(splits.begin(), splits.end(),
              [](const CrossingScratch::Split& x, const CrossingScratch::Split& y) {
                  if (x.segment != y.segment) return x.segment < y.segment;
                  const auto o = std::strong_order(x.t, y.t);
                  if (o != 0) return o < 0;
                  return x.order < y.order;
              });
    segments.clear();
    std::size_t next = 0;
    for (std::size_t k = 0; k < original.size(); ++k) {
        scratch.chain.clear();
        for (; next < splits.size() && splits[next].segment == k; ++next)
            scratch.chain.push_back({splits[next].t, splits[next].point});
        if (scratch.chain.empty())
            segments.push_back(original[k]);
        else
            add_chain(segments, original[k].first, scratch.chain, original[k].second);
    }
    sort_unique(segments);
}

bool cap_cdt(const PrismFrame& frame, std::span<const BoundaryPoint> outline,
             std::span<const Seam> seams, std::span<const BoundaryPoint> boundary, Vec3d normal,
             const Ring& keep, const Lift& lift, const ParityIndex& host, std::vector<PTri>& out) {
    const auto test = [&](Vec2d c2, Vec3d c3, Vec3d& n) {
        if (!ring_parity(keep, c2) || !host.inside(c3)) return Keep::Drop;
        n = normal;
        return Keep::Reversed;
    };
    return cap_cdt_impl(frame, outline, {}, seams, boundary, lift, test, out);
}

bool cap_cdt_xor(const PrismFrame& frame, std::span<const BoundaryPoint> outline,
                 std::span<const Seam> seams, std::span<const BoundaryPoint> boundary,
                 std::size_t k, const ParityIndex& host, std::vector<PTri>& out) {
    const Ring* below = k >= 1 && k - 1 < frame.rings.size() ? &frame.rings[k - 1] : nullptr;
    const Ring* above = k < frame.rings.size() ? &frame.rings[k] : nullptr;
    std::array<const Ring*, 2> rings{};
    std::size_t ring_count = 0;
    if (below) rings[ring_count++] = below;
    if (above) rings[ring_count++] = above;
    const std::span<const Ring* const> inner(rings.data(), ring_count);
    const double depth = outline.empty() ? 0.0 : dot(frame.w_axis, outline.front().point);
    const Lift lift{frame.w_axis * depth, frame.u_axis, frame.v_axis};
    const auto test = [&](Vec2d c2, Vec3d c3, Vec3d& n) {
        const bool in_below = below && ring_parity(*below, c2);
        const bool in_above = above && ring_parity(*above, c2);
        if (in_below == in_above || !host.inside(c3)) return Keep::Drop;
        if (in_below) {
            n = frame.w_axis * -1.0;
            return Keep::Reversed;
        }
        n = frame.w_axis;
        return Keep::Forward;
    };
    return cap_cdt_impl(frame, outline, inner, seams, boundary, lift, test, out);
}

} // namespace tessik::geometry::router::voids::prism_cut
