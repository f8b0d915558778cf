/*
 * Writes each created entity that is not withheld as one STEP record and appends it to the pass's
 * created_records. The arguments are built as text slots and changed in a fixed order: retype,
 * edits by name, then edits by position, with the generated property-set list among the last, so a
 * later step wins on a shared slot. The finished line goes through relationship detachment and
 * then the reference filter, and either can drop it. Some failures end the whole call with an
 * error, while others add a warning and the loop goes on.
 */
#include "step_log/created.hpp"

#include "step_log/cow.hpp"
#include "step_log/pass.hpp"
#include "step_log/refilter.hpp"
#include "step_log/retype.hpp"
#include "step_log/values.hpp"
#include "step_text.hpp"
#include "tessik/core/parser/slots.hpp"

namespace tessik::exporter::step_log::created {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out;
}

} // namespace

// Tests the shape of the name, not whether a schema has such a class: "IfcWall" passes, "Ifc" is
// too short, and "Ifc2x" fails because its fourth character must be a letter.
bool is_entity_name(std::string_view name) {
    if (name.size() < 4) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(name[0]) != 'i' || lower(name[1]) != 'f' || lower(name[2]) != 'c') return false;
    if (!is_letter(name[3])) return false;
    for (char c : name.substr(4))
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// Turns edits by name into slot positions, keeping the order of the edits. With names A, B, C, an
// edit of C gets position 2; an edit whose name is not in the list yields no override.
std::vector<NamedOverride> overrides(const std::vector<attrs::NamedEdit>& edits,
                                     attrs::NameList names,
                                     const std::set<std::pair<std::uint32_t, std::string>>& quoted,
                                     std::uint32_t id) {
    std::vector<NamedOverride> out;
    for (const auto& [name, value] : edits) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (names[k] == name) {
                out.push_back({k, value, quoted.contains({id, name}), name});
                break;
            }
        }
    }
    return out;
}

