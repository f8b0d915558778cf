// The property and quantity sets the source file gives each entity that the log touches,
// read lazily and cached per entity, with values as the properties panel shows them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "step_log/extract.hpp"
#include "step_log/property_value.hpp"
#include "step_log/source.hpp"
#include "tessik/core/limits/complex_property.hpp"

namespace tessik::exporter::step_log {

struct Prop {
    std::string name;
    std::optional<std::string> unit;
    std::optional<std::string> ifc_type;
    JsonValue value;
    std::uint8_t value_type = property_value::kString;
    // The unit record the source property names, kept so a rewritten property can point at it.
    std::optional<std::uint32_t> unit_ref;
    bool operator==(const Prop&) const = default;
};

struct PSet {
    std::string name;
    std::string global_id;
    std::vector<Prop> properties;
    bool operator==(const PSet&) const = default;
};

// Quantity kind codes shared with the log's "quantityType".
enum QuantityType : std::uint8_t {
    kLength = 0,
    kArea = 1,
    kVolume = 2,
    kCount = 3,
    kWeight = 4,
    kTime = 5,
    kNumber = 6,
};

struct Quantity {
    std::string name;
    double value = 0.0;
    std::uint8_t quantity_type = kCount;
    // The source quantity's Unit reference, written again when the quantity is regenerated.
    std::optional<std::uint32_t> unit_ref;
    bool operator==(const Quantity&) const = default;
};

struct QSet {
    std::string name;
    std::vector<Quantity> quantities;
    bool operator==(const QSet&) const = default;
};

class BaseSets {
public:
    using ComplexMap = std::map<std::pair<std::uint32_t, std::size_t>, property_value::PropReading>;

    // Only entities in `touched` get assigned sets; type objects always read their own.
    BaseSets(const Source& source, const std::unordered_set<std::uint32_t>& touched);

    std::vector<PSet> psets(std::uint32_t entity);
    std::vector<QSet> qsets(std::uint32_t entity);
    std::vector<PSet> psets_from_ids(const std::vector<std::uint32_t>& ids);

    // A property record's reading, with references shown by the referenced record's name.
    property_value::PropReading property_value(std::string_view type_name,
                                               const std::vector<JsVal>& args) const;
    // Every complex property of every property set rendered once, in the file's set order.
    const ComplexMap& complex_values();
    // One complex property's value and member texts at a nesting depth.
    std::pair<JsonValue, std::vector<std::string>>
    complex_value(const std::vector<JsVal>& args, std::size_t depth,
                  core::limits::complex_property::ComplexPropertyBudget& budget) const;

    const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& pset_ids() const {
        return pset_ids_;
    }
    const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>& qset_ids() const {
        return qset_ids_;
    }

private:
    std::vector<PSet> type_own_psets(std::uint32_t entity, const extract::ExtractedEntity& record);
    std::optional<QSet> read_qset(std::uint32_t id) const;
    std::optional<extract::ExtractedEntity> record(std::uint32_t id) const;

    const Source& source_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> pset_ids_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> qset_ids_;
    std::unordered_map<std::uint32_t, std::vector<PSet>> pset_cache_;
    std::unordered_map<std::uint32_t, std::vector<QSet>> qset_cache_;
    std::optional<ComplexMap> complex_;
};

namespace base {
// Ids a relationship argument names: numbers of at least 1, alone or in a list.
std::vector<std::uint32_t> refs(const JsVal& value);
} // namespace base

} // namespace tessik::exporter::step_log
