/*
 * Decodes the three header records of a STEP source into a SourceHeader, each on its own, so one
 * missing record does not hide the others. It works on a bounded, repaired copy of the start of
 * the source, cut at ENDSEC.
 */
#include "source_header.hpp"

#include "step_text.hpp"
#include "tessik/core/parser/header.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::exporter::source_header {

namespace hdr = core::parser::header;

std::optional<SourceHeader> parse_source_header(std::string_view source) {
    // Owns the bytes that the header view below points into.
    const std::string text = step_text::utf8_lossy(source.substr(0, hdr::HEADER_SCAN_BOUND));
    std::string_view header = text;
    // Cutting here keeps text in the data section from being taken for a header record; without an
    // ENDSEC the whole scanned part is searched.
    if (auto endsec = hdr::scan::find_keyword_then(
            header, "ENDSEC", static_cast<int>(hdr::scan::Follower::Semicolon)))
        header = header.substr(0, endsec->keyword_start);

    auto description = hdr::extract_record_args(header, "FILE_DESCRIPTION");
    auto name = hdr::extract_record_args(header, "FILE_NAME");
    auto schema = hdr::extract_record_args(header, "FILE_SCHEMA");
    if (!description && !name && !schema) return std::nullopt;

    SourceHeader out;
    if (description) {
        auto parts = hdr::split_top_level(*description);
        if (!parts.empty()) out.description = hdr::decode_string_list(parts[0]);
        // The default level stays when the second argument is missing or does not decode.
        if (parts.size() > 1)
            if (auto level = hdr::decode_opt_string(parts[1])) out.implementation_level = *level;
    }
    if (name) {
        auto parts = hdr::split_top_level(*name);
        // A FILE_NAME with too few arguments reads as empty text at the missing positions instead
        // of indexing past the end.
        auto part = [&](std::size_t k) -> std::string_view {
            return k < parts.size() ? std::string_view(parts[k]) : std::string_view();
        };
        out.name = hdr::decode_opt_string(part(0));
        out.time_stamp = hdr::decode_opt_string(part(1));
        out.author = hdr::decode_opt_string_list(part(2));
        out.organization = hdr::decode_opt_string_list(part(3));
        out.preprocessor_version = hdr::decode_opt_string(part(4));
        out.originating_system = hdr::decode_opt_string(part(5));
        out.authorization = hdr::decode_opt_string(part(6));
    }
    if (schema) out.schema_identifiers = hdr::decode_string_list(*schema);
    return out;
}

} // namespace tessik::exporter::source_header
