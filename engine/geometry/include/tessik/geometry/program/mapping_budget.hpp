// Logical budget of one mapping evaluation: mapped-item admissions and materialised Items members
// count against a single limit. Materialising a given Items list the first time costs just its
// repeated references, each later materialisation of that same list its full length; what the
// budget is there to stop is one list expanded over and over.
//
// An over-limit charge returns a `LogicalRefusal`, a small handle to a slot in a process-wide
// registry recording the exceeded budget, its limit, the total the charge would have reached and,
// when known, the product. Dropping the handle frees its slot.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/placement/inline_list.hpp"
#include "tessik/geometry/representation/walk.hpp"

namespace tessik::geometry::router {
struct BudgetProductIdentity;
}

namespace tessik::geometry::program::mapping_budget {

inline constexpr std::uint32_t LIMIT = 65536;
inline constexpr std::string_view MEMBERS = "logical Items members";
inline constexpr std::string_view ATTEMPTS = "logical mapped attempts";

namespace refusal {

// Which budget a charge would have taken past its limit, and to what.
struct Details {
    // "logical Items members" or "logical mapped attempts".
    std::string budget;
    std::uint32_t limit = 0;
    // The counter plus the amount asked for, saturating.
    std::uint64_t requested = 0;
    bool operator==(const Details&) const = default;
};

// A handle to one live slot of the registry. Two refusals never share a slot; a moved-from
// handle owns none.
class LogicalRefusal {
public:
    // A new refusal of the Items-members budget: no product, requested = counter + extra.
    static LogicalRefusal exceeded(std::uint32_t limit, std::uint32_t counter, std::uint64_t extra);

    LogicalRefusal(LogicalRefusal&& other) noexcept;
    LogicalRefusal& operator=(LogicalRefusal&& other) noexcept;
    LogicalRefusal(const LogicalRefusal&) = delete;
    LogicalRefusal& operator=(const LogicalRefusal&) = delete;
    ~LogicalRefusal();

    std::uint32_t index() const { return index_; }
    void set_budget(std::string_view budget);
    Details details() const;
    std::optional<router::BudgetProductIdentity> product() const;
    // Names the product the refusal reached, replacing any earlier one.
    void attach_product(const core::DecodedEntity& product);
    // The walk's work-budget refusal naming `id`: "Representation expansion exceeded the work
    // budget of {limit} levels or item references at #{id}".
    Error to_error(std::uint32_t id) const;

private:
    explicit LogicalRefusal(std::uint32_t index) : index_(index), owns_(true) {}
    std::uint32_t index_ = 0;
    bool owns_ = false;
};

// Live slots of the registry (for tests and diagnostics of leaks).
std::size_t live_refusals();

} // namespace refusal

using refusal::LogicalRefusal;

class LogicalBudget {
public:
    // One more mapped-item admission; the one past the limit is refused ("logical mapped
    // attempts", requested = attempts + 1).
    std::expected<void, LogicalRefusal> mapped_attempt();
    // Charges the members of the Items list owned by `owner`; answers the owner. A refusal leaves
    // the budget unchanged. Reaching the limit exactly is allowed.
    std::expected<std::uint32_t, LogicalRefusal>
    materialize_items(std::uint32_t owner, const core::AttributeValue::List& items);
    // Lists materialised since the last commit count as seen from now on. The first-seen set is
    // shared with the snapshots taken of this budget and copied only when a commit must change
    // it while one still shares it.
    void commit();

    std::uint32_t attempts() const { return attempts_; }
    std::uint32_t members() const { return members_; }
    std::uint32_t limit() const { return limit_; }

private:
    bool is_pending(std::uint32_t owner) const;

    // Only changed by `commit`, and only while no snapshot shares it.
    std::shared_ptr<representation::walk::FirstSeen> seen_ =
        std::make_shared<representation::walk::FirstSeen>();
    placement::InlineList<std::uint32_t, 2> pending_;
    std::uint32_t limit_ = LIMIT;
    std::uint32_t attempts_ = 0;
    std::uint32_t members_ = 0;
};

} // namespace tessik::geometry::program::mapping_budget
