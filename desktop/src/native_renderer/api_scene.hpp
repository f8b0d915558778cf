// The calls the hub's forwarding makes into the renderer so that the view follows the shared
// state: hidden and x-rayed elements, scene effects, model placements, selection, hover,
// projection, theme, grids, the point-cloud display, the precise mode, markup, mouse bindings
// and appearance. Each notes itself in api::calls() and queues its command to the renderer
// thread without waiting; while no renderer runs it does nothing else. A send the renderer no
// longer takes is logged or ignored, never reported: the hub's writers go on regardless.
#pragma once

#include "native_renderer/scene_commands.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quovix::panel_state {
struct ModelRecord;
}

namespace quovix::native_renderer::api {

inline constexpr std::string_view VISIBILITY_NOT_APPLIED =
    "native hub visibility change was not applied: renderer stopped";
inline constexpr std::string_view XRAY_NOT_APPLIED =
    "native hub X-Ray change was not applied: renderer stopped";

// Global ids grouped by model: the added ones hidden (x-rayed), the removed ones shown
// (restored), one command per model and list.
void hub_visibility(std::span<const panel_state::ModelRecord> models,
                    std::span<const std::int64_t> added, std::span<const std::int64_t> removed);
void hub_transparency(std::span<const panel_state::ModelRecord> models,
                      std::span<const std::int64_t> added, std::span<const std::int64_t> removed);
// The renderer recomputes its scene effects (it asks panel_state::scene_effects).
void hub_scene_effects();
// Brings the renderer's placement table in line with `map` (model id -> placement); when that
// changed it and models are open, wakes the placement rebuild, which places the loaded geometry
// again.
void hub_model_placements(const std::vector<panel_state::ModelRecord>& models,
                          const nlohmann::json& map);
void hub_selection(std::optional<ElementPair> primary, std::vector<ElementPair> elements,
                   std::uint64_t frame_seq);
void hub_hover(std::optional<ElementPair> element);
void hub_projection(bool orthographic);
void hub_theme(bool dark);
// The strings of the value's array member "visible" are the enabled grid options.
void hub_grids(const nlohmann::json& value);
void hub_point_edl(bool enabled, float strength);
// Nothing shows every class.
void hub_point_classes(std::optional<std::vector<std::uint8_t>> classes);
void hub_point_style(std::uint8_t mode, float size);
void hub_precise(bool on);
void hub_markup(SharedJson value);
void hub_mouse_bindings(SharedJson value);
void hub_appearance(SharedJson value);

// How the placement rebuild is woken; the renderer installs it when its rebuild thread starts,
// and an empty function removes it.
void set_placement_rebuild(std::function<void()> wake);

} // namespace quovix::native_renderer::api
