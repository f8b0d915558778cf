// Runs an opening component (probe or classifier) to its end through the library's host loop,
// recording what it was asked: a ready request is executed, a source request answered, a child
// request built and run. The scripted form answers source and child requests from a list instead
// of the model, so a test can hand a component any reply.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "program/voids/classifier.hpp"
#include "program/voids/drive.hpp"
#include "program/voids/probe.hpp"
#include "program/voids/protocol.hpp"

namespace tessik::test::openings {

namespace voids = geometry::program::voids;

// What the host was asked, in order: 'r' + the ready index, 's' + the source kind, or "c".
using Trace = std::vector<std::string>;

inline std::string request_name(const voids::OpeningPoll& poll) {
    if (const auto* ready = std::get_if<voids::poll::Ready>(&poll.value))
        return "r" + std::to_string(ready->ready.value.index());
    if (const auto* source = std::get_if<voids::poll::Source>(&poll.value))
        return "s" + std::to_string(source->kind);
    return "c";
}

// `answer(poll)` gives the reply of a source or child request; `after(trace)` runs after every
// resume, before the account is checked.
template <class Component, class Answer, class After>
geometry::Result<voids::OpeningOutput>
drive_with(Component& component, geometry::router::GeometryRouter& router, Answer&& answer,
           After&& after, Trace* trace = nullptr) {
    Trace local;
    Trace& seen = trace != nullptr ? *trace : local;
    return voids::drive_with(
        component, router,
        [&](voids::OpeningPoll&& next) -> voids::OpeningReply {
            seen.push_back(request_name(next));
            if (auto* ready = std::get_if<voids::poll::Ready>(&next.value))
                return std::move(ready->ready).execute();
            return answer(next);
        },
        [&] { after(seen); });
}

// Against the model: the component's own source and child answers.
template <class Component, class Source, class After>
geometry::Result<voids::OpeningOutput>
drive_model(Component& component, geometry::router::GeometryRouter& router,
            core::EntityDecoder& decoder, Source&& source, After&& after, Trace* trace = nullptr) {
    return drive_with(
        component, router,
        [&](voids::OpeningPoll& poll) {
            return voids::answer_request(std::move(poll), component, router, decoder, source);
        },
        after, trace);
}

inline geometry::Result<voids::OpeningOutput> run_probe(voids::OpeningProgram& probe,
                                                        geometry::router::GeometryRouter& router,
                                                        core::EntityDecoder& decoder,
                                                        const core::DecodedEntity& opening,
                                                        Trace* trace = nullptr) {
    return drive_model(
        probe, router, decoder,
        [&](std::uint8_t kind) { return probe.source(kind, router, decoder, opening); },
        [](const Trace&) {}, trace);
}

template <class After = void (*)(const Trace&)>
geometry::Result<voids::OpeningOutput> run_classifier(
    voids::Classifier& classifier, geometry::router::GeometryRouter& router,
    core::EntityDecoder& decoder, After&& after = [](const Trace&) {}, Trace* trace = nullptr) {
    return drive_model(
        classifier, router, decoder,
        [&](std::uint8_t kind) { return classifier.source(kind, router, decoder); }, after, trace);
}

// One scripted answer: the request it answers ("s<kind>" or "c") and the reply.
struct Scripted {
    std::string request;
    voids::OpeningReply reply;
};

// Answers from `script` in order; a request the script does not expect fails the test and
// ends the run with an error reply.
template <class Component>
geometry::Result<voids::OpeningOutput>
run_scripted(Component& component, geometry::router::GeometryRouter& router,
             std::deque<Scripted> script, Trace* trace = nullptr) {
    auto out = drive_with(
        component, router,
        [&](voids::OpeningPoll& poll) -> voids::OpeningReply {
            const std::string asked = request_name(poll);
            if (script.empty() || script.front().request != asked) {
                ADD_FAILURE() << "unscripted request " << asked;
                return voids::OpeningReply::failure("unscripted");
            }
            voids::OpeningReply reply = std::move(script.front().reply);
            script.pop_front();
            return reply;
        },
        [](const Trace&) {}, trace);
    EXPECT_TRUE(script.empty()) << script.size() << " scripted answers left";
    return out;
}

} // namespace tessik::test::openings
