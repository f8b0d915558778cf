/*
 * Finds the closest pair of points between a segment and a triangle, building it from two simpler
 * searches. `segment_triangle` first looks for a crossing, then compares both segment ends against
 * the triangle and the segment against its three edges. The candidates are ranked by squared
 * distance, which needs no square root.
 */
#include "viewer/native_walk/closest_points.hpp"
#include "viewer/native_bvh/vec3.hpp"

#include "viewer/native_bvh/native_bvh.hpp"

#include <algorithm>
#include <cmath>

namespace quovix::native_walk {

namespace {

using native_bvh::vec3::add;
using native_bvh::vec3::dot;
using native_bvh::vec3::scale;
using native_bvh::vec3::sub;

// Compared with squared lengths too, where it stands for a length of 1e-6.
constexpr float EPS = 1e-12f;

float distance2(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = sub(a, b);
    return dot(d, d);
}

} // namespace

// Decides by dot products whether `p` is nearest to a corner, an edge or the face, in that order.
// `va`, `vb` and `vc` are the unscaled weights of the corners; one at or below zero puts `p` on or
// beyond the opposite edge.
Vec3f closest_triangle(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const Vec3f ab = sub(b, a);
    const Vec3f ac = sub(c, a);
    const Vec3f ap = sub(p, a);
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;
    const Vec3f bp = sub(p, b);
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;
    const Vec3f cp = sub(p, c);
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;
    const float vc = d1 * d4 - d3 * d2;
    // With a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,-1,0), `d1` is 4 and `d3` is -12, so
    // the point lies 4/16 along the edge, at (1,0,0).
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add(a, scale(ab, d1 / (d1 - d3)));
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add(a, scale(ac, d2 / (d2 - d6)));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const float sum = va + vb + vc;
    // A nearly zero sum cannot be divided by, so corner `a` is the answer.
    if (std::fabs(sum) < EPS) return a;
    const float denom = 1.0f / sum;
    return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

std::pair<Vec3f, Vec3f> segment_segment(const Vec3f& p1, const Vec3f& q1, const Vec3f& p2,
                                        const Vec3f& q2) {
    const Vec3f d1 = sub(q1, p1);
    const Vec3f d2 = sub(q2, p2);
    const Vec3f r = sub(p1, p2);
    const float a = dot(d1, d1);
    const float e = dot(d2, d2);
    const float f = dot(d2, r);
    float s = 0.0f;
    float t = 0.0f;
    if (a <= EPS && e <= EPS) return {p1, p2};
    if (a <= EPS) {
        t = std::clamp(f / e, 0.0f, 1.0f);
    } else {
        const float c = dot(d1, r);
        if (e <= EPS) {
            s = std::clamp(-c / a, 0.0f, 1.0f);
        } else {
            const float b = dot(d1, d2);
            const float denom = a * e - b * b;
            // Parallel segments have no single closest pair, so `s` starts at 0 and `t` follows
            // from it.
            s = denom > EPS ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
            t = (b * s + f) / e;
            // Clamping `t` moves the second point, so `s` must be solved again for it. From
            // (0,0,0)-(4,0,0) to (1,1,0)-(3,3,0), `s` is first 0 and `t` -0.5; with `t` at 0, `s`
            // becomes 4/16, the point (1,0,0).
            if (t < 0.0f) {
                t = 0.0f;
                s = std::clamp(-c / a, 0.0f, 1.0f);
            } else if (t > 1.0f) {
                t = 1.0f;
                s = std::clamp((b - c) / a, 0.0f, 1.0f);
            }
        }
    }
    return {add(p1, scale(d1, s)), add(p2, scale(d2, t))};
}

std::pair<Vec3f, Vec3f> segment_triangle(const Vec3f& p0, const Vec3f& p1, const Vec3f& a,
                                         const Vec3f& b, const Vec3f& c) {
    const Vec3f along = sub(p1, p0);
    const float length = std::sqrt(dot(along, along));
    if (length > 1e-8f) {
        const Vec3f direction = scale(along, 1.0f / length);
        // The ray runs on past `p1`, and as its direction has unit length, `t` is a distance to
        // hold against the segment's.
        if (const auto t = native_bvh::ray_triangle(p0, direction, a, b, c); t && *t <= length) {
            const Vec3f q = add(p0, scale(direction, *t));
            return {q, q};
        }
    }
    // Without a crossing, the minimum lies at a segment end or on a triangle edge, so these five
    // candidates suffice. On a tie the earlier one stays.
    std::pair<Vec3f, Vec3f> best{p0, closest_triangle(p0, a, b, c)};
    float best_d2 = distance2(best.first, best.second);
    auto consider = [&](const std::pair<Vec3f, Vec3f>& pair) {
        const float d2 = distance2(pair.first, pair.second);
        if (d2 < best_d2) best = pair, best_d2 = d2;
    };
    consider({p1, closest_triangle(p1, a, b, c)});
    consider(segment_segment(p0, p1, a, b));
    consider(segment_segment(p0, p1, b, c));
    consider(segment_segment(p0, p1, c, a));
    return best;
}

} // namespace quovix::native_walk
