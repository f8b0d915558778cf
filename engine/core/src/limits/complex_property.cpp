/*
 * Builds the display text of nested property values while counting the bytes spent on it. Members
 * become "name: value" parts, and a level joins its parts into one value. These methods only lower
 * the remaining budget and none refuses work at zero.
 */
#include "tessik/core/limits/complex_property.hpp"

#include <fmt/format.h>

namespace tessik::core::limits::complex_property {

namespace {

std::string join_members(std::span<const std::string> members) {
    std::string out;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ", ";
        out += members[i];
    }
    return out;
}

} // namespace

// Stops at 0, since an unsigned subtraction would wrap to a huge budget.
void ComplexPropertyBudget::charge(std::size_t bytes) {
    remaining_bytes = bytes >= remaining_bytes ? 0 : remaining_bytes - bytes;
}

// The inputs are charged even when an empty value yields no part. "A" with "12" costs 3 plus the
// overhead, then 5 more for "A: 12".
std::optional<std::string> ComplexPropertyBudget::member_part(std::string_view name,
                                                              std::string_view value) {
    charge(name.size() + value.size() + COMPLEX_PROPERTY_MEMBER_OVERHEAD);
    if (value.empty()) return std::nullopt;
    std::string text;
    if (!name.empty()) {
        text.reserve(name.size() + 2 + value.size());
        text += name;
        text += ": ";
    }
    text += value;
    charge(text.size());
    return text;
}

std::optional<std::string> ComplexPropertyBudget::level_value(std::span<const std::string> members,
                                                              bool cut) {
    if (cut) {
        // A cut level counts as a truncation and always yields text, even with no members.
        ++truncations;
        if (members.empty()) return std::string(COMPLEX_PROPERTY_CUT_MARKER);
        std::string text = join_members(members);
        text += ' ';
        text += COMPLEX_PROPERTY_CUT_MARKER;
        charge(text.size());
        return text;
    }
    if (members.empty()) return std::nullopt;
    std::string text = join_members(members);
    charge(text.size());
    return text;
}

std::string complex_property_depth_marker() {
    return fmt::format("(truncated: nesting deeper than {} levels)", COMPLEX_PROPERTY_MAX_DEPTH);
}

} // namespace tessik::core::limits::complex_property
