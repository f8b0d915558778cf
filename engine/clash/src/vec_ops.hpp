/*
 * Inline functions that take their inputs by reference and return new values, so calls nest freely
 * and several sources can include them.
 */
#pragma once
// Small vector arithmetic on Vec3 for the clash sources.

#include <tessik/clash/bvh.hpp>

#include <cmath>

namespace tessik::clash::v {

inline Vec3 add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 mul(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// Order matters: x cross y gives z, and swapping the arguments flips the sign.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm2(const Vec3& a) {
    return dot(a, a);
}
inline double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
inline Vec3 neg(const Vec3& a) {
    return {-a[0], -a[1], -a[2]};
}
inline Vec3 mid(const Vec3& a, const Vec3& b) {
    return {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
}
// Skips the square root; squared distances sort the same way as distances, which suits
// nearest-point comparisons.
inline double dist2(const Vec3& a, const Vec3& b) {
    return norm2(sub(a, b));
}

} // namespace tessik::clash::v
