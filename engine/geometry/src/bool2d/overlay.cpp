#include "bool2d/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <polyclipping/clipper.hpp>

#include "math/saturating.hpp"

namespace tessik::geometry::bool2d::overlay {

namespace {

namespace cl = ClipperLib;

// Scaled coordinates stay below 2^53: exact in f64 on the way back, and far inside the range the
// library accepts (2^62), so its range check never refuses a path.
constexpr int SCALED_BITS = 53;

// The power of two that brings the largest magnitude just below 2^SCALED_BITS, or nothing when a
// coordinate is not finite.
std::optional<int> scale_exponent(std::span<const Ring> a, std::span<const Ring> b) {
    double largest = 0.0;
    for (std::span<const Ring> rings : {a, b})
        for (const Ring& ring : rings)
            for (const Vec2d& p : ring) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
                largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
            }
    if (largest == 0.0) return 0;
    return SCALED_BITS - 1 - std::ilogb(largest);
}

cl::Paths to_paths(std::span<const Ring> rings, int exponent) {
    cl::Paths paths;
    paths.reserve(rings.size());
    for (const Ring& ring : rings) {
        cl::Path& path = paths.emplace_back();
        path.reserve(ring.size());
        for (const Vec2d& p : ring)
            path.emplace_back(math::round_to_i64(std::ldexp(p.x, exponent)),
                              math::round_to_i64(std::ldexp(p.y, exponent)));
    }
    return paths;
}

using Rings = std::vector<cl::Path>;

// An outer node becomes one shape with its holes; the islands inside those holes follow as
// shapes of their own, depth first.
void collect(const cl::PolyNode& outer, std::vector<Rings>& out) {
    Rings& shape = out.emplace_back();
    shape.push_back(outer.Contour);
    for (const cl::PolyNode* hole : outer.Childs) shape.push_back(hole->Contour);
    for (const cl::PolyNode* hole : outer.Childs)
        for (const cl::PolyNode* island : hole->Childs) collect(*island, out);
}

bool repeats_a_vertex(const Rings& shape) {
    std::vector<std::pair<cl::cInt, cl::cInt>> points;
    for (const cl::Path& ring : shape)
        for (const cl::IntPoint& p : ring) points.emplace_back(p.X, p.Y);
    std::sort(points.begin(), points.end());
    return std::adjacent_find(points.begin(), points.end()) != points.end();
}

double ring_area(const cl::Path& ring) {
    double sum = 0.0;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const cl::IntPoint &a = ring[i], &b = ring[(i + 1) % n];
        sum += double(a.X) * double(b.Y) - double(b.X) * double(a.Y);
    }
    return 0.5 * sum;
}

