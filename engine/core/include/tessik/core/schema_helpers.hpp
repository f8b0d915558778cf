// Classification of record keywords for the processing pipeline: which types carry geometry,
// which are spatial containers with geometry only through their `Representation` (slot 6), and
// which keywords name type products.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tessik/core/generated/schema.hpp>

namespace tessik::core::schema_helpers {

struct TypeClassification {
    bool has_geometry = false;
    bool is_representationless_spatial_container = false;
    bool operator==(const TypeClassification&) const = default;
};

struct NameHash {
    std::size_t operator()(std::string_view name) const noexcept;
};

// Keyed by upper-case name: every IFC4X3 type and the three exporter stratum aliases.
using ClassificationTable = std::unordered_map<std::string_view, TypeClassification, NameHash>;

// The process-wide table, built once at the first call (concurrent first callers wait) and
// never changed afterwards.
const ClassificationTable& classifications();

// Rules on an upper-case name (see normalise_uppercase); a table hit gives the same answers.
bool compute_has_geometry(std::string_view name);
bool compute_is_representationless_spatial_container(std::string_view name);
// Whether the type lies under IfcSpatialElement (or one of the spatial types above it).
bool is_non_geometric_spatial(const IfcType& type) noexcept;

// Upper-cases, then answers from the table or, for a name that is not a key, by the rule.
bool has_geometry_by_name(std::string_view name);

// A name with its ASCII lower-case letters upper-cased; no copy when it has none. Every other
// byte stays as it is.
class UppercaseName {
public:
    explicit UppercaseName(std::string_view input) : input_(input) {}
    explicit UppercaseName(std::string copy) : input_(), copy_(std::move(copy)) {}

    std::string_view view() const noexcept { return copy_ ? std::string_view(*copy_) : input_; }
    bool is_copy() const noexcept { return copy_.has_value(); }

private:
    std::string_view input_;
    std::optional<std::string> copy_;
};

UppercaseName normalise_uppercase(std::string_view name);

// Exactly IfcType::from_str.
IfcType ifc_type_from_keyword(std::string_view keyword);

// The keyword's own type when it names a type product (a subtype of IfcTypeProduct whose name
// ends in "type" or "style", in any case); none otherwise.
std::optional<IfcType> type_product_ifc_type(std::string_view keyword);

} // namespace tessik::core::schema_helpers
