/*
 * Builds, joins, filters and refines indexed triangle meshes whose vertices are float triples
 * relative to the mesh's origin. Filters such as validate_indices and drop_degenerate_triangles
 * compact the index list in place and leave the vertices alone, while clipping and subdivision
 * fill fresh buffers and then swap them in. Edge lengths and areas are worked out in doubles, so
 * squaring them cannot overflow for finite positions.
 */
#include "tessik/geometry/mesh.hpp"

#include "tessik/core/reserve.hpp"
#include "tessik/geometry/detail/grid_keys.hpp"
#include "tessik/geometry/flat_map.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessik::geometry::mesh {

namespace {

constexpr float F32_MAX = std::numeric_limits<float>::max();
constexpr std::uint32_t UNSET = std::numeric_limits<std::uint32_t>::max();

using Vec3 = std::array<double, 3>;

Vec3 widened(const std::vector<float>& positions, std::uint32_t i) {
    const std::size_t b = std::size_t(i) * 3;
    return {double(positions[b]), double(positions[b + 1]), double(positions[b + 2])};
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Compares bits, not values: 0.0 and -0.0 differ, while two NaNs with the same bits match.
bool same_position_bits(const std::vector<float>& positions, std::uint32_t a, std::uint32_t b) {
    const std::size_t pa = std::size_t(a) * 3, pb = std::size_t(b) * 3;
    for (std::size_t k = 0; k < 3; ++k)
        if (std::bit_cast<std::uint32_t>(positions[pa + k]) !=
            std::bit_cast<std::uint32_t>(positions[pb + k]))
            return false;
    return true;
}

// Largest of the values that are not NaN; NaN when all are.
double max_ignoring_nan(double a, double b, double c) {
    double m = std::numeric_limits<double>::quiet_NaN();
    for (double v : {a, b, c})
        if (!std::isnan(v) && (std::isnan(m) || v > m)) m = v;
    return m;
}

double min_ignoring_nan(double a, double b, double c) {
    double m = std::numeric_limits<double>::quiet_NaN();
    for (double v : {a, b, c})
        if (!std::isnan(v) && (std::isnan(m) || v < m)) m = v;
    return m;
}

// One subdivision level: each valid triangle splits into four. Edge midpoints are cached per
// vertex-index pair, so the two triangles along an edge reuse one midpoint and no crack opens.
void subdivide_once(Mesh& m) {
    const std::size_t n = m.vertex_count();
    const bool carry = m.normals_carried();
    // The copies only grow at the end, so old vertices keep their numbers, and midpoints are read
    // from m, which stays unchanged until the swap below.
    std::vector<float> positions = m.positions;
    std::vector<float> normals;
    if (carry) normals = m.normals;
    std::vector<std::uint32_t> indices;
    indices.reserve((m.indices.size() / 3) * 12);
    FlatMap<std::uint64_t, std::uint32_t> midpoints;
    midpoints.reserve(m.indices.size());

    auto midpoint = [&](std::uint32_t u, std::uint32_t v) -> std::uint32_t {
        const std::uint64_t key = detail::undirected_edge_key(u, v);
        bool inserted = false;
        std::uint32_t& slot = midpoints.find_or_insert(key, inserted);
        if (!inserted) return slot;
        const auto index = static_cast<std::uint32_t>(positions.size() / 3);
        slot = index;
        const std::size_t pu = std::size_t(u) * 3, pv = std::size_t(v) * 3;
        for (std::size_t k = 0; k < 3; ++k)
            positions.push_back((m.positions[pu + k] + m.positions[pv + k]) * 0.5f);
        if (carry) {
            float avg[3];
            for (std::size_t k = 0; k < 3; ++k)
                avg[k] = (m.normals[pu + k] + m.normals[pv + k]) * 0.5f;
            // Opposite normals such as (0, 0, 1) and (0, 0, -1) average to zero and have no
            // direction; the midpoint then takes the normal of u, the end named first by the side
            // that created it.
            const float len = std::sqrt(avg[0] * avg[0] + avg[1] * avg[1] + avg[2] * avg[2]);
            for (std::size_t k = 0; k < 3; ++k)
                normals.push_back(len > 1e-6f ? avg[k] / len : m.normals[pu + k]);
        }
        return index;
    };

    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const std::uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        if (a >= n || b >= n || c >= n) continue;
        const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        // Three corner triangles and the middle one, all with the winding of a, b, c.
        indices.insert(indices.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }

    m.positions = std::move(positions);
    m.normals = std::move(normals);
    m.indices = std::move(indices);
    // Vertices and triangles were replaced, so what was recorded about the old ones is not carried
    // over.
    m.instance.reset();
    m.plane_tags.reset();
    m.welded = 0;
}

} // namespace

Mesh Mesh::with_capacity(std::size_t n, std::size_t m) {
    Mesh mesh;
    mesh.positions.reserve(3 * n);
    mesh.normals.reserve(3 * n);
    mesh.indices.reserve(m);
    return mesh;
}

// Copies the frame and placement data only; the buffers, instance, plane_tags and welded are left
// as in a new mesh.
Mesh Mesh::empty_like() const {
    Mesh out;
    out.origin = origin;
    out.placement = placement;
    out.object_bounds = object_bounds;
    out.in_rtc_frame = in_rtc_frame;
    return out;
}

void Mesh::add_vertex(const std::array<double, 3>& position, const std::array<double, 3>& normal) {
    for (double v : position) positions.push_back(static_cast<float>(v));
    for (double v : normal) normals.push_back(static_cast<float>(v));
}

// Appends other, moved into the receiver's origin. With origins 100 and 103 on x, a vertex stored
// as 1 becomes 4, so both describe 104. An in_rtc_frame of 1 in other is passed on; the receiver's
// own is never cleared here.
void Mesh::merge(const Mesh& other) {
    // Appending a vector to itself would read from a buffer that may be reallocated, so a copy is
    // merged instead.
    if (&other == this) {
        const Mesh copy = other;
        merge(copy);
        return;
    }
    if (other.positions.empty()) return;
    // An empty receiver adopts the origin, which makes the shift zero and the copy exact for
    // finite origins.
    if (positions.empty()) origin = other.origin;
    welded = 0;
    const Vec3 d = {other.origin[0] - origin[0], other.origin[1] - origin[1],
                    other.origin[2] - origin[2]};
    // Index offset: whole vertices only, so a trailing remainder of the receiver is not counted.
    const auto k = static_cast<std::uint32_t>(vertex_count());
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) {
        positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    } else {
        const std::size_t vertices = other.vertex_count();
        core::reserve_more(positions, 3 * vertices);
        for (std::size_t v = 0; v < vertices; ++v)
            for (std::size_t a = 0; a < 3; ++a)
                positions.push_back(static_cast<float>(double(other.positions[3 * v + a]) + d[a]));
    }
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    core::reserve_more(indices, other.indices.size());
    for (std::uint32_t i : other.indices) indices.push_back(i + k);
    if (other.in_rtc_frame == 1) in_rtc_frame = 1;
}

