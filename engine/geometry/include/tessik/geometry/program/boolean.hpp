// The boolean machine that evaluates an IfcBooleanResult tree one frame per request.
#pragma once

#include <cstddef>
#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::router::processor {
class GeometryProcessor;
}

namespace tessik::geometry::program::boolean {

class BooleanMachine {
public:
    BooleanMachine(core::DecodedEntity item, tessellation::TessellationQuality quality)
        : item_(std::move(item)), quality_(quality) {}

    // The step kind of the current frame.
    std::uint8_t step_kind() const { return 2; }
    // The failure mark of the first frame from the bottom of the stack that carries one.
    std::optional<std::size_t> failure_mark() const { return std::nullopt; }
    // Advances by one frame: none while the tree is not evaluated yet, then the mesh or the
    // first error. `recorder` is the processor whose failure list the machine records into.
    Result<std::optional<Mesh>> step(router::processor::GeometryProcessor& recorder,
                                     core::EntityDecoder& decoder, const core::IfcSchema& schema);

    const core::DecodedEntity& item() const { return item_; }

private:
    core::DecodedEntity item_;
    tessellation::TessellationQuality quality_;
};

} // namespace tessik::geometry::program::boolean
