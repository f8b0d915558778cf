// Work budget of the exact kernel. Exact arithmetic costs whatever the data makes it cost, so each
// loop whose length follows its input adds work units to thread-local counters and compares them
// with a cap before every step. Once a cap is hit the loop ends and the entry point answers
// "refused". No function here can fail or block.
//
// There are two separate accounts: operations/elements (`COUNT` vs `OP_CAP`, `ELEM_COUNT` vs
// `ELEM_CAP`) and incidence work (`incidence_work`). Counters and caps live per thread; only the
// peak statistics are shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "tessik/geometry/kernel/budget/incidence_work.hpp"

namespace tessik::geometry::kernel::budget {

inline constexpr std::uint64_t UNLIMITED = UINT64_MAX;
// Default operation and element caps, when the environment sets none.
inline constexpr std::uint64_t CAP = 500000;
inline constexpr std::uint64_t ELEMENT_CAP = 100000;

inline constinit thread_local std::uint64_t COUNT = 0;
inline constinit thread_local std::uint64_t OP_CAP = UNLIMITED;
inline constinit thread_local std::uint64_t ELEM_COUNT = 0;
inline constinit thread_local std::uint64_t ELEM_CAP = UNLIMITED;

// Largest `COUNT` and `ELEM_COUNT` published so far in the process (statistics only).
inline constinit std::atomic<std::uint64_t> PEAK{0};
inline constinit std::atomic<std::uint64_t> ELEM_PEAK{0};

// Raises `peak` to `value` when `value` is larger; 0 is never published.
void publish_peak(std::atomic<std::uint64_t>& peak, std::uint64_t value);

// An unsigned 64-bit decimal: an optional "+", then one or more digits, nothing else, no
// overflow. Anything else, and a null text (variable unset), gives none.
std::optional<std::uint64_t> parse_cap_text(const char* text);

// "TESSIK_CSG_BUDGET" and "TESSIK_CSG_ELEMENT_BUDGET", each read once per process on first use.
std::optional<std::uint64_t> env_cap();
std::optional<std::uint64_t> env_element_cap();

// The caps the environment values give; 0 means unlimited, and an unlimited operation cap makes
// the element cap unlimited too.
std::uint64_t effective_operation_cap(std::optional<std::uint64_t> op_env);
std::uint64_t effective_element_cap(std::optional<std::uint64_t> op_env,
                                    std::optional<std::uint64_t> element_env);
// The same from the process environment.
std::uint64_t operation_cap();
std::uint64_t element_cap();

// The eight per-thread values that element accounting saves and restores, in this order.
struct ThreadValues {
    std::uint64_t count = 0;
    std::uint64_t op_cap = UNLIMITED;
    std::uint64_t elem_count = 0;
    std::uint64_t elem_cap = UNLIMITED;
    std::uint64_t incidence_op = 0;
    std::uint64_t incidence_element = 0;
    std::uint64_t incidence_limit = std::uint64_t{1} << 20;
    bool incidence_active = false;
    bool operator==(const ThreadValues&) const = default;
};

ThreadValues current_values();
void load_values(const ThreadValues& values);

// Starts the budget of one boolean operation: zeroes the operation counters (publishing `COUNT`
// first) and sets `OP_CAP`. The element counters run on across operations.
void begin();

// The caller's stop (its cancellation or time budget, through the execution account the work
// runs under) as the kernel sees it: asked every STOP_POLL_INTERVAL tests, so a long loop of
// exact work ends soon after the product's budget runs out, not when the loop does. Once seen it
// stays seen until the next operation or element starts.
inline constexpr std::uint32_t STOP_POLL_INTERVAL = 1024;
inline constinit thread_local bool STOP_SEEN = false;
inline constinit thread_local std::uint32_t STOP_POLL = 0;

// Asks the execution account whether a stop is in force; sets STOP_SEEN when one is and restarts
// the countdown. Returns STOP_SEEN.
bool poll_stop();
// Forgets a seen stop and asks again at the next test.
inline void clear_stop() {
    STOP_SEEN = false;
    STOP_POLL = 0;
}

inline bool stop_requested() {
    if (STOP_SEEN) return true;
    if (STOP_POLL != 0) {
        --STOP_POLL;
        return false;
    }
    return poll_stop();
}

// Over budget: incidence work above its limits, or a counter that has reached its cap, or the
// caller's stop in force.
inline bool tripped() {
    return incidence_work::tripped() || COUNT >= OP_CAP || ELEM_COUNT >= ELEM_CAP ||
           stop_requested();
}

// The checked charge of one unit: false, changing nothing, when already tripped; otherwise one
// unit to both counters and whether the budget still holds. Callers stop their loop on false.
inline bool charge() {
    if (tripped()) return false;
    // Not tripped, so both counters are below caps of at most UINT64_MAX: no overflow.
    ++COUNT;
    ++ELEM_COUNT;
    return !tripped();
}

// The unconditional count of one unit, where an exact predicate left its fast stages. Saturates;
// never refuses.
inline void tick() {
    if (COUNT != UINT64_MAX) ++COUNT;
    if (ELEM_COUNT != UINT64_MAX) ++ELEM_COUNT;
}

// Element accounting from `enter_element` until the scope ends; the scope restores exactly what
// it replaced (scopes nest).
class [[nodiscard]] ElementScope {
public:
    ElementScope(const ElementScope&) = delete;
    ElementScope& operator=(const ElementScope&) = delete;
    ~ElementScope();

private:
    friend ElementScope enter_element();
    explicit ElementScope(const ThreadValues& saved) : saved_(saved) {}
    ThreadValues saved_;
};

// Starts element accounting: zeroes the element counters (publishing `ELEM_COUNT` first), sets
// `ELEM_CAP` and activates the element incidence limit. The operation values are kept.
ElementScope enter_element();

// The six counters, without the caps.
struct CounterSnapshot {
    std::uint64_t count = 0;
    std::uint64_t elem_count = 0;
    std::uint64_t incidence_op = 0;
    std::uint64_t incidence_element = 0;
    std::uint64_t incidence_limit = std::uint64_t{1} << 20;
    bool incidence_active = false;
    bool operator==(const CounterSnapshot&) const = default;
};

// Lets an entry point run helper operations that each call `begin`, then put the thread's counters
// back as they were. Caps are left alone.
CounterSnapshot snapshot_counters();
void restore_counters(const CounterSnapshot& snapshot);

} // namespace tessik::geometry::kernel::budget
