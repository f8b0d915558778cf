// The marquee on the renderer thread: the drag, and the selection it publishes.
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/platform/native_input.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view LOG_TARGET = "native_renderer::picking";

} // namespace

// Takes part only in marquee mode and while not walking; otherwise the event is left to others.
bool NativeRenderer::marquee_input(const NativeInput& input) {
    if (tools_.mode() != tools::MODE_MARQUEE || walking()) return false;
    if (std::holds_alternative<NativeInput::FocusLost>(input.event)) {
        interaction::marquee_reset(marquee_drag_);
        return false;
    }
    // The same offset as in tool_screen, so the pointer, the rectangle and the projected corners
    // share one set of window pixels.
    const float top = float(layout_.top + layout_.advice);
    const interaction::Viewport viewport{float(layout_.left), top,
                                         float(layout_.left + layout_.viewport_width),
                                         top + float(layout_.viewport_height())};
    // Alt at the press turns the drag into one that takes its elements out of the selection.
    const bool alt = platform::linux::KEYS[input::VK_MENU];
    // Read before the event because the event may end the drag. Checking both before and after
    // gives a redraw for the press that starts the rectangle and for the release that must remove
    // it.
    const bool was_dragging = marquee_dragging();
    const interaction::MarqueeEffect effect =
        interaction::marquee_event(marquee_drag_, input.event, alt, viewport);
    if (was_dragging || marquee_dragging()) fields_.redraw_requested = true; // the rectangle
    // The drag state is already cleared here; finish_marquee works from the release alone.
    if (effect.release) finish_marquee(*effect.release);
    return effect.consumed;
}

// Uses the raw corners of the drag, not the clamped rectangle that picking gets.
std::optional<frame::Marquee> NativeRenderer::marquee_overlay() const {
    if (!marquee_dragging()) return std::nullopt;
    return frame::Marquee{marquee_drag_.start, marquee_drag_.current,
                          marquee_drag_.mode == interaction::MarqueeMode::alt};
}

// Looks in the element bounds first, then scans the instances group by group and returns the first
// entry with this slot. The scan grows with the number of instances, which matters when many slots
// are asked for in a row.
std::optional<interaction::Box> NativeRenderer::element_box(Slot slot) const {
    if (const auto it = element_bounds_.find(slot); it != element_bounds_.end())
        return interaction::Box{it->second.min, it->second.max};
    for (const InstancedGeometry& group : scene_geometry_.instanced)
        for (const InstanceEntry& entry : group.instances)
            if (entry.slot == slot) return interaction::Box{entry.min, entry.max};
    return std::nullopt;
}

bool NativeRenderer::marquee_encloses(Slot slot, const interaction::Pixel& s,
                                      const interaction::Pixel& e) const {
    const std::optional<interaction::Box> box = element_box(slot);
    // An element without a known box counts as not enclosed, as in marquee_selection.
    return box && interaction::box_enclosed(*box, tool_screen(), s, e);
}

// Turns a finished drag into a published selection: picks the slots in the clamped rectangle,
// filters them by their boxes, maps them to entities and sends these to the panel state.
void NativeRenderer::finish_marquee(const interaction::MarqueeRelease& release) {
    const interaction::PixelRect& rect = release.rect;
    sync_entity_state();
    const std::expected<std::vector<Slot>, std::string> picked =
        pick_rect(rect.x, rect.y, rect.width, rect.height);
    // A failed pick is logged and shown to the user, and the return leaves the selection as it
    // was; going on with an empty list would publish it as a real result.
    if (!picked) {
        logging::error(LOG_TARGET, "native marquee failed: " + picked.error());
        if (app_ != nullptr) panel_state::post_notice_text(*app_, picked.error());
        return;
    }
    // The occurrences' boxes once for the whole release, not a scan of them per picked element.
    std::unordered_map<Slot, interaction::Box> occurrences;
    // try_emplace keeps the first box met for a slot that occurs more than once.
    for (const InstanceBounds& b : scene_geometry_.instance_bounds())
        occurrences.try_emplace(b.slot, interaction::Box{b.min, b.max});
    // The same order of lookup as element_box, with the map in place of the scan. The lambda
    // refers to locals, so it must not outlive this call.
    const auto box_of = [&](Slot s) -> std::optional<interaction::Box> {
        if (const auto it = element_bounds_.find(s); it != element_bounds_.end())
            return interaction::Box{it->second.min, it->second.max};
        if (const auto it = occurrences.find(s); it != occurrences.end()) return it->second;
        return std::nullopt;
    };
    // A crossing drag returns the picked slots unchanged and never calls box_of.
    const std::vector<Slot> slots =
        interaction::marquee_selection(release, *picked, box_of, tool_screen());
    std::vector<ElementPair> elements;
    elements.reserve(slots.size());
    {
        // The block ends the life of what read() returns before the logging and publishing below,
        // so it is held for the lookups only.
        const auto index = index_->read();
        for (const Slot s : slots) elements.push_back(index->entity(s));
    }
    logging::info(LOG_TARGET, "native marquee " +
                                  std::string(release.window ? "window" : "crossing") + " -> " +
                                  std::to_string(elements.size()) + " elements");
    // An empty list is published too: a window around nothing clears a plain selection.
    if (app_ != nullptr)
        panel_state::publish_marquee(*app_, elements, release.additive, release.alt);
}

} // namespace quovix::native_renderer
