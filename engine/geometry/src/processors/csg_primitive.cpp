/*
 * Turns IfcBlock and IfcSphere entities into placed triangle meshes, and picks out the root of an
 * IfcCsgSolid tree. A primitive is first lowered to a plan, where its lengths are checked and its
 * Position is read, and the plan is then meshed in the primitive's own frame and moved into place.
 * The block and sphere processors and primitive_root_mesh share that path, so a primitive is
 * checked and built alike as an item and as a tree root. The mesh builders do not check sizes
 * again and rely on the lowering. Malformed entities are marked in the decoder as well as returned
 * as errors.
 */
#include "processors/csg_primitive.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

#include "extrusion_generic.hpp"
#include "program/boolean.hpp"

namespace tessik::geometry::csg_primitive {

namespace {

using V = core::IfcType::Variant;

Error fail(std::string message) {
    return Error::geometry(std::move(message));
}

// The shortest text that reads back to the same double; NaN spelled as users know it.
std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{}", value);
}

// The finiteness test is needed beside the comparison because positive infinity is greater than
// zero; NaN, zero and negative values fail too.
bool usable_length(double value) {
    return std::isfinite(value) && value > 0.0;
}

// Round to nearest with halves away from zero, then kept within [lo, hi].
std::uint32_t scaled_count(double base, double lo, double hi, double f) {
    // The lower bound scales with the factor but never drops under 1. With a factor of 0.25, the
    // inputs 24, 8 and 96 give a range of 2 to 24 and a count of 6. std::clamp needs its bounds in
    // order, so hi times the factor must round to at least 1.
    const double low = std::max(1.0, std::round(lo * f));
    return static_cast<std::uint32_t>(std::clamp(std::round(base * f), low, std::round(hi * f)));
}

} // namespace

SphereCounts sphere_counts(tessellation::TessellationQuality quality) {
    // Medium gets the base counts directly; the other qualities scale the same 24 and 16 together
    // with their bounds.
    if (quality == tessellation::TessellationQuality::Medium) return {24, 16};
    const double f = tessellation::factor(quality);
    return {scaled_count(24.0, 8.0, 96.0, f), scaled_count(16.0, 4.0, 64.0, f)};
}

// Returns the root entity itself, not a mesh, so the caller still has to send a boolean root and a
// primitive root down different paths.
Result<core::DecodedEntity> resolve_tree_root(const core::DecodedEntity& solid,
                                              core::EntityDecoder& decoder) {
    // This check comes first because get(0) is dereferenced below without a test.
    if (solid.attribute_count() == 0) {
        (void)decoder.refuse_malformed(solid.id);
        return std::unexpected(fail("IfcCsgSolid missing TreeRootExpression"));
    }
    // The result has two layers: an outer error is passed on as it is, while an empty inner value
    // means the reference led to no entity and marks the solid malformed.
    auto root = decoder.resolve_ref(*solid.get(0));
    if (!root) return std::unexpected(Error(std::move(root.error())));
    if (!*root) {
        (void)decoder.refuse_malformed(solid.id);
        return std::unexpected(fail("IfcCsgSolid TreeRootExpression unresolved"));
    }
    switch ((*root)->ifc_type.variant()) {
    case V::IfcBooleanResult:
    case V::IfcBooleanClippingResult:
    case V::IfcBlock:
    case V::IfcSphere:
        return std::move(**root);
    // A nested solid gets its own case so that it is reported as a breach of the schema and marked
    // malformed; the default case below only returns an error.
    case V::IfcCsgSolid:
        (void)decoder.refuse_malformed(solid.id);
        return std::unexpected(fail("IfcCsgSolid TreeRootExpression must be IfcBooleanResult or "
                                    "IfcCsgPrimitive3D, not another IfcCsgSolid (spec violation)"));
    default:
        return std::unexpected(fail(fmt::format("Unsupported IfcCsgSolid TreeRootExpression: {}",
                                                (*root)->ifc_type.name())));
    }
}

// Accepts fewer types than resolve_tree_root lets through: a boolean root ends in the error at the
// bottom, so it must be handled before this call.
Result<Mesh> primitive_root_mesh(const core::DecodedEntity& root, core::EntityDecoder& decoder,
                                 router::processor::BooleanRecorder&,
                                 tessellation::TessellationQuality quality) {
    if (root.ifc_type.variant() == V::IfcBlock) {
        auto plan = plan::lower_block(root, decoder);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return block_mesh(*plan);
    }
    if (root.ifc_type.variant() == V::IfcSphere) {
        auto plan = plan::lower_sphere(root, decoder, quality);
        if (!plan) return std::unexpected(std::move(plan.error()));
        return sphere_mesh(*plan);
    }
    return std::unexpected(
        fail(fmt::format("Unsupported IfcCsgSolid TreeRootExpression: {}", root.ifc_type.name())));
}

