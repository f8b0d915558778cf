/*
 * Copies one text attribute out of a decoded property, so the result can outlive the record; a
 * record too short for it gives absent.
 */
#include "georef/georef_pset.hpp"

namespace tessik::core::georef::georef_pset {

std::optional<std::string> pset_value_string(const DecodedEntity& property) {
    constexpr std::size_t NOMINAL_VALUE = 2;
    if (property.attribute_count() <= NOMINAL_VALUE) return std::nullopt;
    const auto text = property.get_string(NOMINAL_VALUE);
    if (!text) return std::nullopt;
    return std::string(*text);
}

} // namespace tessik::core::georef::georef_pset
