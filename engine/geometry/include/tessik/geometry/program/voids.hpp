// The void control: one host product meshed with its openings cut. The host is meshed by a
// product control, its openings are classified into cutters by the opening control, and each
// host part goes through the strategy cascade inside a telemetry transaction; what the cut
// recorded reaches the router only when the part's outcome is published.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/product.hpp"
#include "tessik/geometry/program/product/control.hpp"
#include "tessik/geometry/program/program.hpp"
#include "tessik/geometry/program/voids/classifier.hpp"
#include "tessik/geometry/program/voids/probe.hpp"
#include "tessik/geometry/program/voids/protocol.hpp"
#include "tessik/geometry/router/voids/strategy/bool2d.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::program::voids {

// What one opening is decided from: its meshed pieces as a product (with positions), their
// triangle total, the bounds entries of its items and its items' meshes in model coordinates.
struct OpeningPieces {
    std::vector<Mesh> meshes;
    std::uint64_t triangles = 0;
    std::vector<BoundsEntry> entries;
    std::vector<Mesh> world_meshes;
};

// The cutters of one opening: with many triangles and one cluster, one mesh cutter per piece
// (the first hinted entry's direction); else, without entries, one box per piece (boxes from
// meshes); with as many entries as item meshes, each pair decided by `decide_pair`; otherwise
// one box per entry.
std::vector<CutterKind> decide_opening(OpeningPieces&& pieces);

// The opening's items probed one by one: their bounds entries (`meshes` false) or their meshes
// in model coordinates (`meshes` true). Items that do not mesh are skipped; a stop and a
// failing source are errors.
Result<std::vector<BoundsEntry>> probe_opening_bounds(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder,
                                                      const core::DecodedEntity& opening);
Result<std::vector<Mesh>> probe_opening_meshes(router::GeometryRouter& router,
                                               core::EntityDecoder& decoder,
                                               const core::DecodedEntity& opening);

// One of the host's openings as the rectangle form reads it: the decoded entity (none when it
// could not be decoded) and the volume of its meshed pieces (0 when it did not mesh).
struct MeasuredOpening {
    std::optional<core::DecodedEntity> entity;
    double volume = 0.0;
};

// The host's parametric rectangle form, or none when the host or one opening is not a straight
// rectangular extrusion, an opening is not an IfcOpeningElement, its axes are not the host's (up
// to order and sign) or its rectangles do not reconcile with its meshed volume.
std::optional<router::voids::ParamRectHost>
rectangle_host(router::GeometryRouter& router, core::EntityDecoder& decoder,
               const core::DecodedEntity& host, std::span<const MeasuredOpening> openings);

namespace planar_steps {

// What one step of the planar stage found; computed by `Capture::compute` (which reads the model
// or computes) and applied by `Capture::accept`.
struct PlanarStep {
    enum class Kind : std::uint8_t { Stopped, Host, Opening, Solid, Transform, Residual };
    Kind kind = Kind::Stopped;
    std::optional<Error> stop;
    // Host: the prepared host, none when it is no extruded profile.
    std::optional<router::voids::footprint::PlanarHost> host;
    // Opening: its extruded solids, none when it cannot be projected.
    std::optional<std::vector<router::voids::probe::ExtrudedSolidInfo>> solids;
    // Solid: its footprint inside the host profile, or none.
    std::optional<std::vector<Vec2d>> footprint;
    // Transform: from the host's profile coordinates to the output frame.
    placement::Matrix transform;
    // Residual: the merged cutters of the openings without footprints.
    std::vector<CutterKind> merged;
};

// The planar stage of one host: the host taken as an extruded profile, every opening's extruded
// solids projected into its profile plane as footprints, one step per opening and per solid.
// Openings that cannot be projected (undecodable, not an IfcOpeningElement, without extruded
// solids, or with one solid without a footprint inside the host profile) keep the cutters they
// were classified into and form the residual context.
class Capture {
public:
    // `classified`: the cutters of each opening, in the order of `ids`.
    Capture(const core::DecodedEntity& host, std::vector<std::uint32_t> ids,
            std::vector<std::vector<CutterKind>> classified);

