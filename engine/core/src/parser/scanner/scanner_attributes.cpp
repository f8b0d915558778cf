/*
 * Walks the comma-separated items of a STEP list or record in place, handing out views into the
 * caller's text instead of copies. StepListItems keeps a cursor: of_list or of_record sets it just
 * past an opening "(", and each next() call moves it past one separator until finished leaves
 * OPEN. CLOSED means the matching ")" was reached and STOPPED that the text broke off first, so a
 * caller that needs a whole list checks finished after draining it. The split functions take text
 * without outer parentheses and still return what they found when a string or comment is unclosed.
 */
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

#include <array>

#include "parser/step_skip.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/numeric_literal.hpp"

namespace tessik::core::parser::scanner::scanner_attributes {

namespace {

// Bytes that end a run of ordinary item bytes: blanks, "'", "(", ")", "," and "/".
constexpr std::array<bool, 256> make_special_table() {
    std::array<bool, 256> t{};
    for (int b = 9; b <= 13; ++b) t[b] = true;
    t[' '] = true;
    t['\''] = true;
    t['('] = true;
    t[')'] = true;
    t[','] = true;
    t['/'] = true;
    return t;
}
// next() takes runs of bytes outside this table in bulk. A byte added here has to be a blank or
// get its own case in that switch, because whatever falls to the default is handled as a
// separator.
constexpr std::array<bool, 256> SPECIAL = make_special_table();

// The first and past-the-last significant (non-blank, non-comment) offsets of one item.
struct SignificantSpan {
    bool any = false;
    std::size_t start = 0;
    std::size_t end = 0;

    // Pieces must be marked from left to right: start stays at the first and end follows the
    // latest. Blanks and comments are not marked, so they drop off both ends but stay inside: in "
    // a b " the marks [1, 2) and [3, 4) give [1, 4).
    void mark(std::size_t first, std::size_t past) {
        if (!any) {
            start = first;
            any = true;
        }
        end = past;
    }
};

bool opens_comment(std::string_view b, std::size_t i) {
    return b[i] == '/' && i + 1 < b.size() && b[i + 1] == '*';
}

// The offset just past the first "(" outside comments, or none.
std::optional<std::size_t> after_first_paren(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (text[i] == '(') return i + 1;
        if (opens_comment(text, i)) {
            auto end = lexical::skip_step_comment(text, i);
            if (!end) return std::nullopt;
            i = *end;
            continue;
        }
        ++i;
    }
    return std::nullopt;
}

} // namespace

std::optional<StepListItems> StepListItems::of_list(std::string_view text) {
    auto at = detail::skip_blanks_and_comments(text, 0);
    if (!at || *at >= text.size() || text[*at] != '(') return std::nullopt;
    return StepListItems{text, *at + 1, OPEN, true};
}

// Whatever precedes the first "(" is passed over, so "#1=X(5,$)" starts at "5", whereas of_list
// insists on "(" as the first significant byte.
std::optional<StepListItems> StepListItems::of_record(std::string_view record) {
    auto at = after_first_paren(record);
    if (!at) return std::nullopt;
    return StepListItems{record, *at, OPEN, true};
}

