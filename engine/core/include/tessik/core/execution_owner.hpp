// The execution owner embedded in every long-lived object that work depends on (the entity
// decoder, the geometry router). Every change of the object advances the owner's generation,
// so that work begun before the change can tell that the object is no longer the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tessik/core/once_cell.hpp"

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

// What an owner shares with the leases issued on it.
struct State {
    explicit State(std::uint64_t generation_now) : generation(generation_now) {}
    // The owner's generation as last published.
    std::atomic<std::uint64_t> generation;
    // True while an exclusive lease is out.
    std::atomic<bool> leased{false};
    // True until the owner is destroyed.
    std::atomic<bool> alive{true};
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

namespace tessik::core {
using execution_owner::ExecutionIdentity;
using execution_owner::ExecutionOwner;
} // namespace tessik::core
