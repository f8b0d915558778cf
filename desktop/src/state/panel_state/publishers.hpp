// What the native renderer tells the user interface: each report becomes the value of one hub
// key, written with origin "hub" through the common writing path, so every web view receives an
// ordinary change record. An equal value yields nothing. The selection publishers (and the
// section plane's) also forward their change to the renderer, so that highlight and the
// selected slots follow the hub; the others only emit.
//
// Each runs on the thread that makes the report and holds the hub lock only for its read, its
// write and the copy of the registry. Without a registered hub they do nothing.
#pragma once

#include "state/panel_state/forwarding.hpp"
#include "state/panel_state/hub.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::panel_state {

class SharedState;

// The frame loop's figures, as "telemetry" ({"fps", "gpuMb", "idle", "processMb",
// "triangles"}; "fps" null while unknown).
struct Telemetry {
    std::optional<std::uint32_t> fps;
    bool idle = false;
    std::uint64_t triangles = 0;
    std::uint32_t gpu_mb = 0;
    std::uint32_t process_mb = 0;
};
Json telemetry_json(const Telemetry& telemetry);

// One loaded model as "renderer.models" lists it.
struct RendererModel {
    std::uint32_t number = 0; // renderer model number
    std::string state;
    std::string path;
    std::uint64_t revision = 0;
};

// The tool state used when "native.tools" holds none.
Json native_tool_defaults();

// A click on element `local_id` of model `model_number` (0: on nothing). A plain click selects
// the element alone; an additive one toggles it in the selection. Picks in a model that is not
// registered, of an id past the model's highest express id, and additive clicks on nothing
// publish nothing. Forwarded.
void publish_pick(SharedState& state, std::uint32_t model_number, std::uint32_t local_id,
                  bool additive);
// A marquee over `hits`: a new selection, or with `additive` (`subtract`) the hits added to
// (taken from) the current one. Hits past their model's highest express id are skipped.
// Forwarded.
void publish_marquee(SharedState& state, std::span<const ElementPair> hits, bool additive,
                     bool subtract);
// Walk mode on or off; the walk settings in "walk" stay.
void publish_walk(SharedState& state, bool active);
// The walk settings record as the renderer serialises it, the whole value of "walk".
void publish_walk_settings(SharedState& state, Json settings);
// The viewport's size, rounded to whole pixels (halves away from zero) and kept as
// floating-point numbers; a size that is not finite is null.
void publish_window(SharedState& state, double width, double height);
void publish_recovery(SharedState& state, bool active, std::uint64_t total);
void publish_renderer(SharedState& state, std::string_view backend, std::string_view adapter);
void publish_telemetry(SharedState& state, const Telemetry& telemetry);
void publish_load_progress(SharedState& state, Json progress);
// An arbitrary section plane set through `point` with `normal`: the stored tool state (or the
// defaults) with the section on at that plane. Read and written in one hold of the lock, so a
// tool change written meanwhile by another thread is never lost.
void publish_section_plane(SharedState& state, std::array<float, 3> normal,
                           std::array<float, 3> point);
// The keys of the object `keys` set in the stored tool state (or the defaults), the rest kept;
// read and written in one hold of the lock like the section plane.
void publish_tool_keys(SharedState& state, Json keys);
void publish_renderer_models(SharedState& state, std::span<const RendererModel> models);

void publish_pick(shell::App& app, std::uint32_t model_number, std::uint32_t local_id,
                  bool additive);
void publish_marquee(shell::App& app, std::span<const ElementPair> hits, bool additive,
                     bool subtract);
void publish_walk(shell::App& app, bool active);
void publish_walk_settings(shell::App& app, Json settings);
void publish_window(shell::App& app, double width, double height);
void publish_recovery(shell::App& app, bool active, std::uint64_t total);
void publish_renderer(shell::App& app, std::string_view backend, std::string_view adapter);
void publish_telemetry(shell::App& app, const Telemetry& telemetry);
void publish_load_progress(shell::App& app, Json progress);
void publish_section_plane(shell::App& app, std::array<float, 3> normal,
                           std::array<float, 3> point);
void publish_tool_keys(shell::App& app, Json keys);
void publish_renderer_models(shell::App& app, std::span<const RendererModel> models);

} // namespace quovix::panel_state
