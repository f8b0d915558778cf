// The walk up an epoch chain that every use of a scoped lease starts with.
#pragma once

#include "tessik/core/execution_owner.hpp"

namespace tessik::core::execution_owner::detail {

// Fails with `Inactive` at the first epoch that has ended or, while no cross-thread allowance
// is in force, belongs to another thread. An epoch's own allowance applies only above it.
inline LeaseResult<void> check_chain(const WorkEpoch* start, bool cross_thread) {
    const sync::ThreadId here = sync::current_thread_id();
    for (const WorkEpoch* e = start; e != nullptr; e = e->parent.get()) {
        if (!e->active.load(std::memory_order_acquire))
            return std::unexpected(ExecutionLeaseError::Inactive);
        if (!cross_thread && e->thread != here)
            return std::unexpected(ExecutionLeaseError::Inactive);
        cross_thread = cross_thread || e->cross_thread;
    }
    return {};
}

// What every use of an offered identity checks once the chain is live: the owner still lives
// (a moved-from lease has no state and answers the same), the identity names this owner, and
// it is the owner's current generation.
inline LeaseResult<void> check_owner(const State* state, std::uint64_t owner_id,
                                     ExecutionIdentity offered) {
    if (state == nullptr || !state->alive.load(std::memory_order_acquire))
        return std::unexpected(ExecutionLeaseError::OwnerDropped);
    if (offered.id != owner_id) return std::unexpected(ExecutionLeaseError::ForeignOwner);
    if (offered.generation != state->generation.load(std::memory_order_acquire))
        return std::unexpected(ExecutionLeaseError::Stale);
    return {};
}

} // namespace tessik::core::execution_owner::detail
