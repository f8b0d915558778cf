// The error value of the engine core, shared by the token parser, the entity decoder and unit
// resolution, and wrapped by the geometry, processing and export libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace tessik::core {

struct ParseError {
    std::size_t position = 0;
    std::string message;
    bool operator==(const ParseError&) const = default;
};

struct InvalidEntityRef {
    std::uint32_t id = 0;
    bool operator==(const InvalidEntityRef&) const = default;
};

struct InvalidIfcType {
    std::string name;
    bool operator==(const InvalidIfcType&) const = default;
};

struct UnexpectedToken {
    std::size_t position = 0;
    std::string expected;
    std::string got;
    bool operator==(const UnexpectedToken&) const = default;
};

// An operating-system I/O failure: the errno value and the system's own description.
struct IoError {
    int code = 0;
    std::string description;
    bool operator==(const IoError&) const = default;
};

// A UTF-8 validation failure: input was valid up to `valid_up_to`; `error_len` is the length of
// the invalid sequence (1 to 3), absent when the input ended inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
    bool operator==(const Utf8Error&) const = default;
    std::string description() const;
};

struct Io {
    IoError error;
    bool operator==(const Io&) const = default;
};

struct Utf8 {
    Utf8Error error;
    bool operator==(const Utf8&) const = default;
};

struct UnrepresentableReal {
    std::uint32_t id = 0;
    bool operator==(const UnrepresentableReal&) const = default;
};

struct MalformedRecord {
    std::uint32_t id = 0;
    bool operator==(const MalformedRecord&) const = default;
};

// `factor`: express id of the unit record with the bad conversion factor. `overflowed`: the
// factor evaluated to +infinity; the message text leaves that detail out.
struct UnusableUnitFactor {
    std::uint32_t factor = 0;
    bool overflowed = false;
    bool operator==(const UnusableUnitFactor&) const = default;
};

// Alternatives in tag order: the variant index is the tag.
using ErrorKind = std::variant<ParseError, InvalidEntityRef, InvalidIfcType, UnexpectedToken, Io,
                               Utf8, UnrepresentableReal, MalformedRecord, UnusableUnitFactor>;

class Error {
public:
    template <class Alt>
        requires std::is_constructible_v<ErrorKind, Alt&&>
    Error(Alt&& alt) : kind_(std::forward<Alt>(alt)) {}

    static Error parse(std::size_t position, std::string message) {
        return Error(ParseError{position, std::move(message)});
    }
    // The decoder's answer for an express id missing from the index.
    static Error not_found(std::uint32_t id);

    const ErrorKind& kind() const { return kind_; }
    std::size_t tag() const { return kind_.index(); }
    template <class Alt>
    bool is() const {
        return std::holds_alternative<Alt>(kind_);
    }
    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&kind_);
    }

    // The user-facing text ("Parse error at position 3: ...").
    std::string message() const;
    // The debugging text: `ParseError { position: 3, message: "..." }`, `InvalidEntityRef(5)`.
    std::string debug() const;

    bool operator==(const Error&) const = default;

private:
    ErrorKind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

// Quotes a text the way the debugging forms show it: in double quotes with backslash escapes.
std::string debug_quote(std::string_view text);

} // namespace tessik::core
