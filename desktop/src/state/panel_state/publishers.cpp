/*
 * Turns native events such as picks, walk mode, tool changes and telemetry into hub values, and
 * passes on the resulting change. Selection and tool state go through write_forwarded, which
 * broadcasts the change along with the models it was made against; the other keys are sent with
 * emit. Where a new value builds on the stored one, the read and the write happen inside a single
 * with_hub call. Sending comes after that call has returned, and is skipped when there is no
 * change. The overloads at the end take an App and do nothing if it has no shared state.
 */
#include "state/panel_state/publishers.hpp"

#include "state/panel_state/shared_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace quovix::panel_state {

namespace {

constexpr std::string_view SELECTION = "selection";
constexpr std::string_view TOOLS = "native.tools";

// The stored selection's frame counter when it is an integer a signed 64-bit number holds.
std::int64_t frame_seq(const JsonPtr& selection) {
    // A selection that is absent or not an object counts as frame 0, as does a counter that is
    // missing or not a usable integer.
    if (!selection || !selection->is_object()) return 0;
    auto it = selection->find("frameSeq");
    if (it == selection->end()) return 0;
    return as_element_id(*it).value_or(0);
}

// Writes the full set of members each time, so a native selection also empties `groupIds` and sets
// `selectedFileModelId` to null, whatever was stored. Only the frame counter is carried over by
// the callers.
Json selection_value(std::int64_t seq, std::optional<ElementId> selected, const IdList& multi) {
    Json v = Json::object();
    v["frameSeq"] = seq;
    v["groupIds"] = Json::array();
    v["multi"] = multi;
    v["selectedFileModelId"] = nullptr;
    v["selectedId"] = selected ? Json(*selected) : Json(nullptr);
    return v;
}

// Renderer numbers start one above the model index, so number 3 finds the record with index 2. The
// pointer refers to the hub's own record and is used only within the with_hub callback.
const ModelRecord* by_number(const StateHub& hub, std::uint32_t number) {
    for (const ModelRecord& r : hub.models())
        if (r.model_index + 1 == number) return &r;
    return nullptr;
}

// A write that is forwarded: the change and the registry it was made against.
struct Written {
    std::optional<Change> change;
    std::vector<ModelRecord> models;
};

// `op` runs inside with_hub and returns the change, or nothing to leave the hub as it is. The
// registry is copied in the same call, so the broadcast uses the models as they were at the write
// even if the list changes right after. No copy is made when there is no change.
template <class Op>
void write_forwarded(SharedState& state, Op&& op) {
    Written w = state.with_hub([&](StateHub& hub) {
        Written out{op(hub), {}};
        if (out.change) out.models = hub.models();
        return out;
    });
    if (w.change) broadcast(state, w.models, {*w.change});
}

// The simpler path for values sent without the model registry. The lambda moves `value` into the
// hub, so it can be run once only.
void write_emitted(SharedState& state, std::string_view key, Json value) {
    auto change =
        state.with_hub([&](StateHub& hub) { return hub.set(key, std::move(value), HUB_ORIGIN); });
    if (change) state.emit(*change);
}

Json rounded(double v) {
    // JSON has no form for NaN or infinity, so such a size is published as null. Other values stay
    // floating-point after rounding.
    if (!std::isfinite(v)) return nullptr;
    return std::round(v); // halves away from zero
}

// Widening to double is exact, so the float nearest to 0.1 is stored as about 0.100000001490116
// and not as 0.1.
Json vec3(const std::array<float, 3>& v) {
    return Json::array(
        {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])});
}

// The stored tool state to change. A page may store anything under the key; what is not a tool
// state object gives way to the defaults (null to an empty object).
Json stored_tools(const StateHub& hub) {
    // The result is a value of the caller's own, so edits reach the hub only through a later set.
    // After a stored null, the next write holds just the members that the caller fills in.
    const JsonPtr stored = hub.value_ptr(TOOLS);
    return !stored               ? native_tool_defaults()
           : stored->is_object() ? *stored
           : stored->is_null()   ? Json::object()
                                 : native_tool_defaults();
}

// `fn` runs at once, before this returns, so the callers may capture spans and string views by
// reference.
template <class Fn>
void on_hub(shell::App& app, Fn&& fn) {
    if (auto state = shared_state(app)) fn(*state);
}

} // namespace

Json telemetry_json(const Telemetry& t) {
    Json v = Json::object();
    v["fps"] = t.fps ? Json(*t.fps) : Json(nullptr);
    v["gpuMb"] = t.gpu_mb;
    v["idle"] = t.idle;
    v["processMb"] = t.process_mb;
    v["triangles"] = t.triangles;
    return v;
}

// The starting point for stored_tools when the key holds nothing or something that is neither an
// object nor null. A member added here does not appear in tool states that are already stored.
Json native_tool_defaults() {
    return Json{{"arbitrary", false},   {"axis", "down"},         {"caps", true},
                {"clipEnabled", false}, {"flipped", false},       {"margin", 0.5},
                {"normal", nullptr},    {"point", nullptr},       {"position", 50},
                {"refit", 0},           {"sectionEnabled", false}};
}

