// An entity's record after the edits: its attribute values, created in the front end or read
// from the source, moved by name after a change of type and overwritten by the attribute edits,
// aligned with the attribute names of its effective type in the source's schema family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "step_log/attrs.hpp"
#include "step_log/refs.hpp"

namespace tessik::exporter::step_log {

class Pass;

struct Record {
    std::vector<Slot> slots;
    attrs::NameList attribute_names;
};

namespace record {

std::optional<Record> effective_record(const Pass& pass, std::uint32_t id);
// Puts `slot` at `index` when the type has that attribute, padding with authored nulls.
void put(std::vector<Slot>& slots, std::size_t name_count, std::size_t index, Slot slot);

} // namespace record
} // namespace tessik::exporter::step_log
