/*
 * Splits an element's base mesh into one piece per material layer, in stages that hand their data
 * on by move. The source checks accept a body that is a single item with unrotated axes, and
 * merge_thin_layers gives the layers in metres with slivers folded into neighbours. A
 * LayerPlaneRequest then gains a frame in admit_frame, execute turns that frame into the planes
 * between layers, and slice_mesh_into_layers cuts the mesh with them. Planes and layers are
 * matched by index, so both must come from the same merged list.
 */
#include "router/layers.hpp"

#include <cmath>
#include <unordered_set>

#include "csg/clipping_processor.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::layers {

using core::AttributeValue;
using core::IfcType;

namespace source {

// A failed lookup or decode gives false, just as a rotated item does, so callers cannot tell the
// two apart. Only the first representation the selector admits is examined; a later one is not
// tried when that one has no items or several.
bool element_is_single_unrotated_item(const core::DecodedEntity& element,
                                      core::EntityDecoder& decoder) {
    auto shape = representation::product_shape_with_type_check(element, decoder, true);
    if (!shape || !*shape) return false;
    const auto select = representation::select::Select::shape_body();
    const core::DecodedEntity* body = nullptr;
    for (const core::DecodedEntity& rep : (*shape)->representations)
        if (select.admits(element, rep, false)) {
            body = &rep;
            break;
        }
    if (body == nullptr) return false;
    const AttributeValue* items = body->get(3);
    if (items == nullptr) return false;
    const auto* list = items->get_if<AttributeValue::List>();
    if (list == nullptr || list->size() != 1) return false;
    AttributeValue slot;
    const auto* ref = list->member(0, slot).get_if<AttributeValue::EntityRef>();
    if (ref == nullptr) return false;
    auto item = decoder.decode_by_id(ref->id);
    if (!item) return false;
    return item_has_identity_position(std::move(*item), decoder);
}

// Follows the first operand of nested boolean results down to the solid being cut, then judges
// that solid alone; the cutting operands are not looked at.
bool item_has_identity_position(core::DecodedEntity item, core::EntityDecoder& decoder) {
    std::unordered_set<std::uint32_t> visited;
    while (item.ifc_type == IfcType(IfcType::IfcBooleanClippingResult) ||
           item.ifc_type == IfcType(IfcType::IfcBooleanResult)) {
        // Stops on a cycle: if A's first operand is B and B's is A, the second visit to A returns
        // false instead of looping forever.
        if (!visited.insert(item.id).second) return false;
        const AttributeValue* first = item.get(1);
        const auto* ref = first ? first->get_if<AttributeValue::EntityRef>() : nullptr;
        if (ref == nullptr) return false;
        auto operand = decoder.decode_by_id(ref->id);
        if (!operand) return false;
        item = std::move(*operand);
    }
    using V = core::generated::schema::Variant;
    switch (item.ifc_type.variant()) {
    // These kinds carry their coordinates directly and have no position attribute of their own to
    // check.
    case V::IfcAdvancedBrep:
    case V::IfcAdvancedBrepWithVoids:
    case V::IfcFacetedBrep:
    case V::IfcFacetedBrepWithVoids:
    case V::IfcPolygonalFaceSet:
    case V::IfcTriangulatedFaceSet:
    case V::IfcFaceBasedSurfaceModel:
    case V::IfcShellBasedSurfaceModel:
    case V::IfcTriangulatedIrregularNetwork:
        return true;
    case V::IfcExtrudedAreaSolid:
    case V::IfcFixedReferenceSweptAreaSolid:
    case V::IfcRevolvedAreaSolid:
    case V::IfcSurfaceCurveSweptAreaSolid: {
        const AttributeValue* position = item.get(1);
        // An omitted position means the default axes, so it counts as unrotated.
        if (position == nullptr || position->is<AttributeValue::Null>() ||
            position->is<AttributeValue::Derived>())
            return true;
        const auto* ref = position->get_if<AttributeValue::EntityRef>();
        if (ref == nullptr) return false;
        auto axes = placement::Axis2Placement::read_id(ref->id, decoder);
        if (!axes) return false;
        const placement::Matrix m = axes->matrix();
        // Only the 3x3 rotation part is compared, so a shifted but unturned solid passes. A
        // quarter turn about Z makes the first diagonal entry 0, which is 1 away from identity,
        // and fails.
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(m.at(r, c) - (r == c ? 1.0 : 0.0)) > 1e-9) return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace source

namespace stack {

// Total thickness is preserved and a merged layer keeps its neighbour's material. With unit scale
// 0.001, thicknesses 100, 1 and 150 become 0.1, 0.001 and 0.15, and the thin one joins the thicker
// side, leaving 0.1 and 0.151.
std::vector<ThinMergedLayer> merge_thin_layers(std::span<const LayerInfo> layers,
                                               double unit_scale) {
    std::vector<ThinMergedLayer> out;
    out.reserve(layers.size());
    for (const LayerInfo& layer : layers)
        out.emplace_back(layer.thickness * unit_scale, layer.material);
    // Each pass removes one layer, so the loop ends; a last remaining layer is kept however thin
    // it is. A merged layer that is still too thin is picked again later.
    while (out.size() > 1) {
        std::optional<std::size_t> thinnest;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i].first < THIN_LAYER && (!thinnest || out[i].first < out[*thinnest].first))
                thinnest = i;
        if (!thinnest) break;
        const std::size_t i = *thinnest;
        std::size_t into = 0;
        if (i == 0)
            into = 1;
        else if (i + 1 == out.size() || out[i - 1].first >= out[i + 1].first)
            into = i - 1;
        else
            into = i + 1;
        // The addition must come before the erase, which shifts the indices behind i.
        out[into].first += out[i].first;
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

} // namespace stack

std::optional<std::vector<InterfacePlane>>
LayerFrame::evaluate(std::span<const ThinMergedLayer> layers, std::uint8_t axis,
                     const std::array<double, 3>& mesh_origin, double sense, double offset) const {
    const std::size_t column = axis > 2 ? 2 : axis;
    std::array<double, 3> dir{matrix.at(0, column), matrix.at(1, column), matrix.at(2, column)};
    const auto length = [](const std::array<double, 3>& v) {
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    const double len = length(dir);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(len > 1e-12)) return std::nullopt;
    // A sense of -1 flips the normal; its magnitude is divided out below, and a sense of 0 leaves
    // no normal and gives no result.
    std::array<double, 3> normal{dir[0] / len * sense, dir[1] / len * sense, dir[2] / len * sense};
    const double nlen = length(normal);
    if (!(nlen > 0.0)) return std::nullopt;
    for (double& v : normal) v /= nlen;

    std::vector<InterfacePlane> planes;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < layers.size(); ++i) {
        sum += layers[i].first;
        // Layer thicknesses are already in metres, while offset is still in model units and is
        // scaled here. Layers 0.1, 0.05 and 0.2 with sense -1, offset 150 and scale 0.001 give
        // planes at 0.05 and 0.
        const double along = sense * sum + offset * unit_scale;
        std::array<double, 4> local{0.0, 0.0, 0.0, 1.0};
        local[column] = along;
        std::array<double, 4> world{};
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c) world[r] += matrix.at(r, c) * local[c];
        if (world[3] != 0.0)
            for (std::size_t r = 0; r < 3; ++r) world[r] /= world[3];
        InterfacePlane plane;
        // Only the point is shifted into the mesh's coordinates; a normal is a direction and does
        // not change with the origin.
        for (std::size_t r = 0; r < 3; ++r) plane.point[r] = world[r] - rtc[r] - mesh_origin[r];
        plane.normal = normal;
        planes.push_back(plane);
    }
    return planes;
}

std::variant<ReadyLayerPlanes, LayerFailure>
LayerPlaneRequest::admit_frame(const core::DecodedEntity& element, core::EntityDecoder& decoder,
                               GeometryRouter& router) && {
    auto placed = router.get_placement_transform_from_element(element, decoder);
    if (!placed) return LayerFailure::Placement;
    LayerFrame frame;
    frame.matrix = *placed;
    frame.unit_scale = router.unit_scale();
    // Only the translation column is scaled; scaling the axes as well would shrink the distances
    // evaluate measures along them.
    if (frame.unit_scale != 1.0)
        for (std::size_t r = 0; r < 3; ++r) frame.matrix.at(r, 3) *= frame.unit_scale;
    if (!router.cut_frame_active()) frame.rtc = router.rtc_offset();
    return ReadyLayerPlanes{std::move(*this), frame};
}

// The planes are computed before the request is moved from, since evaluate reads its layers
// through a span. Fewer than two layers give NoPlanes.
std::variant<ReadyLayerSlice, LayerFailure> ReadyLayerPlanes::execute() && {
    auto planes = frame.evaluate(request.layers, request.axis, request.base.origin, request.sense,
                                 request.offset);
    if (!planes) return LayerFailure::Placement;
    if (planes->empty()) return LayerFailure::NoPlanes;
    return ReadyLayerSlice{std::move(request.base), std::move(request.layers), std::move(*planes)};
}

namespace slice {

SubMeshCollection slice_mesh_into_layers(const Mesh& base, std::span<const ThinMergedLayer> layers,
                                         std::span<const InterfacePlane> planes) {
    csg::ClippingProcessor clipper{{}, 1e-6, 1.0};
    SubMeshCollection out;
    Mesh remaining = base;
    bool exhausted = false;
    for (std::size_t i = 0; i < layers.size() && !exhausted; ++i) {
        Mesh piece;
        if (i < planes.size() && i + 1 < layers.size()) {
            const InterfacePlane& p = planes[i];
            const csg::Plane behind{p.point, {-p.normal[0], -p.normal[1], -p.normal[2]}};
            const csg::Plane front{p.point, p.normal};
            // The piece must be cut before remaining is overwritten, or this layer's material
            // would already be gone.
            piece = clipper.clip_mesh(remaining, behind);
            remaining = clipper.clip_mesh(remaining, front);
        } else {
            // The last layer, or the first without a plane, takes all that is left and ends the
            // loop.
            piece = std::move(remaining);
            remaining = Mesh{};
            exhausted = true;
        }
        // The clip builds its pieces afresh; they stay in the base mesh's frame.
        piece.origin = base.origin;
        piece.placement = base.placement;
        piece.in_rtc_frame = base.in_rtc_frame;
        out.add(layers[i].second, std::move(piece));
    }
    return out;
}

} // namespace slice

} // namespace tessik::geometry::router::layers
