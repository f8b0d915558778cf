/*
 * Solid steps and void removals each cut on a clipping service of their own, and the outcome
 * decides which mesh goes on: a changed or remeshed result replaces the first operand, while a
 * rejected solid subtraction hands that operand back. Failures gather in the service, so they have
 * to be moved to the recorder before it goes out of scope. For a B-rep with voids, without_voids
 * meshes each void shell and ReadyVoids cuts them as one group. When that fails, the cause is
 * recorded on the spot and an empty mesh marked as failed is returned; passing that mark to
 * SolidBooleanPlan::evaluate prevents a second record for the same operand.
 */
#include "processors/boolean.hpp"

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "processors/advanced_brep.hpp"
#include "processors/faceted_brep.hpp"
#include "program/boolean.hpp"

namespace tessik::geometry::operand {

std::expected<BoolOp, std::string> boolean_operator(const core::DecodedEntity& result) {
    // The count is tested first because an entity with no attributes has no element 0 to read; it
    // then counts as having no operator text.
    const std::optional<std::string_view> text =
        result.attribute_count() > 0 ? result.get(0)->as_enum() : std::nullopt;
    if (!text) {
        if (result.ifc_type.variant() == core::IfcType::IfcBooleanClippingResult)
            return BoolOp::DIFFERENCE;
        return std::unexpected(std::string("<unreadable>"));
    }
    // Dots go from both ends only, so ".UNION." and "UNION" both match while ".union." does not
    // and comes back as the error text with its dots still on.
    std::string_view stripped = *text;
    while (!stripped.empty() && stripped.front() == '.') stripped.remove_prefix(1);
    while (!stripped.empty() && stripped.back() == '.') stripped.remove_suffix(1);
    if (stripped == "DIFFERENCE") return BoolOp::DIFFERENCE;
    if (stripped == "UNION") return BoolOp::UNION;
    if (stripped == "INTERSECTION") return BoolOp::INTERSECTION;
    return std::unexpected(std::string(*text));
}

} // namespace tessik::geometry::operand

namespace tessik::geometry::processors {

csg::ClippingProcessor step_clipper(double unit_scale) {
    return csg::ClippingProcessor{
        .failures = {}, .epsilon = STEP_TOLERANCE, .unit_scale = unit_scale};
}

void move_failures(csg::ClippingProcessor& clipper, router::processor::BooleanRecorder& recorder) {
    // Taking the list empties the clipper, so a second call with the same clipper adds nothing
    // twice.
    std::vector<BoolFailure> moved = clipper.failures.take();
    if (moved.empty()) return;
    auto list = recorder.failure_list().borrow();
    for (BoolFailure& f : moved) list->push_back(std::move(f));
}

Result<OperandResult> SolidBooleanPlan::evaluate(router::processor::BooleanRecorder& recorder,
                                                 Mesh a, Mesh b, bool b_failed) const {
    // An empty second operand never reaches the clipper. Difference and union keep `a`, since
    // removing or adding nothing leaves it as it was, but an intersection with nothing is empty
    // and is marked as failed. With `b_failed` set the cause is already on the list, so
    // EmptyOperand is not added.
    if (b.positions.empty()) {
        if (!b_failed) recorder.record_failure(op, BoolFailureKind::EmptyOperand);
        if (op == BoolOp::INTERSECTION) return OperandResult{Mesh{}, true};
        return OperandResult{std::move(a), false};
    }
    switch (op) {
    case BoolOp::DIFFERENCE: {
        const bool coarse = quality == tessellation::TessellationQuality::Lowest ||
                            quality == tessellation::TessellationQuality::Low;
        // The size test runs for subtractions alone, either at the two coarsest qualities named
        // above or when the switch is on. A cutter below the ratio leaves `a` uncut and adds no
        // failure record.
        if ((coarse || skip_small_cuts) && cut_heuristics::cutter_below_skip_ratio(a, b))
            return OperandResult{std::move(a), false};
        csg::ClippingProcessor clipper = step_clipper(unit_scale);
        csg::SubtractOutcome outcome = clipper.subtract_single(a, b, false);
        move_failures(clipper, recorder);
        if (auto* changed = std::get_if<csg::Changed>(&outcome))
            return OperandResult{std::move(changed->mesh), false};
        if (auto* remeshed = std::get_if<csg::Remeshed>(&outcome))
            return OperandResult{std::move(remeshed->mesh), false};
        // What remains is a rejected outcome. The reason is not looked at here; whatever the
        // clipper noted was moved to the recorder above.
        return OperandResult{std::move(a), false};
    }
    case BoolOp::UNION:
    case BoolOp::INTERSECTION: {
        csg::ClippingProcessor clipper = step_clipper(unit_scale);
        Mesh out = op == BoolOp::UNION ? clipper.union_mesh(a, b) : clipper.intersection_mesh(a, b);
        move_failures(clipper, recorder);
        return OperandResult{std::move(out), false};
    }
    // An operator outside the three, such as the default UNKNOWN, keeps the first operand without
    // a record.
    default:
        return OperandResult{std::move(a), false};
    }
}

std::vector<BoolFailure> BooleanProcessorBase::take_bool_failures() {
    // The exchange hands over the whole list and leaves an empty one behind, so counts taken
    // before this call no longer match positions in the list.
    return std::exchange(*failures_.borrow(), {});
}

std::size_t BooleanProcessorBase::bool_failure_count() const {
    return failures_.borrow()->size();
}

void BooleanProcessorBase::truncate_bool_failures_to(std::size_t count) {
    truncate_failures(count);
}

Result<Mesh> BooleanClippingProcessor::process(const core::DecodedEntity& item,
                                               core::EntityDecoder& decoder, const core::IfcSchema&,
                                               tessellation::TessellationQuality quality) {
    // The processor passes itself as the recorder, so failures met while the tree is walked end up
    // in its own list and stay there until taken or truncated.
    return program::boolean::drain(program::BooleanMachine(item, quality), *this, decoder);
}

std::vector<core::IfcType> BooleanClippingProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcBooleanResult),
            core::IfcType(core::IfcType::IfcBooleanClippingResult)};
}

