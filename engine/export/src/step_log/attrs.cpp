#include "step_log/attrs.hpp"

namespace tessik::exporter::step_log::attrs {

std::span<const AttributeRow> attribute_table() { return {}; }
NameList pool_list(ListIndex) { return {}; }
std::size_t pool_size() { return 0; }
std::string_view schema_family(std::string_view) { return kIfc4; }
const AttributeRow* row(std::string_view) { return nullptr; }
std::optional<NameList> names_for(const AttributeRow&, std::string_view) { return std::nullopt; }
std::uint64_t real_slots_for(const AttributeRow&, std::string_view) { return 0; }
NameList schema_names(std::string_view, std::string_view) { return {}; }
void Slots::replace(std::size_t i, std::string text) {
    texts[i] = std::move(text);
    changed = true;
}
std::string Slots::write() const { return std::string(line); }
std::optional<Slots> read_slots(std::string_view) { return std::nullopt; }
bool argument_list_scans(std::string_view) { return true; }
NamedResult apply_named(std::string_view line, std::string_view, std::span<const NamedEdit>,
                        std::string_view, const std::function<bool(std::string_view)>&) {
    return {std::string(line), {}};
}
std::optional<std::string> named_attribute(std::string_view, std::size_t, std::string_view,
                                           std::string_view, std::string_view) {
    return std::nullopt;
}
bool is_enum_like(std::string_view) { return false; }
bool is_step_number(std::string_view) { return false; }
std::string not_a_number_warning(std::uint32_t, const NamedEdit&) { return {}; }

} // namespace tessik::exporter::step_log::attrs
