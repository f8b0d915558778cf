// An IFC2X3 object placement places exactly one object. After an export has written its DATA
// section as IFC2X3, this pass copies every placement that several objects share (one copy per
// further object) and removes grid placements that place nothing: one lifting its only child
// along Z is folded into it, otherwise the children are placed relative to the grid's own
// placement with the crossing's position and turn folded into new geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema_ifc2x3_records.hpp"

namespace tessik::exporter::schema_ifc2x3_placements {

struct PassResult {
    std::string text;
    std::uint64_t added = 0;
    std::uint64_t dropped = 0;
};

// The rewritten text (header before the records, if any, copied through); none when nothing is
// to change. `left_invalid`, when given, receives the placements that still place more than one
// object or hang on a grid placement placing nothing because the pass had to leave them.
std::optional<PassResult> place_each_object_once(std::string_view text,
                                                 std::uint64_t* left_invalid = nullptr);

// The local placement `placement` re-expressed in the frame of a grid crossing: body lines
// (point, up to two directions, the axis placement last) that refer to each other by "#{k}".
std::optional<std::vector<std::string>> free(const schema_ifc2x3_records::Records& records,
                                             std::uint32_t placement,
                                             const schema_ifc2x3_records::GridFrame& frame);

// The warning for placements the pass had to leave invalid; none for 0.
std::optional<std::string> left_invalid_warning(std::uint64_t count);

} // namespace tessik::exporter::schema_ifc2x3_placements
