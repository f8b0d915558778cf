// The native renderer's persisted settings. "native-renderer.json" in the configuration folder
// is the single copy. Readers go through stored_settings(), which rereads the file, fills in
// missing values and normalises all of them; writers hold SETTINGS_WRITE_LOCK from their read
// until their write ends, and write the whole record. Reads cannot fail: a file that is absent,
// unreadable or not parsable yields the built-in defaults.
//
// Besides the file the module keeps what the running renderer really uses (the active record,
// filled by the renderer, empty while none runs), the settings reply that every web view reads
// from hub key "renderer.settings", and the geometry budget figures the residency manager reads.
//
// Readers take no lock and run on any thread. The file is replaced through a temporary file and
// a rename, so a reader meets either the old or the new content, never a part of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::shell {
class App;
}

namespace quovix::renderer_settings {

using Status = std::expected<void, std::string>;

inline constexpr std::string_view SETTINGS_FILE = "native-renderer.json";
inline constexpr std::string_view SETTINGS_KEY = "renderer.settings"; // the hub key
inline constexpr std::string_view LOG_TARGET = "app_lib::renderer_settings";

inline constexpr std::string_view NO_DATA_DIRECTORY = "no data directory";

// The environment this module reads.
inline constexpr std::string_view RENDERER_ENV = "QUOVIX_NATIVE_RENDERER";
inline constexpr std::string_view SUN_PANEL_TEST_ENV = "QUOVIX_NATIVE_SUN_PANEL_TEST";
inline constexpr std::string_view CAPTURE_ENV = "QUOVIX_NATIVE_RENDERER_CAPTURE";
inline constexpr std::string_view TEST_SETTINGS_FILE_ENV = "QUOVIX_NATIVE_TEST_SETTINGS_FILE";
inline constexpr std::string_view SHADOWS_ENV = "QUOVIX_NATIVE_SHADOWS";
inline constexpr std::string_view MSAA_ENV = "QUOVIX_NATIVE_MSAA";
inline constexpr std::string_view EDGES_ENV = "QUOVIX_NATIVE_EDGES";
inline constexpr std::string_view AO_ENV = "QUOVIX_NATIVE_AO";
inline constexpr std::string_view BACKEND_ENV = "QUOVIX_NATIVE_BACKEND";
inline constexpr std::string_view VISUAL_PROFILE_ENV = "QUOVIX_NATIVE_VISUAL_PROFILE";
inline constexpr std::string_view RESIDENCY_ENV = "QUOVIX_NATIVE_RENDERER_RESIDENCY";

// The sun of the lighting model; its JSON keys in this order: enabled, hour, intensity, ambient,
// softness. The member defaults are those of a settings file that is absent.
struct SunSettings {
    bool enabled = false;
    float hour = 13.0f;
    float intensity = 0.66f;
    float ambient = 0.34f;
    float softness = 0.25f;
    bool operator==(const SunSettings&) const = default;
};

// The 18 keys of the settings file, in the order they are written. The member defaults are the
// record used when there is no readable, parsable file (StoredSettings{}); a parsable file that
// lacks a key gets that key's value from key_missing() instead, which differs in graphics_preset,
// motion_fps, ambient_occlusion and the sun's softness.
struct StoredSettings {
    std::uint32_t geometry_cache_gib = 16;
    std::string graphics_preset = "quality";
    std::string color_presentation = "original";
    std::uint32_t motion_fps = 60;
    bool unlit = false;
    std::string mode = "webview2";
    std::string backend = "auto";
    std::string lighting = "neutral";
    float exposure = 1.0f;
    std::string antialiasing = "msaa4";
    std::string edge_enhancement = "crease";
    std::string shadows = "directional";
    std::string ambient_occlusion = "ssao";
    SunSettings sun;
    std::uint32_t shadow_resolution = 2048;
    float shadow_softness = 0.53f;
    bool surface_zoom = true;
    std::string detail = "low";

    bool operator==(const StoredSettings&) const = default;

