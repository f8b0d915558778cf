// The second GLB pass: the binary chunk filled at the places the plan fixed, either from a
// second run of the same mesh stream (checked against the plan mesh by mesh) or from the shapes
// the plan kept.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "gltf/plan.hpp"
#include "tessik/export/error.hpp"

namespace tessik::exporter::gltf {

// Where the three regions start in the finished file.
RegionBases region_bases(const BoundedGlbPlan& plan);

// A stream that does not deliver what it delivered to the plan ends the export with a
// SERIALIZATION_FAILED error naming the first difference; nothing is reported otherwise.
std::expected<void, ExportError> write_bounded_glb(std::span<std::uint8_t> out,
                                                   const BoundedGlbPlan& plan,
                                                   const MeshStream& stream,
                                                   const GltfOptions& options,
                                                   const processing::ProcessingRequest& request);

// The same from the plan's kept shapes, without a pipeline run.
std::expected<void, ExportError> write_from_retained(std::span<std::uint8_t> out,
                                                     const BoundedGlbPlan& plan);

} // namespace tessik::exporter::gltf
