/*
 * Maps an IFC type to the number of the built-in processor family that handles it, and maps that
 * number back to the family's types and processor name. One constant table serves all three
 * functions, and a family's number is simply its row index. The types and names handed out are
 * views into that table, so they remain valid for the whole run.
 */
#include "tessik/geometry/router/builtin_family.hpp"

#include <initializer_list>

namespace tessik::geometry::router::processor {

namespace {

using V = core::IfcType::Variant;

struct Family {
    // Unused slots of the fixed-size array are value-initialised, so count must equal the number
    // of types listed; without it a padding slot could match a real type.
    std::string_view processor;
    std::array<V, 3> types;
    std::uint8_t count;
};

// Row order defines the family numbers: IfcBlock sits in row 14, so inserting a row above it would
// renumber it and every later family.
constexpr std::array<Family, BUILTIN_FAMILY_COUNT> FAMILIES = {{
    {"ExtrudedAreaSolidProcessor", {V::IfcExtrudedAreaSolid}, 1},
    {"ExtrudedAreaSolidTaperedProcessor", {V::IfcExtrudedAreaSolidTapered}, 1},
    {"TriangulatedFaceSetProcessor",
     {V::IfcTriangulatedFaceSet, V::IfcTriangulatedIrregularNetwork},
     2},
    {"PolygonalFaceSetProcessor", {V::IfcPolygonalFaceSet}, 1},
    {"FacetedBrepProcessor", {V::IfcFacetedBrep, V::IfcFacetedBrepWithVoids}, 2},
    {"BooleanClippingProcessor", {V::IfcBooleanResult, V::IfcBooleanClippingResult}, 2},
    {"SweptDiskSolidProcessor", {V::IfcSweptDiskSolid}, 1},
    {"RevolvedAreaSolidProcessor", {V::IfcRevolvedAreaSolid}, 1},
    {"SurfaceCurveSweptAreaSolidProcessor",
     {V::IfcSurfaceCurveSweptAreaSolid, V::IfcFixedReferenceSweptAreaSolid},
     2},
    {"SectionedSolidHorizontalProcessor", {V::IfcSectionedSolidHorizontal}, 1},
    {"AdvancedBrepProcessor", {V::IfcAdvancedBrep, V::IfcAdvancedBrepWithVoids}, 2},
    {"BSplineSurfaceProcessor",
     {V::IfcBSplineSurfaceWithKnots, V::IfcRationalBSplineSurfaceWithKnots},
     2},
    {"ShellBasedSurfaceModelProcessor", {V::IfcShellBasedSurfaceModel}, 1},
    {"FaceBasedSurfaceModelProcessor", {V::IfcFaceBasedSurfaceModel}, 1},
    {"BlockProcessor", {V::IfcBlock}, 1},
    {"SphereProcessor", {V::IfcSphere}, 1},
    {"CsgSolidProcessor", {V::IfcCsgSolid}, 1},
    {"IfcAlignmentProcessor", {V::IfcAlignment}, 1},
    {"IfcEdgeProcessor", {V::IfcEdge, V::IfcEdgeCurve, V::IfcOrientedEdge}, 3},
    {"IfcFaceSurfaceProcessor", {V::IfcFaceSurface, V::IfcAdvancedFace}, 2},
    {"SurfaceOfLinearExtrusionProcessor", {V::IfcSurfaceOfLinearExtrusion}, 1},
}};

} // namespace

std::optional<std::uint8_t> builtin_family(const core::IfcType& type) {
    if (type.is_unknown()) return std::nullopt;
    const V variant = type.variant();
    // Rows are searched in order and the first match wins. IfcOrientedEdge is found at row 18,
    // slot 2, so the result is 18.
    for (std::uint8_t f = 0; f < BUILTIN_FAMILY_COUNT; ++f)
        for (std::uint8_t i = 0; i < FAMILIES[f].count; ++i)
            if (FAMILIES[f].types[i] == variant) return f;
    return std::nullopt;
}

std::span<const V> family_types(std::uint8_t family) {
    // A number past the table gives an empty span, never an out-of-range read.
    if (family >= BUILTIN_FAMILY_COUNT) return {};
    return {FAMILIES[family].types.data(), FAMILIES[family].count};
}

std::string_view family_processor_name(std::uint8_t family) {
    if (family >= BUILTIN_FAMILY_COUNT) return {};
    return FAMILIES[family].processor;
}

} // namespace tessik::geometry::router::processor
