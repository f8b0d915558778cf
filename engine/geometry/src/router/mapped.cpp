// The router's side of mapped items: occurrences resolved to their sources, the caches of finished
// sources and the ledger of accounts whose charges the kept meshes hold.
#include "tessik/geometry/router/mapped.hpp"

#include "tessik/core/reserve.hpp"

#include <cmath>
#include <limits>

#include "math/mat4.hpp"
#include "representation/mapped_transform.hpp"
#include "resource/mesh.hpp"
#include "tessik/geometry/kernel/budget.hpp"
#include "tessik/geometry/kernel/budget/incidence_work.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {

using V = core::AttributeValue;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The entity a reference attribute names: none for a value that is no reference or names no
// record; a decoder failure of a record that exists is passed on.
Result<std::optional<core::DecodedEntity>> referenced(const V& value,
                                                      core::EntityDecoder& decoder) {
    const auto* ref = value.get_if<V::EntityRef>();
    if (ref == nullptr) return std::optional<core::DecodedEntity>{};
    auto entity = decoder.decode_by_id(ref->id);
    if (!entity) {
        // Separates a dangling reference, which yields an empty optional, from a record that is
        // there but cannot be decoded, which is an error.
        if (!decoder.lookup(ref->id)) return std::optional<core::DecodedEntity>{};
        return std::unexpected(Error(std::move(entity.error())));
    }
    return std::optional<core::DecodedEntity>{std::move(*entity)};
}

} // namespace

// Tells whether the geometry kernel has used up a work allowance, which publish_mapped_source
// takes as a sign that the mesh may be incomplete.
bool kernel_work_exhausted() {
    namespace kb = kernel::budget;
    namespace iw = kernel::budget::incidence_work;
    // The incidence counters may reach their limit and are exhausted only beyond it, while the
    // counters in the last line are exhausted as soon as they equal their cap.
    if (iw::OP > iw::LIMIT) return true;
    if (iw::ACTIVE && iw::ELEMENT > iw::ELEMENT_LIMIT) return true;
    return !(kb::COUNT < kb::OP_CAP) || !(kb::ELEM_COUNT < kb::ELEM_CAP);
}

namespace mapped_cache_ownership {

core::ProgramStop unsupported_coverage() {
    return resource::stop(core::ProgramStop::refused(
        {core::Dimension::Coverage, 0, 0, core::RefusalReason::UnsupportedCoverage}));
}

std::expected<void, core::ProgramStop>
retain_account(mapped::AccountLedger& ledger, std::optional<resource::ExecutionAccount> account) {
    constexpr std::uint64_t HANDLE = sizeof(std::optional<resource::ExecutionAccount>);
    const std::uint64_t length = ledger.size();
    // Keeps the byte size of the ledger, including the new handle, within 64 bits. Were a handle
    // 16 bytes, a length of 2^60 - 1 would be refused.
    if (length >= U64_MAX / HANDLE)
        return std::unexpected(resource::stop(core::ProgramStop::refused(
            {core::Dimension::Representation, U64_MAX, 0, core::RefusalReason::Overflow})));
    // The ledger is charged one handle at a time, so the bytes charged are the handles held.
    // Its room grows twofold, though: grown to the exact length, it moved to fresh memory at
    // every append, and a product whose 16,000 items each kept a mesh took seconds for it.
    auto reservation = resource::charge(resource::Demand{0, 0, 0, 0, HANDLE});
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    core::reserve_more(ledger, 1);
    ledger.push_back(std::move(account));
    // Committed last, so the charge becomes lasting only once the handle is in the ledger.
    reservation->commit();
    return {};
}

} // namespace mapped_cache_ownership

