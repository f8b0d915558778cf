// The decoded arguments of one call, in the command's declaration order.
//
// Decoding follows the table: each argument is looked up by its key; `null` or a missing key is
// "not given" for an optional argument; keys nobody asks for are ignored; the first argument
// that fails ends the call with its error text, and no later one is looked at.
#pragma once

#include "bridge/ipc/command_table.hpp"
#include "bridge/ipc/invocation.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::ipc {

// A JSON value handed on unparsed (JSON arguments and named records), as compact JSON text.
struct JsonArg {
    std::string text;
    bool operator==(const JsonArg&) const = default;
};

// One decoded argument. u64 and usize share std::uint64_t; injected values and arguments that
// were not given hold std::monostate.
using ArgValue =
    std::variant<std::monostate, std::string, bool, std::uint8_t, std::uint32_t, std::uint64_t,
                 std::int64_t, float, double, JsonArg, std::vector<std::string>,
                 std::vector<std::uint8_t>, std::vector<std::uint32_t>, std::vector<std::int64_t>,
                 std::vector<float>, std::vector<JsonArg>, std::array<float, 3>,
                 std::array<double, 3>, std::array<std::uint8_t, 3>>;

class Args {
public:
    Args(const CommandSpec& spec, std::vector<ArgValue> values, Bytes body,
         std::vector<Header> headers, std::string text = {}, bool raw_arg_form = false)
        : spec_(&spec), values_(std::move(values)), body_(std::move(body)),
          headers_(std::move(headers)), text_(std::move(text)), raw_arg_form_(raw_arg_form) {}

    const CommandSpec& spec() const { return *spec_; }

    // The argument `key` when it was given and holds a T; nullptr otherwise.
    template <class T>
    const T* find(std::string_view key) const {
        const ArgValue* v = slot(key);
        return v ? std::get_if<T>(v) : nullptr;
    }
    // A required argument; the decoder has made sure it is there.
    template <class T>
    const T& get(std::string_view key) const {
        return std::get<T>(*slot(key));
    }
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        const T* v = find<T>(key);
        return v ? std::optional<T>(*v) : std::nullopt;
    }

    // The raw request body of a raw-body command.
    const Bytes& body() const { return body_; }
    // The arguments' JSON text as the page sent it, for a body that must see what decoding
    // hides (a member given twice); empty for a raw body.
    const std::string& text() const { return text_; }
    // True when a raw request body carried the row's raw-body argument instead of JSON.
    bool raw_arg_form() const { return raw_arg_form_; }
    // A request header, by name compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;

    std::span<const ArgValue> values() const { return values_; }

private:
    const ArgValue* slot(std::string_view key) const;

    const CommandSpec* spec_;
    std::vector<ArgValue> values_;
    Bytes body_;
    std::vector<Header> headers_;
    std::string text_;
    bool raw_arg_form_ = false;
};

// How argument errors read. `plain`: a missing key and a bytes payload have texts of their
// own. `wrapped`: every argument error, those two included, reads "invalid args `key` for command
// `name`: " followed by the detail, so a page can tell an argument error from the operation's.
enum class ArgErrors : std::uint8_t { plain, wrapped };

// Decodes the payload of a call to `spec`. The error is the reply's text.
std::expected<Args, std::string> decode_args(const CommandSpec& spec, Payload payload,
                                             std::vector<Header> headers,
                                             ArgErrors errors = ArgErrors::plain);

// The error texts of argument decoding.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason);
std::string bytes_payload_error(std::string_view command, std::string_view key);

// A JSON number as f32: values beyond the f32 range become infinite, as the IEEE conversion
// rounds them, instead of being refused.
float to_f32(double value);

} // namespace quovix::ipc
