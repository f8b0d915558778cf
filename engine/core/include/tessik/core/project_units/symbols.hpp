// Display symbols of conversion-based units, for property values shown with their unit.
#pragma once

#include <string>
#include <string_view>

namespace tessik::core::project_units::symbols {

// The symbol of a conversion-based unit named `name` ("'degree'" gives "°", "Pound-Force" gives
// "lbf"); single quotes are removed and blanks trimmed first. An unlisted name comes back as that
// trimmed text, in its own case.
std::string conversion_unit_symbol(std::string_view name);

} // namespace tessik::core::project_units::symbols
