// Plain f64 points and vectors of the geometry engine.
#pragma once

#include <cmath>

namespace tessik::geometry {

struct Vec2d {
    double x = 0.0;
    double y = 0.0;
    // Equality is exact per component, without tolerance: -0.0 equals 0.0, and a NaN makes a value
    // unequal even to itself.
    bool operator==(const Vec2d&) const = default;
};

struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Vec3d&) const = default;
};

constexpr Vec3d operator+(Vec3d a, Vec3d b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vec3d operator-(Vec3d a, Vec3d b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vec3d operator*(Vec3d a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
constexpr double dot(Vec3d a, Vec3d b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed, so order matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping the arguments
// negates it.
constexpr Vec3d cross(Vec3d a, Vec3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Squares before the root, so components beyond about 1e154 overflow to infinity.
inline double length(Vec3d a) {
    return std::sqrt(dot(a, a));
}

constexpr Vec2d operator+(Vec2d a, Vec2d b) {
    return {a.x + b.x, a.y + b.y};
}
constexpr Vec2d operator-(Vec2d a, Vec2d b) {
    return {a.x - b.x, a.y - b.y};
}
// Positive when b lies counter-clockwise from a: (2,0) with (0,3) gives 6, twice the area of the
// triangle they span.
constexpr double cross(Vec2d a, Vec2d b) {
    return a.x * b.y - a.y * b.x;
}

} // namespace tessik::geometry
