// Simplified-element overlays on the renderer thread. A demeshed element keeps its own slot and
// geometry; its simplified mesh is uploaded beside it under a private overlay model, and the
// entity upload hides the source (bit 24) while the overlay shows whatever the source would
// (hidden, coloured, selected). The desired map of models/native_demesh says what should be
// shown; a reconcile drops the groups that no longer match it and builds the missing ones.
#include "base/logging/logging.hpp"
#include "models/native_demesh/native_demesh.hpp"
#include "viewer/native_renderer/frame/camera_uniform.hpp"
#include "viewer/native_renderer/load/world_frame.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::models";

// An element waiting for its overlay. The shared pointer keeps the mesh alive while the packing
// step works on raw pointers to it.
struct Pending {
    std::uint32_t express_id = 0;
    std::uint8_t level = 0;
    native_demesh::MeshPtr mesh;
};

} // namespace

// Splits the groups by the predicate, then undoes everything a dropped group set up: the hidden
// bit on its sources, its batches and pick geometry, its alias and its slots. When nothing matches
// it returns before touching any of that, the slot pairs included.
void NativeRenderer::drop_demesh_groups(const std::function<bool(const DemeshGroup&)>& drop) {
    std::vector<DemeshGroup> dropped;
    std::vector<DemeshGroup> kept;
    for (DemeshGroup& g : demesh_groups_) (drop(g) ? dropped : kept).push_back(std::move(g));
    demesh_groups_ = std::move(kept);
    if (dropped.empty()) return;

    std::unordered_set<std::uint32_t> overlays;
    for (const DemeshGroup& g : dropped) overlays.insert(g.overlay_id);
    const auto overlay_model = [&](std::uint32_t model) { return overlays.contains(model); };
    std::vector<Slot> released;
    {
        auto index = index_->write();
        for (const DemeshGroup& g : dropped) {
            // The sources are drawn again.
            for (const auto& [express, level] : g.elements) {
                (void)level;
                // The source may have no slot any more, for instance when its model has gone, and
                // a slot may lie beyond the state words; both cases are passed over.
                const std::optional<Slot> source = index->slot_in(g.source_model, express);
                const auto words = entity_state_.words();
                // Clears the one bit and keeps the rest of the word.
                if (source && *source < words.size() && (words[*source] & REPLACED_BIT))
                    (void)entity_state_.restore_word(*source, words[*source] & ~REPLACED_BIT);
            }
        }
        // Batches (with the coarse parts renumbered) and pick geometry of the overlays.
        drop_batches(overlay_model);
        drop_instanced_groups(overlay_model);
        scene_geometry_.remove_models(overlay_model);
        for (const DemeshGroup& g : dropped) {
            std::vector<Slot> freed = index->release_model(g.overlay_id);
            index->model_aliases().erase(g.overlay_id);
            released.insert(released.end(), freed.begin(), freed.end());
        }
    }
    const std::unordered_set<Slot> gone(released.begin(), released.end());
    for (Slot s : released) {
        element_bounds_.erase(s);
        element_triangles_.erase(s);
        instance_points_.erase(s);
    }
    // Selection and hover must not go on naming slots that have been released.
    std::erase_if(fields_.selection, [&](Slot s) { return gone.contains(s); });
    if (fields_.hover && gone.contains(*fields_.hover)) fields_.hover.reset();
    entity_state_.release(released);
    resident_total_.reset();
    // Comes after the block above because it opens the index for reading itself, and the write
    // handle has to be gone by then.
    rebuild_demesh_pairs();
    entity_state_dirty_ = true;
}

// Resolves each grouped element to its source slot and overlay slot. Elements lacking either are
// left out, so the pairs must be rebuilt whenever groups or slots change.
void NativeRenderer::rebuild_demesh_pairs() {
    std::vector<std::pair<Slot, Slot>> pairs;
    {
        const auto index = index_->read();
        for (const DemeshGroup& g : demesh_groups_)
            for (const auto& [express, level] : g.elements) {
                (void)level;
                const auto source = index->slot_in(g.source_model, express);
                const auto overlay = index->slot_in(g.overlay_id, express);
                if (source && overlay) pairs.emplace_back(*source, *overlay);
            }
    }
    demesh_pairs_ = std::move(pairs);
}

// Refreshes the pairs first, since the source slots are looked up in the index, then reconciles if
// a wanted element of this model has no group. Levels are not compared here; reconcile_demesh does
// that.
void NativeRenderer::demesh_model_finished(std::uint32_t model) {
    rebuild_demesh_pairs();
    const native_demesh::DesiredMap desired = native_demesh::desired();
    const bool missing = std::ranges::any_of(desired, [&](const auto& entry) {
        const auto& [key, want] = entry;
        if (key.first != model) return false;
        return std::ranges::none_of(demesh_groups_, [&](const DemeshGroup& g) {
            return g.source_model == model && g.elements.contains(key.second);
        });
    });
    if (missing)
        reconcile_demesh();
    else
        entity_state_dirty_ = true;
}

// Maps an overlay slot back to the element it stands for. With the pair (12, 340), 340 gives 12,
// while 12 itself and any unpaired slot come back unchanged.
Slot NativeRenderer::pick_source(Slot slot) const {
    for (const auto& [source, overlay] : demesh_pairs_)
        if (overlay == slot) return source;
    return slot;
}