// Selects one element, or toggles it when `additive` is set. The current selection is first
// flattened into a list, the picked id is added or removed, and the list is turned back into the
// stored form.
void publish_pick(SharedState& state, std::uint32_t model_number, std::uint32_t local_id,
                  bool additive) {
    write_forwarded(state, [&](StateHub& hub) -> std::optional<Change> {
        const JsonPtr stored = hub.value_ptr(SELECTION);
        const std::int64_t seq = frame_seq(stored);
        if (hub.models().empty()) return std::nullopt;
        // Local id 0 stands for a pick that hit no element: a plain one clears the selection,
        // while an additive one keeps it.
        if (local_id == 0) {
            if (additive) return std::nullopt;
            return hub.set(SELECTION, selection_value(seq, std::nullopt, {}), HUB_ORIGIN);
        }
        const ModelRecord* r = by_number(hub, model_number);
        // An id above the model's highest would, once the offset is added, run past the model's
        // own range, so the pick is dropped and the selection stays.
        if (!r || local_id > r->max_express_id) return std::nullopt;
        // Hub ids are unique across models because each model has its own offset: offset 1000 and
        // local id 42 give 1042.
        const ElementId picked = r->offset + local_id;

        IdList list;
        // Without `additive` the list stays empty, so the pick replaces the selection. A single
        // selection is stored with an empty `multi`, which is why `selectedId` is the fallback.
        if (additive && stored && stored->is_object()) {
            auto multi = stored->find("multi");
            auto primary = stored->find("selectedId");
            if (multi != stored->end() && multi->is_array() && !multi->empty())
                list = id_list(*multi);
            else if (primary != stored->end())
                if (auto id = as_element_id(*primary)) list.push_back(*id);
        }
        if (auto at = std::ranges::find(list, picked); at != list.end())
            list.erase(at);
        else
            list.push_back(picked);

        // `multi` is filled from two ids upwards. With 5 selected, adding 9 stores `selectedId` 9
        // and `multi` [5, 9]; picking 9 again leaves [5], stored as `selectedId` 5 with an empty
        // `multi`.
        Json next;
        if (list.empty())
            next = selection_value(seq, std::nullopt, {});
        else if (list.size() == 1)
            next = selection_value(seq, list.front(), {});
        else
            next = selection_value(seq, picked, list);
        return hub.set(SELECTION, std::move(next), HUB_ORIGIN);
    });
}

// Applies a whole set of hits in one write. With neither flag the hits replace the selection, and
// no usable hits clear it. If both flags are set, `subtract` wins: the stored selection is loaded
// and the hits are taken out.
void publish_marquee(SharedState& state, std::span<const ElementPair> hits, bool additive,
                     bool subtract) {
    write_forwarded(state, [&](StateHub& hub) -> std::optional<Change> {
        if (hub.models().empty()) return std::nullopt;
        const JsonPtr stored = hub.value_ptr(SELECTION);
        // A set drops repeated hits and keeps the ids in ascending order, which the choice of the
        // primary id below depends on.
        std::set<ElementId> ids;
        if ((additive || subtract) && stored) {
            for (const ElementPair& e : selected_elements(hub.models(), *stored))
                if (const ModelRecord* r = by_number(hub, e.model)) ids.insert(r->offset + e.local);
        }
        for (const ElementPair& hit : hits) {
            // Unusable hits are skipped one at a time, so the rest of the marquee still counts.
            if (hit.local == 0) continue;
            const ModelRecord* r = by_number(hub, hit.model);
            if (!r || hit.local > r->max_express_id) continue;
            const ElementId id = r->offset + hit.local;
            if (subtract)
                ids.erase(id);
            else
                ids.insert(id);
        }
        const IdList list(ids.begin(), ids.end());
        // The primary id is the highest one, not the last one hit: hits that give 12 and then 5
        // store `selectedId` 12 and `multi` [5, 12]. A single id leaves `multi` empty, as in
        // publish_pick.
        const auto selected = list.empty() ? std::nullopt : std::optional(list.back());
        return hub.set(
            SELECTION,
            selection_value(frame_seq(stored), selected, list.size() >= 2 ? list : IdList{}),
            HUB_ORIGIN);
    });
}

void publish_walk(SharedState& state, bool active) {
    auto change = state.with_hub([&](StateHub& hub) {
        const JsonPtr stored = hub.value_ptr("walk");
        // The stored object is copied and only `active` is overwritten, so the speed and other
        // members survive switching walk mode on and off. The speed of 0.3 applies when no object
        // is stored yet.
        Json next = stored && stored->is_object() ? *stored : Json{{"speed", 0.3}};
        next["active"] = active;
        return hub.set("walk", std::move(next), HUB_ORIGIN);
    });
    if (change) state.emit(*change);
}

