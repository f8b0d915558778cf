#include "tessik/geometry/program/voids.hpp"

#include "../router/voids/probe/reading.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <variant>

#include "tessik/geometry/exact_topology.hpp"
#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/mesh_check/volume.hpp"
#include "tessik/geometry/mesh_weld.hpp"
#include "tessik/geometry/program/cache.hpp"
#include "tessik/geometry/program/execute.hpp"
#include "tessik/geometry/program/geometry_program.hpp"
#include "tessik/geometry/program/mapping.hpp"
#include "tessik/geometry/rect_fast.hpp"
#include "tessik/geometry/representation/unwrap.hpp"
#include "tessik/geometry/resource/resource.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/transforms.hpp"
#include "tessik/geometry/router/voids/geom.hpp"
#include "tessik/geometry/router/voids/opening_frame.hpp"
#include "tessik/geometry/router/voids/probe/extruded.hpp"
#include "tessik/geometry/router/voids/probe/rect.hpp"
#include "tessik/geometry/router/voids/synthesis/box_cutters.hpp"
#include "tessik/geometry/router/voids/wall_frame.hpp"

namespace tessik::geometry::program::voids {

using router::voids::BoxCutter;
using router::voids::FramedCutter;
using router::voids::MeshCutter;
using router::voids::ParamRectHost;
using router::voids::RectParam;
using router::voids::Vec3;

namespace {

// The opening's meshed pieces that have positions, in world coordinates; empty when the opening
// cannot be meshed.
std::vector<Mesh> mesh_opening(router::GeometryRouter& router, core::EntityDecoder& decoder,
                               const core::DecodedEntity& opening) {
    auto answer = run_child(opening_child(opening), router, decoder);
    auto& parts = std::get<reply::ChildParts>(answer.value).meshes;
    if (!parts) return {};
    auto retained = OpeningReady{request::RetainMeshes{std::move(*parts)}}.execute();
    return std::move(std::get<reply::RetainedMeshes>(retained.value).meshes);
}

bool is_opening_element(const core::DecodedEntity& entity) {
    return entity.ifc_type.is_subtype_of(core::IfcType(core::IfcType::IfcOpeningElement));
}

} // namespace

std::vector<CutterKind> decide_opening(OpeningPieces&& pieces) {
    std::vector<CutterKind> out;
    if (pieces.triangles > PIECEWISE_TRIANGLES && !entries_clustered(pieces.entries)) {
        // A dense opening in one place: each piece is cut as it is, boxed as it lies.
        for (Mesh& piece : pieces.meshes)
            out.push_back(part_bounds_cutter(pieces.entries, std::move(piece)));
        return out;
    }
    std::deque<Mesh> meshes(std::make_move_iterator(pieces.meshes.begin()),
                            std::make_move_iterator(pieces.meshes.end()));
    decision::Decisions decisions = decision::classify(std::move(meshes), std::move(pieces.entries),
                                                       std::move(pieces.world_meshes));
    while (auto cutter = decisions.next()) out.push_back(std::move(*cutter));
    return out;
}

namespace {

// One item of the bounds probe: its entries, each with the item's direction. Only a stop is an
// error; an item that does not mesh adds nothing.
Result<void> probe_item_bounds(router::GeometryRouter& router, core::EntityDecoder& decoder,
                               const ProbeSource& source, const core::DecodedEntity& item,
                               std::vector<BoundsEntry>& entries) {
    auto probed = checked_probe_solid(item, decoder);
    if (!probed) return std::unexpected(std::move(probed.error()));
    ready::ProbePlacement placement = ready::placement_for(source, false);
    placement.direction_hint = ready::probe_direction(*probed, source.transform);
    auto meshes =
        resource::observe(item_child(item, router_offset(router)).run(router, decoder));
    if (!meshes) {
        if (meshes.error().is_stop()) return std::unexpected(std::move(meshes.error()));
        return {};
    }
    placement = ready::place_probe_parts(std::move(*meshes), std::move(placement));
    for (BoundsEntry& entry : placement.entries) entries.push_back(entry);
    return {};
}

// One item of the mesh probe: its meshes in model coordinates, meshed about the item's own
// offset when it lies far out.
Result<void> probe_item_meshes(router::GeometryRouter& router, core::EntityDecoder& decoder,
                               const core::DecodedEntity& opening, const ProbeSource& source,
                               const core::DecodedEntity& item, std::vector<Mesh>& out) {
    auto element_offset = router.raw_item_element_offset(item, opening, decoder);
    if (!element_offset) {
        if (element_offset.error().is_stop())
            return std::unexpected(std::move(element_offset.error()));
        return {};
    }
    const item::Offset offset = element_offset->value_or(router_offset(router));
    auto meshes = resource::observe(item_child(item, offset).run(router, decoder));
    if (!meshes) {
        if (meshes.error().is_stop()) return std::unexpected(std::move(meshes.error()));
        return {};
    }
    auto placement =
        ready::place_probe_parts(std::move(*meshes), ready::placement_for(source, true));
    for (Mesh& mesh : placement.world_meshes) out.push_back(std::move(mesh));
    return {};
}

} // namespace

Result<std::vector<BoundsEntry>> probe_opening_bounds(router::GeometryRouter& router,
                                                      core::EntityDecoder& decoder,
                                                      const core::DecodedEntity& opening) {
    auto probed = run_probe(OpeningProgram(OpeningProgram::Mode::Bounds), router, decoder, opening);
    if (!probed) return std::unexpected(std::move(probed.error()));
    auto* bounds = std::get_if<output::ProbeBounds>(&probed->value);
    if (bounds == nullptr) return std::unexpected(opening_protocol_error("opening bounds output"));
    return std::move(bounds->entries);
}

Result<std::vector<Mesh>> probe_opening_meshes(router::GeometryRouter& router,
                                               core::EntityDecoder& decoder,
                                               const core::DecodedEntity& opening) {
    auto probed = run_probe(OpeningProgram(OpeningProgram::Mode::Meshes), router, decoder, opening);
    if (!probed) return std::unexpected(std::move(probed.error()));
    auto* meshes = std::get_if<output::ProbeMeshes>(&probed->value);
    if (meshes == nullptr) return std::unexpected(opening_protocol_error("opening meshes output"));
    return std::move(meshes->meshes);
}

std::optional<ParamRectHost> rectangle_host(router::GeometryRouter& router,
                                            core::EntityDecoder& decoder,
                                            const core::DecodedEntity& host,
                                            std::span<const MeasuredOpening> openings) {
    if (openings.empty()) return std::nullopt;
    const auto host_rect = router::voids::probe::parametric_rect_probe(router, host, decoder);
    if (!host_rect) return std::nullopt;
    ParamRectHost out;
    out.axes = host_rect->axes;
    out.origin = host_rect->center;
    out.half_extents = host_rect->half_extents;
    out.openings.reserve(openings.size());
    for (const MeasuredOpening& opening : openings) {
        if (!opening.entity || !is_opening_element(*opening.entity)) return std::nullopt;
        auto params =
            router::voids::probe::parametric_rect_probe_all(router, *opening.entity, decoder);
        if (!params) return std::nullopt;
        auto shared = share_frame(*host_rect, std::move(*params));
        if (!shared || shared->empty() || !reconcile(*shared, opening.volume)) return std::nullopt;
        out.openings.insert(out.openings.end(), shared->begin(), shared->end());
    }
    return out;
}

namespace planar {

Capture::Capture(const core::DecodedEntity& host, std::vector<std::uint32_t> ids,
                 std::vector<std::vector<CutterKind>> classified)
    : host_entity_(&host), ids_(std::move(ids)), classified_(std::move(classified)) {
    classified_.resize(ids_.size());
    if (ids_.empty()) {
        state_ = State::Complete;
        result_ = std::optional<router::voids::strategy::Bool2dCut>{};
    }
}

bool Capture::computing() const {
    return state_ == State::NextSolid || state_ == State::Finish;
}

PlanarStep Capture::compute(router::GeometryRouter& router, core::EntityDecoder& decoder) {
    PlanarStep step;
    // A stop requested since the last step ends the stage before this one does any work.
    if (auto stop = resource::check_current()) {
        step.stop = Error(std::move(*stop));
        return step;
    }
    switch (state_) {
    case State::Start:
        step.kind = PlanarStep::Kind::Host;
        if (auto solid = router::voids::probe::host_extruded_solid(router, *host_entity_, decoder))
            step.host = router::voids::footprint::PlanarHost::prepare(std::move(*solid));
        return step;
    case State::NextOpening: {
        if (next_ >= ids_.size()) {
            // The host's profile coordinates in the output frame: model units, less the
            // relative-to-centre offset, which a cut frame already took away.
            step.kind = PlanarStep::Kind::Transform;
            if (!host_) return step;
            const double k = router.unit_scale();
            const std::array<double, 3> r =
                router.cut_frame_active() ? std::array<double, 3>{} : router.rtc_offset();
            step.transform = scaled_host_transform(host_->solid.transform, k, r);
            return step;
        }
        step.kind = PlanarStep::Kind::Opening;
        auto opening = decoder.decode_by_id(ids_[next_]);
        if (opening && is_opening_element(*opening))
            step.solids = router::voids::probe::opening_extruded_solids(router, *opening, decoder);
        if (auto stop = resource::check_current()) step.stop = Error(std::move(*stop));
        return step;
    }
    case State::NextSolid:
        step.kind = PlanarStep::Kind::Solid;
        if (host_ && solid_ < solids_.size())
            step.footprint = router::voids::footprint::planar_footprint(solids_[solid_], *host_);
        return step;
    case State::Finish: {
        step.kind = PlanarStep::Kind::Residual;
        std::vector<CutterKind> cutters;
        for (const std::size_t i : residual_index_)
            cutters.insert(cutters.end(), classified_[i].begin(), classified_[i].end());
        step.merged = router::voids::synthesis::merge_rectangular_openings(cutters);
        return step;
    }
    case State::Complete:
        break;
    }
    step.stop = opening_protocol_error("planar already complete");
    return step;
}

void Capture::fail(Error error) {
    state_ = State::Complete;
    result_ = std::unexpected(std::move(error));
}

void Capture::send_to_residual() {
    // Footprints already made for the opening go with it: it is cut whole by its cutters.
    residual_.push_back(ids_[next_]);
    residual_index_.push_back(next_);
    solids_.clear();
    solid_ = 0;
    opening_footprints_.clear();
    ++next_;
    state_ = State::NextOpening;
    settle();
}

void Capture::finish(std::optional<router::voids::VoidContext> rest) {
    if (!host_) return fail(opening_protocol_error("planar host"));
    if (!captured_) return fail(opening_protocol_error("planar transform"));
    router::voids::strategy::Bool2dCut cut;
    cut.profile = host_->solid.profile;
    cut.footprints = std::move(footprints_);
    cut.depth = host_->solid.depth;
    cut.direction_sign = host_->solid.direction_sign;
    cut.transform = transform_;
    if (rest) cut.rest = std::make_unique<router::voids::VoidContext>(std::move(*rest));
    state_ = State::Complete;
    result_ = std::optional<router::voids::strategy::Bool2dCut>(std::move(cut));
}

void Capture::accept(PlanarStep&& step) {
    if (state_ == State::Complete) return;
    if (step.stop) return fail(std::move(*step.stop));
    const auto nothing = [&] {
        state_ = State::Complete;
        result_ = std::optional<router::voids::strategy::Bool2dCut>{};
    };
    using Kind = PlanarStep::Kind;
    switch (state_) {
    case State::Start:
        if (step.kind != Kind::Host) return fail(opening_protocol_error("planar reply"));
        if (!step.host) return nothing();
        host_ = std::move(step.host);
        state_ = State::NextOpening;
        break;
    case State::NextOpening:
        if (next_ >= ids_.size()) {
            if (step.kind != Kind::Transform) return fail(opening_protocol_error("planar reply"));
            if (!host_) return fail(opening_protocol_error("planar host"));
            transform_ = step.transform;
            captured_ = true;
            state_ = State::Finish;
            break;
        }
        if (step.kind != Kind::Opening) return fail(opening_protocol_error("planar reply"));
        if (!step.solids || step.solids->empty()) return send_to_residual();
        solids_ = std::move(*step.solids);
        solid_ = 0;
        opening_footprints_.clear();
        state_ = State::NextSolid;
        break;
    case State::NextSolid:
        if (step.kind != Kind::Solid) return fail(opening_protocol_error("planar reply"));
        if (!host_) return fail(opening_protocol_error("planar host"));
        // One solid without a footprint sends the whole opening to the residual.
        if (!step.footprint) return send_to_residual();
        opening_footprints_.push_back(Profile2D{std::move(*step.footprint), {}});
        ++solid_;
        break;
    case State::Finish: {
        if (step.kind != Kind::Residual) return fail(opening_protocol_error("planar reply"));
        if (step.merged.empty()) return finish(std::nullopt);
        router::voids::VoidContext rest;
        for (const std::size_t i : residual_index_)
            for (CutterKind& cutter : classified_[i]) rest.cutters.push_back(std::move(cutter));
        rest.merged_cutters = std::move(step.merged);
        return finish(std::move(rest));
    }
    case State::Complete:
        return;
    }
    settle();
}

// Moves past what needs no step: an opening whose solids all have footprints, the end without
// footprints (nothing to cut, so no transform is read), and a finish without residual.
void Capture::settle() {
    if (state_ == State::NextSolid && solid_ >= solids_.size()) {
        for (Profile2D& f : opening_footprints_) footprints_.push_back(std::move(f));
        opening_footprints_.clear();
        solids_.clear();
        solid_ = 0;
        ++next_;
        state_ = State::NextOpening;
    }
    if (state_ == State::NextOpening && next_ >= ids_.size() && footprints_.empty()) {
        state_ = State::Complete;
        result_ = std::optional<router::voids::strategy::Bool2dCut>{};
        return;
    }
    if (state_ == State::Finish && residual_index_.empty()) finish(std::nullopt);
}

Result<std::optional<router::voids::strategy::Bool2dCut>> Capture::take() {
    if (!result_) return std::unexpected(opening_protocol_error("planar reply pending"));
    auto out = std::move(*result_);
    result_.reset();
    return out;
}

Result<std::optional<router::voids::strategy::Bool2dCut>>
capture(Capture& stage, router::GeometryRouter& router, core::EntityDecoder& decoder) {
    while (!stage.done()) stage.accept(stage.compute(router, decoder));
    return stage.take();
}

} // namespace planar

namespace {

// The opening steps. Each reads the model or computes for the opening in progress; the router
// hears of what they found (classification, unmeshable openings) only when they are accepted.

// A stop seen before a step did any work.
struct StepStopped {
    Error stop;
};
// The opening decoded and meshed as a product: its pieces with positions, or the type it is
// recorded unmeshable with.
struct OpeningMeshed {
    std::uint32_t id = 0;
    std::optional<core::DecodedEntity> entity;
    std::vector<Mesh> meshes;
    std::optional<core::IfcType> unmeshable;
    std::optional<Error> stop;
};
// The items and placement a probe walks; an error other than a stop leaves the probe empty.
struct ProbeSourced {
    Result<ProbeSource> source;
};
// One probed item: entries (bounds probe) or meshes (mesh probe); the error is a stop.
struct ItemProbed {
    Result<void> probed;
    std::vector<BoundsEntry> entries;
    std::vector<Mesh> meshes;
};
// The opening's cutters.
struct Decided {
    std::vector<CutterKind> cutters;
};

// The last opening step: the merged cutters and the host's rectangle form.
struct GatherStep {
    std::vector<CutterKind> merged;
    std::optional<ParamRectHost> param_rect;
};

struct CutStep {
    execute::NumericalOutcome outcome;
    std::optional<router::diagnostics::HostBbox> part_box;
};

struct CleanedStep {
    Mesh mesh;
};

OpeningMeshed mesh_opening_step(router::GeometryRouter& router, core::EntityDecoder& decoder,
                                std::uint32_t id) {
    OpeningMeshed step;
    step.id = id;
    auto opening = decoder.decode_by_id(id);
    if (!opening) {
        step.unmeshable = core::IfcType(core::IfcType::IfcFeatureElementSubtraction);
        return step;
    }
    step.entity = *opening;
    step.meshes = mesh_opening(router, decoder, *opening);
    if (auto stop = resource::check_current()) {
        step.stop = Error(std::move(*stop));
        return step;
    }
    if (step.meshes.empty()) step.unmeshable = opening->ifc_type;
    return step;
}

// The opening in progress: its pieces, then the bounds probe over its items, then (when the
// pieces are to be paired with them) the mesh probe, then the decision.
enum class ProbeStage : std::uint8_t { BoundsSource, BoundsItems, MeshSource, MeshItems, Decide };

struct Occurrence {
    explicit Occurrence(core::DecodedEntity opening) : entity(std::move(opening)) {}
    std::uint32_t id = 0;
    core::DecodedEntity entity;
    OpeningPieces pieces;
    double volume = 0.0;
    std::optional<ProbeSource> source;
    std::size_t item = 0;
    ProbeStage stage = ProbeStage::BoundsSource;
};

struct MeshParts {
    std::vector<Mesh> meshes;
    std::size_t cursor = 0;
};
struct SubParts {
    std::vector<SubMesh> input;
    std::size_t next = 0;
    SubMeshCollection output;
};
using Parts = std::variant<MeshParts, SubParts>;

enum class Slot : std::uint8_t { Empty, ToCut, ToFinish };

struct Walking {
    std::unique_ptr<ProductControl> control;
};
struct Openings {
    product::ProductOutput host;
    std::size_t next = 0;
    std::optional<Occurrence> occurrence;
    VoidContext context;
    std::vector<MeasuredOpening> measured;
    // Per opening, the end of its cutters in the context's list.
    std::vector<std::size_t> cutter_ends;
    std::optional<planar::Capture> planar;
    std::uint64_t records = 0;
    bool in_flight = false;
};
struct Cutting {
    std::unique_ptr<VoidContext> context;
    Parts parts;
    Slot slot = Slot::Empty;
    Mesh part;
    std::uint32_t geometry_id = 0;
};
struct Finished {
    std::optional<Result<product::ProductOutput>> result;
};
using Phase = std::variant<Walking, Openings, Cutting, Finished>;

} // namespace

struct VoidReply::Body {
    std::variant<ProductReply, StepStopped, OpeningMeshed, ProbeSourced, ItemProbed, Decided,
                 GatherStep, planar::PlanarStep, CutStep, CleanedStep>
        value;
};

VoidReply::VoidReply() = default;
VoidReply::VoidReply(Body body) : body(std::make_unique<Body>(std::move(body))) {}
VoidReply::VoidReply(VoidReply&&) noexcept = default;
VoidReply& VoidReply::operator=(VoidReply&&) noexcept = default;
VoidReply::~VoidReply() = default;

std::uint8_t VoidReply::sub_tag() const {
    if (!body) return OPENING_REPLY_TAG;
    if (const auto* product = std::get_if<ProductReply>(&body->value))
        return static_cast<std::uint8_t>(product->index());
    if (std::holds_alternative<CutStep>(body->value)) return CUT_REPLY_TAG;
    if (std::holds_alternative<CleanedStep>(body->value)) return CLEANED_REPLY_TAG;
    return OPENING_REPLY_TAG;
}

// Every step of a host cut in a frame runs with the frame active on the router.
class FrameScope {
public:
    FrameScope(const router::transforms::cut_frame::CutFrame& frame,
               router::GeometryRouter& router) {
        if (frame.chosen()) scope_.emplace(router, frame.frame_placement);
    }

private:
    std::optional<router::GeometryRouter::CutFrameScope> scope_;
};

struct VoidControl::State {
    const core::DecodedEntity* product = nullptr;
    std::vector<std::uint32_t> opening_ids;
    bool styled = false;
    router::transforms::cut_frame::CutFrame frame;
    Phase phase;

