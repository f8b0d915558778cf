// The export driver over any mesh stream, so that tests script what both passes see.
#pragma once

#include <expected>

#include "gltf/plan.hpp"
#include "tessik/export/gltf.hpp"

namespace tessik::exporter::gltf {

std::expected<GlbExport, ExportError>
export_with_stream(const MeshStream& stream, const GltfOptions& options,
                   const processing::ProcessingRequest& request);

GlbSizeProjection project_with_stream(const MeshStream& stream, const GltfOptions& options,
                                      const processing::ProcessingRequest& request);

} // namespace tessik::exporter::gltf
