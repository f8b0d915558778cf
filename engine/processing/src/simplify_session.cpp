/*
 * Merges the parts of one element into a single Z-up mesh around a new centre, passes it to the
 * mesh simplifier and returns the result twice: as drawn and in the placement's own frame. The
 * placement is checked and inverted, and the unit scale checked, before any vertex is read, so
 * those failures are reported ahead of missing geometry. Y-up input is turned to Z up on the way
 * in, and only the drawn copy is turned back. Failures come back as SimplifyFailure values.
 */
#include "simplify_session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/simplify.hpp"

namespace tessik::processing {

std::string_view simplify_failure_text(SimplifyFailure failure) {
    switch (failure) {
    case SimplifyFailure::NoGeometry:
        return "no-geometry";
    case SimplifyFailure::MissingPlacement:
        return "missing-placement";
    case SimplifyFailure::SingularPlacement:
        return "singular-placement";
    case SimplifyFailure::EmptyResult:
        return "empty-result";
    case SimplifyFailure::InvalidUnitScale:
        return "invalid-unit-scale";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "no-geometry";
}

namespace simplify_math {

// With C taking (x, y, z) to (x, -z, y), rows and columns 1 and 2 trade places and one of each
// changes sign: a translation of (1, 2, 3) becomes (1, -3, 2).
std::optional<std::array<double, 16>> finite_yup_to_zup(const std::array<double, 16>& m) {
    for (const double v : m)
        if (!std::isfinite(v)) return std::nullopt;
    return std::array<double, 16>{m[0], -m[2], m[1], m[3], -m[8], m[10],  -m[9], -m[11],
                                  m[4], -m[6], m[5], m[7], m[12], -m[14], m[13], m[15]};
}

// Adds each triangle's cross product to its three corners and then scales each sum to length one.
// Every index must be below positions.size() / 3, because it is used unchecked; one or two
// trailing indices are ignored.
std::vector<float> averaged_vertex_normals(std::span<const float> positions,
                                           std::span<const std::uint32_t> indices) {
    const std::size_t n = positions.size() / 3;
    std::vector<std::array<double, 3>> sums(n, {0.0, 0.0, 0.0});
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
        std::array<std::array<double, 3>, 3> p{};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) p[k][d] = positions[3 * std::size_t(i[k]) + d];
        const std::array<double, 3> a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const std::array<double, 3> b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // Not normalised, so larger triangles weigh more.
        const std::array<double, 3> c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                      a[0] * b[1] - a[1] * b[0]};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d) sums[i[k]][d] += c[d];
    }
    std::vector<float> out;
    out.reserve(3 * n);
    for (const auto& s : sums) {
        const double squared = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        // A sum must be longer than 1e-12 to be divided by its length. The comparison is also
        // false for NaN, so such a vertex gets the fallback normal, as does one that no triangle
        // uses.
        if (squared > 1e-24) {
            const double length = std::sqrt(squared);
            for (int d = 0; d < 3; ++d) out.push_back(static_cast<float>(s[d] / length));
        } else {
            out.insert(out.end(), {0.0f, 0.0f, 1.0f});
        }
    }
    return out;
}

} // namespace simplify_math

