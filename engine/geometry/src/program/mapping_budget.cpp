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
    return LogicalRefusal{std::string(budget), limit, extra > room ? ~std::uint64_t{0}
                                                                   : counter + extra};
}

// Members that repeat a reference made by an earlier member of the same list.
std::uint64_t repeated_references(std::span<const core::AttributeValue> items) {
    using V = core::AttributeValue;
    std::uint64_t repeats = 0;
    if (items.size() > 16) {
        std::unordered_set<std::uint32_t> met;
        met.reserve(items.size());
        for (const V& member : items)
            if (const auto* ref = member.get_if<V::EntityRef>())
                if (!met.insert(ref->id).second) ++repeats;
        return repeats;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto* ref = items[i].get_if<V::EntityRef>();
        if (ref == nullptr) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const auto* earlier = items[j].get_if<V::EntityRef>();
            if (earlier != nullptr && earlier->id == ref->id) {
                ++repeats;
                break;
            }
        }
    }
    return repeats;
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
LogicalBudget::materialize_items(std::uint32_t owner, std::span<const core::AttributeValue> items) {
    const bool again = seen_.contains(owner) ||
                       std::find(pending_.begin(), pending_.end(), owner) != pending_.end();
    const std::uint64_t price = again ? items.size() : repeated_references(items);
    if (price > limit_ || members_ + price > limit_)
        return std::unexpected(exceeded(MEMBERS, limit_, members_, price));
    members_ += static_cast<std::uint32_t>(price);
    if (std::find(pending_.begin(), pending_.end(), owner) == pending_.end())
        pending_.push_back(owner);
    return owner;
}

void LogicalBudget::commit() {
    seen_.insert(pending_.begin(), pending_.end());
    pending_.clear();
}

} // namespace tessik::geometry::program::mapping_budget
