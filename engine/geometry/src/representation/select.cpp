/*
 * Decides which of a product's shape representations are used. product_shape_with_type_check gets
 * from the product to its list of representations, and rep_items from a representation to its
 * items. The filters in between compare entity types and one effective type string, which is taken
 * from the representation's type or, if that is blank, from its identifier. Select::admits applies
 * one of several policies to a product and representation, and meshed_representations steps
 * through those that the Meshed policy admits. Structural members have their own type names, which
 * router::structural::accepts checks.
 */
#include "tessik/geometry/representation/select.hpp"

#include <array>

namespace tessik::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::IfcType;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Blank text counts as absent, but text with any other character comes back untrimmed, so a padded
// type name will not match an exact comparison later.
std::optional<std::string_view> present_text(const AttributeValue* v) {
    if (!v) return std::nullopt;
    const auto text = v->as_string();
    if (!text) return std::nullopt;
    for (char c : *text)
        if (!is_space(c)) return text;
    return std::nullopt;
}

char upper(char c) {
    // Only ASCII letters are changed: 'a' is 97 and becomes 65, 'A'. Other bytes are compared as
    // they are, whatever the locale.
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Matches the type itself and not its subtypes; use is_a where a subtype should count too.
bool is_exactly(const DecodedEntity& e, IfcType::Variant v) {
    return e.ifc_type == IfcType(v);
}
bool is_a(const DecodedEntity& e, IfcType::Variant v) {
    return e.ifc_type.is_subtype_of(IfcType(v));
}

// Decodes the entity a reference names; none when the id is not in the file.
std::expected<std::optional<DecodedEntity>, core::Error> resolve(core::EntityDecoder& decoder,
                                                                 std::uint32_t id) {
    decoder.build_index();
    // Looking the id up before decoding keeps two cases apart: an id that is absent gives an empty
    // optional, while an entity that is there but fails to decode gives an error.
    if (!decoder.lookup(id)) return std::optional<DecodedEntity>{};
    auto entity = decoder.decode_by_id(id);
    if (!entity) return std::unexpected(std::move(entity.error()));
    return std::optional<DecodedEntity>(std::move(*entity));
}

// In IFC2X3 a product's Representation is declared IfcProductRepresentation, which is concrete
// there, so exporters of that release write it for every product; from IFC4 on it is abstract
// and only IfcProductDefinitionShape (or the structural members' topology) is a product's shape.
bool is_product_shape(const DecodedEntity& shape, const DecodedEntity& product,
                      core::EntityDecoder& decoder) {
    if (is_exactly(shape, IfcType::IfcProductDefinitionShape)) return true;
    if (!is_exactly(shape, IfcType::IfcProductRepresentation)) return false;
    return is_a(product, IfcType::IfcStructuralMember) ||
           decoder.schema_version() == core::SchemaVersion::Ifc2x3;
}

} // namespace

