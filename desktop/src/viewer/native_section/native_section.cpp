/*
 * Cuts triangle meshes with a plane and fills the cut outlines with flat caps. `collect_segments`
 * walks batches and instances, and `section_segments` searches each geometry's bounding tree for
 * triangles near the plane and adds their segments to a map by slot. `build_caps` then
 * triangulates each slot's outline in the plane's own 2D coordinates, one strip at a time.
 * `run_cap_job` runs that second half and sends the result on, while `CapRefresh` gives each new
 * key its own cancel flag and generation. The tolerances are true distances only if the plane's
 * normal has unit length.
 */
#include "viewer/native_section/native_section.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace quovix::native_section {
namespace {

constexpr float ON_PLANE = 1e-6f;
// Compared with squared distances, so points closer than 1e-6 count as one.
constexpr float SAME_POINT = 1e-12f;
constexpr double GRID = 10000.0; // keys on a 0.0001-unit grid
constexpr float SLAB_MIN = 1e-6f;

float dot(const Vec3f& a, const Vec3f& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3f sub(const Vec3f& a, const Vec3f& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3f add(const Vec3f& a, const Vec3f& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3f scale(const Vec3f& a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float distance2(const Vec3f& a, const Vec3f& b) {
    const Vec3f e = sub(a, b);
    return dot(e, e);
}
Vec3f normalise(const Vec3f& v) {
    const float length = std::sqrt(dot(v, v));
    // A zero vector stays zero instead of being divided by its length.
    return length > 0.0f ? scale(v, 1.0f / length) : Vec3f{};
}

// Nearest integer, halves away from zero, saturating, NaN to 0.
std::int64_t grid_key(float v) {
    // For example, 0.12344 gives key 1234 and 0.12346 gives 1235.
    const double scaled = std::round(static_cast<double>(v) * GRID);
    if (scaled != scaled) return 0;
    constexpr double LIMIT = 9223372036854775807.0; // rounds up to 2^63
    if (scaled >= LIMIT) return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -LIMIT) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

// IEEE-754 total order as a signed integer key.
std::int32_t total_order(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    // The bits of negative floats grow as the value falls, so all but the sign are flipped. -0.0
    // becomes -1 and sorts just before +0.0, which is 0. Unlike `<` on floats, this stays a valid
    // order for std::sort even with NaN.
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

using Key = std::pair<std::int64_t, std::int64_t>;
struct Point2 {
    float x = 0.0f;
    float y = 0.0f;
};
struct Edge2 {
    Point2 a;
    Point2 b;
};

// Interpolates along the line through the edge. The edge must not be horizontal, or this divides
// by zero; the strict height test in `triangulate_cancelled` lets no such edge through.
float x_at(const Edge2& e, float y) {
    return e.a.x + (y - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
}

} // namespace

bool plane_misses_box(const Vec3f& centre, const Vec3f& half, const Plane& plane) {
    const Vec3f& n = plane.normal;
    // The box's half extent along the normal, plus a little slack so that a box just touching the
    // plane is kept. With normal (0, 0, 1), `d` 3, centre z 5 and half size 1, the distance 2
    // exceeds 1.00001 and the box misses.
    const float reach =
        half[0] * std::fabs(n[0]) + half[1] * std::fabs(n[1]) + half[2] * std::fabs(n[2]) + 1e-5f;
    return std::fabs(dot(n, centre) - plane.d) > reach;
}

std::optional<Segment> triangle_segment(const Vec3f& a, const Vec3f& b, const Vec3f& c,
                                        const Plane& plane) {
    const std::array<Vec3f, 3> p{a, b, c};
    std::array<float, 3> s{};
    std::array<bool, 3> on{};
    for (int i = 0; i < 3; ++i) {
        s[i] = dot(plane.normal, p[i]) - plane.d;
        on[i] = std::fabs(s[i]) < ON_PLANE;
    }
    // A triangle lying in the plane has no single cutting line; it adds nothing here.
    if (on[0] && on[1] && on[2]) return std::nullopt;

    // Room for the most the loop could add: a corner and a crossing for each of three sides.
    std::array<Vec3f, 6> points{};
    std::size_t count = 0;
    const auto keep = [&](const Vec3f& q) {
        if (count > 0 && distance2(points[count - 1], q) < SAME_POINT) return;
        points[count++] = q;
    };
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if (on[i]) keep(p[i]);
        // Both ends must lie clearly off the plane, so a corner already kept as on the plane is
        // not added again as a crossing.
        const bool crosses =
            (s[i] > ON_PLANE && s[j] < -ON_PLANE) || (s[i] < -ON_PLANE && s[j] > ON_PLANE);
        // The signed distances give the fraction along the side: 1 and -3 put the point a quarter
        // of the way from `p[i]` to `p[j]`.
        if (crosses) keep(add(p[i], scale(sub(p[j], p[i]), s[i] / (s[i] - s[j]))));
    }
    std::optional<Segment> segment;
    if (count == 2) segment = Segment{points[0], points[1]};
    // `keep` compares only with the previous point, so the first can turn up again as the last. A
    // single point, where the plane just touches a corner, gives no segment.
    if (count == 3 && distance2(points[0], points[2]) < SAME_POINT)
        segment = Segment{points[0], points[1]};
    if (segment && distance2(segment->p0, segment->p1) <= SAME_POINT) return std::nullopt;
    return segment;
}

std::vector<CapTriangle> triangulate_cancelled(std::span<const Segment> segments,
                                               const std::atomic<bool>& cancel,
                                               const Plane& plane) {
    const Vec3f n = normalise(plane.normal);
    // The reference must not be nearly parallel to `n`, or the cross product below would shrink
    // towards zero and give no usable axis.
    const Vec3f reference = std::fabs(n[2]) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{0, 1, 0};
    const Vec3f u = normalise(cross(n, reference));
    const Vec3f v = cross(n, u);
    const Vec3f origin = scale(n, plane.d);

    const auto project = [&](const Vec3f& p) {
        const Vec3f r = sub(p, origin);
        return Point2{dot(r, u), dot(r, v)};
    };
    std::map<Key, Point2> points;
    std::set<std::pair<Key, Key>> edges;
    for (const Segment& s : segments) {
        const Point2 a = project(s.p0);
        const Point2 b = project(s.p1);
        const Key ka{grid_key(a.x), grid_key(a.y)};
        const Key kb{grid_key(b.x), grid_key(b.y)};
        if (ka == kb) continue;
        // The first point seen for a key stands for all that share it, so segments from
        // neighbouring triangles join up exactly despite rounding.
        points.try_emplace(ka, a);
        points.try_emplace(kb, b);
        // Ordered by key, so the same edge in either direction is stored once, as when two
        // triangles share a side lying in the plane.
        edges.insert(ka < kb ? std::pair{ka, kb} : std::pair{kb, ka});
    }

    // A closed, non-branching outline has every point on exactly two edges.
    std::map<Key, int> degree;
    for (const auto& [ka, kb] : edges) {
        ++degree[ka];
        ++degree[kb];
    }
    // One bad point rejects the whole set: in an open chain A-B-C, A and C have one edge each, so
    // no cap is made.
    for (const auto& [key, count] : degree)
        if (count != 2) return {};

    std::vector<Edge2> lines;
    lines.reserve(edges.size());
    for (const auto& [ka, kb] : edges) lines.push_back({points.at(ka), points.at(kb)});

    std::vector<float> ys;
    ys.reserve(points.size());
    for (const auto& [key, point] : points) ys.push_back(point.y);
    std::sort(ys.begin(), ys.end(),
              [](float a, float b) { return total_order(a) < total_order(b); });
    std::vector<float> scan;
    for (const float y : ys)
        if (scan.empty() || !(y - scan.back() < SLAB_MIN)) scan.push_back(y);
    if (scan.size() < 2) return {};

    // Maps plane coordinates back to 3D and shifts the point by `CAP_INSET` against the normal.
    const auto lift = [&](float x, float y) {
        return sub(add(origin, add(scale(u, x), scale(v, y))), scale(n, CAP_INSET));
    };
    const auto emit = [](std::vector<CapTriangle>& out, const Vec3f& p, const Vec3f& q,
                         const Vec3f& r) {
        const Vec3f area = cross(sub(q, p), sub(r, p));
        // The cross product's squared length is four times the squared area. This drops the empty
        // triangle that arises where a strip's left and right edges meet in a point.
        if (dot(area, area) > 1e-16f) out.push_back({p, q, r});
    };

    std::vector<CapTriangle> triangles;
    std::vector<std::pair<float, const Edge2*>> crossing;
    for (std::size_t i = 0; i + 1 < scan.size(); ++i) {
        // An empty result here looks the same as an outline without a cap, so `build_caps` checks
        // the flag again afterwards.
        if (cancel.load(std::memory_order_relaxed)) return {};
        const float y0 = scan[i];
        const float y1 = scan[i + 1];
        if (y1 - y0 < SLAB_MIN) continue;
        // Outline points sit at strip borders, so testing at the middle keeps clear of them, and
        // horizontal edges are left out by the strict comparison.
        const float ym = (y0 + y1) / 2.0f;
        crossing.clear();
        for (const Edge2& e : lines)
            if (std::min(e.a.y, e.b.y) < ym && ym < std::max(e.a.y, e.b.y))
                crossing.emplace_back(x_at(e, ym), &e);
        if (crossing.empty()) continue;
        // Without an even count the crossings can't be paired into inside spans.
        if (crossing.size() % 2 != 0) return {};
        std::sort(crossing.begin(), crossing.end(), [](const auto& a, const auto& b) {
            return total_order(a.first) < total_order(b.first);
        });
        // Fills between the first and second crossing, the third and fourth, and so on. Crossings
        // at x 0, 2, 4 and 6 fill 0 to 2 and 4 to 6, leaving the hole between.
        for (std::size_t k = 0; k < crossing.size(); k += 2) {
            const Edge2& left = *crossing[k].second;
            const Edge2& right = *crossing[k + 1].second;
            const Vec3f l0 = lift(x_at(left, y0), y0);
            const Vec3f r0 = lift(x_at(right, y0), y0);
            const Vec3f l1 = lift(x_at(left, y1), y1);
            const Vec3f r1 = lift(x_at(right, y1), y1);
            // Splits the strip's trapezoid along the diagonal from `l0` to `r1`. Both halves run
            // counter-clockwise in (u, v), so they face along `n`.
            emit(triangles, l0, r0, r1);
            emit(triangles, l0, r1, l1);
        }
    }
    return triangles;
}

void section_segments(const native_renderer::BatchGeometry& geometry, const Mat4f& transform,
                      std::optional<std::uint32_t> fixed_slot, SegmentMap& map,
                      const Plane& plane) {
    if (geometry.triangle_count() == 0 || !geometry.usable()) return;
    const auto misses = [&](const Vec3f& min, const Vec3f& max) {
        const Vec3f centre = scale(add(min, max), 0.5f);
        const Vec3f half = scale(sub(max, min), 0.5f);
        return plane_misses_box(centre, half, plane);
    };
    if (misses(geometry.bounds.min, geometry.bounds.max)) return;
    const native_bvh::TriangleBvh& bvh = geometry.bvh();
    if (bvh.empty()) return;

    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const std::uint32_t index = stack.back();
        stack.pop_back();
        const native_bvh::Node& node = bvh.nodes[index];
        if (misses(node.min, node.max)) continue;
        // A count of 0 marks an inner node: its left child follows it directly and `first` is the
        // right child. In a leaf, `first` is instead a start position in `bvh.order`.
        if (node.count == 0) {
            stack.push_back(index + 1); // left, taken after the right
            stack.push_back(node.first);
            continue;
        }
        for (std::uint32_t i = 0; i < node.count; ++i) {
            const std::uint32_t t = bvh.order[node.first + i];
            const auto& ix = geometry.indices;
            const auto s =
                triangle_segment(geometry.positions[ix[3 * t]], geometry.positions[ix[3 * t + 1]],
                                 geometry.positions[ix[3 * t + 2]], plane);
            if (!s) continue;
            const std::uint32_t slot = fixed_slot ? *fixed_slot : geometry.slots[t];
            // The cut is made in the geometry's own space, so `plane` must be given in that space
            // too; only the finished segment is transformed.
            map[slot].push_back({native_renderer::picking::transform_point(transform, s->p0),
                                 native_renderer::picking::transform_point(transform, s->p1)});
        }
    }
}

SegmentMap collect_segments(const native_renderer::SceneGeometry& scene, const Plane& plane) {
    SegmentMap map;
    for (const auto& batch : scene.batches)
        section_segments(batch, native_renderer::picking::IDENTITY, std::nullopt, map, plane);
    for (const auto& group : scene.instanced) {
        for (const auto& occurrence : group.instances) {
            // The plane (n, -d) as a covector: M^T carries it into template space.
            const Mat4f& m = occurrence.matrix;
            const std::array<float, 4> v{plane.normal[0], plane.normal[1], plane.normal[2],
                                         -plane.d};
            // Moving the plane instead of the vertices lets all instances share the template's
            // tree. For a shift of 5 along z and the plane z = 7, `w` is (0, 0, 1, -2), which is z
            // = 2 in the template.
            std::array<float, 4> w{};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) w[i] += m[i * 4 + j] * v[j];
            // Scaling changes the normal's length, so it is made 1 again and `d` divided to match.
            // At scale 2 the plane z = 6 gives (0, 0, 2, -6) and becomes z = 3.
            const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // Written as a negation so that NaN is skipped as well as zero.
            if (!(length > 0.0f) || !std::isfinite(length)) continue;
            const Plane local{{w[0] / length, w[1] / length, w[2] / length}, -w[3] / length};
            section_segments(group.template_geometry, m, occurrence.slot, map, local);
        }
    }
    return map;
}

// Returns nothing only when cancelled; a map that yields no triangles still gives an empty `Caps`,
// which can replace older caps.
std::optional<Caps> build_caps(const SegmentMap& map, const std::atomic<bool>& cancel,
                               const Plane& plane) {
    Caps caps;
    std::vector<Vec3f> positions;
    std::vector<std::uint32_t> slots;
    for (const auto& [slot, segments] : map) {
        if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
        for (const CapTriangle& t : triangulate_cancelled(segments, cancel, plane)) {
            for (const Vec3f& p : t) {
                caps.vertices.push_back({p, CAP_COLOUR, {0, 0, 0, 0}, slot});
                positions.push_back(p);
            }
            // One slot per triangle against three positions: two triangles give 6 positions and 2
            // slots.
            slots.push_back(slot);
        }
    }
    // Catches a cancel during the last triangulation, whose empty result would otherwise pass for
    // a finished one.
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    if (!positions.empty()) {
        std::vector<std::uint32_t> indices(positions.size());
        for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
        caps.geometry.add_batch(native_renderer::BatchGeometry::build(
            std::move(positions), std::move(indices), std::move(slots)));
    }
    return caps;
}

std::vector<float> vertex_floats(std::span<const CapVertex> vertices) {
    std::vector<float> out(vertices.size() * 6);
    // Copies raw bytes, so fields that aren't floats keep their bit patterns. `CapVertex` must
    // take no more than 24 bytes, or the copy would run past `out`.
    if (!vertices.empty()) std::memcpy(out.data(), vertices.data(), vertices.size_bytes());
    return out;
}

std::optional<Refresh> CapRefresh::changed(const RefreshKey& key) {
    if (key_ && *key_ == key) return std::nullopt;
    key_ = key;
    // The old job's flag has to be set before the pointer is replaced. The new job gets a flag of
    // its own, since resetting a shared one to false could revive the old job.
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    ++generation_;
    return Refresh{cancel_, generation_, key.wanted};
}

void run_cap_job(const SegmentMap& map, const Plane& plane, const std::atomic<bool>& cancel,
                 std::uint64_t generation, const std::function<void(Caps, std::uint64_t)>& send) {
    auto caps = build_caps(map, cancel, plane);
    if (!caps) return;
    // A cancel after the last check in `build_caps` can still end up here, so the generation goes
    // along to let the receiver tell an old result from the current one.
    send(std::move(*caps), generation);
}

} // namespace quovix::native_section
