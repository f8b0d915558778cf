// The native renderer's model load pipeline and its tool report as the open queue and the
// renderer start reach them. Every call is recorded (seams::calls(), details below).
//
// Once the program's wiring has installed the real pipeline (set_pipeline, done by
// native_renderer/load/wiring.hpp at the native viewer's start), the calls go to it. Until then
// (tests that install nothing) a queued load counts as done at once: the queue calls succeed, a
// detail change reloads every model it is given and keeps the level. A test's own answer
// (set_queue_answer, ...) comes before both. The tool report counts the pipeline's pending loads
// (none without a pipeline).
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::seams::native_renderer::load {

inline constexpr std::string_view UNKNOWN_DETAIL = "unknown geometry detail";
// The level a fresh program loads at.
inline constexpr std::string_view DEFAULT_DETAIL = "medium";

using Done = std::expected<void, std::string>;

// Queues the load of one model under its renderer model number (a registry model's index + 1;
// 0: the pipeline draws a number); open_ifc clears the renderer's scene first. Recorded as
// "PATH #MODEL".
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

// The real pipeline's operations; each is called as it is given.
struct Pipeline {
    std::function<Done(const std::string& path, std::optional<std::uint32_t> model)> open_ifc;
    std::function<Done(const std::string& path, std::optional<std::uint32_t> model)> add_ifc;
    std::function<Done(std::uint32_t model)> remove_model;
    std::function<std::expected<std::uint32_t, std::string>(
        const std::string& level, const std::vector<panel_state::ModelRecord>& records)>
        change_detail;
    std::function<std::string()> current_detail;
    // Loads queued or running, for the tool report.
    std::function<std::uint64_t()> pending_loads;
};
// Installs the pipeline (none: back to the stand-in's behaviour).
void set_pipeline(std::optional<Pipeline> pipeline);
bool pipeline_installed();

// Tests. `operation` is "open_ifc" or "add_ifc".
using QueueAnswer =
    std::function<Done(std::string_view operation, const std::string& path, std::uint32_t model)>;
void set_queue_answer(QueueAnswer answer);
void set_remove_answer(std::function<Done(std::uint32_t model)> answer);
using DetailAnswer = std::function<std::expected<std::uint32_t, std::string>(
    const std::string& level, const std::vector<panel_state::ModelRecord>& records)>;
void set_change_detail_answer(DetailAnswer answer);
// Every answer back to the stand-in's, the level back to DEFAULT_DETAIL, no pipeline.
void reset();

} // namespace quovix::seams::native_renderer::load

namespace quovix::seams::native_renderer::api {

// The renderer's report of its tools, navigation and loads ({"pendingLoads": 0, ...}), or the
// error when it does not arrive. Recorded without detail.
std::expected<panel_state::Json, std::string> inspect_tools();

// Tests.
void set_tool_report(std::function<std::expected<panel_state::Json, std::string>()> report);

} // namespace quovix::seams::native_renderer::api
