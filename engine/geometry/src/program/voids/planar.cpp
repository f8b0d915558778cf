/*
 * Walks the openings one at a time, collecting footprints for those that project and ids for those
 * that do not, then builds one cut from both. Poll moves on by state and sends out requests;
 * resume checks the reply against what is awaited, stores it and sets the next state. After the
 * last opening the host transform is scaled, and the residual ids, if there are any, run through a
 * nested classifier and a merge. While that classifier exists, replies, sources and children go to
 * it. With openings 10, 11 and 12, where 11 has a solid without a footprint, the cut holds the
 * footprints of 10 and 12 and the residual is 11.
 */
#include "program/voids/planar.hpp"

#include "opening_element.hpp"
#include "router/voids/probe/extruded.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::program::voids::planar {

Capture::Capture(const core::DecodedEntity& host, std::span<const std::uint32_t> ids)
    : ids_(ids), host_(&host) {}

// The classifier goes first, because resume and source hand everything to it for as long as it
// exists.
void Capture::end(Result<OpeningOutput> result) {
    classifier_.reset();
    current_.reset();
    out_.end(std::move(result));
}

// An empty planar result: the control then builds its context without a planar cut, from the
// cutters its own classifier made for all the openings.
void Capture::nothing() {
    end(OpeningOutput{output::PlanarResult{}});
}

// Needs next_ to stand on an opening, as it does from the decode request until the opening is
// finished. Clearing the per-opening state keeps its solids and footprints from leaking into the
// next one.
void Capture::send_to_residual() {
    // Footprints already made for the opening go with it: it is cut whole by its cutters.
    residual_.push_back(ids_[next_]);
    current_.reset();
    solids_.clear();
    solid_ = 0;
    opening_footprints_.clear();
    ++next_;
    out_.go(State::NextOpening);
}

// Both the planar host and the scaled transform must be there; either one missing is an error in
// the order of calls, not an empty result. The collected footprints are moved out, so the stage
// ends here.
void Capture::finish(std::optional<VoidContext> residual) {
    if (!planar_host_) return end(std::unexpected(opening_protocol_error("planar host")));
    if (!captured_) return end(std::unexpected(opening_protocol_error("planar transform")));
    Bool2dCut cut;
    cut.profile = planar_host_->solid.profile;
    cut.footprints = std::move(footprints_);
    cut.depth = planar_host_->solid.depth;
    cut.direction_sign = planar_host_->solid.direction_sign;
    cut.transform = transform_;
    // Left null when no residual cutters exist, so the cut then consists of footprints alone.
    if (residual) cut.rest = std::make_unique<VoidContext>(std::move(*residual));
    end(OpeningOutput{output::PlanarResult{std::move(cut)}});
}

OpeningPoll Capture::poll() {
    for (;;) {
        if (auto pending = out_.take_pending()) return std::move(*pending);
        switch (out_.state) {
        case State::Start:
            if (ids_.empty()) {
                nothing();
                continue;
            }
            return out_.request(OpeningPoll::source(SourceKind::HostSolid), Awaiting::HostSolid);
        case State::NextOpening:
            if (next_ < ids_.size())
                return out_.request(OpeningPoll::source(SourceKind::Decode), Awaiting::Decoded);
            // Without a footprint there is nothing to cut in two dimensions, so the transform
            // is never read.
            if (footprints_.empty()) {
                // Residual ids may have been collected by now, but they are not classified: with
                // no planar cut there is nothing for them to be the rest of.
                nothing();
                continue;
            }
            return out_.request(OpeningPoll::source(SourceKind::UnitFrame), Awaiting::UnitFrame);
        case State::NextSolid:
            // The opening's solids are used up. With two solids, solid_ goes 0, 1, 2 and both
            // footprints are taken over together; until then they stay apart, so that a failing
            // second solid can still withdraw the first.
            if (solid_ >= solids_.size()) {
                // An opening whose list of solids is empty gets here without a footprint and is
                // left to the residual too.
                if (opening_footprints_.empty()) {
                    send_to_residual();
                    continue;
                }
                for (Profile2D& f : opening_footprints_) footprints_.push_back(std::move(f));
                opening_footprints_.clear();
                solids_.clear();
                solid_ = 0;
                current_.reset();
                ++next_;
                out_.go(State::NextOpening);
                continue;
            }
            if (!planar_host_) {
                end(std::unexpected(opening_protocol_error("planar host")));
                continue;
            }
            // The planar host travels with the computation and comes back with its answer.
            return out_.request(OpeningPoll::ready(OpeningReady{request::Footprint{
                                    solids_[solid_], std::move(*std::exchange(planar_host_, {}))}}),
                                Awaiting::Footprint);
        // The state stays Finish while the classifier sends out its requests, so each poll comes
        // back here and continues it.
        case State::Finish: {
            if (residual_.empty()) {
                finish(std::nullopt);
                continue;
            }
            // Built once, on the first pass, from the residual ids alone; residual_ no longer
            // changes in this state, which the borrowed span relies on.
            if (!classifier_) classifier_.emplace(Classifier::with_ids(*host_, residual_, false));
            OpeningPoll next = classifier_->poll();
            if (next.is_request()) return next;
            classified(std::get<Result<OpeningOutput>>(std::move(next.value)));
            continue;
        }
        case State::Pending:
            return OpeningPoll::error(opening_protocol_error("planar reply pending"));
        case State::Complete:
            return OpeningPoll::error(opening_protocol_error("planar already complete"));
        }
    }
}