namespace representation {

// Three outcomes must be kept apart by callers: an error for a broken link, an empty optional for
// a product that plainly has no shape, and the shape's representations with its id. With `check`
// false, the shape entity's type is not tested, but it must still have its three attributes.
ShapeResult<std::optional<ProductShape>> product_shape_with_type_check(const DecodedEntity& product,
                                                                       core::EntityDecoder& decoder,
                                                                       bool check) {
    if (product.attribute_count() < 7)
        return std::unexpected(ShapeError::MissingRepresentationAttribute{product.id});
    const AttributeValue* rep = product.get(6);
    // An unset Representation is normal and not an error; a value that is set but is no reference
    // falls through to UnresolvedRepresentation.
    if (rep->is<AttributeValue::Null>() || rep->is<AttributeValue::Derived>())
        return std::optional<ProductShape>{};
    const auto* ref = rep->get_if<AttributeValue::EntityRef>();
    if (!ref) return std::unexpected(ShapeError::UnresolvedRepresentation{});
    auto shape = resolve(decoder, ref->id);
    if (!shape) return std::unexpected(ShapeError(std::move(shape.error())));
    if (!*shape) return std::unexpected(ShapeError::UnresolvedRepresentation{});
    const DecodedEntity& s = **shape;
    if (check && !is_product_shape(s, product, decoder))
        return std::unexpected(
            ShapeError::NotProductDefinitionShape{std::string(s.ifc_type.name())});
    if (s.attribute_count() < 3) return std::unexpected(ShapeError::MissingRepresentations{});
    auto list = decoder.resolve_ref_list(*s.get(2));
    if (!list) return std::unexpected(ShapeError(std::move(list.error())));
    return std::optional<ProductShape>(ProductShape{std::move(*list), s.id});
}

ShapeResult<std::vector<DecodedEntity>> rep_items(const DecodedEntity& representation,
                                                  core::EntityDecoder& decoder) {
    if (representation.attribute_count() < 4) return std::unexpected(ShapeError::MissingItems{});
    auto list = decoder.resolve_ref_list(*representation.get(3));
    if (!list) return std::unexpected(ShapeError(std::move(list.error())));
    return std::move(*list);
}

namespace select {

// Attribute 2 is the RepresentationType and attribute 1 the RepresentationIdentifier. A type of
// "SweptSolid" wins over the identifier "Body", and a blank type lets "Body" through. The view
// points into the representation's text, so the entity must outlive it.
std::optional<std::string_view> effective_rep_type(const DecodedEntity& representation) {
    const std::size_t n = representation.attribute_count();
    if (n < 2) return std::nullopt;
    if (n > 2)
        if (const auto t = present_text(representation.get(2))) return t;
    return present_text(representation.get(1));
}

std::optional<std::string_view> effective_element_rep_type(const DecodedEntity& product,
                                                           const DecodedEntity& representation) {
    // For an opening the identifier can overrule the type: identifier "REFERENCE" with type
    // "SweptSolid" yields "Reference", which is not in the body list, so the opening's reference
    // geometry is not taken for a body.
    if (is_a(product, IfcType::IfcOpeningElement)) {
        const AttributeValue* id = representation.get(1);
        const auto* s = id ? id->get_if<AttributeValue::String>() : nullptr;
        if (s && equals_ignoring_case(s->text, "reference")) return std::string_view("Reference");
    }
    return effective_rep_type(representation);
}

// The comparison is exact and case-sensitive: "Body" matches and "body" does not.
bool is_body_representation(std::string_view type) {
    static constexpr std::array<std::string_view, 12> BODY = {"CSG",
                                                              "Body",
                                                              "Brep",
                                                              "Clipping",
                                                              "Surface3D",
                                                              "SweptSolid",
                                                              "SolidModel",
                                                              "Tessellation",
                                                              "SurfaceModel",
                                                              "AdvancedBrep",
                                                              "AdvancedSweptSolid",
                                                              "MappedRepresentation"};
    for (std::string_view b : BODY)
        if (b == type) return true;
    return false;
}

// Attribute 4 is the ObjectType. It is trimmed and compared without regard to case, so " Drawing "
// matches too.
bool is_drawing_camera_annotation(const DecodedEntity& product) {
    if (!is_exactly(product, IfcType::IfcAnnotation)) return false;
    const auto text = product.get_string(4);
    if (!text) return false;
    std::string_view t = *text;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return equals_ignoring_case(t, "drawing");
}

// A direct body is one given in the product's own representation and not through a mapped one.
// meshed_admits uses the answer to drop mapped representations that would otherwise be meshed
// beside it.
bool has_direct_body(const DecodedEntity& product, std::span<const DecodedEntity> representations) {
    for (const DecodedEntity& rep : representations) {
        if (!is_exactly(rep, IfcType::IfcShapeRepresentation)) continue;
        const auto type = effective_element_rep_type(product, rep);
        if (type && *type != "MappedRepresentation" && is_body_representation(*type)) return true;
    }
    return false;
}

// `direct_body` must come from has_direct_body over the full list of the same product, since a
// single representation cannot show whether another one holds the body.
bool meshed_admits(const DecodedEntity& product, const DecodedEntity& representation,
                   bool direct_body) {
    if (is_drawing_camera_annotation(product)) return false;
    if (is_exactly(representation, IfcType::IfcTopologyRepresentation)) {
        // A topology representation needs a type that fits the structural member, so one without a
        // type is refused here, before the rule below that admits untyped shape representations.
        const auto type = effective_rep_type(representation);
        if (!type || !router::structural::accepts(product, *type)) return false;
    } else if (!is_exactly(representation, IfcType::IfcShapeRepresentation)) {
        return false;
    }
    const auto type = effective_element_rep_type(product, representation);
    if (!type) return true;
    // With "SweptSolid" and "MappedRepresentation" side by side only the first is meshed; a mapped
    // one on its own is admitted.
    if (*type == "MappedRepresentation") return !direct_body;
    if (is_body_representation(*type)) return true;
    if (is_exactly(product, IfcType::IfcAnnotation) &&
        (*type == "Surface2D" || *type == "Annotation2D"))
        return true;
    // Lets structural types through that the body list lacks, such as "Edge" for a curve member.
    return router::structural::accepts(product, *type);
}

// has_direct_body scans the whole list up front, so that the order of the representations does not
// affect which ones next returns. The product is kept by pointer and must outlive this object.
MeshedRepresentations::MeshedRepresentations(const DecodedEntity& product,
                                             std::span<const DecodedEntity> representations)
    : product_(&product), representations_(representations),
      has_direct_body_(select::has_direct_body(product, representations)) {}

// The position moves on before the test, so a refused representation is not looked at again. Null
// means the end, and further calls keep returning null.
const DecodedEntity* MeshedRepresentations::next() {
    while (pos_ < representations_.size()) {
        const DecodedEntity& rep = representations_[pos_++];
        if (meshed_admits(*product_, rep, has_direct_body_)) return &rep;
    }
    return nullptr;
}

MeshedRepresentations meshed_representations(const DecodedEntity& product,
                                             std::span<const DecodedEntity> representations) {
    return MeshedRepresentations(product, representations);
}

// Only the Meshed policy reads `direct_body`; the others leave it unused.
bool Select::admits(const DecodedEntity& product, const DecodedEntity& representation,
                    bool direct_body) const {
    switch (kind) {
    case Kind::Meshed:
        return meshed_admits(product, representation, direct_body);
    // Stricter than Meshed about a missing type, which it refuses, but it admits a mapped
    // representation even beside a direct body.
    case Kind::ShapeBody: {
        if (is_drawing_camera_annotation(product)) return false;
        if (!is_exactly(representation, IfcType::IfcShapeRepresentation)) return false;
        const auto type = effective_element_rep_type(product, representation);
        return type && is_body_representation(*type);
    }
    case Kind::SolidOrFace: {
        if (is_drawing_camera_annotation(product)) return false;
        const auto type = effective_element_rep_type(product, representation);
        if (!type) return false;
        if (is_exactly(representation, IfcType::IfcTopologyRepresentation)) {
            // "Undefined" fits both curve and surface members, so it counts as a face only when
            // the product is a surface member.
            const bool face =
                *type == "Face" ||
                (*type == "Undefined" && is_a(product, IfcType::IfcStructuralSurfaceMember));
            return face && router::structural::accepts(product, *type);
        }
        if (is_exactly(representation, IfcType::IfcShapeRepresentation))
            return type->size() != 9 && is_body_representation(*type);
        return false;
    }
    case Kind::Any:
        return true;
    case Kind::Custom:
        // A Custom selection with no function set admits nothing.
        return custom &&
               custom(product, representation, effective_element_rep_type(product, representation));
    }
    return false;
}

} // namespace select

} // namespace representation

