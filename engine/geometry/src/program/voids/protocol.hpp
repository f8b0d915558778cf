// The values the opening components exchange with their host. A component never calls the router
// or the decoder on its own: each `poll` yields one request (a pure computation, a model read
// named by a kind byte, or a nested program to run) or its final output, and the host feeds the
// answer back through `resume`. Every protocol failure is a geometry error whose text is
// "opening program protocol: " followed by a short fixed name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "router/voids/probe.hpp"
#include "router/voids/strategy/bool2d.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/profile.hpp"
#include "tessik/geometry/router/voids/cutters.hpp"
#include "tessik/geometry/router/voids/voids.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::program {
class GeometryProgram;
}

namespace tessik::geometry::program::voids {

using router::voids::CutterKind;
using router::voids::OpeningFrame;
using router::voids::ParamRectHost;
using router::voids::RectParam;
using router::voids::Vec3;
using router::voids::VoidContext;
using router::voids::footprint::PlanarHost;
using router::voids::probe::ExtrudedSolidInfo;
using router::voids::strategy::Bool2dCut;

inline constexpr std::string_view OPENING_PROTOCOL_PREFIX = "opening program protocol: ";

// The geometry error of a protocol failure named `name`.
Error opening_protocol_error(std::string_view name);

// The class of one opening piece, which is also its cutter's tag.
enum class OpeningClass : std::uint8_t { Rectangular = 0, Diagonal = 1, NonRectangular = 2 };

// One opening-bounds entry: a box in model coordinates (minus the frame offset) and the
// extrusion direction of the item it came from, when the item gives one.
struct BoundsEntry {
    Vec3 min{};
    Vec3 max{};
    std::optional<Vec3> hint;
    bool operator==(const BoundsEntry&) const = default;
};

// What one published cutter leaves in the host's diagnostics: the whole opening's vertex count,
// the opening and the cutter's class.
struct OpeningRecord {
    std::uint64_t vertices = 0;
    std::uint32_t opening = 0;
    OpeningClass cls = OpeningClass::Rectangular;
    bool operator==(const OpeningRecord&) const = default;
};

// The model reads a component may ask for, by kind byte.
enum class SourceKind : std::uint8_t {
    Decode = 0,
    ProbeSource = 1,
    ElementOffset = 2,
    CheckedProbe = 3,
    HostRectangle = 4,
    OpeningRectangles = 5,
    HostSolid = 6,
    OpeningSolids = 7,
    UnitFrame = 8,
};

// What an opening probe walks: the opening's items and placement, the relative-to-centre offset
// its pieces are placed against (zero under a cut frame) and the sliver mode of their cleaning.
struct ProbeSource {
    std::vector<core::DecodedEntity> items;
    placement::Matrix transform;
    std::array<double, 3> frame_offset{0.0, 0.0, 0.0};
    std::uint8_t sliver = 2;
};

// An item read as an extrusion: its direction in the solid's placement, and the matrix of the
// mapping the item sits under, when it does.
struct ProbedSolid {
    Vec3 direction{};
    std::optional<placement::Matrix> item_matrix;
};

namespace ready {

// The probe's placement of its pieces, carried through the computation that places them.
struct ProbePlacement {
    // The current item's extrusion direction in model space.
    std::optional<Vec3> direction_hint;
    std::vector<Mesh> world_meshes;
    std::vector<BoundsEntry> entries;
    // The opening's placement, column-major, possibly projective.
    placement::Matrix transform;
    std::array<double, 3> frame_offset{0.0, 0.0, 0.0};
    // Mesh mode: pieces are kept in model coordinates; bounds mode: reduced to entries.
    bool collect_meshes = false;
    std::uint8_t sliver = 2;
};

} // namespace ready

namespace decision {

// The cutters of one opening, one per `next`: boxes from meshes (no entries), each entry paired
// with its world mesh (as many entries as world meshes), or boxes from entries (otherwise).
class Decisions {
public:
    enum class Mode : std::uint8_t { BoxesFromMeshes = 0, BoxesFromEntries = 1, Paired = 2 };

    Decisions() = default;
    Decisions(Mode mode, std::vector<Mesh> meshes, std::vector<BoundsEntry> entries);

