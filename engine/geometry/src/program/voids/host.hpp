// The opening control: the openings of one host prepared for their subtraction. Every opening is
// classified into cutters, the cutters are merged, and two optional stages gather the inputs of
// the fast strategies (rectangle parameters, the planar cut); the result is the host's
// `VoidContext`. The control never calls the router or the decoder on its own: each `poll` gives
// one request or the result, and its host answers through `resume`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "program/recycled.hpp"
#include "program/voids/classifier.hpp"
#include "program/voids/planar.hpp"
#include "program/voids/protocol.hpp"
#include "program/voids/rectangle.hpp"

namespace tessik::geometry::program::voids {

// Which optional stages run: the rectangle stage (`rect_fast::param_enabled`) and the planar
// stage (`bool2d_path::enabled`).
struct OpeningSwitches {
    bool rectangles = false;
    bool planar = false;
    // The process's switches, read once.
    static OpeningSwitches from_environment();
};

namespace host {

// The classifier has ended and the merge request is out.
struct AwaitingMerge {};
// The final result has been handed out.
struct Complete {};

using Stage = std::variant<Classifier, RectangleStage, planar::Capture, AwaitingMerge, Complete>;

struct HostOpenings {
    // Borrowed from the control's owner, in the order of the host's void index.
    std::span<const std::uint32_t> opening_ids;
    // Empty until the rectangle stage ends.
    std::optional<output::RectangleResult> rectangle_slot;
    std::optional<OpeningPoll> pending_poll;
    Stage stage;
    const core::DecodedEntity* host = nullptr;
    std::vector<CutterKind> cutters;
    std::vector<CutterKind> merged;

    // After the merge or the rectangle stage: the planar stage when it is switched on, else the
    // result without a planar cut.
    void planar(const OpeningSwitches& switches);
    // The result handed out: everything gathered so far and the planar cut.
    OpeningPoll result(std::optional<Bool2dCut> cut);
};

} // namespace host

class OpeningControl {
public:
    static void* operator new(std::size_t size) { return recycled::take<OpeningControl>(size); }
    static void operator delete(void* block, std::size_t size) {
        recycled::give<OpeningControl>(block, size);
    }

    // Over `ids` (borrowed) with a classifier that records.
    OpeningControl(const core::DecodedEntity& host, std::span<const std::uint32_t> ids,
                   OpeningSwitches switches = OpeningSwitches::from_environment());

    OpeningPoll poll();
    void resume(OpeningReply&& reply, router::GeometryRouter& router);
    OpeningReply source(std::uint8_t kind, router::GeometryRouter& router,
                        core::EntityDecoder& decoder);
    Result<OpeningChild> child(router::GeometryRouter& router) const;

    const host::HostOpenings& state() const { return openings_; }

private:
    void fail(Error error);

    host::HostOpenings openings_;
    OpeningSwitches switches_;
};

} // namespace tessik::geometry::program::voids
