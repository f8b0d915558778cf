#include "step_log/retype.hpp"

namespace tessik::exporter::step_log::retype {

std::span<const RetypeRow> retype_table() { return {}; }
std::optional<TypeLists> in_schema(std::string_view, std::string_view) { return std::nullopt; }
std::optional<TypeLists> lookup(std::string_view, std::string_view) { return std::nullopt; }
Retyped retype_tokens(std::span<const std::string> args, std::string_view, std::string_view,
                      std::optional<std::string_view>, std::string_view) {
    return {{args.begin(), args.end()}, false};
}
std::string retype_line(std::string_view line, std::string_view, std::string_view,
                        std::optional<std::string_view>, std::string_view) {
    return std::string(line);
}

} // namespace tessik::exporter::step_log::retype
