// Values of the single-value properties in the georeferencing property sets.
#pragma once

#include <optional>
#include <string>

#include "tessik/core/schema_gen.hpp"

namespace tessik::core::georef::georef_pset {

// The property's NominalValue (attribute 2) when it is a text, bare or typed, copied as written.
std::optional<std::string> pset_value_string(const DecodedEntity& property);

} // namespace tessik::core::georef::georef_pset