    Mode mode() const { return mode_; }
    // None once the first missing element is reached.
    std::optional<CutterKind> next();

private:
    Mode mode_ = Mode::BoxesFromMeshes;
    std::vector<Mesh> meshes_;
    std::vector<BoundsEntry> entries_;
    std::size_t cursor_ = 0;
};

} // namespace decision

struct OpeningReply;

// The pure computations, by variant index.
namespace request {
struct RetainMeshes { // 0
    std::vector<Mesh> meshes;
};
struct Cluster { // 1
    std::vector<BoundsEntry> entries;
};
struct Decide { // 2
    decision::Decisions decisions;
};
struct PartBounds { // 3
    std::vector<BoundsEntry> entries;
    Mesh mesh;
};
struct Direction { // 4
    std::optional<ProbedSolid> probe;
    placement::Matrix transform;
};
struct PlaceParts { // 5
    std::vector<Mesh> meshes;
    ready::ProbePlacement placement;
};
struct HandBack { // 6
    std::vector<OpeningRecord> records;
    std::vector<CutterKind> cutters;
};
struct Merge { // 7
    std::vector<CutterKind> cutters;
};
struct ShareFrame { // 8
    RectParam host;
    std::vector<RectParam> rectangles;
};
struct Reconcile { // 9
    std::vector<RectParam> rectangles;
    std::vector<Mesh> meshes;
};
struct PrepareHost { // 10
    ExtrudedSolidInfo solid;
};
struct Footprint { // 11
    ExtrudedSolidInfo solid;
    PlanarHost host;
};
struct ScaleTransform { // 12
    placement::Matrix transform;
    double unit_scale = 1.0;
    std::array<double, 3> rtc{0.0, 0.0, 0.0};
};
} // namespace request

struct OpeningReady {
    std::variant<request::RetainMeshes, request::Cluster, request::Decide, request::PartBounds,
                 request::Direction, request::PlaceParts, request::HandBack, request::Merge,
                 request::ShareFrame, request::Reconcile, request::PrepareHost, request::Footprint,
                 request::ScaleTransform>
        value;

    // Computes the answer; touches neither the router nor the decoder.
    OpeningReply execute() &&;
};

// The answers, one per kind of request.
namespace reply {
struct Failure {
    Error error;
};
struct Decoded { // source 0
    Result<core::DecodedEntity> entity;
};
struct ChildParts { // child request
    Result<std::vector<Mesh>> meshes;
};
struct ProbeSourced { // source 1
    Result<ProbeSource> source;
};
struct ElementOffset { // source 2
    Result<std::optional<std::array<double, 3>>> offset;
};
struct CheckedProbe { // source 3
    Result<std::optional<ProbedSolid>> probe;
};
struct RetainedMeshes { // ready 0
    std::vector<Mesh> meshes;
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
};
struct Clustered { // ready 1
    std::vector<BoundsEntry> entries;
    bool clustered = false;
};
struct Decision { // ready 2
    std::optional<CutterKind> cutter;
    decision::Decisions decisions;
};
struct PartBounds { // ready 3
    CutterKind cutter;
};
struct Direction { // ready 4
    std::optional<Vec3> direction;
};
struct PlacedParts { // ready 5
    ready::ProbePlacement placement;
};
struct Records { // ready 6
    std::vector<OpeningRecord> records;
    std::vector<CutterKind> cutters;
};
struct Merged { // ready 7
    std::vector<CutterKind> cutters;
    std::vector<CutterKind> merged;
};
struct HostRectangle { // source 4
    std::optional<RectParam> rectangle;
};
struct OpeningRectangles { // source 5
    std::optional<std::vector<RectParam>> rectangles;
};
struct SharedFrame { // ready 8
    std::optional<std::vector<RectParam>> rectangles;
};
struct Reconciled { // ready 9
    std::optional<std::vector<RectParam>> rectangles;
};
struct HostSolid { // source 6
    std::optional<ExtrudedSolidInfo> solid;
};
struct Planar { // ready 10
    std::optional<PlanarHost> host;
};
struct OpeningSolids { // source 7
    std::optional<std::vector<ExtrudedSolidInfo>> solids;
};
struct Footprint { // ready 11
    PlanarHost host;
    std::optional<std::vector<Vec2d>> footprint;
};
struct UnitFrame { // source 8
    double unit_scale = 1.0;
    std::array<double, 3> rtc{0.0, 0.0, 0.0};
};
struct ScaledTransform { // ready 12
    placement::Matrix transform;
};
} // namespace reply

struct OpeningReply {
    std::variant<reply::Failure, reply::Decoded, reply::ChildParts, reply::ProbeSourced,
                 reply::ElementOffset, reply::CheckedProbe, reply::RetainedMeshes, reply::Clustered,
                 reply::Decision, reply::PartBounds, reply::Direction, reply::PlacedParts,
                 reply::Records, reply::Merged, reply::HostRectangle, reply::OpeningRectangles,
                 reply::SharedFrame, reply::Reconciled, reply::HostSolid, reply::Planar,
                 reply::OpeningSolids, reply::Footprint, reply::UnitFrame, reply::ScaledTransform>
        value;

