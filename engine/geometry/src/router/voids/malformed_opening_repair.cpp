/*
 * Replaces an opening whose mesh is not a closed manifold by an oriented box. A mesh that passes
 * the edge test gets no box. Otherwise its world-space vertices are ranked by distance from their
 * median point, everything beyond the first clear jump is dropped, and the eigenvectors of the
 * remaining covariance give the box axes. The cutting step then turns each box into a closed mesh
 * in the host's local coordinates and subtracts it, so each cut works on the result of the one
 * before.
 */
#include "router/voids/malformed_opening_repair.hpp"

#include <algorithm>
#include <cmath>

#include "csg/clipping_processor.hpp"
#include "input_memo.hpp"
#include "mesh/mesh_position_weld.hpp"
#include "router/voids/vec3_ops.hpp"
#include "tessik/geometry/mesh_check/ledger.hpp"

namespace tessik::geometry::router::voids::malformed_opening_repair {

using namespace vec3;

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Eigenvectors (columns of the result) of a symmetric 3 x 3 matrix by cyclic Jacobi rotations.
// The fit below only needs an orthonormal eigenbasis: the box it spans does not depend on the
// order or the signs of the vectors.
std::array<Vec3, 3> symmetric_eigenvectors(Matrix3 a) {
    // Scaling the largest entry to 1 makes the absolute thresholds below mean the same for
    // openings of any size, and it leaves the eigenvectors unchanged. An all-zero matrix is not
    // divided and yields the identity basis.
    double largest = 0.0;
    for (const auto& row : a)
        for (double x : row) largest = std::max(largest, std::fabs(x));
    if (largest != 0.0)
        for (auto& row : a)
            for (double& x : row) x /= largest;
    Matrix3 v{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    for (int sweep = 0; sweep < 64; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off < 1e-30) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                // theta divides by this entry, and an entry this small needs no rotation anyway.
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // This is the smaller root of t * t + 2 * theta * t - 1 = 0, so the rotation never
                // exceeds 45 degrees. With equal diagonal entries theta is 0, t is 1, and c and s
                // are both about 0.7071.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                // The column pass must finish before the row pass, which reads its results;
                // together they apply the rotation from both sides, zero a[p][q] and keep the
                // matrix symmetric.
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // The same column rotation gathers in v, whose columns end as the eigenvectors.
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    return {Vec3{v[0][0], v[1][0], v[2][0]}, Vec3{v[0][1], v[1][1], v[2][1]},
            Vec3{v[0][2], v[1][2], v[2][2]}};
}

// Welding comes first because triangles that merely repeat a position share no index, and each of
// their edges would count once. Uses in both directions are added up, so the winding of the two
// triangles does not matter here.
bool closed_manifold(const Mesh& cutter) {
    const Mesh welded = mesh::mesh_position_weld::weld_impl(cutter, true, 1e-5f);
    if (welded.indices.size() < 12) return false;
    const mesh_check::EdgeLedger ledger = mesh_check::EdgeLedger::build(
        welded, mesh_check::ledger::key::ByIndex{}, mesh_check::DegeneratePolicy::Abort);
    if (ledger.aborted) return false;
    bool manifold = true;
    ledger.for_each_edge(
        [&](const mesh_check::ledger::EdgeKey&, const mesh_check::ledger::EdgeCounts& c) {
            if (c.forward + c.backward != 2) manifold = false;
        });
    return manifold;
}

} // namespace

// The size test answers before a key is built. Memo and key are per thread, so no lock is needed,
// and the key must be cleared because it outlives the call.
bool cutter_is_closed_manifold(const Mesh& cutter) {
    if (cutter.indices.size() < 12) return false;
    // The answer reads the positions and the indices only.
    thread_local input_memo::Memo<bool> memo(input_memo::CAPACITY, input_memo::MAX_KEY_BYTES);
    thread_local input_memo::Key key;
    key.clear();
    key.add(std::span<const float>(cutter.positions));
    key.add(std::span<const std::uint32_t>(cutter.indices));
    return input_memo::recall(memo, key, [&] { return closed_manifold(cutter); });
}

std::optional<OpeningBox> opening_obb_if_malformed(const Mesh& opening) {
    if (cutter_is_closed_manifold(opening)) return std::nullopt;
    std::vector<Vec3> points;
    points.reserve(opening.vertex_count());
    // The mesh origin is added here because the box centre is a world point.
    for (std::size_t i = 0; i + 2 < opening.positions.size(); i += 3) {
        const Vec3 p = add(vertex(opening, std::uint32_t(i / 3)), opening.origin);
        // One non-finite coordinate rejects the whole opening; a NaN distance would also break the
        // ordering that the sort relies on.
        for (double c : p)
            if (!std::isfinite(c)) return std::nullopt;
        points.push_back(p);
    }
    const std::size_t n = points.size();
    if (n < 8) return std::nullopt;
    Vec3 centre{};
    std::vector<double> axis(n);
    for (std::size_t k = 0; k < 3; ++k) {
        // The median of each coordinate is hardly moved by a few far strays, where a mean would be
        // dragged towards them. nth_element reorders the scratch array, so it is refilled for each
        // axis. With 8 points it picks the fifth smallest value.
        for (std::size_t i = 0; i < n; ++i) axis[i] = points[i][k];
        std::nth_element(axis.begin(), axis.begin() + std::ptrdiff_t(n / 2), axis.end());
        centre[k] = axis[n / 2];
    }
    std::vector<std::pair<double, std::size_t>> distances(n);
    for (std::size_t i = 0; i < n; ++i) distances[i] = {norm(sub(points[i], centre)), i};
    std::sort(distances.begin(), distances.end());
    const double median = distances[n / 2].first;
    std::size_t gap = 0;
    // A jump must be over 4.0 away, over three times the median distance, and more than double its
    // predecessor. With median 1.0 and neighbours 1.2 and 50, all three hold (48.8 > 1.2) and the
    // cut falls before the 50. Starting past the median keeps more than half of the points.
    for (std::size_t r = n / 2 + 1; r < n; ++r) {
        const double d = distances[r].first, before = distances[r - 1].first;
        if (d > 4.0 && d > 3.0 * std::max(median, 0.001) && d - before > before) {
            gap = r;
            break;
        }
    }
    // This also covers the case without a jump, where gap is still 0.
    if (gap < 8) return std::nullopt;

    Vec3 mean{};
    for (std::size_t j = 0; j < gap; ++j) mean = add(mean, points[distances[j].second]);
    mean = scale(mean, 1.0 / double(gap));
    Matrix3 cov{};
    for (std::size_t j = 0; j < gap; ++j) {
        const Vec3 d = sub(points[distances[j].second], mean);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
    }
    for (auto& row : cov)
        for (double& x : row) x /= double(gap);
    const std::array<Vec3, 3> eigen = symmetric_eigenvectors(cov);
    const std::optional<Vec3> u = normalised(eigen[0], 1e-9);
    const std::optional<Vec3> v = normalised(eigen[1], 1e-9);
    if (!u || !v) return std::nullopt;
    // The third axis is the cross product, not the third eigenvector, whose sign is arbitrary: the
    // frame must be right-handed for the faces of the recut mesh to point outward.
    const std::optional<Vec3> w = normalised(cross(*u, *v), 1e-9);
    if (!w) return std::nullopt;

    OpeningBox box;
    box.axes = {*u, *v, *w};
    for (std::size_t k = 0; k < 3; ++k) {
        // The axes are orthonormal, so adding each midpoint times its axis rebuilds the world
        // centre. Projections from 2 to 6 give a half extent of 2 and add 4 times the axis.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t j = 0; j < gap; ++j) {
            const double s = dot(points[distances[j].second], box.axes[k]);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        box.half_extents[k] = (hi - lo) / 2.0;
        // Written as a negation so that a NaN extent is refused too.
        if (!(box.half_extents[k] >= 0.001)) return std::nullopt;
        box.center = axpy(box.center, (hi + lo) / 2.0, box.axes[k]);
    }
    return box;
}

Mesh recut_box_mesh(const OpeningBox& box, const Vec3& origin) {
    Vec3 h = box.half_extents;
    // On a tie the lower axis wins. Half extents 1.0, 0.1 and 1.2 become 1.0, 2.1 and 1.2.
    std::size_t thinnest = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (h[k] < h[thinnest]) thinnest = k;
    h[thinnest] += 2.0;
    const Vec3& u = box.axes[0];
    const Vec3& v = box.axes[1];
    const Vec3& w = box.axes[2];
    const Vec3 c = sub(box.center, origin);
    // Corner bit 0: +u, bit 1: +v, bit 2: +w, in the order 0 (-,-,-), 1 (+,-,-), 2 (+,+,-),
    // 3 (-,+,-), then the same with +w.
    static constexpr int SIGNS[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::array<Vec3, 8> corners{};
    for (int i = 0; i < 8; ++i) {
        const int su = SIGNS[i % 4][0], sv = SIGNS[i % 4][1], sw = i < 4 ? -1 : 1;
        corners[i] = axpy(axpy(axpy(c, su * h[0], u), sv * h[1], v), sw * h[2], w);
    }
    // Each face runs counter-clockwise seen from outside, given a right-handed frame: 0, 3, 2
    // turns towards -w. Reordering the corners would flip normals and winding together.
    static constexpr int FACES[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                        {2, 3, 7, 6}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    Mesh mesh = Mesh::with_capacity(24, 36);
    for (const auto& face : FACES) {
        const Vec3& a = corners[face[0]];
        Vec3 n = cross(sub(corners[face[1]], a), sub(corners[face[2]], a));
        const double len = norm(n);
        n = len > 1e-12 ? scale(n, 1.0 / len) : Vec3{0.0, 0.0, 1.0};
        const auto base = std::uint32_t(mesh.vertex_count());
        // Corners are repeated per face so that each face carries its own flat normal.
        for (int corner : face) mesh.add_vertex(corners[corner], n);
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
    }
    // Positions were written relative to `origin`; the mesh says so, like the host it cuts.
    mesh.origin = origin;
    return mesh;
}

void recut_malformed_openings(Mesh& host, std::span<const OpeningBox> boxes) {
    if (boxes.empty() || host.indices.empty()) return;
    for (const OpeningBox& box : boxes) {
        const Mesh cutter = recut_box_mesh(box, host.origin);
        csg::ClippingProcessor processor{};
        csg::SubtractOutcome outcome = processor.subtract_single(host, cutter, false);
        Mesh* result = nullptr;
        if (auto* changed = std::get_if<csg::Changed>(&outcome)) result = &changed->mesh;
        if (auto* remeshed = std::get_if<csg::Remeshed>(&outcome)) result = &remeshed->mesh;
        // Skipping only this box lets the later ones still cut the last good host.
        if (result == nullptr || result->positions.empty()) continue;
        // The cutter was written relative to the host's origin, so the result keeps that origin
        // and the next box is placed in the same coordinates.
        result->origin = host.origin;
        host = std::move(*result);
    }
}

} // namespace tessik::geometry::router::voids::malformed_opening_repair
