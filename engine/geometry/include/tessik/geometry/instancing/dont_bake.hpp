// The instancing record of a mesh that stands for, or is, a shared template geometry that is not
// baked into world coordinates. It travels with the mesh to the pipeline, which turns the records
// of one key into a template and per-occurrence transforms.
#pragma once

#include <cstdint>
#include <optional>

#include "tessik/geometry/math/int128.hpp"
#include "tessik/geometry/math/matrix.hpp"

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

} // namespace tessik::geometry::instancing
