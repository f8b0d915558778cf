// The 4x4 matrix product and inverse, defined on the array index rather than on a row or column
// reading: for row-major arrays `mul(a, b)` is a x b, for column-major arrays it is b x a.
#pragma once

#include "tessik/geometry/math/matrix.hpp"

#include <optional>

namespace tessik::geometry::math::mat4 {

// out[4i + j] = sum over k of a[4i + k] * b[4k + j], summed from +0.0 in the order k = 0..3.
Matrix4Elements mul(const Matrix4Elements& a, const Matrix4Elements& b);

// Inverse by cofactor expansion; absent when the determinant is exactly 0. The inverse of the
// array read in either storage order is the inverse array in that same order.
std::optional<Matrix4Elements> inverse(const Matrix4Elements& m);

} // namespace tessik::geometry::math::mat4
