#include "tessik/geometry/program/mapping_budget.hpp"

#include <algorithm>
#include <limits>

#include "tessik/geometry/representation/walk.hpp"

namespace tessik::geometry::program::mapping_budget {

namespace {

constexpr std::string_view MEMBERS = "logical Items members";
constexpr std::string_view ATTEMPTS = "logical mapped attempts";

LogicalRefusal exceeded(std::string_view budget, std::uint32_t limit, std::uint32_t counter,
                        std::uint64_t extra) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - counter;
    return LogicalRefusal{std::string(budget), limit,
                          extra > room ? ~std::uint64_t{0} : counter + extra};
}

} // namespace

Error LogicalRefusal::to_error(std::uint32_t id) const {
    return representation::walk::WalkRefusal::work_budget(limit, budget, requested).into_error(id);
}

std::expected<void, LogicalRefusal> LogicalBudget::mapped_attempt() {
    if (attempts_ >= limit_) return std::unexpected(exceeded(ATTEMPTS, limit_, attempts_, 1));
    ++attempts_;
    return {};
}

std::expected<std::uint32_t, LogicalRefusal>
LogicalBudget::materialize_items(std::uint32_t owner, const core::AttributeValue::List& items) {
    const bool pending = std::find(pending_.begin(), pending_.end(), owner) != pending_.end();
    const std::uint64_t price = pending ? items.size() : seen_.price({}, owner, items);
    if (price > limit_ || members_ + price > limit_)
        return std::unexpected(exceeded(MEMBERS, limit_, members_, price));
    members_ += static_cast<std::uint32_t>(price);
    if (!pending) pending_.push_back(owner);
    return owner;
}

void LogicalBudget::commit() {
    for (const std::uint32_t id : pending_) seen_.insert(id);
    pending_.clear();
}

} // namespace tessik::geometry::program::mapping_budget
