// The planar stage of a host's openings: the host taken as an extruded profile, every opening's
// extruded solids projected into the profile plane as footprints, and the host transform in
// model units, for the two-dimensional cut. Openings that cannot be projected (undecodable, not an
// IfcOpeningElement, without extruded solids, or with one solid whose footprint is not inside the
// host profile) form the residual, classified again by a nested classifier and cut by the
// general cutters. The stage only asks and never cuts; an empty result is not an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "program/voids/classifier.hpp"
#include "program/voids/protocol.hpp"
#include "program/voids/stage_requests.hpp"

namespace tessik::geometry::program::voids::planar {

class Capture {
public:
    // The sub-state byte.
    enum class State : std::uint8_t {
        Start = 0,
        NextOpening = 1,
        NextSolid = 2,
        Finish = 3,
        Pending = 4,
        Complete = 5,
    };

    // `ids` is borrowed and must outlive the stage.
    Capture(const core::DecodedEntity& host, std::span<const std::uint32_t> ids);

    State state() const { return out_.state; }
    bool transform_captured() const { return captured_; }
    std::span<const std::uint32_t> residual() const { return residual_; }

    // The next request, or the planar result: the prepared cut, or nothing.
    OpeningPoll poll();
    void resume(OpeningReply&& reply, router::GeometryRouter& router);
    // Kinds 0 (the opening in turn), 6 (the host), 7 (the decoded opening) and 8 (unit scale and
    // offset); while the residual classifier runs, its kinds.
    OpeningReply source(std::uint8_t kind, router::GeometryRouter& router,
                        core::EntityDecoder& decoder);
    // The residual classifier's program.
    Result<OpeningChild> child(router::GeometryRouter& router) const;

    // The opening in turn goes to the residual with whatever footprints were made for it.
    void send_to_residual();
    // Ends the stage with the prepared cut and the residual's context, if any.
    void finish(std::optional<VoidContext> residual);

private:
    enum class Awaiting : std::uint8_t {
        None,
        HostSolid,
        PlanarHost,
        Decoded,
        Solids,
        Footprint,
        UnitFrame,
        Transform,
        Merge,
    };

    void end(Result<OpeningOutput> result);
    void nothing();
    void classified(Result<OpeningOutput> result);

    bool captured_ = false;
    std::span<const std::uint32_t> ids_;
    std::size_t next_ = 0;
    const core::DecodedEntity* host_ = nullptr;
    std::optional<PlanarHost> planar_host_;
    std::optional<core::DecodedEntity> current_;
    std::vector<ExtrudedSolidInfo> solids_;
    std::size_t solid_ = 0;
    std::vector<Profile2D> opening_footprints_;
    std::vector<Profile2D> footprints_;
    std::vector<std::uint32_t> residual_;
    std::optional<Classifier> classifier_;
    placement::Matrix transform_;
    StageRequests<State, Awaiting> out_;
};

} // namespace tessik::geometry::program::voids::planar
