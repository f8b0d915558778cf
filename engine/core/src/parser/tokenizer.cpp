#include "tessik/core/parser/tokenizer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessik/core/parser/lexical.hpp"
#include "tessik/core/step_encoding.hpp"

namespace tessik::core::parser::tokenizer {

bool operator==(const List& a, const List& b) {
    return a.items == b.items;
}
bool operator==(const TypedValue& a, const TypedValue& b) {
    return a.name == b.name && a.args == b.args;
}
bool operator==(const PackedList& a, const PackedList& b) {
    return a.numbers == b.numbers || (a.numbers && b.numbers && *a.numbers == *b.numbers);
}
bool operator==(const PackedRefList& a, const PackedRefList& b) {
    return a.refs == b.refs || (a.refs && b.refs && *a.refs == *b.refs);
}
bool operator==(const Token& a, const Token& b) {
    return a.value == b.value;
}

std::string_view failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::Char:
        return "Char";
    case FailureKind::Digit:
        return "Digit";
    case FailureKind::MapRes:
        return "MapRes";
    case FailureKind::TakeWhile1:
        return "TakeWhile1";
    case FailureKind::TooLarge:
        return "TooLarge";
    }
    return "Char";
}

namespace {

constexpr bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

std::unexpected<Failure> soft(FailureKind kind, std::string_view rest) {
    return std::unexpected(Failure{kind, rest, false});
}

template <class T>
Parsed<T> ok(T value, std::string_view rest) {
    return Step<T>{std::move(value), rest};
}

// Expects the byte `c` at the start of `text`.
std::optional<std::string_view> expect_char(std::string_view text, char c) {
    if (text.empty() || text.front() != c) return std::nullopt;
    return text.substr(1);
}

// Length of the leading run of keyword bytes.
std::size_t word_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_ascii_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Leading decimal digits as an unsigned 32-bit value; nine digits cannot overflow.
struct Digits {
    std::size_t count = 0;
    bool fits = false;
    std::uint32_t value = 0;
};

Digits read_u32(std::string_view text) {
    Digits d;
    std::uint64_t v = 0;
    while (d.count < text.size() && is_digit(static_cast<unsigned char>(text[d.count]))) {
        if (d.count < 9) {
            v = v * 10 + static_cast<unsigned>(text[d.count] - '0');
        } else if (v <= 0xFFFFFFFFu) {
            v = v * 10 + static_cast<unsigned>(text[d.count] - '0');
        }
        ++d.count;
    }
    d.fits = d.count > 0 && v <= 0xFFFFFFFFu;
    d.value = static_cast<std::uint32_t>(d.fits ? v : 0);
    return d;
}

// The room a nested list takes at its first member: a point, a direction, a triangle's indices,
// a loop of four. Taking more left every point of a point list carrying spare room for members
// it never has.
constexpr std::size_t NESTED_LIST_ROOM = 4;
// A long list grows by doubling; when it ends with more spare room than this many members (and
// a quarter of its length), it gives the room back rather than keep it as long as the record's
// tokens live.
constexpr std::size_t SPARE_MEMBERS_KEPT = 1024;

Parsed<Token> token_in(std::string_view text, std::uint32_t depth, ListForm lists);

bool is_number(const Token& t) {
    return t.is<Integer>() || t.is<Float>();
}

// How the members read so far can be packed: 0 when all are numbers, the row width when all
// are lists of that many numbers. The general reader has read them, so their depth is within
// the nesting limit, and so is that of every later member of the same shape.
std::optional<std::size_t> packable_width(const std::vector<Token>& members) {
    if (std::all_of(members.begin(), members.end(), is_number)) return 0;
    const List* first = members.front().get_if<List>();
    if (first == nullptr) return std::nullopt;
    const std::size_t width = first->items.size();
    if (width == 0 || width > PACKED_ROW_MAX_WIDTH) return std::nullopt;
    for (const Token& m : members) {
        const List* row = m.get_if<List>();
        if (row == nullptr || row->items.size() != width ||
            !std::all_of(row->items.begin(), row->items.end(), is_number))
            return std::nullopt;
    }
    return width;
}

void push_number(PackedNumbers& out, const Token& number) {
    if (const auto* i = number.get_if<Integer>())
        out.push_integer(i->value);
    else
        out.push_float(number.get_if<Float>()->value);
}

// A number at the start of `text` read exactly as `token_at_depth` would read it, with the
// blanks after it; absent where that reader might answer anything else (a leading "." may
// open an enumeration, a REAL outside the double range keeps its text).
std::optional<Step<Token>> plain_number(std::string_view text) {
    const unsigned char c = text.empty() ? 0 : static_cast<unsigned char>(text.front());
    if (c != '+' && c != '-' && !is_digit(c)) return std::nullopt;
    auto read = numeric_literal::read_step_number(text);
    if (!read) return std::nullopt;
    const std::string_view rest = ws(text.substr(read->length));
    if (const auto* i = std::get_if<Integer>(&read->number)) return Step<Token>{Token{*i}, rest};
    if (const auto* f = std::get_if<Float>(&read->number)) return Step<Token>{Token{*f}, rest};
    return std::nullopt;
}

// One more member of a packed list at `text` (after the comma's blanks): a number, or a row of
// `width` numbers. On success its numbers are appended and the text after it (blanks skipped)
// returned; otherwise nothing is appended and the general reader takes over at `text`.
std::optional<std::string_view> packed_member(std::string_view text, std::size_t width,
                                              PackedNumbers& out) {
    if (width == 0) {
        auto n = plain_number(text);
        if (!n) return std::nullopt;
        push_number(out, n->value);
        return n->rest;
    }
    if (text.empty() || text.front() != '(') return std::nullopt;
    Token row[PACKED_ROW_MAX_WIDTH];
    std::string_view rest = ws(text.substr(1));
    for (std::size_t k = 0; k < width; ++k) {
        auto n = plain_number(rest);
        if (!n) return std::nullopt;
        row[k] = std::move(n->value);
        const char next = k + 1 < width ? ',' : ')';
        if (n->rest.empty() || n->rest.front() != next) return std::nullopt;
        rest = k + 1 < width ? ws(n->rest.substr(1)) : n->rest.substr(1);
    }
    for (std::size_t k = 0; k < width; ++k) push_number(out, row[k]);
    return ws(rest);
}

// Gives packed members back as tokens, for a list that turned out not to be packable.
void unpack(const PackedNumbers& numbers, std::vector<Token>& items) {
    auto token_at = [&](std::size_t i) {
        const PackedNumbers::Number n = numbers.number(i);
        return n.integer ? Token{Integer{n.integer_value}} : Token{Float{n.float_value}};
    };
    const std::size_t width = numbers.row_width();
    items.reserve(items.size() + numbers.member_count());
    for (std::size_t m = 0; m < numbers.member_count(); ++m) {
        if (width == 0) {
            items.push_back(token_at(m));
            continue;
        }
        std::vector<Token> row;
        row.reserve(width);
        for (std::size_t k = 0; k < width; ++k) row.push_back(token_at(m * width + k));
        items.push_back(Token{List{std::move(row)}});
    }
}

// Packs `items` (all of the shape `width` gives) and goes on reading members from `next`, the
// blanks after a comma skipped, straight into numbers. Answers them when the list ended so,
// with `rest` after its last member; otherwise gives every member back to `items` as tokens,
// with `rest` after the last one read and `next` at the first that did not fit.
std::shared_ptr<const PackedNumbers> pack_members(std::vector<Token>& items, std::size_t width,
                                                  std::string_view& rest, std::string_view& next) {
    PackedNumbers numbers(width);
    for (const Token& m : items) {
        if (width == 0) {
            push_number(numbers, m);
            continue;
        }
        for (const Token& n : m.get_if<List>()->items) push_number(numbers, n);
    }
    while (auto after = packed_member(next, width, numbers)) {
        rest = *after;
        const std::string_view s = ws(rest);
        if (s.empty() || s.front() != ',')
            return std::make_shared<const PackedNumbers>(std::move(numbers));
        next = ws(s.substr(1));
    }
    items.clear();
    unpack(numbers, items);
    return nullptr;
}

bool is_ref(const Token& t) {
    return t.is<EntityRef>();
}

// The list whose first members, `items`, are references, when each later member from `next`
// (the blanks after a comma skipped) is a reference too: the members are counted first, so
// that their ids fill one block of the final size. Reads them as `entity_ref` does, with `rest`
// after the last one; null, reading nothing, where a member is anything else.
std::shared_ptr<const PackedRefs> pack_refs(const std::vector<Token>& items,
                                            std::string_view& rest, std::string_view next) {
    std::size_t count = items.size();
    std::string_view end;
    for (std::string_view scan = next;;) {
        auto member = entity_ref(scan);
        if (!member) return nullptr;
        ++count;
        const std::string_view s = ws(member->rest);
        if (s.empty() || s.front() != ',') {
            end = member->rest;
            break;
        }
        scan = ws(s.substr(1));
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(count);
    for (const Token& t : items) ids.push_back(t.get_if<EntityRef>()->id);
    for (std::string_view scan = next; ids.size() < count;) {
        auto member = entity_ref(scan);
        ids.push_back(member->value.get_if<EntityRef>()->id);
        if (ids.size() < count) scan = ws(ws(member->rest).substr(1));
    }
    rest = end;
    return std::make_shared<const PackedRefs>(std::move(ids));
}

// A comma list of members read by `token_at_depth(.., depth)`. A member that fails softly ends
// the list before its separator, which stays unconsumed; a hard failure fails the list.
// `items` lends its room to the list (its members are dropped). With `packed` given, a list
// that reaches `PACKED_LIST_MIN_MEMBERS` packable members goes on reading its members straight
// into numbers; when it ends that way, `*packed` holds them and the returned tokens are empty.
// With `refs` given, so does a list of as many references, into `*refs`.
Parsed<std::vector<Token>> comma_list(std::string_view text, std::uint32_t depth,
                                      std::vector<Token> items = {},
                                      ListForm lists = ListForm::Boxed,
                                      std::shared_ptr<const PackedNumbers>* packed = nullptr,
                                      std::shared_ptr<const PackedRefs>* refs = nullptr) {
    items.clear();
    auto first = token_in(text, depth, lists);
    if (!first) {
        if (first.error().hard) return std::unexpected(first.error());
        return ok(std::move(items), text);
    }
    // Most lists hold a few members: one allocation instead of a doubling series. A record's
    // own attribute list is longer: products carry 9 to 13.
    items.reserve(depth == 0 ? 16 : NESTED_LIST_ROOM);
    items.push_back(std::move(first->value));
    std::string_view rest = first->rest;
    while (true) {
        std::string_view s = ws(rest);
        if (s.empty() || s.front() != ',') break;
        std::string_view next = ws(s.substr(1));
        if (packed != nullptr && items.size() == PACKED_LIST_MIN_MEMBERS) {
            if (const auto width = packable_width(items)) {
                *packed = pack_members(items, *width, rest, next);
                if (*packed) return ok(std::vector<Token>(), rest);
            }
        }
        if (refs != nullptr && items.size() == PACKED_LIST_MIN_MEMBERS &&
            std::all_of(items.begin(), items.end(), is_ref)) {
            *refs = pack_refs(items, rest, next);
            if (*refs) return ok(std::vector<Token>(), rest);
        }
        auto member = token_in(next, depth, lists);
        if (!member) {
            if (member.error().hard) return std::unexpected(member.error());
            break;
        }
        items.push_back(std::move(member->value));
        rest = member->rest;
    }
    if (items.capacity() - items.size() > std::max(SPARE_MEMBERS_KEPT, items.size() / 4))
        items.shrink_to_fit();
    return ok(std::move(items), rest);
}

// "(", blanks, members at `depth`, blanks, ")".
Parsed<std::vector<Token>> parenthesised(std::string_view text, std::uint32_t depth, ListForm lists,
                                         std::shared_ptr<const PackedNumbers>* packed = nullptr,
                                         std::shared_ptr<const PackedRefs>* refs = nullptr) {
    auto open = expect_char(text, '(');
    if (!open) return soft(FailureKind::Char, text);
    auto members = comma_list(ws(*open), depth, {}, lists, packed, refs);
    if (!members) return std::unexpected(members.error());
    std::string_view rest = ws(members->rest);
    auto close = expect_char(rest, ')');
    if (!close) return soft(FailureKind::Char, rest);
    return ok(std::move(members->value), *close);
}

// Renders a snippet the way the debugging forms of the messages show text.
std::string quote_snippet(std::string_view valid_utf8) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < valid_utf8.size()) {
        const auto c = static_cast<unsigned char>(valid_utf8[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char HEX[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + len > valid_utf8.size()) len = valid_utf8.size() - i;
        char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3F);
        // C1 controls, combining diacritics, invisible format characters and separators.
        const bool escape = (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD ||
                            (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F) ||
                            cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
                            (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
        if (escape) {
            char buf[16];
            int w = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out.append(buf, static_cast<std::size_t>(w));
        } else {
            out.append(valid_utf8.data() + i, len);
        }
        i += len;
    }
    out += '"';
    return out;
}

} // namespace

std::string_view ws(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_step_blank(c)) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            auto end = lexical::skip_step_comment(text, i);
            i = end ? *end : n;
            continue;
        }
        break;
    }
    return text.substr(i);
}