void Mesh::merge(Mesh&& other) {
    // A receiver holding even stray normals or indices must append, since moving would overwrite
    // them.
    if (&other == this || other.positions.empty() || !positions.empty() || !normals.empty() ||
        !indices.empty()) {
        merge(static_cast<const Mesh&>(other));
        return;
    }
    // Into an empty receiver the copy is exact (no origin shift, index offset 0), so the buffers
    // themselves can change hands.
    origin = other.origin;
    welded = 0;
    positions = std::move(other.positions);
    normals = std::move(other.normals);
    indices = std::move(other.indices);
    if (other.in_rtc_frame == 1) in_rtc_frame = 1;
}

// Encloses the whole vertices; no positions give a zero box. An axis on which every value is NaN
// keeps its starting lo of F32_MAX and hi of -F32_MAX.
Bounds3f Mesh::bounds() const {
    if (positions.empty()) return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    std::array<float, 3> lo = {F32_MAX, F32_MAX, F32_MAX};
    std::array<float, 3> hi = {-F32_MAX, -F32_MAX, -F32_MAX};
    const std::size_t n = vertex_count();
    for (std::size_t v = 0; v < n; ++v) {
        for (std::size_t a = 0; a < 3; ++a) {
            const float c = positions[3 * v + a];
            // NaN fails both comparisons and leaves the running values alone.
            if (c < lo[a]) lo[a] = c;
            if (c > hi[a]) hi[a] = c;
        }
    }
    return {lo, hi};
}

void Mesh::validate_indices() {
    if (positions.size() < 3) {
        indices.clear();
        return;
    }
    const std::size_t n = vertex_count();
    // kept never passes t, so writing cannot overtake reading. Ten indices with one bad triangle
    // shrink to six: three triangles are read, two stay, the tenth index goes.
    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= n || b >= n || c >= n) continue;
        indices[kept++] = a;
        indices[kept++] = b;
        indices[kept++] = c;
    }
    indices.resize(kept);
}

