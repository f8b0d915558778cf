/*
 * Decides whether text is a well-formed STEP value and cuts attribute text into checked slots,
 * without building any values. is_step_value runs a recursive descent: whole_text calls value,
 * which picks a reader by the first byte, and list calls value again for its members. The readers
 * share the cursor i_ and give up at the first mismatch without restoring it, so a checker serves
 * a single call. split_step_slots first finds the top-level commas, then passes each non-blank
 * slot to is_step_value.
 */
#include "tessik/core/parser/slots.hpp"

#include <cstring>

#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/numeric_literal.hpp"

namespace tessik::core::parser::slots {

namespace {

constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// One pass over a candidate value; `i` only moves forward and never passes the end.
class ValueChecker {
public:
    explicit ValueChecker(std::string_view text) : t_(text) {}

    bool whole_text() {
        if (!skip_blanks_and_comments()) return false;
        // Exactly one value is required: empty text fails here, and "1 2" fails below because "2"
        // is left over.
        if (at_end() || !value(0)) return false;
        return skip_blanks_and_comments() && at_end();
    }

private:
    bool at_end() const { return i_ >= t_.size(); }
    // Gives 0 past the end, as a NUL byte in the text would too, so at_end() is what tells the two
    // apart.
    unsigned char peek(std::size_t ahead = 0) const {
        return i_ + ahead < t_.size() ? static_cast<unsigned char>(t_[i_ + ahead]) : 0;
    }

    // False on an unterminated comment.
    bool skip_blanks_and_comments() {
        while (!at_end()) {
            if (is_step_blank(peek())) {
                ++i_;
            } else if (peek() == '/' && peek(1) == '*') {
                auto end = lexical::skip_step_comment(t_, i_);
                if (!end) return false;
                i_ = *end;
            } else {
                break;
            }
        }
        return true;
    }

    // Expects the cursor on the value's first byte, blanks already skipped. level is the number of
    // lists around the value.
    bool value(unsigned level) {
        const unsigned char c = peek();
        switch (c) {
        case '$':
        case '*':
            ++i_;
            return true;
        case '#':
            return reference();
        case '\'': {
            auto end = lexical::find_string_end(t_, i_);
            if (!end) return false;
            i_ = *end + 1;
            return true;
        }
        case '"':
            return binary();
        case '(':
            return list(level);
        case '.':
            // A point opens both ".5" and ".T.", so the byte after it decides.
            if (is_digit(peek(1))) return number();
            return enumeration();
        default:
            break;
        }
        if (c == '+' || c == '-' || is_digit(c)) return number();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            while (is_ascii_word_byte(peek()) && !at_end()) ++i_;
            if (!skip_blanks_and_comments()) return false;
            // A bare word is no value; it needs a parenthesised list. The word itself adds no
            // nesting, so "A(B(1))" counts two levels.
            return peek() == '(' && list(level);
        }
        return false;
    }

    bool reference() {
        ++i_;
        const std::size_t start = i_;
        std::uint64_t v = 0;
        while (!at_end() && is_digit(peek())) {
            // v stops growing once it exceeds 32 bits, so a long digit run cannot wrap round to a
            // small id. The digits are still consumed: "#4294967295" passes and "#4294967296" does
            // not.
            if (v <= 0xFFFFFFFFu) v = v * 10 + (peek() - '0');
            ++i_;
        }
        return i_ > start && v <= 0xFFFFFFFFu;
    }

    bool binary() {
        const void* q = std::memchr(t_.data() + i_ + 1, '"', t_.size() - i_ - 1);
        if (!q) return false;
        const auto close = static_cast<std::size_t>(static_cast<const char*>(q) - t_.data());
        const std::string_view content = t_.substr(i_ + 1, close - i_ - 1);
        // The first digit must be 0 to 3 and the others hexadecimal, so "1F" passes between the
        // quotes while "4F" and empty content fail.
        if (content.empty() || content.front() < '0' || content.front() > '3') return false;
        for (std::size_t k = 1; k < content.size(); ++k)
            if (!is_hex(static_cast<unsigned char>(content[k]))) return false;
        i_ = close + 1;
        return true;
    }

