// Frame machine for boolean evaluation.
//
// `frames.back()` is the top. A handler pops its frame, does one unit of work, and leaves its
// result by pushing frames, setting the value slot, or both. Frames below wait for that value:
// `AwaitLeaf` for the bottom of a FirstOperand chain, `AwaitBase` for a batch's base, `AwaitSecond`
// for a SecondOperand. `Steps` holds one chain's accumulated mesh and its remaining nodes,
// innermost last; `applied` returns a new accumulated mesh to it. Control frames (entering,
// leaving, waiting) run immediately after the step that uncovers them, so every step ends with
// either a geometry frame on top or an empty stack.
#include "program/boolean.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/mesh_bridge/nary_union.hpp"
#include "mesh_check/volume.hpp"
#include "processors/boolean.hpp"
#include "processors/csg_primitive.hpp"
#include "shared_schema.hpp"

namespace tessik::geometry::program::boolean {

namespace {

using V = core::IfcType::Variant;
using processors::BooleanClippingProcessor;
using processors::BoundedPrismPlan;
using processors::HalfSpacePlan;

// A mesh and whether it is an empty substitute for an operand that failed and was recorded.
struct Value {
    Mesh mesh;
    bool failed = false;
};

// The ids one FirstOperand descent has passed. Keyed per process so that ids chosen by a file
// cannot steer every walk into the same buckets.
struct KeyedIdHash {
    std::size_t operator()(std::uint32_t id) const noexcept {
        static const std::uint64_t key = [] {
            const auto now = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            static const int anchor = 0;
            return now ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
        }();
        std::uint64_t z = id ^ key;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }
};
using OperandPath = std::unordered_set<std::uint32_t, KeyedIdHash>;

// A descent along FirstOperand links.
struct Walk {
    // The boolean nodes already passed, outermost first.
    std::vector<core::DecodedEntity> chain;
    core::DecodedEntity current;
    OperandPath path;
    std::uint32_t depth = 0;
};

// The pending operators of one FirstOperand chain, applied innermost first.
struct Steps {
    Mesh mesh;
    // Consumed from the end.
    std::vector<core::DecodedEntity> pending;
    std::uint32_t depth = 0;
    // The chain held exactly one node when the steps were made.
    bool single = false;
    // An operand failed and its failure is already recorded: the accumulated mesh is empty for that
    // reason, not because the result is empty.
    bool failed = false;
};

// A chain of polygonal bounded half-spaces subtracted from one host in one operation.
struct BatchState {
    // Resumed node by node when the batch is abandoned.
    Walk walk;
    Mesh host;
    // The recorder's failure count when the chain was collected.
    std::size_t mark = 0;
    double unit_scale = 1.0;
    // Innermost first.
    std::vector<core::DecodedEntity> cutters;
    // The prisms built so far; the next cutter to lower is at index `meshes.size()`.
    std::vector<Mesh> meshes;
};

namespace frame {
struct Enter {
    core::DecodedEntity entity;
    std::uint32_t depth = 0;
};
struct EnterCsg {
    core::DecodedEntity entity;
    std::uint32_t depth = 0;
    bool enter_path = false;
};
struct Operand {
    core::DecodedEntity entity;
    std::uint32_t depth = 0;
    // The operation the operand takes part in; UNKNOWN at the bottom of a chain.
    BoolOp op = BoolOp::UNKNOWN;
};
struct Leave {
    std::uint32_t id = 0;
};
struct WalkOn {
    Walk walk;
};
struct AwaitLeaf {
    Walk walk;
};
struct AwaitBase {
    Walk walk;
    std::vector<core::DecodedEntity> cutters;
    std::size_t mark = 0;
};
struct Apply {
    Steps steps;
};
struct AwaitSecond {
    Steps steps;
    Mesh first;
    BoolOp op = BoolOp::UNKNOWN;
};
struct Solid {
    processors::SolidBooleanPlan plan;
    Steps steps;
    Value second;
    Mesh first;
};
struct HalfSpace {
    Steps steps;
    Mesh host;
    HalfSpacePlan plane;
};
// A host and the polygonal bounded half-space that may cut it, first checked for a side, then
// lowered to a prism.
struct PolygonalCut {
    core::DecodedEntity entity;
    Steps steps;
    Mesh host;
    HalfSpacePlan plane;
};
struct BoundedHalfSpace : PolygonalCut {};
struct LowerPrism : PolygonalCut {};
struct PrismCut {
    Steps steps;
    Mesh host;
    BoundedPrismPlan plan;
    HalfSpacePlan plane;
    double unit_scale = 1.0;
};
struct Batch {
    BatchState batch;
};
struct BatchPrism {
    BatchState batch;
    BoundedPrismPlan plan;
    HalfSpacePlan plane;
};
struct BatchReady {
    BatchState batch;
};
struct Deferred {
    Walk walk;
};
} // namespace frame

// In the order of FrameKind.
using Frame =
    std::variant<frame::Enter, frame::EnterCsg, frame::Operand, frame::Leave, frame::WalkOn,
                 frame::AwaitLeaf, frame::AwaitBase, frame::Apply, frame::AwaitSecond, frame::Solid,
                 frame::HalfSpace, frame::BoundedHalfSpace, frame::LowerPrism, frame::PrismCut,
                 frame::Batch, frame::BatchPrism, frame::BatchReady, frame::Deferred>;
static_assert(std::variant_size_v<Frame> == static_cast<std::size_t>(FrameKind::Deferred) + 1);

FrameKind kind_of(const Frame& f) {
    return static_cast<FrameKind>(f.index());
}

bool is_boolean_node(const core::DecodedEntity& e) {
    const V v = e.ifc_type.variant();
    return v == V::IfcBooleanResult || v == V::IfcBooleanClippingResult;
}
bool is_csg_solid(const core::DecodedEntity& e) {
    return e.ifc_type.variant() == V::IfcCsgSolid;
}
bool is_half_space(const core::DecodedEntity& e) {
    const V v = e.ifc_type.variant();
    return v == V::IfcHalfSpaceSolid || v == V::IfcBoxedHalfSpace ||
           v == V::IfcPolygonalBoundedHalfSpace;
}

bool is_numerical(FrameKind k) {
    switch (k) {
    case FrameKind::Solid:
    case FrameKind::HalfSpace:
    case FrameKind::BoundedHalfSpace:
    case FrameKind::PrismCut:
    case FrameKind::BatchPrism:
    case FrameKind::BatchReady:
        return true;
    default:
        return false;
    }
}

// Frames that do no geometry and run immediately after the step that exposes them.
bool is_control(const Frame& f) {
    switch (kind_of(f)) {
    case FrameKind::Enter:
    case FrameKind::Leave:
    case FrameKind::AwaitLeaf:
    case FrameKind::AwaitBase:
        return true;
    case FrameKind::Operand: {
        const core::DecodedEntity& e = std::get<frame::Operand>(f).entity;
        return is_boolean_node(e) || is_csg_solid(e);
    }
    default:
        return false;
    }
}

Error out_of_order() {
    return Error::geometry("Boolean continuation step requested out of order");
}
Error without_value() {
    return Error::geometry("Boolean continuation completed without a value");
}

// Takes the value a finished operand left, or fails when none is there.
Result<Value> take_value(std::optional<Value>& slot) {
    std::optional<Value> v = std::exchange(slot, std::nullopt);
    if (!v) return std::unexpected(without_value());
    return std::move(*v);
}

// The entity an attribute refers to; none when it is missing, not a reference, resolves to
// nothing or fails to decode.
std::optional<core::DecodedEntity> referenced(const core::DecodedEntity& e, std::size_t index,
                                              core::EntityDecoder& decoder) {
    const core::AttributeValue* value = e.get(index);
    if (value == nullptr || !value->unwrapped().is<core::AttributeValue::EntityRef>())
        return std::nullopt;
    auto resolved = decoder.resolve_ref(*value);
    if (!resolved || !*resolved) return std::nullopt;
    return std::move(**resolved);
}

// The f32 box of a mesh widened to f64; a mesh without positions is the point at the origin.
struct Box {
    std::array<double, 3> lo{};
    std::array<double, 3> hi{};
};
Box box_of(const Mesh& mesh) {
    if (mesh.positions.size() < 3) return {};
    const Bounds3f b = mesh.bounds();
    return {{b.first[0], b.first[1], b.first[2]}, {b.second[0], b.second[1], b.second[2]}};
}

// A boundary whose prism cannot be built leaves the host uncut: the unbounded plane in its place
// would also cut the host outside the boundary. The cut is dropped, so it is recorded as an
// operand that could not be used, never as a kept result.
void record_prism_not_built(BooleanRecorder& recorder, const Error& error) {
    recorder.record_failure(
        BoolOp::DIFFERENCE,
        BoolFailureReason::unsupported_operand("IfcPolygonalBoundedHalfSpace prism not built (" +
                                               error.message() + "); host left uncut"));
}

} // namespace

struct BooleanMachine::Impl {
    std::optional<Value> value;
    std::vector<Frame> frames;
    // Boolean and CSG nodes whose evaluation is in progress.
    std::unordered_set<std::uint32_t> path;
    std::uint32_t visits = 0;
    tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;

