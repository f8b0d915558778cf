/*
 * Carries out the renderer settings commands: a setter checks or normalizes its argument, changes
 * a copy of the stored settings under one lock, saves it and, where the setting is live, passes it
 * to the renderer through the port. Some setters save through save_live_graphics, which puts the
 * old file back when the renderer refuses the refresh. register_settings_commands ties IPC names
 * to these functions and turns their Status into a reply. configure_auto_residency stands apart:
 * it works out the automatic geometry budget from memory figures and stores it in an atomic.
 */
#include "state/renderer_settings/commands.hpp"

#include "base/app_config/app_config.hpp"
#include "bridge/ipc/args.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "state/renderer_settings/caches.hpp"
#include "state/renderer_settings/renderer_port.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace quovix::renderer_settings {
namespace {

// The renderer's calls, through the port start-up installs (renderer_port.hpp).
namespace api {
// With no call installed the refresh counts as done, since Status{} is success. A setting can
// therefore be saved and kept when there is no renderer to take it.
Status hub_graphics_refresh() {
    auto call = renderer_port().graphics_refresh;
    return call ? call() : Status{};
}
// Returns nothing, so a setter that ends in this call cannot learn of a failure and has nothing to
// roll back for.
void hub_lighting(std::string_view lighting, float exposure) {
    if (auto call = renderer_port().lighting) call(lighting, exposure);
}
void hub_shadows(bool on, std::uint32_t resolution) {
    if (auto call = renderer_port().shadows) call(on, resolution);
}
// As with the refresh, a missing call is success, so the new presentation stays stored instead of
// being rolled back.
Status hub_color_presentation(bool calm) {
    auto call = renderer_port().color_presentation;
    return call ? call(calm) : Status{};
}
void hub_surface_zoom(bool on) {
    if (auto call = renderer_port().surface_zoom) call(on);
}
} // namespace api

Status fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// One setter's frame: the lock held from the read to the end of the notifications.
template <class Change>
Status read_modify_write(Change&& change) {
    // Reading and saving have to share one hold of the lock. The file is saved as a whole, so two
    // setters that both started from the old settings would undo each other's change.
    std::lock_guard lock(SETTINGS_WRITE_LOCK);
    // A copy local to this call: a change that returns before it saves leaves the stored settings
    // as they were.
    StoredSettings settings = stored_settings();
    return std::forward<Change>(change)(settings);
}

// One row of the preset table.
struct Preset {
    std::string_view name;
    std::uint32_t motion_fps;
    std::string_view antialiasing;
    std::string_view edge_enhancement;
    std::string_view shadows;
    std::string_view ambient_occlusion;
    std::uint32_t shadow_resolution;
    float sun_softness;
    bool unlit;
};

// apply_graphics_preset copies these values as they stand, without the normalize functions the
// single setters use, so a new row needs values that are already in stored form.
constexpr Preset PRESETS[] = {
    {"light", 60, "msaa4", "crease", "off", "off", 2048, 0.0f, false},
    {"quality", 60, "msaa4", "crease", "directional", "ssao", 2048, 0.25f, false},
    {"maximum", 0, "msaa8", "crease", "directional", "ssao", 4096, 0.25f, false},
    {"saving", 30, "off", "off", "off", "off", 2048, 0.0f, true},
};

// Rust-like debug text of an optional figure, as the budget's log line shows its inputs.
std::string optional_text(std::optional<double> value) {
    if (!value) return "None";
    char buffer[64];
    std::to_chars_result written{};
    // Whole numbers below 1e16 get one decimal and the rest the shortest exact form: 1536 becomes
    // "Some(1536.0)" and 0.25 becomes "Some(0.25)". The bound keeps the fixed form far shorter
    // than the buffer.
    if (std::isfinite(*value) && *value == std::floor(*value) && std::fabs(*value) < 1e16)
        written =
            std::to_chars(buffer, buffer + sizeof buffer, *value, std::chars_format::fixed, 1);
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return "Some(" + std::string(buffer, written.ptr) + ")";
}

// Success becomes a null reply, and a failure passes its text on as the command's error.
ipc::BodyResult done(Status status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return ipc::reply_null();
}

} // namespace