    // The reply of a protocol failure named `name`.
    static OpeningReply failure(std::string_view name);
    // A short fixed name of the reply's kind ("error", "decoded entity", ...).
    std::string_view name() const;
};

// What a component finishes with; only the host result leaves the opening control.
namespace output {
struct HostResult {
    VoidContext context;
};
struct CutterList {
    std::vector<CutterKind> cutters;
};
struct ProbeMeshes {
    std::vector<Mesh> meshes;
};
struct ProbeBounds {
    std::vector<BoundsEntry> entries;
};
struct RectangleResult {
    std::optional<ParamRectHost> rectangles;
};
struct PlanarResult {
    std::optional<Bool2dCut> cut;
};
} // namespace output

struct OpeningOutput {
    std::variant<output::HostResult, output::CutterList, output::ProbeMeshes, output::ProbeBounds,
                 output::RectangleResult, output::PlanarResult>
        value;
};

namespace poll {
struct Ready {
    OpeningReady ready;
};
struct Source {
    std::uint8_t kind = 0;
};
struct Child {};
} // namespace poll

struct OpeningPoll {
    std::variant<poll::Ready, poll::Source, poll::Child, Result<OpeningOutput>> value;

    static OpeningPoll ready(OpeningReady ready) { return {poll::Ready{std::move(ready)}}; }
    static OpeningPoll source(SourceKind kind) {
        return {poll::Source{static_cast<std::uint8_t>(kind)}};
    }
    static OpeningPoll child() { return {poll::Child{}}; }
    static OpeningPoll result(Result<OpeningOutput> result) { return {std::move(result)}; }
    static OpeningPoll error(Error error) {
        return {Result<OpeningOutput>(std::unexpected(std::move(error)))};
    }

    bool is_request() const { return !std::holds_alternative<Result<OpeningOutput>>(value); }
};

// A nested program a component asked for: meshed by the host, which turns the meshes (or the
// error) into a child-parts reply.
class OpeningChild {
public:
    // `frame_parts`: the program finishes as frame parts, else as one mesh. `in_one_go`: run by
    // the program's own driver, else stepped here.
    OpeningChild(GeometryProgram program, bool frame_parts, bool in_one_go);
    OpeningChild(OpeningChild&&) noexcept;
    OpeningChild& operator=(OpeningChild&&) noexcept;
    ~OpeningChild();

    bool frame_parts() const { return frame_parts_; }
    bool in_one_go() const { return in_one_go_; }

    // Runs the program to its end; the execution account is checked before every step and a
    // stop is its own error. Protocol failures read "opening program protocol: opening child "
    // and the protocol error's name.
    Result<std::vector<Mesh>> run(router::GeometryRouter& router, core::EntityDecoder& decoder) &&;

private:
    std::unique_ptr<GeometryProgram> program_;
    bool frame_parts_ = false;
    bool in_one_go_ = false;
};

// The child-parts reply of a child request: the child run, or its building's error.
OpeningReply run_child(Result<OpeningChild> child, router::GeometryRouter& router,
                       core::EntityDecoder& decoder);

// The answer to one request of `component`, as a host gives it: a ready request computed, a
// source request answered by `source(kind)`, a child request built by the component and run.
template <class Component, class Source>
OpeningReply answer_request(OpeningPoll&& request, Component& component,
                            router::GeometryRouter& router, core::EntityDecoder& decoder,
                            Source&& source) {
    if (auto* ready = std::get_if<poll::Ready>(&request.value))
        return std::move(ready->ready).execute();
    if (auto* asked = std::get_if<poll::Source>(&request.value)) return source(asked->kind);
    return run_child(component.child(router), router, decoder);
}

// Ready computations shared with the stages that ask for them.

// The rectangles whose axes are the host's up to order and sign (each relative rotation a signed
// permutation within 0.001 per element); none when one is not. An empty list comes back as is.
std::optional<std::vector<RectParam>> share_frame(const RectParam& host,
                                                  std::vector<RectParam> rectangles);

// The summed absolute volume of the meshes, each about the centre of its own box.
double meshed_volume(std::span<const Mesh> meshes);

// Whether rectangle parameters stand for an opening whose pieces measure `meshed`: their boxes'
// volume is within [0.97, 1.03) of it, and `meshed` is at least 1e-9.
bool reconcile(std::span<const RectParam> params, double meshed);

// The rectangles when their boxes' volume is within [0.97, 1.03) of the meshes' measured volume;
// none without meshes, without rectangles, or for a measured volume below 1e-9.
std::optional<std::vector<RectParam>> reconcile(std::vector<RectParam> rectangles,
                                                std::span<const Mesh> meshes);

// The host's placement in model units: the linear part and translation scaled by `unit_scale`,
// `rtc` (metres) taken off the translation, the bottom row kept.
placement::Matrix scaled_host_transform(const placement::Matrix& transform, double unit_scale,
                                        const std::array<double, 3>& rtc);

} // namespace tessik::geometry::program::voids