    void push(Frame f) { frames.push_back(std::move(f)); }
    Frame pop() {
        Frame f = std::move(frames.back());
        frames.pop_back();
        return f;
    }
};

BooleanMachine::BooleanMachine(const core::DecodedEntity& entity,
                               tessellation::TessellationQuality quality)
    : impl_(std::make_unique<Impl>()) {
    impl_->quality = quality;
    if (is_csg_solid(entity))
        impl_->push(frame::EnterCsg{entity, 0, false});
    else
        impl_->push(frame::Enter{entity, 0});
}
BooleanMachine::BooleanMachine(BooleanMachine&&) noexcept = default;
BooleanMachine& BooleanMachine::operator=(BooleanMachine&&) noexcept = default;
BooleanMachine::~BooleanMachine() = default;

NextStep BooleanMachine::next_step() const {
    if (impl_->frames.empty()) return NextStep::Finished;
    return is_numerical(kind_of(impl_->frames.back())) ? NextStep::Numerical : NextStep::Source;
}
std::size_t BooleanMachine::frame_count() const {
    return impl_->frames.size();
}
std::optional<FrameKind> BooleanMachine::top_kind() const {
    if (impl_->frames.empty()) return std::nullopt;
    return kind_of(impl_->frames.back());
}
bool BooleanMachine::holds(FrameKind kind) const {
    return std::any_of(impl_->frames.begin(), impl_->frames.end(),
                       [kind](const Frame& f) { return kind_of(f) == kind; });
}
std::uint32_t BooleanMachine::visits() const {
    return impl_->visits;
}
tessellation::TessellationQuality BooleanMachine::quality() const {
    return impl_->quality;
}
std::optional<std::size_t> BooleanMachine::failure_mark() const {
    // The frames of a pending batch: its base awaited, then the batch itself in every stage.
    const auto mark_of = [](const auto& fr) -> std::optional<std::size_t> {
        if constexpr (requires { fr.mark; })
            return fr.mark;
        else if constexpr (requires { fr.batch.mark; })
            return fr.batch.mark;
        else
            return std::nullopt;
    };
    for (const Frame& f : impl_->frames)
        if (const auto mark = std::visit(mark_of, f)) return mark;
    return std::nullopt;
}

namespace {

using Impl = BooleanMachine::Impl;

// The accumulated mesh of the steps replaced; the chain goes on with its next node.
void applied(Impl& m, Steps&& steps, Value&& result) {
    if (!result.mesh.positions.empty())
        steps.failed = false;
    else
        steps.failed = steps.failed || result.failed;
    steps.mesh = std::move(result.mesh);
    m.push(frame::Apply{std::move(steps)});
}
void applied(Impl& m, Steps&& steps, Mesh&& mesh) {
    applied(m, std::move(steps), Value{std::move(mesh), false});
}

Result<void> enter_path(Impl& m, std::uint32_t id) {
    if (!m.path.insert(id).second)
        return std::unexpected(
            Error::geometry("Cyclic boolean/CSG operand reference at #" + std::to_string(id)));
    m.push(frame::Leave{id});
    return {};
}

Result<void> control(Impl& m, Frame&& f, BooleanRecorder& recorder) {
    if (auto* enter = std::get_if<frame::Enter>(&f)) {
        const std::uint32_t id = enter->entity.id;
        const std::string at = " at #" + std::to_string(id);
        if (m.path.size() >= MAX_ACTIVE_PATH)
            return std::unexpected(Error::geometry("Boolean/CSG operand chain exceeds " +
                                                   std::to_string(MAX_ACTIVE_PATH) +
                                                   " nested nodes" + at));
        if (m.visits >= MAX_VISITS) {
            recorder.record_failure(BoolOp::UNKNOWN, BoolFailureKind::OperandBudgetExhausted);
            return std::unexpected(Error::geometry("Boolean/CSG operand walk exceeds " +
                                                   std::to_string(MAX_VISITS) + " node visits" +
                                                   at));
        }
        ++m.visits;
        if (auto entered = enter_path(m, id); !entered) return entered;
        if (enter->depth > MAX_DEPTH)
            return std::unexpected(Error::geometry("Boolean nesting depth " +
                                                   std::to_string(enter->depth) +
                                                   " exceeds limit " + std::to_string(MAX_DEPTH)));
        m.push(frame::WalkOn{Walk{{}, std::move(enter->entity), {}, enter->depth}});
        return {};
    }
    if (auto* operand = std::get_if<frame::Operand>(&f)) {
        // A nested CSG solid restarts the depth count at 0. FirstOperand links never come through
        // here, so the depth only grows with SecondOperands and batch bases.
        if (is_csg_solid(operand->entity))
            m.push(frame::EnterCsg{std::move(operand->entity), 0, true});
        else if (is_boolean_node(operand->entity))
            m.push(frame::Enter{std::move(operand->entity), operand->depth + 1});
        else
            return std::unexpected(out_of_order());
        return {};
    }
    if (auto* leave = std::get_if<frame::Leave>(&f)) {
        m.path.erase(leave->id);
        return {};
    }
    if (auto* leaf = std::get_if<frame::AwaitLeaf>(&f)) {
        auto v = take_value(m.value);
        if (!v) return std::unexpected(std::move(v.error()));
        const bool single = leaf->walk.chain.size() == 1;
        m.push(frame::Apply{Steps{std::move(v->mesh), std::move(leaf->walk.chain), leaf->walk.depth,
                                  single, v->failed}});
        return {};
    }
    if (auto* base = std::get_if<frame::AwaitBase>(&f)) {
        auto v = take_value(m.value);
        if (!v) return std::unexpected(std::move(v.error()));
        if (v->mesh.positions.empty()) {
            // Nothing to cut: the pending chain sees the empty host.
            m.push(frame::Apply{Steps{std::move(v->mesh), std::move(base->walk.chain),
                                      base->walk.depth, false, v->failed}});
            return {};
        }
        BatchState batch{std::move(base->walk),
                         std::move(v->mesh),
                         base->mark,
                         1.0,
                         std::move(base->cutters),
                         {}};
        batch.meshes.reserve(batch.cutters.size());
        m.push(frame::Batch{std::move(batch)});
        return {};
    }
    return std::unexpected(out_of_order());
}

// Runs the control frames a step exposed, stopping at the first geometry frame.
Result<void> settle(Impl& m, BooleanRecorder& recorder) {
    while (!m.frames.empty() && is_control(m.frames.back())) {
        if (auto done = control(m, m.pop(), recorder); !done) return done;
    }
    return {};
}

// The sourcing handlers.
class Sourcing {
public:
    Sourcing(Impl& m, BooleanRecorder& recorder, core::EntityDecoder& decoder)
        : m_(m), recorder_(recorder), decoder_(decoder) {}

