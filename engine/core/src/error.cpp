/*
 * Turns errors into text in two styles: message writes a sentence for a reader, debug writes the
 * kind with its field values and quotes its strings. Both visit the same variant with one lambda
 * per kind, so a new kind needs a case in each of them. Strings in the debug form pass through
 * debug_quote, which keeps them on one line.
 */
#include "tessik/core/error.hpp"
#include "tessik/core/overloaded.hpp"

#include <fmt/format.h>

namespace tessik::core {

std::string Utf8Error::description() const {
    // With a length, the bytes at that index can never be valid; without one, the input ended
    // inside a sequence. A length of 1 and valid_up_to of 4 give "invalid utf-8 sequence of 1
    // bytes from index 4".
    if (error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len,
                           valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// A missing id has no kind of its own. It becomes a parse error at position 0, so for id 7 message
// gives "Parse error at position 0: Entity #7 not found", and the kind alone does not tell it from
// other parse errors.
Error Error::not_found(std::uint32_t id) {
    return Error::parse(0, fmt::format("Entity #{} not found", id));
}

namespace {
using ::tessik::core::Overloaded;
} // namespace

std::string Error::message() const {
    return std::visit(
        Overloaded{
            [](const ParseError& e) {
                return fmt::format("Parse error at position {}: {}", e.position, e.message);
            },
            [](const InvalidEntityRef& e) {
                return fmt::format("Invalid entity reference: #{}", e.id);
            },
            [](const InvalidIfcType& e) { return fmt::format("Invalid IFC type: {}", e.name); },
            [](const UnexpectedToken& e) {
                // The expected and found texts go in as they are, while debug quotes and escapes
                // them.
                return fmt::format("Unexpected token at position {}: expected {}, got {}",
                                   e.position, e.expected, e.got);
            },
            [](const Io& e) { return fmt::format("IO error: {}", e.error.description); },
            [](const Utf8& e) { return fmt::format("UTF-8 error: {}", e.error.description()); },
            [](const UnrepresentableReal& e) {
                return fmt::format(
                    "Entity #{} holds a REAL outside the double range; refused by input admission",
                    e.id);
            },
            [](const MalformedRecord& e) {
                return fmt::format("Entity #{} is malformed geometry input; refused", e.id);
            },
            [](const UnusableUnitFactor& e) {
                return fmt::format(
                    "Length unit factor #{} is not a positive finite number; geometry refused",
                    e.factor);
            },
        },
        kind_);
}

// Wraps the text in double quotes and escapes what would end the quotes or break the line. The
// text a"b followed by a newline becomes "a\"b\n", with the newline written as a backslash and an
// n.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, pass the
    // test for control characters and be escaped. This way the bytes of multi-byte UTF-8
    // characters are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string Error::debug() const {
    return std::visit(
        Overloaded{
            [](const ParseError& e) {
                return fmt::format("ParseError {{ position: {}, message: {} }}", e.position,
                                   debug_quote(e.message));
            },
            [](const InvalidEntityRef& e) { return fmt::format("InvalidEntityRef({})", e.id); },
            [](const InvalidIfcType& e) {
                return fmt::format("InvalidIfcType({})", debug_quote(e.name));
            },
            [](const UnexpectedToken& e) {
                return fmt::format("UnexpectedToken {{ position: {}, expected: {}, got: {} }}",
                                   e.position, debug_quote(e.expected), debug_quote(e.got));
            },
            [](const Io& e) {
                // The system error code appears only in this form; message prints the description
                // alone.
                return fmt::format("Io(Os {{ code: {}, message: {} }})", e.error.code,
                                   debug_quote(e.error.description));
            },
            [](const Utf8& e) {
                // The optional length is spelled as Some(n) or None, so both cases of description
                // stay distinguishable.
                return e.error.error_len
                           ? fmt::format("Utf8(Utf8Error {{ valid_up_to: {}, error_len: Some({}) }})",
                                         e.error.valid_up_to, *e.error.error_len)
                           : fmt::format("Utf8(Utf8Error {{ valid_up_to: {}, error_len: None }})",
                                         e.error.valid_up_to);
            },
            [](const UnrepresentableReal& e) {
                return fmt::format("UnrepresentableReal({})", e.id);
            },
            [](const MalformedRecord& e) { return fmt::format("MalformedRecord({})", e.id); },
            [](const UnusableUnitFactor& e) {
                // The overflow flag is shown only here, as message words both cases alike.
                return fmt::format("UnusableUnitFactor {{ factor: {}, overflowed: {} }}", e.factor,
                                   e.overflowed);
            },
        },
        kind_);
}

} // namespace tessik::core
