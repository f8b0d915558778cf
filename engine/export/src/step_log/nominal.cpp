#include "step_log/nominal.hpp"

namespace tessik::exporter::step_log::nominal {

std::string serialize_nominal_value(const JsonValue&, std::uint8_t, std::optional<std::string_view>) {
    return "$";
}
std::string serialize_property_value(const JsonValue&, std::uint8_t) { return "$"; }
const MeasureType* value_member(int, std::string_view) { return nullptr; }
bool fits_base(const JsonValue&, Base) { return false; }
bool satisfies(std::string_view, double) { return true; }

} // namespace tessik::exporter::step_log::nominal
