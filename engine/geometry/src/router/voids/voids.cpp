#include "tessik/geometry/router/voids/voids.hpp"

#include "tessik/geometry/program/execute.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::router::voids {

namespace strategy {

Bool2dCut::Bool2dCut(const Bool2dCut& other)
    : profile(other.profile), footprints(other.footprints), depth(other.depth),
      direction_sign(other.direction_sign), transform(other.transform),
      rest(other.rest ? std::make_unique<VoidContext>(*other.rest) : nullptr) {}

Bool2dCut& Bool2dCut::operator=(const Bool2dCut& other) {
    if (this != &other) *this = Bool2dCut(other);
    return *this;
}

Bool2dCut::~Bool2dCut() = default;

} // namespace strategy

Result<frame_parts::FrameParts> process_element_with_voids_parts(GeometryRouter&,
                                                                 const core::DecodedEntity&,
                                                                 core::EntityDecoder&,
                                                                 const VoidIndex&) {
    TESSIK_STAND_IN("router::voids::process_element_with_voids_parts");
    return std::unexpected(Error::geometry("this program does not complete as frame parts"));
}

Result<SubMeshCollection> process_element_with_submeshes_and_voids(GeometryRouter&,
                                                                   const core::DecodedEntity&,
                                                                   core::EntityDecoder&,
                                                                   const VoidIndex&) {
    TESSIK_STAND_IN("router::voids::process_element_with_submeshes_and_voids");
    return std::unexpected(Error::geometry("this program does not complete as sub-meshes"));
}

bool opening_requires_subtraction(GeometryRouter&, std::uint32_t, core::EntityDecoder&) {
    TESSIK_STAND_IN("router::voids::opening_requires_subtraction");
    return true;
}

Mesh apply_void_context(program::execute::Execution&, Mesh&& host, const VoidContext&,
                        std::uint32_t) {
    TESSIK_STAND_IN("router::voids::apply_void_context");
    return std::move(host);
}

} // namespace tessik::geometry::router::voids
