#include "tessik/geometry/router/item_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "resource/mesh.hpp"
#include "resource/storage.hpp"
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

// Equal in every field a consumer reads: positions and normals bit for bit (a NaN equals itself
// there), the origin as numbers (a NaN origin never matches).
bool same_mesh(const Mesh& a, const Mesh& b) {
    return a.in_rtc_frame == b.in_rtc_frame && a.welded == b.welded && a.origin == b.origin &&
           a.object_bounds == b.object_bounds && a.placement == b.placement &&
           a.instance == b.instance && same_float_bits(a.positions, b.positions) &&
           same_float_bits(a.normals, b.normals) && a.indices == b.indices &&
           a.plane_tags == b.plane_tags;
}

} // namespace

bool dedup_extra_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TESSIK_DEDUP_EXTRA");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

namespace {

using T = core::IfcType;
using V = core::AttributeValue;
// Faceted B-reps with more faces are not signed: signing them costs more than meshing.
constexpr std::uint64_t MAX_SIGNED_FACES = 20000;

// Every face of a polygonal face set names a record inside the file, so its signature reads
// what the processor will read.
bool faces_indexed(const core::DecodedEntity& item, core::EntityDecoder& decoder) {
    const V* faces = item.get(2);
    const auto* list = faces != nullptr ? faces->get_if<V::List>() : nullptr;
    if (list == nullptr) return false;
    const std::uint64_t length = decoder.bytes().size();
    for (const V& face : *list) {
        const auto* ref = face.get_if<V::EntityRef>();
        if (ref == nullptr) continue;
        const auto span = decoder.lookup(ref->id);
        if (!span || span->start > span->end || span->end > length) return false;
    }
    return true;
}

content_hash::Signature signed_entity(GeometryRouter& router, core::EntityDecoder& decoder,
                                      std::uint32_t id, bool shortcut_disabled) {
    return content_hash::sig_entity(decoder, id, router.signature_memo(), 0,
                                    router.content_hash_oversized_ref_drops(), shortcut_disabled);
}

std::optional<content_hash::Signature> faceted_brep_signature(GeometryRouter& router,
                                                              const core::DecodedEntity& item,
                                                              core::EntityDecoder& decoder) {
    content_hash::BrepSignatureCache* shared = router.brep_signature_cache();
    if (shared != nullptr) {
        core::sync::Lock lock(shared->mutex);
        if (const auto found = shared->signatures.find(item.id); found != shared->signatures.end())
            return found->second;
    }
    const auto [known, faces] = content_hash::faceted_brep_face_count(decoder, item.id);
    if (known && faces > MAX_SIGNED_FACES) return std::nullopt;
    if (shared == nullptr) return signed_entity(router, decoder, item.id, false);
    // Only a plain faceted B-rep signs from its loops; one with voids signs its whole text.
    const bool plain = content_hash::record_is_faceted_brep(decoder, item.id);
    if (plain)
        if (const auto loops = content_hash::try_faceted_brep_signature(decoder, item.id)) {
            router.signature_memo()[item.id] = *loops;
            core::sync::Lock lock(shared->mutex);
            shared->signatures[item.id] = *loops;
            return *loops;
        }
    return signed_entity(router, decoder, item.id, true);
}

// A hit or a publication with a template reference stands for the content-derived template.
void tag_template(Mesh& mesh, const std::optional<TemplateRef>& reference) {
    if (!reference) return;
    instancing::DontBakeRecord record;
    record.source_id = static_cast<std::uint32_t>((*reference)[0]);
    record.discriminator = (*reference)[1];
    record.template_ = 1;
    mesh.instance = record;
}

} // namespace

std::optional<content_hash::ItemKey> item_key(GeometryRouter& router,
                                              const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder,
                                              const CacheKey& params) {
    std::optional<content_hash::Signature> signature;
    const T& type = item.ifc_type;
    if (type == T(T::IfcBooleanResult) || type == T(T::IfcBooleanClippingResult) ||
        type == T(T::IfcExtrudedAreaSolid)) {
        signature = signed_entity(router, decoder, item.id, false);
    } else if (type == T(T::IfcFacetedBrep)) {
        signature = faceted_brep_signature(router, item, decoder);
    } else if (type == T(T::IfcTriangulatedFaceSet) || type == T(T::IfcFaceBasedSurfaceModel) ||
               type == T(T::IfcShellBasedSurfaceModel)) {
        if (dedup_extra_enabled()) signature = signed_entity(router, decoder, item.id, false);
    } else if (type == T(T::IfcPolygonalFaceSet)) {
        if (dedup_extra_enabled() && faces_indexed(item, decoder))
            signature = signed_entity(router, decoder, item.id, false);
    }
    if (!signature) return std::nullopt;
    return content_hash::key_with_params(*signature,
                                         static_cast<std::uint8_t>(router.tessellation_quality()),
                                         router.unit_scale(), params);
}

