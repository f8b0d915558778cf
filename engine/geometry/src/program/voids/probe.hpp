// The opening probe: one opening meshed item by item, its pieces placed without the probe ever
// calling the router. In bounds mode every item is probed for its extrusion direction and each
// of its pieces reduced to a bounds entry; in mesh mode every item is meshed about its own
// element offset and carried into model coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "program/voids/protocol.hpp"

namespace tessik::geometry::program::voids {

namespace opening_bounds {

// The box of every vertex (origin plus position, f64) of `mesh` carried through the homogeneous
// `transform` (divided by w unless w is exactly 0), values that are not numbers ignored, minus
// `offset`; a mesh without positions counts as the single point at its origin.
std::pair<Vec3, Vec3> evaluate(const Mesh& mesh, const placement::Matrix& transform,
                               const std::array<double, 3>& offset);

} // namespace opening_bounds

namespace ready {

// The placement a probe starts from once its source is read: no direction hint, nothing placed.
ProbePlacement placement_for(const ProbeSource& source, bool collect_meshes);

// Each child mesh cleaned with the placement's sliver mode (one left without positions or
// triangles is skipped), then placed in model coordinates (mesh mode) or reduced to a bounds
// entry carrying the current direction hint (bounds mode).
ProbePlacement place_probe_parts(std::vector<Mesh> meshes, ProbePlacement placement);

// The probed direction carried by the item's matrix, when it has one, then by the linear part
// of `transform`, normalised after each; none when nothing was found or a product is shorter
// than 1e-12.
// `d` carried by the linear part of `m` and normalised; none for a product shorter than 1e-12.
std::optional<Vec3> linear_unit(const placement::Matrix& m, const Vec3& d);

std::optional<Vec3> probe_direction(const std::optional<ProbedSolid>& probe,
                                    const placement::Matrix& transform);

} // namespace ready

// The opening's probe source: its items and placement, with the router's relative-to-centre
// offset (zero under a cut frame) and sliver mode 1 when the router's sliver switch is on, else 2.
Result<ProbeSource> read_probe_source(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                      const core::DecodedEntity& opening);

// The item's solid as an extrusion: none when it is none (or the reading fails); only a stop is
// an error.
Result<std::optional<ProbedSolid>> checked_probe_solid(const core::DecodedEntity& item,
                                                       core::EntityDecoder& decoder);

// The program that meshes one opening item: a mapped item through a mapping control finishing
// as frame parts, anything else through the item cache about `offset` (metres) as one mesh;
// both stepped one request at a time. `item` must outlive the child.
OpeningChild item_child(const core::DecodedEntity& item, const std::array<double, 3>& offset);

class OpeningProgram {
public:
    enum class Mode : std::uint8_t { Bounds = 0, Meshes = 1 };

    explicit OpeningProgram(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }

    // The next request, or the probe's output: probe bounds (bounds mode) or probe meshes (mesh
    // mode) once every item was seen.
    OpeningPoll poll();
    // Feeds the answer to the last request; every outcome is delivered by the next `poll`.
    void resume(OpeningReply&& reply, router::GeometryRouter& router);
    // Answers source kinds 1 (of `opening`), 2 and 3 (of the current item).
    OpeningReply source(std::uint8_t kind, router::GeometryRouter& router,
                        core::EntityDecoder& decoder, const core::DecodedEntity& opening);
    // The program that meshes the current item: a mapped item through a mapping control
    // (frame parts), anything else through the item cache about the element offset, or the
    // router's relative-to-centre offset (zero under a cut frame), as one mesh.
    Result<OpeningChild> child(router::GeometryRouter& router) const;

private:
    enum class State : std::uint8_t { Start = 0, NextItem = 1, Pending = 2, Complete = 3 };

    void complete(Error error);

    std::optional<std::array<double, 3>> element_offset_;
    std::optional<ready::ProbePlacement> placement_;
    std::optional<OpeningPoll> pending_;
    std::optional<core::DecodedEntity> current_;
    std::vector<core::DecodedEntity> items_;
    std::size_t next_item_ = 0;
    Mode mode_ = Mode::Bounds;
    State state_ = State::Start;
};

// Runs a probe of `opening` to its end as a host does, the account checked after every reply.
Result<OpeningOutput> run_probe(OpeningProgram&& probe, router::GeometryRouter& router,
                                core::EntityDecoder& decoder, const core::DecodedEntity& opening);

} // namespace tessik::geometry::program::voids
