// The 21 built-in processor families and the representation item types each one meshes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tessik/core/generated/schema.hpp"

namespace tessik::geometry::router::processor {

inline constexpr std::size_t BUILTIN_FAMILY_COUNT = 21;

// The family index of an item type, 0..20; none for every other type, `Unknown` included.
std::optional<std::uint8_t> builtin_family(const core::IfcType& type);

// The item types of a family, in table order.
std::span<const core::IfcType::Variant> family_types(std::uint8_t family);

// The processor name of a family: "ExtrudedAreaSolidProcessor", ...
std::string_view family_processor_name(std::uint8_t family);

} // namespace tessik::geometry::router::processor
