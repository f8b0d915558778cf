/*
 * Chooses which closed shells to reverse so that solids end with positive volume and cavities with
 * negative. When shells of both signs are present, bounding boxes shortlist possible containers,
 * winding numbers at sample corners confirm them, and the smallest container decides whether a
 * shell is a cavity. If the shells share a sign or the work budget runs out, the sign of each
 * volume alone decides. The volumes describe the winding on entry, so flips are only read until
 * the decisions are complete.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "mesh_orient/nesting.hpp"

namespace tessik::geometry::mesh_orient::nesting {
namespace {

using V3 = std::array<double, 3>;

// Starts inverted, so the first point compared replaces both bounds.
struct Box {
    V3 min{INFINITY, INFINITY, INFINITY};
    V3 max{-INFINITY, -INFINITY, -INFINITY};
};

void reverse_span(const ClosedSpan& s, std::span<const std::size_t> tris,
                  std::span<std::uint8_t> flips) {
    // flips is indexed by triangle number, not by place in the span. The xor toggles relative to
    // the winding on entry, so a span must be reversed at most once.
    for (std::size_t i = s.start; i < s.end; ++i) flips[tris[i]] ^= 1;
}

// Reverse every shell with a negative volume; zero and NaN volumes stay.
void simple_rule(std::span<const ClosedSpan> spans, std::span<const std::size_t> tris,
                 std::span<std::uint8_t> flips) {
    for (const ClosedSpan& s : spans)
        if (s.volume6 < 0.0) reverse_span(s, tris, flips);
}

// Touching bounds count as contained, so shells with equal boxes are candidates for each other.
// The negated test also rejects NaN bounds.
bool box_contains(const Box& outer, const Box& inner) {
    for (int k = 0; k < 3; ++k)
        if (!(outer.min[k] <= inner.min[k] && inner.max[k] <= outer.max[k])) return false;
    return true;
}

double norm(const V3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Generalised winding number of the shell about p: the signed solid angles of its triangles
// over 4 pi.
double winding_number(const ClosedSpan& s, std::span<const std::size_t> tris,
                      std::span<const std::uint8_t> flips, const TriangleAccessor& triangle,
                      const V3& p) {
    double sum = 0.0;
    for (std::size_t i = s.start; i < s.end; ++i) {
        const Corners c = triangle(tris[i], flips[tris[i]] != 0);
        const V3 a{c[0][0] - p[0], c[0][1] - p[1], c[0][2] - p[2]};
        const V3 b{c[1][0] - p[0], c[1][1] - p[1], c[1][2] - p[2]};
        const V3 d{c[2][0] - p[0], c[2][1] - p[1], c[2][2] - p[2]};
        const V3 bxd{b[1] * d[2] - b[2] * d[1], b[2] * d[0] - b[0] * d[2],
                     b[0] * d[1] - b[1] * d[0]};
        const double la = norm(a), lb = norm(b), ld = norm(d);
        // The triple product over this denominator is the tangent of half the solid angle, hence
        // the factor 2 below. atan2 also copes with a zero or negative denominator, which wide
        // angles produce.
        const double denom = la * lb * ld + dot(a, b) * ld + dot(a, d) * lb + dot(b, d) * la;
        sum += 2.0 * std::atan2(dot(a, bxd), denom);
    }
    return sum / (4.0 * std::numbers::pi);
}

// A wrapped sum is smaller than its operand. Pinning it at the maximum stops the work count from
// wrapping back under the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a + b < a ? UINT64_MAX : a + b;
}

} // namespace

void face_closed_components(std::span<const ClosedSpan> spans,
                            std::span<const std::size_t> closed_tris,
                            std::span<std::uint8_t> flips, const TriangleAccessor& triangle) {
    const bool has_pos = std::any_of(spans.begin(), spans.end(),
                                     [](const ClosedSpan& s) { return s.sign == 1; });
    const bool has_neg = std::any_of(spans.begin(), spans.end(),
                                     [](const ClosedSpan& s) { return s.sign == -1; });
    // A cavity needs a container of the opposite sign, so without both signs there is nothing to
    // search for. Shells of sign 0 count for neither.
    if (spans.size() < 2 || !has_pos || !has_neg) {
        simple_rule(spans, closed_tris, flips);
        return;
    }
    std::vector<Box> boxes(spans.size());
    for (std::size_t s = 0; s < spans.size(); ++s) {
        for (std::size_t i = spans[s].start; i < spans[s].end; ++i) {
            const Corners c = triangle(closed_tris[i], flips[closed_tris[i]] != 0);
            for (const auto& p : c)
                for (int k = 0; k < 3; ++k) {
                    if (p[k] < boxes[s].min[k]) boxes[s].min[k] = p[k];
                    if (p[k] > boxes[s].max[k]) boxes[s].max[k] = p[k];
                }
        }
    }
    std::vector<std::uint8_t> cavity(spans.size(), 0);
    std::vector<std::size_t> candidates;
    std::uint64_t work = 0;
    for (std::size_t c = 0; c < spans.size(); ++c) {
        const ClosedSpan& sc = spans[c];
        if (sc.sign == 0) continue;
        candidates.clear();
        for (std::size_t i = 0; i < spans.size(); ++i)
            if (i != c && box_contains(boxes[i], boxes[c])) candidates.push_back(i);
        // The box scan is charged per shell, and the winding tests below per triangle for eight
        // samples. Falling back midway is sound because no flip has been changed yet.
        work = saturating_add(work, spans.size());
        if (work > WORK_LIMIT) {
            simple_rule(spans, closed_tris, flips);
            return;
        }
        if (std::none_of(candidates.begin(), candidates.end(),
                         [&](std::size_t i) { return spans[i].sign == -sc.sign; }))
            continue;
        // Eight corners spread over the shell's triangles, in their current winding.
        std::array<V3, 8> samples;
        const std::size_t m = sc.end - sc.start;
        for (std::size_t k = 0; k < 8; ++k) {
            // The multiplication comes before the division to spread the picks: 12 triangles give
            // offsets 0, 1, 3, 4, 6, 7, 9, 10. With fewer than eight, triangles repeat.
            const std::size_t t = closed_tris[sc.start + k * m / 8];
            samples[k] = triangle(t, flips[t] != 0)[k % 3];
        }
        std::size_t innermost = SIZE_MAX;
        for (const std::size_t j : candidates) {
            work = saturating_add(work, 8 * (spans[j].end - spans[j].start));
            if (work > WORK_LIMIT) {
                simple_rule(spans, closed_tris, flips);
                return;
            }
            bool contains = true;
            for (const V3& p : samples) {
                const double w = winding_number(spans[j], closed_tris, flips, triangle, p);
                // Inside a closed shell the magnitude is near 1 and outside near 0. The absolute
                // value accepts inside-out containers, and the negated test rejects NaN.
                if (!(std::fabs(w) > 0.75)) {
                    contains = false;
                    break;
                }
            }
            // Of nested containers, the one with the smallest absolute volume is taken as the
            // direct parent.
            if (contains && (innermost == SIZE_MAX ||
                             std::fabs(spans[j].volume6) < std::fabs(spans[innermost].volume6)))
                innermost = j;
        }
        cavity[c] = innermost != SIZE_MAX && spans[innermost].sign == -sc.sign;
    }
    for (std::size_t s = 0; s < spans.size(); ++s) {
        // For example, an outer shell of -48 around an inner one of +6 makes the inner a cavity:
        // both are reversed, giving +48 and -6. With +48 and -6 on entry, neither is touched.
        const bool reverse = cavity[s] ? spans[s].volume6 > 0.0 : spans[s].volume6 < 0.0;
        if (reverse) reverse_span(spans[s], closed_tris, flips);
    }
}

} // namespace tessik::geometry::mesh_orient::nesting
