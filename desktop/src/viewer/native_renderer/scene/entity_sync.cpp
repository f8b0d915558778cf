// The entity state between the renderer's CPU words, the GPU buffer and the hub: registering
// new slots with the view state the panels already published for them, uploading what changed,
// the highlight of the selection and the hovered slot, and the hub's scene effects.
#include "viewer/native_renderer/scene/entity_sync.hpp"

#include "base/logging/logging.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::models";
constexpr std::uint32_t XRAY_BITS = XRAY_BIT | CONTEXT_XRAY_BIT;

template <class Clip>
std::optional<Clip> ordered_clip(const std::optional<panel_state::ClashClip>& clip) {
    if (!clip) return std::nullopt;
    Clip out;
    for (int a = 0; a < 3; ++a) {
        out.min[a] = std::min(clip->min[a], clip->max[a]);
        out.max[a] = std::max(clip->min[a], clip->max[a]);
    }
    out.value = clip->margin;
    return out;
}

} // namespace

namespace entity_sync {

std::uint64_t state_capacity_for(std::uint64_t capacity, std::uint64_t slots,
                                 std::uint64_t texels) {
    const std::uint64_t needed = slots + texels;
    return needed > capacity ? gpu::grown_state_entries(needed) : capacity;
}

bool surface_translucent(std::string_view material, std::span<const std::uint32_t> texels) {
    if (material == "glass") return true;
    return std::ranges::any_of(texels, [](std::uint32_t t) { return (t >> 24) < 253; });
}

bool slot_translucent(std::uint32_t word, std::optional<std::uint8_t> alpha) {
    if (word & NOT_DRAWN_BITS) return false;
    if (word & XRAY_BITS) return true;
    return alpha && float(*alpha) / 255.0f < 0.99f;
}

} // namespace entity_sync

void NativeRenderer::sync_entity_state() {
    const std::vector<std::uint32_t>& texels = surface_.texels;
    const std::uint64_t n = entity_state_.words().size();

    // 1. Grow by powers of two; the bind groups follow the new buffer.
    const std::uint64_t capacity =
        entity_sync::state_capacity_for(state_entries_, n, texels.size());
    if (capacity != state_entries_) {
        gpu_.device.destroy(state_buffer_);
        state_entries_ = capacity;
        state_buffer_ = gpu::create_state_buffer(gpu_.device, state_entries_);
        rebuild_camera_bind_groups();
        entity_state_dirty_ = true;
    }

    // 2-3. The backdrop alone can ask for blending; with nothing changed nothing is written.
    const bool surface = entity_sync::surface_translucent(surface_.appearance.material, texels);
    if (!entity_state_dirty_ && !entity_state_.changed_range()) {
        if (surface) translucent_scene_ = true;
        return;
    }
    // 4. An overlay shows what its source would show; the source itself is not drawn.
    for (const auto& [source, overlay] : demesh_pairs_) {
        if (source >= n || overlay >= n) continue;
        const std::uint32_t word = entity_state_.words()[source];
        (void)entity_state_.restore_word(overlay, word & ~REPLACED_BIT);
        (void)entity_state_.restore_word(source, word | REPLACED_BIT);
    }
    const std::span<const std::uint32_t> words = entity_state_.words();
    std::unordered_map<Slot, Slot> alias;
    for (const auto& [source, overlay] : demesh_pairs_) alias.emplace(overlay, source);

    // 5. The texels wait for the first slot.
    if (n == 0) {
        translucent_scene_ = surface;
        entity_state_dirty_ = false;
        (void)entity_state_.take_changed_range();
        return;
    }

    // 6-8. The whole buffer when the texels changed or moved (they follow the slots) or the
    // buffer was replaced; else only the slots that changed, so one selection in millions of
    // slots writes a few bytes.
    const std::optional<entities::SlotRange> changed = entity_state_.take_changed_range();
    const bool whole = entity_state_dirty_ || n != uploaded_slots_ || !changed;
    entity_state_dirty_ = false;
    uploaded_slots_ = n;
    const std::uint64_t first = whole ? 0 : changed->first;
    const std::uint64_t end = whole ? n : std::min<std::uint64_t>(changed->end, n);
    const auto& alphas = entity_state_.alphas();
    if (first < end || whole) {
        std::vector<EntityAppearance> records(end - first + (whole ? texels.size() : 0));
        for (std::uint64_t s = first; s < end; ++s) {
            EntityAppearance& record = records[s - first];
            record.word = words[s];
            // An overlay takes its source's opacity as well.
            const auto mirrored = alias.find(static_cast<Slot>(s));
            const Slot key = mirrored == alias.end() ? static_cast<Slot>(s) : mirrored->second;
            const auto alpha = alphas.find(key);
            record.alpha = alpha == alphas.end() ? -1.0f : float(alpha->second) / 255.0f;
        }
        if (whole)
            for (std::size_t t = 0; t < texels.size(); ++t) records[n + t].word = texels[t];
        if (!records.empty()) {
            queue_.write_buffer(state_buffer_, first * sizeof(EntityAppearance),
                                std::as_bytes(std::span(records)));
            ++state_uploads_; // the shadow map looks at the casting bits again
        }
    }

    // 6.3 and 9. Translucency over every drawn slot, not only the written ones; slot 0 is no
    // entity.
    bool slots_translucent = false;
    for (std::uint64_t s = 1; s < n && !slots_translucent; ++s)
        slots_translucent = entity_sync::slot_translucent(words[s], std::nullopt);
    for (const auto& [slot, alpha] : alphas) {
        if (slots_translucent) break;
        if (slot >= 1 && slot < n)
            slots_translucent = entity_sync::slot_translucent(words[slot], alpha);
    }
    for (const auto& [overlay, source] : alias) {
        if (slots_translucent) break;
        const auto alpha = alphas.find(source);
        if (overlay >= 1 && overlay < n && alpha != alphas.end())
            slots_translucent = entity_sync::slot_translucent(words[overlay], alpha->second);
    }
    translucent_scene_ = surface || slots_translucent;
}