    Result<void> run(Frame&& f) {
        if (is_control(f)) return control(m_, std::move(f), recorder_);
        return std::visit([&](auto& fr) { return handle(fr); }, f);
    }

private:
    template <class F>
    Result<void> handle(F&) {
        return std::unexpected(out_of_order());
    }

    Result<void> handle(frame::WalkOn& f) {
        Walk& walk = f.walk;
        if (!walk.path.insert(walk.current.id).second)
            return std::unexpected(Error::geometry("cyclic boolean FirstOperand chain at #" +
                                                   std::to_string(walk.current.id)));
        if (!is_boolean_node(walk.current)) {
            core::DecodedEntity bottom = walk.current;
            const std::uint32_t depth = walk.depth;
            m_.push(frame::AwaitLeaf{std::move(walk)});
            m_.push(frame::Operand{std::move(bottom), depth, BoolOp::UNKNOWN});
            return {};
        }
        // A node that is not a difference forms no batch, and the walk goes on from it.
        return collect_batch(std::move(walk));
    }

    // A DIFFERENCE chain whose SecondOperands are polygonal bounded half-spaces, from the walk's
    // current node down; two or more of them are cut from their base at once.
    Result<void> collect_batch(Walk&& walk) {
        std::vector<core::DecodedEntity> cutters;
        OperandPath seen;
        core::DecodedEntity node = walk.current;
        while (true) {
            if (!seen.insert(node.id).second || !is_boolean_node(node)) break;
            const auto op = operand::boolean_operator(node);
            if (!op || *op != BoolOp::DIFFERENCE) break;
            auto second = referenced(node, 2, decoder_);
            if (!second || second->ifc_type.variant() != V::IfcPolygonalBoundedHalfSpace) break;
            cutters.push_back(std::move(*second));
            auto first = referenced(node, 1, decoder_);
            if (!first) break;
            node = std::move(*first);
        }
        if (cutters.size() < 2) return next_first(std::move(walk));
        std::reverse(cutters.begin(), cutters.end());
        const std::size_t mark = recorder_.failure_mark();
        const std::uint32_t depth = walk.depth;
        m_.push(frame::AwaitBase{std::move(walk), std::move(cutters), mark});
        m_.push(frame::Operand{std::move(node), depth, BoolOp::UNKNOWN});
        return {};
    }

