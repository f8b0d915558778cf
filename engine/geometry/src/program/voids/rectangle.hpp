// Rectangle stage for a host's openings. It establishes that the host is a parametric rectangular
// solid and each opening a parametric rectangle aligned with the host's axes whose boxes agree with
// its meshed volume, and gathers the rectangle parameters for the rectangle rebuild. It only issues
// requests (model reads, computations, a nested mesh probe per opening) and cuts nothing; whatever
// it cannot establish yields an empty result, not an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "program/voids/probe.hpp"
#include "program/voids/protocol.hpp"
#include "program/voids/stage_requests.hpp"

namespace tessik::geometry::program::voids {

class RectangleStage {
public:
    // The sub-state byte.
    enum class State : std::uint8_t {
        Start = 0,
        NextOpening = 1,
        ProbeMeshes = 2,
        Pending = 3,
        Complete = 4,
    };

    // `ids` is borrowed and must outlive the stage; `parameters` are those already accepted.
    RectangleStage(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                   std::vector<RectParam> parameters = {});

    State state() const { return out_.state; }

    // The next request, or the rectangle result: the host rectangle with every opening's
    // parameters, or nothing.
    OpeningPoll poll();
    void resume(OpeningReply&& reply, router::GeometryRouter& router);
    // Kinds 0 (the opening in turn), 4 (the host) and 5 (the decoded opening); while the mesh
    // probe runs, its kinds on the decoded opening.
    OpeningReply source(std::uint8_t kind, router::GeometryRouter& router,
                        core::EntityDecoder& decoder);
    // The running probe's item program.
    Result<OpeningChild> child(router::GeometryRouter& router) const;

private:
    // The reply the outstanding request is answered by.
    enum class Awaiting : std::uint8_t { None, HostRectangle, Decoded, Rectangles, Shared, Fit };

    void end(Result<OpeningOutput> result);
    void nothing();
    void probe_finished(Result<OpeningOutput> result);

    std::span<const std::uint32_t> ids_;
    std::size_t next_ = 0;
    const core::DecodedEntity* host_ = nullptr;
    std::optional<RectParam> host_rectangle_;
    std::vector<RectParam> parameters_;
    std::optional<core::DecodedEntity> current_;
    std::vector<RectParam> shared_;
    std::optional<OpeningProgram> probe_;
    StageRequests<State, Awaiting> out_;
};

} // namespace tessik::geometry::program::voids