bool NativeRenderer::refresh_highlight() {
    std::vector<Slot> highlighted = fields_.selection;
    if (fields_.hover && *fields_.hover != 0 &&
        std::ranges::find(highlighted, *fields_.hover) == highlighted.end())
        highlighted.push_back(*fields_.hover);
    return entity_state_.set_selected(highlighted);
}

void NativeRenderer::register_entities(std::span<const Slot> slots) {
    // 1. What changes is in the entity state's changed range, which the next sync writes.
    {
        const auto read = index_->read();
        const entities::EntityIndex& index = *read;
        (void)entity_state_.register_in(slots, [&index](Slot s) { return index.entity(s); });
    }
    // 2. Without the web panels nobody published a view state.
    {
        std::lock_guard lock(layout::PANEL_VISIBILITY.mutex);
        if (!layout::PANEL_VISIBILITY.record.app_layout) return;
    }
    const std::shared_ptr<panel_state::SharedState> hub =
        app_ ? panel_state::shared_state(*app_) : nullptr;
    if (!hub || slots.empty()) return;

    // 3. The hub's view of these slots, resolved under the index's read lock.
    std::vector<Slot> hidden;
    std::vector<Slot> transparent;
    std::optional<Slot> selected;
    std::vector<Slot> multi;
    panel_state::SlotEffects effects;
    {
        const auto read = index_->read();
        const entities::EntityIndex& index = *read;
        const auto resolve = [&index](Slot s) { return index.entity(s); };
        hidden = panel_state::hidden_slots(*hub, slots, resolve);
        transparent = panel_state::transparent_slots(*hub, slots, resolve);
        selected = panel_state::selected_slot(*hub, slots, resolve);
        multi = panel_state::selected_slots(*hub, slots, resolve);
        effects = panel_state::scene_effects(*hub, slots, resolve);
    }

    // 4-6.
    if (!hidden.empty()) entity_state_.apply(entities::Hide{std::move(hidden)});
    if (!transparent.empty()) entity_state_.apply(entities::XRay{std::move(transparent), true});
    (void)entity_state_.apply_scene_effects(slots, effects);
    // 7.
    scene_clip_ = ordered_clip<SceneClip>(effects.clip);
    // The section clips to it.
    section_.clash_clip = scene_clip_ ? std::optional(section::ExplicitBox{
                                            scene_clip_->min, scene_clip_->max, scene_clip_->value})
                                      : std::nullopt;
    // 8.
    if (!multi.empty()) {
        std::vector<Slot>& selection = fields_.selection;
        selection.insert(selection.end(), multi.begin(), multi.end());
        std::ranges::sort(selection);
        selection.erase(std::ranges::unique(selection).begin(), selection.end());
        (void)refresh_highlight();
    }
    // 9.
    if (selected) apply_selection(*selected, false, false);
    fields_.redraw_requested = true;
}

void NativeRenderer::refresh_scene_effects() {
    invalidate_point_check();
    const auto started = std::chrono::steady_clock::now();
    std::vector<Slot> live;
    panel_state::SlotEffects effects;
    {
        const auto read = index_->read();
        const entities::EntityIndex& index = *read;
        const std::uint64_t words = entity_state_.words().size();
        const std::uint64_t table = index.entities().size();
        const std::uint64_t last = std::min(words, table) == 0 ? 0 : std::min(words, table) - 1;
        for (std::uint64_t s = 1; s <= last; ++s)
            if (index.entity(static_cast<Slot>(s)) != ElementPair{})
                live.push_back(static_cast<Slot>(s));
        if (auto hub = app_ ? panel_state::shared_state(*app_) : nullptr)
            effects = panel_state::scene_effects(*hub, live,
                                                 [&index](Slot s) { return index.entity(s); });
    }
    (void)entity_state_.apply_scene_effects(live, effects);
    scene_clip_ = ordered_clip<SceneClip>(effects.clip);
    // The section clips to it.
    section_.clash_clip = scene_clip_ ? std::optional(section::ExplicitBox{
                                            scene_clip_->min, scene_clip_->max, scene_clip_->value})
                                      : std::nullopt;
    const std::span<const std::uint32_t> words = entity_state_.words();
    ENTITY_HIDDEN.store(
        static_cast<std::uint64_t>(std::ranges::count_if(
            words, [](std::uint32_t w) { return (w & entity_sync::NOT_DRAWN_BITS) != 0; })),
        std::memory_order_relaxed);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    char line[160];
    std::snprintf(line, sizeof line,
                  "native hub scene effects: %zu slots, %zu outside the isolation, %zu coloured "
                  "(%.1f ms)",
                  live.size(), effects.filtered_out.size(), effects.colors.size(), ms);
    logging::info(LOG_TARGET, line);
    fields_.redraw_requested = true;
}

} // namespace quovix::native_renderer
