// Until the exact kernel is built, every boolean answers as the kernel does when its work budget
// has tripped; the clipping service turns that into recorded refusals and callers keep the host.
#include "tessik/geometry/kernel/mesh_bridge.hpp"

#include <cmath>
#include <cstdint>
#include <span>

#include "tessik/geometry/kernel/arrangement/boolean.hpp"
#include "tessik/geometry/kernel/mesh_bridge/nary_union.hpp"
#include "tessik/geometry/kernel/plane_weld/promotion.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::kernel {

namespace mesh_bridge {

Soup intersection_tris(const Mesh&, const Mesh&) {
    TESSIK_STAND_IN("kernel::mesh_bridge::intersection_tris");
    return {};
}

UnionResult union_with_conformity(const Mesh&, const Mesh&) {
    TESSIK_STAND_IN("kernel::mesh_bridge::union_with_conformity");
    return {};
}

SubtractResult subtract_with_change(const Mesh&, const Mesh&, bool) {
    TESSIK_STAND_IN("kernel::mesh_bridge::subtract_with_change");
    return {};
}

SubtractManyResult subtract_many_with_conformity(const Mesh&, std::span<const Mesh>, bool, bool) {
    TESSIK_STAND_IN("kernel::mesh_bridge::subtract_many_with_conformity");
    return {};
}

Soup mesh_to_tris(const Mesh& mesh) {
    // Every point the kernel builds derives from these triangles, so a non-finite coordinate
    // never reaches the exact predicates. Snapping to 2^-16 is exact: scaling by a power of two
    // and rounding to an integer lose nothing but the bits below the grid.
    constexpr double GRID = 65536.0;
    const std::span<const float> positions = mesh.positions;
    const std::span<const std::uint32_t> indices = mesh.indices;
    Soup soup;
    soup.reserve(indices.size() / 3);
    for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
        Tri tri;
        bool usable = true;
        for (std::size_t k = 0; k < 3 && usable; ++k) {
            const std::size_t base = 3 * std::size_t(indices[t + k]);
            if (base + 3 > positions.size()) {
                usable = false;
                break;
            }
            for (std::size_t c = 0; c < 3; ++c) {
                const double v = double(positions[base + c]);
                if (!std::isfinite(v)) usable = false;
                tri[k][c] = std::round(v * GRID) / GRID;
            }
        }
        if (usable) soup.push_back(tri);
    }
    return soup;
}

Mesh tris_to_mesh_impl(const Soup&, bool) {
    TESSIK_STAND_IN("kernel::mesh_bridge::tris_to_mesh_impl");
    return {};
}

Soup orient_outward(Soup soup) {
    TESSIK_STAND_IN("kernel::mesh_bridge::orient_outward");
    return soup;
}

namespace nary_union {

Mesh arrange(std::vector<Mesh>, bool) {
    TESSIK_STAND_IN("kernel::mesh_bridge::nary_union::arrange");
    return {};
}

} // namespace nary_union
} // namespace mesh_bridge

namespace arrangement::boolean {

SoupResult boolean_with_conformity(const Soup&, const Soup&, std::uint8_t) {
    TESSIK_STAND_IN("kernel::arrangement::boolean::boolean_with_conformity");
    return {};
}

std::optional<DifferenceResult> difference_all(const Soup&, std::span<const Soup>) {
    TESSIK_STAND_IN("kernel::arrangement::boolean::difference_all");
    return std::nullopt;
}

LenientDifferenceResult difference_all_lenient_with_conformity(const Soup&, std::span<const Soup>) {
    TESSIK_STAND_IN("kernel::arrangement::boolean::difference_all_lenient_with_conformity");
    return {};
}

} // namespace arrangement::boolean

namespace plane_weld {

// Leaving the operands as they are is the weld's own answer when nothing lies close enough.
void promote_operands_mutually(std::vector<Soup>&) {
    TESSIK_STAND_IN("kernel::plane_weld::promote_operands_mutually");
}

void promote_cutter_verts_onto_host_faces(Soup&, const Soup&) {
    TESSIK_STAND_IN("kernel::plane_weld::promote_cutter_verts_onto_host_faces");
}

void promote_subtract_cutter_onto_host_faces(Soup&, const Soup&) {
    TESSIK_STAND_IN("kernel::plane_weld::promote_subtract_cutter_onto_host_faces");
}

} // namespace plane_weld
} // namespace tessik::geometry::kernel
