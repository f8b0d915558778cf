// Records whose type the target schema cannot hold: whether that is so, and what is written in
// their place.
#pragma once

#include <string_view>

namespace tessik::exporter::schema_unrepresented {

// Whether the target can hold `type` (already renamed). `source_knows_type` is set for an
// IFC4X3 source that defines the type: only then is a type missing from IFC4 reported.
bool has_representation(bool source_knows_type, std::string_view type, std::string_view target);

} // namespace tessik::exporter::schema_unrepresented
