// Cutting STEP text at its top-level commas without building tokens.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik::core::parser::scanner::scanner_attributes {

// [start, end) offsets of one item; an empty item is (0, 0) wherever it stands.
using ItemRange = std::pair<std::size_t, std::size_t>;

// The comma-separated items of the inside of a parenthesised argument list, each trimmed of
// blanks and comments. Strings protect commas, double quotes do not; a stray ")" makes the depth
// negative so no later comma is at top level; an unterminated comment ends the walk and an
// unterminated string runs to the end. Blank (or comment-only) text gives no item.
std::vector<ItemRange> split_top_level_ranges(std::string_view text);

// The same items as views of `text`.
std::vector<std::string_view> split_top_level_args_str(std::string_view text);

} // namespace tessik::core::parser::scanner::scanner_attributes
