// The records an edit needs that the source does not have: new property and quantity sets with
// their relationships, and type objects re-linked to their new sets. Ids come from the pass one
// at a time; GlobalIds are derived from the entity and the new id, so reruns match.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "step_log/attrs.hpp"
#include "step_log/base.hpp"
#include "step_log/collect.hpp"
#include "step_log/source.hpp"

namespace tessik::exporter::step_log {

class Pass;

namespace generate {

std::expected<void, Unwritable> generate(Pass& pass, Collected collected);
std::string global_id(const Source& source, std::uint32_t entity, std::uint32_t new_id);
// "#id" of the unit a property names, or "$".
std::string unit_token(const Pass& pass, const Prop& prop);
// The keyword a quantity kind is written with in a schema family.
std::string_view quantity_keyword(std::uint8_t kind, std::string_view family);

} // namespace generate
} // namespace tessik::exporter::step_log
