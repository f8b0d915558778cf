// Where the parts of one record line lie ("#id", "=", type name, "(", ")", ";"), found without
// building any value, with blanks and comments allowed between all parts. Offsets are bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessik::exporter::step_record_frame {

struct RecordHead {
    std::size_t eq_at = 0;
    std::size_t name_start = 0;
    std::size_t name_end = 0;
    std::size_t open_paren = 0;
    bool operator==(const RecordHead&) const = default;
};

struct RecordFrame {
    std::size_t eq_at = 0;
    std::size_t name_start = 0;
    std::size_t name_end = 0;
    std::size_t open_paren = 0;
    std::size_t close_paren = 0;
    std::size_t semicolon = 0;
    bool operator==(const RecordFrame&) const = default;

    // Between the outer parentheses.
    std::string_view args(std::string_view line) const;
    // The line with its argument text replaced; bytes before "(" and from ")" on unchanged.
    std::string with_args(std::string_view line, std::string_view new_args) const;
};

// How a trailing comment is found walking backwards: `Fast` takes the nearest "/*", `Careful`
// the one that really opened the comment (they differ when a comment holds "/*").
enum class TrailingCommentMode : unsigned char { Fast, Careful };

std::optional<RecordHead> record_head(std::string_view line);
std::optional<RecordFrame> frame_with(std::string_view line, const RecordHead& head,
                                      TrailingCommentMode mode);
// The head, then the fast frame, then the careful one.
std::optional<RecordFrame> record_frame(std::string_view line);
// Just after the last byte before `end` that is neither blank nor in a trailing comment.
std::size_t trivia_back(std::string_view text, std::size_t end, TrailingCommentMode mode);
// "#", digits, then "=" after optional blanks and comments.
bool opens_record(std::string_view line);

} // namespace tessik::exporter::step_record_frame
