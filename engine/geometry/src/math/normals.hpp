// Transformation of per-vertex normals by a placement matrix.
#pragma once

#include "tessik/geometry/math/matrix.hpp"

#include <span>

namespace tessik::geometry::math::normals {

// Each whole normal n becomes the normalised transpose of the inverse's upper 3x3 block applied to
// n (translation plays no part). A matrix that cannot be inverted, or a normal that maps to a zero,
// infinite or NaN length, gives (0, 0, 0). A trailing remainder of one or two values is untouched.
void transform_normals_in_place(std::span<float> normals, const ColumnMajorMatrix4& matrix);

} // namespace tessik::geometry::math::normals
