/*
 * Resets, saves and restores the work counters and caps of an operation and of one element within
 * it. Caps come from environment variables or built-in defaults, and zero means unlimited. An
 * ElementScope holds the values found on entry and puts them back when destroyed, so nested scopes
 * must end in reverse order. Counts are published to the shared peaks before a reset or a scope's
 * end overwrites them.
 */
#include "tessik/geometry/kernel/budget.hpp"

#include <cstdlib>

#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::kernel::budget {

void publish_peak(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
    if (value == 0) return;
    std::uint64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has published a value
    // at least as large.
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

bool poll_stop() {
    STOP_POLL = STOP_POLL_INTERVAL - 1;
    // Only a layer in force can hold a stop; work outside any (tests, tools, pool tasks) never
    // pays for the lookup.
    if (resource::ambient_scope_active() && resource::check_active_stop()) STOP_SEEN = true;
    // Nothing here lowers STOP_SEEN, so a stop found by an earlier poll is still reported when
    // this lookup finds none.
    return STOP_SEEN;
}

std::optional<std::uint64_t> parse_cap_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* p = text;
    if (*p == '+') ++p;
    if (*p == '\0') return std::nullopt;
    std::uint64_t value = 0;
    for (; *p != '\0'; ++p) {
        // Characters below '0' wrap to a huge unsigned value, so the single comparison rejects
        // both sides of the digit range, including spaces and '-'.
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9) return std::nullopt;
        // Tested before multiplying, since the product could wrap: after 1844674407370955161 a
        // digit 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> env_cap() {
    // Function-local statics: initialised once, safely against concurrent first use.
    static const std::optional<std::uint64_t> value =
        parse_cap_text(std::getenv("TESSIK_CSG_BUDGET"));
    // Parsed once per process, so later changes to the variable have no effect.
    return value;
}

std::optional<std::uint64_t> env_element_cap() {
    static const std::optional<std::uint64_t> value =
        parse_cap_text(std::getenv("TESSIK_CSG_ELEMENT_BUDGET"));
    return value;
}

std::uint64_t effective_operation_cap(std::optional<std::uint64_t> op_env) {
    const std::uint64_t cap = op_env.value_or(CAP);
    return cap == 0 ? UNLIMITED : cap;
}

std::uint64_t effective_element_cap(std::optional<std::uint64_t> op_env,
                                    std::optional<std::uint64_t> element_env) {
    // Lifting the operation cap lifts the element cap too: an operation value of 0 with an element
    // value of 500 still gives UNLIMITED.
    if (effective_operation_cap(op_env) == UNLIMITED) return UNLIMITED;
    const std::uint64_t cap = element_env.value_or(ELEMENT_CAP);
    return cap == 0 ? UNLIMITED : cap;
}

std::uint64_t operation_cap() {
    return effective_operation_cap(env_cap());
}

std::uint64_t element_cap() {
    return effective_element_cap(env_cap(), env_element_cap());
}

ThreadValues current_values() {
    return ThreadValues{COUNT,
                        OP_CAP,
                        ELEM_COUNT,
                        ELEM_CAP,
                        incidence_work::OP,
                        incidence_work::ELEMENT,
                        incidence_work::LIMIT,
                        incidence_work::ACTIVE};
}

void load_values(const ThreadValues& v) {
    COUNT = v.count;
    OP_CAP = v.op_cap;
    ELEM_COUNT = v.elem_count;
    ELEM_CAP = v.elem_cap;
    incidence_work::OP = v.incidence_op;
    incidence_work::ELEMENT = v.incidence_element;
    incidence_work::LIMIT = v.incidence_limit;
    incidence_work::ACTIVE = v.incidence_active;
}

void begin() {
    clear_stop();
    incidence_work::OP = 0;
    publish_peak(PEAK, COUNT);
    OP_CAP = operation_cap();
    COUNT = 0;
}

ElementScope enter_element() {
    clear_stop();
    // Taken before the resets below. COUNT is saved but not zeroed: entered at 40 and raised to 65
    // inside, it returns to 40 at the scope's end, while PEAK still receives 65.
    const ThreadValues saved = current_values();
    incidence_work::ELEMENT = 0;
    incidence_work::ACTIVE = true;
    publish_peak(ELEM_PEAK, ELEM_COUNT);
    ELEM_CAP = element_cap();
    ELEM_COUNT = 0;
    return ElementScope(saved);
}

ElementScope::~ElementScope() {
    // Published before they are replaced, so the scope's own counts reach the peaks.
    publish_peak(PEAK, COUNT);
    publish_peak(ELEM_PEAK, ELEM_COUNT);
    load_values(saved_);
    clear_stop();
}

CounterSnapshot snapshot_counters() {
    return CounterSnapshot{COUNT,
                           ELEM_COUNT,
                           incidence_work::OP,
                           incidence_work::ELEMENT,
                           incidence_work::LIMIT,
                           incidence_work::ACTIVE};
}

// Unlike load_values, leaves both caps alone; it also publishes no peak for the counts it
// overwrites.
void restore_counters(const CounterSnapshot& s) {
    COUNT = s.count;
    ELEM_COUNT = s.elem_count;
    incidence_work::OP = s.incidence_op;
    incidence_work::ELEMENT = s.incidence_element;
    incidence_work::LIMIT = s.incidence_limit;
    incidence_work::ACTIVE = s.incidence_active;
}

} // namespace tessik::geometry::kernel::budget
