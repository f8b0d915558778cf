// One run of synchronous work under an execution lease, and the stop chain that nested and
// auxiliary work share: every work has (on first need) a `WorkEpoch` whose parent is the epoch
// of the work that encloses it. A stop raised on any epoch is recorded up to the root, so every
// enclosing work, and every sibling that checks its own chain, sees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "tessik/core/execution_owner.hpp"
#include "tessik/core/resource_stop.hpp"
#include "tessik/core/sync.hpp"

namespace tessik::core::execution_owner::work {

// A node of a parent-linked stop chain.
struct WorkEpoch {
    WorkEpoch(std::shared_ptr<WorkEpoch> parent_epoch, bool cross)
        : parent(std::move(parent_epoch)), thread(sync::current_thread_id()), cross_thread(cross) {}

    // Guards `stop_reason`. Writers store the reason before raising `stopped`; readers look at
    // it only once they saw `stopped`, so a raised flag always comes with its reason.
    sync::Mutex mutex;
    // The first stop recorded on this epoch; it stays.
    std::optional<ProgramStop> stop_reason;
    const std::shared_ptr<WorkEpoch> parent;
    // The thread that created the epoch; checks from other threads fail unless cross-thread.
    const sync::ThreadId thread;
    std::atomic<bool> active{true};
    std::atomic<bool> stopped{false};
    // Switches the thread check off for every epoch above this one.
    const bool cross_thread;
};

// The view of one epoch's chain through which work checks for and raises a stop.
class SourceStopHandle {
public:
    explicit SourceStopHandle(std::shared_ptr<WorkEpoch> epoch) : epoch_(std::move(epoch)) {}

    // The stop recorded nearest the root of the chain, if any. Locks only stopped epochs.
    std::expected<void, ProgramStop> check_chain() const;
    // Records a stop on the epoch and every ancestor (a stop already recorded higher up wins)
    // and returns the stop in force afterwards.
    ProgramStop stop(ProgramStop reason) const;

    const std::shared_ptr<WorkEpoch>& epoch() const { return epoch_; }

private:
    std::shared_ptr<WorkEpoch> epoch_;
};

// A ticket for a lease bound to a work's epoch: nested work on the same thread takes it with
// the owner's identity.
class ExecutionChildCapability {
public:
    // Checks the epoch chain (no cross-thread allowance), that the owner lives, and that
    // `offered` is the owner's current identity; then a lease scoped to the epoch.
    LeaseResult<ExecutionLease> try_lease(ExecutionIdentity offered) const;

    std::uint64_t owner_id() const { return owner_id_; }
    const std::shared_ptr<WorkEpoch>& epoch() const { return epoch_; }

private:
    friend class ExecutionWork;
    ExecutionChildCapability(std::shared_ptr<WorkEpoch> epoch, std::shared_ptr<State> state,
                             std::uint64_t owner_id)
        : epoch_(std::move(epoch)), state_(std::move(state)), owner_id_(owner_id) {}

    std::shared_ptr<WorkEpoch> epoch_;
    std::shared_ptr<State> state_;
    std::uint64_t owner_id_ = 0;
};

// A running work's epoch and resources published on its owner while the scope lives; auxiliary
// tasks borrow leases bound to the newest open scope.
class ExecutionSourceScope {
public:
    ExecutionSourceScope(ExecutionSourceScope&& other) noexcept = default;
    ExecutionSourceScope& operator=(ExecutionSourceScope&& other) noexcept;
    ExecutionSourceScope(const ExecutionSourceScope&) = delete;
    ExecutionSourceScope& operator=(const ExecutionSourceScope&) = delete;
    // Removes the scope's entry from the owner's stack (other entries keep their order).
    ~ExecutionSourceScope();

    std::uint64_t key() const { return key_; }
    const std::shared_ptr<WorkEpoch>& epoch() const { return epoch_; }

private:
    friend class ExecutionWork;
    ExecutionSourceScope(std::shared_ptr<State> state, std::shared_ptr<WorkEpoch> epoch,
                         std::uint64_t key)
        : state_(std::move(state)), epoch_(std::move(epoch)), key_(key) {}
    void close();

    std::shared_ptr<State> state_;
    std::shared_ptr<WorkEpoch> epoch_;
    std::uint64_t key_ = 0;
};

// One run of synchronous work. It borrows its lease exclusively for its whole life (the lease
// must outlive it); its epoch ends when the work is committed or destroyed.
class ExecutionWork {
public:
    ExecutionWork(ExecutionWork&& other) noexcept;
    ExecutionWork& operator=(ExecutionWork&& other) noexcept;
    ExecutionWork(const ExecutionWork&) = delete;
    ExecutionWork& operator=(const ExecutionWork&) = delete;
    ~ExecutionWork();

    // A capability for child leases on the work's epoch (created here if needed).
    ExecutionChildCapability child_capability();
    // Publishes the work's epoch (created here if needed) and `resources` on the owner.
    ExecutionSourceScope
    source_borrow_scope_with_resources(std::optional<SourceResourceContext> resources);
    // Checks the chain, that the owner lives and that `offered` is the owner's current identity;
    // on success the lease adopts `offered`. The work's epoch ends in every outcome.
    LeaseResult<void> commit(ExecutionIdentity offered) &&;

    ExecutionLease& lease() { return *lease_; }
    // The work's epoch; null until first needed.
    const std::shared_ptr<WorkEpoch>& epoch_if_created() const { return epoch_; }

private:
    friend class execution_owner::ExecutionLease;
    explicit ExecutionWork(ExecutionLease& lease) : lease_(&lease) {}
    const std::shared_ptr<WorkEpoch>& epoch();
    void end_epoch();

    ExecutionLease* lease_;
    std::shared_ptr<WorkEpoch> epoch_;
};

} // namespace tessik::core::execution_owner::work

namespace tessik::core::execution_owner {
using work::ExecutionChildCapability;
using work::ExecutionSourceScope;
} // namespace tessik::core::execution_owner

namespace tessik::core {
using execution_owner::ExecutionChildCapability;
using execution_owner::ExecutionSourceScope;
using execution_owner::ExecutionWork;
using execution_owner::SourceStopHandle;
using execution_owner::WorkEpoch;
} // namespace tessik::core
