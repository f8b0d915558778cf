// The replay loop, which checks the log before folding it in order, and the quantity edits.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "step_log/extract.hpp"
#include "step_log/jsval.hpp"
#include "step_log/overlay.hpp"

namespace tessik::exporter::step_log {

namespace {

// An absent name and an empty one count alike as not given, so callers may use front() once this
// holds.
bool given(const std::optional<std::string>& text) {
    return text && !text->empty();
}

template <class Set>
bool has_set(const std::vector<Set>& sets, const std::string& s) {
    return std::any_of(sets.begin(), sets.end(), [&](const Set& x) { return x.name == s; });
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Accepts "ifc" in any letter case, then a letter, then letters, digits or underscores. "IfcWall"
// passes; "IFC2X3" fails on its fourth character.
bool recognizable_entity_name(std::string_view name) {
    if (name.size() < 4) return false;
    for (int i = 0; i < 3; ++i) {
        // Setting bit 0x20 lowers an ASCII capital ('I' 0x49 becomes 'i' 0x69), and no character
        // but the two cases of a letter can match here.
        const char c = static_cast<char>(name[static_cast<std::size_t>(i)] | 0x20);
        if (c != "ifc"[i]) return false;
    }
    if (!is_ascii_letter(name[3])) return false;
    return std::all_of(name.begin() + 4, name.end(),
                       [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

// "@n" as a position: ToNumber of the rest, a non-negative integer, saturated to 64 bits.
std::optional<std::uint64_t> position_of(std::string_view attribute_name) {
    // The caller has already checked for the leading '@', so substr(1) cannot throw. Text that is
    // no number gives NaN and is turned away below, as is "@2.5", while "@2.0" gives 2.
    const double x = string_to_number(attribute_name.substr(1));
    if (!std::isfinite(x) || x < 0 || x != std::trunc(x)) return std::nullopt;
    // Compared with 2^64 itself, since the largest 64-bit integer has no exact double; a cast from
    // this value or above would be undefined.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

} // namespace

// Folds the log into a fresh Overlay. Whole-log checks run first, then the payloads of new
// entities are restored, and only then are mutations applied in log order. An error at any stage
// returns its message and drops the partly built overlay, while a mutation that lacks a name or
// value it needs is passed over silently.
std::expected<Overlay, std::string> replay(const std::vector<LogMutation>& mutations,
                                           const std::vector<LogNewEntity>& new_entities,
                                           BaseSets& base) {
    for (const auto& m : mutations)
        if (m.kind == MutationKind::Unrecognised)
            return std::unexpected("a mutation of an unrecognised `type` (entity #" +
                                   std::to_string(m.entity_id) + ") cannot be applied");
    // Only an explicit null is refused. An UPDATE_ATTRIBUTE with no value at all gets through here
    // and is skipped in the fold.
    for (const auto& m : mutations)
        if (m.kind == MutationKind::UpdateAttribute && m.new_value && m.new_value->is_null())
            return std::unexpected("UPDATE_ATTRIBUTE " + m.attribute_name.value_or("?") +
                                   " on entity #" + std::to_string(m.entity_id) +
                                   " has a null newValue, which has no STEP spelling; clear an "
                                   "attribute with an empty string");
    Overlay o;
    // Restoring comes ahead of the fold so that edits recorded against a new entity find it in
    // place, and so that the check below can tell a CREATE_ENTITY without a payload.
    for (const auto& e : new_entities) o.restore(e);
    std::unordered_set<std::uint32_t> created;
    for (const auto& m : mutations) {
        if (m.kind != MutationKind::CreateEntity) continue;
        if (!o.new_entity(m.entity_id))
            return std::unexpected("CREATE_ENTITY #" + std::to_string(m.entity_id) +
                                   " carries no payload in `newEntities` "
                                   "(MutablePropertyView.getNewEntities()); the entity and every "
                                   "edit recorded against it would be lost");
        created.insert(m.entity_id);
    }
    for (const auto& m : mutations) {
        const std::uint32_t e = m.entity_id;
        // Each id in `created` had its payload when checked above, so one missing now was removed
        // earlier in this loop. Later edits of it are skipped, or they would be recorded against
        // an entity that is gone.
        if (m.kind != MutationKind::CreateEntity && created.contains(e) && !o.new_entity(e))
            continue;
        const bool has_set_name = given(m.pset_name);
        const bool has_member = given(m.prop_name);
        switch (m.kind) {
        case MutationKind::CreateProperty:
        case MutationKind::UpdateProperty:
            if (m.new_value && has_set_name && has_member)
                o.set_property(base, e, *m.pset_name, *m.prop_name, *m.new_value,
                               m.value_type ? kind_byte(*m.value_type) : 0);
            break;
        case MutationKind::DeleteProperty:
            if (has_set_name && has_member) o.delete_property(base, e, *m.pset_name, *m.prop_name);
            break;
        case MutationKind::CreatePropertySet:
            if (has_set_name && m.new_value && m.new_value->as_array())
                o.create_property_set(e, *m.pset_name, *m.new_value->as_array());
            break;
        case MutationKind::DeletePropertySet:
            if (has_set_name) o.delete_property_set(base, e, *m.pset_name);
            break;
        case MutationKind::CreateQuantity:
        case MutationKind::UpdateQuantity:
            if (!has_set_name || !m.new_value) break;
            // With a member name one quantity is set, counted as kCount when no type is given.
            // Without one, only CREATE_QUANTITY with an array value does anything: it builds the
            // whole set.
            if (has_member)
                o.set_quantity(base, e, *m.pset_name, *m.prop_name, js_to_number(*m.new_value),
                               m.quantity_type ? kind_byte(*m.quantity_type) : kCount);
            else if (m.kind == MutationKind::CreateQuantity && m.new_value->as_array())
                o.create_quantity_set(e, *m.pset_name, *m.new_value->as_array());
            break;
        case MutationKind::DeleteQuantity:
            if (has_set_name && has_member) o.delete_quantity(base, e, *m.pset_name, *m.prop_name);
            break;
        case MutationKind::DeleteQuantitySet:
            if (has_set_name) o.delete_quantity_set(base, e, *m.pset_name);
            break;
        case MutationKind::UpdateAttribute:
            // A null value cannot arrive here, as the check before the fold has refused it; other
            // values are stored as their JavaScript string form.
            if (given(m.attribute_name) && m.new_value)
                o.set_attribute(e, *m.attribute_name, json_to_js_string(*m.new_value));
            break;
        case MutationKind::UpdatePositionalAttribute:
            if (given(m.attribute_name) && m.attribute_name->front() == '@' && m.new_value)
                if (auto position = position_of(*m.attribute_name))
                    o.set_positional(e, *position, *m.new_value);
            break;
        case MutationKind::UpdateEntityType: {
            std::string name;
            if (m.entity_type) {
                // A present but empty entity_type ends the case; new_value is consulted only when
                // entity_type is absent.
                if (m.entity_type->empty()) break;
                name = *m.entity_type;
            } else if (m.new_value && m.new_value->as_string() &&
                       !m.new_value->as_string()->empty()) {
                name = *m.new_value->as_string();
            } else {
                break;
            }
            const std::string_view trimmed = extract::trim_blanks(name);
            // Unlike the incomplete edits above, a bad type name fails the whole replay. The name
            // is tested and stored trimmed, but the message quotes it as it was given.
            if (!recognizable_entity_name(trimmed))
                return std::unexpected("setEntityType: \"" + name +
                                       "\" is not a recognizable IFC entity name (entity #" +
                                       std::to_string(e) + ")");
            // The order test must precede the insertion, which would make it false. Retyping #5,
            // #9 and #5 again lists 5, 9 and keeps the last type given for #5.
            if (!o.retypes.contains(e)) o.retype_order.push_back(e);
            o.retypes.insert_or_assign(e, std::pair{std::string(trimmed), m.predefined_type});
            break;
        }
        // Nothing is left to do, since the payload was restored before the loop.
        case MutationKind::CreateEntity:
            break;
        case MutationKind::DeleteEntity:
            o.delete_entity(e);
            break;
        case MutationKind::Unrecognised:
            break;
        }
    }
    return o;
}

// Edits the overlay's own set when it has one of this name, and starts a new one only when the
// source has none either. For a set found only in the source, the recorded quantity mutation alone
// carries the change.
void Overlay::set_quantity(BaseSets& base, std::uint32_t e, const std::string& s,
                           const std::string& n, double value, std::uint8_t kind) {
    const bool in_source = has_set(base.qsets(e), s);
    QSet* overlay_set = nullptr;
    if (auto it = new_qsets.find(e); it != new_qsets.end())
        for (auto& set : it->second)
            if (set.name == s) overlay_set = &set;
    Quantity q{n, value, kind};
    if (overlay_set) {
        // A quantity of the same name is replaced in place, so setting Area to 5 and then 7 in an
        // overlay set leaves one Area of 7.
        auto found = std::find_if(overlay_set->quantities.begin(), overlay_set->quantities.end(),
                                  [&](const Quantity& x) { return x.name == n; });
        if (found != overlay_set->quantities.end())
            *found = q;
        else
            overlay_set->quantities.push_back(q);
    } else if (!in_source) {
        put_new_qset(e, QSet{s, {q}});
    }
    // Recorded in all three cases, with the deletion flag false.
    set_quant(e, s, n, QuantMut{value, kind, false});
    touch(e, s, true);
}

void Overlay::delete_quantity(BaseSets& base, std::uint32_t e, const std::string& s,
                              const std::string& n) {
    // Source and overlay are searched separately because sets of one name may exist in both. The
    // source counts only if the set holds this very quantity.
    bool in_source = false;
    for (const auto& set : base.qsets(e))
        if (set.name == s)
            for (const auto& q : set.quantities)
                if (q.name == n) in_source = true;
    QSet* overlay_set = nullptr;
    if (auto it = new_qsets.find(e); it != new_qsets.end())
        for (auto& set : it->second)
            if (set.name == s) overlay_set = &set;
    const bool overlay_has =
        overlay_set && std::any_of(overlay_set->quantities.begin(), overlay_set->quantities.end(),
                                   [&](const Quantity& q) { return q.name == n; });
    if (overlay_has) {
        if (in_source)
            set_quant(e, s, n, QuantMut::deletion());
        else
            drop_quant(e, s, n);
        std::erase_if(overlay_set->quantities, [&](const Quantity& q) { return q.name == n; });
        // A set emptied by the deletion is dropped too. `overlay_set` points into `new_qsets`, so
        // it must not be used after this.
        if (overlay_set->quantities.empty()) remove_new_qset(e, s);
    } else if (in_source) {
        set_quant(e, s, n, QuantMut::deletion());
        if (overlay_set && overlay_set->quantities.empty()) remove_new_qset(e, s);
    }
    // Whatever held it, the quantity ends deleted.
    set_quant(e, s, n, QuantMut::deletion());
    touch(e, s, true);
}

// Builds an overlay set from an array of objects, then records a mutation for each quantity.
// Entries are not merged by name, and an empty array still gives a set without quantities.
void Overlay::create_quantity_set(std::uint32_t e, const std::string& s,
                                  const JsonValue::Array& items) {
    QSet set;
    set.name = s;
    for (const auto& item : items) {
        Quantity q;
        const JsonValue* name = item.find("name");
        // Missing fields follow JavaScript conversion: no name reads "undefined" and no value
        // gives NaN. A value of "12.5" is converted to 12.5.
        q.name = name ? json_to_js_string(*name) : "undefined";
        const JsonValue* v = item.find("value");
        q.value = v ? js_to_number(*v) : std::numeric_limits<double>::quiet_NaN();
        q.quantity_type = kCount;
        // A quantityType that does not read as a number leaves kCount in place.
        if (const JsonValue* t = item.find("quantityType"))
            if (auto x = json_number(*t)) q.quantity_type = kind_byte(*x);
        set.quantities.push_back(std::move(q));
    }
    // Copied before the set is moved away, as the loop below still needs the names, values and
    // kinds.
    const std::vector<Quantity> built = set.quantities;
    put_new_qset(e, std::move(set));
    for (const auto& q : built) set_quant(e, s, q.name, QuantMut{q.value, q.quantity_type, false});
    touch(e, s, true);
}

void Overlay::delete_quantity_set(BaseSets& base, std::uint32_t e, const std::string& s) {
    // The overlay's quantities are dropped first and the source's are marked deleted after. In the
    // other order, a name present in both could lose its deletion mark.
    if (auto removed = remove_new_qset(e, s))
        for (const auto& q : removed->quantities) drop_quant(e, s, q.name);
    // The loop does not stop at the first match, so the quantities of each source set with this
    // name are marked.
    for (const auto& set : base.qsets(e)) {
        if (set.name != s) continue;
        deleted_qsets.insert(SetKey{e, s});
        for (const auto& q : set.quantities) set_quant(e, s, q.name, QuantMut::deletion());
    }
    deleted_qsets.insert(SetKey{e, s});
    touch(e, s, true);
}

} // namespace tessik::exporter::step_log