// Returns the decoded map along with the header, so that callers can go on to its representation
// without decoding it again. A missing transform stays empty in the header.
Result<std::pair<mapped::MappedOccurrenceHeader, core::DecodedEntity>>
GeometryRouter::resolve_mapped_occurrence(const core::DecodedEntity& mapped_item,
                                          core::EntityDecoder& decoder) const {
    // Guards the dereference of attribute 0 below.
    if (mapped_item.attribute_count() == 0)
        return std::unexpected(Error::geometry("MappedItem missing MappingSource"));
    auto source = referenced(*mapped_item.get(0), decoder);
    if (!source) return std::unexpected(std::move(source.error()));
    if (!*source) return std::unexpected(Error::geometry("Failed to resolve MappingSource"));
    core::DecodedEntity map = std::move(**source);
    auto local =
        representation::mapped_transform::mapped_item_local_transform(mapped_item, map, decoder);
    if (!local) return std::unexpected(std::move(local.error()));
    // The map's id becomes the source id, which is the key admit_mapped_occurrence looks up in the
    // caches.
    mapped::MappedOccurrenceHeader header{map.id, std::move(*local)};
    // The operator's translation is in model units; its rotation and scale are ratios.
    if (header.transform && unit_scale_ != 1.0)
        for (std::size_t i = 12; i < 15; ++i) header.transform->e[i] *= unit_scale_;
    return std::pair{std::move(header), std::move(map)};
}

namespace {

// The map's MappedRepresentation.
Result<core::DecodedEntity> mapped_representation(const core::DecodedEntity& map,
                                                  core::EntityDecoder& decoder) {
    // The representation is attribute 1, so at least two attributes must exist before it is
    // dereferenced.
    if (map.attribute_count() < 2)
        return std::unexpected(Error::geometry("RepresentationMap missing MappedRepresentation"));
    auto representation = referenced(*map.get(1), decoder);
    if (!representation) return std::unexpected(std::move(representation.error()));
    if (!*representation)
        return std::unexpected(Error::geometry("Failed to resolve MappedRepresentation"));
    return std::move(**representation);
}

} // namespace

// Ends in one of four ways: a cached mesh, fresh items to expand, a budget refusal or an error. On
// a cache hit the representation is not decoded and the budget is not charged, so repeated
// occurrences of one source stay cheap.
mapped::MappedAdmission
GeometryRouter::admit_mapped_occurrence(const core::DecodedEntity& mapped_item,
                                        core::EntityDecoder& decoder,
                                        program::mapping_budget::LogicalBudget& budget) {
    auto resolved = resolve_mapped_occurrence(mapped_item, decoder);
    if (!resolved) return std::move(resolved.error());
    mapped::MappedOccurrenceHeader header = std::move(resolved->first);
    const core::DecodedEntity& map = resolved->second;

    // A cut frame moves every source into it, so a source cached in source coordinates does not
    // serve there.
    if (!cut_frame_active_) {
        mapped::SharedMesh hit;
        // When a shared cache is set, a miss there does not fall back to the router's own map.
        if (shared_mapped_cache_in_use()) {
            // The shared pointer is copied under the lock, so the mesh stays alive after the lock
            // is released even if another publisher replaces the entry.
            core::sync::Lock lock(shared_mapped_sources_->mutex);
            const auto found = shared_mapped_sources_->sources.find(map.id);
            if (found != shared_mapped_sources_->sources.end()) hit = found->second;
        } else if (const auto found = local_mapped_sources_.find(map.id);
                   found != local_mapped_sources_.end()) {
            hit = found->second;
        }
        if (hit) return mapped::MappedOccurrence{mapped::Cached{std::move(header), std::move(hit)}};
    }

    auto representation = mapped_representation(map, decoder);
    if (!representation) return std::move(representation.error());
    if (representation->attribute_count() < 4)
        return Error::geometry("Representation missing Items");
    const V& items = *representation->get(3);
    const auto* list = items.get_if<V::List>();
    // Stands in for an attribute that is no list, so the budget call is made in that case too;
    // being static, it can be bound by reference without building a list per call.
    static const V::List no_items;
    // Charged before the items are resolved, so a refused list costs no decoding of its members.
    // The refusal has its own result type, which lets the caller tell it from a geometry error.
    if (auto charged =
            budget.materialize_items(representation->id, list != nullptr ? *list : no_items);
        !charged)
        return mapped::Refused{std::move(charged.error())};
    mapped::Fresh fresh{std::move(header), std::move(*representation), {}};
    if (list != nullptr) {
        auto resolved_items = decoder.resolve_ref_list(items);
        if (!resolved_items) return Error(std::move(resolved_items.error()));
        fresh.items = std::move(*resolved_items);
    }
    return mapped::MappedOccurrence{std::move(fresh)};
}

