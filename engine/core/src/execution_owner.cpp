/*
 * Hands out leases on an owner's state and later answers whether a lease and an offered identity
 * are still current. The owner creates a shared State on first need and keeps its liveness,
 * generation and one exclusive lease slot there, so a lease can outlive the owner and still be
 * refused. Scoped leases hang on a work epoch instead of the slot. A call to changed() raises the
 * generation, after which a lease is stale until its work commits the new identity.
 */
#include "tessik/core/execution_owner.hpp"

#include "execution_owner/chain.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tessik::core::execution_owner {

namespace {

constexpr std::uint64_t LAST = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::uint64_t> NEXT_ID{1};

[[noreturn]] void stop_program(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

} // namespace

// The counter serves owners, leases and source scope keys alike, so no id is issued twice in the
// process. A failed exchange reloads `current`, and the loop tests it again before the next try.
std::uint64_t next_execution_id() {
    std::uint64_t current = NEXT_ID.load(std::memory_order_relaxed);
    for (;;) {
        // The last value is never issued: adding one to it would wrap to 0 and ids would repeat.
        if (current == LAST) {
            std::fprintf(stderr, "execution identity space exhausted (%" PRIu64 ")\n", current);
            std::abort();
        }
        if (NEXT_ID.compare_exchange_weak(current, current + 1, std::memory_order_relaxed))
            return current;
    }
}

ExecutionOwner::ExecutionOwner() : identity_{next_execution_id(), 0} {}

ExecutionOwner& ExecutionOwner::operator=(ExecutionOwner&& other) noexcept {
    if (this != &other) {
        // The state held so far must be marked dropped before it is replaced, or its outstanding
        // leases would go on validating.
        mark_dropped();
        cache_revision_ = other.cache_revision_;
        identity_ = other.identity_;
        state_ = std::move(other.state_);
        // Emptying the source's cell keeps its destructor from marking the transferred state
        // dropped.
        other.state_ = OnceCell<std::shared_ptr<State>>();
    }
    return *this;
}

ExecutionOwner::~ExecutionOwner() {
    mark_dropped();
}

void ExecutionOwner::mark_dropped() {
    // A moved-from owner's cell is empty, so only the owner that holds the state clears it.
    if (State* s = state_if_created()) s->alive.store(false);
}

void ExecutionOwner::changed() {
    if (identity_.generation == LAST) stop_program("execution generation space exhausted");
    ++identity_.generation;
    // With no state yet there is nothing to publish; state() will seed a new one with the
    // generation reached by then.
    if (const auto* s = state_.get()) (*s)->generation.store(identity_.generation);
}

void ExecutionOwner::cache_changed() {
    if (cache_revision_ == LAST) stop_program("execution cache revision space exhausted");
    ++cache_revision_;
}

LeaseResult<ExecutionLease> ExecutionOwner::try_lease() const {
    // Drawn before the attempt, so a refused attempt still consumes an id.
    const std::uint64_t lease_id = next_execution_id();
    const std::shared_ptr<State>& shared = state();
    bool expected = false;
    // Only the caller that turns the flag from false to true gets the slot; a second attempt fails
    // at once instead of waiting.
    if (!shared->leased.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return std::unexpected(ExecutionLeaseError::Busy);
    // The null scope marks the lease as exclusive, which release() tests before freeing the slot.
    return ExecutionLease(shared, identity_, lease_id, nullptr, std::nullopt, false);
}

// Borrows from the newest open source scope. An empty optional means there is nothing to borrow:
// no state, no open scope, or an epoch already destroyed. An error means a source was found but
// its chain has ended, the owner is gone or no lease holds the slot.
LeaseResult<std::optional<ExecutionLease>> ExecutionOwner::try_source_borrow_lease() const {
    const std::shared_ptr<State>* shared = state_.get();
    if (shared == nullptr) return std::optional<ExecutionLease>();
    State& s = **shared;
    std::weak_ptr<WorkEpoch> weak;
    std::optional<SourceResourceContext> resources;
    {
        sync::Lock lock(s.sources_mutex);
        if (s.active_sources.empty()) return std::optional<ExecutionLease>();
        weak = s.active_sources.back().second.epoch;
        resources = s.active_sources.back().second.resources;
    }
    std::shared_ptr<WorkEpoch> epoch = weak.lock();
    if (!epoch) return std::optional<ExecutionLease>();
    // No thread check: borrowed leases exist for other threads.
    for (const WorkEpoch* e = epoch.get(); e != nullptr; e = e->parent.get())
        if (!e->active.load(std::memory_order_acquire))
            return std::unexpected(ExecutionLeaseError::Inactive);
    if (!s.alive.load(std::memory_order_acquire))
        return std::unexpected(ExecutionLeaseError::OwnerDropped);
    if (!s.leased.load(std::memory_order_acquire))
        return std::unexpected(ExecutionLeaseError::Inactive);
    return std::optional<ExecutionLease>(ExecutionLease(
        *shared, identity_, next_execution_id(), std::move(epoch), std::move(resources), true));
}

const std::shared_ptr<State>& ExecutionOwner::state() const {
    return state_.get_or_init([this] { return std::make_shared<State>(identity_.generation); });
}

State* ExecutionOwner::state_if_created() const {
    const auto* s = state_.get();
    return s ? s->get() : nullptr;
}

ExecutionLease::ExecutionLease(std::shared_ptr<State> state, ExecutionIdentity identity,
                               std::uint64_t lease_id, std::shared_ptr<WorkEpoch> scope,
                               std::optional<SourceResourceContext> resources, bool cross_thread)
    : state_(std::move(state)), identity_(identity), lease_id_(lease_id), scope_(std::move(scope)),
      resources_(std::move(resources)), cross_thread_(cross_thread) {}

ExecutionLease::ExecutionLease(ExecutionLease&& other) noexcept
    : state_(std::move(other.state_)), identity_(other.identity_), lease_id_(other.lease_id_),
      scope_(std::move(other.scope_)), resources_(std::move(other.resources_)),
      cross_thread_(other.cross_thread_) {
    other.state_.reset();
}

ExecutionLease& ExecutionLease::operator=(ExecutionLease&& other) noexcept {
    if (this != &other) {
        // release() reads the old `scope_` to decide whether to free the slot, so it must run
        // before the members are replaced.
        release();
        state_ = std::move(other.state_);
        other.state_.reset();
        identity_ = other.identity_;
        lease_id_ = other.lease_id_;
        scope_ = std::move(other.scope_);
        resources_ = std::move(other.resources_);
        cross_thread_ = other.cross_thread_;
    }
    return *this;
}

ExecutionLease::~ExecutionLease() {
    release();
}

void ExecutionLease::release() {
    // Only an exclusive lease holds the owner's lease slot; a moved-from lease holds nothing.
    if (state_ && !scope_) state_->leased.store(false, std::memory_order_release);
    state_.reset();
}

// Checks go from the epoch chain to the owner to the lease. For a lease at generation 4 whose
// owner moved on to 5, offering 4 fails against the owner and offering 5 fails on the last test;
// both give Stale until commit() stores 5 in the lease.
LeaseResult<void> ExecutionLease::validate(ExecutionIdentity offered) const {
    if (auto chain = detail::check_chain(scope_.get(), cross_thread_); !chain) return chain;
    if (auto owner = detail::check_owner(state_.get(), identity_.id, offered); !owner) return owner;
    if (offered.generation != identity_.generation)
        return std::unexpected(ExecutionLeaseError::Stale);
    return {};
}

LeaseResult<ExecutionWork> ExecutionLease::begin_synchronous_work(ExecutionIdentity offered) {
    if (auto valid = validate(offered); !valid) return std::unexpected(valid.error());
    return ExecutionWork(*this);
}

LeaseResult<std::optional<SourceStopHandle>> ExecutionLease::source_stop_handle() const {
    // A lease without a scope came straight from the owner and has no epoch to stop.
    if (!scope_) return std::optional<SourceStopHandle>();
    if (auto chain = detail::check_chain(scope_.get(), cross_thread_); !chain)
        return std::unexpected(chain.error());
    return std::optional<SourceStopHandle>(SourceStopHandle(scope_));
}

LeaseResult<std::optional<SourceResourceContext>> ExecutionLease::source_resource_context() const {
    if (auto chain = detail::check_chain(scope_.get(), cross_thread_); !chain)
        return std::unexpected(chain.error());
    return resources_;
}

std::string_view execution_lease_error_name(ExecutionLeaseError error) {
    switch (error) {
    case ExecutionLeaseError::Busy:
        return "Busy";
    case ExecutionLeaseError::ForeignOwner:
        return "ForeignOwner";
    case ExecutionLeaseError::Stale:
        return "Stale";
    case ExecutionLeaseError::OwnerDropped:
        return "OwnerDropped";
    case ExecutionLeaseError::Inactive:
        return "Inactive";
    }
    return "Inactive";
}

} // namespace tessik::core::execution_owner
