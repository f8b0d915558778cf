// The property and attribute queries of the native data service over an open model: the
// catalogue of (set, property) names, the property rows of one name (or all) with their display
// texts and values, and one text attribute per entity of the requested types. Each answers a
// little-endian payload (u32 counts, strings as u32 byte length and UTF-8) for a raw binary IPC
// reply, or the open-model registry's "native model not open: {path}".
//
// Safe from any thread; several calls may run at once. Each holds its model for its duration.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_query {

struct QueryIndex;

using Bytes = std::vector<std::uint8_t>;
using BytesResult = std::expected<Bytes, std::string>;

// Entries: u8 quantity flag, set name, property name; distinct triples in first-seen order.
// Read from the record text on each call; logged under "app_lib::native_query".
BytesResult native_property_catalog(const std::string& path);

// Rows: u32 entity, u32 set id, u8 flags (bit 0 quantity, bit 1 a type object's own set), u8
// value kind (0 null, 1 boolean, 2 number, 3 text), f64 value, set name, property name, text.
// `name` is matched in full Unicode lower case, untrimmed (empty: every member); `set`, trimmed
// of white space and lower-cased, must equal the set's lower-cased name.
BytesResult native_property_rows(const std::string& path, std::string_view name,
                                 const std::optional<std::string>& set);
// The same rows from an index already at hand.
Bytes property_rows(const QueryIndex& index, std::string_view name,
                    const std::optional<std::string>& set);

// One attribute position of one keyword (as written in STEP files, upper case); enumeration
// values are left out when `reject_enum` is set.
struct AttributeSlot {
    std::string keyword;
    std::uint64_t index = 0;
    bool reject_enum = false;
};

// Entries: u32 express id, the attribute's text; in file order, non-empty strings only. The
// last slot of a keyword wins.
BytesResult native_attribute_strings(const std::string& path,
                                     const std::vector<AttributeSlot>& slots);

} // namespace quovix::native_query
