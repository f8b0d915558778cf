/*
 * Settles each header value into a local before appending any record, so the choices stand apart
 * from the output. header_texts carries the options over, and quote_list renders the list-valued
 * fields with absent and empty kept apart. The text breaks off just after the DATA opener, so the
 * caller goes on with the entity records and has to close the section and the file.
 */
#include "step_header.hpp"

#include "step_text.hpp"

namespace tessik::exporter::step_header {

// The fields are filled by position, so this order must follow the members of HeaderTexts; they
// share one type, and two swapped entries would still compile.
HeaderTexts header_texts(const step::StepOptions& o) {
    return HeaderTexts{o.description, o.author,    o.organization,
                       o.application, o.file_name, o.timestamp};
}

std::string quote_list(const std::optional<std::vector<std::string>>& items) {
    if (!items) return "('')";
    std::string out = "(";
    for (std::size_t k = 0; k < items->size(); ++k) {
        if (k) out += ',';
        out += step_text::quoted((*items)[k]);
    }
    out += ')';
    return out;
}

void write_header_inner(std::string& out, const HeaderTexts& texts,
                        const source_header::SourceHeader* source, std::string_view schema_name,
                        std::uint64_t modification_count) {
    std::vector<std::string> description;
    // A caller's empty text counts as given and wins; an empty source list does not and falls
    // through to the default.
    if (texts.description)
        description = {*texts.description};
    else if (source && !source->description.empty())
        description = source->description;
    else
        description = {"Exported from tessik"};
    // Added as a further list item, so the description chosen above is kept.
    if (modification_count != 0)
        description.push_back("Re-exported by tessik, " + std::to_string(modification_count) +
                              (modification_count == 1 ? " modification" : " modifications"));

    const std::string level = source && !source->implementation_level.empty()
                                  ? source->implementation_level
                                  : std::string("2;1");
    const std::string name = texts.file_name.value_or("export.ifc");
    const std::string time_stamp =
        texts.timestamp ? *texts.timestamp
                        : (source && source->time_stamp ? *source->time_stamp : std::string());

    // One given text replaces the source's whole list; without it the source list passes through,
    // absent included, and quote_list then writes ('').
    auto one_or_source = [&](const std::optional<std::string>& option,
                             const std::optional<std::vector<std::string>> source_value) {
        if (option) return std::optional<std::vector<std::string>>(std::vector{*option});
        return source_value;
    };
    const auto author = one_or_source(texts.author, source ? source->author : std::nullopt);
    const auto organization =
        one_or_source(texts.organization, source ? source->organization : std::nullopt);

    const std::string preprocessor = texts.application.value_or("tessik");
    // Unlike the preprocessor, this prefers the source: the caller's application fills in only
    // where the source names no system.
    std::string originating;
    if (source && source->originating_system && !source->originating_system->empty())
        originating = *source->originating_system;
    else
        originating = texts.application.value_or("tessik");
    const std::string authorization =
        source && source->authorization ? *source->authorization : std::string();

    out += "ISO-10303-21;\nHEADER;\n";
    out += "FILE_DESCRIPTION(" + quote_list(description) + "," + step_text::quoted(level) + ");\n";
    out += "FILE_NAME(" + step_text::quoted(name) + "," + step_text::quoted(time_stamp) + "," +
           quote_list(author) + "," + quote_list(organization) + "," +
           step_text::quoted(preprocessor) + "," + step_text::quoted(originating) + "," +
           step_text::quoted(authorization) + ");\n";
    out += "FILE_SCHEMA((" + step_text::quoted(schema_name) + "));\n";
    out += "ENDSEC;\nDATA;\n";
}

} // namespace tessik::exporter::step_header
