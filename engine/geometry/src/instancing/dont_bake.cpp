// World matrices of instancing records, relative instance matrices, and the flat bake of an
// occurrence whose template never appeared.
#include "tessik/geometry/instancing/dont_bake.hpp"

#include "math/mat4.hpp"
#include "math/normals.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::instancing {

namespace {

// Row-major arrays multiply as matrices in reading order.
math::Matrix4Elements world_row_major(const DontBakeRecord& record) {
    // The world is placement times mapping times inner, so a point passes through inner first and
    // placement last. An absent mapping or inner counts as the identity, and swapping the order
    // would give a different matrix whenever rotation and translation mix.
    math::Matrix4Elements world = record.placement.e;
    if (record.mapping) world = math::mat4::mul(world, record.mapping->e);
    if (record.inner) world = math::mat4::mul(world, record.inner->e);
    return world;
}

} // namespace

math::ColumnMajorMatrix4 collate::compose_world(const DontBakeRecord& record) {
    return math::to_column_major(math::RowMajorMatrix4{world_row_major(record)});
}

math::RowMajorMatrix4 dont_bake::compose_instance_world_row_major(const DontBakeRecord& record) {
    return math::RowMajorMatrix4{world_row_major(record)};
}

// Both worlds are rebased to `origin` before the product, which keeps the translation of the
// result small. For a template at x = 1000000 and an occurrence at the same place turned 90
// degrees about z, the relative translation would be (1000000, -1000000, 0) without the rebase;
// with `origin` at that place it is zero. A template world that has no inverse gives nullopt.
std::optional<std::array<float, 16>>
dont_bake::instance_rel_row_major_f32(const math::RowMajorMatrix4& occurrence,
                                      const math::RowMajorMatrix4& template_world,
                                      const std::array<double, 3>& origin) {
    math::Matrix4Elements o = occurrence.e;
    math::Matrix4Elements t = template_world.e;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        o[4 * axis + 3] -= origin[axis];
        t[4 * axis + 3] -= origin[axis];
    }
    const auto t_inverse = math::mat4::inverse(t);
    if (!t_inverse) return std::nullopt;
    const math::Matrix4Elements rel = math::mat4::mul(o, *t_inverse);
    std::array<float, 16> out{};
    // Narrowed to f32 only here, after the subtraction, inverse and product have run in double.
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(rel[i]);
    return out;
}

std::optional<dont_bake::BakedGeometry>
dont_bake::bake_source_at_world(const mesh::Mesh& source, const math::RowMajorMatrix4& world,
                                const std::array<double, 3>& origin) {
    const auto& w = world.e;
    BakedGeometry out;
    // Integer division ignores an incomplete last vertex: 10 floats give 3 vertices.
    const std::size_t vertices = source.positions.size() / 3;
    out.positions.reserve(vertices * 3);
    for (std::size_t v = 0; v < vertices; ++v) {
        const double px = source.origin[0] + static_cast<double>(source.positions[3 * v]);
        const double py = source.origin[1] + static_cast<double>(source.positions[3 * v + 1]);
        const double pz = source.origin[2] + static_cast<double>(source.positions[3 * v + 2]);
        const double h = w[12] * px + w[13] * py + w[14] * pz + w[15];
        // A vertex sent to infinity has no finite position to bake; the whole transform is
        // refused rather than emitting inf/NaN coordinates into the flat mesh.
        if (h == 0.0) return std::nullopt;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // `origin` comes off while the value is still a double: near 1000000 neighbouring
            // floats are 0.0625 apart, so narrowing first would lose small offsets.
            const double value = (w[4 * axis] * px + w[4 * axis + 1] * py + w[4 * axis + 2] * pz +
                                  w[4 * axis + 3] - origin[axis]) /
                                 h;
            out.positions.push_back(static_cast<float>(value));
        }
    }
    const std::size_t normal_values = source.normals.size() / 3 * 3;
    out.normals.assign(source.normals.begin(),
                       source.normals.begin() + static_cast<std::ptrdiff_t>(normal_values));
    math::normals::transform_normals_in_place(out.normals, math::to_column_major(world));
    // Vertices are written one for one in source order, so the source indices still point at the
    // right ones.
    out.indices = source.indices;
    return out;
}

} // namespace tessik::geometry::instancing
