// First-vertex lookups: the cheapest readable vertex of an element's geometry or of one item,
// following first references only. Offset detection uses them for elements whose placements sit
// near the origin while their coordinates are far from it; the item lookup tells whether an item
// must be meshed in the relative-to-centre frame.
#include <algorithm>
#include <vector>

#include "math/mat4.hpp"
#include "representation/mapped_transform.hpp"
#include "tessik/core/parser/record.hpp"
#include "tessik/geometry/representation/select.hpp"
#include "tessik/geometry/representation/walk.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {

using V = core::AttributeValue;
using T = core::IfcType;
using Vertex = std::optional<std::array<double, 3>>;

// The reference itself, or the first member of a list when that member is a reference.
std::optional<std::uint32_t> first_ref(const V* value) {
    // Only the first member counts: a list that starts with a null or a nested list gives nothing,
    // even if a reference follows. The slot is handed to the list as storage for the member, so it
    // has to outlive the pointer taken from the result.
    if (value == nullptr) return std::nullopt;
    if (const auto* ref = value->get_if<V::EntityRef>()) return ref->id;
    const auto* list = value->get_if<V::List>();
    if (list == nullptr || list->empty()) return std::nullopt;
    V slot;
    if (const auto* ref = list->member(0, slot).get_if<V::EntityRef>()) return ref->id;
    return std::nullopt;
}

const V* attr(const core::AttributeList& attrs, std::size_t i) {
    return i < attrs.size() ? &attrs[i] : nullptr;
}

// Missing values, values that are not references and failed decodes all end as an empty result.
// The decode error is dropped on purpose of the lookup: callers only need to know that this path
// has no vertex, and then try the next item or give up.
std::optional<core::DecodedEntity> decode_first(const V* value, core::EntityDecoder& decoder) {
    const auto id = first_ref(value);
    if (!id) return std::nullopt;
    auto decoded = decoder.decode_by_id(*id);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// A record whose first attribute is a coordinate tuple, read from its bytes alone.
Vertex record_point(std::uint32_t id, core::EntityDecoder& decoder) {
    const auto span = decoder.lookup(id);
    if (!span) return std::nullopt;
    const std::string_view bytes = decoder.bytes();
    // The start is checked before substr is called, since substr throws when its start lies past
    // the end. The end is clamped instead: a span of 100 to 250 in a 200-byte file is read as 100
    // to 200, and the parser decides whether that is a record.
    if (span->start >= bytes.size() || span->end <= span->start) return std::nullopt;
    const auto start = static_cast<std::size_t>(span->start);
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(span->end, bytes.size()));
    const auto record = core::parser::record::StepRecord::parse(bytes.substr(start, end - start));
    if (!record) return std::nullopt;
    return record->point_at();
}

// Coordinates may be written as reals, as integers or inside a typed value, so all three are
// accepted. Other kinds give nothing rather than zero, which would pass for a real coordinate.
std::optional<double> number(const V& value) {
    if (const auto* f = value.get_if<V::Float>()) return f->value;
    if (const auto* i = value.get_if<V::Integer>()) return static_cast<double>(i->value);
    if (value.is<V::Typed>()) return value.as_float();
    return std::nullopt;
}

bool is_brep(const T& t) {
    return t == T(T::IfcFacetedBrep) || t == T(T::IfcFacetedBrepWithVoids) ||
           t == T(T::IfcAdvancedBrep) || t == T(T::IfcAdvancedBrepWithVoids);
}

bool is_tessellated(const T& t) {
    return t == T(T::IfcTriangulatedFaceSet) || t == T(T::IfcTriangulatedIrregularNetwork) ||
           t == T(T::IfcPolygonalFaceSet);
}

bool is_surface_model(const T& t) {
    return t == T(T::IfcFaceBasedSurfaceModel) || t == T(T::IfcShellBasedSurfaceModel);
}

Vertex surface_model_first_vertex(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    const auto shell = decode_first(item.get(0), decoder);
    if (!shell || !shell->attributes) return std::nullopt;
    return GeometryRouter::shell_first_vertex(*shell->attributes, decoder);
}