void NativeRenderer::reconcile_demesh() {
    const native_demesh::DesiredMap desired = native_demesh::desired();

    // 1. Stale groups: their model went, or one of their elements is no longer wanted at its
    // level. A level change therefore rebuilds the whole group with what is still wanted.
    std::unordered_set<std::uint32_t> stale;
    for (const DemeshGroup& g : demesh_groups_) {
        bool is_stale = !models_.contains(g.source_model);
        for (auto it = g.elements.begin(); !is_stale && it != g.elements.end(); ++it) {
            const auto want = desired.find({g.source_model, it->first});
            // A group holding element 7 at level 1 is stale once level 2 is wanted for it, or once
            // 7 is no longer in the desired map.
            is_stale = want == desired.end() || want->second.level != it->second;
        }
        if (is_stale) stale.insert(g.overlay_id);
    }
    // Has to happen before the existing set is collected, so that the still wanted elements of a
    // dropped group count as missing and are built again below.
    if (!stale.empty())
        drop_demesh_groups([&](const DemeshGroup& g) { return stale.contains(g.overlay_id); });

    // 2. What is wanted and not shown yet, by model; models not loaded wait for a later call.
    std::set<native_demesh::DesiredKey> existing;
    for (const DemeshGroup& g : demesh_groups_)
        for (const auto& [express, level] : g.elements) existing.insert({g.source_model, express});
    std::map<std::uint32_t, std::vector<Pending>> pending;
    for (const auto& [key, want] : desired) {
        // An entry without a mesh is skipped and gets no group, so a later reconcile looks at it
        // again.
        if (existing.contains(key) || !models_.contains(key.first) || !want.mesh) continue;
        pending[key.first].push_back({key.second, want.level, want.mesh});
    }

    const std::optional<Origin> origin = federation_origin();
    for (auto& [model, list] : pending) {
        std::ranges::sort(list, {}, &Pending::express_id); // one entry per element
        // 3. Runs of at most the vertex limit; an element beyond it alone.
        std::size_t first = 0;
        while (first < list.size()) {
            // Positions hold three floats per vertex, so 9000 floats are 3000 vertices.
            std::uint64_t vertices = list[first].mesh->positions.size() / 3;
            std::size_t end = first + 1;
            while (end < list.size()) {
                const std::uint64_t more = list[end].mesh->positions.size() / 3;
                // If the limit were 100, meshes of 60, 30 and 20 vertices would give one run of 60
                // and 30 and a second of 20. The first mesh of a run is taken without this test,
                // so an oversized one still gets through.
                if (vertices + more > DEMESH_RUN_VERTICES) break;
                vertices += more;
                ++end;
            }
            const std::uint32_t overlay = next_overlay_id_;
            next_overlay_id_ = next_overlay_id(overlay);
            std::vector<const tessik::processing::MeshData*> records;
            for (std::size_t i = first; i < end; ++i) records.push_back(list[i].mesh.get());
            // A fresh copy for each run; it is empty when there is no federation origin.
            std::optional<std::array<double, 3>> relative_to = origin;
            std::optional<packing::NativeModelBatch> batch;
            {
                // Held across the packing call because slot_of assigns overlay slots through this
                // handle.
                auto index = index_->write();
                index->model_aliases()[overlay] = model;
                const packing::SlotOf slot_of = [&](std::uint32_t express_id) {
                    return index->assign_in(overlay, express_id);
                };
                batch = packing::native_model_batch_in_frame(records, relative_to,
                                                             WorldFrame::identity(), slot_of);
                // No batch means no group, so the alias made above is taken back. The overlay id
                // itself is not reused for the next run.
                if (!batch) index->model_aliases().erase(overlay);
            }
            if (batch) {
                // The pick geometry is taken out of the batch before upload and kept in
                // scene_geometry_ instead.
                if (batch->query_geometry) {
                    packing::QueryGeometryLists lists = std::move(*batch->query_geometry);
                    batch->query_geometry.reset();
                    BatchGeometry g =
                        BatchGeometry::build(std::move(lists.positions), std::move(lists.indices),
                                             std::move(lists.triangle_slots));
                    // Filed under the overlay id, not the source model, which is how
                    // drop_demesh_groups finds it for removal.
                    g.model = overlay;
                    (void)scene_geometry_.add_batch(std::move(g));
                }
                add_model_batch(overlay, std::move(*batch));
                DemeshGroup group;
                group.overlay_id = overlay;
                group.source_model = model;
                // The level is stored with each element so that the next reconcile can tell
                // whether it still matches.
                for (std::size_t i = first; i < end; ++i)
                    group.elements[list[i].express_id] = list[i].level;
                demesh_groups_.push_back(std::move(group));
            }
            // Moves on even when no batch came out; end is at least first + 1, so the loop
            // terminates.
            first = end;
        }
    }

    // Done once all groups are in place, as the pairs are derived from the group list and the
    // slots assigned above.
    rebuild_demesh_pairs();
    refresh_scene_effects();
    entity_state_dirty_ = true;
    // The element count is the number of pairs, so an element with an unresolved slot is not
    // included.
    logging::info(LOG_TARGET, "native demesh overlays: " + std::to_string(demesh_groups_.size()) +
                                  " groups, " + std::to_string(demesh_pairs_.size()) + " elements");
}

} // namespace quovix::native_renderer