// For "(7,,(1,2))" successive calls give "7", an empty view, "(1,2)" and then nullopt.
std::optional<std::string_view> StepListItems::next() {
    if (finished != OPEN) return std::nullopt;
    const std::size_t n = bytes.size();
    if (pos >= n) {
        finished = STOPPED;
        return std::nullopt;
    }
    const char* base = bytes.data();
    std::size_t depth = 0;
    SignificantSpan item;
    std::size_t i = pos;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!SPECIAL[c]) {
            std::size_t j = i + 1;
            while (j < n && !SPECIAL[static_cast<unsigned char>(bytes[j])]) ++j;
            item.mark(i, j);
            i = j;
            continue;
        }
        if (is_step_blank(c)) {
            ++i;
            continue;
        }
        switch (c) {
        case '/':
            if (opens_comment(bytes, i)) {
                auto end = lexical::skip_step_comment(bytes, i);
                if (!end) {
                    finished = STOPPED;
                    return std::nullopt;
                }
                i = *end;
            } else {
                item.mark(i, i + 1);
                ++i;
            }
            continue;
        case '\'': {
            auto close = lexical::find_string_end(bytes, i);
            if (!close) {
                finished = STOPPED;
                return std::nullopt;
            }
            item.mark(i, *close + 1);
            i = *close + 1;
            continue;
        }
        case '(':
            ++depth;
            item.mark(i, i + 1);
            ++i;
            continue;
        case ')':
        case ',':
            // Nested commas and parentheses belong to the item. The test also keeps the unsigned
            // depth from dropping below zero.
            if (depth > 0) {
                if (c == ')') --depth;
                item.mark(i, i + 1);
                ++i;
                continue;
            }
            break;
        default: break;
        }
        // A top-level separator at i.
        const bool was_first = at_first;
        pos = i + 1;
        at_first = false;
        if (c == ')') {
            finished = CLOSED;
            // A list with nothing significant in it has no items. In "(1,)" at_first is already
            // false when ")" is met, so an empty last item is returned.
            if (!item.any && was_first) return std::nullopt;
        }
        if (!item.any) return std::string_view(base + i, 0);
        return std::string_view(base + item.start, item.end - item.start);
    }
    // No separator was found, so the partial item is dropped rather than returned as if complete.
    finished = STOPPED;
    return std::nullopt;
}

std::vector<ItemRange> split_top_level_ranges(std::string_view text) {
    std::vector<ItemRange> out;
    const std::size_t n = text.size();
    long long depth = 0;
    SignificantSpan item;
    auto push = [&] {
        // An empty slot is recorded as {0, 0}, which keeps later slots at their index but says
        // nothing of where it stood.
        out.emplace_back(item.any ? item.start : 0, item.any ? item.end : 0);
        item = SignificantSpan{};
    };
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_step_blank(c)) {
            ++i;
            continue;
        }
        if (opens_comment(text, i)) {
            auto close = lexical::skip_step_comment(text, i);
            if (!close) break;
            i = *close;
            continue;
        }
        if (c == '\'') {
            auto close = lexical::find_string_end(text, i);
            // An unclosed string takes the rest of the text into its item.
            std::size_t past = close ? *close + 1 : n;
            item.mark(i, past);
            i = past;
            continue;
        }
        if (c == ',' && depth == 0) {
            push();
            ++i;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        item.mark(i, i + 1);
        ++i;
    }
    // Blank text gives no ranges, but a comma always has a slot after it: "1," gives [0, 1) and
    // {0, 0}.
    if (item.any || !out.empty()) push();
    return out;
}

std::vector<std::string_view> split_top_level_args_str(std::string_view text) {
    auto ranges = split_top_level_ranges(text);
    std::vector<std::string_view> out;
    out.reserve(ranges.size());
    for (auto [first, past] : ranges) out.push_back(text.substr(first, past - first));
    return out;
}

// n counts from zero: in "#1=X(5,$)" attribute 0 is present and attribute 1 is not.
bool nth_attribute_is_present(std::string_view record, std::size_t n) {
    auto items = StepListItems::of_record(record);
    if (!items) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!items->next()) return false;
    auto item = items->next();
    if (!item || item->empty() || item->front() == '$') return false;
    // The remaining items are read only to learn whether the list closes; a record that breaks off
    // later answers false.
    while (items->next()) {
    }
    return items->finished == StepListItems::CLOSED;
}

// Reads on from the current position and skips items that are not numbers, so indices in the
// result need not match item indices.
std::vector<double> collect_list_numbers(StepListItems& items) {
    std::vector<double> out;
    while (auto item = items.next())
        if (auto v = numeric_literal::parse_step_real(*item)) out.push_back(*v);
    return out;
}

} // namespace tessik::core::parser::scanner::scanner_attributes
