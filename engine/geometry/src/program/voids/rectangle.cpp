/*
 * Drives the rectangle check as a state machine: `poll` hands out one request at a time, and
 * `resume` takes the reply and chooses the next step. The host rectangle is asked for once; then
 * each id goes through decoding, its rectangles, the shared frame, the mesh probe and the fit
 * before the next id starts. While the nested probe exists it receives the replies, source reads
 * and child lookups in place of the stage. A step that finds nothing ends the whole stage with an
 * empty result, so one unsuitable opening also discards what earlier openings gathered.
 */
#include "program/voids/rectangle.hpp"

#include "opening_element.hpp"
#include "router/voids/probe/rect.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::voids {

RectangleStage::RectangleStage(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                               std::vector<RectParam> parameters)
    : ids_(ids), host_(&host), parameters_(std::move(parameters)) {}

// The probe goes before the result is stored, because `resume` and `source` test `probe_` first
// and would otherwise keep forwarding to it after completion.
void RectangleStage::end(Result<OpeningOutput> result) {
    probe_.reset();
    current_.reset();
    out_.end(std::move(result));
}

void RectangleStage::nothing() {
    end(OpeningOutput{output::RectangleResult{}});
}

// A stashed value goes out before the state is examined. This lets `resume` and `probe_finished`
// queue a request or the final result although the state already reads Pending or Complete. The
// recursive calls after `end` return at this line.
OpeningPoll RectangleStage::poll() {
    if (auto pending = out_.take_pending()) return std::move(*pending);
    switch (out_.state) {
    case State::Start:
        if (ids_.empty()) {
            nothing();
            return poll();
        }
        return out_.request(OpeningPoll::source(SourceKind::HostRectangle),
                            Awaiting::HostRectangle);
    case State::NextOpening:
        // `host_rectangle_` is set here, since NextOpening is first entered by the host reply that
        // stores it. The parameters can be moved out because `end` allows no further round.
        if (next_ >= ids_.size()) {
            ParamRectHost host;
            host.axes = host_rectangle_->axes;
            host.origin = host_rectangle_->center;
            host.half_extents = host_rectangle_->half_extents;
            host.openings = std::move(parameters_);
            end(OpeningOutput{output::RectangleResult{std::move(host)}});
            return poll();
        }
        return out_.request(OpeningPoll::source(SourceKind::Decode), Awaiting::Decoded);
    case State::ProbeMeshes: {
        // The probe is built on the first poll in this state and continued by later ones. The
        // state stays ProbeMeshes meanwhile, as the probe tracks its own outstanding request.
        if (!probe_) probe_.emplace(OpeningProgram::Mode::Meshes);
        OpeningPoll next = probe_->poll();
        if (next.is_request()) return next;
        probe_finished(std::get<Result<OpeningOutput>>(std::move(next.value)));
        return poll();
    }
    case State::Pending:
        return OpeningPoll::error(opening_protocol_error("rectangle reply pending"));
    case State::Complete:
        break;
    }
    return OpeningPoll::error(opening_protocol_error("rectangle already complete"));
}

void RectangleStage::probe_finished(Result<OpeningOutput> result) {
    // The probe must be gone before Reconcile is asked for, or `resume` would pass the Fit reply
    // to it instead of to this stage.
    probe_.reset();
    if (!result) {
        // Only a stop ends the stage with an error: a probe that fails proves nothing.
        if (result.error().is_stop()) return end(std::unexpected(std::move(result.error())));
        return nothing();
    }
    auto* meshes = std::get_if<output::ProbeMeshes>(&result->value);
    if (meshes == nullptr)
        return end(std::unexpected(opening_protocol_error("rectangle meshes output")));
    out_.ask(OpeningPoll::ready(
                 OpeningReady{request::Reconcile{std::move(shared_), std::move(meshes->meshes)}}),
             Awaiting::Fit);
}

