// Cutting STEP text at its top-level commas without tokens: the items of one parenthesised list,
// the comma-separated pieces of an argument text, and whether a record's attribute holds a value.
// Everything here reads borrowed bytes in place and declines by answering nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessik::core::parser::scanner::scanner_attributes {

// Iterates over the top-level items of one parenthesised list. Items are views into `bytes`,
// trimmed of surrounding blanks and comments; an empty item is an empty view at the separator
// that ends it. The iterator may also be built directly with `pos` just after a known "(".
struct StepListItems {
    static constexpr std::uint8_t OPEN = 0;
    // The list's closing ")" has been consumed.
    static constexpr std::uint8_t CLOSED = 1;
    // Input exhausted, possibly inside an unclosed string or comment.
    static constexpr std::uint8_t STOPPED = 2;

    std::string_view bytes;
    std::size_t pos = 0;
    std::uint8_t finished = OPEN;
    // True until the first "," or the closing ")" has been consumed.
    bool at_first = true;

    // Positioned after the "(" that opens `text` (after blanks and comments).
    static std::optional<StepListItems> of_list(std::string_view text);
    // Positioned after the first "(" of a record that is outside comments.
    static std::optional<StepListItems> of_record(std::string_view record);

    std::optional<std::string_view> next();
};

// [start, end) offsets of one item; an empty item is (0, 0) wherever it stands.
using ItemRange = std::pair<std::size_t, std::size_t>;

// The comma-separated items of the inside of a parenthesised argument list, each trimmed of
// blanks and comments. Strings protect commas, double quotes do not; a stray ")" makes the depth
// negative so no later comma is at top level; an unterminated comment ends the walk and an
// unterminated string runs to the end. Blank (or comment-only) text gives no item.
std::vector<ItemRange> split_top_level_ranges(std::string_view text);

// The items of `split_top_level_ranges` as views of `text`.
std::vector<std::string_view> split_top_level_args_str(std::string_view text);

// Whether attribute `n` (0 = first) of a record holds a value: it exists, is not empty, does not
// start with "$", and the attribute list closes with its ")".
bool nth_attribute_is_present(std::string_view record, std::size_t n);

// The values of the remaining items of `items` that are each one whole finite numeric literal,
// in order; other items are skipped.
std::vector<double> collect_list_numbers(StepListItems& items);

} // namespace tessik::core::parser::scanner::scanner_attributes
