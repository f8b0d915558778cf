/*
 * Reads single attributes of one STEP record straight from its bytes, without decoding the rest.
 * StepRecord::parse only locates the '#' and the bracket that opens the arguments; id and keyword
 * check the head when asked. The attribute readers start from args_open: the first attribute is
 * read in place, later ones are reached by stepping a list iterator over those before them.
 * Malformed input gives none or false.
 */
#include "tessik/core/parser/record.hpp"

#include <cstring>

#include "decoder/point_coordinates.hpp"
#include "express_id.hpp"
#include "parser/ref_list_walk.hpp"
#include "parser/step_skip.hpp"
#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/parser/scanner/scanner_attributes.hpp"

namespace tessik::core::parser::record {

namespace {

using detail::skip_blanks_and_comments;
using detail::skip_to_byte;
using scanner::scanner_attributes::StepListItems;

// A parenthesised list of references starting (after blanks and comments) at `pos` of `text`.
bool read_ref_list(std::string_view text, std::size_t pos, std::vector<std::uint32_t>& out) {
    // The callback never stops the walk, so false means a malformed list, and ids read before the
    // fault are still in out.
    return detail::walk_ref_list(text, pos, [&out](std::uint32_t id) {
        out.push_back(id);
        return true;
    });
}

// The item of top-level attribute n > 0, through the list iterator started after `args_open`.
std::optional<std::string_view> nth_item(const StepRecord& r, std::size_t n) {
    // Each call starts a new iterator at the first attribute, so the cost grows with n.
    StepListItems items{r.bytes, r.args_open + 1, StepListItems::OPEN, true};
    for (std::size_t k = 0; k < n; ++k)
        if (!items.next()) return std::nullopt;
    return items.next();
}

} // namespace

// The digits must follow the '#' directly, and an id that does not fit gives none. What comes
// after is left to the caller: for #12 at 0, followed by a comma, end is 3, the comma's offset.
std::optional<RefRead> read_ref(std::string_view b, std::size_t pos) {
    if (pos + 1 >= b.size() || b[pos] != '#' || !detail::is_ascii_digit(b[pos + 1]))
        return std::nullopt;
    auto prefix = express_id::parse_express_id_prefix(b.substr(pos + 1));
    if (!prefix.fits) return std::nullopt;
    return RefRead{prefix.value, pos + 1 + prefix.digits};
}

// Accepts any bytes between the '#' and the bracket, apart from the '=' case at the end; a bad id
// or keyword shows up only in id() and keyword_bytes().
std::optional<StepRecord> StepRecord::parse(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t start = 0;
    if (n == 0) return std::nullopt;
    if (bytes[0] != '#') {
        auto at = skip_blanks_and_comments(bytes, 0);
        if (!at) return std::nullopt;
        start = *at;
    }
    if (start >= n || bytes[start] != '#') return std::nullopt;

    bool comment = false;
    std::size_t i = start + 1;
    std::size_t open = n;
    while (i < n) {
        // Two-byte search for the next "(" or "/".
        const char* base = bytes.data();
        const char* paren = static_cast<const char*>(std::memchr(base + i, '(', n - i));
        // Only a slash in front of the bracket matters, since a later one belongs to the
        // arguments. If that slash opens a comment, the bracket found may lie inside it, so both
        // searches start again after the comment.
        const std::size_t limit = paren ? static_cast<std::size_t>(paren - base) : n;
        const char* slash = static_cast<const char*>(std::memchr(base + i, '/', limit - i));
        if (!slash) {
            open = limit;
            break;
        }
        const std::size_t s = static_cast<std::size_t>(slash - base);
        if (s + 1 < n && bytes[s + 1] == '*') {
            auto end = lexical::skip_step_comment(bytes, s);
            if (!end) return std::nullopt;
            comment = true;
            i = *end;
        } else {
            i = s + 1;
        }
    }
    if (open >= n) return std::nullopt;

    std::size_t j = open;
    while (j > start && is_step_blank(static_cast<unsigned char>(bytes[j - 1]))) --j;
    // A bracket straight after the '=' has no single keyword before it, as in a complex instance,
    // so the record is refused.
    if (j > start && bytes[j - 1] == '=') return std::nullopt;
    return StepRecord{bytes, start, open, comment};
}

namespace {

// The offset of the "=" after the id digits, before `args_open`, with the digit run; none when
// the head has no digits or no "=" there.
struct HeadId {
    express_id::ExpressIdPrefix prefix;
    std::size_t equals;
};

// The digits are read from the head alone. The skip to the '=' runs over the whole record, which
// is why its result is checked against args_open.
std::optional<HeadId> read_head_id(const StepRecord& r) {
    auto prefix =
        express_id::parse_express_id_prefix(r.bytes.substr(r.start + 1, r.args_open - r.start - 1));
    if (prefix.digits == 0) return std::nullopt;
    auto at = skip_to_byte(r.bytes, r.start + 1 + prefix.digits);
    if (!at || *at >= r.args_open || r.bytes[*at] != '=') return std::nullopt;
    return HeadId{prefix, *at};
}

} // namespace

std::optional<std::uint32_t> StepRecord::id() const {
    auto head = read_head_id(*this);
    if (!head || !head->prefix.fits) return std::nullopt;
    return head->prefix.value;
}

// Does not need the id to fit, so a record whose id is too large still gives its keyword.
std::optional<std::string_view> StepRecord::keyword_bytes() const {
    auto head = read_head_id(*this);
    if (!head) return std::nullopt;
    auto first = skip_blanks_and_comments(bytes, head->equals + 1);
    if (!first || *first >= args_open) return std::nullopt;
    std::size_t past = *first;
    while (past < args_open && is_ascii_word_byte(static_cast<unsigned char>(bytes[past]))) ++past;
    if (past == *first) return std::nullopt;
    auto after = skip_blanks_and_comments(bytes, past);
    // Only blanks and comments may stand between the word and the bracket; two words in the head
    // give none.
    if (!after || *after != args_open) return std::nullopt;
    return bytes.substr(*first, past - *first);
}

std::optional<std::string_view> StepRecord::keyword() const {
    // Keyword bytes are ASCII, so they are always valid UTF-8.
    return keyword_bytes();
}

std::optional<std::uint32_t> StepRecord::ref_at(std::size_t n) const {
    // Later attributes go through parse_ref, which needs the whole item to be the reference.
    if (n > 0) {
        auto item = nth_item(*this, n);
        if (!item) return std::nullopt;
        return parse_ref(*item);
    }
    auto at = skip_to_byte(bytes, args_open + 1);
    if (!at) return std::nullopt;
    auto ref = read_ref(bytes, *at);
    if (!ref) return std::nullopt;
    // The reference must be the whole attribute, so a separator has to follow it, after blanks or
    // comments at most.
    auto sep = skip_to_byte(bytes, ref->end);
    if (!sep || (bytes[*sep] != ',' && bytes[*sep] != ')')) return std::nullopt;
    return ref->id;
}

// Replaces the contents of out, and leaves it empty on failure. An empty list is a success, so
// only the return value tells the two apart.
bool StepRecord::ref_list_at(std::size_t n, std::vector<std::uint32_t>& out) const {
    out.clear();
    bool ok;
    if (n == 0) {
        ok = read_ref_list(bytes, args_open + 1, out);
    } else {
        auto item = nth_item(*this, n);
        ok = item && !item->empty() && read_ref_list(*item, 0, out);
    }
    if (!ok) out.clear();
    return ok;
}

// Reads the first attribute as a bracketed list of two or three numbers: (1.,2.) gives 1, 2, 0.
std::optional<std::array<double, 3>> StepRecord::point_at() const {
    auto open = skip_to_byte(bytes, args_open + 1);
    if (!open || bytes[*open] != '(') return std::nullopt;
    const char* data = bytes.data();
    const std::size_t len = bytes.size();
    std::array<double, 3> xyz{0.0, 0.0, 0.0};
    std::size_t pos = *open + 1;
    std::size_t close = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        auto c = decoder::parse_point_coordinates_end(data, len, pos);
        if (!c || c->second >= len) return std::nullopt;
        xyz[k] = c->first;
        const char sep = bytes[c->second];
        if (sep == ')') {
            // Two coordinates close with z = 0; one or three-and-a-separator do not.
            if (k == 0) return std::nullopt;
            close = c->second;
            break;
        }
        if (sep != ',' || k == 2) return std::nullopt;
        pos = c->second + 1;
    }
    if (close + 1 >= len) return std::nullopt;
    auto end = skip_to_byte(bytes, close + 1);
    // The point list must be a whole attribute, so a separator or the closing bracket has to
    // follow.
    if (!end || (bytes[*end] != ',' && bytes[*end] != ')')) return std::nullopt;
    return xyz;
}