    ProductControl walker() const {
        return ProductControl(*product, product::sliver_mode_for_host(!opening_ids.empty()),
                              nullptr, styled ? 0 : 2);
    }

    void finish(Result<product::ProductOutput> result) { phase = Finished{std::move(result)}; }

    // Decided once, before the host's first step and only for a host that has openings.
    void choose_frame(router::GeometryRouter& router, core::EntityDecoder& decoder) {
        if (std::holds_alternative<Walking>(phase) && !opening_ids.empty())
            frame.choose(*product, true, router, decoder);
    }

    bool outgrown(const product::ProductOutput& output) {
        if (!frame.chosen()) return false;
        if (const auto* meshes = std::get_if<std::vector<Mesh>>(&output))
            return frame.outgrown_by(*meshes);
        const auto& sub = std::get<SubMeshCollection>(output);
        for (const SubMesh& s : sub.sub_meshes)
            if (frame.outgrown_by(std::span<const Mesh>(&s.mesh, 1))) return true;
        return false;
    }

    void hosts_walked(router::GeometryRouter& router) {
        auto& walking = std::get<Walking>(phase);
        if (!walking.control->done()) return;
        auto result = walking.control->take_result();
        if (!result) return finish(std::unexpected(into_error(ProgramError::Outstanding)));
        if (*result && outgrown(**result)) {
            // The host reaches too far from its site for the frame to help: mesh it again in
            // world coordinates.
            phase = Walking{std::make_unique<ProductControl>(walker())};
            return;
        }
        hosts_complete(router, std::move(*result));
    }

