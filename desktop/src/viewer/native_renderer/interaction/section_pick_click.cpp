// The renderer's end of a section placed with the mouse: the scene hit under the click, the
// decision of section_pick.hpp, and the hub's "native.tools" told.
#include "viewer/native_renderer/interaction/section_pick.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "state/panel_state/publishers.hpp"

#include <nlohmann/json.hpp>

namespace quovix::native_renderer {

bool NativeRenderer::section_pick_click(std::uint32_t x, std::uint32_t y, int nav_mode) {
    std::optional<interaction::SectionHit> hit;
    if (const std::optional<SceneHit> h = pixel_hit(float(x) + 0.5f, float(y) + 0.5f))
        hit = interaction::SectionHit{h->point, h->normal};
    // The dispatcher keeps the pending point, so that every mode change forgets it.
    std::optional<Vec3> pending = tools_.pending_point();
    const interaction::PickOutcome outcome = interaction::section_pick(nav_mode, pending, hit);
    tools_.set_pending_point(pending);
    if (const auto* pending = std::get_if<interaction::PickPending>(&outcome)) {
        if (app_ != nullptr)
            panel_state::publish_tool_keys(
                *app_, nlohmann::json{{"pendingPoint", interaction::web_point(pending->point)}});
        return true;
    }
    if (const auto* plane = std::get_if<interaction::PickPlane>(&outcome)) {
        if (app_ != nullptr) panel_state::publish_section_plane(*app_, plane->normal, plane->point);
        handle_tool(0, 0); // select mode, which also clears "pendingPoint"
        return true;
    }
    return false;
}

} // namespace quovix::native_renderer
