// Attribute and text readings shared by the georeferencing sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tessik/core/schema_gen.hpp"

namespace tessik::core::georef::detail {

inline constexpr std::string_view BLANKS = " \t\r\n\f\v";

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

inline bool is_blank(std::string_view text) {
    return text.find_first_not_of(BLANKS) == std::string_view::npos;
}

inline std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// A bare entity reference only: typed values and lists are not looked into.
inline std::optional<std::uint32_t> ref_at(const DecodedEntity& entity, std::size_t index) {
    const AttributeValue* v = entity.get(index);
    if (v == nullptr) return std::nullopt;
    if (const auto* ref = v->get_if<AttributeValue::EntityRef>()) return ref->id;
    return std::nullopt;
}

// An enumeration, bare or inside typed values.
inline std::optional<std::string_view> enum_text(const DecodedEntity& entity, std::size_t index) {
    const AttributeValue* v = entity.get(index);
    return v ? v->as_enum() : std::nullopt;
}

} // namespace tessik::core::georef::detail
