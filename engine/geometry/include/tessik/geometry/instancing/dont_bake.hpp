// The instancing record of a mesh that stands for, or is, a shared template geometry that is not
// baked into world coordinates. It travels with the mesh to the pipeline, which turns the records
// of one key into a template and per-occurrence transforms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tessik/geometry/math/int128.hpp"
#include "tessik/geometry/math/matrix.hpp"

namespace tessik::geometry::mesh {
struct Mesh;
}

namespace tessik::geometry::instancing {

struct DontBakeRecord {
    // World placement of the owning product; identity until the router places the mesh.
    math::RowMajorMatrix4 placement = math::RowMajorMatrix4::identity();
    // Express id of the mapped representation source.
    std::uint32_t source_id = 0;
    // Second half of the grouping key; 0 as the router writes it.
    std::uint64_t discriminator = 0;
    // The occurrence's mapping transform, in metres.
    std::optional<math::RowMajorMatrix4> mapping;
    // A further transform applied before the mapping.
    std::optional<math::RowMajorMatrix4> inner;
    // 1 = the mesh takes part in instancing.
    std::uint8_t template_ = 0;

    // The grouping key (source_id, discriminator) as one value: the source id in the low 64 bits,
    // the discriminator in the high 64 bits. The world transform is placement x mapping x inner
    // (points as column vectors, so inner applies first), an absent matrix counting as identity.
    constexpr u128 key() const {
        return (static_cast<u128>(discriminator) << 64) | static_cast<u128>(source_id);
    }

    bool operator==(const DontBakeRecord&) const = default;
};

// Hashes a grouping key for the maps that gather a batch's or a run's meshes by key.
struct TemplateKeyHash {
    std::size_t operator()(u128 key) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(key) ^
                                        static_cast<std::uint64_t>(key >> 64) *
                                            0x9E3779B97F4A7C15ull);
    }
};

namespace collate {

// placement x mapping x inner, absent factors taken as the identity, in column-major order.
math::ColumnMajorMatrix4 compose_world(const DontBakeRecord& record);

} // namespace collate

namespace dont_bake {

// The same world as `collate::compose_world`, in row-major order.
math::RowMajorMatrix4 compose_instance_world_row_major(const DontBakeRecord& record);

// The occurrence's matrix relative to the template's: O x T^-1, both translations first taken
// relative to `origin`. Absent when T cannot be inverted.
std::optional<std::array<float, 16>>
instance_rel_row_major_f32(const math::RowMajorMatrix4& occurrence,
                           const math::RowMajorMatrix4& template_world,
                           const std::array<double, 3>& origin);

struct BakedGeometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
};

// The source mesh placed by `world` (row-major) and expressed relative to `origin`, for an
// occurrence whose template never appeared. Absent when some vertex maps to a homogeneous w of
// exactly 0 (a projective transform that sends it to infinity): such a transform is refused
// rather than yielding infinite positions.
std::optional<BakedGeometry> bake_source_at_world(const mesh::Mesh& source,
                                                  const math::RowMajorMatrix4& world,
                                                  const std::array<double, 3>& origin);

} // namespace dont_bake

} // namespace tessik::geometry::instancing
