// The refusal of a face whose bound loop cannot be read, shared by the region reader and the
// edge-loop boundary reader: a face is never meshed with a loop left out.
#pragma once

#include "processors/capture.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"

#include <fmt/format.h>

namespace tessik::geometry::advanced_face::detail {

inline Error refuse_unresolved_loop(const core::DecodedEntity& face, std::uint32_t loop_id) {
    processors::bounds::note_face_refused(face.ifc_type);
    return Error::geometry(fmt::format(
        "face #{} loop #{} does not resolve; refusing the face rather than drop the loop (D14)",
        face.id, loop_id));
}

} // namespace tessik::geometry::advanced_face::detail