namespace simplify_session {

namespace {

// Simplifier settings of one level: either a ratio or the box, never both.
struct Level {
    std::optional<float> ratio;
    bool drop_cavities;
    bool boxify;
};

Level level_of(std::uint8_t level) {
    switch (level) {
    case 0:
    case 1:
        return {0.5f, true, false};
    case 2:
        return {0.25f, true, false};
    case 3:
        return {0.1f, true, false};
    case 4:
        return {0.03f, true, false};
    default:
        return {std::nullopt, false, true};
    }
}

// Y up to Z up: (x, y, z) to (x, -z, y).
std::array<double, 3> to_zup(const std::array<double, 3>& p) {
    return {p[0], -p[2], p[1]};
}
// Z up to Y up: (x, y, z) to (x, z, -y).
std::array<double, 3> to_yup(const std::array<double, 3>& p) {
    return {p[0], p[2], -p[1]};
}

} // namespace

std::expected<SimplifiedElement, SimplifyFailure>
simplify_element(std::span<const SimplifyPart> parts, std::uint8_t level,
                 const std::array<double, 3>& extra_offset, bool y_up, double unit_scale) {
    // The first part that has a placement sets the frame for the whole element; placements of
    // later parts are not looked at.
    const SimplifyPart* placed = nullptr;
    for (const SimplifyPart& part : parts)
        if (part.placement) {
            placed = &part;
            break;
        }
    if (placed == nullptr) return std::unexpected(SimplifyFailure::MissingPlacement);
    std::array<double, 16> m = *placed->placement;
    // The matrix has to be in the same axes as the merged points, which are Z up below. A
    // non-finite element is reported as a singular placement.
    if (y_up) {
        const auto converted = simplify_math::finite_yup_to_zup(m);
        if (!converted) return std::unexpected(SimplifyFailure::SingularPlacement);
        m = *converted;
    }
    // The inverse of the linear part, and of the translation through it.
    const double l[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    const std::array<double, 3> t{m[3], m[7], m[11]};
    const double det = l[0][0] * (l[1][1] * l[2][2] - l[1][2] * l[2][1]) -
                       l[0][1] * (l[1][0] * l[2][2] - l[1][2] * l[2][0]) +
                       l[0][2] * (l[1][0] * l[2][1] - l[1][1] * l[2][0]);
    // The bound is absolute, so very small scales fail too: a uniform scale of 1e-7 has a
    // determinant of 1e-21 and is rejected, while 0.001 gives 1e-9 and passes.
    if (!std::isfinite(det) || std::abs(det) < 1e-18)
        return std::unexpected(SimplifyFailure::SingularPlacement);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Stepping the indices cyclically builds the cofactor's sign into the order of the
            // products, so no separate sign is needed. The row indices come from c and the column
            // indices from r, which gives the transpose that an inverse needs.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (l[r1][c1] * l[r2][c2] - l[r1][c2] * l[r2][c1]) / det;
            if (!std::isfinite(inv[r][c]))
                return std::unexpected(SimplifyFailure::SingularPlacement);
        }
    for (int r = 0; r < 3; ++r) {
        // Only tested, not kept: the points have t subtracted before inv is applied. For Z-up
        // input this is where a non-finite translation is caught.
        const double v = inv[r][0] * t[0] + inv[r][1] * t[1] + inv[r][2] * t[2];
        if (!std::isfinite(v)) return std::unexpected(SimplifyFailure::SingularPlacement);
    }
    // Written as a negated comparison so that NaN fails along with zero and negative scales.
    if (!(unit_scale > 0.0) || !std::isfinite(unit_scale))
        return std::unexpected(SimplifyFailure::InvalidUnitScale);

    std::vector<std::array<double, 3>> points;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    // Normals are kept only if every part brings a full set. After the first part without one no
    // more are collected, and the partial list is dropped when the mesh is built.
    bool all_normals = true;
    for (const SimplifyPart& part : parts) {
        const std::size_t vertices = part.positions.size() / 3;
        // Index of this part's first vertex in the merged list: after a part of 8 vertices, index
        // 2 of the next part becomes 10.
        const std::size_t base = points.size();
        const std::array<double, 3> origin = y_up ? to_zup(part.origin) : part.origin;
        for (std::size_t v = 0; v < vertices; ++v) {
            std::array<double, 3> p{part.positions[3 * v], part.positions[3 * v + 1],
                                    part.positions[3 * v + 2]};
            if (y_up) p = to_zup(p);
            points.push_back({p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]});
        }
        if (all_normals && part.normals.size() == part.positions.size()) {
            for (std::size_t v = 0; v < vertices; ++v) {
                std::array<double, 3> n{part.normals[3 * v], part.normals[3 * v + 1],
                                        part.normals[3 * v + 2]};
                if (y_up) n = to_zup(n);
                for (const double c : n) normals.push_back(static_cast<float>(c));
            }
        } else {
            all_normals = false;
        }
        // Triangles pointing past the entry's own vertices are skipped, never read from another.
        for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
            const std::uint32_t a = part.indices[i], b = part.indices[i + 1],
                                c = part.indices[i + 2];
            if (a >= vertices || b >= vertices || c >= vertices) continue;
            indices.insert(indices.end(), {static_cast<std::uint32_t>(a + base),
                                           static_cast<std::uint32_t>(b + base),
                                           static_cast<std::uint32_t>(c + base)});
        }
    }
    // Also taken when there are vertices but every triangle was skipped.
    if (points.empty() || indices.empty()) return std::unexpected(SimplifyFailure::NoGeometry);

    std::array<double, 3> lo{std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity()};
    std::array<double, 3> hi{-lo[0], -lo[1], -lo[2]};
    for (const auto& p : points)
        for (int d = 0; d < 3; ++d) {
            // fmin and fmax ignore NaN.
            lo[d] = std::fmin(lo[d], p[d]);
            hi[d] = std::fmax(hi[d], p[d]);
        }
    std::array<double, 3> centre{};
    // Middle of the bounding box, so 2 to 6 gives 4. An axis with nothing but NaN leaves lo
    // infinite and uses 0.
    for (int d = 0; d < 3; ++d) centre[d] = std::isfinite(lo[d]) ? 0.5 * (lo[d] + hi[d]) : 0.0;

    geometry::Mesh mesh;
    mesh.origin = centre;
    mesh.positions.reserve(3 * points.size());
    // The centre is subtracted in double before narrowing, since floats near 500000 are about 0.03
    // apart and would lose detail in world coordinates.
    for (const auto& p : points)
        for (int d = 0; d < 3; ++d) mesh.positions.push_back(static_cast<float>(p[d] - centre[d]));
    if (all_normals && normals.size() == mesh.positions.size()) mesh.normals = std::move(normals);
    mesh.indices = std::move(indices);
    mesh.placement = geometry::math::RowMajorMatrix4{m};

    const Level chosen = level_of(level);
    geometry::simplify::SimplifyOptions options;
    options.cluster_ratio = chosen.ratio;
    options.min_triangles = 32;
    options.cavity_tolerance = 1e-6f;
    options.drop_cavities = chosen.drop_cavities;
    options.boxify = chosen.boxify;
    geometry::simplify::SimplifyOutcome outcome = geometry::simplify::simplify_mesh(mesh, options);
    geometry::Mesh& simple = outcome.mesh;
    if (simple.positions.empty() || simple.indices.empty())
        return std::unexpected(SimplifyFailure::EmptyResult);
    // The drawn copy reads normals with the same index as positions, so the two lists must be
    // equally long from here on.
    if (simple.normals.size() != simple.positions.size())
        simple.normals = simplify_math::averaged_vertex_normals(simple.positions, simple.indices);

    SimplifiedElement out;
    out.triangles_before = outcome.source_triangles;
    out.triangles_after = outcome.result_triangles;
    out.cavities_dropped = outcome.cavities_dropped;
    const std::size_t vertices = simple.positions.size() / 3;
    out.local_positions.reserve(3 * vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
        std::array<double, 3> d{};
        // Back to world coordinates in double, then relative to the placement's translation. With
        // origin 10, position 1, no extra offset and t 4, d is 7; an identity rotation and a unit
        // scale of 0.001 make that 7000. The extra offset is added in Z-up axes and affects only
        // the local positions, not the drawn ones.
        for (int k = 0; k < 3; ++k)
            d[k] = double(simple.positions[3 * v + k]) + simple.origin[k] + extra_offset[k] - t[k];
        for (int r = 0; r < 3; ++r)
            out.local_positions.push_back((inv[r][0] * d[0] + inv[r][1] * d[1] + inv[r][2] * d[2]) /
                                          unit_scale);
    }
    // Undoes the turn made on input, origin included. Both turns are pure rotations, so triangle
    // winding holds and the indices need no change.
    if (y_up) {
        out.render_positions.reserve(simple.positions.size());
        out.render_normals.reserve(simple.normals.size());
        for (std::size_t v = 0; v < vertices; ++v) {
            const auto p = to_yup({simple.positions[3 * v], simple.positions[3 * v + 1],
                                   simple.positions[3 * v + 2]});
            const auto n = to_yup(
                {simple.normals[3 * v], simple.normals[3 * v + 1], simple.normals[3 * v + 2]});
            for (int k = 0; k < 3; ++k) {
                out.render_positions.push_back(static_cast<float>(p[k]));
                out.render_normals.push_back(static_cast<float>(n[k]));
            }
        }
        out.render_origin = to_yup(simple.origin);
    } else {
        out.render_positions = simple.positions;
        out.render_normals = simple.normals;
        out.render_origin = simple.origin;
    }
    // The copy must come from the moved-to list, as simple.indices no longer holds the triangles
    // after the move. Both vertex lists share one numbering.
    out.render_indices = std::move(simple.indices);
    out.local_indices = out.render_indices;
    return out;
}

} // namespace simplify_session

} // namespace tessik::processing
