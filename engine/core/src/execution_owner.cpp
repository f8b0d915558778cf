#include "tessik/core/execution_owner.hpp"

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

std::uint64_t next_execution_id() {
    std::uint64_t current = NEXT_ID.load(std::memory_order_relaxed);
    for (;;) {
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
        mark_dropped();
        cache_revision_ = other.cache_revision_;
        identity_ = other.identity_;
        state_ = std::move(other.state_);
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
    if (const auto* s = state_.get()) (*s)->generation.store(identity_.generation);
}

void ExecutionOwner::cache_changed() {
    if (cache_revision_ == LAST) stop_program("execution cache revision space exhausted");
    ++cache_revision_;
}

const std::shared_ptr<State>& ExecutionOwner::state() const {
    return state_.get_or_init([this] { return std::make_shared<State>(identity_.generation); });
}

State* ExecutionOwner::state_if_created() const {
    const auto* s = state_.get();
    return s ? s->get() : nullptr;
}

} // namespace tessik::core::execution_owner
