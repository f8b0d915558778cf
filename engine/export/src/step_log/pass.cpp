/*
 * Answers what an id is in the finished export by laying the log's edits over the source file: a
 * deletion hides an id, a created entity hides a source record of the same id, and a retype
 * overrides the type of either. The emission, type and owner history queries share these tests, so
 * one id gets consistent answers. Rewriting a source line applies the retype, then the named
 * edits, then the positional ones. New ids come from a counter that starts above the highest id in
 * the source and the log. Owner history lookups are cached on first use, so the overlay should be
 * settled before they are asked.
 */
#include "step_log/pass.hpp"


#include "step_log/readers.hpp"
#include "step_log/refs.hpp"
#include "step_log/retype.hpp"
#include "step_log/values.hpp"
#include "step_record_frame.hpp"
#include "tessik/core/generated/unicode_upper.hpp"

namespace tessik::exporter::step_log {

namespace pass {

std::string upper(std::string_view text) {
    return core::generated::detail::upper_case(text);
}

namespace {
// Space, plus the ASCII controls 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return.
bool is_blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
} // namespace

// Walks the text without parsing the whole record. "#12=IFCWALL('abc',#5,$);" gives 5; a first
// argument that is not a string, or a second that is not a reference, such as "$", gives nothing.
std::optional<std::uint32_t> owner_history_ref(std::string_view line) {
    auto head = step_record_frame::record_head(line);
    if (!head) return std::nullopt;
    auto name = line.substr(head->name_start, head->name_end - head->name_start);
    // The name needs the three letters of the prefix and at least one more.
    if (name.size() < 4) return std::nullopt;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(name[0]) != 'i' || lower(name[1]) != 'f' || lower(name[2]) != 'c')
        return std::nullopt;
    std::size_t i = head->open_paren + 1;
    if (i >= line.size()) return std::nullopt;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '\'') return std::nullopt;
    ++i;
    // Finds the quote that really closes the string. Stopping at an escaped one would look for the
    // comma inside the text.
    for (;;) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '\'') {
            // A doubled quote is one apostrophe of the text, as in 'O''Brien', so both are
            // skipped.
            if (i + 1 < line.size() && line[i + 1] == '\'') {
                i += 2;
                continue;
            }
            if (i >= 3 && line.substr(i - 3, 3) == "\\S\\") {
                ++i;
                continue;
            }
            break;
        }
        ++i;
    }
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != ',') return std::nullopt;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '#') return std::nullopt;
    ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
        // Checked at each digit, so v is at most 4294967295 before it is multiplied and the 64-bit
        // sum can't overflow. 4294967295 itself is accepted, 4294967296 is not.
        if (v > 0xFFFFFFFFull) return std::nullopt;
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

} // namespace pass

// Keeps a reference to the source, which must outlive the pass.
Pass::Pass(const Source& src, std::string_view family, Overlay ov)
    : overlay(std::move(ov)), source(src), schema_family(family) {
    // try_emplace ignores a repeated id, so the first entry wins. The index stores positions, so
    // new_entities must not be reordered or shortened later.
    for (std::size_t i = 0; i < overlay.new_entities.size(); ++i)
        created_index_.try_emplace(overlay.new_entities[i].express_id, i);
    std::uint32_t m = std::max(source.max_id(), overlay.max_new_id);
    // When the top id is taken the counter stays empty, since adding one would wrap to 0.
    if (m != 0xFFFFFFFFu) next_id = m + 1;
}

bool Pass::will_be_emitted(std::uint32_t id) const {
    if (is_deleted(id)) return false;
    return is_created(id) || has_source_record(id);
}

bool Pass::is_omitted(std::uint32_t id) const {
    return is_deleted(id);
}

// True only when the source's own record is the one to write: a created entity with the same id
// takes its place.
bool Pass::has_emittable_host_bytes(std::uint32_t id) const {
    return has_source_record(id) && !is_deleted(id) && !is_created(id);
}

bool Pass::is_written_owner_history(std::uint32_t id) const {
    if (!will_be_emitted(id)) return false;
    auto t = type_of(id);
    return t && *t == "IFCOWNERHISTORY";
}

