/*
 * Measures cuts by signed volumes taken about several points: a closed surface gives the same
 * volume about any point, so a result that moves with the point reveals gaps. One group of checks
 * compares whole meshes before and after a cut, first reducing them to a ChangeInterval and then
 * testing that against a slack. Another compares the pieces of split triangles with their sources,
 * and the last asks whether the removed region has any thickness. The tolerances grow with the
 * model's size and volume.
 */
#include "router/voids/prism_cut/checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "mesh_check/volume.hpp"

namespace tessik::geometry::router::voids::prism_cut {

namespace {

constexpr float LOWEST_F32 = -3.4028234663852886e38f;

// The sum of the triple products about r, not yet divided by 6.
double triple_sum(std::span<const PTri> tris, const Vec3d& r) {
    double sum = 0.0;
    for (const PTri& t : tris)
        sum += dot(t.corners[0] - r, cross(t.corners[1] - r, t.corners[2] - r));
    return sum;
}

Vec3d centre_of(const Mesh& mesh) {
    if (mesh.positions.empty()) return {};
    const auto [lo, hi] = mesh.bounds();
    return {(double(lo[0]) + double(hi[0])) * 0.5, (double(lo[1]) + double(hi[1])) * 0.5,
            (double(lo[2]) + double(hi[2])) * 0.5};
}

// Per axis the f32 maxima (NaN skipped) and minima of the positions' complete triples.
struct Extremes {
    std::array<float, 3> max{LOWEST_F32, LOWEST_F32, LOWEST_F32};
    std::array<float, 3> min{-LOWEST_F32, -LOWEST_F32, -LOWEST_F32};
    bool any = false;
};

Extremes extremes_of(const Mesh& mesh) {
    Extremes e;
    e.any = !mesh.positions.empty();
    for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            const float v = mesh.positions[i + k];
            if (std::isnan(v)) continue;
            e.max[k] = std::max(e.max[k], v);
            e.min[k] = std::min(e.min[k], v);
        }
    return e;
}

// The larger of a size term and a millionth of the volume. Size 11 and volume 1000 give 1331e-12 +
// 1e-9 = 2.331e-9 against 1e-3, so the volume decides; near zero volume the size term keeps the
// tolerance above 1e-9. A NaN volume leaves the size term alone.
double tolerance_for(double size, double reference_volume) {
    const double by_size = size * size * size * 1e-12 + 1e-9;
    const double relative = 1e-6 * std::fabs(reference_volume);
    if (std::isnan(relative)) return by_size;
    return std::max(by_size, relative);
}

} // namespace

double surface_area(const Mesh& mesh) {
    double area = 0.0;
    const auto at = [&](std::uint32_t i) {
        return Vec3d{mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
    };
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Vec3d a = at(mesh.indices[t]);
        area += 0.5 * length(cross(at(mesh.indices[t + 1]) - a, at(mesh.indices[t + 2]) - a));
    }
    return area;
}

// Both meshes are measured about points taken from `before`; separate centres would add a shift of
// their own to the change wherever a mesh has gaps.
ChangeInterval mesh_change_interval(const Mesh& before, const Mesh& after) {
    const Vec3d c = centre_of(before);
    std::array<double, 3> maxima{0.0, 0.0, 0.0};
    if (!before.positions.empty()) {
        const Extremes e = extremes_of(before);
        maxima = {double(e.max[0]), double(e.max[1]), double(e.max[2])};
    }
    // The centre, then one probe along each axis: all four volumes of a mesh in one pass.
    const std::array<std::array<double, 3>, 4> pivots = {
        {{c.x, c.y, c.z}, {maxima[0], c.y, c.z}, {c.x, maxima[1], c.z}, {c.x, c.y, maxima[2]}}};
    const std::array<double, 4> b = mesh_check::volume::signed_volumes_about(before, pivots);
    const std::array<double, 4> a = mesh_check::volume::signed_volumes_about(after, pivots);
    ChangeInterval out;
    out.base = b[0];
    out.change = a[0] - out.base;
    // Sums how far the change seen from each probe departs from the one seen from the centre: a
    // change of -2 with probes reading -2, -2 and -1.5 gives a spread of 0.5.
    for (std::size_t k = 1; k < 4; ++k) out.spread += std::fabs((a[k] - b[k]) - out.change);
    return out;
}

bool result_volume_within_bounds(const Mesh& before, const Mesh& after, double expected_removal,
                                 const ChangeInterval* change) {
    const ChangeInterval iv = change != nullptr ? *change : mesh_change_interval(before, after);
    // Turned so that a removal is negative whichever way the host is wound: going from -10 to -8
    // is a change of +2, which the negative base flips to -2.
    const double oriented = std::isnan(iv.base) ? std::numeric_limits<double>::quiet_NaN()
                                                : iv.change * (std::signbit(iv.base) ? -1.0 : 1.0);
    double size = 0.0;
    if (!before.positions.empty()) {
        const Extremes e = extremes_of(before);
        for (int k = 0; k < 3; ++k) size = std::max(size, double(e.max[k]) - double(e.min[k]));
    }
    const double tolerance = tolerance_for(1.0 + size, iv.base);
    // Allows for a layer 1/65536 thick over both surfaces, on top of the tolerance: a summed area
    // of 20 adds about 0.0003.
    const double slack =
        (surface_area(before) + surface_area(after)) * 1.52587890625e-05 + tolerance;
    if (!std::isfinite(oriented) || !std::isfinite(iv.spread) || !std::isfinite(slack))
        return false;
    // A zero base has no orientation to judge the change by, so it is refused.
    if (!std::isfinite(iv.base) || iv.base == 0.0) return false;
    if (!std::isfinite(expected_removal) || expected_removal < 0.0) return false;
    // Even with the spread counted against it, the result may not have grown by more than the
    // slack.
    if (!(oriented + iv.spread <= slack)) return false;
    // The same worst case for removal: a change of -2 with spread 0.1 counts as 2.1 taken out,
    // which must fit the expected amount or the host's whole volume, whichever is less, plus the
    // slack.
    return iv.spread - oriented <= std::min(expected_removal, std::fabs(iv.base)) + slack;
}

