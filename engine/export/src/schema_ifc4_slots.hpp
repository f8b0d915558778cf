// The attributes IFC4 declares mandatory, and how many of them a written record leaves "$".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessik::exporter::schema_ifc4_slots {

struct MandatorySlot {
    std::uint16_t position = 0;
    std::string_view name;
};

struct MandatoryRow {
    std::string_view type; // upper case
    std::uint16_t attribute_count = 0;
    std::uint16_t first = 0; // into the slot table
    std::uint16_t count = 0;
};

struct Mandatory {
    std::size_t attribute_count = 0;
    std::span<const MandatorySlot> slots;
};

// Mandatory explicit attributes of an instantiable IFC4 type.
std::optional<Mandatory> mandatory_slots(std::string_view upper_type);
std::span<const MandatoryRow> rows();

// Mandatory positions of the record that hold nothing but "$" (blanks and closed comments
// around it allowed); 0 for a type without a row or a value count other than the row's.
std::uint64_t count_unset(std::string_view record);

namespace detail {
extern const MandatorySlot SLOTS[];
extern const MandatoryRow ROWS[];
extern const std::size_t ROW_COUNT;
extern const std::size_t SLOT_COUNT;
} // namespace detail

} // namespace tessik::exporter::schema_ifc4_slots