// Returns false for an unknown name before it touches s. Fields outside the preset keep their
// values: the backend, the sun's switch and hour, the color presentation, surface zoom and the
// cache limit. "saving", for example, sets 30 fps, turns antialiasing and edges off and sets
// unlit.
bool apply_graphics_preset(StoredSettings& s, std::string_view name) {
    const auto* preset = std::find_if(std::begin(PRESETS), std::end(PRESETS),
                                      [&](const Preset& p) { return p.name == name; });
    if (preset == std::end(PRESETS)) return false;
    s.graphics_preset = std::string(preset->name);
    s.motion_fps = preset->motion_fps;
    s.antialiasing = std::string(preset->antialiasing);
    s.edge_enhancement = std::string(preset->edge_enhancement);
    s.shadows = std::string(preset->shadows);
    s.ambient_occlusion = std::string(preset->ambient_occlusion);
    s.shadow_resolution = preset->shadow_resolution;
    // The shadow softness, lighting, exposure and sun light are the same for all presets, so
    // choosing one also replaces what the user had set there. Only the sun's softness comes from
    // the row.
    s.shadow_softness = 0.53f;
    s.lighting = "neutral";
    s.exposure = 1.0f;
    s.sun.intensity = 0.66f;
    s.sun.ambient = 0.34f;
    s.sun.softness = preset->sun_softness;
    s.unlit = preset->unlit;
    return true;
}

// Saves first, because the refresh carries no values of its own. If the save fails the renderer is
// not asked. If the refresh fails its error is returned even after a good rollback, so the caller
// knows the change did not hold; if the rollback fails too, both texts are joined.
Status save_live_graphics(const StoredSettings& updated, const StoredSettings& previous) {
    if (auto saved = save_settings(updated); !saved) return saved;
    auto refreshed = api::hub_graphics_refresh();
    if (refreshed) return {};
    // The renderer could not take the new settings: the file goes back to what it runs with.
    if (auto rolled_back = save_settings(previous); !rolled_back)
        return std::unexpected(refreshed.error() + std::string(ROLLBACK_FAILED) +
                               rolled_back.error());
    return refreshed;
}

// Only stores the choice: unlike the graphics setters, it sends nothing to a running renderer.
Status renderer_settings_set(std::string_view backend) {
    return read_modify_write([&](StoredSettings& s) {
        s.backend = normalize(backend);
        // A new choice lifts the crash guard's block at the renderer's next start.
        if (auto dir = app_config::config_dir()) {
            // The error_code overload does not throw for a file system error, and a marker that is
            // not there is no error, so neither keeps the choice from being saved.
            std::error_code ignored;
            std::filesystem::remove(*dir / BACKEND_BLOCK_MARKER, ignored);
        }
        return save_settings(s);
    });
}

// This setter and the edge and ambient occlusion setters share one pattern: copy the old settings
// for the rollback, mark the preset as custom because a single value was chosen by hand, normalize
// the value, then save and refresh.
Status renderer_quality_settings_set(std::string_view antialiasing) {
    return read_modify_write([&](StoredSettings& s) {
        // Has to be copied before the first edit; a later copy would make the rollback write the
        // new values back.
        const StoredSettings previous = s;
        s.graphics_preset = custom_preset();
        s.antialiasing = normalize_antialiasing(antialiasing);
        return save_live_graphics(s, previous);
    });
}

Status renderer_edge_settings_set(std::string_view edge_enhancement) {
    return read_modify_write([&](StoredSettings& s) {
        const StoredSettings previous = s;
        s.graphics_preset = custom_preset();
        s.edge_enhancement = normalize_edge_enhancement(edge_enhancement);
        return save_live_graphics(s, previous);
    });
}

Status renderer_ao_settings_set(std::string_view ambient_occlusion) {
    return read_modify_write([&](StoredSettings& s) {
        const StoredSettings previous = s;
        s.graphics_preset = custom_preset();
        s.ambient_occlusion = normalize_ambient_occlusion(ambient_occlusion);
        return save_live_graphics(s, previous);
    });
}

