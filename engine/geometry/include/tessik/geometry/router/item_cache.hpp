// The router's item cache as the cache control meets it: admission, local acceptance and
// publication of one item's mesh.
//
// Large models repeat the same geometry under different express ids. An item whose type is
// eligible gets a 128-bit key from its content signature and the meshing parameters, and the
// file's shared content cache maps keys to finished meshes, so the item is meshed once per file
// whichever worker meets it first. A router-local cache shares identical finished meshes in
// memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "tessik/core/decoder.hpp"
#include "tessik/core/schema_gen.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/router/content_hash.hpp"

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
    // The item's key; none when the item is not eligible or no shared cache serves it.
    std::optional<content_hash::ItemKey> key;
    // Whether the item's type has a processor, and that processor's boolean-failure count at
    // admission (0 without one).
    bool has_processor = false;
    std::uint64_t bool_failures = 0;
    bool operator==(const MissRecord&) const = default;
};

struct ItemKeyHash {
    std::size_t operator()(content_hash::ItemKey key) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(key) ^
                                        static_cast<std::uint64_t>(key >> 64) *
                                            0x9E3779B97F4A7C15ull);
    }
};

// The shared content cache of one file, shared by every worker's router. Each table has its own
// lock, held for one lookup or insertion, never across a meshing or a signature, and the two are
// never held together. Entries are never evicted, only replaced by a later publication.
struct ItemDedupCacheState {
    struct Entry {
        // Immutable, and the very mesh the router's local cache keeps when that one is equal:
        // a large mesh is held once, not once per cache.
        std::shared_ptr<const Mesh> mesh;
        std::optional<TemplateRef> reference;
    };
    core::sync::Mutex meshes_mutex;
    std::unordered_map<content_hash::ItemKey, std::shared_ptr<const Entry>, ItemKeyHash> meshes;
    // Keys whose meshing recorded boolean failures: a repeated occurrence of one failing
    // geometry reports its failures once.
    core::sync::Mutex failed_mutex;
    std::unordered_set<content_hash::ItemKey, ItemKeyHash> failed;
    // Admissions answered from the table: items that were not meshed again.
    std::atomic<std::uint64_t> hits{0};
};

// Whether `TESSIK_DEDUP_EXTRA` is exactly "1" (read once per process): face sets and surface
// models are then keyed too.
bool dedup_extra_enabled();

struct Hit {
    Mesh mesh;
};
using Admission = std::variant<Hit, MissRecord, Error>;

// A cached mesh for the item, or the miss to publish its mesh under later. Without a shared
// cache, under an execution account (whose charges the file's entries cannot carry), or for an
// item type that is not keyed, a miss without key.
Admission admit_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                           core::EntityDecoder& decoder, const CacheKey& key);
// The item's key: its content signature (faceted B-reps through the shared B-rep signatures when
// attached) extended by the router's quality, unit scale and `params`; none when not keyed.
std::optional<content_hash::ItemKey> item_key(GeometryRouter& router,
                                              const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, const CacheKey& params);
// The router's shared copy of a finished item mesh (an equal one kept earlier, or this one), as a
// copy; under an execution account the kept mesh and the copy are charged to it. `kept`, when
// given, receives the router's kept mesh (null when none is kept), which equals the copy.
Result<Mesh> accept_local_item_cache(GeometryRouter& router, Mesh&& mesh,
                                     std::shared_ptr<const Mesh>* kept = nullptr);
Result<Mesh> accept_local_item_cache_accounted(GeometryRouter& router, Mesh&& mesh,
                                               std::shared_ptr<const Mesh>* kept = nullptr);
// Hands the mesh back, keeping it for later admissions under the miss's content key unless the
// mesh is empty or the exact kernel's budgets ran out on this thread; boolean failures of a key
// that failed before are cut back to the admission's count. The entry shares `kept` when that
// mesh equals `mesh` (the local cache's mesh, see `accept_local_item_cache`), else keeps a copy.
Mesh publish_item_cache(GeometryRouter& router, const core::DecodedEntity& item,
                        const MissRecord& miss, Mesh&& mesh,
                        const std::optional<TemplateRef>& reference,
                        const std::shared_ptr<const Mesh>& kept = nullptr);

} // namespace tessik::geometry::router::item_cache
