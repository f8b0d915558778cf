#include "tessik/geometry/router/item_cache.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>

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

// The bucket of a mesh in the local cache. It samples at most 131 positions and 131 indices so a
// probe stays cheap on any mesh; the full comparison in `same_mesh` decides.
std::uint64_t mesh_hash(const Mesh& mesh) {
    constexpr std::uint64_t K = 0xF1357AEA2E62A9C5ull;
    std::uint64_t h = (static_cast<std::uint64_t>(mesh.positions.size()) * K +
                       static_cast<std::uint64_t>(mesh.indices.size())) *
                      K;
    const auto fold_sampled = [&](std::size_t n, auto value_at) {
        if (n <= 128) {
            for (std::size_t i = 0; i < n; ++i) h = (h + value_at(i)) * K;
            return;
        }
        const std::size_t stride = n / 128;
        for (std::size_t k = 0; k < 128; ++k) h = (h + value_at(k * stride)) * K;
        for (std::size_t back = 1; back <= 3; ++back) h = (h + value_at(n - back)) * K;
    };
    fold_sampled(mesh.positions.size(), [&](std::size_t i) {
        return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(mesh.positions[i]));
    });
    fold_sampled(mesh.indices.size(),
                 [&](std::size_t i) { return static_cast<std::uint64_t>(mesh.indices[i]); });
    return std::rotl(h, 26);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Equal in every field a consumer reads: positions and normals bit for bit (a NaN equals itself
// there), the origin as numbers (a NaN origin never matches).
bool same_mesh(const Mesh& a, const Mesh& b) {
    return a.in_rtc_frame == b.in_rtc_frame && a.welded == b.welded && a.origin == b.origin &&
           a.object_bounds == b.object_bounds && a.placement == b.placement &&
           a.instance == b.instance && same_bits(a.positions, b.positions) &&
           same_bits(a.normals, b.normals) && a.indices == b.indices &&
           a.plane_tags == b.plane_tags;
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
    // One entry per hash: a different mesh under a taken hash is shared as itself, uncached.
    auto& bucket = local_item_meshes_[item_cache::mesh_hash(mesh)];
    if (bucket.empty()) {
        bucket.push_back(std::make_shared<const Mesh>(std::move(mesh)));
        return bucket.front();
    }
    if (item_cache::same_mesh(*bucket.front(), mesh)) return bucket.front();
    return std::make_shared<const Mesh>(std::move(mesh));
}

} // namespace tessik::geometry::router
