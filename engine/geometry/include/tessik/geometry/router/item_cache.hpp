// The router's item cache as the cache control meets it: admission, local acceptance and
// publication of one item's mesh.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"

namespace tessik::geometry::router {
class GeometryRouter;
}

namespace tessik::geometry::router::item_cache {

// The three key parameters: the frame offset's components as bit patterns.
using CacheKey = std::array<std::uint64_t, 3>;
// Two 64-bit words (B, A).
using TemplateRef = std::array<std::uint64_t, 2>;

// What a miss keeps until the item's mesh is published.
struct MissRecord {
    std::uint32_t item = 0;
    CacheKey key{};
    bool operator==(const MissRecord&) const = default;
};

struct Hit {
    Mesh mesh;
};
using Admission = std::variant<Hit, MissRecord, Error>;

Admission admit_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                           core::EntityDecoder& decoder, const CacheKey& key);
Result<Mesh> accept_local_item_cache(GeometryRouter& router, Mesh&& mesh);
Mesh publish_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                        const MissRecord& miss, Mesh&& mesh,
                        const std::optional<TemplateRef>& reference);

} // namespace tessik::geometry::router::item_cache
