#include "viewer/native_renderer/scene/world_frame.hpp"

#include <cmath>
#include <cstddef>

namespace quovix::native_renderer {
namespace {

constexpr double AXIS_TOLERANCE = 1e-6;
constexpr const char* INVALID_FRAME = "invalid IFC mesh world frame";

using Vec3d = std::array<double, 3>;

double dot(const Vec3d& a, const Vec3d& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The inverse of an affine column-major matrix (fourth row 0, 0, 0, 1) whose linear part has
// the columns x, y, z and determinant `det`: the rows of the linear part's inverse are
// (y x z, z x x, x x y) / det, and the translation is undone after it. The frame is rigid only
// up to the tolerance above, so the transpose would not undo it as exactly.
std::array<double, 16> affine_inverse(const std::array<double, 16>& m, const Vec3d& x,
                                      const Vec3d& y, const Vec3d& z, double det) {
    std::array<Vec3d, 3> rows{cross(y, z), cross(z, x), cross(x, y)};
    for (auto& row : rows)
        for (double& v : row) v /= det;
    const Vec3d t{m[12], m[13], m[14]};
    std::array<double, 16> inv{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) inv[4 * c + r] = rows[r][c];
        inv[12 + r] = -dot(rows[r], t);
    }
    inv[15] = 1.0;
    return inv;
}

// The inverse of an affine column-major matrix; non-finite when the linear part is singular.
std::array<double, 16> invert(const std::array<double, 16>& m) {
    const Vec3d x{m[0], m[1], m[2]};
    const Vec3d y{m[4], m[5], m[6]};
    const Vec3d z{m[8], m[9], m[10]};
    return affine_inverse(m, x, y, z, dot(x, cross(y, z)));
}

// a * b, both column-major.
std::array<double, 16> multiply(const std::array<double, 16>& a, const std::array<double, 16>& b) {
    std::array<double, 16> out{};
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 4; ++k) sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    return out;
}

template <typename T>
std::array<double, 16> column_major_of_rows(const std::array<T, 16>& rows) {
    std::array<double, 16> out{};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) out[4 * c + r] = static_cast<double>(rows[4 * r + c]);
    return out;
}

std::array<double, 16> translation(const std::array<double, 3>& v) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v[0], v[1], v[2], 1};
}

} // namespace

std::expected<WorldFrame, std::string> WorldFrame::from_basis(const std::array<double, 16>& rows) {
    for (double v : rows)
        if (!std::isfinite(v)) return std::unexpected(INVALID_FRAME);
    if (rows[12] != 0.0 || rows[13] != 0.0 || rows[14] != 0.0 || rows[15] != 1.0)
        return std::unexpected(INVALID_FRAME);

    WorldFrame frame;
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t col = 0; col < 4; ++col)
            frame.forward[4 * col + row] = rows[4 * row + col];

    const std::array<Vec3d, 3> axes{frame.basis(0), frame.basis(1), frame.basis(2)};
    // Squared lengths and dot products, each within the tolerance: a scaled frame would stretch
    // every model, a skewed one shear it.
    const std::array<double, 6> errors{dot(axes[0], axes[0]) - 1.0, dot(axes[0], axes[1]),
                                       dot(axes[0], axes[2]),       dot(axes[1], axes[1]) - 1.0,
                                       dot(axes[1], axes[2]),       dot(axes[2], axes[2]) - 1.0};
    for (double e : errors)
        if (!(std::abs(e) <= AXIS_TOLERANCE)) return std::unexpected(INVALID_FRAME);
    // A mirrored frame would turn every triangle inside out.
    const auto& [x, y, z] = axes;
    const double det = dot(x, cross(y, z));
    if (!(det >= 0.0)) return std::unexpected(INVALID_FRAME);

    const auto inverse = affine_inverse(frame.forward, x, y, z, det);
    for (double v : inverse)
        if (!std::isfinite(v)) return std::unexpected(INVALID_FRAME);
    frame.inverse = inverse;
    return frame;
}

std::array<double, 3> WorldFrame::apply(const std::array<double, 3>& p) const {
    const auto& f = forward;
    return {f[0] * p[0] + f[4] * p[1] + f[8] * p[2] + f[12],
            f[1] * p[0] + f[5] * p[1] + f[9] * p[2] + f[13],
            f[2] * p[0] + f[6] * p[1] + f[10] * p[2] + f[14]};
}

std::array<double, 3> WorldFrame::world(const std::array<double, 3>& p) const {
    const auto& f = inverse;
    return {f[0] * p[0] + f[4] * p[1] + f[8] * p[2] + f[12],
            f[1] * p[0] + f[5] * p[1] + f[9] * p[2] + f[13],
            f[2] * p[0] + f[6] * p[1] + f[10] * p[2] + f[14]};
}

WorldFrame WorldFrame::transformed(const std::array<double, 16>& placement) const {
    WorldFrame placed;
    placed.inverse = multiply(column_major_of_rows(placement), inverse);
    placed.forward = invert(placed.inverse);
    return placed;
}

std::array<float, 16> WorldFrame::instance_matrix(const std::array<float, 16>& r,
                                                  const std::array<double, 3>& c) const {
    const std::array<double, 3> minus_c{-c[0], -c[1], -c[2]};
    const auto m =
        multiply(multiply(multiply(translation(minus_c), inverse), column_major_of_rows(r)),
                 multiply(forward, translation(c)));
    std::array<float, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(m[i]);
    return out;
}

} // namespace quovix::native_renderer
