// Strategy telemetry that counts only once the work that produced it is accepted. Events recorded
// inside `capture` are held by the innermost open transaction of the thread; committing the set
// moves them one level out, and at the outermost level into the process-wide counters. A set that
// is dropped uncommitted discards its events.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessik::geometry::telemetry_transaction {

struct Event {
    enum class Tag : std::uint64_t {
        // The parametric rectangle strategy produced a host.
        ParamRectFired = 0,
        // The two-dimensional boolean cut produced a host; the payload is the number of opening
        // footprints subtracted.
        Bool2dFired = 1,
    };
    Tag tag = Tag::ParamRectFired;
    std::uint64_t payload = 0;

    static constexpr Event param_rect_fired() { return {Tag::ParamRectFired, 0}; }
    static constexpr Event bool2d_fired(std::uint64_t footprints) {
        return {Tag::Bool2dFired, footprints};
    }
    bool operator==(const Event&) const = default;
};

// The events of one closed transaction, in recording order.
class EffectSet {
public:
    EffectSet() = default;
    explicit EffectSet(std::vector<Event> events) : events_(std::move(events)) {}

    // Each event goes where `record` would send it now.
    void commit() &&;
    const std::vector<Event>& events() const { return events_; }

private:
    std::vector<Event> events_;
};

// Appends to the innermost open transaction, or applies to the counters when none is open.
void record(Event event);

namespace detail {
void open_transaction();
EffectSet close_transaction();

// Closes the transaction if `capture` is left before it closed it.
class Transaction {
public:
    Transaction() { open_transaction(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (open_) static_cast<void>(close_transaction());
    }
    EffectSet close() {
        open_ = false;
        return close_transaction();
    }

private:
    bool open_ = true;
};
} // namespace detail

// Runs `work` inside a new transaction; returns its result and the transaction's events.
template <class F>
auto capture(F&& work) -> std::pair<decltype(std::forward<F>(work)()), EffectSet> {
    detail::Transaction transaction;
    auto result = std::forward<F>(work)();
    EffectSet events = transaction.close();
    return {std::move(result), std::move(events)};
}

// Nothing in the engine reads these; they are kept for diagnostics and tests.
struct Counters {
    std::uint64_t param_fires = 0;
    std::uint64_t bool2d_fires = 0;
    std::uint64_t bool2d_footprints = 0;
    bool operator==(const Counters&) const = default;
};
Counters counters();

} // namespace tessik::geometry::telemetry_transaction
