/*
 * Maps each normal in double precision and narrows to float only after the division by its length.
 */
#include "math/normals.hpp"

#include "math/mat4.hpp"

#include <cmath>

namespace tessik::geometry::math::normals {

void transform_normals_in_place(std::span<float> normals, const ColumnMajorMatrix4& matrix) {
    const std::size_t count = normals.size() / 3;
    const auto inverse = mat4::inverse(matrix.e);
    if (!inverse) {
        for (std::size_t i = 0; i < 3 * count; ++i) normals[i] = 0.0f;
        return;
    }
    const ColumnMajorMatrix4 r{*inverse};
    for (std::size_t i = 0; i < count; ++i) {
        float* n = &normals[3 * i];
        const double nx = n[0], ny = n[1], nz = n[2];
        double v[3];
        // Summing down column j of the inverse applies its transpose: scaling x by 2 sends (1, 1,
        // 0) towards (0.5, 1, 0), still perpendicular to the stretched surface.
        for (std::size_t j = 0; j < 3; ++j)
            v[j] = r.at(0, j) * nx + r.at(1, j) * ny + r.at(2, j) * nz;
        const double l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const double l = std::sqrt(l2);
        // The negated test also catches NaN.
        if (!(l2 > 0.0) || !std::isfinite(l)) {
            n[0] = n[1] = n[2] = 0.0f;
            continue;
        }
        for (std::size_t j = 0; j < 3; ++j) n[j] = static_cast<float>(v[j] / l);
    }
}

} // namespace tessik::geometry::math::normals
