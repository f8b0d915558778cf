#include "tessik/geometry/program/boolean.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tessik/geometry/processors/boolean.hpp"
#include "tessik/geometry/processors/csg_primitive.hpp"
#include "tessik/geometry/shared_schema.hpp"
#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::program::boolean {

namespace {

using V = core::IfcType::Variant;

// The frames the sourcing step can meet so far; the operand walk, operator application and
// numerical kinds join them with the exact booleans.
struct Enter {
    core::DecodedEntity entity;
    std::uint32_t depth = 0;
};
struct EnterCsg {
    core::DecodedEntity entity;
    std::uint32_t depth = 0;
    bool enter_path = false;
};
using Frame = std::variant<Enter, EnterCsg>;

// A mesh and whether it is an empty substitute for an operand that failed and was recorded.
struct Value {
    Mesh mesh;
    bool failed = false;
};

Error out_of_order() {
    return Error::geometry("Boolean continuation step requested out of order");
}

bool is_boolean_node(const core::DecodedEntity& e) {
    const V v = e.ifc_type.variant();
    return v == V::IfcBooleanResult || v == V::IfcBooleanClippingResult;
}
bool is_csg_solid(const core::DecodedEntity& e) {
    return e.ifc_type.variant() == V::IfcCsgSolid;
}

} // namespace

struct BooleanMachine::Impl {
    explicit Impl(const core::DecodedEntity& entity) : root(entity) {}
    core::DecodedEntity root;
    std::optional<Value> value;
    std::vector<Frame> frames;
    // Boolean and CSG nodes whose evaluation is in progress.
    std::unordered_set<std::uint32_t> path;
    std::uint32_t visits = 0;
    tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;
};

BooleanMachine::BooleanMachine(const core::DecodedEntity& entity,
                               tessellation::TessellationQuality quality)
    : impl_(std::make_unique<Impl>(entity)) {
    impl_->quality = quality;
    if (is_csg_solid(entity))
        impl_->frames.emplace_back(EnterCsg{entity, 0, false});
    else
        impl_->frames.emplace_back(Enter{entity, 0});
}
BooleanMachine::BooleanMachine(BooleanMachine&&) noexcept = default;

Result<std::optional<Mesh>> BooleanMachine::step(router::processor::GeometryProcessor& processor,
                                                 core::EntityDecoder& decoder,
                                                 const core::IfcSchema& schema) {
    TESSIK_STAND_IN("program::boolean::BooleanMachine::step");
    Result<Mesh> mesh = processor.process(impl_->root, decoder, schema, impl_->quality);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    return std::optional<Mesh>(std::move(*mesh));
}
BooleanMachine& BooleanMachine::operator=(BooleanMachine&&) noexcept = default;
BooleanMachine::~BooleanMachine() = default;

NextStep BooleanMachine::next_step() const {
    // None of the frames above is a numerical kind.
    return impl_->frames.empty() ? NextStep::Finished : NextStep::Source;
}
std::size_t BooleanMachine::frame_count() const {
    return impl_->frames.size();
}
std::uint32_t BooleanMachine::visits() const {
    return impl_->visits;
}
tessellation::TessellationQuality BooleanMachine::quality() const {
    return impl_->quality;
}
std::optional<std::size_t> BooleanMachine::failure_mark() const {
    // Only batch frames carry a mark, and none is formed yet.
    return std::nullopt;
}

namespace {

// The whole tree at once, as the sourcing step evaluates it until the exact booleans exist.
class StandInTree {
public:
    StandInTree(BooleanMachine::Impl& m, BooleanRecorder& recorder, core::EntityDecoder& decoder)
        : m_(m), recorder_(recorder), decoder_(decoder) {}

    Result<Value> csg(const core::DecodedEntity& solid, std::uint32_t depth, bool enter_path) {
        if (enter_path) {
            if (auto entered = this->enter_path(solid.id); !entered) return unexpected(entered);
        }
        auto root = tree_root(solid);
        if (!root) return std::unexpected(root.error());
        Result<Value> out =
            is_boolean_node(*root) ? boolean(*root, depth) : leaf(*root, BoolOp::UNKNOWN);
        if (enter_path) m_.path.erase(solid.id);
        return out;
    }

