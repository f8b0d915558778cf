// Boolean machine: evaluates one IfcBooleanResult, IfcBooleanClippingResult or IfcCsgSolid to a
// single mesh without recursion, using an explicit stack of continuation frames. Each frame knows
// its next action and how to consume the value produced by the frames above it, so operand trees of
// any depth run in constant C++ stack. It can run to the end in one call (`drain`, the boolean
// processors' `process`) or one step at a time (`source` / `numerical`, then `finish`) inside a
// geometry program, which checks resources and stop requests between steps.
//
// A `source` step reads the model: it enters nodes, follows FirstOperand chains, sends each
// SecondOperand to the cheapest way of evaluating it (half-space clip, polygonal prism cut, a batch
// of polygonal cuts subtracted together, or a solid boolean) and meshes leaf operands. A
// `numerical` step works only on meshes already at hand. Failures that leave the evaluation running
// are kept as BoolFailure records in the recorder's list; they never turn into errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/processor.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::program::boolean {

using router::processor::BooleanRecorder;

// What the stepping caller does next: `finish` on an empty stack, else the step the top frame
// needs.
enum class NextStep : std::uint8_t { Finished = 0, Source = 1, Numerical = 2 };

// The frame kinds, in declaration order.
enum class FrameKind : std::uint8_t {
    Enter,
    EnterCsg,
    Operand,
    Leave,
    Walk,
    AwaitLeaf,
    AwaitBase,
    Apply,
    AwaitSecond,
    Solid,
    HalfSpace,
    BoundedHalfSpace,
    LowerPrism,
    PrismCut,
    Batch,
    BatchPrism,
    BatchReady,
    Deferred,
};

// The limits of one machine.
inline constexpr std::uint32_t MAX_DEPTH = 10;
inline constexpr std::size_t MAX_ACTIVE_PATH = 64;
inline constexpr std::uint32_t MAX_VISITS = 1024;

class BooleanMachine {
public:
    // One frame: EnterCsg (depth 0, root not on the path) for an IfcCsgSolid, else Enter
    // (depth 0). The entity is shared, not copied.
    BooleanMachine(const core::DecodedEntity& entity, tessellation::TessellationQuality quality);
    BooleanMachine(BooleanMachine&&) noexcept;
    BooleanMachine& operator=(BooleanMachine&&) noexcept;
    ~BooleanMachine();

    NextStep next_step() const;
    std::size_t frame_count() const;
    // The kind of the top frame; none on an empty stack.
    std::optional<FrameKind> top_kind() const;
    // Whether some frame of the stack has this kind.
    bool holds(FrameKind kind) const;
    // Boolean nodes entered so far.
    std::uint32_t visits() const;
    tessellation::TessellationQuality quality() const;
    // The recorder's failure count when the outermost unfinished batch began: the mark of the
    // first frame from the bottom that carries one. A program stop truncates the list to it.
    std::optional<std::size_t> failure_mark() const;

    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// One sourcing step: reads the model and produces operand meshes.
Result<void> source(BooleanMachine& machine, BooleanRecorder& recorder,
                    core::EntityDecoder& decoder);
// One numerical step: mesh arithmetic on the operands in hand.
Result<void> numerical(BooleanMachine& machine, BooleanRecorder& recorder);
// The final mesh once the stack is empty; the value slot is left empty.
Result<Mesh> finish(BooleanMachine& machine);
// Drops the failures recorded since the machine's failure mark (nothing without a mark): what
// an abandoned batch recorded must not outlive it.
void truncate_to_failure_mark(const BooleanMachine& machine, BooleanRecorder& recorder);
// One step of the kind the top frame needs (`source` unless it is a numerical frame). A program
// stop truncates the recorder's list to the failure mark the machine had before the step.
Result<void> advance(BooleanMachine& machine, BooleanRecorder& recorder,
                     core::EntityDecoder& decoder);
// Runs the machine to completion with `advance`. On a program stop the recorder's list is truncated
// to the failure mark, so it keeps no failures of work that will never complete.
Result<Mesh> drain(BooleanMachine&& machine, BooleanRecorder& recorder,
                   core::EntityDecoder& decoder);

} // namespace tessik::geometry::program::boolean

namespace tessik::geometry::program {
using boolean::BooleanMachine;
}