Parsed<std::uint32_t> express_id(std::string_view text) {
    const Digits d = read_u32(text);
    if (d.count == 0) return soft(FailureKind::Digit, text);
    if (!d.fits) return soft(FailureKind::MapRes, text);
    return ok(d.value, text.substr(d.count));
}

Parsed<Token> null(std::string_view text) {
    if (auto r = expect_char(text, '$')) return ok(Token{Null{}}, *r);
    return soft(FailureKind::Char, text);
}

Parsed<Token> derived(std::string_view text) {
    if (auto r = expect_char(text, '*')) return ok(Token{Derived{}}, *r);
    return soft(FailureKind::Char, text);
}

Parsed<Token> entity_ref(std::string_view text) {
    auto r = expect_char(text, '#');
    if (!r) return soft(FailureKind::Char, text);
    const Digits d = read_u32(*r);
    if (d.count == 0) return soft(FailureKind::Digit, *r);
    if (!d.fits) return soft(FailureKind::MapRes, *r);
    return ok(Token{EntityRef{d.value}}, r->substr(d.count));
}

Parsed<Token> enum_value(std::string_view text) {
    auto r = expect_char(text, '.');
    if (!r) return soft(FailureKind::Char, text);
    const std::size_t len = word_length(*r);
    if (len == 0) return soft(FailureKind::TakeWhile1, *r);
    auto close = expect_char(r->substr(len), '.');
    if (!close) return soft(FailureKind::Char, r->substr(len));
    return ok(Token{Enum{r->substr(0, len)}}, *close);
}