// The existence test comes before the retype, so a retype of an id that is neither created nor in
// the source gives no type. A retype also overrides the type a created entity was given.
std::optional<std::string> Pass::type_of(std::uint32_t id) const {
    if (is_deleted(id)) return std::nullopt;
    const LogNewEntity* created = created_entity(id);
    if (!created && !has_source_record(id)) return std::nullopt;
    if (auto it = overlay.retypes.find(id); it != overlay.retypes.end())
        return pass::upper(it->second.first);
    if (created) return pass::upper(created->type);
    return source.type_of(id);
}

// The name must be in upper case, as the comparisons are exact. Source records come first, then
// created entities, then records retyped into the type. With a wall #7 retyped to IFCDOOR,
// "IFCWALL" leaves #7 out and "IFCDOOR" finds it in the last loop.
std::vector<std::uint32_t> Pass::of_type(std::string_view name) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t id : source.by_type(name)) {
        if (is_deleted(id)) continue;
        if (auto it = overlay.retypes.find(id); it != overlay.retypes.end()) {
            if (pass::upper(it->second.first) == name) out.push_back(id);
            continue;
        }
        out.push_back(id);
    }
    for (const auto& e : overlay.new_entities) {
        auto t = type_of(e.express_id);
        if (t && *t == name) out.push_back(e.express_id);
    }
    for (std::uint32_t id : overlay.retype_order) {
        if (is_created(id) || is_deleted(id) || !has_source_record(id)) continue;
        auto it = overlay.retypes.find(id);
        if (it == overlay.retypes.end() || pass::upper(it->second.first) != name) continue;
        auto st = source.type_of(id);
        // A retype to the type the record already had was handled by the first loop; adding it
        // here would list it twice.
        if (st && *st == name) continue;
        out.push_back(id);
    }
    return out;
}

// Each success uses up one id. 4294967295 can still be handed out; after it the counter empties
// and later calls fail.
std::expected<std::uint32_t, std::string> Pass::allocate() {
    if (!next_id) return std::unexpected(std::string(kIdSpaceSpent));
    std::uint32_t n = *next_id;
    if (n == 0xFFFFFFFFu)
        next_id.reset();
    else
        next_id = n + 1;
    return n;
}

// The outer optional says whether the search has run, the inner one whether it found anything, so
// a failed search isn't repeated either.
std::optional<std::uint32_t> Pass::fallback_owner_history() {
    if (!owner_history_fallback_) {
        std::optional<std::uint32_t> found;
        for (std::uint32_t id : of_type("IFCOWNERHISTORY")) {
            // Still needed after of_type, which can list a source record whose id a created entity
            // of another type has taken over.
            if (is_written_owner_history(id)) {
                found = id;
                break;
            }
        }
        owner_history_fallback_ = found;
    }
    return *owner_history_fallback_;
}

// Prefers the entity's own reference, then the first owner history that will be written, then "$".
// Only the reference is cached; whether its target is written is tested on each call.
std::string Pass::owner_history_token(std::uint32_t entity) {
    std::optional<std::uint32_t> r;
    if (auto it = owner_history_refs_.find(entity); it != owner_history_refs_.end()) {
        r = it->second;
    } else {
        if (const LogNewEntity* created = created_entity(entity)) {
            // OwnerHistory is the second attribute, index 1. A positional edit of that slot
            // replaces the created value, and a shorter attribute list counts as null.
            JsonValue v = created->attributes.size() > 1 ? created->attributes[1] : JsonValue{};
            v = overlay_slot(entity, 1, std::move(v));
            std::vector<std::uint32_t> ids;
            if (auto* s = v.as_string()) {
                ids = readers::authored_entity_refs(*s);
            } else if (auto* a = v.as_array()) {
                for (const auto& item : *a) {
                    auto more = refs::authored_refs(item);
                    ids.insert(ids.end(), more.begin(), more.end());
                }
            }
            if (!ids.empty()) r = ids.front();
        } else if (auto line = source.line(entity)) {
            r = pass::owner_history_ref(line->view());
        }
        owner_history_refs_.emplace(entity, r);
    }
    if (r && is_written_owner_history(*r)) return "#" + std::to_string(*r);
    if (auto f = fallback_owner_history()) return "#" + std::to_string(*f);
    return "$";
}