Status renderer_frame_limit_set(shell::App& app, std::uint32_t fps) {
    // Refused before the lock is taken, so an unsupported value such as 45 is reported and not
    // rounded to a supported one.
    if (fps != 0 && fps != 30 && fps != 60) return fail(UNSUPPORTED_FRAME_LIMIT);
    return read_modify_write([&](StoredSettings& s) -> Status {
        const StoredSettings previous = s;
        s.graphics_preset = custom_preset();
        s.motion_fps = fps;
        // Publishing waits for the renderer's agreement, so a limit that was rolled back is not
        // announced.
        if (auto saved = save_live_graphics(s, previous); !saved) return saved;
        publish_settings(app);
        return {};
    });
}

Status renderer_graphics_preset_set(shell::App& app, std::string_view preset) {
    // A trial run on throwaway settings refuses an unknown name before the lock and the stored
    // settings are touched. The same name cannot fail in the second call, so its result is not
    // checked there.
    StoredSettings probe;
    if (!apply_graphics_preset(probe, preset)) return fail(UNKNOWN_GRAPHICS_PRESET);
    return read_modify_write([&](StoredSettings& s) -> Status {
        const StoredSettings previous = s;
        apply_graphics_preset(s, preset);
        if (auto saved = save_live_graphics(s, previous); !saved) return saved;
        publish_settings(app);
        return {};
    });
}

// A resolution or softness that is not given keeps its stored value. The mode is always replaced.
Status renderer_shadow_settings_set(shell::App& app, std::string_view shadows,
                                    std::optional<std::uint32_t> resolution,
                                    std::optional<float> softness) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        s.graphics_preset = custom_preset();
        s.shadows = normalize_shadows(shadows);
        if (resolution) s.shadow_resolution = normalize_shadow_resolution(*resolution);
        if (softness) s.shadow_softness = normalize_shadow_softness(*softness);
        // The save has to come before shadow_setting() below, which takes no argument and so
        // cannot see the unsaved copy in s.
        if (auto saved = save_settings(s); !saved) return saved;
        // What the renderer applies: QUOVIX_NATIVE_SHADOWS still wins over the file.
        api::hub_shadows(shadow_setting() == "directional", s.shadow_resolution);
        // The lighting carries the shadow softness.
        api::hub_lighting(s.lighting, s.exposure);
        publish_settings(app);
        return {};
    });
}

// An unlit that is not given means false here; it does not keep the stored value, as the optional
// shadow arguments do.
Status renderer_visual_settings_set(std::string_view lighting, float exposure,
                                    std::optional<bool> unlit) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        // Kept for the comparison below, which runs on the normalized name: another spelling that
        // normalizes to the stored lighting leaves the sun alone.
        const std::string stored_lighting = s.lighting;
        s.graphics_preset = custom_preset();
        s.unlit = unlit.value_or(false);
        s.lighting = normalize_lighting(lighting);
        s.exposure = normalize_exposure(exposure);
        // A new lighting brings its own sun light; the same lighting keeps the user's sun.
        if (s.lighting != stored_lighting) {
            std::tie(s.sun.intensity, s.sun.ambient) = sun_light(s.lighting);
            s.sun.softness = 0.0f;
        }
        if (auto saved = save_settings(s); !saved) return saved;
        api::hub_lighting(s.lighting, s.exposure);
        return {};
    });
}

// Replaces the whole sun. A change of only its switch or hour keeps the preset's name and the
// unlit flag, while a change of its light makes the preset custom and turns unlit off.
Status renderer_sun_settings_set(shell::App& app, SunSettings sun) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        // Compared as given, before clamping: NaN always differs.
        if (sun.ambient != s.sun.ambient || sun.intensity != s.sun.intensity ||
            sun.softness != s.sun.softness) {
            s.graphics_preset = custom_preset();
            s.unlit = false;
        }
        // Clamped only after the comparison, so a value that clamping brings back to the stored
        // one still counts as a change by hand.
        normalize_sun(sun);
        s.sun = sun;
        if (auto saved = save_settings(s); !saved) return saved;
        api::hub_lighting(s.lighting, s.exposure);
        publish_settings(app);
        return {};
    });
}

