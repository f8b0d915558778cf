// Reading the HEADER section: a header record's arguments, its items decoded as optional
// strings or lists of strings, and the schema names declared in FILE_SCHEMA.
//
// Nothing here reports an error: what cannot be found, matched or closed is absent, which
// callers treat as a file that declares nothing. The schema readers never look past the end of
// the header, nor past the first HEADER_SCAN_BOUND bytes of a file without one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser::header {

constexpr std::size_t HEADER_SCAN_BOUND = 262144;

// The text strictly between the parentheses of the first `keyword(...)` record outside strings
// and comments.
std::optional<std::string> extract_record_args(std::string_view text, std::string_view keyword);

// The top-level items of an argument text, each trimmed and copied.
std::vector<std::string> split_top_level(std::string_view args);

// "$", "*" and empty text are absent; a quoted text is decoded as a STEP string; any other text
// is returned unchanged.
std::optional<std::string> decode_opt_string(std::string_view item);

// A parenthesised list of optional strings (absent members dropped) or a single item; "()" is a
// present empty list, a list of absent members only is absent.
std::optional<std::vector<std::string>> decode_opt_string_list(std::string_view item);

// `decode_opt_string_list` with absent read as the empty list.
std::vector<std::string> decode_string_list(std::string_view item);

// The FILE_SCHEMA strings of the header that ends at the first "ENDSEC;" or "DATA" record within
// `search_length` bytes, or at `fallback_bound` when there is neither.
std::vector<std::string> schema_values_before_section(std::string_view bytes,
                                                      std::size_t search_length,
                                                      std::size_t fallback_bound);

// The first FILE_SCHEMA string, or absent.
std::optional<std::string> declared_schema(std::string_view bytes);

// The first FILE_SCHEMA string that `reader` recognises, as the reader's value. Reads at most
// the first HEADER_SCAN_BOUND bytes.
template <class Reader>
auto first_declared_schema(std::string_view bytes, Reader&& reader)
    -> decltype(std::invoke(reader, std::string_view{})) {
    const std::size_t bound = std::min(bytes.size(), HEADER_SCAN_BOUND);
    for (const std::string& name : schema_values_before_section(bytes, bound, bound))
        if (auto value = std::invoke(reader, std::string_view(name))) return value;
    return {};
}

// What keeps a file from being a whole ISO 10303-21 exchange structure, by the first problem
// found: the opening "ISO-10303-21;", a DATA section, and the "ENDSEC;" and
// "END-ISO-10303-21;" that close it. The first three mean the file holds no model at all; the
// others that it was damaged or cut short and holds at most a part of one.
enum class StructureFault : std::uint8_t {
    None = 0,
    // No bytes, or only blanks and comments.
    Empty,
    // Neither opens with "ISO-10303-21;" nor has a DATA section (random bytes, an executable,
    // another format).
    NotExchangeStructure,
    // Opens as an exchange structure but has no DATA section in its first HEADER_SCAN_BOUND
    // bytes.
    NoDataSection,
    // Has a DATA section but does not open with "ISO-10303-21;": a damaged or hand-cut file,
    // read from its DATA section.
    NoOpening,
    // Ends with neither "ENDSEC;" nor "END-ISO-10303-21;": cut off inside the DATA section.
    Truncated,
    // Ends with "ENDSEC;" but without the closing "END-ISO-10303-21;".
    NoTrailer,
    // Ends with "END-ISO-10303-21;" that no "ENDSEC;" precedes.
    UnclosedDataSection,
    // Whole by its keywords, but the scan dropped a record it could not read to its end (an
    // unescaped quote, a record without its ';'). Found by the scan, never by
    // `check_exchange_structure`.
    DroppedRecords,
};

// Checks the opening, the DATA section keyword and the closing keywords. Reads the file's start
// (at most HEADER_SCAN_BOUND bytes) and its last bytes only, so it costs nothing on large files.
// Keywords are matched ignoring ASCII case; leading UTF-8 byte order marks, blanks and
// comments around them, and NUL bytes among the blanks at the end, are stepped over.
StructureFault check_exchange_structure(std::string_view bytes);

// The fault holds no entity instances to read: empty, not an exchange structure, no DATA.
constexpr bool holds_no_model(StructureFault fault) {
    return fault == StructureFault::Empty || fault == StructureFault::NotExchangeStructure ||
           fault == StructureFault::NoDataSection;
}

// One sentence for a report line or a user message; empty for `None`.
std::string_view describe(StructureFault fault);

} // namespace tessik::core::parser::header
