/*
 * Keeps one element's counters and caps in an object across separate visits: PollScope loads them,
 * then on destruction stores them back before restoring the caller's values.
 */
#include "tessik/geometry/kernel/budget/state.hpp"

namespace tessik::geometry::kernel::budget::state {

ElementState::ElementState() {
    // Opened only for its fresh element values, which are copied before its destructor restores
    // the caller's.
    const ElementScope scope = enter_element();
    static_cast<ThreadValues&>(*this) = current_values();
}

PollScope PollScope::enter(ElementState& state) {
    const ThreadValues saved = current_values();
    load_values(state);
    clear_stop();
    return PollScope(state, saved);
}

PollScope::~PollScope() {
    static_cast<ThreadValues&>(state_) = current_values();
    publish_peak(PEAK, COUNT);
    publish_peak(ELEM_PEAK, ELEM_COUNT);
    load_values(saved_);
    clear_stop();
}

} // namespace tessik::geometry::kernel::budget::state
