// The loader of glTF and GLB models: the file read by native_glb, every primitive placed with
// the model's placement relative to the federation origin, one entity per primitive, packed into
// batches and sent to the renderer thread, ending with Finished or Failed.
#pragma once

#include "native_renderer/model_commands.hpp"
#include "native_renderer/packet_workers.hpp"
#include "runtime/channel.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quovix::native_renderer::load {

inline constexpr std::string_view GLTF_LOAD_CANCELLED = "glTF load cancelled";

// Runs on a load worker after the job sent Begin. Errors end the load through
// report_load_error; an ".ifcx" path still fails as not loadable (its passes are not here).
void load_glb_into_renderer(const std::string& path, std::uint32_t model_id,
                            runtime::Sender<ModelCommand> sender, CancelFlag cancel, bool queries);

} // namespace quovix::native_renderer::load