    // What a parsable file gets for the keys it lacks.
    static StoredSettings key_missing();
};

// What a parsable "sun" object gets for the members it lacks.
SunSettings sun_key_missing();

// The sun light that belongs to a lighting, as (intensity, ambient): "crisp" (0.78, 0.22), "soft"
// (0.52, 0.48), anything else (0.66, 0.34).
std::pair<float, float> sun_light(std::string_view lighting);

// The normalisers: trim white space at both ends, lower-case ASCII letters, and answer the
// accepted word or the fallback.
std::string normalize_mode(std::string_view value);             // "native", else "webview2"
std::string normalize(std::string_view backend);                // "vulkan", "metal", "dx12", "auto"
std::string normalize_lighting(std::string_view value);         // "crisp", "soft", else "neutral"
std::string normalize_antialiasing(std::string_view value);     // "msaa8", "off", else "msaa4"
std::string normalize_edge_enhancement(std::string_view value); // "off", else "crease"
std::string normalize_shadows(std::string_view value);          // "off", else "directional"
std::string normalize_ambient_occlusion(std::string_view value); // "ssao", else "off"

// The per-key values of a key a file lacks; the setters reuse them.
std::string custom_preset();
std::string default_color_presentation();
std::string default_mode();
std::string default_backend();
std::string default_lighting();
std::string default_antialiasing();
std::string default_edge_enhancement();
std::string default_shadows();
std::string default_ambient_occlusion();
std::string default_detail();

// The normalisations every read applies, also to the values a setter is given: a finite value
// clamped into its range, anything else the fallback.
float normalize_exposure(float value);                          // 0.5..1.5, else 1.0
float normalize_shadow_softness(float value);                   // 0.1..5.0, else 0.53
std::uint32_t normalize_shadow_resolution(std::uint32_t value); // 1024, 2048, 4096, else 2048
// hour 6..18 (else 13.0), intensity 0..1.5 (else 0.66), ambient 0..1 (else 0.34), softness 0..1
// (else 0.0); enabled unchanged.
void normalize_sun(SunSettings& sun);

// The architectural lighting profile: lighting "crisp", exposure 1.1, sun intensity 0.88, ambient
// 0.12 and softness 0.05, directional shadows at 4096 with softness 1.2, ambient occlusion
// "ssao"; everything else, the sun's switch and hour included, stays.
void apply_architectural_profile(StoredSettings& settings);

// The record for a file's text, normalised, with the visual profile pin applied. Anything that
// is not a settings object gives the defaults: broken JSON, a mistyped value, a negative or
// fractional number for a whole-number field, or a duplicated key.
StoredSettings settings_from_text(std::string_view text);
// The compact one-line JSON text the file holds: keys in the record's order, floats in their
// shortest form that reads back to the same 32-bit value.
std::string settings_text(const StoredSettings& settings);

// Where the file is: the self-check file when a self-check or capture run names one, else the
// configuration folder's "native-renderer.json"; nothing before the folder is known.
std::optional<std::filesystem::path> settings_path();

// Reads, completes and normalises the file. Never fails.
StoredSettings stored_settings();

// Held by every read-modify-write of the file, and by nothing else. It comes before the
// renderer's command channel, the active record's lock and the hub's lock.
extern std::mutex SETTINGS_WRITE_LOCK;

// Writes the whole record; the caller holds SETTINGS_WRITE_LOCK. Errors: NO_DATA_DIRECTORY,
// "could not create {folder}: {reason}", "could not save {path}: {reason}".
Status save_settings(const StoredSettings& settings);
// Sets "detail" to `detail` unchanged and saves, under SETTINGS_WRITE_LOCK (the model loader's
// detail change).
Status save_detail(std::string_view detail);
// The normalised detail level.
std::string detail_setting();

struct MotionSettings {
    std::uint32_t motion_fps = 60;
    bool unlit = false;
};
MotionSettings motion_settings();

struct VisualSettings {
    std::string lighting;
    float exposure = 1.0f;
};
VisualSettings visual_settings();

// What the renderer applies: the environment pin when its variable is set (empty included),
// else the stored value.
std::string shadow_setting();            // QUOVIX_NATIVE_SHADOWS
std::string antialiasing_setting();      // QUOVIX_NATIVE_MSAA
std::string edge_enhancement_setting();  // QUOVIX_NATIVE_EDGES
std::string ambient_occlusion_setting(); // QUOVIX_NATIVE_AO
// The stored backend when it is exactly "vulkan", "metal" or "dx12", else "auto"; the
// renderer applies QUOVIX_NATIVE_BACKEND itself.
std::string backend_setting();

// What the running renderer uses; JSON keys in member order.
struct ActiveRenderer {
    std::string backend;
    std::string adapter;
    std::optional<double> memory_mib; // "memoryMib"
    std::string setting;
    std::string antialiasing;
    std::string edge_enhancement; // "edgeEnhancement"
    std::string shadows;
    std::string ambient_occlusion; // "ambientOcclusion"
    bool operator==(const ActiveRenderer&) const = default;
};

// Replaces the active record: the renderer after making its device and after every graphics
// refresh; its fall-back to the web viewer empties it.
void set_active(std::optional<ActiveRenderer> active);
std::optional<ActiveRenderer> active();
// Sets the record's shadows to "directional" or "off" when there is a record.
void update_active_shadows(bool on);

// The automatic geometry budget in bytes: 512 MiB until the renderer computes it (what the
// computation gives when it knows no memory figures), so geometry that arrives before the device
// reports its memory is still held to a budget a small device can carry.
inline constexpr std::uint64_t INITIAL_AUTO_RESIDENCY_BYTES = std::uint64_t{512} << 20;
extern std::atomic<std::uint64_t> AUTO_RESIDENCY_BYTES;

// The residency override a value of QUOVIX_NATIVE_RENDERER_RESIDENCY gives, in bytes: a finite,
// not negative decimal number of MiB (0 gives 0; any other value at least 1024 bytes, saturating);
// nothing for no value, text that is not a number, a negative, infinite or NaN value.
std::optional<std::uint64_t> parse_residency_override(std::optional<std::string_view> value);
// The override of this process, read from the environment once, on first use.
std::optional<std::uint64_t> residency_override();
// What the residency manager works with: the override when set, else AUTO_RESIDENCY_BYTES.
std::uint64_t effective_residency_bytes();

// The cache figures of the reply.
struct GeometryCacheUsage {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t sealed = 0;
    std::uint64_t used_bytes = 0;        // ifc + scan + webview, saturating
    std::uint64_t working_set_bytes = 0; // native + scan working sets, saturating
    bool working_set_exceeds_budget = false;
    std::uint64_t ifc_bytes = 0;
    std::uint64_t ifc_entries = 0;
    std::uint64_t scan_bytes = 0;
    std::uint64_t scan_entries = 0;
    std::uint64_t webview_bytes = 0;
    std::uint64_t webview_entries = 0;
    std::uint64_t scan_hits = 0;
    std::uint64_t scan_misses = 0;
    std::uint64_t scan_sealed = 0;
    bool operator==(const GeometryCacheUsage&) const = default;
};

// The settings reply: the stored values, the active record, the budget and the cache figures.
struct RendererSettings {
    std::optional<std::uint32_t> geometry_budget_mib; // null while no renderer runs
    StoredSettings stored;                            // "detail" is not part of the reply
    GeometryCacheUsage geometry_cache_usage;
    std::string running_mode; // "native" while a renderer runs, else "webview2"
    std::optional<ActiveRenderer> active;
    bool pinned_by_environment = false; // QUOVIX_NATIVE_BACKEND is set
};

// Assembles the reply (also the IPC command of that name).
RendererSettings renderer_settings_get();
// Its compact JSON text, keys in the reply's order.
std::string reply_text(const RendererSettings& reply);

// Writes the reply into hub key "renderer.settings" with origin "hub"; nothing while `app` has
// no hub.
void publish_settings(shell::App& app);

namespace testing {
// Back to the start of a process: no active record, the initial automatic budget.
void reset();
} // namespace testing

} // namespace quovix::renderer_settings