    void hosts_complete(router::GeometryRouter& router, Result<product::ProductOutput> result) {
        if (!result) return finish(std::move(result));
        if (auto* sub = std::get_if<SubMeshCollection>(&*result); sub && sub->sub_meshes.empty())
            return finish(SubMeshCollection{});
        if (opening_ids.empty()) return finish(std::move(result));
        Openings openings;
        openings.host = std::move(*result);
        openings.measured.reserve(opening_ids.size());
        phase = std::move(openings);
        poll_openings(router);
    }

    // Between two opening steps the account decides whether the work goes on.
    void poll_openings(router::GeometryRouter&) {
        if (auto stop = resource::check_current())
            return finish(std::unexpected(Error(std::move(*stop))));
    }

    // The opening is done: its cutters (possibly none) reach the router and the next begins.
    void opening_done(router::GeometryRouter& router, Openings& openings,
                      MeasuredOpening&& measured, std::vector<CutterKind>&& cutters) {
        for (CutterKind& cutter : cutters) {
            router.add_classification(cutter.tag());
            ++openings.records;
            openings.context.cutters.push_back(std::move(cutter));
        }
        openings.measured.push_back(std::move(measured));
        openings.cutter_ends.push_back(openings.context.cutters.size());
        openings.occurrence.reset();
        ++openings.next;
    }

