/*
 * Settles which schema the merged file declares and builds its text up to the start of the data
 * section.
 */
#include "merged/header.hpp"

#include "step_text.hpp"
#include "tessik/core/parser/header.hpp"

namespace tessik::exporter::merged::header {

// An explicit option wins, then the first model's declaration, then IFC4. Later models are not
// consulted.
std::string output_schema(const std::vector<MergedModel>& models, const MergedOptions& options) {
    if (options.schema) return *options.schema;
    if (!models.empty()) {
        auto declared = core::parser::header::declared_schema(models.front().source);
        if (declared && !declared->empty()) return std::move(*declared);
    }
    return "IFC4";
}

std::string merged_header(const MergedOptions& options, const std::string& label) {
    // Only an explicitly asked "IFC4X3" names its current addendum in the file.
    const std::string written = options.schema && label == "IFC4X3" ? "IFC4X3_ADD2" : label;
    std::string h = "ISO-10303-21;\nHEADER;\n";
    h += "FILE_DESCRIPTION((" + step_text::quoted(options.description) + "),'2;1');\n";
    // File name and time stamp stay empty, so equal options and label give equal bytes.
    h += "FILE_NAME('','',(''),('')," + step_text::quoted(options.application) +
         ",'tessik-export','');\n";
    h += "FILE_SCHEMA((" + step_text::quoted(written) + "));\n";
    h += "ENDSEC;\nDATA;\n";
    return h;
}

} // namespace tessik::exporter::merged::header