namespace plan {

Result<std::optional<placement::Matrix>> primitive_position(const core::DecodedEntity& entity,
                                                            core::EntityDecoder& decoder) {
    auto position = decoder.resolve_optional(entity, 0);
    if (!position) return std::unexpected(Error(std::move(position.error())));
    // An empty optional is a success and means that the primitive stays in its own frame. A
    // Position that is present but cannot be read is an error, not a fallback to no placement.
    if (!*position) return std::optional<placement::Matrix>{};
    auto placed = placement::Axis2Placement::read_3d(**position, decoder);
    if (!placed) return std::unexpected(Error(placed.error()));
    return std::optional<placement::Matrix>(placed->matrix());
}

Result<BlockPlan> lower_block(const core::DecodedEntity& entity, core::EntityDecoder& decoder) {
    // All three are read before any is checked, so a missing length is named first.
    const auto x = entity.get_float(1), y = entity.get_float(2), z = entity.get_float(3);
    // These tests ask whether a value was read, not whether it is nonzero, so a length of 0 passes
    // here and is refused below. With an XLength of -1 and no ZLength, the message names ZLength.
    const char* missing = !x ? "XLength" : !y ? "YLength" : !z ? "ZLength" : nullptr;
    if (missing) {
        (void)decoder.refuse_malformed(entity.id);
        return std::unexpected(fail(fmt::format("IfcBlock missing {}", missing)));
    }
    // The message prints all three lengths, so one bad value is seen beside the others.
    if (!usable_length(*x) || !usable_length(*y) || !usable_length(*z)) {
        (void)decoder.refuse_malformed(entity.id);
        return std::unexpected(
            fail(fmt::format("IfcBlock requires finite positive lengths, got ({}, {}, {})",
                             number(*x), number(*y), number(*z))));
    }
    // Position is read last, so a block with bad lengths is refused for those even when its
    // Position is broken as well.
    auto position = primitive_position(entity, decoder);
    if (!position) return std::unexpected(std::move(position.error()));
    return BlockPlan{std::move(*position), *x, *y, *z};
}

// Follows the same order as lower_block: the radius must be present, then usable, and only then is
// Position read.
Result<SpherePlan> lower_sphere(const core::DecodedEntity& entity, core::EntityDecoder& decoder,
                                tessellation::TessellationQuality quality) {
    const auto radius = entity.get_float(1);
    if (!radius) {
        (void)decoder.refuse_malformed(entity.id);
        return std::unexpected(fail("IfcSphere missing Radius"));
    }
    if (!usable_length(*radius)) {
        (void)decoder.refuse_malformed(entity.id);
        return std::unexpected(fail(
            fmt::format("IfcSphere requires finite positive radius, got {}", number(*radius))));
    }
    const SphereCounts counts = sphere_counts(quality);
    auto position = primitive_position(entity, decoder);
    if (!position) return std::unexpected(std::move(position.error()));
    return SpherePlan{std::move(*position), *radius, counts.segments, counts.rings};
}

} // namespace plan

// Expects positive lengths. The normals and corner orders are fixed, so a single negative length
// would mirror the corners and leave the triangles wound against their normals.
Mesh build_axis_aligned_box(double x, double y, double z) {
    struct Face {
        std::array<std::array<double, 3>, 4> corners;
        std::array<double, 3> normal;
    };
    const std::array<Face, 6> faces = {{
        {{{{0, 0, 0}, {0, y, 0}, {x, y, 0}, {x, 0, 0}}}, {0, 0, -1}},
        {{{{0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}}}, {0, 0, 1}},
        {{{{0, 0, 0}, {x, 0, 0}, {x, 0, z}, {0, 0, z}}}, {0, -1, 0}},
        {{{{x, y, 0}, {0, y, 0}, {0, y, z}, {x, y, z}}}, {0, 1, 0}},
        {{{{0, y, 0}, {0, 0, 0}, {0, 0, z}, {0, y, z}}}, {-1, 0, 0}},
        {{{{x, 0, 0}, {x, y, 0}, {x, y, z}, {x, 0, z}}}, {1, 0, 0}},
    }};
    Mesh mesh = Mesh::with_capacity(24, 36);
    for (const Face& face : faces) {
        // The base index must be taken before the face's corners are added. For the second face it
        // is 4, and the quad is split along its first diagonal into 4, 5, 6 and 4, 6, 7.
        const auto b = static_cast<std::uint32_t>(mesh.vertex_count());
        for (const auto& corner : face.corners) mesh.add_vertex(corner, face.normal);
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return mesh;
}

// Without a position, the box is returned as built, with one corner at the origin.
Mesh block_mesh(const BlockPlan& plan) {
    Mesh mesh = build_axis_aligned_box(plan.x, plan.y, plan.z);
    if (plan.position) extrusion_generic::apply_transform_generic(mesh, *plan.position);
    return mesh;
}

Mesh sphere_mesh(const SpherePlan& plan) {
    Mesh mesh = sphere::build_uv_sphere(plan.radius, plan.segments, plan.rings);
    if (plan.position) extrusion_generic::apply_transform_generic(mesh, *plan.position);
    return mesh;
}

} // namespace tessik::geometry::csg_primitive