    Result<Value> boolean(const core::DecodedEntity& node, std::uint32_t depth) {
        const std::string at = "#" + std::to_string(node.id);
        if (m_.path.size() >= MAX_ACTIVE_PATH)
            return std::unexpected(Error::geometry("Boolean/CSG operand chain exceeds " +
                                                   std::to_string(MAX_ACTIVE_PATH) +
                                                   " nested nodes at " + at));
        if (m_.visits >= MAX_VISITS) {
            recorder_.record_failure(BoolOp::UNKNOWN, BoolFailureKind::OperandBudgetExhausted);
            return std::unexpected(Error::geometry("Boolean/CSG operand walk exceeds " +
                                                   std::to_string(MAX_VISITS) + " node visits at " +
                                                   at));
        }
        ++m_.visits;
        if (auto entered = enter_path(node.id); !entered) return unexpected(entered);
        if (depth > MAX_DEPTH)
            return std::unexpected(Error::geometry("Boolean nesting depth " +
                                                   std::to_string(depth) + " exceeds limit " +
                                                   std::to_string(MAX_DEPTH)));
        Result<Value> out = chain(node, depth);
        m_.path.erase(node.id);
        return out;
    }

private:
    static Result<Value> unexpected(const Result<void>& failed) {
        return std::unexpected(failed.error());
    }

    Result<void> enter_path(std::uint32_t id) {
        if (!m_.path.insert(id).second)
            return std::unexpected(
                Error::geometry("Cyclic boolean/CSG operand reference at #" + std::to_string(id)));
        return {};
    }

    // A boolean root is walked here; a block or sphere root is meshed as a leaf by its own
    // processor, which is what the solid's mesh then is.
    Result<core::DecodedEntity> tree_root(const core::DecodedEntity& solid) {
        return csg_primitive::resolve_tree_root(solid, decoder_);
    }

    // The FirstOperand chain from `node` down to its bottom operand, then the pending nodes
    // applied from the innermost outwards.
    Result<Value> chain(const core::DecodedEntity& node, std::uint32_t depth) {
        std::vector<core::DecodedEntity> pending;
        std::unordered_set<std::uint32_t> walked;
        core::DecodedEntity current = node;
        while (true) {
            if (!walked.insert(current.id).second)
                return std::unexpected(Error::geometry("cyclic boolean FirstOperand chain at #" +
                                                       std::to_string(current.id)));
            if (!is_boolean_node(current)) break;
            if (current.attribute_count() < 2)
                return std::unexpected(Error::geometry("BooleanResult missing FirstOperand"));
            const core::AttributeValue& first = *current.get(1);
            if (!first.unwrapped().is<core::AttributeValue::EntityRef>())
                return std::unexpected(Error::geometry("Failed to resolve FirstOperand"));
            auto next = decoder_.resolve_ref(first);
            if (!next) return std::unexpected(Error(next.error()));
            if (!*next) return std::unexpected(Error::geometry("Failed to resolve FirstOperand"));
            pending.push_back(std::move(current));
            current = std::move(**next);
        }
        // The bottom operand belongs to the innermost step: its records carry that operator.
        const BoolOp bottom_op =
            pending.empty() ? BoolOp::UNKNOWN
                            : operand::boolean_operator(pending.back()).value_or(BoolOp::UNKNOWN);
        Result<Value> value = operand(current, depth, bottom_op);
        if (!value) return value;
        // Two or more results stacked on one first operand: an accept-gate refusal of a prism
        // keeps the host rather than clipping it by the unbounded plane.
        const bool nested = pending.size() >= 2;
        while (!pending.empty()) {
            if (auto applied = apply(pending.back(), *value, depth, nested); !applied)
                return unexpected(applied);
            pending.pop_back();
        }
        return value;
    }

    // The value of one operand: a nested boolean or CSG node, or a leaf.
    Result<Value> operand(const core::DecodedEntity& e, std::uint32_t depth, BoolOp op) {
        if (is_csg_solid(e)) return csg(e, 0, true);
        if (is_boolean_node(e)) return boolean(e, depth + 1);
        return leaf(e, op);
    }

