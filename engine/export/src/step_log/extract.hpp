// A light parse of one record line into front-end values: strings decoded, numbers and
// references as numbers, lists as arrays, typed values as [name, value]; what does not read
// stays as its raw text. Never fails on the arguments, only on a line without a record head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step_log/jsval.hpp"

namespace tessik::exporter::step_log::extract {

struct ExtractedEntity {
    std::string type_name; // ASCII upper case
    std::uint32_t id = 0;
    std::vector<JsVal> args;
};

// Values nested deeper than this many lists read as null.
inline constexpr int kMaxValueDepth = 100;

std::optional<ExtractedEntity> extract_entity(std::string_view line);

// True for a number that no STEP REAL can carry: NaN, an infinity, or a text that starts like a
// number but does not read as a finite one ("1E400", "12abc", "-Infinity").
bool is_unrepresentable_numeric(const JsVal& value);

// One argument text as a value (exposed for the readers that take single arguments).
JsVal parse_value(std::string_view text, int depth);

// The end rule of a quoted string: the index of the quote that closes the one at `open`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t open);

// Length of the Unicode white-space character at the start of `text`, or 0.
std::size_t blank_length(std::string_view text);
std::string_view trim_blanks(std::string_view text);

} // namespace tessik::exporter::step_log::extract
