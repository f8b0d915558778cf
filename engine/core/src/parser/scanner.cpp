#include "tessik/core/parser/scanner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "express_id.hpp"
#include "parser/byte_search.hpp"
#include "parser/step_skip.hpp"
#include "tessik/core/parser/lexical.hpp"

namespace tessik::core::parser {

namespace {

constexpr std::size_t HEADER_LIMIT = 262144;
constexpr std::string_view UNKNOWN_KEYWORD = "UNKNOWN";

using byte_search::closes_with_paren;
using byte_search::digits_in_word;
using byte_search::digits_value;
using byte_search::is_ascii_letter;
using byte_search::is_digit;
using byte_search::quoted_run_stop;

using detail::skip_blanks_and_comments;

// Bytes that end a keyword: blanks, '(' and '/' (a '/' ends it only before '*').
constexpr auto KEYWORD_END = [] {
    std::array<bool, 256> t{};
    for (int c = 9; c <= 13; ++c) t[c] = true;
    t[' '] = t['('] = t['/'] = true;
    return t;
}();

// The express id after a '#': up to eight digits are read eight bytes at a time without a
// loop; longer ids (and ids near the end of the bytes) take the checked reader.
inline express_id::ExpressIdPrefix read_id(std::string_view bytes, std::size_t at) {
    if (bytes.size() - at >= 9) {
        std::uint64_t x;
        std::memcpy(&x, bytes.data() + at, 8);
        const unsigned count = digits_in_word(x);
        if (count == 0) return {};
        if (count < 8 || !is_digit(static_cast<unsigned char>(bytes[at + 8])))
            return {count, true, digits_value(x, count)};
    }
    return express_id::parse_express_id_prefix(bytes.substr(at));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

} // namespace

std::size_t scanner_header::data_section_start(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, std::min(bytes.size(), HEADER_LIMIT));
    auto match = header::scan::find_keyword_then(head, "DATA",
                                                 static_cast<int>(header::scan::Follower::Either));
    if (!match) return 0;
    if (head[match->follower] == ';') return match->follower + 1;
    auto close = header::scan::close_paren(head, match->follower);
    if (!close) return 0;
    auto next = skip_blanks_and_comments(head, *close + 1);
    if (!next || *next >= head.size() || head[*next] != ';') return 0;
    return *next + 1;
}

record_strings::StringEnd record_strings::string_parameter_end(const char* bytes,
                                                               std::size_t length, std::size_t q) {
    if (q + 1 >= length) return StringEnd::NotAnEnd;
    const char next = bytes[q + 1];
    if (next == ',' || next == ')') return StringEnd::Ends;
    std::size_t j = q + 1;
    while (j < length && (bytes[j] == '\r' || bytes[j] == '\n')) ++j;
    if (j > q + 1 && j < length && bytes[j] == '\'') return StringEnd::Ends;
    auto after = skip_blanks_and_comments(std::string_view(bytes, length), q + 1);
    if (!after) return StringEnd::Unterminated;
    if (*after >= length) return StringEnd::NotAnEnd;
    const char c = bytes[*after];
    return (c == ',' || c == ')') ? StringEnd::Ends : StringEnd::NotAnEnd;
}

std::size_t record_strings::resync_at_record_start(const char* bytes, std::size_t length,
                                                   std::size_t from) {
    std::size_t i = std::min(from, length);
    while (i < length) {
        const std::size_t hit = byte_search::find_first_of3(bytes, i, length, '\n', '\r', ';');
        if (hit >= length) return length;
        std::size_t j = hit + 1;
        if (bytes[hit] == ';') {
            // The same blank set as every other reader: a vertical tab or form feed between
            // records must not hide the record that follows.
            while (j < length && is_step_blank(static_cast<unsigned char>(bytes[j]))) ++j;
        } else {
            while (j < length && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
        }
        if (j < length && bytes[j] == '#') {
            std::size_t k = j + 1;
            while (k < length && is_digit(static_cast<unsigned char>(bytes[k]))) ++k;
            if (k > j + 1) {
                while (k < length && (bytes[k] == ' ' || bytes[k] == '\t')) ++k;
                if (k < length && bytes[k] == '=') return j;
            }
        }
        i = hit + 1;
    }
    return length;
}

lexical::CloseResult lexical::close_step_record(std::string_view v) {
    const std::size_t n = v.size();
    const char* b = v.data();
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = b[i];
        switch (c) {
        case '(':
            ++depth;
            ++i;
            break;
        case ')':
            if (depth == 0) return {CloseOutcome::Undecided, 0};
            if (--depth == 0) return {CloseOutcome::Closed, i + 1};
            ++i;
            break;
        case '=':
            return {CloseOutcome::Undecided, 0};
        case '/':
            if (i + 1 < n && b[i + 1] == '*') {
                auto end = skip_step_comment(v, i);
                if (!end) return {CloseOutcome::Unterminated, 0};
                i = *end;
            } else {
                ++i;
            }
            break;
        case '\'': {
            auto q = find_string_end(v, i);
            if (!q) return {CloseOutcome::Unterminated, 0};
            switch (record_strings::string_parameter_end(b, n, *q)) {
            case record_strings::StringEnd::Ends:
                i = *q + 1;
                break;
            case record_strings::StringEnd::NotAnEnd:
                return {CloseOutcome::Undecided, 0};
            case record_strings::StringEnd::Unterminated:
                return {CloseOutcome::Unterminated, 0};
            }
            break;
        }
        default:
            ++i;
            break;
        }
    }
    return {CloseOutcome::Undecided, 0};
}

EntityScanner::EntityScanner(std::string_view bytes)
    : bytes_(bytes), pos_(scanner_header::data_section_start(bytes)) {
    classes_.classify = byte_search::active_classifier();
}

EntityScanner::EntityScanner(std::string_view bytes, std::size_t start)
    : bytes_(bytes), pos_(std::min(start, bytes.size())) {
    classes_.classify = byte_search::active_classifier();
}

void EntityScanner::mark_malformed(std::size_t offset) {
    if (malformed_starts_.last() != offset) malformed_starts_.push_back(offset);
}

std::optional<std::size_t> EntityScanner::refresh_slash(std::size_t from) {
    const std::size_t n = bytes_.size();
    if (from < slash_from_ && slash_from_ <= next_slash_) {
        // Backward move with a valid cache: only the gap in front of the old origin is new.
        const std::size_t hit = byte_search::find_byte(bytes_.data(), from, slash_from_, '/');
        if (hit < slash_from_) next_slash_ = hit;
    } else {
        next_slash_ = byte_search::find_byte(bytes_.data(), from, n, '/');
    }
    slash_from_ = from;
    if (next_slash_ >= n) return std::nullopt;
    return next_slash_;
}

std::optional<ScannedEntity> EntityScanner::next_entity_general() {
    const char* b = bytes_.data();
    const std::size_t n = bytes_.size();
    const auto byte = [b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    // Every search of a record runs over the same few classified blocks.
    const auto next_of = [this, b, n](byte_search::ByteClass cls, std::size_t from,
                                      std::size_t to) {
        return byte_search::next_of_class(classes_, b, n, cls, from, to);
    };

    // The end of the keyword from `k`, searched up to `to`; `high` tells whether a byte of 128
    // or more came before it.
    const auto keyword_end = [&next_of, b, byte](std::size_t k, std::size_t to, bool& high) {
        high = false;
        for (;;) {
            k = next_of(byte_search::KEYWORD_STOP, k, to);
            if (k >= to) return to;
            const unsigned char c = byte(k);
            // Nearly every keyword ends at its record's "(".
            if (c == '(') return k;
            if (c >= 128) {
                high = true;
            } else if (KEYWORD_END[c] && (c != '/' || (k + 1 < to && b[k + 1] == '*'))) {
                return k;
            }
            ++k;
        }
    };

    for (;;) {
        // Top level: the next record head or comment between records.
        // Records mostly follow each other on consecutive lines.
        std::size_t g;
        if (pos_ + 1 < n && b[pos_] == '\n' && b[pos_ + 1] == '#') [[likely]] {
            g = pos_ + 1;
        } else if (pos_ + 2 < n && b[pos_] == '\r' && b[pos_ + 1] == '\n' && b[pos_ + 2] == '#') {
            g = pos_ + 2;
        } else {
            // Anything else between records is rare: a plain search, with no class for it.
            g = byte_search::find_first_of3(b, pos_, n, '#', '/', '/');
        }
        if (g >= n) return std::nullopt;
        if (b[g] == '/') {
            if (g + 1 >= n || b[g + 1] != '*') {
                pos_ = g + 1;
                continue;
            }
            auto end = lexical::skip_step_comment(bytes_, g);
            if (!end) {
                mark_malformed(g);
                return std::nullopt;
            }
            pos_ = *end;
            continue;
        }

        if (g >= stop_) {
            pos_ = g;
            paused_ = true;
            return std::nullopt;
        }
        // Record head: '#', digits, '=', then a keyword start.
        if (g + 1 >= n || !is_digit(byte(g + 1))) {
            pos_ = g + 1;
            continue;
        }
        // The head's '=' is nearly always the first body stop after the '#', and the stop after
        // it the first one of the body: both come from one window, so the search of the body
        // need not wait for the id digits. They are only used when the head reads the same.
        byte_search::cover_window(classes_, b, n, g);
        const std::uint64_t head_stops =
            byte_search::class_window(classes_, byte_search::BODY_STOP, g);
        const std::size_t head_equals =
            head_stops != 0 ? g + static_cast<std::size_t>(__builtin_ctzll(head_stops)) : n;
        const express_id::ExpressIdPrefix id = read_id(bytes_, g + 1);
        const std::size_t d = g + 1 + id.digits;
        const auto equals = skip_blanks_and_comments(bytes_, d);
        if (!equals || *equals >= n || b[*equals] != '=') {
            pos_ = d;
            continue;
        }
        const std::size_t eq = *equals;
        const auto start = skip_blanks_and_comments(bytes_, eq + 1);
        if (!start || *start >= n) {
            pos_ = d;
            continue;
        }
        const std::size_t k = *start;
        const unsigned char first = byte(k);
        if (!(is_ascii_letter(first) || first == '!' || first == '(' || first >= 128)) {
            pos_ = d;
            continue;
        }

        // The keyword's end, found before the body so that every search of the record runs
        // forward through the classified blocks (a search behind the run classifies again).
        // Up to the end of the record it is the same end: the ';' is no keyword stop. An
        // end past the record is found again within it.
        bool high = false;
        std::size_t kend;
        byte_search::cover_window(classes_, b, n, k);
        const std::uint64_t keyword_stops =
            byte_search::class_window(classes_, byte_search::KEYWORD_STOP, k);
        if (keyword_stops != 0 &&
            b[k + static_cast<std::size_t>(__builtin_ctzll(keyword_stops))] == '(') {
            kend = k + static_cast<std::size_t>(__builtin_ctzll(keyword_stops));
        } else {
            kend = keyword_end(k, n, high);
        }
        const std::size_t o0 = eq + 1;

        // Record body: find the terminating ';' outside strings and comments. One search finds
        // the first quote, ';', '=' or '/' from o, which is the first of quote, ';' and '=' with
        // any earlier comment start looked at first.
        enum class Outcome { Accept, Resync, Close } outcome = Outcome::Close;
        std::size_t a = n;
        std::size_t resync_from = 0;
        std::size_t o = o0;
        bool t = false; // whether the last significant byte before a comment was ')'
        bool searching = true;

        // The plain run of the body, one classified block at a time: strings are stepped over
        // by the parity of the quotes, as long as each one ends with a quote followed directly
        // by ',' or ')'. The first ';', '=' or '/' outside strings, any backslash (\S\ may
        // make a quote a character) and any other string end stop the run; all but a ';' are
        // then left to the walk below, from just after the last string passed, which is where
        // the walk itself would stand at that point.
        // Records without strings need only the first stop.
        std::size_t first_stop;
        const std::uint64_t body_stops = head_stops & (head_stops - 1);
        if (eq == head_equals && body_stops != 0) [[likely]] {
            first_stop = g + static_cast<std::size_t>(__builtin_ctzll(body_stops));
        } else {
            first_stop = next_of(byte_search::BODY_STOP, o0, n);
        }
        const bool quoted = first_stop < n && b[first_stop] == '\'';
        if (first_stop < n && b[first_stop] == ';') {
            a = first_stop;
            if (closes_with_paren(b, o, a, false)) outcome = Outcome::Accept;
            searching = false;
        }
        if (quoted) {
            const std::size_t stop = quoted_run_stop(classes_, b, n, first_stop, o);
            if (stop < n && b[stop] == ';') {
                a = stop;
                if (closes_with_paren(b, o, a, false)) outcome = Outcome::Accept;
                searching = false;
            }
        }

        while (searching) {
            a = next_of(byte_search::BODY_STOP, o, n);
            if (a >= n) break;
            const char c = b[a];
            if (c == '/') {
                if (a + 1 >= n || b[a + 1] != '*') {
                    o = a + 1;
                    t = false;
                    continue;
                }
                t = closes_with_paren(b, o, a, t);
                const auto ce = lexical::skip_step_comment(bytes_, a);
                if (!ce) break;
                o = *ce;
                continue;
            }
            if (c == ';') {
                if (closes_with_paren(b, o, a, t)) outcome = Outcome::Accept;
                break;
            }
            if (c == '=') break;

            // A string opens at a: its end is the first quote that is neither doubled nor taken
            // by an escape, the escapes read left to right as the decoder reads them.
            std::size_t q = n;
            std::size_t hit = 0; // the first quote at or after `from`, once searched
            for (std::size_t from = a + 1; from < n;) {
                if (hit < from) hit = next_of(byte_search::QUOTE, from, n);
                if (hit >= n) break;
                if (const void* s = std::memchr(b + from, '\\', hit - from)) {
                    from = lexical::string_escape_end(
                        bytes_, static_cast<std::size_t>(static_cast<const char*>(s) - b));
                } else if (hit + 1 < n && b[hit + 1] == '\'') {
                    from = hit + 2;
                } else {
                    q = hit;
                    break;
                }
            }
            if (q >= n) break;
            // Most strings are followed directly by ',' or ')'.
            const char follower = q + 1 < n ? b[q + 1] : '\0';
            if (follower == ',' || follower == ')') {
                o = q + 1;
                t = false;
                continue;
            }
            switch (record_strings::string_parameter_end(b, n, q)) {
            case record_strings::StringEnd::Ends:
                o = q + 1;
                t = false;
                break;
            case record_strings::StringEnd::NotAnEnd:
                outcome = Outcome::Resync;
                resync_from = q + 1;
                searching = false;
                break;
            case record_strings::StringEnd::Unterminated:
                searching = false;
                break;
            }
        }

        if (outcome == Outcome::Resync) {
            mark_malformed(g);
            pos_ = record_strings::resync_at_record_start(b, n, resync_from);
            continue;
        }
        if (outcome == Outcome::Close) {
            mark_malformed(g);
            const auto r = lexical::close_step_record(bytes_.substr(o0));
            switch (r.outcome) {
            case lexical::CloseOutcome::Closed:
                pos_ = o0 + r.end;
                continue;
            case lexical::CloseOutcome::Undecided:
                pos_ = g + 1;
                continue;
            case lexical::CloseOutcome::Unterminated:
                return std::nullopt;
            }
        }

        const std::size_t e = a + 1;
        if (!id.fits) {
            oversized_starts_.push_back(g);
            pos_ = e;
            continue;
        }
        if (kend > e) kend = keyword_end(k, e, high);
        std::string_view keyword(b + k, kend - k);
        if (high && !is_valid_utf8(keyword)) keyword = UNKNOWN_KEYWORD;
        pos_ = e;
        return ScannedEntity{id.value, keyword, g, e};
    }
}

} // namespace tessik::core::parser
