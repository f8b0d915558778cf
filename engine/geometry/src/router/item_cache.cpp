#include "tessik/geometry/router/item_cache.hpp"

#include <cstddef>
#include <limits>
#include <span>

#include "tessik/core/hash.hpp"

#include "tessik/geometry/resource/mesh.hpp"
#include "tessik/geometry/resource/storage.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router::item_cache {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The heap bytes of a mesh's reserved buffers, as the account counts them; none when the size
// does not fit in 64 bits.
std::optional<std::uint64_t> heap_bytes(const Mesh& mesh) {
    const std::uint64_t slots = static_cast<std::uint64_t>(mesh.positions.capacity()) +
                                mesh.normals.capacity() + mesh.indices.capacity();
    const std::uint64_t tags = mesh.plane_tags ? mesh.plane_tags->capacity() : 0;
    if (slots > U64_MAX / 4 || tags > U64_MAX / 32) return std::nullopt;
    if (4 * slots > U64_MAX - 32 * tags) return std::nullopt;
    return 4 * slots + 32 * tags;
}

// The bucket of a mesh in the local cache: the content digest of every field that tells two
// meshes apart (equality inside the bucket decides), folded to 64 bits.
std::uint64_t mesh_hash(const Mesh& mesh) {
    const auto bytes = [](const auto& values) {
        return std::as_bytes(std::span(values.data(), values.size()));
    };
    const auto u8 = [](std::span<const std::byte> b) {
        return std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    };
    core::hash::ContentHash digest;
    digest.write_f32s(mesh.positions).write_f32s(mesh.normals);
    const std::uint64_t index_count = mesh.indices.size();
    digest.write(u8(std::as_bytes(std::span(&index_count, 1))))
        .write(u8(bytes(mesh.indices)))
        .write(u8(bytes(mesh.origin)));
    const core::hash::u128 h = digest.finish();
    return static_cast<std::uint64_t>(h) ^ static_cast<std::uint64_t>(h >> 64);
}

} // namespace

Admission admit_item_cache(GeometryRouter&, const core::DecodedEntity& item, core::EntityDecoder&,
                           const CacheKey& key) {
    // Without a shared content cache attached to the router every admission is a miss without a
    // content key: the item is meshed and only shared in memory by the local cache.
    return MissRecord{item.id, key};
}

Result<Mesh> accept_local_item_cache_accounted(GeometryRouter& router, Mesh&& mesh) {
    if (mesh.positions.size() >= (3ull << 32))
        return std::unexpected(Error(resource::storage::size_overflow()));
    const auto bytes = heap_bytes(mesh);
    if (!bytes) return std::unexpected(Error(resource::storage::size_overflow()));
    // The mesh the router keeps stays charged to this product's account, which the ledger keeps
    // alive as long as the router.
    auto kept = resource::charge(resource::Demand{0, 0, 0, 0, *bytes});
    if (!kept) return std::unexpected(Error(std::move(kept.error())));
    kept->commit();
    if (auto retained = router.retain_local_resource_account(); !retained)
        return std::unexpected(Error(std::move(retained.error())));
    const auto shared = router.get_or_cache_by_hash(std::move(mesh));
    auto copy = resource::mesh::clone_mesh(*shared);
    if (!copy) return std::unexpected(Error(std::move(copy.error())));
    copy->second.commit();
    return std::move(copy->first);
}

Result<Mesh> accept_local_item_cache(GeometryRouter& router, Mesh&& mesh) {
    if (mesh.positions.empty()) return std::move(mesh);
    if (resource::is_active()) return accept_local_item_cache_accounted(router, std::move(mesh));
    return Mesh(*router.get_or_cache_by_hash(std::move(mesh)));
}

Mesh publish_item_cache(GeometryRouter&, const core::DecodedEntity&, const MissRecord&, Mesh&& mesh,
                        const std::optional<TemplateRef>&) {
    // A miss without a content key publishes nothing.
    return std::move(mesh);
}

} // namespace tessik::geometry::router::item_cache

namespace tessik::geometry::router {

std::shared_ptr<const Mesh> GeometryRouter::get_or_cache_by_hash(Mesh&& mesh) {
    auto& bucket = local_item_meshes_[item_cache::mesh_hash(mesh)];
    for (const auto& kept : bucket)
        if (*kept == mesh) return kept;
    bucket.push_back(std::make_shared<const Mesh>(std::move(mesh)));
    return bucket.back();
}

} // namespace tessik::geometry::router
