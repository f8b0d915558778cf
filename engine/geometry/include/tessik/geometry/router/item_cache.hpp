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

// A cached mesh for the item, or the miss to publish its mesh under later.
Admission admit_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                           core::EntityDecoder& decoder, const CacheKey& key);
// The router's shared copy of a finished item mesh (an equal one kept earlier, or this one), as a
// copy; under an execution account the kept mesh and the copy are charged to it.
Result<Mesh> accept_local_item_cache(GeometryRouter& router, Mesh&& mesh);
Result<Mesh> accept_local_item_cache_accounted(GeometryRouter& router, Mesh&& mesh);
// Hands the mesh back, keeping it for later admissions under the miss's content key.
Mesh publish_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                        const MissRecord& miss, Mesh&& mesh,
                        const std::optional<TemplateRef>& reference);

} // namespace tessik::geometry::router::item_cache
