#include "step_log/values.hpp"

namespace tessik::exporter::step_log::values {

std::optional<SimpleKind> defined_type_kind(std::string_view) { return std::nullopt; }
std::expected<std::string, Unwritable> apply_positional(std::string_view line, std::string_view,
                                                        std::span<const PositionalEdit>,
                                                        std::string_view) {
    return std::string(line);
}
std::expected<std::string, Unwritable> positional_override(std::string_view, std::size_t,
                                                           const JsonValue&, std::string_view,
                                                           std::string_view) {
    return std::string("$");
}
std::expected<std::string, Unwritable> attribute_slot(std::string_view, std::size_t,
                                                      const JsonValue&, std::string_view) {
    return std::string("$");
}
std::expected<std::string, Unwritable> step_value_at(const JsonValue&, bool, bool, bool) {
    return std::string("$");
}
std::expected<std::string, Unwritable> typed_marker(std::string_view, const JsonValue&) {
    return std::string("$");
}
std::expected<std::optional<std::string>, Unwritable> qualified_select(std::string_view,
                                                                       std::size_t,
                                                                       const JsonValue&) {
    return std::optional<std::string>{};
}
Logical coerce_logical(const JsonValue&) { return Logical::Unknown; }
bool looks_like_real_token(std::string_view) { return false; }

} // namespace tessik::exporter::step_log::values
