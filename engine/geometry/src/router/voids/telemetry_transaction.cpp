/*
 * Counts events in process-wide atomics, but lets a thread hold its events back first. While a
 * transaction is open on the thread, `record` appends to the innermost list; closing the
 * transaction hands that list out as an `EffectSet`. Committing the set passes the events to the
 * enclosing transaction, or to the counters when there is none.
 */
#include "tessik/geometry/telemetry_transaction.hpp"

#include "tessik/geometry/exclusive_cell.hpp"

namespace tessik::geometry::telemetry_transaction {

namespace {

constinit std::atomic<std::uint64_t> PARAM_FIRES{0};
constinit std::atomic<std::uint64_t> FIRES{0};
constinit std::atomic<std::uint64_t> FOOTPRINTS{0};

// One stack per thread, the innermost transaction last, so threads do not mix their pending
// events.
ExclusiveCell<std::vector<std::vector<Event>>>& pending() {
    thread_local ExclusiveCell<std::vector<std::vector<Event>>> PENDING;
    return PENDING;
}

void apply(const Event& event) {
    if (event.tag == Event::Tag::ParamRectFired) {
        PARAM_FIRES.fetch_add(1);
    } else {
        FIRES.fetch_add(1);
        FOOTPRINTS.fetch_add(event.payload);
    }
}

} // namespace

void record(Event event) {
    auto stack = pending().borrow();
    if (stack->empty()) {
        apply(event);
        return;
    }
    stack->back().push_back(event);
}

void EffectSet::commit() && {
    {
        auto stack = pending().borrow();
        if (!stack->empty()) {
            auto& inner = stack->back();
            inner.insert(inner.end(), events_.begin(), events_.end());
        } else {
            for (const Event& event : events_) apply(event);
        }
    }
    // Swapping with an empty vector also gives the storage back.
    std::vector<Event>().swap(events_);
}

namespace detail {

void open_transaction() {
    pending().borrow()->emplace_back();
}

EffectSet close_transaction() {
    auto stack = pending().borrow();
    if (stack->empty()) return {};
    std::vector<Event> events = std::move(stack->back());
    stack->pop_back();
    return EffectSet(std::move(events));
}

} // namespace detail

// Three separate loads: while other threads apply events, the values may belong to different
// moments.
Counters counters() {
    return {PARAM_FIRES.load(), FIRES.load(), FOOTPRINTS.load()};
}

} // namespace tessik::geometry::telemetry_transaction
