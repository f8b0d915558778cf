// Which shape representations of a product carry geometry that is meshed, and reading a product's
// representations and a representation's items. Pure functions of decoded entities; texts are
// compared as stored, byte for byte, unless a rule ignores ASCII case.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/representation.hpp"

namespace tessik::geometry::representation {

template <class T>
using ShapeResult = std::expected<T, ShapeError>;

// A product's definition shape: its representations in order and the shape entity's id.
struct ProductShape {
    std::vector<core::DecodedEntity> representations;
    std::uint32_t shape_id = 0;
};

// None when the product has no representation ($ or *). With `check`, the shape must be an
// IfcProductDefinitionShape, or an IfcProductRepresentation of a structural member or of any
// product of an IFC2X3 file.
ShapeResult<std::optional<ProductShape>>
product_shape_with_type_check(const core::DecodedEntity& product, core::EntityDecoder& decoder,
                              bool check);

// The decoded Items of a shape representation.
ShapeResult<std::vector<core::DecodedEntity>> rep_items(const core::DecodedEntity& representation,
                                                        core::EntityDecoder& decoder);

} // namespace tessik::geometry::representation

namespace tessik::geometry::representation::select {

// RepresentationType, else RepresentationIdentifier; a blank text counts as absent. Not trimmed.
std::optional<std::string_view> effective_rep_type(const core::DecodedEntity& representation);
// "Reference" for an opening's representation identified as reference (ASCII case ignored),
// otherwise `effective_rep_type`.
std::optional<std::string_view>
effective_element_rep_type(const core::DecodedEntity& product,
                           const core::DecodedEntity& representation);
// One of the twelve body representation types.
bool is_body_representation(std::string_view type);
// An IfcAnnotation whose ObjectType is "drawing" (trimmed, ASCII case ignored): never meshed.
bool is_drawing_camera_annotation(const core::DecodedEntity& product);
// Some IfcShapeRepresentation whose effective element type is a body type other than
// "MappedRepresentation".
bool has_direct_body(const core::DecodedEntity& product,
                     std::span<const core::DecodedEntity> representations);
// Whether the engine meshes this representation of the product.
bool meshed_admits(const core::DecodedEntity& product, const core::DecodedEntity& representation,
                   bool has_direct_body);

// A lazy pass over the representations that `meshed_admits`, in their order.
class MeshedRepresentations {
public:
    MeshedRepresentations(const core::DecodedEntity& product,
                          std::span<const core::DecodedEntity> representations);
    // The next admitted representation, or null at the end.
    const core::DecodedEntity* next();
    bool direct_body() const { return has_direct_body_; }

private:
    const core::DecodedEntity* product_;
    std::span<const core::DecodedEntity> representations_;
    std::size_t pos_ = 0;
    bool has_direct_body_ = false;
};
MeshedRepresentations meshed_representations(const core::DecodedEntity& product,
                                             std::span<const core::DecodedEntity> representations);

// What a caller wants admitted.
struct Select {
    enum class Kind : std::uint8_t { Meshed, ShapeBody, SolidOrFace, Any, Custom };
    using Predicate = std::function<bool(const core::DecodedEntity& product,
                                         const core::DecodedEntity& representation,
                                         std::optional<std::string_view> effective_type)>;

    Kind kind = Kind::Meshed;
    Predicate custom;

    static Select meshed() { return {Kind::Meshed, {}}; }
    static Select shape_body() { return {Kind::ShapeBody, {}}; }
    static Select solid_or_face() { return {Kind::SolidOrFace, {}}; }
    static Select any() { return {Kind::Any, {}}; }
    static Select with(Predicate predicate) { return {Kind::Custom, std::move(predicate)}; }

    // `has_direct_body` matters only to `Meshed`.
    bool admits(const core::DecodedEntity& product, const core::DecodedEntity& representation,
                bool has_direct_body) const;
};

} // namespace tessik::geometry::representation::select

namespace tessik::geometry::router::structural {

// A structural curve member's "Edge"/"Undefined" or surface member's "Face"/"Undefined"
// topology representation.
bool accepts(const core::DecodedEntity& product, std::string_view type);

// True when the opening's geometry is only a reference (with bounding boxes), false when it is
// only bounding boxes, none when undecided (anything else, or anything unreadable).
std::optional<bool> reference_only_opening(std::uint32_t opening_id, core::EntityDecoder& decoder);

} // namespace tessik::geometry::router::structural