    Result<void> next_first(Walk&& walk) {
        if (walk.current.attribute_count() < 2)
            return std::unexpected(Error::geometry("BooleanResult missing FirstOperand"));
        const core::AttributeValue& first = *walk.current.get(1);
        if (!first.unwrapped().is<core::AttributeValue::EntityRef>())
            return std::unexpected(Error::geometry("Failed to resolve FirstOperand"));
        auto next = decoder_.resolve_ref(first);
        if (!next) return std::unexpected(Error(next.error()));
        if (!*next) return std::unexpected(Error::geometry("Failed to resolve FirstOperand"));
        walk.chain.push_back(std::exchange(walk.current, std::move(**next)));
        m_.push(frame::WalkOn{std::move(walk)});
        return {};
    }

    Result<void> handle(frame::Deferred& f) { return next_first(std::move(f.walk)); }

    Result<void> handle(frame::Apply& f) {
        Steps& steps = f.steps;
        if (steps.pending.empty()) {
            m_.value = Value{std::move(steps.mesh), steps.failed};
            return {};
        }
        const core::DecodedEntity node = std::move(steps.pending.back());
        steps.pending.pop_back();
        const auto op = operand::boolean_operator(node);
        if (steps.mesh.positions.empty()) {
            if (op && (*op == BoolOp::DIFFERENCE || *op == BoolOp::INTERSECTION)) {
                // Nothing is left to cut or to intersect with; the SecondOperand is not read.
                m_.push(frame::Apply{std::move(steps)});
                return {};
            }
            if (op && *op == BoolOp::UNION) {
                if (!steps.failed)
                    recorder_.record_failure(BoolOp::UNION, BoolFailureKind::EmptyOperand);
                steps.failed = true;
            }
        }
        Mesh first = std::exchange(steps.mesh, Mesh{});
        if (!op) {
            recorder_.record_failure(BoolOp::UNKNOWN,
                                     BoolFailureReason::unknown_boolean_operator(op.error()));
            applied(m_, std::move(steps), std::move(first));
            return {};
        }
        std::optional<core::DecodedEntity> second;
        if (node.attribute_count() >= 3) second = referenced(node, 2, decoder_);
        if (!second) {
            recorder_.record_failure(*op, BoolFailureKind::EmptyOperand);
            if (*op == BoolOp::INTERSECTION)
                applied(m_, std::move(steps), Value{Mesh{}, true});
            else
                applied(m_, std::move(steps), std::move(first));
            return {};
        }
        if (*op == BoolOp::DIFFERENCE && is_half_space(*second)) {
            auto plane =
                BooleanClippingProcessor::half_space_plane_or_record(recorder_, *second, decoder_);
            if (!plane) {
                applied(m_, std::move(steps), std::move(first));
                return {};
            }
            if (second->ifc_type.variant() == V::IfcPolygonalBoundedHalfSpace)
                m_.push(frame::BoundedHalfSpace{
                    {std::move(*second), std::move(steps), std::move(first), *plane}});
            else
                m_.push(frame::HalfSpace{std::move(steps), std::move(first), *plane});
            return {};
        }
        const std::uint32_t depth = steps.depth;
        m_.push(frame::AwaitSecond{std::move(steps), std::move(first), *op});
        m_.push(frame::Operand{std::move(*second), depth, *op});
        return {};
    }

