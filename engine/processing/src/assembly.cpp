#include "tessik/processing/assembly.hpp"

#include <algorithm>
#include <cmath>

#include "tessik/geometry/csg/normals.hpp"

namespace tessik::processing {

using core::AttributeValue;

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

std::optional<float> unit_float(const AttributeValue& value) {
    auto v = value.as_float();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return static_cast<float>(std::clamp(*v, 0.0, 1.0));
}

} // namespace

IndexedColourTable read_indexed_colour_maps(std::span<const std::uint32_t> map_ids,
                                            core::EntityDecoder& decoder) {
    IndexedColourTable table;
    for (std::uint32_t id : map_ids) {
        // IfcIndexedColourMap: MappedTo, Opacity, Colours (IfcColourRgbList), ColourIndex.
        auto map = decoder.decode_by_id(id);
        if (!map || map->attribute_count() < 4) continue;
        const auto mapped = map->get_refs(0);
        const auto colours_ref = map->get_refs(2);
        if (!mapped || mapped->size() != 1 || !colours_ref || colours_ref->size() != 1) continue;
        auto list = decoder.decode_by_id(colours_ref->front());
        if (!list) continue;
        const AttributeValue* rows = list->get(0);
        const auto* rows_list = rows ? rows->unwrapped().get_if<AttributeValue::List>() : nullptr;
        if (rows_list == nullptr) continue;
        const float alpha = [&] {
            const auto opacity = map->get_float(1);
            return opacity && std::isfinite(*opacity)
                       ? static_cast<float>(std::clamp(*opacity, 0.0, 1.0))
                       : 1.0f;
        }();
        FullIndexedColourMap entry;
        entry.mapped_to = mapped->front();
        entry.source_id = id;
        bool readable = true;
        for (const AttributeValue& row : *rows_list) {
            const auto* triple = row.unwrapped().get_if<AttributeValue::List>();
            if (triple == nullptr || triple->size() != 3) {
                readable = false;
                break;
            }
            Rgba colour{0, 0, 0, alpha};
            AttributeValue slot;
            for (std::size_t k = 0; k < 3; ++k) {
                auto c = unit_float(triple->member(k, slot));
                if (!c) readable = false;
                colour[k] = c.value_or(0.0f);
            }
            entry.colours.push_back(colour);
        }
        const AttributeValue* index = map->get(3);
        const auto* index_list =
            index ? index->unwrapped().get_if<AttributeValue::List>() : nullptr;
        if (!readable || index_list == nullptr || entry.colours.empty()) continue;
        bool exact = true;
        entry.face_colours.reserve(index_list->size());
        for (std::size_t i = 0; i < index_list->size(); ++i) {
            const auto position = index_list->int_at(i);
            // 1-based in the file.
            if (!position || *position < 1 ||
                static_cast<std::uint64_t>(*position) > entry.colours.size()) {
                exact = false;
                entry.face_colours.push_back(0);
                continue;
            }
            entry.face_colours.push_back(static_cast<std::uint32_t>(*position - 1));
        }
        entry.exact = exact ? 1 : 0;
        table.insert_or_assign(entry.mapped_to, std::move(entry));
    }
    return table;
}

std::vector<ColourPiece> split_mesh_by_indexed_colour(const geometry::Mesh& mesh,
                                                      const FullIndexedColourMap& entry) {
    const std::size_t triangles = mesh.indices.size() / 3;
    const std::size_t vertices = mesh.vertex_count();
    if (entry.exact != 1 || triangles == 0 || entry.face_colours.size() != triangles) return {};
    std::vector<std::uint32_t> order;
    std::vector<std::int64_t> piece_of(entry.colours.size(), -1);
    for (std::uint32_t position : entry.face_colours) {
        if (position >= entry.colours.size()) return {};
        if (piece_of[position] < 0) {
            piece_of[position] = static_cast<std::int64_t>(order.size());
            order.push_back(position);
        }
    }
    if (order.size() < 2) return {};
    const bool with_normals = mesh.normals.size() == mesh.positions.size();
    std::vector<ColourPiece> pieces;
    pieces.reserve(order.size());
    for (std::uint32_t position : order) {
        ColourPiece piece{position, entry.colours[position], mesh.empty_like()};
        pieces.push_back(std::move(piece));
    }
    // Each piece takes the vertices its triangles use, renumbered in order of use.
    std::vector<std::uint32_t> remap(vertices);
    std::vector<std::uint32_t> stamp(vertices, 0);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        geometry::Mesh& out = pieces[p].mesh;
        const std::uint32_t mark = static_cast<std::uint32_t>(p + 1);
        for (std::size_t t = 0; t < triangles; ++t) {
            if (static_cast<std::size_t>(piece_of[entry.face_colours[t]]) != p) continue;
            const std::uint32_t* tri = &mesh.indices[3 * t];
            if (tri[0] >= vertices || tri[1] >= vertices || tri[2] >= vertices) continue;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = tri[c];
                if (stamp[v] != mark) {
                    stamp[v] = mark;
                    remap[v] = static_cast<std::uint32_t>(out.positions.size() / 3);
                    out.positions.insert(out.positions.end(), &mesh.positions[3 * v],
                                         &mesh.positions[3 * v] + 3);
                    if (with_normals)
                        out.normals.insert(out.normals.end(), &mesh.normals[3 * v],
                                           &mesh.normals[3 * v] + 3);
                }
                out.indices.push_back(remap[v]);
            }
        }
    }
    std::erase_if(pieces, [](const ColourPiece& piece) { return piece.mesh.indices.empty(); });
    return pieces;
}

std::vector<MeshData> emit_body(BodyPart part, const MeshIdentity& identity) {
    std::vector<MeshData> out;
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
                            part.mesh_kind, std::nullopt, std::move(part.texture_coords));
        record.texture = texture_data(*part.texture);
        out.push_back(std::move(record));
        return out;
    }
    // Without a texture the coordinates mean nothing; with one they are dropped only when they
    // do not fit the positions, and the texture with them.
    part.texture_coords.reset();
    part.texture.reset();
    if (entry != nullptr) {
        auto pieces = split_mesh_by_indexed_colour(part.mesh, *entry);
        if (!pieces.empty()) {
            out.reserve(pieces.size());
            for (ColourPiece& piece : pieces) {
                repair_normals(piece.mesh);
                out.push_back(build_mesh_data(identity, std::move(piece.mesh), piece.colour,
                                              std::nullopt, marker_of(part.piece_marker),
                                              part.mesh_kind, std::nullopt, std::nullopt));
            }
            return out;
        }
    }
    repair_normals(part.mesh);
    out.push_back(build_mesh_data(identity, std::move(part.mesh), part.colour,
                                  std::move(part.material_name), marker_of(part.body_marker),
                                  part.mesh_kind, std::nullopt, std::nullopt));
    return out;
}

} // namespace tessik::processing
