#pragma once
// Small text helpers of the command line: strict JSON reading with a readable fault position,
// the two JSON output forms, UTF-8 checking and strict base64.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

using Json = nlohmann::json;

/// Parses one JSON text. The error reads "{what} at line {l}, column {c}" and never quotes the
/// input (a control file's text holds its token).
std::expected<Json, std::string> parse_json(std::string_view text);

/// Compact JSON (control requests, MCP messages); keys in byte order.
std::string compact(const Json& value);
/// Two-space indented JSON, ": " between key and value, [] and {} for empty containers.
std::string pretty(const Json& value);

bool is_utf8(std::string_view bytes);
/// Bytes that are not UTF-8 become U+FFFD, so a path can always be shown as JSON text.
std::string lossy_utf8(std::string_view bytes);

/// RFC 4648 base64 with "=" padding; anything else (white space, a missing pad, bits left over
/// in the last character) is refused with a message.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
std::string base64_encode(const std::uint8_t* data, std::size_t size);

/// An unsigned 64-bit decimal with one optional leading "+"; anything else is none.
std::optional<std::uint64_t> parse_u64(std::string_view text);

std::string_view trim(std::string_view text);

}  // namespace cli