    Result<void> handle(frame::AwaitSecond& f) {
        auto v = take_value(m_.value);
        if (!v) return std::unexpected(std::move(v.error()));
        const processors::SolidBooleanPlan plan{decoder_.length_unit_scale(), m_.quality, f.op,
                                                recorder_.skip_small_cuts()};
        m_.push(frame::Solid{plan, std::move(f.steps), std::move(*v), std::move(f.first)});
        return {};
    }

    Result<void> unsupported_leaf(const core::DecodedEntity& e, BoolOp op) {
        recorder_.record_failure(
            op, BoolFailureReason::unsupported_operand(std::string(e.ifc_type.name())));
        m_.value = Value{Mesh{}, true};
        return {};
    }

    // A leaf operand, meshed by a fresh built-in processor of its type.
    Result<void> handle(frame::Operand& f) {
        const core::DecodedEntity& e = f.entity;
        const V v = e.ifc_type.variant();
        if (v == V::IfcSurfaceOfLinearExtrusion) return unsupported_leaf(e, f.op);
        const auto processor = router::processor::builtin_processor(e.ifc_type, shared_schema());
        if (!processor) return unsupported_leaf(e, f.op);
        auto mesh = processor->process(e, decoder_, shared_schema(), m_.quality);
        if (!mesh) {
            // An operand that cannot be meshed is an empty operand: only the operation it takes
            // part in is dropped. The bottom of a chain or a batch base has nothing to stand in
            // for it, and a stop is never a geometry failure.
            if (f.op == BoolOp::UNKNOWN || mesh.error().is_stop())
                return std::unexpected(std::move(mesh.error()));
            recorder_.record_failure(f.op, BoolFailureKind::EmptyOperand);
            m_.value = Value{Mesh{}, true};
            return {};
        }
        // The B-rep processors mesh the outer shell only; a SecondOperand's voids come out here.
        if (f.op != BoolOp::UNKNOWN &&
            (v == V::IfcFacetedBrepWithVoids || v == V::IfcAdvancedBrepWithVoids)) {
            const core::IfcType brep(v == V::IfcFacetedBrepWithVoids ? V::IfcFacetedBrep
                                                                     : V::IfcAdvancedBrep);
            auto out = BooleanClippingProcessor::without_voids(
                recorder_, brep, f.op, e, std::move(*mesh), decoder_, m_.quality);
            m_.value = Value{std::move(out.mesh), out.failed};
            return {};
        }
        m_.value = Value{std::move(*mesh), false};
        return {};
    }

