/*
 * Answers from an entity name whether it can carry geometry, whether it is a spatial container
 * without its own representation, and whether it names a type product. The first two answers are
 * computed by rules and stored in one table, built on first use for the known types and the
 * exporter aliases. Name lookups fold to upper case, try the table and run the rules directly for
 * names it lacks.
 */
#include <tessik/core/schema_helpers.hpp>

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "compatibility.hpp"

namespace tessik::core::schema_helpers {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_product(const IfcType& type) noexcept {
    return type.is_subtype_of(IfcType::IfcProduct);
}

// Reserves room for both key sets up front, which avoids rehashing while it fills. emplace leaves
// an existing entry alone, so an alias that is already a type name adds nothing.
ClassificationTable build_table() {
    ClassificationTable table;
    table.reserve(IfcType::ALL.size() + compatibility::EXPORTER_STRATUM_ALIASES.size());
    auto add = [&](std::string_view key) {
        table.emplace(key,
                      TypeClassification{compute_has_geometry(key),
                                         compute_is_representationless_spatial_container(key)});
    };
    for (IfcType type : IfcType::ALL) add(type.as_str());
    for (std::string_view alias : compatibility::EXPORTER_STRATUM_ALIASES) add(alias);
    return table;
}

} // namespace

// Hashes the characters of the view, so equal names hash alike wherever their text is stored.
std::size_t NameHash::operator()(std::string_view name) const noexcept {
    return static_cast<std::size_t>(XXH3_64bits(name.data(), name.size()));
}

const ClassificationTable& classifications() {
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together.
    static const ClassificationTable table = build_table();
    return table;
}

bool is_non_geometric_spatial(const IfcType& type) noexcept {
    // All five lie under IfcSpatialElement in the union tree; the order only settles which
    // test answers first.
    for (IfcType spatial : {IfcType::IfcSpace, IfcType::IfcSite, IfcType::IfcSpatialZone,
                            IfcType::IfcBuilding, IfcType::IfcSpatialElement})
        if (type.is_subtype_of(spatial)) return true;
    return false;
}

// Aliases are settled first because the type lookup may not know them. Names unknown to the type
// list count as geometric only with one of two reinforcement prefixes; known types must be
// products outside the spatial group.
bool compute_has_geometry(std::string_view name) {
    if (compatibility::is_exporter_stratum_alias(name)) return true;
    const IfcType type = IfcType::from_str(name);
    if (type.is_unknown())
        return starts_with(name, "IFCREINFORCING") || starts_with(name, "IFCREINFORCED");
    return is_product(type) && !is_non_geometric_spatial(type);
}

// For a known product that is not an alias this is the exact opposite of compute_has_geometry.
// Aliases and unknown names are never containers.
bool compute_is_representationless_spatial_container(std::string_view name) {
    if (compatibility::is_exporter_stratum_alias(name)) return false;
    const IfcType type = IfcType::from_str(name);
    return !type.is_unknown() && is_product(type) && is_non_geometric_spatial(type);
}

bool has_geometry_by_name(std::string_view name) {
    const UppercaseName upper = normalise_uppercase(name);
    const ClassificationTable& table = classifications();
    const auto hit = table.find(upper.view());
    // A miss is not a "no": the rules still run, which lets the reinforcement prefixes apply to
    // names outside the table.
    return hit != table.end() ? hit->second.has_geometry : compute_has_geometry(upper.view());
}

UppercaseName normalise_uppercase(std::string_view name) {
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    // A name without lower-case ASCII letters is passed on as it stands, with no working copy made
    // here.
    if (std::none_of(name.begin(), name.end(), is_lower)) return UppercaseName(name);
    std::string copy(name);
    for (char& c : copy)
        if (is_lower(c)) c = static_cast<char>(c - 32);
    return UppercaseName(std::move(copy));
}

IfcType ifc_type_from_keyword(std::string_view keyword) {
    return IfcType::from_str(keyword);
}

// Checks the ending cheaply before the type lookup. "IFCWALLTYPE" gives the tail "ltype", which
// ends in "type"; "IFCDOORSTYLE" gives "style". The ending only admits a name: it must still
// resolve to a subtype of IfcTypeProduct.
std::optional<IfcType> type_product_ifc_type(std::string_view keyword) {
    if (keyword.size() < 4) return std::nullopt;
    // Just the last five characters are copied and folded, enough for the longer of the two
    // endings.
    std::string tail(keyword.substr(keyword.size() - std::min<std::size_t>(5, keyword.size())));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const std::string_view folded = tail;
    const bool ends_type = folded.ends_with("type");
    const bool ends_style = keyword.size() >= 5 && folded == "style";
    if (!ends_type && !ends_style) return std::nullopt;
    IfcType type = IfcType::from_str(keyword);
    if (!type.is_subtype_of(IfcType::IfcTypeProduct)) return std::nullopt;
    return type;
}

} // namespace tessik::core::schema_helpers