    bool done() const { return state_ == State::Complete; }
    // Whether the next step is a pure computation rather than a model read.
    bool computing() const;
    PlanarStep compute(router::GeometryRouter& router, core::EntityDecoder& decoder);
    void accept(PlanarStep&& step);
    // Once done: the prepared cut, none when the stage found nothing to cut in two dimensions,
    // or a stop or protocol error.
    Result<std::optional<router::voids::strategy::Bool2dCut>> take();

    std::span<const std::uint32_t> residual() const { return residual_; }
    bool transform_captured() const { return captured_; }

private:
    enum class State : std::uint8_t { Start, NextOpening, NextSolid, Finish, Complete };

    void send_to_residual();
    void settle();
    void finish(std::optional<router::voids::VoidContext> rest);
    void fail(Error error);

    const core::DecodedEntity* host_entity_;
    std::vector<std::uint32_t> ids_;
    std::vector<std::vector<CutterKind>> classified_;
    State state_ = State::Start;
    bool captured_ = false;
    std::size_t next_ = 0;
    std::optional<router::voids::footprint::PlanarHost> host_;
    std::vector<router::voids::probe::ExtrudedSolidInfo> solids_;
    std::size_t solid_ = 0;
    std::vector<Profile2D> opening_footprints_;
    std::vector<Profile2D> footprints_;
    std::vector<std::uint32_t> residual_;
    std::vector<std::size_t> residual_index_;
    placement::Matrix transform_;
    std::optional<Result<std::optional<router::voids::strategy::Bool2dCut>>> result_;
};

// Steps the stage to its end outside a program.
Result<std::optional<router::voids::strategy::Bool2dCut>>
capture(Capture& stage, router::GeometryRouter& router, core::EntityDecoder& decoder);

} // namespace planar_steps

// The reply of one step of the void control; opaque to its callers, who hand it back to
// `accept`. Its sub-tag is the product reply's own while the host is walked, 64 for an
// opening step, 65 for a cut and 66 for a cleaned part.
struct VoidReply {
    struct Body;
    std::unique_ptr<Body> body;
    VoidReply();
    explicit VoidReply(Body body);
    VoidReply(VoidReply&&) noexcept;
    VoidReply& operator=(VoidReply&&) noexcept;
    ~VoidReply();
    std::uint8_t sub_tag() const;
};

inline constexpr std::uint8_t OPENING_REPLY_TAG = 64;
inline constexpr std::uint8_t CUT_REPLY_TAG = 65;
inline constexpr std::uint8_t CLEANED_REPLY_TAG = 66;

// Step kinds beyond the product control's: model access and computations.
inline constexpr std::uint8_t MODEL_STEP = 0;
inline constexpr std::uint8_t COMPUTE_STEP = 2;

class VoidControl {
public:
    // `styled`: created for sub-mesh output (the styled control), else for frame parts.
    VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                bool styled);
    VoidControl(VoidControl&&) noexcept;
    VoidControl& operator=(VoidControl&&) noexcept;
    ~VoidControl();

    // The host is walked by its product control; each opening is then classified in a step of
    // its own, the cutters are gathered in one more, and every part is cut and cleaned in two.
    // The execution account is checked between the opening steps. A host under a far site is
    // walked and cut in its site's frame and placed back in the world at the end.
    item::Stage stage() const;
    std::expected<VoidReply, ProgramError> execute(router::GeometryRouter& router,
                                                   core::EntityDecoder& decoder);
    void accept(VoidReply&& reply, router::GeometryRouter& router);
    // Drives the control to its end in-process; the protocol error of a refused step of the
    // product control otherwise.
    std::expected<void, ProgramError> drive(router::GeometryRouter& router,
                                            core::EntityDecoder& decoder);
    bool done() const;
    // The finished result, once done.
    std::optional<Result<product::ProductOutput>> take_result();

    // Drives the control and takes its result: the product's output (frame parts or
    // sub-meshes, as the host was meshed) or the first error. A host without openings comes
    // back exactly as its product control produced it.
    Result<product::ProductOutput> run(router::GeometryRouter& router,
                                       core::EntityDecoder& decoder);

    struct State;

private:
    std::unique_ptr<State> s_;
};

} // namespace tessik::geometry::program::voids