Parsed<Token> string_literal(std::string_view text) {
    if (text.empty() || text.front() != '\'') return soft(FailureKind::Char, text);
    auto end = lexical::find_string_end(text, 0);
    if (!end) return soft(FailureKind::Char, text.substr(text.size()));
    return ok(Token{String{text.substr(1, *end - 1)}}, text.substr(*end + 1));
}

Parsed<Token> binary_literal(std::string_view text) {
    if (text.empty() || text.front() != '"') return soft(FailureKind::Char, text);
    const void* q = std::memchr(text.data() + 1, '"', text.size() - 1);
    if (!q) return soft(FailureKind::Char, text.substr(text.size()));
    const auto end = static_cast<std::size_t>(static_cast<const char*>(q) - text.data());
    const std::string_view digits = text.substr(1, end - 1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '3')
        return soft(FailureKind::Char, text.substr(1));
    for (std::size_t i = 1; i < digits.size(); ++i) {
        const auto c = static_cast<unsigned char>(digits[i]);
        const bool hex = is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return soft(FailureKind::Char, text.substr(1 + i));
    }
    return ok(Token{Binary{digits}}, text.substr(end + 1));
}

namespace {

Parsed<Token> list_in(std::string_view text, std::uint32_t depth, ListForm lists) {
    std::shared_ptr<const PackedNumbers> packed;
    std::shared_ptr<const PackedRefs> refs;
    const bool pack = lists == ListForm::PackLongNumberLists;
    auto members = parenthesised(text, depth + 1, lists, pack ? &packed : nullptr,
                                 pack ? &refs : nullptr);
    if (!members) return std::unexpected(members.error());
    if (packed) return ok(Token{PackedList{std::move(packed)}}, members->rest);
    if (refs) return ok(Token{PackedRefList{std::move(refs)}}, members->rest);
    return ok(Token{List{std::move(members->value)}}, members->rest);
}

Parsed<Token> typed_value_in(std::string_view text, std::uint32_t depth, ListForm lists) {
    const std::size_t len = word_length(text);
    if (len == 0) return soft(FailureKind::TakeWhile1, text);
    auto args = parenthesised(ws(text.substr(len)), depth + 1, lists);
    if (!args) return std::unexpected(args.error());
    return ok(Token{TypedValue{text.substr(0, len), std::move(args->value)}}, args->rest);
}

Parsed<Token> token_in(std::string_view text, std::uint32_t depth, ListForm lists) {
    if (depth > MAX_TOKEN_DEPTH) return std::unexpected(Failure{FailureKind::TooLarge, text, true});
    const std::string_view s = ws(text);
    Parsed<Token> r = soft(FailureKind::Char, s);
    // Each alternative rejects a wrong first byte at once, so dispatching on that byte gives
    // the same answers as trying them in order.
    const unsigned char c = s.empty() ? 0 : static_cast<unsigned char>(s.front());
    bool typed_tried = false;
    switch (c) {
    case '$':
        r = null(s);
        break;
    case '*':
        r = derived(s);
        break;
    case '#':
        r = entity_ref(s);
        break;
    case '\'':
        r = string_literal(s);
        break;
    case '"':
        r = binary_literal(s);
        break;
    case '(':
        r = list_in(s, depth, lists);
        break;
    case '.':
        r = enum_value(s);
        if (!r && !r.error().hard) r = number(s);
        break;
    default:
        if (c == '+' || c == '-' || is_digit(c)) r = number(s);
        if (!r && is_ascii_word_byte(c)) {
            r = typed_value_in(s, depth, lists);
            typed_tried = true;
        }
        break;
    }
    if (!r) {
        if (r.error().hard || typed_tried) return r;
        // What the last alternative, a typed value, says of a byte that cannot start a name.
        return soft(FailureKind::TakeWhile1, s);
    }
    r->rest = ws(r->rest);
    return r;
}

} // namespace

