/*
 * Scans the raw text of STEP records by character position to find a name or ids, without turning
 * the whole record into values. quoted_third finds the keyword and lets third_string walk to the
 * argument, while property_ids_in_set cuts out the final list and hands it to hash_ids. Text that
 * does not fit the expected shape gives nullopt or an empty vector, with no reason attached.
 */
#include "step_log/readers.hpp"

#include <limits>

#include "step_log/extract.hpp"
#include "step_record_frame.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::exporter::step_log::readers {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t skip_blanks_and_comments(std::string_view t, std::size_t i) {
    while (i < t.size()) {
        if (is_ascii_blank(t[i])) {
            ++i;
        } else if (t.substr(i, 2) == "/*") {
            const std::size_t close = t.find("*/", i + 2);
            if (close == std::string_view::npos) return i;
            i = close + 2;
        } else {
            break;
        }
    }
    return i;
}

// The name at a match of the keyword whose "(" is at `open`, when it is a string.
std::optional<std::string> third_string(std::string_view line, std::size_t open) {
    std::size_t i = open + 1;
    int commas = 0;
    int nesting = 0;
    // Ends just past the second comma outside nested parentheses. In ('g',#2,'Wall') that is the
    // quote of 'Wall'; commas inside strings, comments and nested lists do not count.
    while (i < line.size() && commas < 2) {
        const char c = line[i];
        if (c == '\'') {
            const auto end = extract::string_end(line, i);
            if (!end) return std::nullopt;
            i = *end + 1;
            continue;
        }
        if (c == '/' && line.substr(i, 2) == "/*") {
            const std::size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 2;
            continue;
        }
        if (c == '(')
            ++nesting;
        else if (c == ')') {
            if (nesting == 0) return std::nullopt; // the record ends before its third argument
            --nesting;
        } else if (c == ',' && nesting == 0) {
            ++commas;
        }
        ++i;
    }
    if (commas < 2) return std::nullopt;
    i = skip_blanks_and_comments(line, i);
    if (i >= line.size() || line[i] != '\'') return std::nullopt;
    const auto end = extract::string_end(line, i);
    if (!end) return std::nullopt;
    auto decoded = core::step_encoding::decode_step_literal(line.substr(i, *end + 1 - i));
    if (!decoded) return std::nullopt;
    return std::move(*decoded).into_string();
}

} // namespace

std::optional<std::string> quoted_third(std::string_view line, std::string_view keyword) {
    if (keyword.empty()) return std::nullopt;
    // Upper-casing touches ASCII letters only and keeps the length, so a position found in the
    // copy also holds in `line`, from which the name is read in its own case.
    std::string upper(line);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::size_t from = 0;
    while (true) {
        const std::size_t at = upper.find(keyword, from);
        if (at == std::string::npos) return std::nullopt;
        std::size_t i = at + keyword.size();
        while (i < line.size() && is_ascii_blank(line[i])) ++i;
        if (i < line.size() && line[i] == '(') {
            if (auto name = third_string(line, i)) return name;
        }
        // A match without a readable third string does not end the search; the next try starts one
        // character further on.
        from = at + 1;
    }
}

std::vector<std::uint32_t> property_ids_in_set(std::string_view line) {
    const auto frame = step_record_frame::record_frame(line);
    if (!frame || frame->close_paren == 0) return {};
    std::size_t end = frame->close_paren; // the record's closing ")"
    while (end > 0 && is_ascii_blank(line[end - 1])) --end;
    if (end == 0 || line[end - 1] != ')') return {};
    const std::size_t last_close = end - 1;
    const std::size_t before = line.rfind(')', last_close == 0 ? 0 : last_close - 1);
    const std::size_t start =
        (before == std::string_view::npos || last_close == 0) ? 0 : before + 1;
    // For "...,$,(#7,#8));" `last_close` is the ")" just before the record's own, so the window
    // ends in "(#7,#8" and hash_ids returns 7 and 8.
    const std::string_view window = line.substr(start, last_close - start);
    for (std::size_t i = 0; i < window.size(); ++i) {
        if (window[i] != '(') continue;
        std::size_t j = i + 1;
        while (j < window.size() && is_ascii_blank(window[j])) ++j;
        if (j + 1 < window.size() && window[j] == '#') return hash_ids(window.substr(j));
    }
    return {};
}

std::vector<std::uint32_t> hash_ids(std::string_view text) {
    std::vector<std::uint32_t> ids;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '#') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::uint64_t id = 0;
        bool fits = true;
        while (j < text.size() && is_digit(text[j])) {
            // Past 32 bits the remaining digits are only skipped: #4294967296 adds nothing, and
            // the 64-bit sum cannot overflow however long the number is.
            if (fits) {
                id = id * 10 + static_cast<std::uint64_t>(text[j] - '0');
                if (id > std::numeric_limits<std::uint32_t>::max()) fits = false;
            }
            ++j;
        }
        if (j > i + 1 && fits) ids.push_back(static_cast<std::uint32_t>(id));
        i = j;
    }
    return ids;
}

std::vector<std::uint32_t> authored_entity_refs(std::string_view text) {
    const std::string_view t = extract::trim_blanks(text);
    if (t.size() < 2 || t.front() != '#') return {};
    const std::string_view digits = t.substr(1);
    // Ten digits are enough for every 32-bit id and keep the sum well within 64 bits. "#0" passes,
    // while "#07" is refused for its leading zero.
    if (digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return {};
    std::uint64_t id = 0;
    for (char c : digits) {
        if (!is_digit(c)) return {};
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > std::numeric_limits<std::uint32_t>::max()) return {};
    return {static_cast<std::uint32_t>(id)};
}

} // namespace tessik::exporter::step_log::readers
