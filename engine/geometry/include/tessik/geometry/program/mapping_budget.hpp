// The logical budget of one mapping evaluation: how many mapped-item admissions it makes and how
// many Items members it materialises, both against one limit. The first materialisation of a
// distinct Items list costs only its repeated references; every further one of the same list
// costs its full length, so re-expanding one list many times is what the budget stops.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/representation/walk.hpp"

namespace tessik::geometry::program::mapping_budget {

inline constexpr std::uint32_t LIMIT = 65536;

// Which counter a charge would have taken past its limit, and to what.
struct LogicalRefusal {
    // "logical Items members" or "logical mapped attempts".
    std::string budget;
    std::uint32_t limit = 0;
    // The counter plus the amount asked for, saturating.
    std::uint64_t requested = 0;

    // The work-budget refusal of the walk, naming `id`.
    Error to_error(std::uint32_t id) const;
    bool operator==(const LogicalRefusal&) const = default;
};

class LogicalBudget {
public:
    // One more mapped-item admission; the one past the limit is refused.
    std::expected<void, LogicalRefusal> mapped_attempt();
    // Charges the members of the Items list owned by `owner`; answers the owner. A refusal leaves
    // the budget unchanged.
    std::expected<std::uint32_t, LogicalRefusal>
    materialize_items(std::uint32_t owner, const core::AttributeValue::List& items);
    // Lists materialised since the last commit count as seen from now on.
    void commit();

    std::uint32_t attempts() const { return attempts_; }
    std::uint32_t members() const { return members_; }
    std::uint32_t limit() const { return limit_; }

private:
    representation::walk::FirstSeen seen_;
    std::vector<std::uint32_t> pending_;
    std::uint32_t limit_ = LIMIT;
    std::uint32_t attempts_ = 0;
    std::uint32_t members_ = 0;
};

} // namespace tessik::geometry::program::mapping_budget
