// Products of a sample model meshed through the router as single meshes, for the tests that cut
// real hosts by their real openings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tessik/core/decoder.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::test {

// The product's frame parts as one mesh whose positions are relative to `origin` (the first
// part's origin when null); none when the product does not mesh.
inline std::optional<geometry::Mesh> product_mesh(geometry::router::GeometryRouter& router,
                                                  core::EntityDecoder& decoder, std::uint32_t id,
                                                  const std::array<double, 3>* origin) {
    auto product = decoder.decode_by_id(id);
    if (!product) return std::nullopt;
    auto parts = router.process_element_parts(*product, decoder);
    if (!parts) return std::nullopt;
    geometry::Mesh out;
    bool first = true;
    for (const geometry::Mesh& part : *parts) {
        if (part.is_empty()) continue;
        if (first) out.origin = origin ? *origin : part.origin;
        first = false;
        const auto base = static_cast<std::uint32_t>(out.vertex_count());
        for (std::size_t v = 0; v < part.vertex_count(); ++v) {
            std::array<double, 3> p{};
            for (int k = 0; k < 3; ++k)
                p[k] = (double(part.positions[3 * v + k]) + part.origin[k]) - out.origin[k];
            out.add_vertex(p, {0, 0, 1});
        }
        for (const std::uint32_t i : part.indices) out.indices.push_back(base + i);
    }
    if (first) return std::nullopt;
    return out;
}

// The entity reference in attribute i, if that attribute holds one.
inline std::optional<std::uint32_t> ref_at(const core::DecodedEntity& e, std::size_t i) {
    if (e.attribute_count() <= i) return std::nullopt;
    const auto* ref = e.get(i)->get_if<core::AttributeValue::EntityRef>();
    if (!ref) return std::nullopt;
    return ref->id;
}

} // namespace tessik::test
