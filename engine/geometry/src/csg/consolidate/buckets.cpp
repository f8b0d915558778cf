#include "csg/consolidate/buckets.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "math/saturating.hpp"
#include "tessik/geometry/flat_map.hpp"

namespace tessik::geometry::csg::consolidate {

namespace {

// Whether every corner is a float widened to double (NaN is not taken), so that the float gives
// back each of its bits.
bool corners_are_floats(const PlaneTri& r) {
    for (const Point3d* p : {&r.p0, &r.p1, &r.p2})
        for (const double c : *p)
            if (!(double(float(c)) == c)) return false;
    return true;
}

} // namespace

void add_records(input_memo::Key& key, std::span<const PlaneTri> records) {
    key.reserve(records.size() * RECORD_KEY_BYTES);
    for (const PlaneTri& r : records) {
        // One piece a record: whether it is tagged and the tag (zeros when not), then the corners.
        // Every record of a mesh's buckets has the mesh's float positions for corners and a
        // normal computed from them alone: the piece holds the corners as those floats and no
        // normal. A record of other corners is written whole, with its normal, in a longer piece
        // that no piece of the short form can equal.
        std::array<double, 5> tag{};
        if (r.plane_tag) {
            tag[0] = 1.0;
            for (int k = 0; k < 4; ++k) tag[1 + k] = (*r.plane_tag)[k];
        }
        if (corners_are_floats(r)) {
            std::array<std::byte, 5 * sizeof(double) + 9 * sizeof(float)> piece;
            std::memcpy(piece.data(), tag.data(), sizeof tag);
            std::byte* at = piece.data() + sizeof tag;
            for (const Point3d* p : {&r.p0, &r.p1, &r.p2})
                for (const double c : *p) {
                    const float f = static_cast<float>(c);
                    std::memcpy(at, &f, sizeof f);
                    at += sizeof f;
                }
            key.add_value(piece);
            continue;
        }
        std::array<double, 17> values{};
        for (int k = 0; k < 5; ++k) values[k] = tag[k];
        for (int k = 0; k < 3; ++k) {
            values[5 + k] = r.p0[k];
            values[8 + k] = r.p1[k];
            values[11 + k] = r.p2[k];
            values[14 + k] = r.normal[k];
        }
        key.add_value(values);
    }
}

std::size_t PlaneKeyHash::operator()(const PlaneKey& key) const {
    const std::uint64_t words[4] = {
        static_cast<std::uint64_t>(key.kx), static_cast<std::uint64_t>(key.ky),
        static_cast<std::uint64_t>(key.kz), static_cast<std::uint64_t>(key.kd)};
    return static_cast<std::size_t>(hash_words(words, 4));
}

} // namespace tessik::geometry::csg::consolidate

namespace tessik::geometry::csg::consolidate::buckets {

namespace {

Point3d position(const Mesh& mesh, std::uint32_t i) {
    const float* p = mesh.positions.data() + std::size_t{i} * 3;
    return {double(p[0]), double(p[1]), double(p[2])};
}

// The tag survives only when the kernel's plane still passes through all three stored vertices:
// rounding to f32 moves a vertex off its exact plane by about 2^-24 of its magnitude.
bool tag_fits(const std::array<double, 4>& tag, const Point3d (&v)[3]) {
    double scale = 1.0;
    for (const Point3d& p : v)
        for (double c : p) scale = std::max(scale, std::fabs(c));
    const double tolerance = std::max(1e-9, 0x1p-20 * scale);
    for (const Point3d& p : v)
        if (!(std::fabs(tag[0] * p[0] + tag[1] * p[1] + tag[2] * p[2] - tag[3]) < tolerance))
            return false;
    return true;
}

} // namespace

PlaneKey key_of(const Point3d& normal, double distance) {
    return {math::round_to_i64(normal[0] * 1000.0), math::round_to_i64(normal[1] * 1000.0),
            math::round_to_i64(normal[2] * 1000.0), math::round_to_i64(distance * 1e6)};
}

BucketMap build(const Mesh& mesh) {
    BucketMap map;
    const std::size_t triangles = mesh.indices.size() / 3;
    const std::size_t vertices = mesh.positions.size() / 3;
    const bool tagged = mesh.plane_tags && mesh.plane_tags->size() == triangles;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* idx = mesh.indices.data() + 3 * t;
        if (idx[0] >= vertices || idx[1] >= vertices || idx[2] >= vertices) continue;
        const Point3d v[3] = {position(mesh, idx[0]), position(mesh, idx[1]),
                              position(mesh, idx[2])};
        const Point3d e1 = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
        const Point3d e2 = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
        const Point3d c = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        // Written so that a NaN length does not skip: such a triangle keeps its (zeroed) key.
        if (length < DEGENERATE_CROSS) continue;
        const Point3d n = {c[0] / length, c[1] / length, c[2] / length};
        const double d = n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2];
        PlaneTri record;
        if (tagged && tag_fits((*mesh.plane_tags)[t], v)) record.plane_tag = (*mesh.plane_tags)[t];
        record.p0 = v[0];
        record.p1 = v[1];
        record.p2 = v[2];
        record.normal = n;
        map[key_of(n, d)].push_back(record);
    }
    return map;
}

} // namespace tessik::geometry::csg::consolidate::buckets
