// Instancing templates: which occurrence of a representation map produces its geometry as a
// template, the placeholders every other occurrence leaves, and the source copies the pipeline
// bakes orphaned occurrences from.
#include <utility>

#include "tessik/geometry/math/matrix.hpp"
#include "tessik/geometry/router/mapped.hpp"
#include "tessik/geometry/router/router.hpp"

namespace tessik::geometry::router {

namespace {
using V = core::AttributeValue;
using T = core::IfcType;
} // namespace

// A null or empty map makes dont_bake_solid refuse every source, while claim_template outside
// batch-local mode grants every claim, because no source has a designated item to compare with.
void GeometryRouter::set_output_instancing_map(
    std::shared_ptr<const mapped::OutputInstancingMap> map) {
    owner_.changed();
    output_instancing_ = std::move(map);
}

// With a null guard, dont_bake_solid refuses no item on this ground. Otherwise it refuses the
// items whose ids the guard contains.
void GeometryRouter::set_indexed_colour_split_guard(
    std::shared_ptr<const mapped::SplitGuard> guard) {
    owner_.changed();
    split_guard_ = std::move(guard);
}

// Refusals come in two shapes. Until the single item is decoded, the result is a default
// candidacy; after that it is false but carries the item's id. A source with two occurrences whose
// only item is mapped item 40 therefore gives {false, 40}. A failed decode is a plain refusal
// here, not an error.
mapped::TemplateCandidacy
GeometryRouter::dont_bake_solid(std::uint32_t source_id, const core::DecodedEntity& representation,
                                const processors::texture::TextureIndex* excluded,
                                core::EntityDecoder& decoder) const {
    if (!output_instancing_ || output_instancing_->empty()) return {};
    const auto entry = output_instancing_->find(source_id);
    if (entry == output_instancing_->end() || entry->second.occurrences <= 1) return {};
    if (representation.attribute_count() <= 3) return {};
    const auto* items = representation.get(3)->get_if<V::List>();
    // The candidacy names one item id, so a representation with no items or with several cannot
    // qualify.
    if (items == nullptr || items->size() != 1) return {};
    V slot;
    const auto* ref = items->member(0, slot).get_if<V::EntityRef>();
    if (ref == nullptr) return {};
    auto item = decoder.decode_by_id(ref->id);
    if (!item) return {};
    const mapped::TemplateCandidacy no{false, item->id};
    if (item->ifc_type == T(T::IfcMappedItem)) return no;
    if (split_guard_ && split_guard_->contains(item->id)) return no;
    if (excluded != nullptr && excluded->contains(item->id)) return no;
    return mapped::TemplateCandidacy{true, item->id};
}

// Decides whether this item may produce the template of its source. Outside batch-local mode the
// answer depends only on the map: with designated item 40, item 40 is granted and item 41 is not,
// and a source absent from the map is granted. In batch-local mode the first claim wins and
// in_flight_templates_ remembers it.
std::expected<mapped::TemplateGrant, core::ProgramStop>
GeometryRouter::claim_template(std::uint32_t item_id, std::uint32_t source_id) {
    if (!instancing_batch_local_) {
        if (!output_instancing_) return mapped::TemplateGrant{true, std::nullopt};
        const auto entry = output_instancing_->find(source_id);
        return mapped::TemplateGrant{entry == output_instancing_->end() ||
                                         entry->second.designated_item == item_id,
                                     std::nullopt};
    }
    // Without an active account there is nothing to charge, so the grant carries no claim. The
    // insert itself answers: true for the first claim of a source, false for a repeat.
    if (!resource::is_active())
        return mapped::TemplateGrant{in_flight_templates_.insert(source_id).second, std::nullopt};
    // Looked up before the charge, so a repeated claim reserves nothing.
    if (in_flight_templates_.contains(source_id)) return mapped::TemplateGrant{};
    // The in-flight entry lives as long as the template it stands for: one u32, charged until
    // the claim is settled.
    auto reservation = resource::charge(resource::Demand{0, 0, 0, 0, sizeof(std::uint32_t)});
    // A failed charge leaves before the insert, so the source is not marked as in flight by a
    // claim that was never granted.
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    in_flight_templates_.insert(source_id);
    return mapped::TemplateGrant{true, mapped::TemplateClaim{std::move(*reservation), source_id}};
}

// Ends a claim made by claim_template. The entry and its charge stay only if the template was
// produced and the local account is retained. In every other case, including a produced template
// whose account is not retained, the id is erased so that a later occurrence can claim the source
// again.
void GeometryRouter::settle_template(mapped::TemplateClaim&& claim, bool produced) {
    if (produced && retain_local_resource_account()) {
        if (claim.reservation) claim.reservation->commit();
        return;
    }
    in_flight_templates_.erase(claim.source_id);
    if (claim.reservation) claim.reservation->release();
}

// Builds a mesh without geometry whose record names the source and, if a transform is given, its
// row-major mapping. Without a transform the mapping stays absent rather than becoming an identity
// matrix.
Mesh GeometryRouter::dont_bake_placeholder(std::uint32_t source_id,
                                           const std::optional<placement::Matrix>& transform) {
    Mesh placeholder;
    instancing::DontBakeRecord record;
    record.source_id = source_id;
    if (transform) record.mapping = math::to_row_major(*transform);
    record.template_ = 1;
    placeholder.instance = record;
    return placeholder;
}

// Tags the meshes that hold geometry. A mesh that already has a record keeps it, and an empty mesh
// gets none. Source id and mapping are left at their defaults here; retag_dont_bake_template fills
// them in.
void GeometryRouter::mark_dont_bake_template(std::span<SubMesh> sub_meshes) {
    for (SubMesh& sub : sub_meshes) {
        if (sub.mesh.instance || sub.mesh.positions.empty()) continue;
        instancing::DontBakeRecord record;
        record.template_ = 1;
        sub.mesh.instance = record;
    }
}

// Touches only meshes that already carry a record, so it has an effect only after they were
// tagged. The old mapping is cleared first, otherwise a call without a transform would leave the
// previous one in place.
void GeometryRouter::retag_dont_bake_template(std::span<SubMesh> sub_meshes,
                                              std::uint32_t source_id,
                                              const std::optional<placement::Matrix>& transform) {
    for (SubMesh& sub : sub_meshes) {
        if (!sub.mesh.instance) continue;
        sub.mesh.instance->source_id = source_id;
        sub.mesh.instance->discriminator = 0;
        sub.mesh.instance->mapping.reset();
        if (transform) sub.mesh.instance->mapping = math::to_row_major(*transform);
    }
}

// Refuses under the same two conditions that make publish_shared_mapped_source do nothing, so no
// copy is asked for that would then be dropped. The answer holds only while the lock is held: two
// callers may both be told yes for one source, and the later one to publish replaces the copy.
std::expected<bool, core::ProgramStop>
GeometryRouter::shared_mapped_source_needed(std::uint32_t source_id) {
    if (!shared_mapped_sources_ || cut_frame_active_) return false;
    if (auto stop = resource::check_current()) return std::unexpected(std::move(*stop));
    // Under an execution account the copy is still asked for: the file, not the product, owns
    // it (see `publish_shared_mapped_source`), so an accounted product is not stopped for it.
    core::sync::Lock lock(shared_mapped_sources_->mutex);
    return !shared_mapped_sources_->sources.contains(source_id);
}

// Anything but a single non-empty mesh, or a call after the kernel work ran out, is dropped
// silently and still counts as success. Success therefore does not prove that the source is in the
// cache.
std::expected<void, core::ProgramStop>
GeometryRouter::publish_shared_mapped_source(std::uint32_t source_id, std::vector<Mesh>&& meshes) {
    if (!shared_mapped_sources_ || cut_frame_active_) return {};
    if (meshes.size() != 1 || meshes.front().positions.empty() || kernel_work_exhausted())
        return {};
    if (auto stop = resource::check_current()) return std::unexpected(std::move(*stop));
    // The mesh moves into the file's cache, which outlives the product: nothing of it stays on
    // the product's account.
    auto kept = std::make_shared<const Mesh>(std::move(meshes.front()));
    // Declared before the lock so that it is destroyed after it: if this holds the last reference
    // to a replaced mesh, that mesh is freed once the mutex is released.
    mapped::SharedMesh replaced;
    core::sync::Lock lock(shared_mapped_sources_->mutex);
    replaced = std::exchange(shared_mapped_sources_->sources[source_id], std::move(kept));
    return {};
}

} // namespace tessik::geometry::router
