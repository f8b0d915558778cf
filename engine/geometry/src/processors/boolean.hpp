// Boolean results: the IfcBooleanResult / IfcBooleanClippingResult processor, the operator of a
// result, one solid-solid step on the clipping service, the checked subtraction of prisms and the
// removal of B-rep voids from an operand. The boolean machine walks the operand tree and calls
// these for every step; the failures that do not end an item go to the recorder's list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "csg/clipping_processor.hpp"
#include "processors/boolean/half_space.hpp"
#include "tessik/core/decoder.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::operand {

// DIFFERENCE, UNION or INTERSECTION (dots stripped, exact case); any other text unstripped. A
// missing or non-enumeration Operator is a DIFFERENCE for a clipping result and "<unreadable>"
// otherwise.
std::expected<BoolOp, std::string> boolean_operator(const core::DecodedEntity& result);

} // namespace tessik::geometry::operand

namespace tessik::geometry::processors {

// A mesh, and whether it is an empty stand-in for an operand whose failure is already recorded.
struct OperandResult {
    Mesh mesh;
    bool failed = false;
};

// The base tolerance of every clipping service a boolean step builds.
inline constexpr double STEP_TOLERANCE = 1e-6;

// A fresh clipping service with an empty failure list.
csg::ClippingProcessor step_clipper(double unit_scale);
// Moves the clipper's failures, in order, to the end of the recorder's list.
void move_failures(csg::ClippingProcessor& clipper, router::processor::BooleanRecorder& recorder);

// One solid-solid step.
struct SolidBooleanPlan {
    double unit_scale = 1.0;
    tessellation::TessellationQuality quality = tessellation::TessellationQuality::Medium;
    BoolOp op = BoolOp::UNKNOWN;
    bool skip_small_cuts = false;

    // A rejected subtraction keeps `a`; only union and intersection can fail.
    Result<OperandResult> evaluate(router::processor::BooleanRecorder& recorder, Mesh a, Mesh b,
                                   bool b_failed) const;
};

// The failure slots and skip-small-cuts switch the two boolean processors share.
class BooleanProcessorBase : public router::processor::GeometryProcessor,
                             public router::processor::BooleanRecorder {
public:
    explicit BooleanProcessorBase(bool skip_small_cuts = false)
        : skip_small_cuts_(skip_small_cuts) {}

    std::vector<BoolFailure> take_bool_failures() override;
    std::size_t bool_failure_count() const override;
    void truncate_bool_failures_to(std::size_t count) override;
    router::processor::BooleanRecorder* boolean_recorder() override { return this; }
    BoolFailureList& failure_list() override { return failures_; }
    bool skip_small_cuts() const override { return skip_small_cuts_; }

private:
    // Mutable so the count can be read through the borrow check from a const slot.
    mutable BoolFailureList failures_;
    bool skip_small_cuts_ = false;
};

class BooleanClippingProcessor final : public BooleanProcessorBase {
public:
    using BooleanProcessorBase::BooleanProcessorBase;

    // Never lowered: drains the boolean machine over the item with this processor recording.
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    std::vector<core::IfcType> supported_types() const override;

    // The operand's plane, or none after recording UnsupportedOperand (its type name, DIFFERENCE).
    static std::optional<HalfSpacePlan>
    half_space_plane_or_record(router::processor::BooleanRecorder& recorder,
                               const core::DecodedEntity& operand, core::EntityDecoder& decoder);

    // The subtraction's mesh unless it is empty, degenerate or gate-rejected; the clipper keeps
    // its failures for the caller to move.
    static std::optional<Mesh> subtract_checked(csg::ClippingProcessor& clipper, const Mesh& host,
                                                const Mesh& cutter);

    // The host instead of an empty result when the cut ran along the host's box (recorded as
    // DifferenceEmptiedHost).
    static Mesh guard_against_full_host_removal(router::processor::BooleanRecorder& recorder,
                                                Mesh host, Mesh result, const Point3& point,
                                                const Point3& normal);

    // The outer mesh of an IfcFacetedBrepWithVoids / IfcAdvancedBrepWithVoids operand with its
    // void shells subtracted; `brep_type` is the type without voids.
    static OperandResult without_voids(router::processor::BooleanRecorder& recorder,
                                       const core::IfcType& brep_type, BoolOp op,
                                       const core::DecodedEntity& operand, Mesh outer,
                                       core::EntityDecoder& decoder,
                                       tessellation::TessellationQuality quality);
};

// The void meshes of one operand, in the order of its Voids.
struct ReadyVoids {
    std::vector<Mesh> voids;

    // One group cut of every void; `operand_type` names the operand in the records.
    OperandResult subtract(Mesh outer, router::processor::BooleanRecorder& recorder, BoolOp op,
                           const core::IfcType& operand_type, double unit_scale) const;
};

} // namespace tessik::geometry::processors