    Result<Value> leaf(const core::DecodedEntity& e, BoolOp op) {
        std::shared_ptr<router::processor::GeometryProcessor> processor;
        if (e.ifc_type.variant() != V::IfcSurfaceOfLinearExtrusion)
            processor = router::processor::builtin_processor(e.ifc_type, shared_schema());
        if (!processor) {
            recorder_.record_failure(
                op, BoolFailureReason::unsupported_operand(std::string(e.ifc_type.name())));
            return Value{Mesh{}, true};
        }
        auto mesh = processor->process(e, decoder_, shared_schema(), m_.quality);
        if (!mesh) return std::unexpected(mesh.error());
        // The B-rep processors mesh the outer shell only; the voids come out here.
        const V v = e.ifc_type.variant();
        if (v == V::IfcFacetedBrepWithVoids || v == V::IfcAdvancedBrepWithVoids) {
            const core::IfcType brep(v == V::IfcFacetedBrepWithVoids ? V::IfcFacetedBrep
                                                                     : V::IfcAdvancedBrep);
            auto out = processors::BooleanClippingProcessor::without_voids(
                recorder_, brep, op, e, std::move(*mesh), decoder_, m_.quality);
            return Value{std::move(out.mesh), out.failed};
        }
        return Value{std::move(*mesh), false};
    }

    static bool is_half_space(const core::DecodedEntity& e) {
        const V v = e.ifc_type.variant();
        return v == V::IfcHalfSpaceSolid || v == V::IfcBoxedHalfSpace ||
               v == V::IfcPolygonalBoundedHalfSpace;
    }

    // One pending node applied to the value of its first operand.
    Result<void> apply(const core::DecodedEntity& node, Value& value, std::uint32_t depth,
                       bool nested) {
        const auto op = operand::boolean_operator(node);
        if (!op) {
            recorder_.record_failure(BoolOp::UNKNOWN,
                                     BoolFailureReason::unknown_boolean_operator(op.error()));
            return {};
        }
        // Nothing is left to cut or to intersect with.
        if (value.mesh.positions.empty() &&
            (*op == BoolOp::DIFFERENCE || *op == BoolOp::INTERSECTION))
            return {};
        std::optional<core::DecodedEntity> second;
        if (node.attribute_count() >= 3 &&
            node.get(2)->unwrapped().is<core::AttributeValue::EntityRef>()) {
            auto resolved = decoder_.resolve_ref(*node.get(2));
            if (resolved && *resolved) second = std::move(**resolved);
        }
        if (!second) {
            recorder_.record_failure(*op, BoolFailureKind::EmptyOperand);
            if (*op == BoolOp::INTERSECTION) value = Value{Mesh{}, true};
            return {};
        }
        if (*op == BoolOp::DIFFERENCE && is_half_space(*second)) {
            if (second->ifc_type.variant() == V::IfcPolygonalBoundedHalfSpace)
                return bounded_half_space(*second, value, nested);
            return half_space(*second, value);
        }
        Result<Value> b = operand(*second, depth, *op);
        if (!b) return std::unexpected(b.error());
        const processors::SolidBooleanPlan plan{decoder_.length_unit_scale(), m_.quality, *op,
                                                recorder_.skip_small_cuts()};
        auto out = plan.evaluate(recorder_, std::move(value.mesh), std::move(b->mesh), b->failed);
        if (!out) return std::unexpected(out.error());
        value = Value{std::move(out->mesh), out->failed};
        return {};
    }

    // The host clipped by the operand's plane, kept whole when the clip emptied it along its box.
    Result<void> clip_by_plane(const processors::HalfSpacePlan& plane, Value& value) {
        auto clipped = plane.clip(value.mesh);
        if (!clipped) return std::unexpected(clipped.error());
        value.mesh = processors::BooleanClippingProcessor::guard_against_full_host_removal(
            recorder_, std::move(value.mesh), std::move(*clipped), plane.point, plane.normal);
        return {};
    }

    Result<void> half_space(const core::DecodedEntity& operand, Value& value) {
        const auto plane = processors::BooleanClippingProcessor::half_space_plane_or_record(
            recorder_, operand, decoder_);
        if (!plane) return {};
        return clip_by_plane(*plane, value);
    }

    // A prism that cannot be built leaves the host uncut: its unbounded plane would also cut the
    // host outside the boundary.
    Result<void> prism_not_built(const Error& error) {
        if (error.is_stop()) return std::unexpected(error);
        recorder_.record_failure(
            BoolOp::DIFFERENCE,
            BoolFailureReason::kernel_error("IfcPolygonalBoundedHalfSpace prism not built (" +
                                            error.message() + "); host left uncut"));
        return {};
    }