Admission admit_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                           core::EntityDecoder& decoder, const CacheKey& params) {
    ItemDedupCacheState* shared = router.dedup_cache();
    if (shared == nullptr) return MissRecord{item.id, std::nullopt};
    const auto key = item_key(router, item, decoder, params);
    if (!key) return MissRecord{item.id, std::nullopt};
    std::shared_ptr<const ItemDedupCacheState::Entry> entry;
    {
        core::sync::Lock lock(shared->meshes_mutex);
        if (const auto found = shared->meshes.find(*key); found != shared->meshes.end())
            entry = found->second;
    }
    if (entry) {
        shared->hits.fetch_add(1, std::memory_order_relaxed);
        if (resource::is_active()) {
            // The file's entry belongs to no one product's account: an accounted product pays
            // for its own copy, and gets the mesh exactly as its own meshing would have handed
            // it on (no template tag, see `publish_item_cache`).
            auto copy = resource::mesh::clone_mesh(*entry->mesh);
            if (!copy) return Error(std::move(copy.error()));
            copy->second.commit();
            return Hit{std::move(copy->first)};
        }
        Hit hit{*entry->mesh};
        tag_template(hit.mesh, entry->reference);
        return hit;
    }
    MissRecord miss{item.id, key};
    if (auto* processor = router.processor_for(item.ifc_type)) {
        miss.has_processor = true;
        miss.bool_failures = processor->bool_failure_count();
    }
    return miss;
}

Result<Mesh> accept_local_item_cache_accounted(GeometryRouter& router, Mesh&& mesh,
                                               std::shared_ptr<const Mesh>* kept_mesh) {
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
    auto shared = router.get_or_cache_by_hash(std::move(mesh));
    auto copy = resource::mesh::clone_mesh(*shared);
    if (!copy) return std::unexpected(Error(std::move(copy.error())));
    copy->second.commit();
    if (kept_mesh) *kept_mesh = std::move(shared);
    return std::move(copy->first);
}

Result<Mesh> accept_local_item_cache(GeometryRouter& router, Mesh&& mesh,
                                     std::shared_ptr<const Mesh>* kept) {
    if (kept) kept->reset();
    if (mesh.positions.empty()) return std::move(mesh);
    if (resource::is_active())
        return accept_local_item_cache_accounted(router, std::move(mesh), kept);
    auto shared = router.get_or_cache_by_hash(std::move(mesh));
    Mesh copy(*shared);
    if (kept) *kept = std::move(shared);
    return copy;
}

Mesh publish_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                        const MissRecord& miss, Mesh&& mesh,
                        const std::optional<TemplateRef>& reference,
                        const std::shared_ptr<const Mesh>& kept) {
    ItemDedupCacheState* shared = router.dedup_cache();
    if (shared == nullptr || !miss.key) return std::move(mesh);
    if (miss.has_processor && !router.length_unit_refused())
        if (auto* processor = router.processor_for(item.ifc_type);
            processor != nullptr && processor->bool_failure_count() > miss.bool_failures) {
            bool repeated = false;
            {
                core::sync::Lock lock(shared->failed_mutex);
                repeated = !shared->failed.insert(*miss.key).second;
            }
            // The same geometry failed before: its failures are already on record.
            if (repeated) processor->truncate_bool_failures_to(miss.bool_failures);
        }
    // A mesh made while the kernel ran out of budget is a degraded one, and one made by a
    // product that has been stopped may be cut short: either is handed back, not kept for every
    // later occurrence to repeat.
    if (!mesh.positions.empty() && !kernel_work_exhausted() && !resource::check_active_stop()) {
        // The comparison reads the mesh once; a copy would read it and allocate it again.
        std::shared_ptr<const Mesh> stored = kept && same_mesh(*kept, mesh)
                                                 ? kept
                                                 : std::make_shared<const Mesh>(mesh);
        auto entry = std::make_shared<const ItemDedupCacheState::Entry>(
            ItemDedupCacheState::Entry{std::move(stored), reference});
        std::shared_ptr<const ItemDedupCacheState::Entry> replaced;
        core::sync::Lock lock(shared->meshes_mutex);
        auto& slot = shared->meshes[*miss.key];
        replaced = std::exchange(slot, std::move(entry));
    }
    // An accounted product (every product of the processing pipeline) keeps its mesh as its
    // meshing made it: tagged as a content-derived template it would be left unwelded and
    // delivered as an instancing template, which its own meshing would never have made it.
    if (!resource::is_active()) tag_template(mesh, reference);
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

namespace tessik::geometry::router {

std::shared_ptr<item_cache::ItemDedupCacheState> GeometryRouter::new_dedup_cache() {
    return std::make_shared<item_cache::ItemDedupCacheState>();
}

void GeometryRouter::enable_content_dedup_shared(
    std::shared_ptr<item_cache::ItemDedupCacheState> cache) {
    owner_.changed();
    dedup_shared_ = std::move(cache);
}

std::shared_ptr<content_hash::BrepSignatureCache> GeometryRouter::new_brep_signature_cache() {
    return std::make_shared<content_hash::BrepSignatureCache>();
}

void GeometryRouter::enable_shared_brep_signature_cache(
    std::shared_ptr<content_hash::BrepSignatureCache> cache) {
    owner_.changed();
    brep_signatures_ = std::move(cache);
}

} // namespace tessik::geometry::router
