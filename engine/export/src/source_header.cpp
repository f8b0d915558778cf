#include "source_header.hpp"

namespace tessik::exporter::source_header {

std::optional<SourceHeader> parse_source_header(std::string_view) {
    return std::nullopt;
}

} // namespace tessik::exporter::source_header
