// Entities created in the front end written as records, with every later edit of them applied:
// a change of type, attribute edits by name and position, and the property-set list generation
// computed for a created type object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "step_log/attrs.hpp"

namespace tessik::exporter::step_log {

class Pass;

namespace created {

struct NamedOverride {
    std::size_t position = 0;
    std::string value;
    bool quoted = false;
    std::string name;
    bool operator==(const NamedOverride&) const = default;
};

std::expected<void, Unwritable> write_created(Pass& pass);
std::vector<NamedOverride> overrides(const std::vector<attrs::NamedEdit>& edits,
                                     attrs::NameList names,
                                     const std::set<std::pair<std::uint32_t, std::string>>& quoted,
                                     std::uint32_t id);
// "ifc" in any case, a letter, then letters, digits or "_".
bool is_entity_name(std::string_view name);

} // namespace created
} // namespace tessik::exporter::step_log
