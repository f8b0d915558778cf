// The host loop of the opening components for the tests: poll, answer the request (a ready
// computation, a model read or a nested program), resume, until the component's output comes;
// optionally with a log of what was asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessik/geometry/program/voids/protocol.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::test::voids {

struct Asked {
    enum class Kind : std::uint8_t { Ready, Source, Child };
    Kind kind = Kind::Ready;
    // The ready request's variant index or the source kind byte.
    std::size_t which = 0;
    bool operator==(const Asked&) const = default;
};

inline std::size_t count_asked(const std::vector<Asked>& log, Asked::Kind kind, std::size_t which) {
    std::size_t n = 0;
    for (const Asked& a : log) n += a.kind == kind && a.which == which;
    return n;
}

template <class Component>
geometry::Result<geometry::program::voids::OpeningOutput>
drive(Component& component, geometry::router::GeometryRouter& router, core::EntityDecoder& decoder,
      std::vector<Asked>* log = nullptr) {
    namespace v = geometry::program::voids;
    for (;;) {
        v::OpeningPoll next = component.poll();
        if (auto* ready = std::get_if<v::poll::Ready>(&next.value)) {
            if (log) log->push_back({Asked::Kind::Ready, ready->ready.value.index()});
            component.resume(std::move(ready->ready).execute(), router);
        } else if (auto* source = std::get_if<v::poll::Source>(&next.value)) {
            if (log) log->push_back({Asked::Kind::Source, source->kind});
            component.resume(component.source(source->kind, router, decoder), router);
        } else if (std::holds_alternative<v::poll::Child>(next.value)) {
            if (log) log->push_back({Asked::Kind::Child, 0});
            component.resume(v::run_child(component.child(router), router, decoder), router);
        } else {
            return std::get<geometry::Result<v::OpeningOutput>>(std::move(next.value));
        }
    }
}

} // namespace tessik::test::voids
