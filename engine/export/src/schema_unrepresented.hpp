// Records whose type the target schema cannot hold: whether that is so, and what is written in
// their place (a proxy for products, an error for anything a proxy cannot stand in for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tessik/export/step.hpp"

namespace tessik::exporter::schema_unrepresented {

// Whether the target can hold `type` (already renamed). `source_knows_type` is set for an
// IFC4X3 source that defines the type: only then is a type missing from IFC4 reported.
bool has_representation(bool source_knows_type, std::string_view type, std::string_view target);

// A record the target schema cannot hold and that cannot be replaced.
struct UnrepresentedEntityError {
    std::uint32_t id = 0;
    std::string type_name; // upper-case keyword
    std::string target;    // canonical label
    std::string message() const;
};

// The I/O error of the invalid-data kind carrying the error's text.
IoError to_io_error(const UnrepresentedEntityError& error);

// The IFCPROXY standing in for a positioning product the target lacks: OwnerHistory, Name,
// Description, ObjectType, ObjectPlacement and Representation carried over, the keyword where
// Name or ObjectType is "$". `prefix` runs through the record's first "=". Values from the
// eighth on are left out; the caller counts them.
std::string product_proxy(std::string_view prefix, std::string_view global_id,
                          std::string_view keyword, std::span<const std::string> values);

struct Replacement {
    std::string line;
    // Meaningful values the proxy leaves out (all but the GlobalId, which is replaced).
    std::uint64_t dropped_values = 0;
};

// A rooted record becomes a bare IFCPROXY named after its type; anything else cannot be written.
std::expected<Replacement, UnrepresentedEntityError>
resolve_unrepresented_entity(std::string_view line, std::size_t prefix_length,
                             std::string_view keyword, std::string_view target, std::uint32_t id);

} // namespace tessik::exporter::schema_unrepresented
