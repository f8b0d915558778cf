// Until the exact kernel is built, every boolean answers as the kernel does when its work budget
// has tripped; the clipping service turns that into recorded refusals and callers keep the host.
#include "tessik/geometry/kernel/mesh_bridge.hpp"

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

Soup mesh_to_tris(const Mesh&) {
    TESSIK_STAND_IN("kernel::mesh_bridge::mesh_to_tris");
    return {};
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