    // After the bounds probe: a dense opening in one cluster, or one whose items gave no
    // bounds, is decided from its pieces; otherwise its items are meshed to pair with them.
    static void bounds_probed(Occurrence& occurrence) {
        const bool piecewise = occurrence.pieces.triangles > PIECEWISE_TRIANGLES &&
                               !entries_clustered(occurrence.pieces.entries);
        occurrence.source.reset();
        occurrence.item = 0;
        occurrence.stage = piecewise || occurrence.pieces.entries.empty() ? ProbeStage::Decide
                                                                          : ProbeStage::MeshSource;
    }

    static void probe_done(Occurrence& occurrence) {
        if (occurrence.stage == ProbeStage::BoundsSource ||
            occurrence.stage == ProbeStage::BoundsItems)
            return bounds_probed(occurrence);
        occurrence.source.reset();
        occurrence.stage = ProbeStage::Decide;
    }

    template <class Step>
    void accept_opening(router::GeometryRouter& router, Step&& step) {
        auto& openings = std::get<Openings>(phase);
        openings.in_flight = false;
        if constexpr (std::is_same_v<Step, StepStopped>) {
            return finish(std::unexpected(std::move(step.stop)));
        } else if constexpr (std::is_same_v<Step, OpeningMeshed>) {
            if (step.stop) return finish(std::unexpected(std::move(*step.stop)));
            MeasuredOpening measured;
            measured.entity = step.entity;
            if (step.unmeshable) {
                router.record_unmeshable_opening(step.id, *step.unmeshable);
                opening_done(router, openings, std::move(measured), {});
            } else {
                Occurrence occurrence(std::move(*step.entity));
                occurrence.id = step.id;
                occurrence.volume = meshed_volume(step.meshes);
                for (const Mesh& mesh : step.meshes)
                    occurrence.pieces.triangles += mesh.indices.size() / 3;
                occurrence.pieces.meshes = std::move(step.meshes);
                openings.occurrence = std::move(occurrence);
            }
        } else if constexpr (std::is_same_v<Step, ProbeSourced>) {
            Occurrence& occurrence = *openings.occurrence;
            if (!step.source && step.source.error().is_stop())
                return finish(std::unexpected(std::move(step.source.error())));
            // A probe whose source fails taught nothing.
            if (!step.source || step.source->items.empty()) {
                probe_done(occurrence);
            } else {
                occurrence.source = std::move(*step.source);
                occurrence.item = 0;
                occurrence.stage = occurrence.stage == ProbeStage::BoundsSource
                                       ? ProbeStage::BoundsItems
                                       : ProbeStage::MeshItems;
            }
        } else if constexpr (std::is_same_v<Step, ItemProbed>) {
            Occurrence& occurrence = *openings.occurrence;
            if (!step.probed) return finish(std::unexpected(std::move(step.probed.error())));
            auto& pieces = occurrence.pieces;
            for (BoundsEntry& entry : step.entries) pieces.entries.push_back(entry);
            for (Mesh& mesh : step.meshes) pieces.world_meshes.push_back(std::move(mesh));
            if (++occurrence.item >= occurrence.source->items.size()) probe_done(occurrence);
        } else {
            Occurrence& occurrence = *openings.occurrence;
            MeasuredOpening measured;
            measured.entity = std::move(occurrence.entity);
            measured.volume = occurrence.volume;
            opening_done(router, openings, std::move(measured), std::move(step.cutters));
        }
        poll_openings(router);
    }

