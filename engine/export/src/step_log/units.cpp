#include "step_log/units.hpp"

namespace tessik::exporter::step_log::units {

std::string normalize_map_unit_name(std::string_view text) { return std::string(text); }
std::optional<std::string> canonical(std::string_view) { return std::nullopt; }
std::optional<std::uint32_t> find_length_unit_reference(std::string_view, const Source&,
                                                        const std::function<bool(std::uint32_t)>&) {
    return std::nullopt;
}

} // namespace tessik::exporter::step_log::units
