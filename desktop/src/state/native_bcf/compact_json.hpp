// Compact JSON text of a document, byte for byte what nlohmann's dump() writes, in a fraction of
// its time for documents made mostly of long strings (the saved views' snapshot data URLs): runs
// of plain characters are copied whole instead of being decoded one character at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quovix::native_bcf {

// The text, or the JSON writer's own message for a string that is not valid UTF-8.
std::expected<std::string, std::string> compact_json(const nlohmann::json& value);

} // namespace quovix::native_bcf
