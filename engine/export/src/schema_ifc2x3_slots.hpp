// The slots IFC2X3 requires that newer schemas left optional: the OwnerHistory of every rooted
// record, pointed at an owner history the output already holds, and mandatory flags and
// enumerations given the one value that claims nothing (".F.", ".NOTDEFINED."). What cannot be
// filled stays "$" and is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessik::exporter::schema_ifc2x3_slots {

struct RequiredSlot {
    std::uint16_t position = 0;
    std::string_view name;
    std::string_view fill; // empty: no default
};

struct RequiredSlotRow {
    std::string_view type; // upper case
    std::uint16_t attribute_count = 0;
    std::uint16_t first = 0; // into the slot table
    std::uint16_t count = 0;
};

struct RequiredSlots {
    std::size_t attribute_count = 0;
    std::span<const RequiredSlot> slots;
};

// Mandatory attributes other than OwnerHistory of an instantiable IFC2X3 type.
std::optional<RequiredSlots> required_slots(std::string_view upper_type);

// The whole generated table, sorted by type.
std::span<const RequiredSlotRow> rows();
std::span<const RequiredSlot> all_slots();

namespace detail {
extern const RequiredSlot SLOTS[];
extern const RequiredSlotRow ROWS[];
extern const std::size_t ROW_COUNT;
extern const std::size_t SLOT_COUNT;
} // namespace detail

} // namespace tessik::exporter::schema_ifc2x3_slots

namespace tessik::exporter::schema_owner_history {

// Points a rooted record's "$" OwnerHistory at the output's owner history.
struct OwnerHistoryFill {
    std::optional<std::uint32_t> owner_history;
    // Records left with "$" because there was nothing to point at.
    std::uint64_t unset_owner_histories = 0;

    std::string apply(std::string record);
};

} // namespace tessik::exporter::schema_owner_history

namespace tessik::exporter::schema_ifc2x3 {

// The last step of every record written as IFC2X3.
class Ifc2x3SlotFill {
public:
    schema_owner_history::OwnerHistoryFill owner;
    // Required slots left "$" for want of a default.
    std::uint64_t unfilled_slots = 0;

    std::string apply(std::string record);
    // At most two, owner histories first; none while both counts are 0.
    std::vector<std::string> warnings() const;
};

} // namespace tessik::exporter::schema_ifc2x3