    std::expected<VoidReply, ProgramError> opening_step(router::GeometryRouter& router,
                                                        core::EntityDecoder& decoder) {
        auto& openings = std::get<Openings>(phase);
        if (openings.in_flight) return std::unexpected(ProgramError::StaleRequest);
        openings.in_flight = true;
        // A stop requested since the last step ends the host before this one does any work.
        if (auto stop = resource::check_current())
            return VoidReply(VoidReply::Body{StepStopped{Error(std::move(*stop))}});
        if (openings.planar)
            return VoidReply(VoidReply::Body{openings.planar->compute(router, decoder)});
        if (openings.occurrence) {
            Occurrence& occurrence = *openings.occurrence;
            switch (occurrence.stage) {
            case ProbeStage::BoundsSource:
            case ProbeStage::MeshSource:
                return VoidReply(VoidReply::Body{
                    ProbeSourced{read_probe_source(router, decoder, occurrence.entity)}});
            case ProbeStage::BoundsItems: {
                ItemProbed step;
                step.probed =
                    probe_item_bounds(router, decoder, *occurrence.source,
                                      occurrence.source->items[occurrence.item], step.entries);
                return VoidReply(VoidReply::Body{std::move(step)});
            }
            case ProbeStage::MeshItems: {
                ItemProbed step;
                step.probed =
                    probe_item_meshes(router, decoder, occurrence.entity, *occurrence.source,
                                      occurrence.source->items[occurrence.item], step.meshes);
                return VoidReply(VoidReply::Body{std::move(step)});
            }
            case ProbeStage::Decide:
                return VoidReply(
                    VoidReply::Body{Decided{decide_opening(std::move(occurrence.pieces))}});
            }
        }
        if (openings.next < opening_ids.size())
            return VoidReply(
                VoidReply::Body{mesh_opening_step(router, decoder, opening_ids[openings.next])});
        GatherStep gather;
        gather.merged =
            router::voids::synthesis::merge_rectangular_openings(openings.context.cutters);
        if (rect_fast::param_enabled())
            gather.param_rect = rectangle_host(router, decoder, *product, openings.measured);
        return VoidReply(VoidReply::Body{std::move(gather)});
    }

