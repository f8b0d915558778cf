// Full-grammar parser for a single DATA-section record, `#id=KEYWORD(attributes);`.
//
// Tokens are views into the record text (strings, binaries, enumerations, names, out-of-range
// literals), so the text has to stay alive while they are used; the heap is touched only for
// the member vectors of lists and typed values. The keyword comes back as its span and as its
// `IfcType`; an unrecognised keyword maps to `Unknown`, which retains the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "tessik/core/error.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/packed_numbers.hpp"
#include "tessik/core/parser/numeric_literal.hpp"

namespace tessik::core::parser::tokenizer {

struct Token;

struct EntityRef {
    std::uint32_t id = 0;
    bool operator==(const EntityRef&) const = default;
};

// The raw text between the apostrophes: doubled apostrophes and escapes are left as written.
struct String {
    std::string_view raw;
    bool operator==(const String&) const = default;
};

using numeric_literal::Float;
using numeric_literal::Integer;
using numeric_literal::OutOfRangeReal;

// The digits between the double quotes, the leading unused-bits digit included.
struct Binary {
    std::string_view digits;
    bool operator==(const Binary&) const = default;
};

// The name between the dots.
struct Enum {
    std::string_view name;
    bool operator==(const Enum&) const = default;
};

struct List {
    std::vector<Token> items;
    friend bool operator==(const List&, const List&);
};

struct TypedValue {
    std::string_view name;
    std::vector<Token> args;
    friend bool operator==(const TypedValue&, const TypedValue&);
};

struct Null {
    bool operator==(const Null&) const = default;
};

// A list read with `ListForm::PackLongNumberLists` whose members are all numbers, or all lists
// of the same count of numbers, and that is long enough for boxing to cost more than it saves.
// Equal to another when their numbers are; never equal to a `List`.
struct PackedList {
    std::shared_ptr<const PackedNumbers> numbers;
    friend bool operator==(const PackedList&, const PackedList&);
};

struct Derived {
    bool operator==(const Derived&) const = default;
};

// A list read with `ListForm::PackLongNumberLists` whose members are all entity references, as
// long as a `PackedList` must be. Never equal to a `List`.
struct PackedRefList {
    std::shared_ptr<const PackedRefs> refs;
    friend bool operator==(const PackedRefList&, const PackedRefList&);
};

// Alternatives in tag order; `PackedList` and `PackedRefList` come only from a reader that asks
// for them.
using TokenValue = std::variant<EntityRef, String, Integer, Float, OutOfRangeReal, Binary, Enum,
                                List, TypedValue, Null, Derived, PackedList, PackedRefList>;

struct Token {
    TokenValue value;

    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(value);
    }
    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&value);
    }
    friend bool operator==(const Token&, const Token&);
};

// Deepest nesting level of a token; the record's own attributes are at level 0.
constexpr std::uint32_t MAX_TOKEN_DEPTH = 256;

enum class FailureKind : std::uint8_t { Char, Digit, MapRes, TakeWhile1, TooLarge };

// The name under which a failure kind appears in messages ("Char", "Digit", ...).
std::string_view failure_kind_name(FailureKind kind);

// A failed production: what failed and the unconsumed text where it did. A soft failure lets
// an enclosing choice or list go on; a hard one (only the nesting limit) ends the parse.
struct Failure {
    FailureKind kind = FailureKind::Char;
    std::string_view rest;
    bool hard = false;
};

template <class T>
struct Step {
    T value;
    std::string_view rest;
};

template <class T>
using Parsed = std::expected<Step<T>, Failure>;

struct ParsedEntity {
    std::uint32_t id = 0;
    std::string_view keyword;
    IfcType type;
    std::vector<Token> attributes;
};

// How lists come out of `parse_entity`: every one as a `List` of tokens, or each long list of
// numbers or of equally long lists of numbers as a `PackedList` (and each long list of
// references as a `PackedRefList`), for a reader (the entity decoder) whose records may hold
// millions of points.
enum class ListForm : std::uint8_t { Boxed, PackLongNumberLists };

// Lists of more than this many members may be packed.
inline constexpr std::size_t PACKED_LIST_MIN_MEMBERS = 16;
// Rows of more numbers than this are not packed into their list (a long row is packed alone).
inline constexpr std::size_t PACKED_ROW_MAX_WIDTH = 16;

// Parses one record; bytes after its closing ";" are ignored.
Result<ParsedEntity> parse_entity(std::string_view text);
// The same, with the attribute list built in `storage` (cleared first) so that a caller parsing
// many records can hand the room of the last one back.
Result<ParsedEntity> parse_entity(std::string_view text, std::vector<Token> storage,
                                  ListForm lists = ListForm::Boxed);

// Skips blanks and comments (an unterminated comment runs to the end); never fails.
std::string_view ws(std::string_view text);

// Decimal digits as an unsigned 32-bit id.
Parsed<std::uint32_t> express_id(std::string_view text);

// One token with its surrounding blanks, at nesting level 0 or at `depth`.
Parsed<Token> token(std::string_view text);
Parsed<Token> token_at_depth(std::string_view text, std::uint32_t depth);

// The alternatives of a token, tried in this order by `token_at_depth`; none skips blanks
// before its token.
Parsed<Token> null(std::string_view text);
Parsed<Token> derived(std::string_view text);
Parsed<Token> entity_ref(std::string_view text);
Parsed<Token> enum_value(std::string_view text);
Parsed<Token> string_literal(std::string_view text);
Parsed<Token> binary_literal(std::string_view text);
Parsed<Token> list_at_depth(std::string_view text, std::uint32_t depth);
Parsed<Token> number(std::string_view text);
Parsed<Token> typed_value_at_depth(std::string_view text, std::uint32_t depth);

// The ParseError for `failure` in a record text of `total_length` bytes: its byte offset and
// "Failed to parse entity: KIND near \"SNIPPET\"".
Error entity_parse_error(std::size_t total_length, const Failure& failure);

} // namespace tessik::core::parser::tokenizer