// Replaces the whole value under "walk", unlike publish_walk, so `settings` has to include
// `active` if that is to be kept.
void publish_walk_settings(SharedState& state, Json settings) {
    write_emitted(state, "walk", std::move(settings));
}

void publish_window(SharedState& state, double width, double height) {
    Json v = Json::object();
    v["height"] = rounded(height);
    v["width"] = rounded(width);
    write_emitted(state, "window", std::move(v));
}

void publish_recovery(SharedState& state, bool active, std::uint64_t total) {
    write_emitted(state, "rendererRecovery", Json{{"active", active}, {"total", total}});
}

void publish_renderer(SharedState& state, std::string_view backend, std::string_view adapter) {
    write_emitted(state, "renderer", Json{{"adapter", adapter}, {"backend", backend}});
}

void publish_telemetry(SharedState& state, const Telemetry& telemetry) {
    write_emitted(state, "telemetry", telemetry_json(telemetry));
}

void publish_load_progress(SharedState& state, Json progress) {
    write_emitted(state, "loadProgress", std::move(progress));
}

// Switches to a free plane given by normal and point, and resets `position` and `flipped` so that
// an earlier plane's slider and side do not carry over. Members not named here, such as `axis` and
// `margin`, keep their stored values.
void publish_section_plane(SharedState& state, std::array<float, 3> normal,
                           std::array<float, 3> point) {
    write_forwarded(state, [&](StateHub& hub) {
        Json next = stored_tools(hub);
        next["sectionEnabled"] = true;
        next["arbitrary"] = true;
        next["normal"] = vec3(normal);
        next["point"] = vec3(point);
        next["position"] = 50;
        next["flipped"] = false;
        return hub.set(TOOLS, std::move(next), HUB_ORIGIN);
    });
}

void publish_tool_keys(SharedState& state, Json keys) {
    write_forwarded(state, [&](StateHub& hub) {
        Json next = stored_tools(hub);
        // The merge is one level deep: a named member is replaced whole, and the others stay.
        // Values are moved out of `keys`, which is spent afterwards. If `keys` is not an object,
        // the tool state is written back without a merge.
        if (keys.is_object())
            for (auto& [key, value] : keys.items()) next[key] = std::move(value);
        return hub.set(TOOLS, std::move(next), HUB_ORIGIN);
    });
}

// Publishes the complete list each time, so a model left out of `models` disappears from the
// value, and an empty span gives an empty array.
void publish_renderer_models(SharedState& state, std::span<const RendererModel> models) {
    Json list = Json::array();
    for (const RendererModel& m : models)
        list.push_back(
            Json{{"id", m.number}, {"path", m.path}, {"revision", m.revision}, {"state", m.state}});
    write_emitted(state, "renderer.models", std::move(list));
}

void publish_pick(shell::App& app, std::uint32_t model_number, std::uint32_t local_id,
                  bool additive) {
    on_hub(app, [&](SharedState& s) { publish_pick(s, model_number, local_id, additive); });
}

void publish_marquee(shell::App& app, std::span<const ElementPair> hits, bool additive,
                     bool subtract) {
    on_hub(app, [&](SharedState& s) { publish_marquee(s, hits, additive, subtract); });
}

void publish_walk(shell::App& app, bool active) {
    on_hub(app, [&](SharedState& s) { publish_walk(s, active); });
}

void publish_walk_settings(shell::App& app, Json settings) {
    // `settings` is moved inside the callback, so without shared state it is simply discarded.
    on_hub(app, [&](SharedState& s) { publish_walk_settings(s, std::move(settings)); });
}

void publish_window(shell::App& app, double width, double height) {
    on_hub(app, [&](SharedState& s) { publish_window(s, width, height); });
}

void publish_recovery(shell::App& app, bool active, std::uint64_t total) {
    on_hub(app, [&](SharedState& s) { publish_recovery(s, active, total); });
}

void publish_renderer(shell::App& app, std::string_view backend, std::string_view adapter) {
    on_hub(app, [&](SharedState& s) { publish_renderer(s, backend, adapter); });
}

void publish_telemetry(shell::App& app, const Telemetry& telemetry) {
    on_hub(app, [&](SharedState& s) { publish_telemetry(s, telemetry); });
}

void publish_load_progress(shell::App& app, Json progress) {
    on_hub(app, [&](SharedState& s) { publish_load_progress(s, std::move(progress)); });
}

void publish_section_plane(shell::App& app, std::array<float, 3> normal,
                           std::array<float, 3> point) {
    on_hub(app, [&](SharedState& s) { publish_section_plane(s, normal, point); });
}

void publish_tool_keys(shell::App& app, Json keys) {
    on_hub(app, [&](SharedState& s) { publish_tool_keys(s, std::move(keys)); });
}

void publish_renderer_models(shell::App& app, std::span<const RendererModel> models) {
    on_hub(app, [&](SharedState& s) { publish_renderer_models(s, models); });
}

} // namespace quovix::panel_state