// Changes only the controls that are given. Giving one of the three light values makes the preset
// custom even when it equals the stored one, whereas renderer_sun_settings_set compares the values
// first.
Status renderer_sun_controls_set(shell::App& app, const SunControls& c) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        // The sun's switch and hour are not a hand-made lighting; its light is.
        if (c.intensity || c.ambient || c.softness) {
            s.graphics_preset = custom_preset();
            s.unlit = false;
        }
        if (c.enabled) s.sun.enabled = *c.enabled;
        if (c.hour) s.sun.hour = *c.hour;
        if (c.intensity) s.sun.intensity = *c.intensity;
        if (c.ambient) s.sun.ambient = *c.ambient;
        if (c.softness) s.sun.softness = *c.softness;
        // Runs on the merged sun, so given and kept values are normalized together before they are
        // saved.
        normalize_sun(s.sun);
        if (auto saved = save_settings(s); !saved) return saved;
        api::hub_lighting(s.lighting, s.exposure);
        publish_settings(app);
        return {};
    });
}

Status renderer_color_presentation_set(shell::App& app, std::string_view presentation) {
    // Other names are refused, not normalized. The preset keeps its name, because the presentation
    // is not part of one.
    if (presentation != "calm" && presentation != "original")
        return fail(UNKNOWN_COLOR_PRESENTATION);
    return read_modify_write([&](StoredSettings& s) -> Status {
        const StoredSettings previous = s;
        s.color_presentation = std::string(presentation);
        // Saved before the renderer is asked, so a failed save leaves both the file and the
        // picture unchanged.
        if (auto saved = save_settings(s); !saved) return saved;
        if (auto acknowledged = api::hub_color_presentation(presentation == "calm");
            !acknowledged) {
            // Not acknowledged: the renderer still shows the old treatment, so the file does too.
            (void)save_settings(previous);
            // The caller gets the renderer's error; the result of writing the old file back is
            // dropped.
            return acknowledged;
        }
        publish_settings(app);
        return {};
    });
}

// Surface zoom belongs to no preset, so the preset's name stays.
Status renderer_navigation_settings_set(bool surface_zoom) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        s.surface_zoom = surface_zoom;
        if (auto saved = save_settings(s); !saved) return saved;
        api::hub_surface_zoom(surface_zoom);
        return {};
    });
}

// Marks the preset as custom and clears unlit before the profile is applied, so values the profile
// itself sets win over these two.
Status renderer_architectural_profile_set(shell::App& app) {
    return read_modify_write([&](StoredSettings& s) -> Status {
        s.graphics_preset = custom_preset();
        s.unlit = false;
        apply_architectural_profile(s);
        if (auto saved = save_settings(s); !saved) return saved;
        // The renderer gets fixed values here, not the fields of s, so a change to the profile has
        // to be carried over to these two calls as well.
        api::hub_shadows(true, 4096);
        api::hub_lighting("crisp", 1.1f);
        // The profile stays stored even when the renderer cannot rebuild with it.
        if (auto refreshed = api::hub_graphics_refresh(); !refreshed) return refreshed;
        publish_settings(app);
        return {};
    });
}

Status renderer_geometry_cache_set(shell::App& app, std::uint32_t gib) {
    // Accepts 1 to 512. Zero is refused, so this command cannot store a limit of nothing.
    if (gib == 0 || gib > 512) return fail(CACHE_BUDGET_RANGE);
    return read_modify_write([&](StoredSettings& s) -> Status {
        s.geometry_cache_gib = gib;
        // The prune takes no limit and works from the stored one, so the new value has to be on
        // disk first; a lowered limit then takes effect at once.
        if (auto saved = save_settings(s); !saved) return saved;
        caches().prune_shared_budget();
        publish_settings(app);
        return {};
    });
}

// "ifc" clears the web view's and the native cache, "scans" only the scan cache, and anything
// else, a missing scope included, clears all three. No stored setting changes, so the write lock
// is not taken.
void renderer_geometry_cache_clear(shell::App& app, std::optional<std::string_view> scope) {
    // One copy serves the whole command, so all the clears use the same set even if set_caches
    // swaps it meanwhile.
    const Caches c = caches();
    if (scope == "ifc") {
        c.clear_webview(app);
        c.clear_native();
    } else if (scope == "scans") {
        c.clear_scan();
    } else {
        c.clear_webview(app);
        c.clear_native();
        c.clear_scan();
    }
    // The reply's usage figures now show the emptied caches.
    publish_settings(app);
}

