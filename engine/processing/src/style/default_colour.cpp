/*
 * Picks a fixed RGBA for an element from its schema type alone; it decodes nothing and keeps no
 * state.
 */
#include "style.hpp"

namespace tessik::processing::style {

Rgba default_color_for_type(const core::IfcType& type) {
    using V = core::generated::schema::Variant;
    // The match is on the exact variant and does not climb to supertypes. IfcWallStandardCase
    // therefore stands beside IfcWall: without its own label it would get the 0.8 grey of the
    // default case.
    switch (type.variant()) {
    case V::IfcWall:
    case V::IfcWallStandardCase:
        return {0.85f, 0.85f, 0.85f, 1.0f};
    case V::IfcSlab:
        return {0.7f, 0.7f, 0.7f, 1.0f};
    case V::IfcRoof:
        return {0.6f, 0.5f, 0.4f, 1.0f};
    case V::IfcBeam:
    case V::IfcColumn:
    case V::IfcMember:
        return {0.6f, 0.65f, 0.7f, 1.0f};
    case V::IfcDoor:
        return {0.6f, 0.45f, 0.3f, 1.0f};
    // An alpha below 1 marks the types drawn see-through: windows, curtain walls, spaces, openings
    // and spatial zones.
    case V::IfcWindow:
        return {0.6f, 0.8f, 1.0f, 0.4f};
    case V::IfcStair:
    case V::IfcStairFlight:
        return {0.75f, 0.75f, 0.75f, 1.0f};
    case V::IfcRailing:
        return {0.4f, 0.4f, 0.45f, 1.0f};
    case V::IfcCurtainWall:
        return {0.5f, 0.7f, 0.9f, 0.5f};
    case V::IfcFurnishingElement:
        return {0.7f, 0.55f, 0.4f, 1.0f};
    case V::IfcSpace:
        return {0.2f, 0.85f, 1.0f, 0.3f};
    case V::IfcOpeningElement:
        return {1.0f, 0.42f, 0.29f, 0.4f};
    case V::IfcSite:
        return {0.4f, 0.8f, 0.3f, 1.0f};
    case V::IfcBuildingElementProxy:
        return {0.6f, 0.6f, 0.6f, 1.0f};
    case V::IfcSpatialZone:
        return {0.72f, 0.35f, 0.95f, 0.28f};
    default:
        return {0.8f, 0.8f, 0.8f, 1.0f};
    }
}

} // namespace tessik::processing::style
