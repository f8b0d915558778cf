// The renderer's end of the element labels: the section, camera, entity index and entity state
// the label choice reads, and the instance centres refreshed when the instance count changes.
#include "viewer/native_renderer/frame/frame_overlays.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <algorithm>

namespace quovix::native_renderer {
namespace {

native_text::Rgba colour(std::uint32_t rgb) {
    return {frame::srgb_to_linear(std::uint8_t(rgb >> 16)),
            frame::srgb_to_linear(std::uint8_t(rgb >> 8)), frame::srgb_to_linear(std::uint8_t(rgb)),
            1.0f};
}

} // namespace

std::vector<native_text::TextItem> NativeRenderer::label_items(const labels::ItemBounds& bounds) {
    const std::vector<LabelSpec>& specs = fields_.labels;
    if (specs.empty()) return {};
    std::size_t instances = 0;
    for (const InstancedGeometry& g : scene_geometry_.instanced) instances += g.instances.size();
    label_instances_.refresh(instances, [&] {
        std::vector<std::pair<Slot, Vec3>> out;
        for (const auto& [slot, centre] : scene_geometry_.instance_centres())
            out.emplace_back(slot, centre);
        return out;
    });

    const std::optional<camera::Bounds> model_bounds = robust_box_ ? robust_box_ : scene_bounds_;
    const section::ResolvedSection r = section_.resolve(model_bounds);
    labels::LabelScene scene;
    if (r.flags & section::PLANE_ACTIVE)
        scene.cut.plane =
            labels::SectionCut::Plane{{r.plane[0], r.plane[1], r.plane[2]}, r.plane[3]};
    scene.cut.clip = resolved_clip_box();
    scene.screen = tool_screen();
    scene.eye = camera_.eye();
    const auto index = index_->read();
    scene.slot_of = [&](std::uint32_t model, std::uint32_t express) {
        return index->slot_in(model, express);
    };
    scene.centre = [this](Slot slot) { return label_centre(slot); };
    const std::span<const std::uint32_t> words = entity_state_.words();
    scene.hidden = [words](Slot slot) {
        return slot < words.size() && labels::state_hides(words[slot]);
    };
    // Sorted once, so that a large selection costs a frame of many labels little.
    std::vector<Slot> selected = fields_.selection;
    std::ranges::sort(selected);
    // The hovered element's label wins its place like a selected one: the pointer is on it.
    const std::optional<Slot> hovered =
        fields_.hover && *fields_.hover != 0 ? fields_.hover : std::nullopt;
    scene.flagged = [this, &selected, hovered](Slot slot) {
        return slot == primary_selection_ || slot == hovered ||
               std::ranges::binary_search(selected, slot);
    };
    labels::LabelStyle style;
    style.text = colour(fields_.label_text_color);
    if (fields_.label_background) {
        style.background_enabled = true;
        style.background = colour(*fields_.label_background);
    }
    return labels::label_items(specs, scene, style, layout_.scale, bounds);
}

} // namespace quovix::native_renderer
