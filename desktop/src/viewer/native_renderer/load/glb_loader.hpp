// The loader of glTF, GLB and IFCX models: the file read by native_glb (or composed by
// native_ifcx), every mesh placed with the model's placement relative to the federation origin,
// packed into batches and sent to the renderer thread, ending with Finished or Failed.
#pragma once

#include "viewer/native_renderer/scene/model_commands.hpp"
#include "viewer/native_renderer/packing/packet_workers.hpp"
#include "base/runtime/channel.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quovix::native_renderer::load {

inline constexpr std::string_view GLTF_LOAD_CANCELLED = "glTF load cancelled";
inline constexpr std::string_view IFCX_LOAD_CANCELLED = "IFCX loading cancelled";

// Runs on a load worker after the job sent Begin. Errors end the load through
// report_load_error. An ".ifcx" path (a layer stack, with the layers the hub records for the
// model) goes through the same per-mesh delivery; its point clouds become point chunks.
void load_glb_into_renderer(const std::string& path, std::uint32_t model_id,
                            runtime::Sender<ModelCommand> sender, CancelFlag cancel, bool queries);

} // namespace quovix::native_renderer::load