// Keeps the triangles whose three corners all lie in the box widened by margin, and returns how
// many were removed. Nothing is cut at the border.
std::size_t Mesh::clip_triangles_to_aabb(const std::array<float, 3>& lo,
                                         const std::array<float, 3>& hi, float margin) {
    if (indices.empty()) return 0;
    const std::size_t n = vertex_count();
    const std::size_t triangles = triangle_count();
    const std::array<float, 3> low = {lo[0] - margin, lo[1] - margin, lo[2] - margin};
    const std::array<float, 3> high = {hi[0] + margin, hi[1] + margin, hi[2] + margin};
    auto inside = [&](std::uint32_t i) {
        if (i >= n) return false;
        for (std::size_t a = 0; a < 3; ++a) {
            const float c = positions[std::size_t(i) * 3 + a];
            // NaN coordinates fail this form and count as outside.
            if (!(low[a] <= c && c <= high[a])) return false;
        }
        return true;
    };
    std::vector<bool> keep(triangles, false);
    std::size_t kept = 0;
    for (std::size_t t = 0; t < triangles; ++t) {
        keep[t] =
            inside(indices[3 * t]) && inside(indices[3 * t + 1]) && inside(indices[3 * t + 2]);
        kept += keep[t] ? 1 : 0;
    }
    // Returning 0 also covers a box that would remove everything: the mesh is then left untouched
    // rather than emptied.
    if (kept == 0 || kept == triangles) return 0;

    const bool carry = normals_carried();
    std::vector<std::uint32_t> remap(n, UNSET);
    std::vector<float> new_positions;
    std::vector<float> new_normals;
    std::vector<std::uint32_t> new_indices;
    new_indices.reserve(3 * kept);
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!keep[t]) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t old = indices[3 * t + k];
            // Vertices are renumbered by first use and unreferenced ones vanish: kept triangles
            // (7, 3, 9) and (9, 3, 4) become (0, 1, 2) and (2, 1, 3).
            if (remap[old] == UNSET) {
                remap[old] = static_cast<std::uint32_t>(new_positions.size() / 3);
                for (std::size_t a = 0; a < 3; ++a) {
                    new_positions.push_back(positions[std::size_t(old) * 3 + a]);
                    if (carry) new_normals.push_back(normals[std::size_t(old) * 3 + a]);
                }
            }
            new_indices.push_back(remap[old]);
        }
    }
    positions = std::move(new_positions);
    normals = std::move(new_normals);
    indices = std::move(new_indices);
    return triangles - kept;
}

// Each level turns a valid triangle into four, so three levels make 64 of one; zero levels return
// a plain copy.
Mesh Mesh::subdivided(std::size_t levels) const {
    Mesh result = *this;
    for (std::size_t level = 0; level < levels; ++level) subdivide_once(result);
    return result;
}

// Besides bad indices and bit-identical corners, flags needles: edges of 1, 1 and 0.000001 have a
// ratio of a million, above the limit. Three points at 0, 1 and 2 on a line pass, their ratio
// being only 2.
bool Mesh::is_degenerate_triangle(std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) const {
    const std::size_t n = vertex_count();
    if (i0 >= n || i1 >= n || i2 >= n) return true;
    if (same_position_bits(positions, i0, i1) || same_position_bits(positions, i1, i2) ||
        same_position_bits(positions, i2, i0))
        return true;
    const Vec3 p0 = widened(positions, i0), p1 = widened(positions, i1),
               p2 = widened(positions, i2);
    const double l01 = length(sub(p1, p0)), l12 = length(sub(p2, p1)), l20 = length(sub(p0, p2));
    const double shortest = min_ignoring_nan(l01, l12, l20);
    const double longest = max_ignoring_nan(l01, l12, l20);
    return shortest > 0.0 && longest / shortest > 100000.0;
}

// Reports whether the index list is incomplete or a triangle is invalid, a single point, or too
// thin. It measures height, not the ratio of edges, so it can disagree with
// is_degenerate_triangle.
bool Mesh::needs_degenerate_cleanup() const {
    if (indices.size() % 3 != 0) return true;
    if (indices.size() < 3) return false;
    const std::size_t n = vertex_count();
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= n || b >= n || c >= n) return true;
        const Vec3 p0 = widened(positions, a), p1 = widened(positions, b),
                   p2 = widened(positions, c);
        const double longest =
            max_ignoring_nan(length(sub(p1, p0)), length(sub(p2, p1)), length(sub(p0, p2)));
        if (longest <= 0.0) return true;
        // The cross product's length is twice the area, so dividing by the longest edge gives the
        // height over it: legs 3 and 4 give 12 / 5 = 2.4. A NaN height is not below the tolerance.
        if (length(cross(sub(p1, p0), sub(p2, p0))) / longest < THIN_TRIANGLE_TOLERANCE)
            return true;
    }
    return false;
}

// Removes what is_degenerate_triangle flags and keeps the order of the rest; vertices that lose
// their last triangle stay.
void Mesh::drop_degenerate_triangles() {
    if (indices.size() < 3) return;
    std::size_t kept = 0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (is_degenerate_triangle(a, b, c)) continue;
        indices[kept++] = a;
        indices[kept++] = b;
        indices[kept++] = c;
    }
    indices.resize(kept);
}

void SubMeshCollection::add(std::uint32_t geometry_id, Mesh mesh) {
    if (mesh.positions.empty()) return;
    sub_meshes.push_back(SubMesh{std::move(mesh), std::nullopt, std::nullopt, geometry_id});
}

void SubMeshCollection::add_textured(std::uint32_t geometry_id, Mesh mesh,
                                     std::vector<float> texture_coords,
                                     processors::texture::TextureAttachment texture) {
    if (mesh.positions.empty()) return;
    sub_meshes.push_back(
        SubMesh{std::move(mesh), std::move(texture_coords), std::move(texture), geometry_id});
}

// Bitwise like same_position_bits; the empty case is settled first because memcmp must not be
// given null pointers.
bool same_float_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

} // namespace tessik::geometry::mesh
