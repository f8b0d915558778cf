/*
 * Turns coordinates into the site's axes, either as one matrix for later use or directly on a
 * mesh's arrays. Both routes use the same test for a rotated site, so a short matrix or an
 * identity rotation turns nothing.
 */
#include "site_local.hpp"

#include "tessik/geometry/math/matrix.hpp"

namespace tessik::processing {

namespace {

bool rotated(std::span<const double> m) {
    return m.size() >= 16 && !rotation_is_identity(m);
}

// Rt v, each row as (first product + second product) + third product; the build never fuses a
// multiply and an add, so every step rounds as written.
std::array<double, 3> transpose_times(std::span<const double> m, double x, double y, double z) {
    const auto row = [&](std::size_t c) { return (m[c] * x + m[c + 1] * y) + m[c + 2] * z; };
    return {row(0), row(4), row(8)};
}

} // namespace

// The site axes are stored as consecutive triples, so copying them into rows already gives the
// transpose. The site's own translation is not read.
std::array<double, 16> native_to_baked(std::uint64_t kind,
                                       std::optional<std::span<const double>> site_matrix,
                                       const std::array<double, 3>& offset) {
    std::span<const double> b = geometry::math::IDENTITY4;
    if (kind == 0 && site_matrix && rotated(*site_matrix)) b = *site_matrix;
    const double ox = offset[0], oy = offset[1], oz = offset[2];
    // Minus the dot product of one axis with the offset: axis (0, 1, 0) and offset (10, 20, 0)
    // give -20.
    const auto t = [&](std::size_t c) { return ((b[c + 1] * (-oy)) - b[c] * ox) - b[c + 2] * oz; };
    return {b[0], b[1], b[2],  t(0), b[4], b[5], b[6], t(4),
            b[8], b[9], b[10], t(8), 0.0,  0.0,  0.0,  1.0};
}

void apply_inverse_rotation_in_place(std::span<float> values, std::span<const double> m) {
    if (values.size() < 3 || !rotated(m)) return;
    // One or two values after the last full triple stay unchanged.
    for (std::size_t k = 0; k + 3 <= values.size(); k += 3) {
        const auto r = transpose_times(m, values[k], values[k + 1], values[k + 2]);
        values[k] = static_cast<float>(r[0]);
        values[k + 1] = static_cast<float>(r[1]);
        values[k + 2] = static_cast<float>(r[2]);
    }
}

void convert_mesh_to_site_local(MeshData& mesh, std::optional<std::span<const double>> site) {
    if (!site) return;
    apply_inverse_rotation_in_place(mesh.positions, *site);
    apply_inverse_rotation_in_place(mesh.normals, *site);
    // Keeps the origin in step with the positions, which were left alone in this case too.
    if (!rotated(*site)) return;
    const auto& o = mesh.origin;
    // Multiplying zeros by negative entries could yield -0.0, so a zero origin is left as it is.
    if (o[0] == 0.0 && o[1] == 0.0 && o[2] == 0.0) return;
    mesh.origin = transpose_times(*site, o[0], o[1], o[2]);
}

} // namespace tessik::processing