    Result<void> handle(frame::EnterCsg& f) {
        if (f.enter_path) {
            if (auto entered = enter_path(m_, f.entity.id); !entered) return entered;
        }
        auto root = csg_primitive::resolve_tree_root(f.entity, decoder_);
        if (!root) return std::unexpected(std::move(root.error()));
        if (is_boolean_node(*root)) {
            m_.push(frame::Enter{std::move(*root), f.depth});
            return {};
        }
        auto mesh = csg_primitive::primitive_root_mesh(*root, decoder_, recorder_, m_.quality);
        if (!mesh) return std::unexpected(std::move(mesh.error()));
        m_.value = Value{std::move(*mesh), false};
        return {};
    }

    Result<void> handle(frame::LowerPrism& f) {
        auto plan = BoundedPrismPlan::lower(recorder_, f.entity, decoder_, m_.quality);
        if (!plan) {
            if (plan.error().is_stop()) return std::unexpected(std::move(plan.error()));
            record_prism_not_built(recorder_, plan.error());
            applied(m_, std::move(f.steps), std::move(f.host));
            return {};
        }
        if (!*plan) {
            // The boundary gives no prism: the host stays as it is.
            applied(m_, std::move(f.steps), std::move(f.host));
            return {};
        }
        m_.push(frame::PrismCut{std::move(f.steps), std::move(f.host), std::move(**plan), f.plane,
                                decoder_.length_unit_scale()});
        return {};
    }

    Result<void> handle(frame::Batch& f) {
        BatchState& batch = f.batch;
        const std::size_t index = batch.meshes.size();
        if (index >= batch.cutters.size()) return std::unexpected(out_of_order());
        const core::DecodedEntity& cutter = batch.cutters[index];
        auto plane = HalfSpacePlan::lower(cutter, decoder_);
        if (!plane) {
            if (plane.error().is_stop()) return std::unexpected(std::move(plane.error()));
            return defer(m_, std::move(batch), recorder_);
        }
        auto plan = BoundedPrismPlan::lower(recorder_, cutter, decoder_, m_.quality);
        if (!plan && plan.error().is_stop()) return std::unexpected(std::move(plan.error()));
        if (!plan || !*plan) return defer(m_, std::move(batch), recorder_);
        batch.unit_scale = decoder_.length_unit_scale();
        m_.push(frame::BatchPrism{std::move(batch), std::move(**plan), *plane});
        return {};
    }

public:
    // Abandons a batch: what it recorded goes, and the walk applies the same nodes one by one.
    static Result<void> defer(Impl& m, BatchState&& batch, BooleanRecorder& recorder) {
        recorder.truncate_failures(batch.mark);
        m.push(frame::Deferred{std::move(batch.walk)});
        return {};
    }

private:
    Impl& m_;
    BooleanRecorder& recorder_;
    core::EntityDecoder& decoder_;
};

// The numerical handlers.
class Numerical {
public:
    Numerical(Impl& m, BooleanRecorder& recorder) : m_(m), recorder_(recorder) {}

    Result<void> run(Frame&& f) {
        return std::visit([&](auto& fr) { return handle(fr); }, f);
    }

private:
    template <class F>
    Result<void> handle(F&) {
        return std::unexpected(out_of_order());
    }

    Result<void> handle(frame::Solid& f) {
        auto out = f.plan.evaluate(recorder_, std::move(f.first), std::move(f.second.mesh),
                                   f.second.failed);
        if (!out) return std::unexpected(std::move(out.error()));
        applied(m_, std::move(f.steps), Value{std::move(out->mesh), out->failed});
        return {};
    }

    // The host clipped by the unbounded plane, kept whole when the clip emptied it along a face.
    Result<Mesh> clip_keeping_host(Mesh&& host, const HalfSpacePlan& plane) {
        auto clipped = plane.clip(host);
        if (!clipped) return std::unexpected(std::move(clipped.error()));
        return BooleanClippingProcessor::guard_against_full_host_removal(
            recorder_, std::move(host), std::move(*clipped), plane.point, plane.normal);
    }

    Result<void> handle(frame::HalfSpace& f) {
        auto chosen = clip_keeping_host(std::move(f.host), f.plane);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        applied(m_, std::move(f.steps), std::move(*chosen));
        return {};
    }

    Result<void> handle(frame::BoundedHalfSpace& f) {
        if (polygonal_prism::host_stays_on_kept_side(f.host, f.plane.point, f.plane.normal,
                                                     f.plane.agreement)) {
            applied(m_, std::move(f.steps), std::move(f.host));
            return {};
        }
        m_.push(frame::LowerPrism{std::move(f)});
        return {};
    }

