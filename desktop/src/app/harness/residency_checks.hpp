// The checks that push the renderer's geometry on and off the GPU and look at the picture: the
// dense label check (about a thousand labels laid out without overlaps), the spill reload check
// (batches whose indices live in the spill file dropped and reloaded, the picture unchanged) and
// the residency pressure check (a budget too small for the model, picking from the CPU copy, the
// budget restored with the same picture, then a damaged spill record that must be noticed).
// Each waits for the opened model, talks to the renderer only through its test commands, and
// writes its report where it has a folder.
#pragma once

#include "app/harness/switches.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quovix::shell {
class App;
}

namespace quovix::harness {

using ResidencyResult = std::expected<void, std::string>;

inline constexpr std::string_view D22_REPORT_DIR_ENV = "QUOVIX_NATIVE_D22_REPORT_DIR";
inline constexpr std::string_view D29_REPORT_DIR_ENV = "QUOVIX_NATIVE_D29_REPORT_DIR";
inline constexpr std::string_view D29_SMALL_BYTES_ENV = "QUOVIX_NATIVE_D29_SMALL_BYTES";
inline constexpr std::string_view INSTANCING_ENV = "QUOVIX_NATIVE_RENDERER_INSTANCING";

inline constexpr auto LABEL_READY_LIMIT = std::chrono::seconds(150);
inline constexpr auto D29_READY_LIMIT = std::chrono::seconds(150);
inline constexpr auto D22_READY_LIMIT = std::chrono::seconds(90);
inline constexpr auto LABEL_REPLY_LIMIT = std::chrono::seconds(30);
inline constexpr auto RELOAD_REPLY_LIMIT = std::chrono::seconds(10);
inline constexpr auto RESIDENCY_REPLY_LIMIT = std::chrono::seconds(60);
inline constexpr auto MODEL_READY_POLL = std::chrono::milliseconds(25);
inline constexpr std::uint64_t FULL_BUDGET = 134'217'728;
inline constexpr std::uint64_t SMALL_BUDGET = 524'288;

// The texts of a reply wait that ended without a reply.
inline constexpr std::string_view CHANNEL_TIMED_OUT = "timed out waiting on channel";
inline constexpr std::string_view CHANNEL_CLOSED = "channel is empty and sending half is closed";
inline constexpr std::string_view PICKING_UNDER_PRESSURE =
    "GPU plus full CPU source fallback: distance, hide/isolate, section, projections and Ctrl selection";

// The small budget: the switch by the number rule, else 512 KiB.
std::uint64_t d29_small_budget(const EnvLookup& env);

// The judgements of two residency step replies: geometry left the GPU without being drawn as
// boxes; the damaged record was noticed. Only unsigned integers count (not 1.0, not -1).
bool pressure_hid_geometry(const nlohmann::json& reply);
bool corruption_detected(const nlohmann::json& reply);

// Whether the two files hold the same bytes; a file that cannot be read gives its error.
std::expected<bool, std::string> same_files(const std::filesystem::path& a,
                                            const std::filesystem::path& b);

// One residency step: the report command with this budget (and, with `corrupt`, a damaged spill
// record), waited for up to 60 s; the reply object, or the send's, the channel's or the
// renderer's own failure text.
std::expected<nlohmann::json, std::string> residency_step(std::uint64_t budget, bool corrupt);

// The check bodies. Each writes its report where the check has a folder; the dispatch logs the
// failure (where the check has a line) and ends the program.
ResidencyResult run_label_test(const std::string& directory);
ResidencyResult run_spill_reload_test(const EnvLookup& env);
ResidencyResult run_residency_pressure_test(shell::App& app, const EnvLookup& env);

} // namespace quovix::harness
