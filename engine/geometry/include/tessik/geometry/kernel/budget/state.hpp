// Element budgets that survive resumption. The pipeline holds one `ElementState` per product and
// installs it on the thread with a `PollScope` for each step, so splitting a product's work into
// steps does not hand it a fresh budget every time.
#pragma once

#include "tessik/geometry/kernel/budget.hpp"

namespace tessik::geometry::kernel::budget::state {

struct ElementState : ThreadValues {
    // A fresh element state: what the thread would hold just inside `enter_element` (the
    // thread's operation values, element counters 0, the element cap, element accounting active).
    // The thread is left as it was, apart from the published peaks.
    ElementState();
};

// Makes an element state the thread's budget for the scope's life; ending it saves the thread's
// values back into the state and restores what the thread had before.
class [[nodiscard]] PollScope {
public:
    static PollScope enter(ElementState& state);

    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;
    ~PollScope();

private:
    PollScope(ElementState& state, const ThreadValues& saved) : state_(state), saved_(saved) {}
    ElementState& state_;
    ThreadValues saved_;
};

} // namespace tessik::geometry::kernel::budget::state