std::expected<SunSettings, std::string> sun_argument(std::string_view json_text) {
    using nlohmann::json;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // either, so both cases end in the same error.
    const json value = json::parse(json_text, nullptr, false);
    if (!value.is_object()) return std::unexpected(std::string("expected a SunSettings object"));
    // Supplies the values of keys that are absent: {"hour": 9} sets the hour and leaves the other
    // four as they are here. Unknown keys are ignored.
    SunSettings sun = sun_key_missing();
    if (auto it = value.find("enabled"); it != value.end()) {
        if (!it->is_boolean())
            return std::unexpected(std::string("field `enabled`: expected a boolean"));
        sun.enabled = it->get<bool>();
    }
    const std::pair<const char*, float*> numbers[] = {{"hour", &sun.hour},
                                                      {"intensity", &sun.intensity},
                                                      {"ambient", &sun.ambient},
                                                      {"softness", &sun.softness}};
    // Checked in this order, and the first wrong field ends the parse. A key that is present with
    // null is an error and does not count as absent.
    for (const auto& [key, out] : numbers) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (!it->is_number())
            return std::unexpected("field `" + std::string(key) + "`: expected f32 (a number)");
        *out = ipc::to_f32(it->get<double>());
    }
    return sun;
}

// The figures are in MiB, and each may be missing. Zero, negative, infinite or NaN sizes count as
// unknown, while a usage of zero is a valid figure.
void configure_auto_residency(std::optional<double> total, std::optional<double> driver_budget,
                              std::optional<double> usage) {
    const auto size_known = [](std::optional<double> v) {
        return v && std::isfinite(*v) && *v > 0.0;
    };
    const bool usage_known = usage && std::isfinite(*usage) && *usage >= 0.0;
    // Stays at 512 MiB when neither size is known, whatever the usage says.
    double budget = 512.0;
    if (size_known(total) || size_known(driver_budget)) {
        double cap = 0.0;
        // The smaller size limits the budget when both are known: a total of 8192 and a driver
        // budget of 6144 give a cap of 6144.
        if (size_known(total) && size_known(driver_budget))
            cap = std::min(*total, *driver_budget);
        else
            cap = size_known(total) ? *total : *driver_budget;
        double available = cap;
        if (usage_known) {
            // A tenth of the cap is held back, but at least 64 and at most 512 MiB. A cap of 2048
            // with 1024 in use reserves 204.8, which leaves 819.2 and, after the factor 0.8,
            // 655.36.
            const double reserve = std::clamp(0.1 * cap, 64.0, 512.0);
            available = std::max(cap - *usage - reserve, 0.0) * 0.8;
        }
        // Never more than half the cap: with a cap of 6144 and 1024 in use, 3686.4 would be
        // available, but the budget is 3072. Without a known usage, half the cap is always the
        // result.
        budget = std::min(available, cap * 0.5);
        // Rounds down to a multiple of 64 MiB, so 655.36 becomes 640. The lower bound also covers
        // a usage above the cap, where the available amount is 0 and the budget becomes 64.
        budget = std::clamp(std::floor(budget / 64.0) * 64.0, 64.0, 131072.0);
    }
    const auto mib = static_cast<std::uint64_t>(budget);
    // The shift turns MiB into bytes. The clamp keeps the figure at 131072 or less, so the result
    // is at most 2^37 and fits 64 bits.
    AUTO_RESIDENCY_BYTES.store(mib << 20, std::memory_order_relaxed);
    logging::info(LOG_TARGET, "native automatic geometry budget: " + std::to_string(mib) +
                                  " MiB (total " + optional_text(total) + ", driver budget " +
                                  optional_text(driver_budget) + ", usage " + optional_text(usage) +
                                  ")");
}