    Result<void> handle(frame::PrismCut& f) {
        auto prism = f.plan.build_mesh(f.host, f.plane);
        if (!prism) {
            if (prism.error().is_stop()) return std::unexpected(std::move(prism.error()));
            record_prism_not_built(recorder_, prism.error());
            applied(m_, std::move(f.steps), std::move(f.host));
            return {};
        }
        if (!prism->positions.empty()) {
            csg::ClippingProcessor clipper = processors::step_clipper(f.unit_scale);
            std::optional<Mesh> cut =
                BooleanClippingProcessor::subtract_checked(clipper, f.host, *prism);
            const bool gate_rejected = clipper.has_accept_gate_rejection_since(0);
            processors::move_failures(clipper, recorder_);
            if (cut) {
                applied(m_, std::move(f.steps),
                        BooleanClippingProcessor::guard_against_full_host_removal(
                            recorder_, std::move(f.host), std::move(*cut), f.plane.point,
                            f.plane.normal));
                return {};
            }
            // Among several nodes a refused prism is dropped: the plane would also cut the host
            // outside the boundary, which a later node may still need.
            if (gate_rejected && !f.steps.single) {
                applied(m_, std::move(f.steps), std::move(f.host));
                return {};
            }
        }
        recorder_.record_failure(BoolOp::DIFFERENCE,
                                 BoolFailureKind::PolygonalBoundedHalfSpaceFallback);
        auto chosen = clip_keeping_host(std::move(f.host), f.plane);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        applied(m_, std::move(f.steps), std::move(*chosen));
        return {};
    }

    Result<void> handle(frame::BatchPrism& f) {
        BatchState& batch = f.batch;
        auto built = f.plan.build_mesh(batch.host, f.plane);
        if (!built && built.error().is_stop()) return std::unexpected(std::move(built.error()));
        if (!built || built->positions.empty())
            return Sourcing::defer(m_, std::move(batch), recorder_);
        batch.meshes.push_back(std::move(*built));
        if (batch.meshes.size() == batch.cutters.size())
            m_.push(frame::BatchReady{std::move(batch)});
        else
            m_.push(frame::Batch{std::move(batch)});
        return {};
    }

    // The union of the cutters in one arrangement, consolidated; none when it has no positions.
    static std::optional<Mesh> cutter_union(csg::ClippingProcessor& clipper,
                                            const std::vector<Mesh>& cutters, bool promote) {
        Mesh u = clipper.consolidate_coplanar_with_unit_scale(
            kernel::mesh_bridge::nary_union::arrange(cutters, promote).mesh, clipper.unit_scale);
        if (u.positions.empty()) return std::nullopt;
        return u;
    }

