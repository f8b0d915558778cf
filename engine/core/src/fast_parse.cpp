/*
 * Reads coordinate and index lists straight from STEP record text in one forward pass, without
 * building a tree. A coordinate list can be cut out of its record first and the view passed to a
 * coordinate parser, which flattens the numbers into one vector; index lists become 0-based
 * triples. Each reader is all or nothing: malformed text gives an empty optional, not a partial
 * result. The span cut from a record points into the record's own bytes, so those must outlive it.
 */
#include "tessik/core/fast_parse.hpp"

#include <cstring>
#include <limits>

#include "parser/step_skip.hpp"
#include "step_number_scan.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::fast_parse {

namespace {

using parser::detail::skip_blanks_and_comments;

// The coordinate list grammar: `depth` counts open lists, `value_ended` is set right after a
// number or ")", `comma_waits` right after a ",". With `Comments` false the input holds no "/".
template <class T, bool Comments>
std::optional<std::vector<T>> parse_list(std::string_view list) {
    const char* p = list.data();
    const std::size_t n = list.size();
    std::vector<T> out;
    // A guess at one number per eight bytes; a wrong guess costs only memory or a regrowth.
    out.reserve(n / 8);
    std::size_t depth = 0;
    bool value_ended = false;
    bool comma_waits = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (parser::is_step_blank(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        switch (c) {
        case '/': {
            if (!Comments || i + 1 >= n || p[i + 1] != '*') return std::nullopt;
            auto end = parser::lexical::skip_step_comment(list, i);
            if (!end) return std::nullopt;
            i = *end;
            continue;
        }
        case '(':
            if (value_ended) return std::nullopt;
            ++depth;
            value_ended = comma_waits = false;
            ++i;
            continue;
        case ')':
            // Rejects "(1.,)" and a stray ")", yet lets "()" through.
            if (comma_waits || depth == 0) return std::nullopt;
            --depth;
            value_ended = true;
            ++i;
            continue;
        case ',':
            if (!value_ended) return std::nullopt;
            comma_waits = true;
            value_ended = false;
            ++i;
            continue;
        default: {
            if (value_ended) return std::nullopt;
            auto number = detail::read_step_literal<T>(p, n, i);
            if (!number) return std::nullopt;
            // Nesting is checked but not kept: "((1.,2.),(3.,4.))" gives 1, 2, 3, 4, and nothing
            // here requires groups of three.
            out.push_back(number->first);
            i = number->second;
            value_ended = true;
            comma_waits = false;
            continue;
        }
        }
    }
    if (comma_waits || depth != 0) return std::nullopt;
    return out;
}

// An absent position and one at the end both count as no byte, so a true result makes indexing
// with `*at` valid.
bool at_byte(std::string_view b, std::optional<std::size_t> at) { return at && *at < b.size(); }

// Converts a 1-based index to 0-based, with the marker for 0 and values above 32 bits.
std::uint32_t zero_based(std::uint64_t n) {
    // 1 gives 0 and 4294967295 gives 4294967294, while 0 and 4294967296 give the marker.
    if (n >= 1 && n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n - 1);
    return INVALID_INDEX;
}

} // namespace

std::optional<std::vector<float>> coordinates::try_parse_coordinates_direct(std::string_view list) {
    // The parser without comment support rejects any "/", so one scan for that byte decides which
    // of the two must run.
    if (std::memchr(list.data(), '/', list.size())) return comments::parse_coordinates(list);
    return parse_list<float, false>(list);
}

std::optional<std::vector<float>> comments::parse_coordinates(std::string_view list) {
    return parse_list<float, true>(list);
}

std::optional<std::vector<double>> comments::parse_coordinates_f64(std::string_view list) {
    return parse_list<double, true>(list);
}

// Every face adds exactly three entries, so face k starts at 3k even after one that is not a
// triangle: "((1,2,3),(4,5))" gives 0, 1, 2 and three markers. "()" gives an empty vector.
std::optional<std::vector<std::uint32_t>> indices::read_coord_index(std::string_view a) {
    const std::size_t n = a.size();
    auto at = skip_blanks_and_comments(a, 0);
    if (!at_byte(a, at) || a[*at] != '(') return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(n / 4);
    at = skip_blanks_and_comments(a, *at + 1);
    if (!at_byte(a, at)) return std::nullopt;
    if (a[*at] != ')') {
        for (;;) {
            if (a[*at] != '(') return std::nullopt;
            at = skip_blanks_and_comments(a, *at + 1);
            if (!at_byte(a, at)) return std::nullopt;
            std::uint32_t face[3];
            std::size_t count = 0;
            if (a[*at] != ')') {
                for (;;) {
                    std::size_t i = *at;
                    if (!detail::is_digit_byte(a[i])) return std::nullopt;
                    constexpr std::uint64_t LIMIT = std::numeric_limits<std::int64_t>::max();
                    std::uint64_t v = 0;
                    for (; i < n && detail::is_digit_byte(a[i]); ++i) {
                        const unsigned d = static_cast<unsigned>(a[i] - '0');
                        // Tested before multiplying, so `v` cannot wrap: 922337203685477580
                        // followed by 7 reaches the limit exactly, followed by 8 it is rejected.
                        if (v > (LIMIT - d) / 10) return std::nullopt;
                        v = v * 10 + d;
                    }
                    // Further indices are parsed and counted but not stored, since the array holds
                    // three.
                    if (count < 3) face[count] = zero_based(v);
                    ++count;
                    // Only blanks, comments, "," or ")" may follow an integer.
                    at = skip_blanks_and_comments(a, i);
                    if (!at_byte(a, at)) return std::nullopt;
                    if (a[*at] == ')') break;
                    if (a[*at] != ',') return std::nullopt;
                    at = skip_blanks_and_comments(a, *at + 1);
                    if (!at_byte(a, at)) return std::nullopt;
                }
            }
            if (count == 3) {
                out.insert(out.end(), face, face + 3);
            } else {
                out.insert(out.end(), 3, INVALID_INDEX);
            }
            at = skip_blanks_and_comments(a, *at + 1);
            if (!at_byte(a, at)) return std::nullopt;
            if (a[*at] == ')') break;
            if (a[*at] != ',') return std::nullopt;
            at = skip_blanks_and_comments(a, *at + 1);
            if (!at_byte(a, at)) return std::nullopt;
        }
    }
    at = skip_blanks_and_comments(a, *at + 1);
    // Nothing but blanks and comments may follow the closing parenthesis.
    if (!at || *at != n) return std::nullopt;
    return out;
}

std::optional<std::string_view> coordinate_list_span(std::string_view record) {
    const std::size_t n = record.size();
    const char* p = record.data();
    std::size_t i = 0;
    // The "(" of the attribute list: the first one outside comments.
    for (;;) {
        while (i < n && p[i] != '(' && p[i] != '/') ++i;
        if (i >= n) return std::nullopt;
        if (p[i] == '(') break;
        if (i + 1 < n && p[i + 1] == '*') {
            auto end = parser::lexical::skip_step_comment(record, i);
            if (!end) return std::nullopt;
            i = *end;
        } else {
            ++i;
        }
    }
    if (i + 1 >= n) return std::nullopt;
    auto at = skip_blanks_and_comments(record, i + 1);
    if (!at_byte(record, at) || p[*at] != '(') return std::nullopt;
    const std::size_t first = *at;
    // The list's own "(" is already counted, so its matching ")" brings the depth to 0.
    std::size_t depth = 1;
    i = first + 1;
    while (i < n) {
        // Jump to the next "(", ")" or "/".
        while (i < n && p[i] != '(' && p[i] != ')' && p[i] != '/') ++i;
        if (i >= n) return std::nullopt;
        if (p[i] == '(') {
            ++depth;
            ++i;
        } else if (p[i] == ')') {
            if (--depth == 0) return record.substr(first, i + 1 - first);
            ++i;
        } else if (i + 1 < n && p[i + 1] == '*') {
            auto end = parser::lexical::skip_step_comment(record, i);
            if (!end) return std::nullopt;
            i = *end;
        } else {
            // A "/" that opens no comment is passed over here and left for the list parser to
            // reject.
            ++i;
        }
    }
    // Reached when the record ends with the list still open.
    return std::nullopt;
}

} // namespace tessik::core::fast_parse
