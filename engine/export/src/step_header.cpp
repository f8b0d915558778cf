#include "step_header.hpp"

namespace tessik::exporter::step_header {

HeaderTexts header_texts(const step::StepOptions& o) {
    return HeaderTexts{o.description, o.author, o.organization, o.application, o.file_name,
                       o.timestamp};
}

void write_header_inner(std::string&, const HeaderTexts&, const source_header::SourceHeader*,
                        std::string_view, std::uint64_t) {}

std::string quote_list(const std::optional<std::vector<std::string>>&) {
    return {};
}

} // namespace tessik::exporter::step_header