// Resolves the occurrence without consulting the mesh caches or charging a budget. The excluded
// textures matter only when dont_bake is set; otherwise the decision keeps its default.
Result<mapped::StyledSource>
GeometryRouter::admit_styled_occurrence(const core::DecodedEntity& mapped_item, bool dont_bake,
                                        const processors::texture::TextureIndex* excluded,
                                        core::EntityDecoder& decoder) {
    auto resolved = resolve_mapped_occurrence(mapped_item, decoder);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto representation = mapped_representation(resolved->second, decoder);
    if (!representation) return std::unexpected(std::move(representation.error()));
    mapped::StyledSource out{std::move(resolved->first), std::move(*representation), {}};
    // Reads the header and representation from out, because the originals were moved into it.
    if (dont_bake)
        out.decision = dont_bake_solid(out.header.source_id, out.representation, excluded, decoder);
    return out;
}

// Moves every sub-mesh into place and keeps the recorded instance mappings in step with the moved
// vertices.
void GeometryRouter::bake_styled_mapping(std::span<SubMesh> sub_meshes,
                                         const placement::Matrix& transform) {
    bool identity = true;
    // The negated comparison makes a NaN entry count as not identity.
    for (std::size_t i = 0; i < 16; ++i)
        if (!(std::abs(transform.e[i] - placement::Matrix{}.e[i]) <= 1e-9)) identity = false;
    for (SubMesh& sub : sub_meshes) {
        transforms::transform_mesh_local(sub.mesh, transform);
        // Only the mapping update is skipped here; the mesh has already been transformed. The
        // value 1 is the one place_mapped_parts writes into its records.
        if (identity || !sub.mesh.instance || sub.mesh.instance->template_ != 1) continue;
        // The occurrence's transform applies after whatever the nested mapping already set.
        const math::RowMajorMatrix4 outer = math::to_row_major(transform);
        // The order of the factors matters. If the nested mapping shifts x by 1 and the occurrence
        // doubles it, the point 0 must land at 2; the other order would give 1.
        sub.mesh.instance->mapping =
            sub.mesh.instance->mapping
                ? math::RowMajorMatrix4{math::mat4::mul(outer.e, sub.mesh.instance->mapping->e)}
                : outer;
    }
}

// Transforms the meshes in place, so calling it twice on the same vector would apply the
// occurrence's transform twice.
void GeometryRouter::place_mapped_parts(std::uint32_t source_id, std::vector<Mesh>& meshes,
                                        const std::optional<placement::Matrix>& transform) {
    if (transform)
        for (Mesh& mesh : meshes) transforms::transform_mesh_local(mesh, *transform);
    // The record names a source by id alone, which identifies a mesh only when the source gave
    // exactly one; several parts are placed without a record.
    if (meshes.size() != 1) return;
    instancing::DontBakeRecord record;
    record.source_id = source_id;
    // Without a transform the mapping stays empty, and bake_styled_mapping then takes the outer
    // transform as the whole mapping.
    if (transform) record.mapping = math::to_row_major(*transform);
    record.template_ = 1;
    meshes.front().instance = record;
}

// Expects the mesh in source coordinates, so it has to run before place_mapped_parts changes the
// same vector; otherwise one occurrence's transform would be kept and applied again to later ones.
// Declining to keep a mesh is reported as success.
Result<void> GeometryRouter::publish_mapped_source(std::uint32_t source_id,
                                                   const std::vector<Mesh>& meshes,
                                                   std::uint8_t had_drops) {
    if (cut_frame_active_ || meshes.size() != 1) return {};
    const Mesh& mesh = meshes.front();
    // A source that lost items or ran out of kernel budget is a degraded mesh: every later
    // occurrence would repeat the loss, so it is expanded again instead of kept.
    if (mesh.positions.empty() || had_drops != 0 || kernel_work_exhausted()) return {};
    // The copy is made before the lock is taken, so other threads wait only for the map
    // assignment.
    auto kept = clone_source_for_cache(mesh);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (shared_mapped_cache_in_use()) {
        core::sync::Lock lock(shared_mapped_sources_->mutex);
        // A later publication under the same id replaces the earlier one; holders of the old mesh
        // keep it through their shared pointer.
        shared_mapped_sources_->sources[source_id] = std::move(*kept);
    } else {
        local_mapped_sources_[source_id] = std::move(*kept);
    }
    return {};
}

