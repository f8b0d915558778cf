// What the log amounts to once replayed: per entity, the final value of everything it edited,
// the sets that only edits created, what was deleted and what was created. The writer reads
// this, never the log itself.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "step_log/base.hpp"
#include "tessik/export/step_log.hpp"

namespace tessik::exporter::step_log {

struct PropMut {
    std::optional<std::string> unit; // absent: keep the source's unit
    JsonValue value;
    std::optional<std::uint8_t> kind; // absent only in a deletion mark
    bool deleted = false;

    static PropMut deletion() { return PropMut{std::nullopt, JsonValue{}, std::nullopt, true}; }
    bool operator==(const PropMut&) const = default;
};

struct QuantMut {
    std::optional<double> value;
    std::optional<std::uint8_t> kind;
    bool deleted = false;

    static QuantMut deletion() { return QuantMut{std::nullopt, std::nullopt, true}; }
    bool operator==(const QuantMut& o) const {
        // NaN values compare equal here: a mark is about identity, not arithmetic.
        const bool same_value =
            value.has_value() == o.value.has_value() &&
            (!value || *value == *o.value || (*value != *value && *o.value != *o.value));
        return same_value && kind == o.kind && deleted == o.deleted;
    }
};

struct Touched {
    std::string set_name;
    std::uint32_t entity = 0;
    bool quantity = false;
    bool operator==(const Touched&) const = default;
};

using NamePair = std::pair<std::string, std::string>;
using MemberKey = std::tuple<std::uint32_t, std::string, std::string>;
using SetKey = std::pair<std::uint32_t, std::string>;

// A log number as an 8-bit kind: truncated, saturated, NaN as 0.
std::uint8_t kind_byte(double x);

// Appends the pair unless the list already holds it.
void ordered_insert(std::vector<NamePair>& list, NamePair pair);

struct Overlay {
    std::vector<LogNewEntity> new_entities;
    std::uint32_t max_new_id = 0;
    std::unordered_set<std::uint32_t> deleted_entities;
    std::unordered_map<std::uint32_t, std::vector<NamePair>> attributes;
    std::vector<std::uint32_t> attribute_entities;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint64_t, JsonValue>>> positional;
    std::unordered_map<std::uint32_t, std::pair<std::string, std::optional<std::string>>> retypes;
    std::vector<std::uint32_t> retype_order;
    std::map<MemberKey, PropMut> props;
    std::unordered_map<std::uint32_t, std::vector<NamePair>> prop_order;
    std::unordered_map<std::uint32_t, std::vector<PSet>> new_psets;
    std::set<SetKey> deleted_psets;
    std::map<MemberKey, QuantMut> quants;
    std::unordered_map<std::uint32_t, std::vector<NamePair>> quant_order;
    std::unordered_map<std::uint32_t, std::vector<QSet>> new_qsets;
    std::set<SetKey> deleted_qsets;
    std::vector<Touched> touched;

    // Entities.
    void restore(LogNewEntity entity);
    void delete_entity(std::uint32_t id);
    void set_attribute(std::uint32_t id, const std::string& name, std::string text);
    void set_positional(std::uint32_t id, std::uint64_t position, JsonValue value);
    void touch(std::uint32_t id, const std::string& set_name, bool quantity);
    const LogNewEntity* new_entity(std::uint32_t id) const;

    // Properties.
    void set_property(BaseSets& base, std::uint32_t e, const std::string& s, const std::string& n,
                      JsonValue value, std::uint8_t kind);
    void delete_property(BaseSets& base, std::uint32_t e, const std::string& s,
                         const std::string& n);
    void create_property_set(std::uint32_t e, const std::string& s, const JsonValue::Array& items);
    void delete_property_set(BaseSets& base, std::uint32_t e, const std::string& s);

    // Quantities.
    void set_quantity(BaseSets& base, std::uint32_t e, const std::string& s, const std::string& n,
                      double value, std::uint8_t kind);
    void delete_quantity(BaseSets& base, std::uint32_t e, const std::string& s,
                         const std::string& n);
    void create_quantity_set(std::uint32_t e, const std::string& s, const JsonValue::Array& items);
    void delete_quantity_set(BaseSets& base, std::uint32_t e, const std::string& s);

    // Pending changes and new sets.
    void set_prop(std::uint32_t e, const std::string& s, const std::string& n, PropMut change);
    void drop_prop(std::uint32_t e, const std::string& s, const std::string& n);
    void set_quant(std::uint32_t e, const std::string& s, const std::string& n, QuantMut change);
    void drop_quant(std::uint32_t e, const std::string& s, const std::string& n);
    void put_new_pset(std::uint32_t e, PSet set);
    void put_new_qset(std::uint32_t e, QSet set);
    std::optional<PSet> remove_new_pset(std::uint32_t e, const std::string& s);
    std::optional<QSet> remove_new_qset(std::uint32_t e, const std::string& s);
};

// Folds the log into an overlay, or gives the text of the first of the four refusals.
std::expected<Overlay, std::string> replay(const std::vector<LogMutation>& mutations,
                                           const std::vector<LogNewEntity>& new_entities,
                                           BaseSets& base);

} // namespace tessik::exporter::step_log
