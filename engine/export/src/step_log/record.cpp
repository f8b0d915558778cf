/*
 * Builds an entity's values in layers: the created or source attributes, then the move to a new
 * type, then the edits by name and last those by position. The order matters, because names are
 * looked up among the attributes of the effective type and a positional edit overwrites a named
 * one at the same index. Both kinds of edit go through put, which checks the index.
 */
#include "step_log/record.hpp"

#include <string>
#include <utility>

#include "step_log/extract.hpp"
#include "step_log/pass.hpp"

namespace tessik::exporter::step_log::record {

void put(std::vector<Slot>& slots, std::size_t name_count, std::size_t index, Slot slot) {
    if (index >= name_count) return;
    // Index 5 on three slots grows the list to six, with nulls left at 3 and 4.
    if (index >= slots.size()) slots.resize(index + 1, Slot::authored(JsonValue{}));
    slots[index] = std::move(slot);
}

std::optional<Record> effective_record(const Pass& pass, std::uint32_t id) {
    const Overlay& overlay = pass.overlay;
    std::string base_type;
    std::vector<Slot> slots;
    if (const LogNewEntity* created = pass.created_entity(id)) {
        base_type = pass::upper(created->type);
        for (const auto& v : created->attributes) slots.push_back(Slot::authored(v));
    } else {
        auto line = pass.source.line(id);
        if (!line) return std::nullopt;
        auto entity = extract::extract_entity(line->view());
        if (!entity) return std::nullopt;
        base_type = std::move(entity->type_name);
        for (auto& a : entity->args) slots.push_back(Slot::source(std::move(a)));
    }
    std::string type = base_type;
    if (auto it = overlay.retypes.find(id); it != overlay.retypes.end())
        type = pass::upper(it->second.first);
    attrs::NameList names = attrs::schema_names(type, pass.schema_family);
    // Values move only when both types have known names; otherwise they stay at their old
    // positions.
    if (!names.empty() && type != base_type) {
        attrs::NameList old_names = attrs::schema_names(base_type, pass.schema_family);
        if (!old_names.empty()) {
            std::vector<std::pair<std::string_view, Slot>> by_name;
            for (std::size_t k = 0; k < old_names.size(); ++k) {
                Slot s = k < slots.size() ? slots[k] : Slot::authored(JsonValue{});
                bool found = false;
                for (auto& [n, existing] : by_name) {
                    if (n == old_names[k]) {
                        // A name listed twice in the old type keeps one entry, holding the later
                        // value.
                        existing = s;
                        found = true;
                        break;
                    }
                }
                if (!found) by_name.emplace_back(old_names[k], std::move(s));
            }
            std::vector<Slot> moved;
            for (std::string_view n : names) {
                // An attribute the old type lacks becomes null, and an old value whose name the
                // new type lacks is dropped.
                Slot s = Slot::authored(JsonValue{});
                for (const auto& [old, value] : by_name)
                    if (old == n) {
                        s = value;
                        break;
                    }
                moved.push_back(std::move(s));
            }
            slots = std::move(moved);
        }
    }
    if (const auto* edits = pass.attribute_edits(id)) {
        for (const auto& [name, value] : *edits) {
            // Without known names nothing matches here and put refuses positional edits too, so
            // the values stay as read.
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (names[k] == name) {
                    put(slots, names.size(), k, Slot::authored(JsonValue{value}));
                    break;
                }
            }
        }
    }
    if (auto it = overlay.positional.find(id); it != overlay.positional.end()) {
        for (const auto& [position, value] : it->second)
            put(slots, names.size(), static_cast<std::size_t>(position), Slot::authored(value));
    }
    return Record{std::move(slots), names};
}

} // namespace tessik::exporter::step_log::record
