// The commands that let web views and automation drive the native renderer directly: sections,
// entity visibility and colour, screenshots, camera poses, BCF viewpoints, stopping a load and
// reading an IFCX stack's metadata. Each wrapper turns the decoded arguments into one call of
// the renderer's interface (native_renderer/api_commands.hpp) or of the IFCX composer, and its
// result into the reply: null or a JSON value, or the callee's error text unchanged.
//
// The synchronous ones run on the main thread (register_commands); the pose, the BCF scene and
// the IFCX metadata are asynchronous bodies (lib/async_bodies), which call these wrappers.
#pragma once

#include "native_renderer/render_commands.hpp"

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
// The metadata object of the IFCX document composed from `path` and its layers.
std::expected<nlohmann::json, std::string>
native_ifcx_metadata(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers);
// Stops the loads of the running batch when `epoch` is its epoch: a new queue epoch voids the
// queued jobs, the running loads are told to stop, the renderer drops their geometry, and the
// progress shows the batch stopped. Any other epoch (a finished or superseded batch) changes
// nothing. Fails, leaving the progress as it was, when the renderer does not take the command.
Done native_load_cancel(std::uint64_t epoch);

// The synchronous bodies: native_spike_section, native_spike_oriented_section,
// native_spike_entities, native_spike_screenshot, native_spike_camera_pose_get,
// native_load_cancel.
void register_commands(ipc::Dispatcher& dispatcher);

} // namespace quovix::native_commands
