/*
 * Reads text that must be one reference and nothing else, such as " #12 ", into its id. `read`
 * moves a position forward over blanks, "#", digits and trailing blanks, and gives nothing as soon
 * as a step fails; its rules decide whether comments and a plus sign are accepted.
 */
#include "schema_reference.hpp"

namespace tessik::exporter::schema_reference {

namespace {

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::optional<std::size_t> skip_trivia(std::string_view text, std::size_t pos, bool comments) {
    while (pos < text.size()) {
        if (is_blank(text[pos])) {
            ++pos;
        } else if (comments && text.substr(pos, 2) == "/*") {
            std::size_t close = text.find("*/", pos + 2);
            if (close == std::string_view::npos) return std::nullopt;
            pos = close + 2;
        } else {
            break;
        }
    }
    return pos;
}

std::optional<std::uint32_t> read(std::string_view text, Rules rules) {
    std::optional<std::size_t> pos = skip_trivia(text, 0, rules.comments);
    if (!pos || *pos >= text.size() || text[*pos] != '#') return std::nullopt;
    std::size_t p = *pos + 1;
    while (p < text.size() && is_blank(text[p])) ++p;
    if (rules.plus_sign && p < text.size() && text[p] == '+') ++p;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, ++digits) {
        value = value * 10 + static_cast<std::uint64_t>(text[p] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is: 4294967295 passes, 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    std::optional<std::size_t> end = skip_trivia(text, p, rules.comments);
    // Anything left after the digits, as in "#12,#13", rejects the whole text.
    if (!end || *end != text.size()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace tessik::exporter::schema_reference
