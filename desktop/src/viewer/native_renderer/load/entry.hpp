// The rest of the program's way to change the native renderer's model set: replace the scene
// with a file, add a file, remove or hide a model, clear the federation, and set or read the
// geometry detail used by the loaders. Each call checks its input, talks to the renderer thread
// through MODEL_TX and, where it loads, queues jobs on the load queue (queue.hpp). All are
// synchronous, safe from any thread, and answer success or a message for the user.
//
// Detail: "lowest", "low", "medium", "high", "highest" are 0..4; "medium" is the fall-back.
// QUOVIX_NATIVE_RENDERER_DETAIL overrides the stored setting until the user changes the level.
// The variable is read once, into an override the detail change drops, so the environment is
// never changed while load workers may read it.
#pragma once

#include "viewer/native_renderer/scene/model_commands.hpp"
#include "base/runtime/channel.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::panel_state {
struct ModelRecord;
}

namespace quovix::native_renderer::load {

inline constexpr std::string_view DETAIL_ENV = "QUOVIX_NATIVE_RENDERER_DETAIL";

inline constexpr std::string_view FILE_MISSING = "IFC file does not exist: ";
inline constexpr std::string_view UNSUPPORTED_FILE =
    "Native renderer accepts local IFC, IFCZIP, IFCX, GLB/glTF and supported point-cloud files";
inline constexpr std::string_view UNKNOWN_DETAIL = "unknown geometry detail";
inline constexpr std::string_view DETAIL_BUSY =
    "Wait for model loading to finish before changing detail";
inline constexpr std::string_view CLEAR_NOT_SENT = "renderer stopped";
inline constexpr std::string_view CLEAR_NOT_ACKNOWLEDGED =
    "Renderer did not acknowledge geometry rebuild";
inline constexpr std::string_view MODEL_STATE_POISONED = "native renderer model state is poisoned";

// How long a detail change waits for the renderer's scene clear.
inline constexpr std::chrono::seconds CLEAR_ACK_WAIT{10};

using Done = std::expected<void, std::string>;

// The renderer's model channel (MODEL_TX), or "native renderer renderer is not running".
std::expected<runtime::Sender<ModelCommand>, std::string> model_sender();

// `path` when it names an existing regular file (links followed) of an accepted kind: IFC,
// point cloud, glTF/GLB, IFCZIP, IFCX. Errors: FILE_MISSING + path, UNSUPPORTED_FILE.
std::expected<std::string, std::string> validate_ifc_path(const std::string& path);

// Clears the federation, then queues `path` as the first model of the new scene.
Done open_ifc(const std::string& path, std::optional<std::uint32_t> model);
// Queues `path` beside the models already there.
Done add_ifc(const std::string& path, std::optional<std::uint32_t> model);
// Stops the running load of `model` (a queued one still loads later) and removes the model.
Done remove_model(std::uint32_t model);
Done model_visible(std::uint32_t model, bool visible);
// Raises the cancel flag of every running load and wakes their waits, so each ends at once.
void cancel_running_loads();
// A new epoch, every running load cancelled, the origin and the report emptied, the orders and
// the frame turn back to 0, and ClearFederation sent. The first steps stay done on an error.
Done clear_federation();

// The exact lower-case level names to 0..4; UNKNOWN_DETAIL otherwise.
std::expected<std::uint8_t, std::string> parse_detail(std::string_view text);
// The level in force: the override, else the stored setting, lower-cased; "medium" when that
// is no level.
std::string current_detail();
// The number of current_detail().
std::uint8_t detail_from_env();
// Saves `level` and reloads every record at it once the renderer has cleared the scene; how
// many models were queued.
std::expected<std::uint32_t, std::string>
change_detail(const std::string& level, const std::vector<panel_state::ModelRecord>& records);
// Reloads every record at the level in force, keeping the camera, once the renderer has cleared
// the scene: how a change of placements reaches geometry already loaded. Refused like a detail
// change while loads are queued or running.
std::expected<std::uint32_t, std::string>
reload_models(const std::vector<panel_state::ModelRecord>& records);

// What the federation clear empties that other modules own: the federation origin and the
// federation's load statistics. Empty: nothing to empty.
struct FederationClearHooks {
    std::function<void()> clear_origin;
    std::function<void()> clear_report;
};
void set_federation_clear_hooks(FederationClearHooks hooks);

namespace testing {
// The detail override is read from the environment again at its next use; the clear
// acknowledgement's wait (none: CLEAR_ACK_WAIT).
void reset_entry_state();
void set_clear_ack_wait(std::optional<std::chrono::milliseconds> wait);
} // namespace testing

} // namespace quovix::native_renderer::load
