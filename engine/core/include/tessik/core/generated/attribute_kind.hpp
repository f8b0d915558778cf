// The attribute flag byte of the generated attribute tables: bits 0-3 the value kind, bit 4
// aggregate, bit 5 optional; bits 6 and 7 are always 0.
#pragma once

#include <cstdint>

namespace tessik::core::generated {

enum class AttributeKind : std::uint8_t {
    EntityRef = 0,     // an entity, or a select of entities only
    EntityRefList = 1, // a one-level aggregate of entity-valued elements
    List = 2,          // any other aggregate
    Real = 3,
    Integer = 4,
    String = 5,
    Enum = 6,
    Boolean = 7, // BOOLEAN or LOGICAL
    Binary = 8,
    ValueSelect = 9, // a select with at least one member that is not an entity
};

inline constexpr std::uint8_t ATTRIBUTE_KIND_MASK = 0x0F;
inline constexpr std::uint8_t ATTRIBUTE_AGGREGATE = 0x10;
inline constexpr std::uint8_t ATTRIBUTE_OPTIONAL = 0x20;

// The kind of a flag byte; a kind above 9 (which no table holds) reads as ValueSelect.
constexpr AttributeKind attribute_kind(std::uint8_t flags) noexcept {
    const std::uint8_t kind = flags & ATTRIBUTE_KIND_MASK;
    return static_cast<AttributeKind>(kind > 9 ? 9 : kind);
}

} // namespace tessik::core::generated

namespace tessik::core {
using generated::AttributeKind;
}
