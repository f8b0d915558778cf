// One export's conversion state: the structural conversions, the plan cache, the IFC4 slots
// left unset, enumeration values the target does not define (replaced or kept, and counted),
// and the values the conversion dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema_plan.hpp"
#include "schema_structural_diagnostics.hpp"
#include "schema_ifc2x3_body.hpp"
#include "step_index.hpp"
#include "tessik/export/step.hpp"

namespace tessik::exporter::schema_enum {

// What became of an enumeration value the target lacks; the order is that of the warnings.
enum class Loss : std::uint8_t { LabelTaken = 0, NotDefined = 1, Unset = 2, Kept = 3 };

enum class Fallback : std::uint8_t { UserDefined, NotDefined, Unset, Keep };

struct EnumSlot {
    std::string_view attribute;
    std::uint16_t position = 0;
    Fallback fallback = Fallback::Keep;
    std::uint16_t label = 0; // UserDefined: where the member's name goes
    std::uint16_t first = 0; // into the value table
    std::uint16_t count = 0;
};

struct EnumRow {
    std::string_view type; // upper case
    std::uint16_t attribute_count = 0;
    std::uint16_t first = 0; // into the slot table
    std::uint16_t count = 0;
};

struct EnumSlotRow {
    std::string_view type;
    std::size_t attribute_count = 0;
    std::span<const EnumSlot> slots;
};

// The table of a canonical target ("IFC2X3", "IFC4", "IFC4X3"); empty for any other.
std::span<const EnumRow> enum_rows(std::string_view target);
std::optional<EnumSlotRow> enum_slots(std::string_view target, std::string_view upper_type);
// The items the target allows in that slot, upper case.
std::span<const std::string_view> allowed_values(const EnumSlot& slot);

class EnumReconciliation {
public:
    // Replaces or keeps the enumeration values the target does not define, counting each.
    std::string apply(std::string record, std::string_view target);
    void record(Loss loss, std::string text);
    std::uint64_t lost() const;
    std::uint64_t refused() const;
    std::vector<std::string> warnings() const;

private:
    std::map<Loss, std::map<std::string, std::uint64_t>> counts_;
};

class ConversionChecks {
public:
    ConversionChecks() = default;
    // Primed by the structural pre-scans when `allow_scans` is set and the export writes the
    // whole model unedited; `next_free` is the export's fresh-id counter, shared.
    static ConversionChecks for_source(std::string_view source, std::string_view source_label,
                                       std::string_view target_label, const step::StepOptions& options,
                                       bool allow_scans, const step_index::RecordIndex& index,
                                       std::optional<std::uint32_t>& next_free);

    // True for a record the structural conversions replace and the output must not hold.
    bool drops(std::uint32_t id) const;
    // Writes the held-back records, then finishes the body; the records written here plus the
    // body's net count. The placements the body's pass had to leave go to `placements_left`.
    std::expected<std::int64_t, IoError> finish(schema_ifc2x3_body::Body body);
    std::vector<std::string> warnings() const;

    schema_structural_diagnostics::StructuralDiagnostics structural;
    schema_plan::PlanCache plans;
    std::uint64_t ifc4_unset_slots = 0;
    EnumReconciliation enums;
    std::uint64_t dropped_values = 0;
    std::uint64_t placements_left = 0;
};

namespace detail {
extern const std::string_view VALUES[];
extern const EnumSlot SLOTS[];
extern const EnumRow IFC2X3_ENUM_SLOTS[];
extern const std::size_t IFC2X3_ENUM_SLOTS_COUNT;
extern const EnumRow IFC4_ENUM_SLOTS[];
extern const std::size_t IFC4_ENUM_SLOTS_COUNT;
extern const EnumRow IFC4X3_ENUM_SLOTS[];
extern const std::size_t IFC4X3_ENUM_SLOTS_COUNT;
} // namespace detail

} // namespace tessik::exporter::schema_enum