std::optional<HalfSpacePlan>
BooleanClippingProcessor::half_space_plane_or_record(router::processor::BooleanRecorder& recorder,
                                                     const core::DecodedEntity& operand,
                                                     core::EntityDecoder& decoder) {
    auto plan = HalfSpacePlan::lower(operand, decoder);
    if (plan) return *plan;
    recorder.record_failure(BoolOp::DIFFERENCE, BoolFailureReason::unsupported_operand(
                                                    std::string(operand.ifc_type.name())));
    return std::nullopt;
}

std::optional<Mesh> BooleanClippingProcessor::subtract_checked(csg::ClippingProcessor& clipper,
                                                               const Mesh& host,
                                                               const Mesh& cutter) {
    csg::SubtractOutcome outcome = clipper.subtract_single(host, cutter, false);
    std::optional<Mesh> produced;
    // A gate rejection yields no mesh at all. Any other rejection leaves `produced` unset, which
    // makes the uncut host the candidate below.
    if (auto* rejected = std::get_if<csg::Rejected>(&outcome)) {
        if (rejected->reason == csg::GroupReject::GateRejected) return std::nullopt;
    } else if (auto* changed = std::get_if<csg::Changed>(&outcome)) {
        produced = std::move(changed->mesh);
    } else {
        produced = std::move(std::get<csg::Remeshed>(outcome).mesh);
    }
    // The host standing in for a rejected cut goes through the same tests as a real result, so an
    // empty host gives no mesh here either.
    const Mesh& candidate = produced ? *produced : host;
    if (candidate.positions.empty() || clipper.difference_result_looks_degenerate(host, candidate))
        return std::nullopt;
    if (produced) return produced;
    return host;
}

