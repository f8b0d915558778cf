// The commands that change the renderer settings, the graphics presets, the geometry cache limit
// and clear, and the automatic geometry budget.
//
// Every setter is one read-modify-write of the settings file under SETTINGS_WRITE_LOCK, held to
// its end: read, change, save, then tell the running renderer and publish "renderer.settings"
// as the command says. Nothing is sent or published when the save fails; the save's error is
// the reply. Settings that need the renderer's pipelines rebuilt go through a graphics refresh
// and are written back as they were when the refresh fails. With no renderer running every
// notification succeeds at once, so the commands only store what the renderer reads when it
// next starts.
//
// The setters run on the main thread and may hold it up to 30 s while a renderer rebuilds: the
// renderer's own publication meanwhile is posted to the main loop, never waited for.
#pragma once

#include "state/renderer_settings/store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quovix::ipc {
class Dispatcher;
}

namespace quovix::renderer_settings {

inline constexpr std::string_view UNKNOWN_GRAPHICS_PRESET = "unknown graphics preset";
inline constexpr std::string_view UNSUPPORTED_FRAME_LIMIT = "unsupported frame limit";
inline constexpr std::string_view UNKNOWN_COLOR_PRESENTATION = "unknown color presentation";
inline constexpr std::string_view CACHE_BUDGET_RANGE = "cache budget must be between 1 and 512 GiB";
// Joins a refresh error and the error of the save that should have undone it.
inline constexpr std::string_view ROLLBACK_FAILED = "; preferences rollback failed: ";
// The renderer's crash guard: while this file exists it skips a backend whose previous start
// never showed a frame.
inline constexpr std::string_view BACKEND_BLOCK_MARKER = "native-backend-blocked.json";

// Sets the keys of one of the graphics presets "light", "quality", "maximum" and "saving"
// (exact names); false, the record unchanged, for any other name.
bool apply_graphics_preset(StoredSettings& settings, std::string_view preset);

// Saves `updated`, then asks the renderer for a graphics refresh; when the refresh fails,
// saves `previous` again and answers the refresh's error (joined with the rollback's, when
// that save fails too). The caller holds SETTINGS_WRITE_LOCK.
Status save_live_graphics(const StoredSettings& updated, const StoredSettings& previous);

// The setters, one per IPC command of the same name.
Status renderer_settings_set(std::string_view backend);
Status renderer_quality_settings_set(std::string_view antialiasing);
Status renderer_edge_settings_set(std::string_view edge_enhancement);
Status renderer_ao_settings_set(std::string_view ambient_occlusion);
Status renderer_frame_limit_set(shell::App& app, std::uint32_t fps);
Status renderer_graphics_preset_set(shell::App& app, std::string_view preset);
Status renderer_shadow_settings_set(shell::App& app, std::string_view shadows,
                                    std::optional<std::uint32_t> resolution,
                                    std::optional<float> softness);
Status renderer_visual_settings_set(std::string_view lighting, float exposure,
                                    std::optional<bool> unlit);
Status renderer_sun_settings_set(shell::App& app, SunSettings sun);

struct SunControls {
    std::optional<bool> enabled;
    std::optional<float> hour;
    std::optional<float> intensity;
    std::optional<float> ambient;
    std::optional<float> softness;
};
Status renderer_sun_controls_set(shell::App& app, const SunControls& controls);
Status renderer_color_presentation_set(shell::App& app, std::string_view presentation);
Status renderer_navigation_settings_set(bool surface_zoom);
Status renderer_architectural_profile_set(shell::App& app);
Status renderer_geometry_cache_set(shell::App& app, std::uint32_t gib);

// Clears the web viewer's and the native geometry cache for scope exactly "ifc", the scan cache
// for exactly "scans", all three otherwise; then publishes. Takes no settings lock.
void renderer_geometry_cache_clear(shell::App& app, std::optional<std::string_view> scope);

// The sun argument of renderer_sun_settings_set: an object whose members, all optional, take
// enabled false, hour 13.0, intensity 0.66, ambient 0.34 and softness 0.0 when absent. The
// reason it does not decode, otherwise.
std::expected<SunSettings, std::string> sun_argument(std::string_view json_text);

// The automatic geometry budget from the device's memory figures in MiB (each optional): half
// the smaller of total and driver budget, less what is in use and a reserve, in steps of 64 MiB
// between 64 MiB and 128 GiB; 512 MiB when neither size is known. Stored in
// AUTO_RESIDENCY_BYTES. The renderer calls it once it has made its device.
void configure_auto_residency(std::optional<double> total, std::optional<double> driver_budget,
                              std::optional<double> usage);

// Registers the bodies of renderer_settings_get and the setters above.
void register_settings_commands(ipc::Dispatcher& dispatcher, shell::App& app);

} // namespace quovix::renderer_settings