// Cached meshes are shared and const, so an occurrence needs its own copy before it can be
// transformed. A pending stop is reported before any copying starts.
Result<Mesh> GeometryRouter::clone_cached_mesh(const mapped::SharedMesh& mesh) {
    if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
    if (!resource::is_active()) return Mesh(*mesh);
    auto copy = resource::mesh::clone_mesh(*mesh);
    if (!copy) return std::unexpected(Error(std::move(copy.error())));
    // The copy goes into the product's output: its bytes stay charged to the product.
    copy->second.commit();
    return std::move(copy->first);
}

// Who pays for the copy depends on where it will live: with no active accounting it is a plain
// copy, for the shared cache the charge is released, and for the router's own cache it stays on
// the current account.
Result<mapped::SharedMesh> GeometryRouter::clone_source_for_cache(const Mesh& mesh) {
    if (!resource::is_active()) return std::make_shared<const Mesh>(mesh);
    if (auto stop = resource::check_current()) return std::unexpected(Error(std::move(*stop)));
    auto copy = resource::mesh::clone_mesh(mesh);
    if (!copy) return std::unexpected(Error(std::move(copy.error())));
    if (shared_mapped_sources_) {
        // The file's cache owns its entries, not the product that happened to publish one: the
        // copy is charged as that product's work, its bytes are not left on its account.
        copy->second.release();
        return std::make_shared<const Mesh>(std::move(copy->first));
    }
    // The account is put in the ledger before the bytes are committed to it, so a kept mesh has a
    // matching entry. If that fails, the reservation is released and nothing is cached.
    if (auto retained = retain_mapped_cache_account(); !retained) {
        copy->second.release();
        return std::unexpected(Error(std::move(retained.error())));
    }
    copy->second.commit();
    return std::make_shared<const Mesh>(std::move(copy->first));
}

// Sorts a failed source item into fatal, which must end the work, or recoverable, which lets the
// caller carry on without it. A plain geometry error is recoverable when no stop is pending and
// fatal when one is.
mapped::SourceVerdict GeometryRouter::recoverable_source_error(std::optional<Error> error) {
    const auto* stopped =
        error ? std::get_if<Error::Stopped>(&error->kind()) : static_cast<Error::Stopped*>(nullptr);
    // The stop is registered first, while the pointer into error is still valid; error is moved
    // from further down.
    if (stopped != nullptr) resource::stop(stopped->stop);
    if (auto stop = resource::check_current()) return mapped::Fatal{Error(std::move(*stop))};
    // Still fatal when the check above reports nothing, so a stop carried by the error is not
    // downgraded.
    if (stopped != nullptr) return mapped::Fatal{std::move(*error)};
    if (error) return mapped::Recoverable{std::move(*error)};
    return mapped::Recoverable{Error::geometry("source item failed")};
}

std::expected<void, core::ProgramStop> GeometryRouter::retain_mapped_cache_account() {
    if (auto stop = resource::check_current()) return std::unexpected(std::move(*stop));
    return retain_local_resource_account();
}

// Adds an entry on each call without looking for duplicates, so one account appears once per mesh
// kept for it. With no active accounting the ledger is left alone.
std::expected<void, core::ProgramStop> GeometryRouter::retain_local_resource_account() {
    if (!resource::is_active()) return {};
    std::optional<resource::ExecutionAccount> account;
    // Without a source context an empty handle is stored, and it is charged like any other.
    if (auto context = resource::current_source_context()) {
        // A failed lookup returns before the ledger is touched.
        auto found = resource::account_from_source_context(*context);
        if (!found) return std::unexpected(std::move(found.error()));
        account = std::move(*found);
    }
    return mapped_cache_ownership::retain_account(account_ledger_, std::move(account));
}

// Each call makes a separate, empty cache; routers share sources only when given the same pointer.
std::shared_ptr<mapped::SharedMappedItemCache> GeometryRouter::new_mapped_item_cache() {
    return std::make_shared<mapped::SharedMappedItemCache>();
}

// Entries already in the router's own map are not carried over and are not consulted while a
// shared cache is set. Passing null returns the router to its own map.
void GeometryRouter::enable_shared_mapped_item_cache(
    std::shared_ptr<mapped::SharedMappedItemCache> cache) {
    owner_.changed();
    shared_mapped_sources_ = std::move(cache);
}

bool GeometryRouter::shared_mapped_cache_in_use() const {
    return shared_mapped_sources_ != nullptr;
}

} // namespace tessik::geometry::router
