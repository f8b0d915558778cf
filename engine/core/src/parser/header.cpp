/*
 * Reads the schema names declared in a STEP header and checks whether the text is framed as a
 * complete exchange structure. For the schema, the text is cut at the first section boundary, the
 * arguments of FILE_SCHEMA are extracted, and the decode functions turn them into strings. The
 * structure check works from both ends: forwards over the opening, then backwards over the trailer
 * and ENDSEC. Its result is a single fault, which describe turns into a message.
 */
#include "tessik/core/parser/header.hpp"

#include <algorithm>

#include "step_skip.hpp"
#include "tessik/core/parser/scanner.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::core::parser::header {

namespace {

using scanner::scanner_attributes::split_top_level_ranges;
using step_encoding::trim_unicode_white_space;

// In STEP, $ is an unset value and * a derived one; both count as no value here, as does empty
// text.
bool is_absent_marker(std::string_view t) {
    return t.empty() || t == "$" || t == "*";
}

// Whether `bytes` holds `keyword`, ignoring ASCII case, at `at`.
bool keyword_at(std::string_view bytes, std::size_t at, std::string_view keyword) {
    // The bound on `at` comes first, since the subtraction would wrap around for an offset past
    // the end.
    return at <= bytes.size() && bytes.size() - at >= keyword.size() &&
           equals_ignoring_ascii_case(bytes.substr(at, keyword.size()), keyword);
}

// The offset just past the last byte of `bytes[0, end)` that is neither a blank nor part of a
// trailing comment. A trailing comment is recognised by its closing and the last opening before
// it; a comment that holds a second opening is not stepped over, which only costs a fault report
// for a file that ends in such a comment.
std::size_t end_before_blanks_and_comments(std::string_view bytes, std::size_t end) {
    while (end > 0) {
        if (is_step_blank(static_cast<unsigned char>(bytes[end - 1]))) {
            --end;
            continue;
        }
        if (end >= 4 && bytes[end - 1] == '/' && bytes[end - 2] == '*') {
            const std::size_t open = bytes.rfind("/*", end - 3);
            if (open != std::string_view::npos && open + 4 <= end) {
                end = open;
                continue;
            }
        }
        break;
    }
    return end;
}

// When `bytes[0, end)` ends with `keyword` then ";" (blanks and comments between them allowed):
// the offset of the keyword.
std::optional<std::size_t> closing_keyword_before(std::string_view bytes, std::size_t end,
                                                  std::string_view keyword) {
    end = end_before_blanks_and_comments(bytes, end);
    if (end == 0 || bytes[end - 1] != ';') return std::nullopt;
    // Steps over the semicolon and then over what separates it from the keyword. For "A;ENDSEC ;"
    // the end moves from 10 to 9 and then to 8, and the keyword starts at 8 - 6 = 2.
    end = end_before_blanks_and_comments(bytes, end - 1);
    if (end < keyword.size() || !keyword_at(bytes, end - keyword.size(), keyword))
        return std::nullopt;
    const std::size_t start = end - keyword.size();
    // A whole word: "XENDSEC;" is not the keyword.
    if (start > 0 && (is_ascii_word_byte(static_cast<unsigned char>(bytes[start - 1])) ||
                      bytes[start - 1] == '-'))
        return std::nullopt;
    return start;
}

} // namespace

// Returns a copy of what stands between the keyword's parentheses: FILE_SCHEMA(('IFC4')) gives
// ('IFC4'). The result is empty when the keyword with its parenthesis or the closing parenthesis
// is not found.
std::optional<std::string> extract_record_args(std::string_view text, std::string_view keyword) {
    auto match = scan::find_keyword_then(text, keyword, static_cast<int>(scan::Follower::Paren));
    if (!match) return std::nullopt;
    auto close = scan::close_paren(text, match->follower);
    if (!close) return std::nullopt;
    return std::string(text.substr(match->follower + 1, *close - match->follower - 1));
}

std::vector<std::string> split_top_level(std::string_view args) {
    std::vector<std::string> out;
    for (auto [b, e] : split_top_level_ranges(args)) out.emplace_back(args.substr(b, e - b));
    return out;
}

// Tells a missing value from an empty one: $ gives nullopt, while '' gives an empty string. Text
// without quotes comes back trimmed but otherwise unchanged.
std::optional<std::string> decode_opt_string(std::string_view item) {
    const std::string_view t = trim_unicode_white_space(item);
    if (is_absent_marker(t)) return std::nullopt;
    // The length test keeps a lone quote from serving as both opening and closing, which would
    // make the size minus 2 wrap around.
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
        return std::move(step_encoding::decode_step_literal_inner(t.substr(1, t.size() - 2)))
            .into_string();
    return std::string(t);
}

