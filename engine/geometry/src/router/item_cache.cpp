#include "tessik/geometry/router/item_cache.hpp"

#include "tessik/geometry/stand_ins.hpp"

namespace tessik::geometry::router::item_cache {

// Without the cache every item is meshed: each admission misses and the mesh passes through.
Admission admit_item_cache(GeometryRouter&, const core::DecodedEntity& item, core::EntityDecoder&,
                           const CacheKey& key) {
    TESSIK_STAND_IN("router::item_cache::admit_item_cache");
    return MissRecord{item.id, key};
}

Result<Mesh> accept_local_item_cache(GeometryRouter&, Mesh&& mesh) {
    TESSIK_STAND_IN("router::item_cache::accept_local_item_cache");
    return std::move(mesh);
}

Mesh publish_item_cache(GeometryRouter&, const core::DecodedEntity&, const MissRecord&, Mesh&& mesh,
                        const std::optional<TemplateRef>&) {
    TESSIK_STAND_IN("router::item_cache::publish_item_cache");
    return std::move(mesh);
}

} // namespace tessik::geometry::router::item_cache
