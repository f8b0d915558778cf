// What the video-memory guard (NativeRenderer::vram_refuses) asks of the load pipeline: the
// video-memory reading, the reserve of the guard policy and the load estimator behind the
// memory advice (all from load/guard.hpp and load/memory.hpp), and the failure report the user
// reads (defined with the load job, load/job.cpp).
#pragma once

#include "viewer/native_renderer/load/guard.hpp"
#include "viewer/native_renderer/load/memory.hpp"

#include <string_view>

namespace quovix::native_renderer::load {

// Tells the user that the load of `path` failed with `text`: in the application layout, once
// the renderer knows the application, the hub forgets the newest model record of `path` and
// posts `text` as an error notice. In the diagnostic layout nothing happens.
void report_failure(std::string_view path, std::string_view text);

} // namespace quovix::native_renderer::load
