// The calls the hub's forwarding makes into the renderer so that the view follows the shared
// state: hidden and x-rayed elements, scene effects, model placements, selection, hover,
// projection, theme, grids, the point-cloud display, the precise mode, markup, mouse bindings
// and appearance. Each notes itself in api::calls() and queues its command to the renderer
// thread without waiting; while no renderer runs it does nothing else. A send the renderer no
// longer takes is logged or ignored, never reported: the hub's writers go on regardless.
#pragma once

#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/scene/scene_commands.hpp"

#include <cstdint>
#include <expected>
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
// changed it and models are open, wakes the placement rebuild worker, the thread
// "native-placement-rebuild" (started by the first wake), which places the loaded geometry
// again. A burst of wakes makes one rebuild.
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

void hub_walk(native_walk::Settings settings);

inline constexpr std::string_view PLACEMENT_THREAD = "native-placement-rebuild";
inline constexpr std::chrono::milliseconds PLACEMENT_BUSY_POLL{50};
inline constexpr std::string_view PLACEMENT_REBUILD_FAILED = "native placement rebuild failed: ";
inline constexpr std::string_view PLACEMENT_NOT_DISPLAYED =
    "Model placement could not be displayed: ";

// What the placement rebuild worker asks of the load pipeline. `rebuild` re-places the loaded
// models from the current placements at the current detail level and returns once done; `busy`
// is true while loads are pending or a device-loss recovery runs (the worker waits it out);
// `running` is false while no renderer takes model data (the wake is then dropped). Any of them
// may be empty: no rebuild, busy while the load queue has jobs (PENDING_JOBS) or RECOVERING is
// set, running while the model inbox exists.
struct PlacementRebuild {
    std::function<Status()> rebuild;
    std::function<bool()> busy;
    std::function<bool()> running;
};
void set_placement_rebuild(PlacementRebuild hooks);

} // namespace quovix::native_renderer::api
