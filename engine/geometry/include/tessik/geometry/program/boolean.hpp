// The boolean machine: evaluates one IfcBooleanResult, IfcBooleanClippingResult or IfcCsgSolid
// into one mesh without recursion, over an explicit stack of continuation frames. It runs to
// completion in one call (`drain`, the boolean processors' `process`) or one step at a time
// (`source` / `numerical`, then `finish`) under a geometry program, which checks its resources
// and stop requests between steps. Failures that do not end the evaluation are recorded in the
// recorder's list as BoolFailure records and never become errors.
//
// Until frames are stepped one by one the sourcing step evaluates the whole tree at once: it
// meshes the bottom of the FirstOperand chain with its built-in processor and applies every node
// from the innermost outwards with the boolean processor's pieces (solid steps, half-space clips,
// polygonal bounded prisms, B-rep voids). A SecondOperand without a processor is recorded as
// UnsupportedOperand (type name, the node's operation) and the host survives.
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
    // Boolean nodes entered so far.
    std::uint32_t visits() const;
    tessellation::TessellationQuality quality() const;
    // The recorder's failure count when the outermost unfinished batch began; a program stop
    // truncates the list to it.
    std::optional<std::size_t> failure_mark() const;

    // The step kind a geometry program requests for the machine (2, an evaluation step): until
    // frames are stepped one by one under a program, the whole tree is one frame.
    std::uint8_t step_kind() const { return 2; }
    // That one frame: the boolean processor's own evaluation, which drains a machine to
    // completion and records into the processor's failure list. Answers the mesh, or the first
    // error.
    Result<std::optional<Mesh>> step(router::processor::GeometryProcessor& processor,
                                     core::EntityDecoder& decoder, const core::IfcSchema& schema);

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
// Runs the machine to completion. On a program stop the recorder's list is truncated to the
// failure mark, so it keeps no failures of work that will never complete.
Result<Mesh> drain(BooleanMachine&& machine, BooleanRecorder& recorder,
                   core::EntityDecoder& decoder);

} // namespace tessik::geometry::program::boolean

namespace tessik::geometry::program {
using boolean::BooleanMachine;
}
