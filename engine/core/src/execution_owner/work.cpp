/*
 * Runs work under a lease by means of epochs linked from child to parent. Work creates its epoch
 * when a child capability or source scope is first asked for, and ending it makes the leases
 * chained below it Inactive even while they keep it in memory. Open source scopes are listed in
 * the owner's State, where the newest can be found and borrowed from. Stop reasons travel the same
 * parent links, and commit() ends the work after checking the lease and storing the new identity
 * in it.
 */
#include "tessik/core/execution_owner/work.hpp"

#include "execution_owner/chain.hpp"

namespace tessik::core::execution_owner::work {

std::expected<void, ProgramStop> SourceStopHandle::check_chain() const {
    std::optional<ProgramStop> found;
    for (WorkEpoch* e = epoch_.get(); e != nullptr; e = e->parent.get()) {
        // stop() writes the reason under the mutex before it sets the flag, so a flag seen set
        // here means the reason is present.
        if (!e->stopped.load(std::memory_order_acquire)) continue;
        sync::Lock lock(e->mutex);
        // Higher epochs overwrite lower ones: the reason nearest the root is the one in force.
        if (e->stop_reason) found = e->stop_reason;
    }
    if (found) return std::unexpected(*found);
    return {};
}

ProgramStop SourceStopHandle::stop(ProgramStop reason) const {
    WorkEpoch& self = *epoch_;
    // A reason already in force replaces the new one. If the root holds A and a child is stopped
    // with B, A is found here, written to the child and returned.
    if (self.parent || self.stopped.load(std::memory_order_acquire)) {
        if (auto in_force = check_chain(); !in_force) reason = in_force.error();
    }
    for (WorkEpoch* e = epoch_.get(); e != nullptr; e = e->parent.get()) {
        {
            sync::Lock lock(e->mutex);
            if (!e->stop_reason) e->stop_reason = reason;
        }
        e->stopped.store(true, std::memory_order_release);
    }
    // Looked up again because another thread may have set a reason higher up since the first
    // check.
    if (auto in_force = check_chain(); !in_force) return in_force.error();
    return reason;
}

LeaseResult<ExecutionLease> ExecutionChildCapability::try_lease(ExecutionIdentity offered) const {
    if (auto chain = detail::check_chain(epoch_.get(), false); !chain)
        return std::unexpected(chain.error());
    if (auto owner = detail::check_owner(state_.get(), owner_id_, offered); !owner)
        return std::unexpected(owner.error());
    // The child lease carries a scope, so it neither takes nor frees the exclusive slot.
    return ExecutionLease(state_, offered, next_execution_id(), epoch_, std::nullopt, false);
}

ExecutionSourceScope& ExecutionSourceScope::operator=(ExecutionSourceScope&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
        epoch_ = std::move(other.epoch_);
        key_ = other.key_;
    }
    return *this;
}

ExecutionSourceScope::~ExecutionSourceScope() {
    close();
}

void ExecutionSourceScope::close() {
    if (!state_) return;
    std::optional<ActiveSource> removed;
    {
        sync::Lock lock(state_->sources_mutex);
        auto& stack = state_->active_sources;
        // Searches by key from the newest entry, so scopes may close in any order without removing
        // one another's entries.
        for (auto it = stack.end(); it != stack.begin();) {
            --it;
            if (it->first == key_) {
                removed = std::move(it->second);
                stack.erase(it);
                break;
            }
        }
    }
    // `removed` releases its references here, after the mutex is given up.
    state_.reset();
}

ExecutionWork::ExecutionWork(ExecutionWork&& other) noexcept
    : lease_(other.lease_), epoch_(std::move(other.epoch_)) {}

ExecutionWork& ExecutionWork::operator=(ExecutionWork&& other) noexcept {
    if (this != &other) {
        end_epoch();
        lease_ = other.lease_;
        epoch_ = std::move(other.epoch_);
    }
    return *this;
}

ExecutionWork::~ExecutionWork() {
    end_epoch();
}

void ExecutionWork::end_epoch() {
    if (epoch_) epoch_->active.store(false, std::memory_order_release);
    epoch_.reset();
}

const std::shared_ptr<WorkEpoch>& ExecutionWork::epoch() {
    if (!epoch_) epoch_ = std::make_shared<WorkEpoch>(lease_->scope_, lease_->cross_thread_);
    return epoch_;
}

ExecutionChildCapability ExecutionWork::child_capability() {
    return ExecutionChildCapability(epoch(), lease_->state_, lease_->identity_.id);
}

ExecutionSourceScope
ExecutionWork::source_borrow_scope_with_resources(std::optional<SourceResourceContext> resources) {
    std::shared_ptr<WorkEpoch> shared = epoch();
    // Scopes opened by one work share its epoch, so each needs its own key for close() to find its
    // entry.
    const std::uint64_t key = next_execution_id();
    State& state = *lease_->state_;
    {
        sync::Lock lock(state.sources_mutex);
        state.active_sources.emplace_back(key, ActiveSource{shared, std::move(resources)});
    }
    return ExecutionSourceScope(lease_->state_, std::move(shared), key);
}

LeaseResult<void> ExecutionWork::commit(ExecutionIdentity offered) && {
    ExecutionLease& lease = *lease_;
    LeaseResult<void> outcome = detail::check_chain(lease.scope_.get(), lease.cross_thread_);
    // The generation recorded in the lease is not compared: committing adopts the owner's
    // current identity after the work's own changes.
    if (outcome) outcome = detail::check_owner(lease.state_.get(), lease.identity_.id, offered);
    // With the lease at generation 4 and the owner at 5, offering 5 updates the lease; offering 4
    // fails as Stale and leaves it at 4. The epoch ends either way.
    if (outcome) lease.identity_ = offered;
    end_epoch();
    return outcome;
}

} // namespace tessik::core::execution_owner::work