    void accept_gather(router::GeometryRouter& router, GatherStep&& step) {
        auto& openings = std::get<Openings>(phase);
        openings.in_flight = false;
        if (openings.records != 0)
            router.record_host_opening_diagnostic(product->id, product->ifc_type.name(),
                                                  openings.records);
        if (auto stop = resource::check_current())
            return finish(std::unexpected(Error(std::move(*stop))));
        openings.context.merged_cutters = std::move(step.merged);
        openings.context.param_rect = std::move(step.param_rect);
        if (!router::voids::bool2d_path::enabled()) return start_cutting();
        // The planar stage gets each opening's cutters, for the openings it leaves to them.
        std::vector<std::vector<CutterKind>> classified(opening_ids.size());
        std::size_t begin = 0;
        for (std::size_t i = 0; i < openings.cutter_ends.size() && i < classified.size(); ++i) {
            const std::size_t end = openings.cutter_ends[i];
            classified[i].assign(
                openings.context.cutters.begin() + static_cast<std::ptrdiff_t>(begin),
                openings.context.cutters.begin() + static_cast<std::ptrdiff_t>(end));
            begin = end;
        }
        openings.planar.emplace(*product, opening_ids, std::move(classified));
        if (openings.planar->done()) planar_done();
    }

    void accept_planar(router::GeometryRouter& router, planar::PlanarStep&& step) {
        auto& openings = std::get<Openings>(phase);
        openings.in_flight = false;
        openings.planar->accept(std::move(step));
        if (openings.planar->done()) return planar_done();
        poll_openings(router);
    }

    void planar_done() {
        auto& openings = std::get<Openings>(phase);
        auto result = openings.planar->take();
        openings.planar.reset();
        if (!result) return finish(std::unexpected(std::move(result.error())));
        if (*result) openings.context.bool2d = std::move(**result);
        start_cutting();
    }

    void start_cutting() {
        auto& openings = std::get<Openings>(phase);
        Cutting cutting;
        cutting.context = std::make_unique<VoidContext>(std::move(openings.context));
        if (auto* meshes = std::get_if<std::vector<Mesh>>(&openings.host))
            cutting.parts = MeshParts{std::move(*meshes), 0};
        else
            cutting.parts =
                SubParts{std::move(std::get<SubMeshCollection>(openings.host).sub_meshes), 0, {}};
        phase = std::move(cutting);
        advance();
    }

    void advance() {
        auto& cutting = std::get<Cutting>(phase);
        if (auto* meshes = std::get_if<MeshParts>(&cutting.parts)) {
            if (meshes->cursor < meshes->meshes.size()) {
                cutting.part = std::exchange(meshes->meshes[meshes->cursor], Mesh{});
                cutting.geometry_id = 0;
                cutting.slot = Slot::ToCut;
                return;
            }
            return finish(product::ProductOutput{std::move(meshes->meshes)});
        }
        auto& sub = std::get<SubParts>(cutting.parts);
        if (sub.next < sub.input.size()) {
            // A cut part's texture coordinates no longer match its vertices.
            SubMesh& next = sub.input[sub.next++];
            cutting.part = std::move(next.mesh);
            cutting.geometry_id = next.geometry_id;
            cutting.slot = Slot::ToCut;
            return;
        }
        return finish(product::ProductOutput{std::move(sub.output)});
    }

