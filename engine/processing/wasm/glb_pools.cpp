/*
 * Turns the page's flattened mesh pools into the bytes of one GLB file. `read_mesh_pools` checks
 * the buffer and gives views into it, the loop cuts out the stretch of each class 0 mesh, and the
 * exporter's `assemble_glb` builds the file or gives an error, which is passed on as text.
 */
#include <vector>

#include "packing.hpp"
#include "tessik/export/gltf.hpp"

namespace tessik::processing::page_engine {

std::expected<std::vector<std::uint8_t>, std::string>
assemble_glb_pools(std::span<const std::uint8_t> input) {
    const std::optional<MeshPools> pools = read_mesh_pools(input);
    if (!pools) return std::unexpected(std::string("malformed GLB assembly pools"));
    const MeshPools& p = *pools;
    std::vector<exporter::gltf::AssemblyMesh> meshes;
    meshes.reserve(p.meshes);
    std::size_t vertex = 0, index = 0;
    for (std::size_t k = 0; k < p.meshes; ++k) {
        // `vn` counts floats and `in` counts indices: 4 vertices give `vn` 12, while `vertex`
        // counts whole vertices and is scaled by 3 where it is used.
        const std::size_t vn = 3 * std::size_t{p.vertex_counts[k]}, in = p.index_counts[k];
        // Classes 1 and 2 are drawing aids and voids the viewer does not draw either.
        if (p.classes[k] == 0) {
            exporter::gltf::AssemblyMesh m;
            m.express_id = p.ids[k];
            m.positions = p.positions.subspan(3 * vertex, vn);
            // The page left zeros where a mesh had no normals of its own.
            m.normals = p.normals.subspan(3 * vertex, vn);
            m.indices = p.indices.subspan(index, in);
            m.rgba = {p.colors[4 * k], p.colors[4 * k + 1], p.colors[4 * k + 2],
                      p.colors[4 * k + 3]};
            m.origin = {p.origins[3 * k], p.origins[3 * k + 1], p.origins[3 * k + 2]};
            meshes.push_back(m);
        }
        // Both cursors move past skipped meshes too, as the pools hold their data as well: after a
        // skipped mesh of 4 vertices the next one starts at float 12.
        vertex += p.vertex_counts[k];
        index += in;
    }
    auto glb = exporter::gltf::assemble_glb(meshes);
    if (!glb) return std::unexpected(glb.error().display());
    return std::move(glb->bytes);
}

} // namespace tessik::processing::page_engine
