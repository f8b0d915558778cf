// Compact JSON text of a value, byte for byte what nlohmann's dump() writes, in a fraction of its
// time for values made mostly of long strings (the saved views' snapshot data URLs, the hub's
// copies of them): runs of plain characters are copied whole instead of being decoded one
// character at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quovix::json_text {

// The text, or the JSON writer's own message for a string that is not valid UTF-8.
std::expected<std::string, std::string> compact(const nlohmann::json& value);
// The text with every invalid UTF-8 sequence written as U+FFFD, as dump() with the error handler
// "replace" writes it.
std::string compact_replacing(const nlohmann::json& value);

} // namespace quovix::json_text
