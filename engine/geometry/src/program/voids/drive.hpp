// The host loop of an opening component (probe, classifier, stage or opening control) run to its
// output in one go: poll; a request is answered and the answer resumed; the execution account is
// checked after every resume, and a stop ends the run as its own error.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "program/voids/protocol.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::program::voids {

// `answer(OpeningPoll&&)` gives the reply to each request; `resumed()` runs after each resume,
// before the account is checked.
template <class Component, class Answer, class Resumed>
Result<OpeningOutput> drive_with(Component& component, router::GeometryRouter& router,
                                 Answer&& answer, Resumed&& resumed) {
    for (;;) {
        OpeningPoll next = component.poll();
        if (auto* result = std::get_if<Result<OpeningOutput>>(&next.value))
            return std::move(*result);
        component.resume(answer(std::move(next)), router);
        resumed();
        if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
    }
}

// Against the model, as `answer_request` answers: `source(kind)` gives the source replies.
template <class Component, class Source, class Resumed = void (*)()>
Result<OpeningOutput> drive(
    Component& component, router::GeometryRouter& router, core::EntityDecoder& decoder,
    Source&& source, Resumed&& resumed = [] {}) {
    return drive_with(
        component, router,
        [&](OpeningPoll&& request) {
            return answer_request(std::move(request), component, router, decoder, source);
        },
        resumed);
}

} // namespace tessik::geometry::program::voids
