// The registry answers through the tables of the release's enumeration: the four older releases
// have their own, IFC4X3 uses the union restricted to the types it declares.
#include "tessik/core/generated/schema_registry.hpp"

#include <algorithm>

#include "generated/schema_lookup.hpp"

namespace tessik::core::generated::schema_registry {

namespace {

bool has_non_ascii(std::string_view text) noexcept {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

std::optional<ResolvedType> resolve_type(SchemaVersion version, std::string_view name) noexcept {
    // Rejected before any lookup, so that a name the release does not spell in ASCII is
    // undeclared for every registry question alike.
    if (has_non_ascii(name)) return std::nullopt;
    const TypeTables& tables = tables_of(version);
    const std::uint16_t number = detail::find_any_case(tables, name);
    if (number == detail::NO_TYPE) return std::nullopt;
    if (version == SchemaVersion::Ifc4x3 && number >= schema::IFC4X3_TYPE_COUNT)
        return std::nullopt;
    return ResolvedType{&tables, number};
}

const TypeTables& tables_of(SchemaVersion version) noexcept {
    switch (version.value) {
    case SchemaVersion::Ifc2x3:
        return ifc2x3::schema::TABLES;
    case SchemaVersion::Ifc4:
        return ifc4::schema::TABLES;
    case SchemaVersion::Ifc4x1:
        return ifc4x1::schema::TABLES;
    case SchemaVersion::Ifc4x2:
        return ifc4x2::schema::TABLES;
    case SchemaVersion::Ifc4x3:
        break;
    }
    return schema::TABLES;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::optional<EntityInfo> SchemaVersion::entity_info(std::string_view type_name) const {
    const auto type = resolve_type(*this, type_name);
    if (!type) return std::nullopt;
    EntityInfo info{detail::upper_name(*type->tables, type->number), std::nullopt,
                    detail::abstract_at(*type->tables, type->number)};
    const std::uint16_t parent = detail::parent_at(*type->tables, type->number);
    if (parent != detail::NO_TYPE) info.parent = detail::upper_name(*type->tables, parent);
    return info;
}

bool SchemaVersion::is_subtype_of(std::string_view type_name,
                                  std::string_view ancestor_name) const {
    const auto type = resolve_type(*this, type_name);
    if (!type) return false;
    // The chain stays inside the release: the supertype of an IFC4X3 type is an IFC4X3 type.
    for (std::uint16_t n = type->number; n != detail::NO_TYPE;
         n = detail::parent_at(*type->tables, n))
        if (equal_ignoring_ascii_case(detail::upper_name(*type->tables, n), ancestor_name))
            return true;
    return false;
}

std::optional<AttributeLayout> SchemaVersion::attribute_layout(std::string_view type_name) const {
    const auto type = resolve_type(*this, type_name);
    if (!type) return std::nullopt;
    return AttributeLayout{detail::attribute_names_at(*type->tables, type->number),
                           detail::attribute_flags_at(*type->tables, type->number)};
}

std::optional<std::span<const std::string_view>>
SchemaVersion::attribute_names(std::string_view type_name) const {
    const auto layout = attribute_layout(type_name);
    if (!layout) return std::nullopt;
    return layout->names;
}

} // namespace tessik::core::generated::schema_registry
