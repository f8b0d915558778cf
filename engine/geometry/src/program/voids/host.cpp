/*
 * Takes one host's openings through classification, the merge, the rectangle stage and the planar
 * stage, in that order. The current stage is the alternative held by a variant: poll asks it for
 * its next step, passes its requests on unchanged and, when it ends, stores its output and
 * installs the next stage. Source and child requests go to that same alternative, so the stage
 * that asked is the one that answers. The merge is the one request the control makes itself. A
 * request is to be answered through resume before the next poll.
 */
#include "program/voids/host.hpp"

#include "router/voids/strategy/bool2d.hpp"
#include "tessik/geometry/rect_fast.hpp"

namespace tessik::geometry::program::voids {

OpeningSwitches OpeningSwitches::from_environment() {
    return {rect_fast::param_enabled(), router::voids::bool2d_path::enabled()};
}

namespace host {

// The gathered vectors and rectangles are moved out, so this runs once per control. The stage
// becomes Complete as well, so that a later poll reports an error instead of handing out an
// emptied context.
OpeningPoll HostOpenings::result(std::optional<Bool2dCut> cut) {
    stage = Complete{};
    VoidContext context;
    context.cutters = std::move(cutters);
    context.merged_cutters = std::move(merged);
    if (rectangle_slot) context.param_rect = std::move(rectangle_slot->rectangles);
    context.bool2d = std::move(cut);
    return OpeningPoll::result(OpeningOutput{output::HostResult{std::move(context)}});
}

// With the stage switched off the result is parked in pending_poll, because resume also gets here
// and returns nothing; the next poll hands it out.
void HostOpenings::planar(const OpeningSwitches& switches) {
    if (switches.planar) {
        stage.emplace<planar::Capture>(*host, opening_ids);
        return;
    }
    pending_poll = result(std::nullopt);
}

} // namespace host

// The host is kept by address and must outlive the control, since the later stages are built from
// it and the ids.
OpeningControl::OpeningControl(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                               OpeningSwitches switches)
    : openings_{ids, std::nullopt, std::nullopt, Classifier::with_ids(host, ids, true), &host, {},
                {}},
      switches_(switches) {}

// The error is handed out by one poll; polls after that find Complete and get a protocol error.
void OpeningControl::fail(Error error) {
    openings_.stage = host::Complete{};
    openings_.pending_poll = OpeningPoll::error(std::move(error));
}

OpeningPoll OpeningControl::poll() {
    for (;;) {
        // Looked at before the stage: a parked result or error comes with the stage already at
        // Complete, which would otherwise answer in its place.
        if (openings_.pending_poll)
            return std::exchange(openings_.pending_poll, std::nullopt).value();
        if (std::holds_alternative<host::AwaitingMerge>(openings_.stage)) {
            fail(opening_protocol_error("host openings reply pending"));
            continue;
        }
        if (std::holds_alternative<host::Complete>(openings_.stage))
            return OpeningPoll::error(opening_protocol_error("host openings already complete"));
        OpeningPoll next = std::visit(
            [](auto& stage) -> OpeningPoll {
                // The two marker stages have no poll and were handled above; the test lets one
                // visitor compile for every alternative.
                if constexpr (requires { stage.poll(); })
                    return stage.poll();
                else
                    return OpeningPoll::error(opening_protocol_error("host openings stage output"));
            },
            openings_.stage);
        if (next.is_request()) return next;
        auto result = std::get<Result<OpeningOutput>>(std::move(next.value));
        if (!result) {
            fail(std::move(result.error()));
            continue;
        }
        auto& value = result->value;
        if (std::holds_alternative<Classifier>(openings_.stage)) {
            if (auto* list = std::get_if<output::CutterList>(&value)) {
                // The list lives in the local result, so the classifier can be destroyed here
                // before the cutters move into the request.
                openings_.stage = host::AwaitingMerge{};
                return OpeningPoll::ready(OpeningReady{request::Merge{std::move(list->cutters)}});
            }
        } else if (std::holds_alternative<RectangleStage>(openings_.stage)) {
            if (auto* rectangles = std::get_if<output::RectangleResult>(&value)) {
                openings_.rectangle_slot = std::move(*rectangles);
                openings_.planar(switches_);
                continue;
            }
        } else if (std::holds_alternative<planar::Capture>(openings_.stage)) {
            if (auto* planar = std::get_if<output::PlanarResult>(&value))
                return openings_.result(std::move(planar->cut));
        }
        // Reached when a stage ends with an output of another stage's type.
        fail(opening_protocol_error("host openings stage output"));
    }
}

void OpeningControl::resume(OpeningReply&& reply, router::GeometryRouter& router) {
    auto& stage = openings_.stage;
    const bool awaiting = std::holds_alternative<host::AwaitingMerge>(stage);
    // The merge reply is the control's own. A reply after the end also lands here and becomes an
    // error, which replaces a result still parked.
    if (awaiting || std::holds_alternative<host::Complete>(stage)) {
        if (auto* failure = std::get_if<reply::Failure>(&reply.value))
            return fail(std::move(failure->error));
        auto* merged = std::get_if<reply::Merged>(&reply.value);
        if (!awaiting || merged == nullptr)
            return fail(opening_protocol_error("host openings reply"));
        openings_.cutters = std::move(merged->cutters);
        openings_.merged = std::move(merged->merged);
        // With the rectangle stage off, rectangle_slot stays empty and the context gets no
        // param_rect.
        if (switches_.rectangles) {
            stage.emplace<RectangleStage>(*openings_.host, openings_.opening_ids);
            return;
        }
        return openings_.planar(switches_);
    }
    std::visit(
        [&](auto& active) {
            if constexpr (requires { active.resume(std::move(reply), router); })
                active.resume(std::move(reply), router);
        },
        stage);
}

OpeningReply OpeningControl::source(std::uint8_t kind, router::GeometryRouter& router,
                                    core::EntityDecoder& decoder) {
    return std::visit(
        [&](auto& active) -> OpeningReply {
            if constexpr (requires { active.source(kind, router, decoder); })
                return active.source(kind, router, decoder);
            else
                return OpeningReply::failure("host openings source");
        },
        openings_.stage);
}

Result<OpeningChild> OpeningControl::child(router::GeometryRouter& router) const {
    return std::visit(
        [&](const auto& active) -> Result<OpeningChild> {
            if constexpr (requires { active.child(router); })
                return active.child(router);
            else
                return std::unexpected(opening_protocol_error("host openings child"));
        },
        openings_.stage);
}

} // namespace tessik::geometry::program::voids
