// Stand-ins for the native renderer's model load pipeline and its tool report, which the open
// queue drives. Every call is recorded (seams::calls(), details below). Until the pipeline
// exists a queued load counts as done at once: the queue calls succeed, a detail change
// reloads every model it is given and keeps the level, and the tool report shows no pending
// load. A test may put its own answer in place of each.
#pragma once

#include "panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::seams::native_renderer::load {

inline constexpr std::string_view UNKNOWN_DETAIL = "unknown geometry detail";
// The level a fresh program loads at.
inline constexpr std::string_view DEFAULT_DETAIL = "medium";

using Done = std::expected<void, std::string>;

// Queues the load of one model under its renderer model number; open_ifc clears the renderer's
// scene first. Recorded as "PATH #MODEL".
Done open_ifc(const std::string& path, std::uint32_t model);
Done add_ifc(const std::string& path, std::uint32_t model);
// Drops a model's geometry. Recorded as "#MODEL".
Done remove_model(std::uint32_t model);
// Keeps `level` as the detail setting and reloads every record at it; how many loads were
// queued. Recorded as "LEVEL #MODEL #MODEL ...".
std::expected<std::uint32_t, std::string>
change_detail(const std::string& level, const std::vector<panel_state::ModelRecord>& records);
// The detail level in force.
std::string current_detail();

// Tests. `operation` is "open_ifc" or "add_ifc".
using QueueAnswer =
    std::function<Done(std::string_view operation, const std::string& path, std::uint32_t model)>;
void set_queue_answer(QueueAnswer answer);
void set_remove_answer(std::function<Done(std::uint32_t model)> answer);
using DetailAnswer = std::function<std::expected<std::uint32_t, std::string>(
    const std::string& level, const std::vector<panel_state::ModelRecord>& records)>;
void set_change_detail_answer(DetailAnswer answer);
// Every answer back to the stand-in's, and the level back to DEFAULT_DETAIL.
void reset();

} // namespace quovix::seams::native_renderer::load

namespace quovix::seams::native_renderer::api {

// The renderer's report of its tools, navigation and loads ({"pendingLoads": 0, ...}), or the
// error when it does not arrive. Recorded without detail.
std::expected<panel_state::Json, std::string> inspect_tools();

// Tests.
void set_tool_report(std::function<std::expected<panel_state::Json, std::string>()> report);

} // namespace quovix::seams::native_renderer::api
