#include "tessik/processing/assembly.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/csg/normals.hpp"

namespace tessik::processing {

namespace {

MeshMarker marker_of(const ItemMarker& marker) {
    if (marker.id == 0 || (marker.tag != 1 && marker.tag != 2)) return MeshMarker{};
    return MeshMarker{1, marker.id, marker.tag == 2};
}

MeshTextureData texture_data(const geometry::processors::texture::TextureAttachment& attachment) {
    MeshTextureData out;
    out.texture_id = attachment.texture_id;
    if (const auto* shared =
            std::get_if<std::shared_ptr<const geometry::processors::texture::MeshTexture>>(
                &attachment.source);
        shared != nullptr && *shared) {
        out.image = (*shared)->pixels;
        out.settings = {static_cast<std::uint8_t>((*shared)->repeat_s),
                        static_cast<std::uint8_t>((*shared)->repeat_t)};
    } else if (const auto* reference =
                   std::get_if<geometry::processors::texture::ImageReference>(&attachment.source)) {
        out.settings = {static_cast<std::uint8_t>(reference->repeat_s),
                        static_cast<std::uint8_t>(reference->repeat_t)};
    }
    return out;
}

void repair_normals(geometry::Mesh& mesh) {
    if (mesh.normals.size() != mesh.positions.size())
        geometry::csg::normals::calculate_normals(mesh);
}

} // namespace

std::vector<MeshData> emit_body(BodyPart part, const MeshIdentity& identity,
                                geometry::geom_hash::GeometryHasher* hasher) {
    std::vector<MeshData> out;
    const auto hash = [&](const geometry::Mesh& mesh) {
        hasher->add_oriented_mesh(mesh.positions, mesh.indices, mesh.origin, part.verdict);
    };
    if (hasher != nullptr && part.hash_mode == HashMode::First) hash(part.mesh);
    const FullIndexedColourMap* entry = nullptr;
    if (part.indexed_colours != nullptr && !part.indexed_colours->empty()) {
        auto it = part.indexed_colours->find(part.item_id);
        if (it != part.indexed_colours->end()) entry = &it->second;
    }
    const std::size_t vertices = part.mesh.vertex_count();
    if (part.texture && part.texture_coords && part.texture_coords->size() == 2 * vertices) {
        repair_normals(part.mesh);
        MeshData record =
            build_mesh_data(identity, std::move(part.mesh), part.colour,
                            std::move(part.material_name), marker_of(part.body_marker),
                            part.mesh_kind, part.site_matrix, std::move(part.texture_coords));
        record.texture = texture_data(*part.texture);
        out.push_back(std::move(record));
        return out;
    }
    // Without a texture the coordinates mean nothing; with one they are dropped only when they
    // do not fit the positions, and the texture with them.
    part.texture_coords.reset();
    part.texture.reset();
    if (entry != nullptr) {
        if (auto pieces = style::split_mesh_by_indexed_colour(part.mesh, *entry)) {
            if (hasher != nullptr && part.hash_mode == HashMode::Untextured) hash(part.mesh);
            out.reserve(pieces->size());
            for (auto& [position, colour, mesh] : *pieces) {
                repair_normals(mesh);
                out.push_back(build_mesh_data(identity, std::move(mesh), colour, std::nullopt,
                                              marker_of(part.piece_marker), part.mesh_kind,
                                              part.site_matrix, std::nullopt));
            }
            return out;
        }
    }
    repair_normals(part.mesh);
    if (hasher != nullptr && part.hash_mode == HashMode::Untextured) hash(part.mesh);
    out.push_back(build_mesh_data(identity, std::move(part.mesh), part.colour,
                                  std::move(part.material_name), marker_of(part.body_marker),
                                  part.mesh_kind, part.site_matrix, std::nullopt));
    return out;
}

} // namespace tessik::processing