// The mapped-item visitor: the first vertex below a mapped item, carried through every mapping
// transform on the way down. Each level's transform is undone on the way back up, so that a
// sibling branch is not seen through a transform that is not its own.
class FirstVertex final : public representation::walk::WalkVisitor {
public:
    explicit FirstVertex(core::EntityDecoder& decoder) : decoder_(decoder) {
        // The identity at the bottom stands for the frame of the outermost mapped item, so back()
        // is valid before any map has been entered.
        stack_.push_back(placement::Matrix::identity());
    }

    Vertex vertex;
    // Set when a mapping transform cannot be computed. The caller then discards the result, since
    // a vertex without that transform would be in the wrong frame.
    bool refused_walk = false;

    representation::walk::Flow shape_rep(const core::DecodedEntity&) override {
        return representation::walk::Flow::Continue;
    }
    representation::walk::Flow item(const core::DecodedEntity& item,
                                    const representation::walk::WalkContext&) override {
        const Vertex v = GeometryRouter::item_first_vertex(item, decoder_);
        // An item without a readable vertex does not end the walk, so a later sibling can still
        // supply one. The first vertex found does end it.
        if (!v) return representation::walk::Flow::Continue;
        vertex = transforms::apply_point(stack_.back(), *v);
        return representation::walk::Flow::Stop;
    }
    representation::walk::Flow enter_map(const representation::walk::MappedLevel& level,
                                         const representation::walk::WalkContext&) override {
        auto local = representation::mapped_transform::mapped_item_local_transform(
            level.mapped_item, level.map, decoder_);
        if (!local) {
            refused_walk = true;
            return representation::walk::Flow::Stop;
        }
        // The inner transform applies to the point first, then the outer ones. With an outer shift
        // of (10, 0, 0) and an inner shift of (0, 5, 0), the vertex (1, 0, 0) comes out as (11, 5,
        // 0).
        placement::Matrix accumulated = stack_.back();
        // Column-major arrays multiply in reverse: this is accumulated x local.
        if (*local) accumulated.e = math::mat4::mul((**local).e, accumulated.e);
        // Pushed even when the level has no transform of its own, as a copy of its parent, so that
        // each leave_map pops exactly the entry its enter_map added.
        stack_.push_back(accumulated);
        return representation::walk::Flow::Continue;
    }
    void leave_map(const core::DecodedEntity&) override {
        // The guard keeps the identity entry on the stack, because item and enter_map read back()
        // without checking for an empty stack.
        if (stack_.size() > 1) stack_.pop_back();
    }
    representation::walk::Flow refused(const core::DecodedEntity&,
                                       representation::walk::WalkRefusal,
                                       const representation::walk::WalkContext&) override {
        // A refused branch is skipped and the walk goes on. This does not set refused_walk, so a
        // vertex from another branch still counts.
        return representation::walk::Flow::Continue;
    }

private:
    core::EntityDecoder& decoder_;
    std::vector<placement::Matrix> stack_;
};

} // namespace

// Follows the first reference at each level: B-rep to shell, shell to face, face to bound, bound
// to loop, loop to point. If any link is missing the result is empty; second faces or bounds are
// not tried.
Vertex GeometryRouter::brep_first_vertex(const core::AttributeList& attrs,
                                         core::EntityDecoder& decoder) {
    const auto shell = decode_first(attr(attrs, 0), decoder);
    if (!shell || !shell->attributes) return std::nullopt;
    return shell_first_vertex(*shell->attributes, decoder);
}

Vertex GeometryRouter::shell_first_vertex(const core::AttributeList& attrs,
                                          core::EntityDecoder& decoder) {
    const V* faces = attr(attrs, 0);
    if (faces == nullptr || !faces->is<V::List>()) return std::nullopt;
    const auto face = decode_first(faces, decoder);
    if (!face || !face->attributes) return std::nullopt;
    return face_first_vertex(*face->attributes, decoder);
}