namespace tessik::geometry::sphere {

Mesh build_uv_sphere(double radius, std::uint32_t segments, std::uint32_t rings) {
    const std::uint32_t s = std::max<std::uint32_t>(segments, 3);
    const std::uint32_t t = std::max<std::uint32_t>(rings, 2);
    // One extra column repeats the seam, so the loops below can use column j + 1 up to j = s
    // without wrapping back to column 0.
    const std::size_t row = std::size_t{s} + 1;
    // The vertex count is exact. The index count is an upper bound, since the pole bands need only
    // one triangle per segment.
    Mesh mesh = Mesh::with_capacity((std::size_t{t} + 1) * row, 6 * std::size_t{s} * t);
    for (std::uint32_t i = 0; i <= t; ++i) {
        const double theta = static_cast<double>(i) / t * std::numbers::pi;
        // The pole rows sit exactly on the axis, whatever sin(pi) rounds to.
        const double sin_theta = (i == 0 || i == t) ? 0.0 : std::sin(theta);
        const double cos_theta = i == 0 ? 1.0 : i == t ? -1.0 : std::cos(theta);
        for (std::uint32_t j = 0; j <= s; ++j) {
            const double phi = static_cast<double>(j) / s * 2.0 * std::numbers::pi;
            // On a unit sphere the normal equals the position, so one vector serves as the normal
            // and, scaled by the radius, as the vertex.
            const std::array<double, 3> n{std::cos(phi) * sin_theta, std::sin(phi) * sin_theta,
                                          cos_theta};
            mesh.add_vertex({radius * n[0], radius * n[1], radius * n[2]}, n);
        }
    }
    const auto at = [row](std::uint32_t i, std::uint32_t j) {
        return static_cast<std::uint32_t>(i * row + j);
    };
    // The band at the +z pole has one triangle per segment, each using its own copy of the pole
    // vertex. With 3 segments and 2 rings a row holds 4 vertices, and the first triangle is 1, 4,
    // 5.
    for (std::uint32_t j = 1; j <= s; ++j)
        mesh.indices.insert(mesh.indices.end(), {at(0, j), at(1, j - 1), at(1, j)});
    for (std::uint32_t i = 1; i < t; ++i) {
        for (std::uint32_t j = 0; j < s; ++j) {
            mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
            // In the last band the lower row is the -z pole, where both lower corners coincide, so
            // the second triangle would have no area and is left out. With 3 segments and 2 rings
            // this leaves 3 + 3 = 6 triangles.
            if (i + 1 < t)
                mesh.indices.insert(mesh.indices.end(),
                                    {at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)});
        }
    }
    return mesh;
}

} // namespace tessik::geometry::sphere

namespace tessik::geometry::processors {

namespace cp = csg_primitive;

Result<Mesh> BlockProcessor::process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                     const core::IfcSchema&, tessellation::TessellationQuality) {
    auto plan = cp::plan::lower_block(item, decoder);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return cp::block_mesh(*plan);
}

std::optional<Result<program::OwnedConstructor>>
BlockProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                            tessellation::TessellationQuality,
                            const std::optional<router::processor::Offset>& offset) {
    // An empty optional means that lowering is declined, which differs from an error: a bad block
    // yields a filled optional that holds the error.
    if (offset) return std::nullopt;
    auto plan = cp::plan::lower_block(item, decoder);
    if (!plan) return Result<program::OwnedConstructor>(std::unexpected(std::move(plan.error())));
    return Result<program::OwnedConstructor>(
        program::construct::Block{{plan->x, plan->y, plan->z}, std::move(plan->position)});
}

std::vector<core::IfcType> BlockProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcBlock)};
}

Result<Mesh> SphereProcessor::process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                      const core::IfcSchema&,
                                      tessellation::TessellationQuality quality) {
    auto plan = cp::plan::lower_sphere(item, decoder, quality);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return cp::sphere_mesh(*plan);
}

std::optional<Result<program::OwnedConstructor>>
SphereProcessor::lower_owned(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                             tessellation::TessellationQuality quality,
                             const std::optional<router::processor::Offset>& offset) {
    if (offset) return std::nullopt;
    auto plan = cp::plan::lower_sphere(item, decoder, quality);
    if (!plan) return Result<program::OwnedConstructor>(std::unexpected(std::move(plan.error())));
    // The constructor takes the quality rather than the plan's segment and ring counts; lowering
    // still serves to check the radius and read the position.
    return Result<program::OwnedConstructor>(
        program::construct::Sphere{plan->radius, quality, std::move(plan->position)});
}

std::vector<core::IfcType> SphereProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcSphere)};
}

Result<Mesh> CsgSolidProcessor::process(const core::DecodedEntity& item,
                                        core::EntityDecoder& decoder, const core::IfcSchema&,
                                        tessellation::TessellationQuality quality) {
    // The solid goes into the machine as it is, so its tree root is not resolved or checked here.
    return program::boolean::drain(program::BooleanMachine(item, quality), *this, decoder);
}

std::vector<core::IfcType> CsgSolidProcessor::supported_types() const {
    return {core::IfcType(core::IfcType::IfcCsgSolid)};
}

} // namespace tessik::geometry::processors
