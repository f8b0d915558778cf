// What the video-memory guard (NativeRenderer::vram_refuses) asks of the load pipeline: the
// video-memory reading, the reserve of the guard policy and the load estimator behind the
// memory advice (all from load/guard.hpp and load/memory.hpp), and the failure report the user
// reads. Until the job execution lands, the report goes to the hub's registry (and is recorded
// in seams::calls() as "native_renderer::load::report_failure" with "PATH: TEXT").
#pragma once

#include "native_renderer/load/guard.hpp"
#include "native_renderer/load/memory.hpp"

#include <string_view>

namespace quovix::native_renderer::load {

// Tells the user that the load of `path` failed with `text`.
void report_failure(std::string_view path, std::string_view text);

} // namespace quovix::native_renderer::load