// An edit whose value is null is still an edit and is returned instead of the fallback.
JsonValue Pass::overlay_slot(std::uint32_t id, std::uint64_t position, JsonValue fallback) const {
    if (auto it = overlay.positional.find(id); it != overlay.positional.end()) {
        for (const auto& [p, v] : it->second)
            if (p == position) return v;
    }
    return fallback;
}

// The pointer goes into queued_attributes, so it may dangle after the next queue_attributes call.
const QueuedEdits* Pass::attribute_edits(std::uint32_t id) const {
    auto it = queued_index_.find(id);
    if (it == queued_index_.end()) return nullptr;
    return &queued_attributes[it->second].second;
}

// Keeps one entry per id, in the order ids were first queued. A repeated name takes the later
// value in its old place, so no name is applied twice.
void Pass::queue_attributes(std::uint32_t id, const QueuedEdits& edits) {
    auto [it, fresh] = queued_index_.try_emplace(id, queued_attributes.size());
    if (fresh) queued_attributes.emplace_back(id, QueuedEdits{});
    auto& list = queued_attributes[it->second].second;
    for (const auto& [name, value] : edits) {
        bool replaced = false;
        for (auto& entry : list) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) list.emplace_back(name, value);
    }
}

// Gives the rewritten line and which groups of edits really changed its text. Only the positional
// step can fail the call.
std::expected<std::pair<std::string, ledger::Delivery>, Unwritable>
Pass::mutate_line(std::uint32_t id, std::string_view line) {
    const std::string source_type = source.type_of(id).value_or(std::string{});
    std::optional<std::pair<std::string, std::optional<std::string>>> retype;
    if (auto it = overlay.retypes.find(id); it != overlay.retypes.end()) retype = it->second;
    QueuedEdits named;
    if (const auto* q = attribute_edits(id)) named = *q;
    std::vector<values::PositionalEdit> positional;
    if (auto it = overlay.positional.find(id); it != overlay.positional.end())
        positional = it->second;

    std::string l(line);
    std::string t = source_type;
    ledger::Delivery d;
    if (retype) {
        std::optional<std::string_view> predefined;
        if (retype->second) predefined = *retype->second;
        auto next = retype::retype_line(l, source_type, retype->first, predefined, schema_family);
        d.retyped = next != l;
        l = std::move(next);
        // The later steps find their slots by type, so they must use the new type's layout after a
        // retype.
        t = pass::upper(retype->first);
    }
    if (!named.empty()) {
        auto result = attrs::apply_named(l, t, named, schema_family, [&](std::string_view name) {
            return quoted_attributes.contains({id, std::string(name)});
        });
        for (const auto& [name, value] : result.refused) {
            warnings.push_back("entity #" + std::to_string(id) + ": attribute " + name +
                               " not written - " + attrs::json_quoted(value) +
                               " is not a number and the slot is REAL-typed");
        }
        d.named = result.line != l;
        l = std::move(result.line);
    }
    // Runs last, on the line the named edits left, so a positional edit wins when both aim at the
    // same slot.
    if (!positional.empty()) {
        auto next = values::apply_positional(l, t, positional, schema_family);
        if (!next) return std::unexpected(next.error());
        d.positional = *next != l;
        l = std::move(*next);
    }
    const bool had_edits = retype || !named.empty() || !positional.empty();
    // Unchanged text alone is no sign of trouble, as an edit may repeat the value already there.
    // The warning therefore also requires that the original argument list can't be scanned.
    if (had_edits && !d.named && !d.retyped && !d.positional && !attrs::argument_list_scans(line)) {
        warnings.push_back(
            "Entity #" + std::to_string(id) + " (" + source_type +
            "): its argument list could not be read as a list of attributes, so every edit "
            "queued for it (attribute, retype and positional alike) was dropped rather than "
            "applied to a slot that may not be the one meant. The usual cause is an apostrophe "
            "inside a string attribute that was not doubled.");
    }
    return std::pair{std::move(l), d};
}

} // namespace tessik::exporter::step_log
