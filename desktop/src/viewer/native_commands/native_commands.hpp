// Commands through which web views and automation drive the native renderer directly: sections,
// per-entity visibility and colours, screenshots, camera poses, BCF viewpoints, cancelling a
// load, and reading an IFCX stack's metadata. Each wrapper turns the decoded arguments into one
// call of the renderer's interface (native_renderer/api_commands.hpp) or of the IFCX composer,
// and its result into the reply: null or a JSON value, or the callee's error text unchanged.
//
// The commands that only send run on the main thread; the ones that wait for the renderer's
// answer (screenshot, camera pose read, ray cast) are asynchronous and run on the runtime's
// pool, never on the main thread; the pose set, the BCF scene and the IFCX metadata are
// asynchronous bodies of app/async_bodies, which call these wrappers.
#pragma once

#include "viewer/native_renderer/protocol.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::ipc {
class Dispatcher;
}
namespace quovix::panel_state {
struct IfcxLayer;
}

namespace quovix::native_commands {

using Done = std::expected<void, std::string>;
using native_renderer::Rgb;
using native_renderer::Vec3;

inline constexpr std::string_view LOADING_STOPPED = "Loading stopped";
inline constexpr std::string_view POINT_CHECK_RANGE_ERROR =
    "Check range must be between 1 and 1000 mm";
inline constexpr std::string_view FOCUS_PIVOT_ERROR = "native focus pivot must be finite";
inline constexpr std::string_view CLIP_MARGIN_ERROR =
    "native clip margin must be a non-negative finite value";

// The checks these commands make themselves before anything is sent. The range is in metres
// and, unless cancelling, from 1 mm to 1 m; a pivot's coordinates finite (none clears it); a
// margin finite and not negative (negative zero passes).
std::expected<native_renderer::command::PointCheck, std::string> point_check_command(float range_m,
                                                                                     bool cancel);
std::expected<native_renderer::command::FocusPivot, std::string>
focus_pivot_command(std::optional<Vec3> point);
std::expected<native_renderer::command::ClipSelection, std::string>
clip_selection_command(float margin, bool capture);
// The ray's hit as its JSON text, "null" for a miss.
std::expected<std::string, std::string> native_renderer_raycast(float x, float y);

Done native_renderer_section(std::string_view action, std::optional<std::uint8_t> axis,
                             std::optional<float> fraction, std::optional<bool> flip);
// With a point the plane goes through it; without, it sits at the fraction along the normal.
Done native_renderer_oriented_section(Vec3 normal, std::optional<Vec3> point, float fraction,
                                      bool flip, bool caps);
Done native_renderer_entities(std::string_view action, std::vector<std::uint32_t> ids,
                              std::optional<Rgb> rgb, std::optional<std::uint32_t> model);
// The path names a file the page wants written: besides the renderer's own checks it must be
// one the user picked or was allowed (path_registry.hpp). The reply is the screenshot record's
// JSON text.
std::expected<std::string, std::string> native_renderer_screenshot(std::string_view path);
// The camera pose's JSON text.
std::expected<std::string, std::string> native_renderer_camera_pose_get();
// Decodes the record first; when that fails the decoder's message is the reply and nothing is
// sent.
Done native_renderer_camera_pose_set(const nlohmann::json& pose);
Done native_bcf_apply(const nlohmann::json& scene);
// The metadata object of the IFCX document composed from `path` and its layers. The path and
// every layer's path must be allowed by the path registry; the first that is not is refused
// before any file is touched.
std::expected<nlohmann::json, std::string>
native_ifcx_metadata(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers);
// Stops the loads of the running batch when `epoch` is its epoch: a new queue epoch voids the
// queued jobs, the running loads are told to stop, the renderer drops their geometry, and the
// progress shows the batch stopped. Any other epoch (a finished or superseded batch) changes
// nothing. Fails, leaving the progress as it was, when the renderer does not take the command.
Done native_load_cancel(std::uint64_t epoch);

// The bodies: native_spike_section, native_spike_oriented_section, native_spike_entities,
// native_load_cancel, native_point_check, native_spike_focus_pivot, native_spike_clip_model,
// native_spike_clip_selection, native_spike_tool, native_spike_frame_bounds,
// native_spike_clip_box, native_spike_clash_overlay; and the waiting ones
// native_spike_screenshot, native_spike_camera_pose_get and native_spike_raycast.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_commands
