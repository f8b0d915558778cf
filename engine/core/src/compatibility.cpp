/*
 * Tests a name against the accepted aliases by exact comparison, so case and surrounding blanks
 * count.
 */
#include "compatibility.hpp"

#include <algorithm>

namespace tessik::core::compatibility {

bool is_exporter_stratum_alias(std::string_view name) noexcept {
    return std::find(EXPORTER_STRATUM_ALIASES.begin(), EXPORTER_STRATUM_ALIASES.end(), name) !=
           EXPORTER_STRATUM_ALIASES.end();
}

} // namespace tessik::core::compatibility
