// The coarse IFC schema generation of a file or a schema name, which decides what changes
// between schema generations. Independent of the exact `SchemaVersion` (schema_version.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessik::core::schema_family {

struct SchemaFamily {
    enum Value : std::uint8_t { Ifc2x3 = 0, Ifc4 = 1, Ifc4x3 = 2, Ifc5 = 3 };

    Value value = Ifc4;

    constexpr SchemaFamily() = default;
    constexpr SchemaFamily(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    // A name as written in FILE_SCHEMA, read by its prefix (ASCII case ignored).
    static std::optional<SchemaFamily> from_step_label(std::string_view name);
    // A name from any source: also IFCX, the JSON-based layer format.
    static std::optional<SchemaFamily> from_label(std::string_view name);
    // The family of a whole file: the first recognised FILE_SCHEMA name, else the schema names
    // found in the first DETECT_FALLBACK_BYTES bytes. Reads at most the header (bounded by
    // 256 KiB) and those bytes.
    static std::optional<SchemaFamily> detect(std::string_view file_bytes);
};

constexpr std::size_t DETECT_FALLBACK_BYTES = 2000;

// `upper_name` is `prefix`, bare or followed by "_" and one or more "_"-separated segments of
// ADD, TC or RC with at least one digit each (case-sensitive).
bool is_schema_family(std::string_view upper_name, std::string_view prefix);

} // namespace tessik::core::schema_family

namespace tessik::core {
using schema_family::SchemaFamily;
}
