/*
 * Small readers that the extrusion and rectangle probes share for attributes, references, matrices
 * and the element placement. Failures come back as an empty optional, which lets a probe give up
 * with a plain early return.
 */
#include "reading.hpp"

#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::voids::probe::reading {

bool null_or_derived(const core::AttributeValue* v) {
    // A null pointer counts as null, so callers can pass the result of `get` directly.
    return v == nullptr || v->is<core::AttributeValue::Null>() ||
           v->is<core::AttributeValue::Derived>();
}

std::optional<core::DecodedEntity> resolve(const core::DecodedEntity& e, std::size_t index,
                                           core::EntityDecoder& decoder) {
    const core::AttributeValue* v = e.get(index);
    if (v == nullptr || !v->is<core::AttributeValue::EntityRef>()) return std::nullopt;
    auto r = decoder.resolve_ref(*v);
    // Both a failed decode and a reference that yields no entity end as none.
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
}

// For column vectors the product applies `b` first and `a` second, so chains are written from the
// outermost frame inwards.
placement::Matrix multiply(const placement::Matrix& a, const placement::Matrix& b) {
    placement::Matrix out;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            double s = 0.0;
            for (std::size_t k = 0; k < 4; ++k) s += a.at(r, k) * b.at(k, c);
            out.at(r, c) = s;
        }
    return out;
}

std::optional<placement::Matrix> probe_placement(GeometryRouter& router,
                                                 const core::DecodedEntity& element,
                                                 core::EntityDecoder& decoder) {
    auto placed = router.placement_in_frame(element, decoder);
    // An error gives none, whereas a successful read without a placement gives the identity.
    if (!placed) return std::nullopt;
    return placed->value_or(placement::Matrix::identity());
}

} // namespace tessik::geometry::router::voids::probe::reading
