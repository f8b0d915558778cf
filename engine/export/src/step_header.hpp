// The preamble, HEADER section and DATA opener of a written STEP file, from the caller's texts,
// then the source's, then fixed defaults. No clock is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source_header.hpp"
#include "tessik/export/step.hpp"

namespace tessik::exporter::step_header {

// The header fields a writer passes; `step::StepOptions` converts to it.
struct HeaderTexts {
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> organization;
    std::optional<std::string> application;
    std::optional<std::string> file_name;
    std::optional<std::string> timestamp;
};
HeaderTexts header_texts(const step::StepOptions& options);

// Appends to `out`; with an in-memory buffer it cannot fail. `modification_count` is the
// number of edits an edit-log writer applied (0 for the plain export).
void write_header_inner(std::string& out, const HeaderTexts& texts,
                        const source_header::SourceHeader* source, std::string_view schema_name,
                        std::uint64_t modification_count);

// Absent: "('')"; empty: "()"; else the quoted items in parentheses.
std::string quote_list(const std::optional<std::vector<std::string>>& items);

} // namespace tessik::exporter::step_header