std::expected<void, Unwritable> write_created(Pass& pass) {
    // A copy, so the loop does not depend on the overlay's list staying unchanged while records
    // are written.
    const auto entities = pass.overlay.new_entities;
    const bool log_deletes = !pass.overlay.deleted_entities.empty();
    for (const LogNewEntity& c : entities) {
        const std::uint32_t id = c.express_id;
        // Comes before the name check, so a withheld entity with an unusable type name does not
        // fail the export.
        if (pass.withheld.contains(id)) continue;
        if (!is_entity_name(c.type))
            return std::unexpected(Unwritable{"created entity #" + std::to_string(id) + ": \"" +
                                              c.type + "\" is not a recognizable IFC entity name"});
        const auto retype = pass.overlay.retypes.find(id);
        const bool retyped = retype != pass.overlay.retypes.end();
        const std::string t = pass::upper(retyped ? retype->second.first : c.type);
        // The payload's attributes follow the class the entity was created as, so they are
        // formatted by that class. The class after a retype, t, governs the later edits and the
        // name in the record.
        const std::string own = pass::upper(c.type);

        std::vector<std::string> texts;
        for (std::size_t i = 0; i < c.attributes.size(); ++i) {
            auto text = values::attribute_slot(own, i, c.attributes[i], pass.schema_family);
            if (!text) return std::unexpected(text.error());
            texts.push_back(std::move(*text));
        }
        if (retyped) {
            std::optional<std::string_view> predefined;
            if (retype->second.second) predefined = *retype->second.second;
            texts = retype::retype_tokens(texts, c.type, retype->second.first, predefined,
                                          pass.schema_family)
                        .args;
        }
        std::string args = joined(texts);

        std::vector<values::PositionalEdit> positional;
        if (auto it = pass.overlay.positional.find(id); it != pass.overlay.positional.end())
            positional = it->second;
        // The generated property-set list goes to slot 5, counted from zero. It replaces an
        // earlier positional edit of that slot, or is added as a new one, and is then applied like
        // the others.
        for (const auto& [gid, value] : pass.generation_values) {
            if (gid != id) continue;
            bool replaced = false;
            for (auto& [p, v] : positional)
                if (p == 5) {
                    v = value;
                    replaced = true;
                }
            if (!replaced) positional.emplace_back(5, value);
            break;
        }
        std::vector<attrs::NamedEdit> named;
        if (const auto* q = pass.attribute_edits(id)) named = *q;
        // Without edits the joined text is used as it is and is not split again.
        if (!named.empty() || !positional.empty()) {
            auto split = core::parser::slots::split_step_slots(args);
            if (!split)
                return std::unexpected(Unwritable{
                    "Cannot apply an overlay override to an invalid STEP argument list."});
            std::vector<std::string> slots(split->begin(), split->end());
            // The family's own names: another family's list would give other positions.
            attrs::NameList names;
            if (const attrs::AttributeRow* row = attrs::row(t))
                if (auto list = attrs::names_for(*row, pass.schema_family)) names = *list;
            const std::size_t n = names.size();
            auto resolved = overrides(named, names, pass.quoted_attributes, id);
            bool pad = false;
            // A named override's position is always below n, so lying past the slots is enough to
            // ask for padding; a positional one must also be below n. With 6 slots and n = 9, an
            // edit at 7 adds three "$" slots, while an edit at 12 adds none and is skipped below.
            for (const auto& o : resolved) pad = pad || o.position >= slots.size();
            for (const auto& [p, v] : positional) pad = pad || (p >= slots.size() && p < n);
            if (pad)
                while (slots.size() < n) slots.emplace_back("$");
            for (const auto& o : resolved) {
                if (o.position >= slots.size()) continue;
                // Quoted attributes are written as STEP strings whatever the slot held before,
                // bypassing the choice of form in named_attribute.
                if (o.quoted) {
                    slots[o.position] = "'" + step_text::escape(o.value) + "'";
                    continue;
                }
                auto text = attrs::named_attribute(t, o.position, o.value, slots[o.position],
                                                   pass.schema_family);
                if (text) {
                    slots[o.position] = std::move(*text);
                } else {
                    // The slot keeps its earlier text and the record is still written; only this
                    // edit is lost.
                    pass.warnings.push_back("entity #" + std::to_string(id) + ": attribute " +
                                            o.name + " not written - " +
                                            attrs::json_quoted(o.value) +
                                            " is not a number and the slot is REAL-typed");
                }
            }
            // Runs after the named edits, so it wins on a shared slot and is handed the text they
            // left there.
            for (const auto& [p, v] : positional) {
                if (p >= slots.size()) continue;
                auto text = values::positional_override(t, static_cast<std::size_t>(p), v, slots[p],
                                                        pass.schema_family);
                // Unlike a named edit that cannot be written, this ends the whole call.
                if (!text) return std::unexpected(text.error());
                slots[p] = std::move(*text);
            }
            args = joined(slots);
        }
        std::string text = "#" + std::to_string(id) + "=" + t + "(" + args + ");";
        auto detached = cow::detach(pass, id, std::move(text));
        // The relationship cannot stay without the objects it gives up, so the record is left out
        // with no warning.
        if (!detached) continue;
        auto filtered = refilter::filter_source_line(
            *detached, id, t, pass.schema_family,
            [&](std::uint32_t x) { return pass.is_omitted(x); }, log_deletes);
        // Three outcomes: Withheld drops the record with a warning, Rewritten replaces the line,
        // and Keep leaves it as built. The last two may also carry a warning about dangling
        // references.
        if (auto* w = std::get_if<refilter::Withheld>(&filtered)) {
            pass.warnings.push_back(w->warning);
            continue;
        }
        if (auto* r = std::get_if<refilter::Rewritten>(&filtered)) {
            if (r->dangling) pass.warnings.push_back(*r->dangling);
            *detached = std::move(r->line);
        } else if (auto* k = std::get_if<refilter::Keep>(&filtered); k && k->dangling) {
            pass.warnings.push_back(*k->dangling);
        }
        pass.created_records.emplace_back(id, std::move(*detached));
        pass.records_added += 1;
    }
    return {};
}

} // namespace tessik::exporter::step_log::created