Vertex GeometryRouter::face_first_vertex(const core::AttributeList& attrs,
                                         core::EntityDecoder& decoder) {
    const V* bounds = attr(attrs, 0);
    if (bounds == nullptr || !bounds->is<V::List>()) return std::nullopt;
    const auto bound = decode_first(bounds, decoder);
    if (!bound) return std::nullopt;
    const V* loop_value = bound->get(0);
    const auto* loop_ref = loop_value ? loop_value->get_if<V::EntityRef>() : nullptr;
    if (loop_ref == nullptr) return std::nullopt;
    // The cached polyloop coordinates are asked for first because they answer without decoding the
    // loop. An empty or absent answer falls through to the decode below, which also handles edge
    // loops.
    if (const auto coords = decoder.get_polyloop_coords_cached(loop_ref->id);
        coords && !coords->empty())
        return coords->front();
    auto loop = decoder.decode_by_id(loop_ref->id);
    if (!loop) return std::nullopt;
    if (loop->ifc_type == T(T::IfcPolyLoop)) {
        const auto point = first_ref(loop->get(0));
        if (!point) return std::nullopt;
        return decoder.get_cartesian_point_fast(*point);
    }
    if (loop->ifc_type != T(T::IfcEdgeLoop)) return std::nullopt;
    const auto oriented = decode_first(loop->get(0), decoder);
    // In an oriented edge the first two attributes are derived and the underlying edge is the
    // third, hence the count check and index 2. The orientation flag is not read: for a reversed
    // edge this yields the edge's own start, which is still a vertex of the face.
    if (!oriented || oriented->attribute_count() < 3) return std::nullopt;
    const auto edge = decode_first(oriented->get(2), decoder);
    if (!edge) return std::nullopt;
    const auto start = decode_first(edge->get(0), decoder);
    if (!start) return std::nullopt;
    const auto point = first_ref(start->get(0));
    if (!point) return std::nullopt;
    return decoder.get_cartesian_point_fast(*point);
}

Vertex GeometryRouter::tessellated_first_vertex(const core::AttributeList& attrs,
                                                core::EntityDecoder& decoder) {
    const auto coordinates = decode_first(attr(attrs, 0), decoder);
    if (!coordinates) return std::nullopt;
    const V* list_value = coordinates->get(0);
    const auto* list = list_value ? list_value->get_if<V::List>() : nullptr;
    if (list == nullptr || list->empty()) return std::nullopt;
    // Declared outside the loop because the first row may live in this slot, and the loop below
    // reads that row three times.
    V slot;
    const auto* first = list->member(0, slot).get_if<V::List>();
    if (first == nullptr || first->size() < 3) return std::nullopt;
    std::array<double, 3> p{};
    for (std::size_t a = 0; a < 3; ++a) {
        V inner;
        const auto value = number(first->member(a, inner));
        // One unreadable coordinate rejects the whole point, so a partly filled array with zeros
        // in it is never returned.
        if (!value) return std::nullopt;
        p[a] = *value;
    }
    return p;
}

// Returns the vertex as the file states it, with no unit scale and no placement. A plain IfcFace
// is not handled here and gives nothing, which sample_first_geometry_vertex relies on for faces
// that are not selected.
Vertex GeometryRouter::item_first_vertex(const core::DecodedEntity& item,
                                         core::EntityDecoder& decoder) {
    const T& t = item.ifc_type;
    if (!item.attributes) return std::nullopt;
    if (is_brep(t)) return brep_first_vertex(*item.attributes, decoder);
    if (is_tessellated(t)) return tessellated_first_vertex(*item.attributes, decoder);
    if (is_surface_model(t)) return surface_model_first_vertex(item, decoder);
    if (t == T(T::IfcFaceSurface) || t == T(T::IfcAdvancedFace))
        return face_first_vertex(*item.attributes, decoder);
    if (t == T(T::IfcCartesianPoint)) return record_point(item.id, decoder);
    return std::nullopt;
}