// Reads a reference and the enumeration after it. None means the reference or its separator is
// bad; a pair without a name means the second attribute is absent or no enumeration. (#7,.ADDED.)
// gives 7 and ADDED, (#7,$) gives 7 alone.
std::optional<std::pair<std::uint32_t, std::optional<std::string_view>>>
StepRecord::ref_and_enum() const {
    auto at = skip_to_byte(bytes, args_open + 1);
    if (!at) return std::nullopt;
    auto ref = read_ref(bytes, *at);
    if (!ref) return std::nullopt;
    auto sep = skip_to_byte(bytes, ref->end);
    if (!sep) return std::nullopt;
    if (bytes[*sep] == ')') return std::pair{ref->id, std::optional<std::string_view>{}};
    if (bytes[*sep] != ',') return std::nullopt;
    auto value = skip_blanks_and_comments(bytes, *sep + 1);
    if (!value) return std::nullopt;
    std::optional<std::string_view> name;
    if (*value < bytes.size() && bytes[*value] == '.') {
        std::size_t first = *value + 1;
        std::size_t past = first;
        while (past < bytes.size() && is_ascii_word_byte(static_cast<unsigned char>(bytes[past])))
            ++past;
        // The name counts only if it is not empty and a second dot closes it; otherwise the
        // reference is still returned without one.
        if (past > first && past < bytes.size() && bytes[past] == '.')
            name = bytes.substr(first, past - first);
    }
    return std::pair{ref->id, name};
}

std::optional<std::uint32_t> parse_ref(std::string_view item) {
    if (item.size() < 2 || item[0] != '#') return std::nullopt;
    auto prefix = express_id::parse_express_id_prefix(item.substr(1));
    // No byte may follow the digits: #12 with a trailing blank has 2 digits against 3 bytes after
    // the '#' and gives none.
    if (!prefix.fits || prefix.digits != item.size() - 1) return std::nullopt;
    return prefix.value;
}

} // namespace tessik::core::parser::record