void Capture::classified(Result<OpeningOutput> result) {
    // Dropped before the merge is asked for, so that resume treats the merge reply as this stage's
    // own and does not forward it.
    classifier_.reset();
    if (!result) {
        // A stop has to reach the caller. Other errors give up the whole planar cut, footprints
        // included, since a cut without its residual would miss openings.
        if (result.error().is_stop()) return end(std::unexpected(std::move(result.error())));
        return nothing();
    }
    auto* list = std::get_if<output::CutterList>(&result->value);
    if (list == nullptr)
        return end(std::unexpected(opening_protocol_error("planar residual output")));
    // The residual openings gave no cutters, so no merge is needed and the footprints stand alone.
    if (list->cutters.empty()) return finish(std::nullopt);
    out_.ask(OpeningPoll::ready(OpeningReady{request::Merge{std::move(list->cutters)}}),
             Awaiting::Merge);
}

void Capture::resume(OpeningReply&& reply, router::GeometryRouter& router) {
    if (classifier_) return classifier_->resume(std::move(reply), router);
    // The result is already settled, so a late reply, even a failure, is dropped.
    if (out_.state == State::Complete) return;
    if (auto* failure = std::get_if<reply::Failure>(&reply.value))
        return end(std::unexpected(std::move(failure->error)));
    const auto unexpected_reply = [&] {
        end(std::unexpected(opening_protocol_error("planar reply")));
    };
    // A reply that comes while no request of this stage is out ends the stage with an error.
    if (out_.state != State::Pending) return unexpected_reply();
    switch (out_.awaiting) {
    case Awaiting::HostSolid: {
        auto* host = std::get_if<reply::HostSolid>(&reply.value);
        if (host == nullptr) return unexpected_reply();
        // A host that yields no extruded solid is not an error; the planar cut is just not
        // available for it.
        if (!host->solid) return nothing();
        return out_.ask(
            OpeningPoll::ready(OpeningReady{request::PrepareHost{std::move(*host->solid)}}),
            Awaiting::PlanarHost);
    }
    case Awaiting::PlanarHost: {
        auto* prepared = std::get_if<reply::Planar>(&reply.value);
        if (prepared == nullptr) return unexpected_reply();
        if (!prepared->host) return nothing();
        planar_host_ = std::move(*prepared->host);
        break;
    }
    case Awaiting::Decoded: {
        auto* decoded = std::get_if<reply::Decoded>(&reply.value);
        if (decoded == nullptr) return unexpected_reply();
        // Asked before the entity is looked at, so that a stop ends the stage and a decode that
        // gave nothing because of it is not taken for a residual opening.
        if (auto stop = resource::check_current()) return end(std::unexpected(Error(*stop)));
        if (!decoded->entity || !is_opening_element(*decoded->entity)) return send_to_residual();
        current_ = std::move(*decoded->entity);
        return out_.ask(OpeningPoll::source(SourceKind::OpeningSolids), Awaiting::Solids);
    }
    case Awaiting::Solids: {
        auto* solids = std::get_if<reply::OpeningSolids>(&reply.value);
        if (solids == nullptr) return unexpected_reply();
        if (!solids->solids) return send_to_residual();
        solids_ = std::move(*solids->solids);
        solid_ = 0;
        opening_footprints_.clear();
        out_.go(State::NextSolid);
        return;
    }
    case Awaiting::Footprint: {
        auto* footprint = std::get_if<reply::Footprint>(&reply.value);
        if (footprint == nullptr) return unexpected_reply();
        // Taken back before the footprint is looked at: the openings that follow need the host
        // even when this one goes to the residual.
        planar_host_ = std::move(footprint->host);
        // One solid without a footprint sends the whole opening to the residual.
        if (!footprint->footprint) return send_to_residual();
        opening_footprints_.push_back(Profile2D{std::move(*footprint->footprint), {}});
        ++solid_;
        out_.go(State::NextSolid);
        return;
    }
    case Awaiting::UnitFrame: {
        auto* frame = std::get_if<reply::UnitFrame>(&reply.value);
        if (frame == nullptr) return unexpected_reply();
        if (!planar_host_) return end(std::unexpected(opening_protocol_error("planar host")));
        // The transform is scaled by a request of its own; its reply sets captured_, without which
        // finish refuses to build the cut.
        return out_.ask(OpeningPoll::ready(OpeningReady{request::ScaleTransform{
                            planar_host_->solid.transform, frame->unit_scale, frame->rtc}}),
                        Awaiting::Transform);
    }
    case Awaiting::Transform: {
        auto* scaled = std::get_if<reply::ScaledTransform>(&reply.value);
        if (scaled == nullptr) return unexpected_reply();
        transform_ = scaled->transform;
        captured_ = true;
        out_.go(State::Finish);
        return;
    }
    case Awaiting::Merge: {
        auto* merged = std::get_if<reply::Merged>(&reply.value);
        if (merged == nullptr) return unexpected_reply();
        // The nested context carries cutters and merged cutters only; it gets no rectangles and no
        // planar cut of its own.
        VoidContext residual;
        residual.cutters = std::move(merged->cutters);
        residual.merged_cutters = std::move(merged->merged);
        return finish(std::move(residual));
    }
    case Awaiting::None:
        return unexpected_reply();
    }
    // Only the prepared host gets here, by its break; the other cases return after setting their
    // own next step.
    out_.go(State::NextOpening);
}

