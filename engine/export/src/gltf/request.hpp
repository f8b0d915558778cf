// The one pipeline request that the planning pass, the writing pass and the size projection
// all use: the passes must see the same meshes in the same order.
#pragma once

#include <memory>

#include "tessik/export/gltf.hpp"
#include "tessik/processing/processor.hpp"

namespace tessik::exporter::gltf {

processing::ProcessingRequest glb_request(const GltfOptions& options,
                                          std::shared_ptr<const core::EntityIndexMap> index);

} // namespace tessik::exporter::gltf
