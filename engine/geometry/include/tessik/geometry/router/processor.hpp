// The interface of a representation-item processor, the boolean failure recorder that boolean
// processors expose, and the registry that maps item types to processors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/generated/schema.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/program/construct.hpp"
#include "tessik/geometry/router/builtin_family.hpp"
#include "tessik/geometry/router/diagnostics.hpp"
#include "tessik/geometry/tessellation.hpp"

namespace tessik::geometry::router::processor {

using tessellation::TessellationQuality;
using Offset = std::array<double, 3>;

// The failure list of a boolean processor, through which the boolean machine records.
class BooleanRecorder {
public:
    virtual ~BooleanRecorder() = default;
    virtual BoolFailureList& failure_list() = 0;
    // Whether small cutters are skipped in solid differences at every quality.
    virtual bool skip_small_cuts() const { return false; }
    // Appends an unattributed failure.
    void record_failure(BoolOp op, BoolFailureReason reason);

    // The failure count now: work that may be abandoned notes it and truncates back to it.
    std::size_t failure_mark();
    // Drops the failures recorded after the mark; a mark at or past the end changes nothing.
    void truncate_failures(std::size_t mark);
    // How many failures were recorded after the mark.
    std::size_t failures_since(std::size_t mark);
};

// The slots keep this order; every slot but `process` and `supported_types` has a default.
class GeometryProcessor {
public:
    virtual ~GeometryProcessor() = default;

    // Slot 1.
    virtual Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::IfcSchema& schema, TessellationQuality quality) = 0;
    // Slot 2: none means the processor has no frame-aware path and the caller uses `process`;
    // otherwise a mesh already relative to the offset, or an error.
    virtual std::optional<Result<Mesh>> process_in_rtc_frame(const core::DecodedEntity& item,
                                                             core::EntityDecoder& decoder,
                                                             const core::IfcSchema& schema,
                                                             TessellationQuality quality,
                                                             const Offset& offset);
    // Slot 3: none means not lowerable; the plan borrows nothing from the decoder.
    virtual std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                TessellationQuality quality, const std::optional<Offset>& offset);
    // Slot 4.
    virtual std::vector<core::IfcType> supported_types() const = 0;
    // Slots 5 to 8: pending boolean failures, moved out, counted, truncated, and the recorder.
    virtual std::vector<BoolFailure> take_bool_failures();
    virtual std::size_t bool_failure_count() const;
    virtual void truncate_bool_failures_to(std::size_t count);
    virtual BooleanRecorder* boolean_recorder();
};

struct RegisteredProcessor {
    std::shared_ptr<GeometryProcessor> processor;
    // The router's own registrations store 1.
    std::uint8_t origin = 1;
};

// A new processor of a built-in family; an index past the last family stops the program.
std::shared_ptr<GeometryProcessor> create(std::uint8_t family, const core::IfcSchema& schema);
// A fresh processor for the type's family (not a router's cached one), or none.
std::shared_ptr<GeometryProcessor> builtin_processor(core::IfcType type,
                                                     const core::IfcSchema& schema);

class ProcessorRegistry {
public:
    // Registered processors first, then the type's built-in slot, created on first use.
    GeometryProcessor* get(const core::IfcType& type, const core::IfcSchema& schema);
    // Registers for every supported type; a family all of whose types are now registered has its
    // built-in slot emptied.
    void register_with_origin(std::unique_ptr<GeometryProcessor> processor, std::uint8_t origin);

    // Every processor held: the registered ones in the table's order, then the filled slots.
    template <class F>
    void for_each_processor(F&& f) {
        for (auto& [type, entry] : registered_) f(*entry.processor);
        for (auto& slot : slots_)
            if (slot) f(*slot);
    }

    const std::unordered_map<core::IfcType, RegisteredProcessor>& registered() const {
        return registered_;
    }
    const std::array<std::shared_ptr<GeometryProcessor>, BUILTIN_FAMILY_COUNT>& slots() const {
        return slots_;
    }

private:
    std::unordered_map<core::IfcType, RegisteredProcessor> registered_;
    std::array<std::shared_ptr<GeometryProcessor>, BUILTIN_FAMILY_COUNT> slots_;
};

} // namespace tessik::geometry::router::processor
