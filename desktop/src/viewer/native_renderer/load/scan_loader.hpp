// The point-cloud loader of a load job: a scan replayed from its replay file when one fits, else
// decoded through the scan reader and streamed to the renderer in chunks while a thread of its
// own writes a new replay file (only for an unmoved scan) and another seals it.
//
// Commands sent: ScanInfo once, Points per chunk, Finished (its vertex count the points
// delivered, its ready status "Scan ready: {} / {} points ({})"); Failed through
// report_load_error on any error. A cancelled load ends silently. A replay file that fails in
// any way is logged "native scan cache discarded: {}: {}", deleted, and the source read once.
#pragma once

#include "viewer/native_renderer/scene/model_commands.hpp"
#include "base/runtime/channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quovix::native_renderer::load {

inline constexpr std::string_view CORRUPT_CACHED_CHUNK = "corrupt cached scan chunk";
inline constexpr std::string_view CACHED_COUNT_MISMATCH = "cached scan point count mismatch";
inline constexpr std::string_view NO_FINITE_POINTS = "The scan contains no finite points";
inline constexpr std::size_t SCAN_GROUP_POINTS = 262'144;
inline constexpr std::size_t CACHE_WRITE_RECORDS = 4;
// An unmoved scan this far from the federation origin or farther is read from its source: its
// replayed f32 positions would lose too much once shifted.
inline constexpr double REPLAY_SHIFT_LIMIT = 10'000.0;
// Points without colours are drawn in this grey-blue.
inline constexpr std::uint32_t NO_COLOUR = 180u | 190u << 8 | 205u << 16 | 255u << 24;

// "full resolution" for strides below 2, else "1:{stride} auto budget".
std::string stride_label(std::uint64_t stride);
std::string scan_progress_text(std::uint64_t delivered, std::uint64_t declared,
                               std::string_view label, bool cached);

void load_scan_into_renderer(const std::string& path, std::uint32_t model_id,
                             runtime::Sender<ModelCommand> sender,
                             std::shared_ptr<std::atomic<bool>> cancel, std::uint64_t stride,
                             std::uint64_t epoch);

namespace testing {
// Waits until the replay writer and commit threads of earlier loads have ended.
void wait_for_cache_threads();
} // namespace testing

} // namespace quovix::native_renderer::load
