// The router's item operations beyond plain meshing: the rebase of items far from the origin,
// textured face sets for styled output, and the admission and finishing of a type's
// representation maps.
#include <algorithm>
#include <cmath>

#include "resource/storage.hpp"
#include "tessik/geometry/processors/tessellated/triangulated.hpp"
#include "tessik/geometry/router/router.hpp"
#include "tessik/geometry/router/transforms.hpp"

namespace tessik::geometry::router {

namespace {

using T = core::IfcType;
using Offset = std::array<double, 3>;

// Applies the type's local transform and drops its thin triangles; texture coordinates stay
// per vertex, so no neighbour is split.
void finish_part_mesh(Mesh& mesh, const std::optional<placement::Matrix>& local) {
    // The transform comes first so that the thinness tolerance is measured at the size the part
    // has after any scaling in its local matrix.
    if (local) transforms::transform_mesh_local(mesh, *local);
    mesh.drop_thin_triangles_inner(0, Mesh::THIN_TRIANGLE_TOLERANCE);
}

} // namespace

// Makes room for one more part, so it belongs directly before each push_back. A failed reservation
// comes back as a stop, with nothing added.
std::expected<void, core::ProgramStop> admit_textured_part(TypeParts& parts) {
    auto room = resource::storage::reserve_headers(parts, 1);
    if (!room) return std::unexpected(std::move(room.error()));
    return {};
}

// Returns the origin to subtract, in the item's raw units, or nothing if the item should stay as
// it is. Only the first vertex is examined; it stands for the whole item.
std::optional<Offset> GeometryRouter::far_item_rebase(const core::DecodedEntity& item,
                                                      core::EntityDecoder& decoder,
                                                      const Offset& origin) {
    const auto vertex = far_first_vertex(item, decoder, nullptr);
    if (!vertex) return std::nullopt;
    // A NaN x coordinate, which the far test above lets through, fails the nearness test below.
    const auto max_abs = [](const Offset& v) {
        return std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
    };
    // Rebasing must bring the vertex closer to zero. For a vertex at x 5000, an origin at 4990
    // leaves 10 and is accepted, while an origin at 12000 leaves 7000 and is refused.
    const Offset d{(*vertex)[0] - origin[0], (*vertex)[1] - origin[1], (*vertex)[2] - origin[2]};
    if (!(max_abs(d) < max_abs(*vertex))) return std::nullopt;
    // The origin is in scaled units but is subtracted before scaling, so it is converted back:
    // 5000 at a unit scale of 0.001 becomes 5000000.
    return Offset{origin[0] / unit_scale_, origin[1] / unit_scale_, origin[2] / unit_scale_};
}

// An empty result covers several cases that the caller cannot tell apart: another item type, no
// texture entry, failed processing or a mesh without positions.
std::optional<std::pair<Mesh, std::vector<float>>>
GeometryRouter::textured_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                  const processors::texture::TextureIndex& textures,
                                  const std::optional<std::array<double, 3>>& bounds_origin) {
    if (item.ifc_type != T(T::IfcTriangulatedFaceSet) &&
        item.ifc_type != T(T::IfcTriangulatedIrregularNetwork))
        return std::nullopt;
    const auto entry = textures.find(item.id);
    if (entry == textures.end()) return std::nullopt;

    // An item far from the origin is triangulated relative to the bounds origin, so its single
    // precision positions keep their resolution.
    const std::optional<Offset> rebase =
        bounds_origin ? far_item_rebase(item, decoder, *bounds_origin) : std::nullopt;

    auto textured = processors::TriangulatedFaceSetProcessor::process_with_texture_rebased(
        item, decoder, entry->second, rebase);
    if (!textured || textured->mesh.positions.empty()) return std::nullopt;
    // Scaling follows the triangulation because the rebase was subtracted in raw units. Scaling
    // first would mix the two.
    scale_item_positions(textured->mesh, unit_scale_);
    // Needed only after a rebase, when the positions are relative to the bounds origin. The
    // dereference holds because a rebase exists only if that origin was given.
    if (rebase) publish_object_frame_bounds(textured->mesh, *bounds_origin);
    return std::pair{std::move(textured->mesh), std::move(textured->texture_coords)};
}

// Follows a representation map to its representation and the items in it. Malformed records and
// failed decodes return an error, a refused budget returns the budget's own stop, and only the
// last return admits the map.
TypeMapAdmission GeometryRouter::admit_type_map(const core::DecodedEntity& map,
                                                core::EntityDecoder& decoder,
                                                program::mapping_budget::LogicalBudget& budget) {
    using V = core::AttributeValue;
    // Checked before attribute 1 is read, just as the count of four below guards the read of
    // attribute 3.
    if (map.attribute_count() < 2)
        return Error::geometry("RepresentationMap missing MappedRepresentation");
    const auto* ref = map.get(1)->get_if<V::EntityRef>();
    if (ref == nullptr) return Error::geometry("Failed to resolve MappedRepresentation");
    auto representation = decoder.decode_by_id(ref->id);
    if (!representation) return Error(std::move(representation.error()));
    if (representation->attribute_count() < 4)
        return Error::geometry("Representation missing Items");

    // An absent or non-list Items attribute is an empty list.
    const V& items = *representation->get(3);
    // A static empty list gives the reference something lasting to bind to, so the real list is
    // used without a copy.
    static const V::List NO_MEMBERS;
    const auto* list = items.get_if<V::List>();
    const V::List& members = list != nullptr ? *list : NO_MEMBERS;
    // Charged before the items are resolved, so a map beyond the budget stops before that work is
    // done. An empty list passes through the budget as well.
    if (auto charged = budget.materialize_items(representation->id, members); !charged)
        return std::move(charged.error());

    TypeMapAdmitted admitted{std::move(*representation), {}};
    if (list != nullptr) {
        auto resolved = decoder.resolve_ref_list(items);
        if (!resolved) return Error(std::move(resolved.error()));
        admitted.items = std::move(*resolved);
    }
    return admitted;
}

// Builds one list with the textured parts first and the plain ones after them, each finished in
// the same way. A stop partway returns the error and discards what was gathered. The inputs are
// consumed in either case.
Result<TypeParts> GeometryRouter::finish_type_map(TypeParts&& textured,
                                                  frame_parts::SourceParts&& sources,
                                                  const std::optional<placement::Matrix>& local) {
    TypeParts out;
    for (TexturedPart& part : textured) {
        finish_part_mesh(part.mesh, local);
        if (auto room = admit_textured_part(out); !room)
            return std::unexpected(Error(std::move(room.error())));
        out.push_back(std::move(part));
    }
    // The parts have been moved out, so only empty shells are dropped here before the plain
    // sources are expanded.
    textured.clear();
    auto parts = frame_parts::into_parts(std::move(sources));
    if (!parts) return std::unexpected(std::move(parts.error()));
    for (Mesh& mesh : *parts) {
        // Plain sources may hold empty meshes, which are skipped before any room is reserved for
        // them.
        if (mesh.positions.empty()) continue;
        finish_part_mesh(mesh, local);
        if (auto room = admit_textured_part(out); !room)
            return std::unexpected(Error(std::move(room.error())));
        // A plain mesh joins the same list with its texture fields left empty.
        out.push_back(TexturedPart{std::move(mesh), {}, std::nullopt});
    }
    return out;
}

} // namespace tessik::geometry::router
