// The native viewer's model load pipeline as the open queue, the model commands and the viewer's
// start reach it: a port the pipeline's wiring fills in (set_pipeline, set_federation_open; done
// by app/native_startup/load_wiring.hpp at the native viewer's start). Every call is recorded
// in base's call record under the "native_renderer::load::" names (details below).
//
// Until the wiring installed the pipeline (tests that install nothing) a queued load counts as
// done at once: the queue calls succeed, a detail change reloads every model it is given and
// keeps the level, a federation open succeeds without opening anything. A test's own answer
// (testing::set_queue_answer, ...) comes before both. The tool report counts the pipeline's
// pending loads (none without a pipeline).
#pragma once

#include "state/panel_state/hub.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::shell {
class App;
}

namespace quovix::native_files::load_port {

inline constexpr std::string_view UNKNOWN_DETAIL = "unknown geometry detail";
// The level a fresh program loads at.
inline constexpr std::string_view DEFAULT_DETAIL = "medium";

using Done = std::expected<void, std::string>;

// Queues the load of one model under its renderer model number (a registry model's index + 1;
// 0: the pipeline draws a number); open_ifc clears the renderer's scene first. Recorded as
// "PATH #MODEL".
Done open_ifc(const std::string& path, std::uint32_t model);
Done add_ifc(const std::string& path, std::uint32_t model);
// A member of a setup: as open_ifc (`first`) or add_ifc, recorded and answered under those
// names, but fed to the load queue a few members at a time when the pipeline streams them.
Done queue_setup_member(const std::string& path, std::uint32_t model, bool first);
// Whether a setup's members (their files) fit in memory as one batch: the refusal text, or none
// (also without a pipeline, or one that does not judge).
std::optional<std::string> setup_budget(const std::string& setup,
                                        const std::vector<std::string>& members);
// Drops a model's geometry. Recorded as "#MODEL".
Done remove_model(std::uint32_t model);
// Keeps `level` as the detail setting and reloads every record at it; how many loads were
// queued. Recorded as "LEVEL #MODEL #MODEL ...".
std::expected<std::uint32_t, std::string>
change_detail(const std::string& level, const std::vector<panel_state::ModelRecord>& records);
// The detail level in force.
std::string current_detail();
// Opens a federation setup file in the native viewer. Recorded as "load::open_federation" with
// the path.
Done open_federation(shell::App& app, const std::string& path);
// The renderer's report of its tools, navigation and loads ({"pendingLoads": 0, ...}), or the
// error when it does not arrive. Recorded as "native_renderer::api::inspect_tools".
std::expected<panel_state::Json, std::string> inspect_tools();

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
    // A setup's member through the batch's stream (`replace`: the first, which clears the
    // scene); none: open_ifc and add_ifc.
    std::function<Done(const std::string& path, std::optional<std::uint32_t> model, bool replace)>
        stream_ifc;
    // The whole-batch memory check of a setup; none: no check.
    std::function<std::optional<std::string>(const std::string& setup,
                                             const std::vector<std::string>& members)>
        setup_budget;
};
// Installs the pipeline (none: back to the behaviour without one).
void set_pipeline(std::optional<Pipeline> pipeline);
bool pipeline_installed();
// The pipeline's federation open (empty: success without opening anything).
void set_federation_open(std::function<Done(const std::string&)> open);

namespace testing {
// `operation` is "open_ifc" or "add_ifc".
using QueueAnswer =
    std::function<Done(std::string_view operation, const std::string& path, std::uint32_t model)>;
void set_queue_answer(QueueAnswer answer);
void set_remove_answer(std::function<Done(std::uint32_t model)> answer);
using DetailAnswer = std::function<std::expected<std::uint32_t, std::string>(
    const std::string& level, const std::vector<panel_state::ModelRecord>& records)>;
void set_change_detail_answer(DetailAnswer answer);
void set_tool_report(std::function<std::expected<panel_state::Json, std::string>()> report);
// Every answer back to none, the level back to DEFAULT_DETAIL, no pipeline, no federation open.
void reset();
} // namespace testing

} // namespace quovix::native_files::load_port
