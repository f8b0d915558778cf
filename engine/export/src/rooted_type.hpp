// Whether an entity type descends from IfcRoot (and so carries a GlobalId first).
#pragma once

#include <string_view>

namespace tessik::exporter::rooted_type {

// Any ASCII case; unknown names are not rooted.
bool is_rooted_type(std::string_view name);

} // namespace tessik::exporter::rooted_type
