// Single-precision 3-vector arithmetic of the measuring code (this folder's own).
#pragma once

#include "viewer/native_measure/measure.hpp"

#include <cmath>

namespace quovix::native_measure::vec {

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 operator*(const Vec3& a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length2(const Vec3& a) {
    return dot(a, a);
}
inline float length(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
// The unit vector; zero when the reciprocal length is not a positive finite number.
inline Vec3 unit(const Vec3& a) {
    const float inverse = 1.0f / length(a);
    if (!(std::isfinite(inverse) && inverse > 0.0f)) return {0.0f, 0.0f, 0.0f};
    return a * inverse;
}
inline bool is_zero(const Vec3& a) {
    return a[0] == 0.0f && a[1] == 0.0f && a[2] == 0.0f;
}

} // namespace quovix::native_measure::vec