void RectangleStage::resume(OpeningReply&& reply, router::GeometryRouter& router) {
    // The probe sees its replies first, failures included. A failure there comes back through
    // `probe_finished`, where an error that is not a stop becomes an empty result, while a failure
    // of the stage's own request ends it with that error.
    if (probe_) return probe_->resume(std::move(reply), router);
    if (out_.state == State::Complete) return;
    if (auto* failure = std::get_if<reply::Failure>(&reply.value))
        return end(std::unexpected(std::move(failure->error)));
    const auto unexpected_reply = [&] {
        end(std::unexpected(opening_protocol_error("rectangle reply")));
    };
    if (out_.state != State::Pending) return unexpected_reply();
    switch (out_.awaiting) {
    case Awaiting::HostRectangle: {
        auto* host = std::get_if<reply::HostRectangle>(&reply.value);
        if (host == nullptr) return unexpected_reply();
        if (!host->rectangle) return nothing();
        host_rectangle_ = *host->rectangle;
        parameters_.reserve(parameters_.size() + ids_.size());
        out_.go(State::NextOpening);
        break;
    }
    case Awaiting::Decoded: {
        auto* decoded = std::get_if<reply::Decoded>(&reply.value);
        if (decoded == nullptr) return unexpected_reply();
        // Advancing waits for the reply because `source` reads `ids_[next_]` to produce it. For
        // the first opening it reads index 0, and `next_` then becomes 1, which NextOpening
        // compares with the id count.
        ++next_;
        if (auto stop = resource::check_current()) return end(std::unexpected(Error(*stop)));
        if (!decoded->entity || !is_opening_element(*decoded->entity)) return nothing();
        // Kept until the fit is accepted: both the rectangle read and the probe's source reads
        // work on this entity.
        current_ = std::move(*decoded->entity);
        out_.ask(OpeningPoll::source(SourceKind::OpeningRectangles), Awaiting::Rectangles);
        break;
    }
    case Awaiting::Rectangles: {
        auto* rectangles = std::get_if<reply::OpeningRectangles>(&reply.value);
        if (rectangles == nullptr) return unexpected_reply();
        if (!rectangles->rectangles) return nothing();
        if (!host_rectangle_) return end(std::unexpected(opening_protocol_error("rectangle host")));
        out_.ask(OpeningPoll::ready(OpeningReady{
                     request::ShareFrame{*host_rectangle_, std::move(*rectangles->rectangles)}}),
                 Awaiting::Shared);
        break;
    }
    case Awaiting::Shared: {
        auto* shared = std::get_if<reply::SharedFrame>(&reply.value);
        if (shared == nullptr) return unexpected_reply();
        if (!shared->rectangles || shared->rectangles->empty()) return nothing();
        shared_ = std::move(*shared->rectangles);
        out_.go(State::ProbeMeshes);
        break;
    }
    case Awaiting::Fit: {
        auto* fitted = std::get_if<reply::Reconciled>(&reply.value);
        if (fitted == nullptr) return unexpected_reply();
        if (!fitted->rectangles) return nothing();
        // One opening may contribute several rectangles, so the list can grow longer than the id
        // count.
        parameters_.insert(parameters_.end(), fitted->rectangles->begin(),
                           fitted->rectangles->end());
        current_.reset();
        out_.go(State::NextOpening);
        break;
    }
    case Awaiting::None:
        return unexpected_reply();
    }
}

OpeningReply RectangleStage::source(std::uint8_t kind, router::GeometryRouter& router,
                                    core::EntityDecoder& decoder) {
    // The kind numbers belong to whoever is asking, so a running probe must interpret them before
    // the switch below does.
    if (probe_ && current_) return probe_->source(kind, router, decoder, *current_);
    switch (static_cast<SourceKind>(kind)) {
    case SourceKind::Decode:
        if (next_ < ids_.size())
            return OpeningReply{reply::Decoded{decoder.decode_by_id(ids_[next_])}};
        break;
    case SourceKind::HostRectangle:
        return OpeningReply{reply::HostRectangle{
            router::voids::probe::parametric_rect_probe(router, *host_, decoder)}};
    case SourceKind::OpeningRectangles:
        if (current_)
            return OpeningReply{reply::OpeningRectangles{
                router::voids::probe::parametric_rect_probe_all(router, *current_, decoder)}};
        break;
    default:
        break;
    }
    return OpeningReply::failure("rectangle source");
}

Result<OpeningChild> RectangleStage::child(router::GeometryRouter& router) const {
    if (!probe_) return std::unexpected(opening_protocol_error("rectangle child"));
    return probe_->child(router);
}

} // namespace tessik::geometry::program::voids