    // The cutters subtracted at once: probes bound what the combined cut may remove and where
    // its result may lie, then one union is subtracted, with a second union attempt when the
    // first is doubtful.
    Result<void> handle(frame::BatchReady& f) {
        BatchState& batch = f.batch;
        const Mesh& host = batch.host;
        csg::ClippingProcessor clipper = processors::step_clipper(batch.unit_scale);

        const Box host_box = box_of(host);
        processors::RemovalBound bound;
        for (std::size_t k = 0; k < 3; ++k)
            bound.centre[k] = 0.5 * (host_box.lo[k] + host_box.hi[k]);
        bound.host_volume = std::fabs(mesh_check::volume::signed_volume_about(host, bound.centre));
        bound.valid = std::isfinite(bound.host_volume) && bound.host_volume > 0.0;
        bound.limit = 0.0;

        constexpr double INF = std::numeric_limits<double>::infinity();
        Box probes{{-INF, -INF, -INF}, {INF, INF, INF}};
        for (const Mesh& cutter : batch.meshes) {
            const std::size_t before = clipper.failures.borrow()->size();
            std::optional<Mesh> probe =
                BooleanClippingProcessor::subtract_checked(clipper, host, cutter);
            if (!probe) {
                clipper.failures.take();
                return Sourcing::defer(m_, std::move(batch), recorder_);
            }
            if (clipper.failures.borrow()->size() > before) {
                bound.valid = false;
            } else {
                const double removed =
                    bound.host_volume -
                    std::fabs(mesh_check::volume::signed_volume_about(*probe, bound.centre));
                bound.limit += removed;
                if (!std::isfinite(removed)) bound.valid = false;
            }
            const Box b = box_of(*probe);
            for (std::size_t k = 0; k < 3; ++k) {
                probes.lo[k] = std::max(probes.lo[k], b.lo[k]);
                probes.hi[k] = std::min(probes.hi[k], b.hi[k]);
            }
        }
        if (!std::isfinite(bound.limit)) bound.valid = false;
        clipper.failures.take();

        std::optional<Mesh> u = cutter_union(clipper, batch.meshes, true);
        if (!u) {
            Mesh pairwise = clipper.union_meshes(batch.meshes);
            if (!pairwise.positions.empty()) u = std::move(pairwise);
        }
        if (!u) {
            recorder_.truncate_failures(batch.mark);
            processors::move_failures(clipper, recorder_);
            recorder_.record_failure(BoolOp::UNION, BoolFailureKind::CutterUnionUnavailable);
            m_.push(frame::Deferred{std::move(batch.walk)});
            return {};
        }

        std::optional<Mesh> r = BooleanClippingProcessor::subtract_checked(clipper, host, *u);
        std::vector<BoolFailure> failures = clipper.failures.take();
        if ((!r || !failures.empty()) && bound.valid) {
            if (std::optional<Mesh> u2 = cutter_union(clipper, batch.meshes, false)) {
                clipper.failures.take();
                std::optional<Mesh> r2 =
                    BooleanClippingProcessor::subtract_checked(clipper, host, *u2);
                std::vector<BoolFailure> failures2 = clipper.failures.take();
                if (r2 && bound.allows(*r2) && failures2.empty()) {
                    r = std::move(r2);
                    failures = std::move(failures2);
                }
            } else {
                clipper.failures.take();
            }
        }
        if (!r) return Sourcing::defer(m_, std::move(batch), recorder_);

        // Every part of the true result lies inside every probe.
        const double diagonal =
            std::sqrt((probes.hi[0] - probes.lo[0]) * (probes.hi[0] - probes.lo[0]) +
                      (probes.hi[1] - probes.lo[1]) * (probes.hi[1] - probes.lo[1]) +
                      (probes.hi[2] - probes.lo[2]) * (probes.hi[2] - probes.lo[2]));
        const float tolerance = static_cast<float>(std::max(0.001 * diagonal, 1e-4));
        const Box rb = box_of(*r);
        for (std::size_t k = 0; k < 3; ++k) {
            const float lo = static_cast<float>(probes.lo[k]) - tolerance;
            const float hi = static_cast<float>(probes.hi[k]) + tolerance;
            if (static_cast<float>(rb.lo[k]) < lo || static_cast<float>(rb.hi[k]) > hi)
                return Sourcing::defer(m_, std::move(batch), recorder_);
        }

        {
            auto list = recorder_.failure_list().borrow();
            for (BoolFailure& failure : failures) list->push_back(std::move(failure));
        }
        m_.push(frame::Apply{
            Steps{std::move(*r), std::move(batch.walk.chain), batch.walk.depth, false, false}});
        return {};
    }

    Impl& m_;
    BooleanRecorder& recorder_;
};

} // namespace

Result<void> source(BooleanMachine& machine, BooleanRecorder& recorder,
                    core::EntityDecoder& decoder) {
    Impl& m = machine.impl();
    if (m.frames.empty()) return std::unexpected(out_of_order());
    if (auto done = Sourcing(m, recorder, decoder).run(m.pop()); !done) return done;
    return settle(m, recorder);
}

Result<void> numerical(BooleanMachine& machine, BooleanRecorder& recorder) {
    Impl& m = machine.impl();
    if (m.frames.empty()) return std::unexpected(out_of_order());
    if (auto done = Numerical(m, recorder).run(m.pop()); !done) return done;
    return settle(m, recorder);
}

Result<Mesh> finish(BooleanMachine& machine) {
    Impl& m = machine.impl();
    if (!m.frames.empty()) {
        m.value.reset();
        return std::unexpected(out_of_order());
    }
    auto value = take_value(m.value);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::move(value->mesh);
}

void truncate_to_failure_mark(const BooleanMachine& machine, BooleanRecorder& recorder) {
    if (const auto mark = machine.failure_mark()) recorder.truncate_failures(*mark);
}

Result<void> advance(BooleanMachine& machine, BooleanRecorder& recorder,
                     core::EntityDecoder& decoder) {
    // The step pops its frame, which may be the batch whose failures a stop must take back.
    const std::optional<std::size_t> mark = machine.failure_mark();
    Result<void> step = machine.next_step() == NextStep::Numerical
                            ? numerical(machine, recorder)
                            : source(machine, recorder, decoder);
    if (!step && step.error().is_stop()) {
        if (const auto at = mark ? mark : machine.failure_mark()) recorder.truncate_failures(*at);
    }
    return step;
}

Result<Mesh> drain(BooleanMachine&& machine, BooleanRecorder& recorder,
                   core::EntityDecoder& decoder) {
    BooleanMachine owned = std::move(machine);
    while (owned.next_step() != NextStep::Finished) {
        if (auto step = advance(owned, recorder, decoder); !step)
            return std::unexpected(std::move(step.error()));
    }
    return finish(owned);
}

} // namespace tessik::geometry::program::boolean
