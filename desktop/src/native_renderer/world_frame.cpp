/*
 * Turns a row-major matrix into a checked render frame and applies that frame to points.
 * from_basis first tests the raw values, then transposes them into forward, because basis() reads
 * the axes from there for the length, angle and handedness tests. The inverse is computed last,
 * from a matrix that has passed them all. Every refusal carries the same error text, so a caller
 * cannot tell which test failed.
 */
#include "native_renderer/world_frame.hpp"

#include <cmath>
#include <cstddef>
#include <optional>

namespace quovix::native_renderer {
namespace {

// Bounds both an axis length's distance from 1 and the dot product of two axes: a length of
// 1.000002 is refused, 1.0000005 passes.
constexpr double AXIS_TOLERANCE = 1e-6;
constexpr const char* INVALID_FRAME = "invalid IFC mesh world frame";

// The general inverse of a column-major 4 x 4 matrix by cofactors. The frame is rigid up to the
// tolerance above, so the transpose would be close, but the inverse has to undo the forward
// matrix as exactly as doubles allow. An empty result when the determinant is zero.
std::optional<std::array<double, 16>> inverse_of(const std::array<double, 16>& m) {
    // Each entry below is a signed 3 x 3 minor already written to its transposed place, so only
    // the division by the determinant remains.
    std::array<double, 16> inv{};
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] +
             m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
             m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] +
             m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
              m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
             m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] +
             m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] -
             m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] +
              m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] -
             m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] +
              m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] -
              m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] -
             m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // These four entries are the cofactors of the first column m[0] to m[3], so the determinant
    // needs no further minors.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only an exact zero stops here; an overflow to infinity or NaN passes on and is caught by the
    // finite check in from_basis.
    if (det == 0.0) return std::nullopt;
    for (double& v : inv) v /= det;
    return inv;
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

std::expected<WorldFrame, std::string> WorldFrame::from_basis(const std::array<double, 16>& rows) {
    // This has to come first: comparisons with NaN are false, so the tolerance tests below would
    // let one through.
    for (double v : rows)
        if (!std::isfinite(v)) return std::unexpected(INVALID_FRAME);
    // An exact test, with no tolerance: apply() leaves out the fourth row and any division by w,
    // which is right only for an affine matrix.
    if (rows[12] != 0.0 || rows[13] != 0.0 || rows[14] != 0.0 || rows[15] != 1.0)
        return std::unexpected(INVALID_FRAME);

    WorldFrame frame;
    // The translation moves from rows[3], rows[7] and rows[11] to forward[12], forward[13] and
    // forward[14], where apply() reads it.
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t col = 0; col < 4; ++col)
            frame.forward[4 * col + row] = rows[4 * row + col];

    const std::array<std::array<double, 3>, 3> axes{frame.basis(0), frame.basis(1), frame.basis(2)};
    for (const auto& axis : axes)
        if (std::abs(std::sqrt(dot(axis, axis)) - 1.0) > AXIS_TOLERANCE)
            return std::unexpected(INVALID_FRAME);
    // For unit axes the dot product is the cosine of their angle, so they may be about a millionth
    // of a radian off square.
    if (std::abs(dot(axes[0], axes[1])) > AXIS_TOLERANCE ||
        std::abs(dot(axes[0], axes[2])) > AXIS_TOLERANCE ||
        std::abs(dot(axes[1], axes[2])) > AXIS_TOLERANCE)
        return std::unexpected(INVALID_FRAME);
    // A mirrored frame would turn every triangle inside out.
    const auto& [x, y, z] = axes;
    // With unit, orthogonal axes this is close to 1 or -1, so the sign alone decides: x, y and a
    // flipped z of (0, 0, -1) give -1 and are refused.
    const double det = x[0] * (y[1] * z[2] - y[2] * z[1]) - y[0] * (x[1] * z[2] - x[2] * z[1]) +
                       z[0] * (x[1] * y[2] - x[2] * y[1]);
    if (!(det >= 0.0)) return std::unexpected(INVALID_FRAME);

    const auto inverse = inverse_of(frame.forward);
    if (!inverse) return std::unexpected(INVALID_FRAME);
    // Very large translations can still overflow in the cofactor products although every input was
    // finite.
    for (double v : *inverse)
        if (!std::isfinite(v)) return std::unexpected(INVALID_FRAME);
    frame.inverse = *inverse;
    return frame;
}

// Example: a quarter turn about z has f[1] = 1, f[4] = -1 and f[10] = 1; with the translation (10,
// 0, 0) the point (1, 2, 3) goes to (8, 1, 3).
std::array<double, 3> WorldFrame::apply(const std::array<double, 3>& p) const {
    const auto& f = forward;
    return {f[0] * p[0] + f[4] * p[1] + f[8] * p[2] + f[12],
            f[1] * p[0] + f[5] * p[1] + f[9] * p[2] + f[13],
            f[2] * p[0] + f[6] * p[1] + f[10] * p[2] + f[14]};
}

} // namespace quovix::native_renderer
