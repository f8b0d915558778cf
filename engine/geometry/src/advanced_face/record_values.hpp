// Small readers shared by the advanced-face curve and loop code: attribute lists, points as
// vectors, squared distances, exact point equality and the boolean rule of IFC senses.
#pragma once

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/vec.hpp"

#include <array>

namespace tessik::geometry::advanced_face::detail {

inline const core::AttributeValue::List* list_at(const core::DecodedEntity& e, std::size_t i) {
    const core::AttributeValue* v = e.get(i);
    return v ? v->get_if<core::AttributeValue::List>() : nullptr;
}

inline const core::AttributeValue::EntityRef* ref_at(const core::DecodedEntity& e, std::size_t i) {
    const core::AttributeValue* v = e.get(i);
    return v ? v->get_if<core::AttributeValue::EntityRef>() : nullptr;
}

inline Vec3d to_vec(const std::array<double, 3>& p) {
    return {p[0], p[1], p[2]};
}

inline double dist2(Vec3d a, Vec3d b) {
    const Vec3d d = a - b;
    return dot(d, d);
}

// Exact equality of every coordinate; a NaN coordinate never equals.
inline bool same_point(Vec3d a, Vec3d b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Exact type tests: subtypes do not count.
inline bool is_type(const core::DecodedEntity& e, core::IfcType::Variant t) {
    return e.ifc_type == core::IfcType(t);
}

inline bool is_bspline_curve(const core::DecodedEntity& e) {
    return is_type(e, core::IfcType::IfcBSplineCurveWithKnots) ||
           is_type(e, core::IfcType::IfcRationalBSplineCurveWithKnots);
}

// Orientation, SameSense and SenseAgreement: only an enumeration F or FALSE (through defined
// type wrappers) is false; anything else, and an absent attribute, is true.
inline bool sense_at(const core::DecodedEntity& e, std::size_t i) {
    const core::AttributeValue* v = e.get(i);
    if (!v) return true;
    const auto* en = v->unwrapped().get_if<core::AttributeValue::Enum>();
    return !(en && (en->text == "F" || en->text == "FALSE"));
}

} // namespace tessik::geometry::advanced_face::detail
