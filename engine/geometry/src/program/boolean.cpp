#include "tessik/geometry/program/boolean.hpp"

#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::program::boolean {

Result<std::optional<Mesh>> BooleanMachine::step(router::processor::GeometryProcessor& recorder,
                                                 core::EntityDecoder& decoder,
                                                 const core::IfcSchema& schema) {
    TESSIK_STAND_IN("program::boolean::BooleanMachine::step");
    // Without the frame-by-frame machine the whole tree is one frame: the boolean processor's own
    // evaluation, which drains a machine to completion and records into the same list.
    Result<Mesh> mesh = recorder.process(item_, decoder, schema, quality_);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    return std::optional<Mesh>(std::move(*mesh));
}

} // namespace tessik::geometry::program::boolean
