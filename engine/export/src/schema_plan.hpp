// The conversion plan of one type for one (source, target) schema pair: whether its argument
// list is kept, cut, padded or rebuilt by name, written as a proxy, or cannot be written at all.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessik::exporter::schema_plan {

enum class PlanKind : std::uint8_t { Keep, Truncate, Pad, Remap, Proxy, Unrepresented };

struct Plan {
    PlanKind kind = PlanKind::Keep;
    std::size_t target_count = 0; // Truncate and Pad
    std::span<const std::string_view> source_names; // read for Remap
    std::span<const std::string_view> target_names;
    std::optional<std::string_view> target_type; // absent when the type keeps its name
    bool operator==(const Plan& other) const {
        return kind == other.kind && target_count == other.target_count &&
               std::ranges::equal(source_names, other.source_names) &&
               std::ranges::equal(target_names, other.target_names) &&
               target_type == other.target_type;
    }
};

// Keyword upper-case, labels canonical.
Plan plan_for(std::string_view keyword, std::string_view source, std::string_view target);

// One export's memo of `plan_for`; it only grows.
class PlanCache {
public:
    Plan get(std::string_view keyword, std::string_view source, std::string_view target);
    std::size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Map = std::unordered_map<std::string, Plan, Hash, std::equal_to<>>;
    std::array<Map, 16> maps_;
};

} // namespace tessik::exporter::schema_plan