std::optional<std::vector<std::string>> decode_opt_string_list(std::string_view item) {
    const std::string_view t = trim_unicode_white_space(item);
    if (is_absent_marker(t)) return std::nullopt;
    // A value without parentheses is accepted as a list of one.
    if (!(t.size() >= 2 && t.front() == '(' && t.back() == ')')) {
        auto one = decode_opt_string(t);
        if (!one) return std::nullopt;
        return std::vector<std::string>{std::move(*one)};
    }
    const std::string_view inside = t.substr(1, t.size() - 2);
    const auto ranges = split_top_level_ranges(inside);
    std::vector<std::string> out;
    // Absent items are left out, so ('A',$) gives one string and positions in the result need not
    // match those in the text.
    for (auto [b, e] : ranges)
        if (auto s = decode_opt_string(inside.substr(b, e - b))) out.push_back(std::move(*s));
    // A list with nothing but absent items, such as ($), counts as absent itself. When the split
    // yields no ranges at all, the result is an empty list.
    if (!ranges.empty() && out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> decode_string_list(std::string_view item) {
    auto list = decode_opt_string_list(item);
    return list ? std::move(*list) : std::vector<std::string>{};
}

std::vector<std::string> schema_values_before_section(std::string_view bytes,
                                                      std::size_t search_length,
                                                      std::size_t fallback_bound) {
    // Limits the search for the section keywords only; the header cut below is taken from the full
    // text.
    const std::string_view searched = bytes.substr(0, std::min(search_length, bytes.size()));
    auto endsec =
        scan::find_keyword_then(searched, "ENDSEC", static_cast<int>(scan::Follower::Semicolon));
    auto data = scan::find_keyword_then(searched, "DATA", static_cast<int>(scan::Follower::Either));
    std::size_t end = std::min(fallback_bound, bytes.size());
    // The earlier keyword wins, so FILE_SCHEMA is not looked for beyond the first boundary even if
    // DATA comes before any ENDSEC.
    if (endsec && data)
        end = std::min(endsec->keyword_start, data->keyword_start);
    else if (endsec)
        end = endsec->keyword_start;
    else if (data)
        end = data->keyword_start;
    const step_encoding::DecodedText header = step_encoding::from_utf8_lossy(bytes.substr(0, end));
    auto args = extract_record_args(header.view(), "FILE_SCHEMA");
    if (!args) return {};
    return decode_string_list(*args);
}

// Searches the whole text for the section keywords; HEADER_SCAN_BOUND applies only when neither is
// found. If several schemas are declared, the first is returned.
std::optional<std::string> declared_schema(std::string_view bytes) {
    auto values = schema_values_before_section(bytes, bytes.size(),
                                               std::min(bytes.size(), HEADER_SCAN_BOUND));
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

// Returns the first fault that applies, so the order of the tests matters: emptiness, the opening,
// the DATA section and then the end.
StructureFault check_exchange_structure(std::string_view bytes) {
    constexpr std::string_view OPENING = "ISO-10303-21";
    constexpr std::string_view TRAILER = "END-ISO-10303-21";
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // A file passed through more than one tool can carry a byte order mark from each.
    std::size_t from = 0;
    while (bytes.substr(from).starts_with(BOM)) from += BOM.size();
    const auto first = detail::skip_blanks_and_comments(bytes, from);
    if (first && *first >= bytes.size()) return StructureFault::Empty;
    // An offset of 0 means that no DATA section was found.
    const bool has_data = scanner_header::data_section_start(bytes) != 0;
    const auto semicolon = first && keyword_at(bytes, *first, OPENING)
                               ? detail::skip_blanks_and_comments(bytes, *first + OPENING.size())
                               : std::nullopt;
    // A bad opening is told apart by the DATA section: with one there is still something to read,
    // without one the text is no exchange structure.
    if (!semicolon || *semicolon >= bytes.size() || bytes[*semicolon] != ';')
        return has_data ? StructureFault::NoOpening : StructureFault::NotExchangeStructure;
    if (!has_data) return StructureFault::NoDataSection;
    // NUL bytes among the blanks after the end are padding (a preallocated download, a copy
    // rounded up to a block), not a sign that the file was cut.
    std::size_t end = bytes.size();
    while (end > 0 &&
           (bytes[end - 1] == '\0' || is_step_blank(static_cast<unsigned char>(bytes[end - 1]))))
        --end;
    // ENDSEC is looked for just before the trailer, or at the very end when there is no trailer. A
    // text ending in ENDSEC; alone gives NoTrailer, one ending in neither gives Truncated, and a
    // trailer without ENDSEC before it gives UnclosedDataSection.
    const auto trailer = closing_keyword_before(bytes, end, TRAILER);
    const auto endsec = closing_keyword_before(bytes, trailer ? *trailer : end, "ENDSEC");
    if (!trailer) return endsec ? StructureFault::NoTrailer : StructureFault::Truncated;
    return endsec ? StructureFault::None : StructureFault::UnclosedDataSection;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view describe(StructureFault fault) {
    switch (fault) {
    case StructureFault::None:
        return "";
    case StructureFault::Empty:
        return "the file is empty: it is not an ISO 10303-21 exchange structure and holds no "
               "model";
    case StructureFault::NotExchangeStructure:
        return "the file does not open with ISO-10303-21;: it is not an ISO 10303-21 exchange "
               "structure and holds no model";
    case StructureFault::NoDataSection:
        return "the file has no DATA section: it holds no model";
    case StructureFault::NoOpening:
        return "the file does not open with ISO-10303-21;: it is damaged and is read from its "
               "DATA section";
    case StructureFault::Truncated:
        return "the file ends without ENDSEC; and END-ISO-10303-21;: it is truncated and the "
               "entities read are an incomplete view of it";
    case StructureFault::NoTrailer:
        return "the file ends without END-ISO-10303-21;: it may be truncated";
    case StructureFault::UnclosedDataSection:
        return "the DATA section is not closed by ENDSEC;: the file may be truncated or "
               "damaged";
    // check_exchange_structure does not return this fault; its message speaks of a scan that lost
    // a record.
    case StructureFault::DroppedRecords:
        return "the scan dropped a record it could not read to its end: the file is damaged and "
               "the entities read are an incomplete view of it";
    }
    // Reached only for a value outside the cases above.
    return "";
}

} // namespace tessik::core::parser::header
