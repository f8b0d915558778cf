// The request bookkeeping the fast stages share: a sub-state, the reply the outstanding request
// is answered by, and the one poll value stashed by `resume` that `poll` hands out first.
#pragma once

#include <optional>
#include <utility>

#include "program/voids/protocol.hpp"

namespace tessik::geometry::program::voids {

// `State` has `Pending` and `Complete`; `Awaiting` has `None`.
template <class State, class Awaiting>
struct StageRequests {
    State state = State{};
    Awaiting awaiting = Awaiting::None;
    std::optional<OpeningPoll> pending;

    // Hands out `poll` now; the stage waits for the reply `answer`.
    OpeningPoll request(OpeningPoll poll, Awaiting answer) {
        state = State::Pending;
        awaiting = answer;
        return poll;
    }
    // The same from `resume`: the next `poll` hands it out.
    void ask(OpeningPoll poll, Awaiting answer) { pending = request(std::move(poll), answer); }
    // The reply was taken; the stage goes on in `next`.
    void go(State next) {
        state = next;
        awaiting = Awaiting::None;
    }
    // The stage's one result, handed out by the next `poll`.
    void end(Result<OpeningOutput> result) {
        go(State::Complete);
        pending = OpeningPoll::result(std::move(result));
    }
    std::optional<OpeningPoll> take_pending() { return std::exchange(pending, std::nullopt); }
};

} // namespace tessik::geometry::program::voids
