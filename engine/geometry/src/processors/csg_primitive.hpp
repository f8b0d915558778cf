// CSG primitives: IfcBlock and IfcSphere, met directly as items, as the root of an IfcCsgSolid
// or as operands of a boolean tree, and the IfcCsgSolid processor, whose tree the boolean
// machine evaluates. Meshes are built in the primitive's own frame with the origin at zero; the
// Position, when present, is applied afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "processors/boolean.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/router/processor.hpp"

namespace tessik::geometry::csg_primitive {

// The three edge lengths; each finite and greater than zero once lowered.
struct BlockPlan {
    std::optional<placement::Matrix> position;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct SpherePlan {
    std::optional<placement::Matrix> position;
    double radius = 0.0;
    std::uint32_t segments = 0;
    std::uint32_t rings = 0;
};

// Segments around the axis and rings from pole to pole for a quality: 6/4 at Lowest up to 96/64
// at Highest.
struct SphereCounts {
    std::uint32_t segments = 0;
    std::uint32_t rings = 0;
};
SphereCounts sphere_counts(tessellation::TessellationQuality quality);

// The TreeRootExpression of an IfcCsgSolid: a boolean result or a block or sphere; any other
// root is refused with its type named.
Result<core::DecodedEntity> resolve_tree_root(const core::DecodedEntity& solid,
                                              core::EntityDecoder& decoder);

// The mesh of a primitive root: a block or a sphere, placed.
Result<Mesh> primitive_root_mesh(const core::DecodedEntity& root, core::EntityDecoder& decoder,
                                 router::processor::BooleanRecorder& recorder,
                                 tessellation::TessellationQuality quality);

namespace plan {

Result<BlockPlan> lower_block(const core::DecodedEntity& entity, core::EntityDecoder& decoder);
Result<SpherePlan> lower_sphere(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                                tessellation::TessellationQuality quality);
// Attribute 0 (Position): none when absent or null.
Result<std::optional<placement::Matrix>> primitive_position(const core::DecodedEntity& entity,
                                                            core::EntityDecoder& decoder);

} // namespace plan

// 24 vertices (four per face, each with the face's normal) and 12 triangles from (0, 0, 0) to
// (x, y, z), wound counter-clockwise seen from outside.
Mesh build_axis_aligned_box(double x, double y, double z);

// The block's box with its position applied.
Mesh block_mesh(const BlockPlan& plan);

} // namespace tessik::geometry::csg_primitive

namespace tessik::geometry::sphere {

// A UV sphere about the origin: rows of segments + 1 vertices (the first and last coincide on
// the seam) from the +z pole to the -z pole, 2 * segments * (rings - 1) triangles wound
// counter-clockwise seen from outside. Fewer than 3 segments or 2 rings are raised to those.
Mesh build_uv_sphere(double radius, std::uint32_t segments, std::uint32_t rings);

} // namespace tessik::geometry::sphere

namespace tessik::geometry::csg_primitive {

// The sphere's mesh with its position applied.
Mesh sphere_mesh(const SpherePlan& plan);

} // namespace tessik::geometry::csg_primitive

namespace tessik::geometry::processors {

class BlockProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

class SphereProcessor final : public router::processor::GeometryProcessor {
public:
    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    // Declines whenever an offset is given: the router shifts the mesh later in f64.
    std::optional<Result<program::OwnedConstructor>>
    lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                tessellation::TessellationQuality quality,
                const std::optional<router::processor::Offset>& offset) override;
    std::vector<core::IfcType> supported_types() const override;
};

// IfcCsgSolid: never lowered; `process` drains the boolean machine over the solid's tree, with
// this processor recording the boolean failures.
class CsgSolidProcessor final : public BooleanProcessorBase {
public:
    using BooleanProcessorBase::BooleanProcessorBase;

    Result<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                         const core::IfcSchema& schema,
                         tessellation::TessellationQuality quality) override;
    std::vector<core::IfcType> supported_types() const override;
};

} // namespace tessik::geometry::processors