namespace router::structural {

// Subtypes of the two member types count as well. For a product of another type the answer is
// false, whatever the type string.
bool accepts(const DecodedEntity& product, std::string_view type) {
    if (is_a(product, IfcType::IfcStructuralCurveMember))
        return type == "Edge" || type == "Undefined";
    if (is_a(product, IfcType::IfcStructuralSurfaceMember))
        return type == "Face" || type == "Undefined";
    return false;
}

// The answer has three states. Reference plus BoundingBox gives true, BoundingBox alone gives
// false, and Reference plus "Body" gives none, as does anything that cannot be decoded or has no
// type. Callers must not read none as false.
std::optional<bool> reference_only_opening(std::uint32_t opening_id, core::EntityDecoder& decoder) {
    auto opening = decoder.decode_by_id(opening_id);
    if (!opening || !is_a(*opening, IfcType::IfcOpeningElement) || opening->attribute_count() < 7)
        return std::nullopt;
    const auto* ref = opening->get(6)->get_if<AttributeValue::EntityRef>();
    if (!ref) return std::nullopt;
    auto shape = decoder.decode_by_id(ref->id);
    if (!shape || !is_product_shape(*shape, *opening, decoder) || shape->attribute_count() < 3)
        return std::nullopt;
    const auto* list = shape->get(2)->get_if<AttributeValue::List>();
    // An empty list would otherwise end in false, as if it had been examined; a list of more than
    // 64 members is not examined at all.
    if (!list || list->empty() || list->size() > 64) return std::nullopt;
    bool answer = false;
    for (const AttributeValue& member : *list) {
        const auto* r = member.get_if<AttributeValue::EntityRef>();
        if (!r) return std::nullopt;
        auto rep = decoder.decode_by_id(r->id);
        if (!rep || !is_exactly(*rep, IfcType::IfcShapeRepresentation)) return std::nullopt;
        const auto type = representation::select::effective_element_rep_type(*opening, *rep);
        if (!type) return std::nullopt;
        // No early return on a match, because a later member of another type must still turn the
        // answer into none.
        if (*type == "Reference")
            answer = true;
        else if (*type != "BoundingBox")
            return std::nullopt;
    }
    return answer;
}

} // namespace router::structural

} // namespace tessik::geometry
