/*
 * Finds the parts of one STEP record line by scanning from both ends: forwards for the id, "=",
 * type name and opening parenthesis, backwards for the semicolon and closing parenthesis. The
 * argument text between them is not parsed. `record_frame` joins the two halves, feeding the head
 * to `frame_with` and trying a second way of reading trailing comments if the first fails. Results
 * are offsets, so they only make sense with the very line they came from. A line of another shape
 * yields nothing.
 */
#include "step_record_frame.hpp"

#include <algorithm>

#include "tessik/core/parser/lexical.hpp"

namespace tessik::exporter::step_record_frame {

namespace {

constexpr bool is_blank(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_name_byte(unsigned char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Past blanks and comments from `pos`; nothing when a comment never closes.
std::optional<std::size_t> skip_trivia(std::string_view text, std::size_t pos) {
    // May return `text.size()` when only blanks and comments remain, so callers check the bound
    // before reading the byte. A "/" without a "*" after it ends the skip.
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (is_blank(c)) {
            ++pos;
        } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            auto end = core::parser::lexical::skip_step_comment(text, pos);
            if (!end) return std::nullopt;
            pos = *end;
        } else {
            break;
        }
    }
    return pos;
}

// "#" and digits at `pos`, then "=" after trivia: the offset of the "=".
std::optional<std::size_t> id_then_equals(std::string_view line, std::size_t pos) {
    if (pos >= line.size() || line[pos] != '#') return std::nullopt;
    std::size_t i = pos + 1;
    while (i < line.size() && is_digit(static_cast<unsigned char>(line[i]))) ++i;
    // At least one digit is needed, so "#=" is refused, and so is a line that ends right after the
    // digits.
    if (i == pos + 1 || i >= line.size()) return std::nullopt;
    auto eq = skip_trivia(line, i);
    if (!eq || *eq >= line.size() || line[*eq] != '=') return std::nullopt;
    return eq;
}

} // namespace

std::string_view RecordFrame::args(std::string_view line) const {
    // `frame_with` only builds frames with `close_paren` past `open_paren`, so the length cannot
    // wrap. In "#1=A(1,2);" the parentheses are at 4 and 8, which gives 3 bytes from offset 5:
    // "1,2".
    return line.substr(open_paren + 1, close_paren - open_paren - 1);
}

std::string RecordFrame::with_args(std::string_view line, std::string_view new_args) const {
    std::string out;
    out.reserve(open_paren + 1 + new_args.size() + (line.size() - close_paren));
    out.append(line.substr(0, open_paren + 1));
    out.append(new_args);
    out.append(line.substr(close_paren));
    return out;
}

std::optional<RecordHead> record_head(std::string_view line) {
    auto start = skip_trivia(line, 0);
    if (!start) return std::nullopt;
    auto eq = id_then_equals(line, *start);
    if (!eq) return std::nullopt;
    RecordHead head;
    head.eq_at = *eq;
    auto name = skip_trivia(line, *eq + 1);
    if (!name) return std::nullopt;
    std::size_t i = *name;
    while (i < line.size() && is_name_byte(static_cast<unsigned char>(line[i]))) ++i;
    // A type name is required, so a complex instance such as "#1=(A()B());" has no head.
    if (i == *name) return std::nullopt;
    head.name_start = *name;
    head.name_end = i;
    auto open = skip_trivia(line, i);
    if (!open || *open >= line.size() || line[*open] != '(') return std::nullopt;
    head.open_paren = *open;
    return head;
}

std::size_t trivia_back(std::string_view text, std::size_t end, TrailingCommentMode mode) {
    end = std::min(end, text.size());
    while (end > 0) {
        if (is_blank(static_cast<unsigned char>(text[end - 1]))) {
            --end;
            continue;
        }
        if (end < 4 || text[end - 2] != '*' || text[end - 1] != '/') return end;
        std::size_t start = 0;
        if (mode == TrailingCommentMode::Fast) {
            const std::size_t open = text.rfind("/*", end - 4);
            if (open == std::string_view::npos) return end;
            start = open;
        } else {
            // The end of the comment before this one bounds where this one can have opened.
            const std::size_t prev = text.rfind("*/", end - 4);
            const std::size_t from = prev == std::string_view::npos ? 0 : prev + 2;
            if (from > end - 2 || end - 2 - from < 2) return end;
            const std::size_t open = text.find("/*", from);
            if (open == std::string_view::npos || open > end - 4) return end;
            start = open;
        }
        end = start;
    }
    return 0;
}

std::optional<RecordFrame> frame_with(std::string_view line, const RecordHead& head,
                                      TrailingCommentMode mode) {
    const std::size_t end = trivia_back(line, line.size(), mode);
    if (end == 0 || line[end - 1] != ';') return std::nullopt;
    const std::size_t semicolon = end - 1;
    const std::size_t end2 = trivia_back(line, semicolon, mode);
    if (end2 == 0 || line[end2 - 1] != ')' || end2 - 1 <= head.open_paren) return std::nullopt;
    const std::size_t close_paren = end2 - 1;
    // Reads forwards again to confirm the backward finds: only blanks and comments may lie between
    // ")" and ";", and between ";" and the line's end.
    auto to_semicolon = skip_trivia(line, close_paren + 1);
    if (!to_semicolon || *to_semicolon != semicolon) return std::nullopt;
    auto to_end = skip_trivia(line, semicolon + 1);
    if (!to_end || *to_end != line.size()) return std::nullopt;
    return RecordFrame{head.eq_at,      head.name_start, head.name_end,
                       head.open_paren, close_paren,     semicolon};
}

std::optional<RecordFrame> record_frame(std::string_view line) {
    auto head = record_head(line);
    if (!head) return std::nullopt;
    if (auto frame = frame_with(line, *head, TrailingCommentMode::Fast)) return frame;
    return frame_with(line, *head, TrailingCommentMode::Careful);
}

bool opens_record(std::string_view line) {
    auto start = skip_trivia(line, 0);
    return start && id_then_equals(line, *start).has_value();
}

} // namespace tessik::exporter::step_record_frame