    bool enumeration() {
        ++i_;
        const std::size_t start = i_;
        while (!at_end() && is_ascii_word_byte(peek())) ++i_;
        if (i_ == start || peek() != '.' || at_end()) return false;
        ++i_;
        return true;
    }

    bool number() {
        const std::string_view rest = t_.substr(i_);
        auto shape = numeric_literal::scan_step_literal(rest);
        if (!shape) return false;
        // Up to 18 digits always fit in 64 bits, since the largest signed value has 19. Only
        // longer integers need the exact test, which gets the digits without their sign; reals are
        // not range-checked here.
        if (!shape->is_real && shape->integer_digits > 18 &&
            !numeric_literal::integer_fits_i64(
                rest.substr(shape->has_sign ? 1 : 0, shape->integer_digits), shape->negative))
            return false;
        i_ += shape->length;
        return true;
    }

    bool list(unsigned level) {
        // Bounds the recursion between value and list, so deeply nested input is refused before it
        // can exhaust the stack.
        if (level + 1 > MAX_VALUE_NESTING) return false;
        ++i_; // "("
        if (!skip_blanks_and_comments()) return false;
        if (peek() == ')' && !at_end()) {
            ++i_;
            return true;
        }
        while (true) {
            // After a comma another value is required, so "(1,)" fails here on ")", though "()"
            // was accepted above.
            if (at_end() || !value(level + 1)) return false;
            if (!skip_blanks_and_comments() || at_end()) return false;
            if (peek() == ')') {
                ++i_;
                return true;
            }
            if (peek() != ',') return false;
            ++i_;
            if (!skip_blanks_and_comments()) return false;
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

bool is_blank_text(std::string_view text) {
    for (char c : text)
        if (!is_step_blank(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

bool is_step_value(std::string_view text) {
    return ValueChecker(text).whole_text();
}

// Blank text gives an empty vector and malformed text nullopt. Slots are untrimmed views into
// text, so " 1 ,,$" gives " 1 ", "" and "$".
std::optional<std::vector<std::string_view>> split_step_slots(std::string_view text) {
    std::vector<std::string_view> slots;
    if (is_blank_text(text)) return slots;
    const std::size_t n = text.size();
    std::size_t depth = 0, start = 0, i = 0;
    while (i < n) {
        const char c = text[i];
        // Strings, binaries and comments are stepped over whole, so that commas and parentheses
        // inside them neither split a slot nor change the depth.
        if (c == '"') {
            const void* q = std::memchr(text.data() + i + 1, '"', n - i - 1);
            if (!q) return std::nullopt;
            i = static_cast<std::size_t>(static_cast<const char*>(q) - text.data()) + 1;
        } else if (c == '\'') {
            auto end = lexical::find_string_end(text, i);
            if (!end) return std::nullopt;
            i = *end + 1;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            auto end = lexical::skip_step_comment(text, i);
            if (!end) return std::nullopt;
            i = *end;
        } else {
            if (c == '(') ++depth;
            if (c == ')') {
                // Refusing an unmatched ")" here also keeps the unsigned depth from wrapping.
                if (depth == 0) return std::nullopt;
                --depth;
            }
            if (c == ',' && depth == 0) {
                slots.push_back(text.substr(start, i - start));
                start = i + 1;
            }
            ++i;
        }
    }
    if (depth != 0) return std::nullopt;
    // The last slot has no comma after it and is added here, even when empty: "1," gives two
    // slots.
    slots.push_back(text.substr(start));
    // The scan above only balanced the delimiters; the contents are checked here, and one bad slot
    // rejects the whole text.
    for (std::string_view slot : slots)
        if (!is_blank_text(slot) && !is_step_value(slot)) return std::nullopt;
    return slots;
}

} // namespace tessik::core::parser::slots
