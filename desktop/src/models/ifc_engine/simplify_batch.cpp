#include "models/ifc_engine/simplify_batch.hpp"

namespace quovix::ifc_engine {

void SimplifyBatch::take(std::span<const run::MeshData> meshes) {
    if (wanted_.empty()) return;
    for (const run::MeshData& mesh : meshes) {
        // Kinds 1 and 2 are never drawn as the element's own body; a mesh without triangles
        // has nothing to simplify.
        if (mesh.kind == 1 || mesh.kind == 2 || mesh.indices.empty()) continue;
        if (!wanted_.contains(mesh.express_id)) continue;
        meshes_[mesh.express_id].push_back(mesh);
    }
}

} // namespace quovix::ifc_engine
