#include "tessik/geometry/program/boolean.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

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
        Result<Value> value = operand(current, depth, BoolOp::UNKNOWN);
        if (!value) return value;
        while (!pending.empty()) {
            apply(pending.back(), *value);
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
        return Value{std::move(*mesh), false};
    }

    // One pending node: no operation can be carried out yet, so the first operand stands and
    // the node's SecondOperand is recorded as unsupported.
    void apply(const core::DecodedEntity& node, Value& value) {
        const std::optional<BoolOp> op = read_operator(node);
        if (value.mesh.positions.empty() && op &&
            (*op == BoolOp::DIFFERENCE || *op == BoolOp::INTERSECTION))
            return;
        if (!op) {
            const auto text = node.attribute_count() > 0 ? node.get(0)->as_enum() : std::nullopt;
            recorder_.record_failure(BoolOp::UNKNOWN, BoolFailureReason::unknown_boolean_operator(
                                                          std::string(text.value_or(""))));
            return;
        }
        std::optional<core::DecodedEntity> second;
        if (node.attribute_count() >= 3 &&
            node.get(2)->unwrapped().is<core::AttributeValue::EntityRef>()) {
            auto resolved = decoder_.resolve_ref(*node.get(2));
            if (resolved && *resolved) second = std::move(**resolved);
        }
        if (!second) {
            recorder_.record_failure(*op, BoolFailureKind::EmptyOperand);
            if (*op == BoolOp::INTERSECTION) value = Value{Mesh{}, true};
            return;
        }
        recorder_.record_failure(
            *op, BoolFailureReason::unsupported_operand(std::string(second->ifc_type.name())));
    }

    // DIFFERENCE, UNION or INTERSECTION; none for any other text. A clipping result without a
    // readable operator is a difference.
    static std::optional<BoolOp> read_operator(const core::DecodedEntity& node) {
        const auto text = node.attribute_count() > 0 ? node.get(0)->as_enum() : std::nullopt;
        if (text == "DIFFERENCE") return BoolOp::DIFFERENCE;
        if (text == "UNION") return BoolOp::UNION;
        if (text == "INTERSECTION") return BoolOp::INTERSECTION;
        if (node.ifc_type.variant() == V::IfcBooleanClippingResult) return BoolOp::DIFFERENCE;
        return std::nullopt;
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
