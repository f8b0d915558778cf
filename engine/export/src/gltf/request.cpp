/*
 * Builds a request for batches of 50 meshes, with quality and material layers from the export
 * options and mesh keeping off, then moves the shared entity index into it.
 */
#include "gltf/request.hpp"

#include <utility>

namespace tessik::exporter::gltf {

processing::ProcessingRequest glb_request(const GltfOptions& options,
                                          std::shared_ptr<const core::EntityIndexMap> index) {
    processing::ProcessingRequest request;
    request.first_batch_size = 50;
    request.batch_size = 50;
    request.tessellation_quality = options.quality;
    request.material_layers = options.material_layers;
    request.keep_meshes = false;
    return std::move(request).with_index(std::move(index));
}

} // namespace tessik::exporter::gltf