// Tries the items of each meshed representation in order and returns the first vertex found.
// Mapping transforms are applied, but the element's own placement and the unit scale are not;
// representation_item_first_vertex_meters is the lookup that scales.
Vertex GeometryRouter::sample_first_geometry_vertex(const core::DecodedEntity& element,
                                                    core::EntityDecoder& decoder) {
    auto shape = representation::product_shape_with_type_check(element, decoder, false);
    // A failed shape lookup and an element without a shape are treated alike: there is nothing to
    // sample.
    if (!shape || !*shape) return std::nullopt;
    auto reps = representation::select::meshed_representations(element, (*shape)->representations);
    std::vector<std::uint32_t> items;
    while (const core::DecodedEntity* rep = reps.next()) {
        items.clear();
        if (const auto refs = rep->get_refs(3)) items = *refs;
        for (std::uint32_t id : items) {
            // Tried before decoding because it reads only the record's bytes. It succeeds when the
            // item's own record begins with a coordinate tuple; otherwise the item is decoded and
            // handled by type.
            if (const Vertex v = record_point(id, decoder)) return v;
            auto item = decoder.decode_by_id(id);
            // An item that cannot be decoded is skipped, so one bad record does not hide the
            // vertices of the items after it.
            if (!item) continue;
            Vertex v;
            if (item->ifc_type == T(T::IfcFace)) {
                if (member_face_selected(item->ifc_type, element.ifc_type) && item->attributes)
                    v = face_first_vertex(*item->attributes, decoder);
                else
                    v = item_first_vertex(*item, decoder);
            } else if (item->ifc_type == T(T::IfcMappedItem)) {
                // A new visitor for each mapped item starts again from the identity, so no
                // transform or refusal carries over from the item before.
                FirstVertex visitor(decoder);
                representation::walk::RepresentationWalk::first_vertex().mapped_item(*item, decoder,
                                                                                     visitor);
                if (visitor.vertex && !visitor.refused_walk) v = visitor.vertex;
            } else {
                v = item_first_vertex(*item, decoder);
            }
            if (v) return v;
        }
    }
    return std::nullopt;
}

// Gives the item's first vertex multiplied by the unit scale: with a scale of 0.001, a coordinate
// of 5000 becomes 5. Unlike item_first_vertex it also accepts plain faces and B-spline surfaces
// with knots, while a mapped item or a bare point gives nothing.
Vertex GeometryRouter::representation_item_first_vertex_meters(const core::DecodedEntity& item,
                                                               core::EntityDecoder& decoder) {
    const T& t = item.ifc_type;
    if (!item.attributes) return std::nullopt;
    Vertex v;
    if (is_brep(t)) {
        v = brep_first_vertex(*item.attributes, decoder);
    } else if (is_tessellated(t)) {
        v = tessellated_first_vertex(*item.attributes, decoder);
    } else if (t == T(T::IfcBSplineSurfaceWithKnots) ||
               t == T(T::IfcRationalBSplineSurfaceWithKnots)) {
        const V* control = item.get(2);
        const auto* rows = control ? control->get_if<V::List>() : nullptr;
        if (rows != nullptr && !rows->empty()) {
            V slot;
            // The control points are a list of rows, each a list of point references, so first_ref
            // on the first row gives the id of its first point. A control point need not lie on
            // the surface, but it is near enough to show where the coordinates are.
            if (const auto point = first_ref(&rows->member(0, slot)))
                v = decoder.get_cartesian_point_fast(*point);
        }
    } else if (is_surface_model(t)) {
        v = surface_model_first_vertex(item, decoder);
    } else if (t == T(T::IfcFaceSurface) || t == T(T::IfcAdvancedFace) || t == T(T::IfcFace)) {
        v = face_first_vertex(*item.attributes, decoder);
    }
    if (!v) return std::nullopt;
    if (unit_scale_ != 1.0)
        for (double& c : *v) c *= unit_scale_;
    return v;
}

} // namespace tessik::geometry::router
