/*
 * Turns one hub change into renderer api calls chosen by the change's key; a key that matches no
 * branch leads to no call. A change first passes note_and_probe, which writes it to a process-wide
 * record while recording is on and then runs the probe. The JSON helpers are lenient: a missing or
 * mistyped member becomes a default or an empty optional, not an error. The two id-set keys pass
 * on lists of added and removed ids, while the scene effects keys only signal that something
 * changed.
 */
#include "viewer/hub_adapter/forwarding.hpp"

#include "state/panel_state/forwarding.hpp"
#include "viewer/native_renderer/api_scene.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <string_view>

namespace quovix::panel_state {

namespace api = native_renderer::api;

// ---- Forwarding ----

namespace forwarding {
namespace {

constexpr std::size_t KEPT = 1024;

// The mutex guards the other three members; the functions below take it for each access.
struct Record {
    std::mutex mutex;
    bool on = false;
    std::deque<std::string> changes;
    std::function<void(const Change&)> probe;
};

Record& the_record() {
    static Record r;
    return r;
}

} // namespace

void record(bool on) {
    auto& r = the_record();
    std::lock_guard lock(r.mutex);
    r.on = on;
}

// Returns a copy, so the caller can go through it without the lock while other threads go on
// recording.
std::vector<std::string> recorded() {
    auto& r = the_record();
    std::lock_guard lock(r.mutex);
    return {r.changes.begin(), r.changes.end()};
}

void clear_recorded() {
    auto& r = the_record();
    std::lock_guard lock(r.mutex);
    r.changes.clear();
}

// An empty function takes the probe out again, as note_and_probe tests it before calling.
void set_probe(std::function<void(const Change&)> probe) {
    auto& r = the_record();
    std::lock_guard lock(r.mutex);
    r.probe = std::move(probe);
}

} // namespace forwarding

namespace {

void note_and_probe(const Change& change) {
    auto& r = forwarding::the_record();
    // The probe is copied under the lock and called after the lock is released: it may write the
    // hub or call record and recorded, which would otherwise lock the same non-recursive mutex a
    // second time.
    std::function<void(const Change&)> probe;
    {
        std::lock_guard lock(r.mutex);
        if (r.on) {
            // At 1,024 entries the oldest goes before the new one is added, so the record never
            // grows past that size.
            if (r.changes.size() == forwarding::KEPT) r.changes.pop_front();
            r.changes.push_back(change.key + "@" + std::to_string(change.rev));
        }
        probe = r.probe;
    }
    if (probe) probe(change);
}

bool is_scene_effects_key(std::string_view key) {
    if (std::ranges::find(COLOUR_KEYS, key) != COLOUR_KEYS.end()) return true;
    return key == "filter.groups" || key == "focus.ids" || key == "clash.ghostExcept" ||
           key == "clash.clip";
}

// A JSON number as a 32-bit float, or `fallback` when it is not a number or not finite.
float float_or(const Json* value, float fallback) {
    if (!value || !value->is_number()) return fallback;
    const auto f = static_cast<float>(value->get<double>());
    // Tested after the narrowing, because a finite double such as 1e300 has no finite float.
    return std::isfinite(f) ? f : fallback;
}

void forward_point_style(const Json* value) {
    if (!value) {
        api::hub_point_edl(true, 1.0f);
        api::hub_point_classes(std::nullopt);
        return;
    }
    const Json* edl = json_member(*value, "edlEnabled");
    const bool enabled = edl && edl->is_boolean() ? edl->get<bool>() : true;
    const Json* strength = json_member(*value, "edlStrength");
    api::hub_point_edl(enabled, strength && strength->is_number()
                                    ? static_cast<float>(strength->get<double>())
                                    : 1.0f);

    // An empty optional and an empty list are different answers: no "classes" array leaves the
    // optional empty, while an array without a usable id sends a list with nothing in it. Ids
    // outside 0..255 are skipped before the cast, so [2, 300, -1] gives {2} and 300 does not wrap
    // to 44.
    std::optional<std::vector<std::uint8_t>> classes;
    if (const Json* listed = json_member(*value, "classes"); listed && listed->is_array()) {
        classes.emplace();
        for (const Json& c : *listed)
            if (auto id = as_element_id(c); id && *id >= 0 && *id <= 255)
                classes->push_back(static_cast<std::uint8_t>(*id));
    }
    api::hub_point_classes(std::move(classes));

    // A missing or negative mode stays 0 and a large one is capped at 5 before it is narrowed, so
    // 256 becomes 5 and not 0.
    std::uint8_t mode = 0;
    if (const Json* m = json_member(*value, "mode"))
        if (auto v = as_element_id(*m); v && *v >= 0)
            mode = static_cast<std::uint8_t>(std::min<ElementId>(*v, 5));
    api::hub_point_style(mode, float_or(json_member(*value, "size"), 5.0f));
}

void forward_selection(const std::vector<ModelRecord>& models, const Json* value) {
    if (!value) {
        api::hub_selection(std::nullopt, {}, 0);
        return;
    }
    // Stays empty when the id does not read or renderer_element finds no element for it; the
    // selected elements are still sent.
    std::optional<ElementPair> primary;
    if (const Json* id = json_member(*value, "selectedId"))
        if (auto v = as_element_id(*id)) primary = renderer_element(models, *v);
    std::uint64_t frame_seq = 0;
    // Unsigned numbers are read as such, so that values above the signed 64-bit range survive. A
    // negative number leaves the sequence at 0.
    if (const Json* seq = json_member(*value, "frameSeq"); seq && seq->is_number_integer()) {
        if (seq->is_number_unsigned())
            frame_seq = seq->get<std::uint64_t>();
        else if (const auto s = seq->get<std::int64_t>(); s >= 0)
            frame_seq = static_cast<std::uint64_t>(s);
    }
    api::hub_selection(primary, selected_elements(models, *value), frame_seq);
}

// A copy of the value for the renderer: the stored value itself, which never changes.
native_renderer::SharedJson shared(const Change& change, const Json& value) {
    // When `value` is the very object the change owns, its pointer is shared and nothing is
    // copied; a value that lives elsewhere is copied, since the renderer may hold it longer than
    // this call lasts.
    if (change.value && change.value.get() == &value) return change.value;
    return std::make_shared<const Json>(value);
}

} // namespace

void forward_to_renderer(const Change& change, const std::vector<ModelRecord>& models,
                         const Json* value) {
    // Comes before the forwarding, so a probe that throws keeps the change from the renderer,
    // though the record already has it.
    note_and_probe(change);
    const std::string_view key = change.key;
    if (key == "hidden.ids") {
        // Only added and removed ids are passed on; a change that carries a whole value makes no
        // call here.
        if (!change.is_value()) api::hub_visibility(models, change.add, change.remove);
    } else if (key == "transparent.ids") {
        if (!change.is_value()) api::hub_transparency(models, change.add, change.remove);
    } else if (is_scene_effects_key(key)) {
        api::hub_scene_effects();
    } else if (key == "native.edits") {
        // A removed value skips the placements but still signals the scene effects. A value
        // without snapshot transforms sends a JSON null as its placements.
        if (value) {
            const Json* snapshot = json_member(*value, "snapshot");
            const Json* transforms = snapshot ? json_member(*snapshot, "transforms") : nullptr;
            api::hub_model_placements(models, transforms ? *transforms : Json(nullptr));
        }
        api::hub_scene_effects();
    } else if (key == "selection") {
        forward_selection(models, value);
    } else if (key == "hover") {
        // An empty element is sent as well, so a removed value or an id that cannot be placed
        // still reaches the renderer as no hover.
        std::optional<ElementPair> element;
        if (value)
            if (auto id = as_element_id(*value)) element = renderer_element(models, *id);
        api::hub_hover(element);
    } else if (key == "camera.projection") {
        // Whatever is not the string "orthographic", a removed value included, sends false; the
        // theme below differs, as a value that is no string leaves it alone.
        api::hub_projection(value && value->is_string() && *value == "orthographic");
    } else if (key == "theme") {
        if (value && value->is_string()) api::hub_theme(*value == "dark");
    } else if (key == "walk") {
        // Settings that do not read, and a removed value, leave the renderer's in force.
        if (value)
            if (auto settings = native_walk::Settings::from_json(*value))
                api::hub_walk(std::move(*settings));
    } else if (key == "native.grids.controls") {
        if (value) api::hub_grids(*value);
    } else if (key == "native.pointStyle") {
        forward_point_style(value);
    } else if (key == "precise") {
        api::hub_precise(value && value->is_boolean() && value->get<bool>());
    } else if (key == "markup") {
        if (value) api::hub_markup(shared(change, *value));
    } else if (key == "input.mouse") {
        if (value) api::hub_mouse_bindings(shared(change, *value));
    } else if (key == "native.appearance") {
        if (value) api::hub_appearance(shared(change, *value));
    }
}

} // namespace quovix::panel_state
