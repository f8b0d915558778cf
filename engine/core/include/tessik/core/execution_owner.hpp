// Owner object embedded in long-lived state that work relies on (entity decoder, geometry
// router). Each mutation bumps the owner's generation; that is how work started earlier
// notices the object changed underneath it.
//
// Work runs under an `ExecutionLease`: either exclusive (at most one per owner, held by
// whoever holds the work) or tied to a running work's epoch (child leases, and leases borrowed
// from a scope a source published for helper tasks). Every use checks the lease against the
// owner's identity. Work, epochs, scopes and stop handles live in execution_owner/work.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessik/core/execution_owner/resource_context.hpp"
#include "tessik/core/once_cell.hpp"
#include "tessik/core/sync.hpp"

namespace tessik::core::execution_owner {

// Draws the next value of the process-wide counter that issues owner ids, lease ids and
// source-scope keys; starts at 1, never issues 0, and stops the program with "execution
// identity space exhausted" instead of wrapping.
std::uint64_t next_execution_id();

struct ExecutionIdentity {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    bool operator==(const ExecutionIdentity&) const = default;
};

// Why a lease could not be issued or used. Variant order is part of the contract.
enum class ExecutionLeaseError : std::uint8_t {
    // The owner already has an exclusive lease out.
    Busy = 0,
    // The identity offered names another owner.
    ForeignOwner = 1,
    // The owner has changed since.
    Stale = 2,
    // The owner has been destroyed.
    OwnerDropped = 3,
    // An epoch of the chain has ended or belongs to another thread, or (for a borrowed lease)
    // no exclusive lease is out.
    Inactive = 4,
};

// The variant name ("Busy", "Stale", ...).
std::string_view execution_lease_error_name(ExecutionLeaseError error);

template <class T>
using LeaseResult = std::expected<T, ExecutionLeaseError>;

namespace work {
struct WorkEpoch;
class ExecutionWork;
class ExecutionChildCapability;
class SourceStopHandle;
} // namespace work
using work::ExecutionWork;
using work::SourceStopHandle;
using work::WorkEpoch;

// A scope published on the owner by running work: its epoch (not kept alive by the entry) and
// the resource accounts that borrowed leases carry.
struct ActiveSource {
    std::weak_ptr<WorkEpoch> epoch;
    std::optional<SourceResourceContext> resources;
};

// What an owner shares with its leases, scopes and capabilities.
struct State {
    explicit State(std::uint64_t generation_now) : generation(generation_now) {}

    // Guards `active_sources`; never held while an epoch's mutex is taken.
    sync::Mutex sources_mutex;
    // A stack of (key, source): borrowed leases bind to the top entry.
    std::vector<std::pair<std::uint64_t, ActiveSource>> active_sources;
    // The owner's generation as last published.
    std::atomic<std::uint64_t> generation;
    // True while an exclusive lease is out.
    std::atomic<bool> leased{false};
    // True until the owner is destroyed.
    std::atomic<bool> alive{true};
};

// A ticket for work on one owner. An exclusive lease (no scope) holds the owner's single lease
// slot until it is destroyed; a scoped lease never touches that slot. Leases may outlive their
// owner and then fail with `OwnerDropped`.
class ExecutionLease {
public:
    ExecutionLease(ExecutionLease&& other) noexcept;
    ExecutionLease& operator=(ExecutionLease&& other) noexcept;
    ExecutionLease(const ExecutionLease&) = delete;
    ExecutionLease& operator=(const ExecutionLease&) = delete;
    ~ExecutionLease();

    // Succeeds when the chain is live on this thread, the owner lives, and `offered` is both the
    // identity recorded in the lease and the owner's current one.
    LeaseResult<void> validate(ExecutionIdentity offered) const;
    // `validate`, then a work bound to this lease (which must outlive the work).
    LeaseResult<ExecutionWork> begin_synchronous_work(ExecutionIdentity offered);
    // None for a lease without scope; otherwise a handle on the scope's epoch once the chain
    // checks out.
    LeaseResult<std::optional<SourceStopHandle>> source_stop_handle() const;
    // A copy of the resources the lease carries, once the chain checks out.
    LeaseResult<std::optional<SourceResourceContext>> source_resource_context() const;

    const ExecutionIdentity& identity() const { return identity_; }
    std::uint64_t lease_id() const { return lease_id_; }
    bool cross_thread() const { return cross_thread_; }
    bool is_exclusive() const { return scope_ == nullptr; }

private:
    friend class ExecutionOwner;
    friend class work::ExecutionWork;
    friend class work::ExecutionChildCapability;

    ExecutionLease(std::shared_ptr<State> state, ExecutionIdentity identity, std::uint64_t lease_id,
                   std::shared_ptr<WorkEpoch> scope, std::optional<SourceResourceContext> resources,
                   bool cross_thread);

    void release();

    std::shared_ptr<State> state_;
    ExecutionIdentity identity_;
    std::uint64_t lease_id_ = 0;
    // Null for an exclusive lease.
    std::shared_ptr<WorkEpoch> scope_;
    std::optional<SourceResourceContext> resources_;
    bool cross_thread_ = false;
};

class ExecutionOwner {
public:
    // A fresh id, generation 0, cache revision 0, no shared state yet.
    ExecutionOwner();
    ExecutionOwner(ExecutionOwner&&) noexcept = default;
    ExecutionOwner& operator=(ExecutionOwner&&) noexcept;
    ExecutionOwner(const ExecutionOwner&) = delete;
    ExecutionOwner& operator=(const ExecutionOwner&) = delete;
    ~ExecutionOwner();

    const ExecutionIdentity& identity() const { return identity_; }
    std::uint64_t cache_revision() const { return cache_revision_; }

    // Generation + 1, published to the shared state when there is one; stops the program with
    // "execution generation space exhausted" at the largest value.
    void changed();
    // Cache revision + 1 (the generation stays); stops the program with "execution cache
    // revision space exhausted" at the largest value.
    void cache_changed();

    // The exclusive lease, or `Busy` while another one is out. Every attempt draws a lease id.
    LeaseResult<ExecutionLease> try_lease() const;
    // A lease bound to the scope on top of the owner's stack, for auxiliary work on any thread;
    // none when there is no state, no scope or the scope's epoch is gone. `Inactive` when the
    // epoch chain has ended or no exclusive lease is out.
    LeaseResult<std::optional<ExecutionLease>> try_source_borrow_lease() const;

    // The shared state, created on first use with the current generation.
    const std::shared_ptr<State>& state() const;
    // The shared state if it was ever created, else null.
    State* state_if_created() const;

private:
    void mark_dropped();

    std::uint64_t cache_revision_ = 0;
    ExecutionIdentity identity_;
    OnceCell<std::shared_ptr<State>> state_;
};

} // namespace tessik::core::execution_owner

// Work, epochs and stop handles complete the types returned above.
#include "tessik/core/execution_owner/work.hpp"

namespace tessik::core {
using execution_owner::ExecutionIdentity;
using execution_owner::ExecutionLease;
using execution_owner::ExecutionLeaseError;
using execution_owner::ExecutionOwner;
} // namespace tessik::core
