// `IfcType`: the entity type of an IFC record, over the entity names of all five supported
// schemas at once, with its two name forms, type id, union-tree hierarchy and the IFC4X3
// attribute lists. Per-release enumerations are in generated/<release>/schema.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <tessik/core/generated/ifc_type_base.hpp>
#include <tessik/core/generated/schema_variants.hpp>

namespace tessik::core::generated::schema {

extern const TypeTables TABLES;

// The IFC4X3 types are the variants numbered below IFC4X3_TYPE_COUNT, in EXPRESS-name order.
inline constexpr auto IFC4X3_TYPES = [] {
    std::array<Variant, IFC4X3_TYPE_COUNT> all{};
    for (std::uint16_t i = 0; i < IFC4X3_TYPE_COUNT; ++i) all[i] = static_cast<Variant>(i);
    return all;
}();

class IfcType : public BasicIfcType<IfcType, Variant, TABLES> {
public:
    using BasicIfcType::BasicIfcType;
    using enum Variant;

    // The 876 types IFC4X3 declares, in ascending byte order of their EXPRESS names.
    static constexpr std::span<const Variant, IFC4X3_TYPE_COUNT> ALL{IFC4X3_TYPES};

    // The EXPRESS name for display ("IfcWall"); for `Unknown`, its upper-case name.
    std::string_view name() const noexcept;

    // The named type whose type id is `id`; never `Unknown`.
    static std::optional<IfcType> from_id(std::uint32_t id) noexcept;

    // True when the type is `ancestor` or `ancestor` lies on its chain in the union tree.
    bool is_subtype_of(const IfcType& ancestor) const noexcept;

    // Whether IFC4X3 declares the type (it is in `ALL`).
    bool is_ifc4x3() const noexcept { return number_ < IFC4X3_TYPE_COUNT; }

    // The debugging text: the EXPRESS name, or
    // `Unknown(UnknownIfcType { name: "IFCSOLIDSTRATUM", id: 3340688655 })`; `pretty` gives the
    // multi-line layout.
    std::string debug(bool pretty = false) const;
};

} // namespace tessik::core::generated::schema

namespace tessik::core {
using generated::schema::IfcType;
}

template <>
struct std::hash<tessik::core::generated::schema::IfcType> {
    std::size_t operator()(const tessik::core::generated::schema::IfcType& t) const noexcept {
        return t.hash();
    }
};

// "{}" writes `name()` whatever width or alignment is asked for; "{:?}" writes the debugging
// text and "{:#?}" its multi-line layout.
template <>
struct fmt::formatter<tessik::core::generated::schema::IfcType> {
    bool debug = false;
    bool pretty = false;

    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        for (; it != ctx.end() && *it != '}'; ++it) {
            if (*it == '?') debug = true;
            if (*it == '#') pretty = true;
        }
        return it;
    }

    template <class FormatContext>
    auto format(const tessik::core::generated::schema::IfcType& type, FormatContext& ctx) const {
        if (debug) {
            const std::string text = type.debug(pretty);
            return std::copy(text.begin(), text.end(), ctx.out());
        }
        const std::string_view text = type.name();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