bool consolidated_change_is_measurable(const Mesh& before, const Mesh& after) {
    return change_is_measurable(mesh_change_interval(before, after));
}

bool change_is_measurable(const ChangeInterval& iv) {
    if (!std::isfinite(iv.change) || !std::isfinite(iv.spread)) return false;
    // The spread counts as change too, so meshes whose centre volumes agree still pass when the
    // probes differ by enough.
    return std::fabs(iv.change) + iv.spread >= 1e-9;
}

bool partition_consistent(std::span<const PTri> source, std::span<const PTri> kept,
                          std::span<const PTri> removed, std::span<const Box3> boxes) {
    return partition_consistent_touched(source, source, kept, removed, boxes);
}

bool partition_consistent_touched(std::span<const PTri> host, std::span<const PTri> source,
                                  std::span<const PTri> kept, std::span<const PTri> removed,
                                  std::span<const Box3> boxes) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    Vec3d lo{INF, INF, INF}, hi{-INF, -INF, -INF};
    for (const auto& [bmin, bmax] : boxes) {
        // fmin/fmax skip a NaN bound.
        lo = {std::fmin(lo.x, bmin.x), std::fmin(lo.y, bmin.y), std::fmin(lo.z, bmin.z)};
        hi = {std::fmax(hi.x, bmax.x), std::fmax(hi.y, bmax.y), std::fmax(hi.z, bmax.z)};
    }
    // Without boxes the centre comes out NaN, and any source triangle or piece then fails the
    // test.
    const Vec3d c{(lo.x + hi.x) * 0.5, (lo.y + hi.y) * 0.5, (lo.z + hi.z) * 0.5};
    // Taken over the whole host, not just `source`, because it only sets the tolerance.
    const double source_volume = triple_sum(host, c) / 6.0;
    const double size = 1.0 + std::max({0.0, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    const double tolerance = tolerance_for(size, source_volume);
    // Zero about every point when the pieces tile the source exactly, up to rounding.
    const auto defect = [&](const Vec3d& r) {
        return triple_sum(removed, r) / 6.0 + triple_sum(kept, r) / 6.0 -
               triple_sum(source, r) / 6.0;
    };
    const double v0 = defect(c);
    double variation = 0.0;
    // The centre alone misses a gap lying in a plane through it, since its cone there has no
    // volume; a probe off that plane sees it. The defect is linear in the point's position and
    // each probe is half a box away, so doubling gives its range across the full box.
    for (const Vec3d& p : {Vec3d{hi.x, c.y, c.z}, Vec3d{c.x, hi.y, c.z}, Vec3d{c.x, c.y, hi.z}})
        variation += 2.0 * std::fabs(defect(p) - v0);
    return std::isfinite(v0) && std::isfinite(variation) && std::fabs(v0) <= tolerance &&
           variation <= tolerance;
}

bool has_measurable_region(std::span<const PTri> removed, std::span<const PTri> faces) {
    std::vector<PTri> all;
    all.reserve(removed.size() + faces.size());
    all.insert(all.end(), removed.begin(), removed.end());
    all.insert(all.end(), faces.begin(), faces.end());
    if (all.empty()) return false;
    // This mesh only answers whether any triangle is left after the drop; the box below is
    // measured on the f64 corners of the full list.
    Mesh gate = mesh_from_ptris(all, Mesh{});
    gate.drop_thin_triangles_inner(0, 1.0 / 65536.0);
    if (gate.indices.empty()) return false;
    std::size_t best = 0;
    double best_len = 0.0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& p = all[i].corners;
        const double len = length(cross(p[1] - p[0], p[2] - p[0]));
        // IEEE total order, the later of equals winning.
        if (i == 0 || std::strong_order(len, best_len) >= 0) {
            best = i;
            best_len = len;
        }
    }
    const auto& t = all[best].corners;
    const Vec3d ab = t[1] - t[0];
    const double ab_len = length(ab);
    if (!std::isfinite(ab_len) || ab_len < 1e-12) return false;
    // An orthonormal frame on the largest triangle, with u along its first edge and n its normal,
    // so that a flat region gets almost no extent along n however it is tilted.
    const Vec3d u = ab * (1.0 / ab_len);
    const Vec3d nn = cross(ab, t[2] - t[0]);
    const double n_len = length(nn);
    if (!std::isfinite(n_len) || n_len < 1e-12) return false;
    const Vec3d n = nn * (1.0 / n_len);
    const Vec3d w = cross(n, u);
    // Starting at zero is exact, as the frame's origin t[0] is itself one of the corners.
    Vec3d lo{}, hi{};
    for (const PTri& tri : all)
        for (const Vec3d& p : tri.corners) {
            const Vec3d r = p - t[0];
            const Vec3d q{dot(r, u), dot(r, w), dot(r, n)};
            lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
            hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
    // Pieces lying in one plane give a product near zero: a region 0.01 x 0.01 x 1e-6 has 1e-10
    // and fails, while 1 x 1 x 1e-8 passes.
    const double volume = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
    return std::isfinite(volume) && volume >= 1e-9;
}

} // namespace tessik::geometry::router::voids::prism_cut