// Answers for the item in turn without moving on: next_ advances only when an opening is finished,
// so the id decoded here is the one that send_to_residual would record.
OpeningReply Capture::source(std::uint8_t kind, router::GeometryRouter& router,
                             core::EntityDecoder& decoder) {
    if (classifier_) return classifier_->source(kind, router, decoder);
    switch (static_cast<SourceKind>(kind)) {
    case SourceKind::Decode:
        if (next_ < ids_.size())
            return OpeningReply{reply::Decoded{decoder.decode_by_id(ids_[next_])}};
        break;
    case SourceKind::HostSolid:
        return OpeningReply{
            reply::HostSolid{router::voids::probe::host_extruded_solid(router, *host_, decoder)}};
    case SourceKind::OpeningSolids:
        if (current_)
            return OpeningReply{reply::OpeningSolids{
                router::voids::probe::opening_extruded_solids(router, *current_, decoder)}};
        break;
    case SourceKind::UnitFrame:
        // The offset is given as zero while a cut frame is active, otherwise as the router's own.
        return OpeningReply{reply::UnitFrame{router.unit_scale(), router.cut_frame_active()
                                                                      ? std::array<double, 3>{}
                                                                      : router.rtc_offset()}};
    default:
        break;
    }
    return OpeningReply::failure("planar source");
}

// The stage itself never asks for a child, so without a residual classifier the call is out of
// order.
Result<OpeningChild> Capture::child(router::GeometryRouter& router) const {
    if (!classifier_) return std::unexpected(opening_protocol_error("planar child"));
    return classifier_->child(router);
}

} // namespace tessik::geometry::program::voids::planar