bool inside(double x, double y, const cl::Path& ring) {
    bool in = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const double xi = double(ring[i].X), yi = double(ring[i].Y);
        const double xj = double(ring[j].X), yj = double(ring[j].Y);
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// The library joins regions that touch only at a vertex: an island between two holes that meet
// at its corners stays part of the piece around it, and a ring may touch itself. Such a piece is
// split into the pieces whose insides are connected: its boundary edges (inside on the left, as
// the library orients outer rings and holes) are traced again, at every vertex turning into the
// first edge clockwise from the way back, which walks around one connected inside only. New
// counter-clockwise cycles are outer rings; each clockwise one is a hole of the smallest outer
// ring around it.
void split_at_pinches(const Rings& shape, std::vector<Rings>& out) {
    struct Edge {
        cl::IntPoint from, to;
        bool used = false;
    };
    std::vector<Edge> edges;
    for (const cl::Path& ring : shape)
        for (std::size_t i = 0, n = ring.size(); i < n; ++i)
            edges.push_back({ring[i], ring[(i + 1) % n]});
    using Key = std::pair<cl::cInt, cl::cInt>;
    std::vector<std::pair<Key, std::size_t>> outgoing;
    outgoing.reserve(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e)
        outgoing.push_back({Key{edges[e].from.X, edges[e].from.Y}, e});
    std::sort(outgoing.begin(), outgoing.end());
    constexpr double FULL_TURN = 2 * std::numbers::pi;
    const auto next_edge = [&](const Edge& in) {
        const Key at{in.to.X, in.to.Y};
        const double back = std::atan2(double(in.from.Y - in.to.Y), double(in.from.X - in.to.X));
        std::size_t best = edges.size();
        double best_turn = 0.0;
        for (auto it = std::lower_bound(outgoing.begin(), outgoing.end(), std::pair(at, 0uz));
             it != outgoing.end() && it->first == at; ++it) {
            const Edge& e = edges[it->second];
            // Clockwise from the way back, in (0, 2 pi]: going straight back comes last.
            double turn = back - std::atan2(double(e.to.Y - e.from.Y), double(e.to.X - e.from.X));
            while (turn <= 0.0) turn += FULL_TURN;
            while (turn > FULL_TURN) turn -= FULL_TURN;
            if (best == edges.size() || turn < best_turn) best = it->second, best_turn = turn;
        }
        return best;
    };
    std::vector<cl::Path> outers, holes;
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (edges[start].used) continue;
        cl::Path cycle;
        std::size_t e = start;
        // Every edge starts one walk at most, so a walk that meets a used edge other than its
        // own start (no consistent boundary) ends there.
        do {
            edges[e].used = true;
            cycle.push_back(edges[e].from);
            e = next_edge(edges[e]);
        } while (e != edges.size() && !edges[e].used);
        const double a = ring_area(cycle);
        if (a > 0.0)
            outers.push_back(std::move(cycle));
        else if (a < 0.0)
            holes.push_back(std::move(cycle));
    }
    const std::size_t first = out.size();
    for (cl::Path& outer : outers) out.emplace_back().push_back(std::move(outer));
    for (cl::Path& hole : holes) {
        const double x = 0.5 * (double(hole[0].X) + double(hole[1].X));
        const double y = 0.5 * (double(hole[0].Y) + double(hole[1].Y));
        std::size_t owner = out.size();
        for (std::size_t o = first; o < out.size(); ++o)
            if (inside(x, y, out[o][0]) &&
                (owner == out.size() || ring_area(out[o][0]) < ring_area(out[owner][0])))
                owner = o;
        if (owner != out.size()) out[owner].push_back(std::move(hole));
    }
}

Ring to_ring(const cl::Path& path, int exponent) {
    Ring ring;
    ring.reserve(path.size());
    for (const cl::IntPoint& p : path)
        ring.push_back(
            Vec2d{std::ldexp(double(p.X), -exponent), std::ldexp(double(p.Y), -exponent)});
    return ring;
}

std::optional<std::vector<Shape>> run(const cl::Paths& subject, const cl::Paths& clip, Rule rule,
                                      Fill fill, int exponent) {
    cl::Clipper clipper;
    // Closed paths only, and every coordinate inside the library's range: neither of the
    // library's refusals of a path can happen.
    clipper.AddPaths(subject, cl::ptSubject, true);
    clipper.AddPaths(clip, cl::ptClip, true);
    const cl::ClipType type = rule == Rule::Union        ? cl::ctUnion
                              : rule == Rule::Difference ? cl::ctDifference
                                                         : cl::ctIntersection;
    const cl::PolyFillType filling = fill == Fill::NonZero ? cl::pftNonZero : cl::pftEvenOdd;
    cl::PolyTree tree;
    if (!clipper.Execute(type, tree, filling, filling)) return std::nullopt;
    std::vector<Rings> pieces;
    for (const cl::PolyNode* node : tree.Childs) collect(*node, pieces);
    std::vector<Rings> connected;
    for (const Rings& piece : pieces) {
        if (repeats_a_vertex(piece))
            split_at_pinches(piece, connected);
        else
            connected.push_back(piece);
    }
    std::vector<Shape> shapes;
    shapes.reserve(connected.size());
    for (const Rings& piece : connected) {
        Shape& shape = shapes.emplace_back();
        for (const cl::Path& ring : piece) shape.push_back(to_ring(ring, exponent));
    }
    return shapes;
}

} // namespace

std::optional<std::vector<Shape>> overlay(std::span<const Ring> subject, std::span<const Ring> clip,
                                          Rule rule, Fill fill) {
    const std::optional<int> exponent = scale_exponent(subject, clip);
    if (!exponent) return std::nullopt;
    const cl::Paths subject_paths = to_paths(subject, *exponent);
    const cl::Paths clip_paths = to_paths(clip, *exponent);
#if defined(__cpp_exceptions)
    // The native library reports its internal failures by throwing; none may leave this seam.
    try {
        return run(subject_paths, clip_paths, rule, fill, *exponent);
    } catch (...) {
        return std::nullopt;
    }
#else
    return run(subject_paths, clip_paths, rule, fill, *exponent);
#endif
}

} // namespace tessik::geometry::bool2d::overlay
