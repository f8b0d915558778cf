// The budget that bounds rendering a nested complex property as one line of text: each member
// becomes "name: value", members of one level are joined with ", ", and levels cut for lack of
// budget say so in the text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik::core::limits::complex_property {

inline constexpr std::string_view COMPLEX_PROPERTY_CUT_MARKER =
    "(truncated: nested properties over the walk budget)";
inline constexpr std::size_t COMPLEX_PROPERTY_MAX_DEPTH = 8;
// Charged for every member on top of its text, so that even empty members exhaust the budget.
inline constexpr std::size_t COMPLEX_PROPERTY_MEMBER_OVERHEAD = 16;

// Owned by the caller for one rendering. Every charge against `remaining_bytes` saturates at 0.
struct ComplexPropertyBudget {
    // Members followed so far; counted by the caller.
    std::size_t walked_members = 0;
    std::size_t remaining_bytes = 0;
    // Levels cut because the budget ran out.
    std::size_t truncations = 0;

    // "name: value" (or the value alone for an empty name); absent for an empty value, which
    // is still charged.
    std::optional<std::string> member_part(std::string_view name, std::string_view value);
    // The members of one level joined with ", ", followed by the cut marker when `cut`.
    std::optional<std::string> level_value(std::span<const std::string> members, bool cut);

    void charge(std::size_t bytes);
};

// "(truncated: nesting deeper than 8 levels)".
std::string complex_property_depth_marker();

} // namespace tessik::core::limits::complex_property
