// The router's side of mapped items: an IfcMappedItem resolved to its source (the
// IfcRepresentationMap) and occurrence transform, the caches of finished sources, and the
// account bookkeeping that meshes kept beyond one product need.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tessik/core/decoder.hpp"
#include "tessik/core/sync.hpp"
#include "tessik/geometry/error.hpp"
#include "tessik/geometry/mesh.hpp"
#include "tessik/geometry/placement/placement.hpp"
#include "tessik/geometry/program/mapping_budget.hpp"
#include "tessik/geometry/resource/resource.hpp"

namespace tessik::geometry::router::mapped {

// One resolved occurrence. No transform means the identity; a transform's translation is in
// metres, its rotation and scale as the file gives them.
struct MappedOccurrenceHeader {
    std::uint32_t source_id = 0;
    std::optional<placement::Matrix> transform;
};

// The source's finished mesh, in source coordinates; never modified, users take copies.
using SharedMesh = std::shared_ptr<const Mesh>;

struct Cached {
    MappedOccurrenceHeader header;
    SharedMesh mesh;
};
struct Fresh {
    MappedOccurrenceHeader header;
    core::DecodedEntity representation;
    std::vector<core::DecodedEntity> items;
};
using MappedOccurrence = std::variant<Cached, Fresh>;
struct Refused {
    program::mapping_budget::LogicalRefusal refusal;
};
using MappedAdmission = std::variant<MappedOccurrence, Refused, Error>;

// Can this occurrence serve as the instancing template for its source? Also carries the id of the
// representation's only item.
struct TemplateCandidacy {
    bool candidate = false;
    std::uint32_t item_id = 0;
};

// A styled occurrence resolved to its source: items are not read here.
struct StyledSource {
    MappedOccurrenceHeader header;
    core::DecodedEntity representation;
    TemplateCandidacy decision;
};

// Whether an error inside a source may be dropped (the source goes on without the item) or must
// end the product (the execution was stopped).
struct Recoverable {
    Error error;
};
struct Fatal {
    Error error;
};
using SourceVerdict = std::variant<Recoverable, Fatal>;

// The file's mapped-item cache, shared by the routers of every worker: source id to the source's
// single finished mesh. The mutex is held for one lookup or insertion only.
struct SharedMappedItemCache {
    core::sync::Mutex mutex;
    std::unordered_map<std::uint32_t, SharedMesh> sources;
};

// The accounts whose charges are held by meshes a router keeps beyond one product.
using AccountLedger = std::vector<std::optional<resource::ExecutionAccount>>;

// The pipeline's output instancing map: source id to (occurrence count, the IfcMappedItem
// designated to produce the template).
struct InstancingEntry {
    std::uint32_t occurrences = 0;
    std::uint32_t designated_item = 0;
};
using OutputInstancingMap = std::unordered_map<std::uint32_t, InstancingEntry>;
// Items whose indexed colours split them into parts: never templates.
using SplitGuard = std::unordered_set<std::uint32_t>;

// A template granted in batch-local mode under an execution account: the in-flight set's entry
// is charged to the account until the claim is settled.
struct TemplateClaim {
    std::optional<resource::Reservation> reservation;
    std::uint32_t source_id = 0;
};
// Whether the occurrence produces the template, and the claim to settle when one was taken.
struct TemplateGrant {
    bool granted = false;
    std::optional<TemplateClaim> claim;
};

} // namespace tessik::geometry::router::mapped

namespace tessik::geometry::router {
// Whether this thread's exact-kernel work counters show an exhausted budget, so that a mesh made
// now may be degraded and must not be kept for reuse.
bool kernel_work_exhausted();
} // namespace tessik::geometry::router

namespace tessik::geometry::router::mapped {} // namespace tessik::geometry::router::mapped

namespace tessik::geometry::router::mapped_cache_ownership {

// Appends `account` to the ledger, its handle's bytes charged to the current account first; a
// refusal adds nothing.
std::expected<void, core::ProgramStop>
retain_account(mapped::AccountLedger& ledger, std::optional<resource::ExecutionAccount> account);
// The coverage refusal ("resource admission refused: ..."), recorded as a stop of the current
// execution: a shared cache entry cannot be charged to one account.
core::ProgramStop unsupported_coverage();

} // namespace tessik::geometry::router::mapped_cache_ownership