    Result<void> bounded_half_space(const core::DecodedEntity& operand, Value& value, bool nested) {
        using processors::BooleanClippingProcessor;
        const auto plane =
            BooleanClippingProcessor::half_space_plane_or_record(recorder_, operand, decoder_);
        if (!plane) return {};
        if (polygonal_prism::host_stays_on_kept_side(value.mesh, plane->point, plane->normal,
                                                     plane->agreement))
            return {};
        auto prism_plan =
            processors::BoundedPrismPlan::lower(recorder_, operand, decoder_, m_.quality);
        if (!prism_plan) return prism_not_built(prism_plan.error());
        if (!*prism_plan) return {};
        auto prism = (*prism_plan)->build_mesh(value.mesh, *plane);
        if (!prism) return prism_not_built(prism.error());
        csg::ClippingProcessor clipper = processors::step_clipper(decoder_.length_unit_scale());
        auto cut = BooleanClippingProcessor::subtract_checked(clipper, value.mesh, *prism);
        const bool gate_rejected = clipper.has_accept_gate_rejection_since(0);
        processors::move_failures(clipper, recorder_);
        if (cut) {
            value.mesh = BooleanClippingProcessor::guard_against_full_host_removal(
                recorder_, std::move(value.mesh), std::move(*cut), plane->point, plane->normal);
            return {};
        }
        if (gate_rejected && nested) return {};
        recorder_.record_failure(BoolOp::DIFFERENCE,
                                 BoolFailureKind::PolygonalBoundedHalfSpaceFallback);
        return clip_by_plane(*plane, value);
    }

    BooleanMachine::Impl& m_;
    BooleanRecorder& recorder_;
    core::EntityDecoder& decoder_;
};

} // namespace

Result<void> source(BooleanMachine& machine, BooleanRecorder& recorder,
                    core::EntityDecoder& decoder) {
    TESSIK_STAND_IN("program::boolean::source");
    BooleanMachine::Impl& m = machine.impl();
    if (m.frames.empty()) return std::unexpected(out_of_order());
    Frame top = std::move(m.frames.back());
    m.frames.pop_back();
    StandInTree tree(m, recorder, decoder);
    Result<Value> value = std::visit(
        [&](auto& frame) -> Result<Value> {
            if constexpr (std::is_same_v<std::decay_t<decltype(frame)>, EnterCsg>)
                return tree.csg(frame.entity, frame.depth, frame.enter_path);
            else
                return tree.boolean(frame.entity, frame.depth);
        },
        top);
    if (!value) return std::unexpected(value.error());
    m.value = std::move(*value);
    return {};
}

Result<void> numerical(BooleanMachine& machine, BooleanRecorder&) {
    BooleanMachine::Impl& m = machine.impl();
    // Every frame kind held so far needs the sourcing step.
    if (!m.frames.empty()) m.frames.pop_back();
    return std::unexpected(out_of_order());
}

Result<Mesh> finish(BooleanMachine& machine) {
    BooleanMachine::Impl& m = machine.impl();
    if (!m.frames.empty()) return std::unexpected(out_of_order());
    std::optional<Value> value = std::exchange(m.value, std::nullopt);
    if (!value)
        return std::unexpected(Error::geometry("Boolean continuation completed without a value"));
    return std::move(value->mesh);
}

Result<Mesh> drain(BooleanMachine&& machine, BooleanRecorder& recorder,
                   core::EntityDecoder& decoder) {
    BooleanMachine owned = std::move(machine);
    while (owned.next_step() != NextStep::Finished) {
        const Result<void> step = owned.next_step() == NextStep::Numerical
                                      ? numerical(owned, recorder)
                                      : source(owned, recorder, decoder);
        if (!step) {
            if (step.error().is_stop()) {
                if (const auto mark = owned.failure_mark()) {
                    auto list = recorder.failure_list().borrow();
                    if (list->size() > *mark)
                        list->erase(list->begin() + static_cast<std::ptrdiff_t>(*mark),
                                    list->end());
                }
            }
            return std::unexpected(step.error());
        }
    }
    return finish(owned);
}

} // namespace tessik::geometry::program::boolean