Parsed<Token> list_at_depth(std::string_view text, std::uint32_t depth) {
    return list_in(text, depth, ListForm::Boxed);
}

Parsed<Token> number(std::string_view text) {
    auto read = numeric_literal::read_step_number(text);
    if (!read) return soft(FailureKind::Digit, text);
    const std::string_view rest = text.substr(read->length);
    return std::visit([&](const auto& n) { return ok(Token{n}, rest); }, read->number);
}

Parsed<Token> typed_value_at_depth(std::string_view text, std::uint32_t depth) {
    return typed_value_in(text, depth, ListForm::Boxed);
}

Parsed<Token> token_at_depth(std::string_view text, std::uint32_t depth) {
    return token_in(text, depth, ListForm::Boxed);
}

Parsed<Token> token(std::string_view text) {
    return token_at_depth(text, 0);
}

Error entity_parse_error(std::size_t total_length, const Failure& failure) {
    const std::size_t position =
        total_length >= failure.rest.size() ? total_length - failure.rest.size() : 0;
    const std::string_view snippet = failure.rest.substr(0, 64);
    const step_encoding::DecodedText valid = step_encoding::from_utf8_lossy(snippet);
    std::string message = "Failed to parse entity: ";
    message += failure_kind_name(failure.kind);
    message += " near ";
    message += quote_snippet(valid.view());
    return Error::parse(position, std::move(message));
}