void register_settings_commands(ipc::Dispatcher& dispatcher, shell::App& app) {
    using ipc::Args;
    using ipc::BodyResult;
    using ipc::CallContext;
    // The handlers keep this plain pointer, so app has to outlive every call the dispatcher makes
    // to them.
    shell::App* handle = &app;
    // Returns a reference into the call's arguments. The setters take it as a view and finish
    // before the handler returns, so no copy is needed.
    auto text = [](const Args& a, std::string_view key) -> const std::string& {
        return a.get<std::string>(key);
    };

    dispatcher.register_body("renderer_settings_get", [](const Args&, const CallContext&) {
        return BodyResult(ipc::Reply::json(reply_text(renderer_settings_get())));
    });
    dispatcher.register_body("renderer_settings_set", [text](const Args& a, const CallContext&) {
        return done(renderer_settings_set(text(a, "backend")));
    });
    dispatcher.register_body(
        "renderer_quality_settings_set", [text](const Args& a, const CallContext&) {
            return done(renderer_quality_settings_set(text(a, "antialiasing")));
        });
    dispatcher.register_body(
        "renderer_edge_settings_set", [text](const Args& a, const CallContext&) {
            return done(renderer_edge_settings_set(text(a, "edgeEnhancement")));
        });
    dispatcher.register_body("renderer_ao_settings_set", [text](const Args& a, const CallContext&) {
        return done(renderer_ao_settings_set(text(a, "ambientOcclusion")));
    });
    dispatcher.register_body(
        "renderer_frame_limit_set", [handle](const Args& a, const CallContext&) {
            return done(renderer_frame_limit_set(*handle, a.get<std::uint32_t>("fps")));
        });
    dispatcher.register_body(
        "renderer_graphics_preset_set", [handle, text](const Args& a, const CallContext&) {
            return done(renderer_graphics_preset_set(*handle, text(a, "preset")));
        });
    // Arguments read with optional reach the setter as empty when they are not given, which is how
    // it tells "keep the stored value" from a new one.
    dispatcher.register_body(
        "renderer_shadow_settings_set", [handle, text](const Args& a, const CallContext&) {
            return done(renderer_shadow_settings_set(*handle, text(a, "shadows"),
                                                     a.optional<std::uint32_t>("resolution"),
                                                     a.optional<float>("softness")));
        });
    dispatcher.register_body(
        "renderer_visual_settings_set", [text](const Args& a, const CallContext&) {
            return done(renderer_visual_settings_set(text(a, "lighting"), a.get<float>("exposure"),
                                                     a.optional<bool>("unlit")));
        });
    dispatcher.register_body(
        "renderer_sun_settings_set", [handle](const Args& a, const CallContext&) {
            // The sun arrives as JSON text and is parsed here, so a malformed one is answered as
            // an invalid argument before the settings are read or locked.
            auto sun = sun_argument(a.get<ipc::JsonArg>("sun").text);
            if (!sun)
                return BodyResult(std::unexpected(
                    ipc::invalid_args_error("renderer_sun_settings_set", "sun", sun.error())));
            return done(renderer_sun_settings_set(*handle, *sun));
        });
    dispatcher.register_body(
        "renderer_sun_controls_set", [handle](const Args& a, const CallContext&) {
            // Filled by position, so the order has to follow the fields of SunControls; intensity,
            // ambient and softness have the same type, and a swap among them would compile.
            const SunControls controls{a.optional<bool>("enabled"), a.optional<float>("hour"),
                                       a.optional<float>("intensity"), a.optional<float>("ambient"),
                                       a.optional<float>("softness")};
            return done(renderer_sun_controls_set(*handle, controls));
        });
    dispatcher.register_body(
        "renderer_color_presentation_set", [handle, text](const Args& a, const CallContext&) {
            return done(renderer_color_presentation_set(*handle, text(a, "presentation")));
        });
    dispatcher.register_body(
        "renderer_navigation_settings_set", [](const Args& a, const CallContext&) {
            return done(renderer_navigation_settings_set(a.get<bool>("surfaceZoom")));
        });
    dispatcher.register_body("renderer_architectural_profile_set",
                             [handle](const Args&, const CallContext&) {
                                 return done(renderer_architectural_profile_set(*handle));
                             });
    dispatcher.register_body(
        "renderer_geometry_cache_set", [handle](const Args& a, const CallContext&) {
            return done(renderer_geometry_cache_set(*handle, a.get<std::uint32_t>("gib")));
        });
}

} // namespace quovix::renderer_settings