    void keep_cut(Mesh&& mesh) {
        auto& cutting = std::get<Cutting>(phase);
        cutting.slot = Slot::Empty;
        if (auto* meshes = std::get_if<MeshParts>(&cutting.parts)) {
            meshes->meshes[meshes->cursor++] = std::move(mesh);
        } else {
            std::get<SubParts>(cutting.parts).output.add(cutting.geometry_id, std::move(mesh));
        }
        advance();
    }

    CutStep cut(router::GeometryRouter& router) {
        auto& cutting = std::get<Cutting>(phase);
        cutting.slot = Slot::Empty;
        Mesh part = std::move(cutting.part);
        CutStep step;
        if (frame.chosen() && !part.positions.empty()) {
            // The part lies in the frame already: its box there is the host's box in the frame.
            const auto b =
                router::transforms::cut_frame::bounds_in(part, placement::Matrix::identity());
            router::diagnostics::HostBbox box;
            for (std::size_t k = 0; k < 3; ++k) {
                box.min[k] = static_cast<float>(b[k]);
                box.max[k] = static_cast<float>(b[3 + k]);
            }
            step.part_box = box;
        }
        execute::Execution execution(static_cast<std::uint8_t>(router.tessellation_quality()));
        auto [mesh, events] = router::voids::cut_host_in_transaction(execution, std::move(part),
                                                                     *cutting.context, product->id);
        step.outcome =
            execute::NumericalOutcome{std::move(mesh), execution.take_effects(), std::move(events)};
        return step;
    }

    void accept_cut(router::GeometryRouter& router, CutStep&& step) {
        std::optional<std::optional<router::diagnostics::HostBbox>> before;
        if (step.part_box) before = router.host_opening_box(product->id);
        auto published = std::move(step.outcome).publish(router);
        if (!published) return finish(std::unexpected(std::move(published.error())));
        if (step.part_box) {
            const auto after = router.host_opening_box(product->id);
            // The strategies box the host where they cut it; in a frame that is the frame's
            // coordinates of the part.
            if (after && *after && (!before || !*before || **before != **after))
                router.replace_host_opening_box(product->id, *step.part_box);
        }
        auto& cutting = std::get<Cutting>(phase);
        cutting.part = std::move(*published);
        cutting.slot = Slot::ToFinish;
    }

    CleanedStep clean() {
        auto& cutting = std::get<Cutting>(phase);
        cutting.slot = Slot::Empty;
        Mesh mesh = std::move(cutting.part);
        // A cut that left slivers behind is cleaned, but a closed result is never opened by it.
        if (mesh.needs_degenerate_cleanup() && !exact_topology::strict_closed_mesh(mesh))
            mesh.drop_thin_triangles_inner(1, Mesh::THIN_TRIANGLE_TOLERANCE);
        if (!styled) mesh.instance.reset();
        return CleanedStep{std::move(mesh)};
    }

    // Once finished with an output cut in a frame: every mesh goes back to world coordinates.
    // Runs outside the frame's scope, so the placing takes the file's relative-to-centre offset.
    void place(router::GeometryRouter& router) {
        auto* finished = std::get_if<Finished>(&phase);
        if (finished == nullptr || !finished->result || !*finished->result || !frame.chosen())
            return;
        const router::transforms::cut_frame::CutFrame chosen = frame;
        frame.state = router::transforms::cut_frame::CutFrame::State::None;
        const auto bake = [&](Mesh& mesh) {
            mesh_weld::weld(mesh, std::nullopt);
            mesh.welded = true;
            if (mesh.instance) mesh.instance->placement = math::to_row_major(chosen.root);
            router.bake_root_frame_cut(mesh, chosen);
        };
        auto& output = **finished->result;
        if (auto* meshes = std::get_if<std::vector<Mesh>>(&output)) {
            for (Mesh& mesh : *meshes) bake(mesh);
            return;
        }
        for (SubMesh& sub : std::get<SubMeshCollection>(output).sub_meshes) {
            sub.texture_coords = mesh_weld::weld(sub.mesh, std::move(sub.texture_coords));
            sub.mesh.welded = true;
            if (sub.mesh.instance) sub.mesh.instance->placement = math::to_row_major(chosen.root);
            router.bake_root_frame_cut(sub.mesh, chosen);
        }
    }
};

VoidControl::VoidControl(const core::DecodedEntity& product, std::vector<std::uint32_t> opening_ids,
                         bool styled)
    : s_(std::make_unique<State>()) {
    s_->product = &product;
    s_->opening_ids = std::move(opening_ids);
    s_->styled = styled;
    s_->phase = Walking{std::make_unique<ProductControl>(s_->walker())};
}

VoidControl::VoidControl(VoidControl&&) noexcept = default;
VoidControl& VoidControl::operator=(VoidControl&&) noexcept = default;
VoidControl::~VoidControl() = default;

item::Stage VoidControl::stage() const {
    return std::visit(
        [&](const auto& phase) -> item::Stage {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, Walking>) {
                return phase.control->stage();
            } else if constexpr (std::is_same_v<P, Openings>) {
                if (phase.in_flight) return std::unexpected(ProgramError::Outstanding);
                if (phase.planar)
                    return std::optional<std::uint8_t>(phase.planar->computing() ? COMPUTE_STEP
                                                                                 : MODEL_STEP);
                // Only the decision is a pure computation; every other opening step reads the
                // model.
                if (phase.occurrence && phase.occurrence->stage == ProbeStage::Decide)
                    return std::optional<std::uint8_t>(COMPUTE_STEP);
                return std::optional<std::uint8_t>(MODEL_STEP);
            } else if constexpr (std::is_same_v<P, Cutting>) {
                if (phase.slot == Slot::Empty) return std::unexpected(ProgramError::Outstanding);
                return std::optional<std::uint8_t>(COMPUTE_STEP);
            } else {
                return std::optional<std::uint8_t>{};
            }
        },
        s_->phase);
}

