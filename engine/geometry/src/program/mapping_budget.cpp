/*
 * Counts mapped attempts and materialized items against one limit, and describes each refusal in a
 * process-wide table. A LogicalRefusal is only an index into that table plus a flag saying whether
 * it frees the slot, so it stays cheap to pass through std::expected while the text, numbers and
 * product live in the slot. The table's operations take its lock. LogicalBudget charges items
 * first and remembers their owners as pending; commit() then moves those owners into the seen set
 * that later prices are taken from.
 */
#include "tessik/geometry/program/mapping_budget.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "tessik/core/sync.hpp"
#include "tessik/geometry/representation/walk.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::mapping_budget {

namespace refusal {

namespace {

// Ends the process, because a handle without a live slot means the table's bookkeeping is already
// broken.
[[noreturn]] void programming_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

struct Slot {
    std::optional<router::BudgetProductIdentity> product;
    std::string budget;
    std::uint64_t requested = 0;
    std::uint32_t limit = 0;
    bool live = false;
};

// The process-wide table of refusals: a slot per live handle, vacant slots reused last freed
// first. The lock is held for one slot operation, never while calling elsewhere.
struct Registry {
    core::sync::Mutex mutex;
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free;
};

Registry& refusals() {
    // Allocated once and not deleted, so a refusal destroyed during static destruction still finds
    // the table and its lock.
    static Registry* const REFUSALS = new Registry();
    return *REFUSALS;
}

// Applies `op` to the live slot `index` under the registry's lock.
template <class F>
decltype(auto) with_detail(std::uint32_t index, F&& op) {
    // The operations passed in return copies or nothing. A reference into a slot must not leave
    // this function, since another thread may grow the vector and move the slots.
    Registry& registry = refusals();
    core::sync::Lock lock(registry.mutex);
    if (index >= registry.slots.size() || !registry.slots[index].live)
        programming_error("live logical refusal slot");
    return std::forward<F>(op)(registry.slots[index]);
}

} // namespace

LogicalRefusal LogicalRefusal::exceeded(std::uint32_t limit, std::uint32_t counter,
                                        std::uint64_t extra) {
    // The sum saturates instead of wrapping. With counter 5 and extra 2^64 - 1, room is 2^64 - 6,
    // so requested becomes 2^64 - 1 rather than 4.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - counter;
    const std::uint64_t requested = extra > room ? ~std::uint64_t{0} : counter + extra;
    Registry& registry = refusals();
    core::sync::Lock lock(registry.mutex);
    std::uint32_t index = 0;
    if (!registry.free.empty()) {
        index = registry.free.back();
        registry.free.pop_back();
    } else {
        // Tested before the cast: a size of 2^32 - 1 still gives a valid index, one more would not
        // fit.
        if (registry.slots.size() > std::numeric_limits<std::uint32_t>::max())
            programming_error("too many live logical refusals");
        index = static_cast<std::uint32_t>(registry.slots.size());
        registry.slots.emplace_back();
    }
    Slot& slot = registry.slots[index];
    slot.product.reset();
    // A new refusal names the member budget; mapped_attempt() renames its own through
    // set_budget().
    slot.budget = std::string(MEMBERS);
    slot.requested = requested;
    slot.limit = limit;
    slot.live = true;
    return LogicalRefusal(index);
}

// The source keeps its index but gives up ownership, so one destructor alone frees the slot.
LogicalRefusal::LogicalRefusal(LogicalRefusal&& other) noexcept
    : index_(other.index_), owns_(std::exchange(other.owns_, false)) {}

LogicalRefusal& LogicalRefusal::operator=(LogicalRefusal&& other) noexcept {
    if (this != &other) {
        // The old slot moves into `dropped`, which frees it at the end of this block.
        LogicalRefusal dropped(std::move(*this));
        index_ = other.index_;
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

LogicalRefusal::~LogicalRefusal() {
    if (!owns_) return;
    // The identity is dropped after the lock is released.
    std::optional<router::BudgetProductIdentity> identity;
    {
        Registry& registry = refusals();
        core::sync::Lock lock(registry.mutex);
        if (index_ >= registry.slots.size() || !registry.slots[index_].live)
            programming_error("live logical refusal slot");
        Slot& slot = registry.slots[index_];
        identity = std::move(slot.product);
        // Resetting the slot clears `live`, so a stale index aborts until the slot is reused.
        slot = Slot{};
        registry.free.push_back(index_);
    }
}

void LogicalRefusal::set_budget(std::string_view budget) {
    with_detail(index_, [&](Slot& slot) { slot.budget = std::string(budget); });
}

Details LogicalRefusal::details() const {
    return with_detail(index_, [](Slot& slot) {
        return Details{slot.budget, slot.limit, slot.requested};
    });
}

std::optional<router::BudgetProductIdentity> LogicalRefusal::product() const {
    return with_detail(index_, [](Slot& slot) { return slot.product; });
}

void LogicalRefusal::attach_product(const core::DecodedEntity& product) {
    // Built before the lock is taken.
    auto identity = router::BudgetProductIdentity::from_product(product);
    with_detail(index_, [&](Slot& slot) { slot.product = std::move(identity); });
}

Error LogicalRefusal::to_error(std::uint32_t id) const {
    const Details d = details();
    return representation::walk::WalkRefusal::work_budget(d.limit, d.budget, d.requested)
        .into_error(id);
}

std::size_t live_refusals() {
    Registry& registry = refusals();
    core::sync::Lock lock(registry.mutex);
    // A slot is either live or on the free list, so the difference is the live count.
    return registry.slots.size() - registry.free.size();
}

} // namespace refusal

std::expected<void, LogicalRefusal> LogicalBudget::mapped_attempt() {
    // Tested before counting: with a limit of 3, three attempts pass and the fourth is refused as
    // 4 requested, leaving the counter at 3.
    if (attempts_ >= limit_) {
        auto refused = LogicalRefusal::exceeded(limit_, attempts_, 1);
        refused.set_budget(ATTEMPTS);
        return std::unexpected(std::move(refused));
    }
    ++attempts_;
    return {};
}

bool LogicalBudget::is_pending(std::uint32_t owner) const {
    for (std::size_t i = 0; i < pending_.size(); ++i)
        if (pending_[i] == owner) return true;
    return false;
}

std::expected<std::uint32_t, LogicalRefusal>
LogicalBudget::materialize_items(std::uint32_t owner, const core::AttributeValue::List& items) {
    const bool pending = is_pending(owner);
    // An owner still pending pays its full list length again; for another owner the seen set
    // decides the price.
    const std::uint64_t price = pending ? items.size() : seen_->price({}, owner, items);
    // The limit is a u32, so a price that fits under it fits in u32 too.
    if (price > limit_ || members_ + price > limit_)
        return std::unexpected(LogicalRefusal::exceeded(limit_, members_, price));
    // With a limit of 100 and 90 members, a price of 10 is admitted and 11 is refused as 101
    // requested. A refusal changes neither the count nor the pending list.
    members_ += static_cast<std::uint32_t>(price);
    if (!pending) pending_.push_back(owner);
    return owner;
}

void LogicalBudget::commit() {
    if (pending_.empty()) return;
    // Copy on write: another holder of the shared set must not see owners committed here.
    if (seen_.use_count() != 1) seen_ = std::make_shared<representation::walk::FirstSeen>(*seen_);
    for (std::size_t i = 0; i < pending_.size(); ++i) seen_->insert(pending_[i]);
    pending_ = {};
}

} // namespace tessik::geometry::program::mapping_budget