namespace {

// The failed result of a void removal: the record, and an empty operand marked as failed. The step
// then leaves its first operand as it was (the cut is dropped), so the record names an operand
// that could not be used rather than a kept result.
OperandResult void_failure(router::processor::BooleanRecorder& recorder, BoolOp op,
                           const core::IfcType& operand_type, std::string_view what) {
    recorder.record_failure(op, BoolFailureReason::unsupported_operand(
                                    fmt::format("{} cutter voids: {}", operand_type.name(), what)));
    return OperandResult{Mesh{}, true};
}

// One void shell lowered as the outer shell of a B-rep of its own and meshed; an empty mesh when
// it cannot be.
Mesh void_shell_mesh(std::uint32_t shell, bool advanced, core::EntityDecoder& decoder,
                     tessellation::TessellationQuality quality) {
    const core::IfcType type(advanced ? core::IfcType::IfcAdvancedBrep
                                      : core::IfcType::IfcFacetedBrep);
    // The B-rep lowering expects an entity whose first attribute refers to its outer shell. A void
    // is a bare shell, so it is wrapped in a made-up entity that carries the shell's own id and
    // that single reference.
    const core::DecodedEntity synthetic(
        shell, type, {core::AttributeValue(core::AttributeValue::EntityRef{shell})});
    if (advanced) {
        auto plan = advanced_plan::lower_brep(synthetic, decoder, quality, std::nullopt);
        if (!plan) return {};
        return std::move(*plan).evaluate();
    }
    auto plan = faceted_plan::lower(synthetic, decoder, std::nullopt);
    if (!plan) return {};
    return std::move(*plan).evaluate();
}

} // namespace

OperandResult BooleanClippingProcessor::without_voids(router::processor::BooleanRecorder& recorder,
                                                      const core::IfcType& brep_type, BoolOp op,
                                                      const core::DecodedEntity& operand,
                                                      Mesh outer, core::EntityDecoder& decoder,
                                                      tessellation::TessellationQuality quality) {
    // With no second attribute, no void list or an empty one, the outer mesh passes through
    // unmarked. The B-rep type is checked only after this, so an unsupported type matters only
    // when there are voids to cut.
    if (operand.attribute_count() < 2 || outer.positions.empty()) return {std::move(outer), false};
    const auto* voids = operand.get(1)->unwrapped().get_if<core::AttributeValue::List>();
    if (voids == nullptr || voids->empty()) return {std::move(outer), false};
    bool advanced = false;
    if (brep_type.variant() == core::IfcType::IfcAdvancedBrep)
        advanced = true;
    else if (brep_type.variant() != core::IfcType::IfcFacetedBrep)
        return void_failure(recorder, op, operand.ifc_type, "no shell processor");
    // Removal is all or nothing. If the second of three voids does not mesh, the first is
    // discarded along with the outer mesh and the operand fails, rather than going on with some
    // cavities filled in.
    ReadyVoids ready;
    for (const core::AttributeValue& element : *voids) {
        const auto* ref = element.unwrapped().get_if<core::AttributeValue::EntityRef>();
        if (ref == nullptr)
            return void_failure(recorder, op, operand.ifc_type, "void is not a shell reference");
        Mesh shell = void_shell_mesh(ref->id, advanced, decoder, quality);
        if (shell.positions.empty())
            return void_failure(recorder, op, operand.ifc_type, "void shell did not mesh");
        ready.voids.push_back(std::move(shell));
    }
    return ready.subtract(std::move(outer), recorder, op, operand.ifc_type,
                          decoder.length_unit_scale());
}

OperandResult ReadyVoids::subtract(Mesh outer, router::processor::BooleanRecorder& recorder,
                                   BoolOp op, const core::IfcType& operand_type,
                                   double unit_scale) const {
    csg::ClippingProcessor clipper = step_clipper(unit_scale);
    csg::SubtractOutcome outcome = clipper.subtract_mesh_many_inner(outer, voids, false);
    // Voids that miss the outer shell or change nothing are a normal outcome and keep it as it is.
    // Other rejections fail the operand, with the reject name in the record.
    if (const auto* rejected = std::get_if<csg::Rejected>(&outcome)) {
        if (rejected->reason == csg::GroupReject::NoOverlap ||
            rejected->reason == csg::GroupReject::Unchanged)
            return {std::move(outer), false};
        return void_failure(
            recorder, op, operand_type,
            fmt::format("subtract rejected ({})", csg::group_reject_name(rejected->reason)));
    }
    // Rejected has been ruled out, so an outcome that is not Changed must be Remeshed and the
    // std::get cannot throw.
    Mesh mesh = std::holds_alternative<csg::Changed>(outcome)
                    ? std::move(std::get<csg::Changed>(outcome).mesh)
                    : std::move(std::get<csg::Remeshed>(outcome).mesh);
    // An empty result is turned into a recorded failure, because passing it on unmarked would look
    // like an operand that was empty from the start.
    if (mesh.positions.empty())
        return void_failure(recorder, op, operand_type, "voids engulf the outer shell");
    move_failures(clipper, recorder);
    return {std::move(mesh), false};
}

} // namespace tessik::geometry::processors