std::expected<VoidReply, ProgramError> VoidControl::execute(router::GeometryRouter& router,
                                                            core::EntityDecoder& decoder) {
    State& s = *s_;
    s.choose_frame(router, decoder);
    const FrameScope scope(s.frame, router);
    if (auto* walking = std::get_if<Walking>(&s.phase)) {
        auto reply = walking->control->execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        return VoidReply(VoidReply::Body{std::move(*reply)});
    }
    if (std::holds_alternative<Openings>(s.phase)) return s.opening_step(router, decoder);
    if (auto* cutting = std::get_if<Cutting>(&s.phase)) {
        if (cutting->slot == Slot::ToCut) return VoidReply(VoidReply::Body{s.cut(router)});
        if (cutting->slot == Slot::ToFinish) return VoidReply(VoidReply::Body{s.clean()});
    }
    return std::unexpected(ProgramError::StaleRequest);
}

void VoidControl::accept(VoidReply&& reply, router::GeometryRouter& router) {
    State& s = *s_;
    if (!reply.body) return;
    {
        const FrameScope scope(s.frame, router);
        std::visit(
            [&](auto&& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, ProductReply>) {
                    auto* walking = std::get_if<Walking>(&s.phase);
                    if (walking == nullptr)
                        return s.finish(std::unexpected(opening_protocol_error("host reply")));
                    walking->control->accept(std::move(value), router);
                    s.hosts_walked(router);
                } else if constexpr (std::is_same_v<V, CutStep>) {
                    if (!std::holds_alternative<Cutting>(s.phase))
                        return s.finish(std::unexpected(opening_protocol_error("cut reply")));
                    s.accept_cut(router, std::move(value));
                } else if constexpr (std::is_same_v<V, CleanedStep>) {
                    if (!std::holds_alternative<Cutting>(s.phase))
                        return s.finish(std::unexpected(opening_protocol_error("cleaned reply")));
                    s.keep_cut(std::move(value.mesh));
                } else {
                    auto* openings = std::get_if<Openings>(&s.phase);
                    if (openings == nullptr || !openings->in_flight)
                        return s.finish(
                            std::unexpected(opening_protocol_error("host openings reply")));
                    // Every probe and decision step belongs to the opening in progress.
                    const bool occurrence_step =
                        !std::is_same_v<V, StepStopped> && !std::is_same_v<V, OpeningMeshed> &&
                        !std::is_same_v<V, GatherStep> && !std::is_same_v<V, planar::PlanarStep>;
                    if (occurrence_step && !openings->occurrence)
                        return s.finish(
                            std::unexpected(opening_protocol_error("classifier occurrence")));
                    if constexpr (std::is_same_v<V, planar::PlanarStep>) {
                        if (!openings->planar)
                            return s.finish(
                                std::unexpected(opening_protocol_error("planar reply")));
                        s.accept_planar(router, std::move(value));
                    } else if constexpr (std::is_same_v<V, GatherStep>)
                        s.accept_gather(router, std::move(value));
                    else
                        s.accept_opening(router, std::move(value));
                }
            },
            std::move(reply.body->value));
    }
    s.place(router);
}

std::expected<void, ProgramError> VoidControl::drive(router::GeometryRouter& router,
                                                     core::EntityDecoder& decoder) {
    State& s = *s_;
    while (!std::holds_alternative<Finished>(s.phase)) {
        if (auto* walking = std::get_if<Walking>(&s.phase)) {
            s.choose_frame(router, decoder);
            {
                const FrameScope scope(s.frame, router);
                if (auto ran = walking->control->run(router, decoder); !ran)
                    return std::unexpected(ran.error());
                s.hosts_walked(router);
            }
            continue;
        }
        auto reply = execute(router, decoder);
        if (!reply) return std::unexpected(reply.error());
        accept(std::move(*reply), router);
    }
    s.place(router);
    return {};
}

bool VoidControl::done() const {
    return std::holds_alternative<Finished>(s_->phase);
}

std::optional<Result<product::ProductOutput>> VoidControl::take_result() {
    auto* finished = std::get_if<Finished>(&s_->phase);
    if (finished == nullptr || !finished->result) return std::nullopt;
    return std::exchange(finished->result, std::nullopt);
}

Result<product::ProductOutput> VoidControl::run(router::GeometryRouter& router,
                                                core::EntityDecoder& decoder) {
    if (auto ran = drive(router, decoder); !ran) return std::unexpected(into_error(ran.error()));
    auto result = take_result();
    if (!result) return std::unexpected(into_error(ProgramError::Outstanding));
    return std::move(*result);
}

} // namespace tessik::geometry::program::voids