Result<ParsedEntity> parse_entity(std::string_view text) {
    return parse_entity(text, {}, ListForm::Boxed);
}

Result<ParsedEntity> parse_entity(std::string_view text, std::vector<Token> storage,
                                  ListForm lists) {
    const std::size_t n = text.size();
    auto fail = [n](FailureKind kind, std::string_view rest) {
        return std::unexpected(entity_parse_error(n, Failure{kind, rest, false}));
    };
    std::string_view rest = ws(text);
    auto hash = expect_char(rest, '#');
    if (!hash) return fail(FailureKind::Char, rest);
    auto id = express_id(*hash);
    if (!id) return std::unexpected(entity_parse_error(n, id.error()));
    rest = ws(id->rest);
    auto eq = expect_char(rest, '=');
    if (!eq) return fail(FailureKind::Char, rest);
    rest = ws(*eq);
    const std::size_t kw = word_length(rest);
    if (kw == 0) return fail(FailureKind::TakeWhile1, rest);
    const std::string_view keyword = rest.substr(0, kw);
    rest = ws(rest.substr(kw));
    auto open = expect_char(rest, '(');
    if (!open) return fail(FailureKind::Char, rest);
    auto attributes = comma_list(ws(*open), 0, std::move(storage), lists);
    if (!attributes) return std::unexpected(entity_parse_error(n, attributes.error()));
    rest = ws(attributes->rest);
    auto close = expect_char(rest, ')');
    if (!close) return fail(FailureKind::Char, rest);
    rest = ws(*close);
    if (!expect_char(rest, ';')) return fail(FailureKind::Char, rest);
    return ParsedEntity{id->value, keyword, IfcType::from_str(keyword),
                        std::move(attributes->value)};
}

} // namespace tessik::core::parser::tokenizer
