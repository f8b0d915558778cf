// Opening a federation setup file in the native renderer: the scene is replaced by the setup's
// models, one load job each, and the federation is marked active so its report is written when
// the queue drains.
//
// Every member is checked before anything changes: it must be found on this machine, be a
// regular file (a FIFO or device would block the load worker that opened it) and be of a kind
// the renderer loads. Members that fail the last two are set aside in "skipped", members not
// found in "missing". A setup with nothing loadable is refused and the scene stays as it was.
//
// The load queue lives elsewhere; this module reaches it only through FederationHooks, which
// the queue's wiring installs with set_federation_hooks.
#pragma once

#include "state/panel_state/federation_read.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::native_renderer::load {

inline constexpr std::string_view NO_LOADABLE_MODEL =
    "the federation file lists no natively loadable model";
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";
inline constexpr std::string_view NOT_VALID_UTF8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view UNSUPPORTED_KIND =
    "Native renderer accepts local IFC, IFCZIP, IFCX, GLB/glTF and supported point-cloud files";
inline constexpr std::string_view QUEUE_NOT_RUNNING = "the native load queue is not running";

// The load queue's operations a federation open needs.
struct FederationHooks {
    // Replaces the scene (the queue's clear_federation): a new queue epoch, running loads
    // cancelled, the shared origin, the report list and the order counters reset. Its error is
    // returned unchanged by open_federation.
    std::function<std::expected<void, std::string>()> clear_scene;
    // Marks the federation active (FEDERATION_ACTIVE), so the queue writes the report when it
    // drains.
    std::function<void()> set_active;
    // Queues one load (the queue's enqueue_job_as): the file as text, its hidden flag, a preset
    // model id (none for federation members). An error stops the open and is returned unchanged.
    std::function<std::expected<void, std::string>(const std::string& path, bool hidden,
                                                   std::optional<std::uint32_t> model)>
        enqueue;
    // The same with a call for the job's end (the queue's enqueue_job_as with it), for a batch
    // that streams its members; none: the batch queues them all through `enqueue`.
    std::function<std::expected<void, std::string>(const std::string& path, bool hidden,
                                                   std::optional<std::uint32_t> model,
                                                   std::function<void()> ended)>
        enqueue_then;
    // Judges the whole batch (the setup's path, every member's file) before anything is asked
    // or changed: a text refuses the setup with it. None: no check.
    std::function<std::optional<std::string>(const std::string& setup,
                                             const std::vector<std::string>& members)>
        budget;
    // Whether members found outside the setup's folder that the user did not open are opened
    // with the setup (panel_state::OutsideConsent); none refuses them.
    panel_state::OutsideConsent consent;
};

// Installs the program's hooks; until then open_federation(path) answers QUEUE_NOT_RUNNING.
void set_federation_hooks(FederationHooks hooks);
// A copy of the hooks installed now.
FederationHooks federation_hooks();

struct FederationOpened {
    std::vector<std::string> missing; // saved paths of members not found
    std::uint64_t queued = 0;
    std::vector<std::string> skipped; // the reader's set-aside entries, then the refused members
};
// {"missing": [...], "queued": n, "skipped": [...]}.
nlohmann::json to_json(const FederationOpened& opened);

// Opens the setup file at `path` through `hooks`. Errors: "read PATH: REASON" (also for a
// path that is not a regular file or text that is not UTF-8), the reader's errors, the refusal
// of the hooks' budget (before the consent is asked), the refusal
// of members outside the setup's folder (panel_state::admit_outside_members with the hooks'
// consent, asked once the members are known and before the scene changes),
// NO_LOADABLE_MODEL (nothing found or missing survives the checks; the scene is kept), and the
// hooks' errors unchanged (after clear_scene failed nothing is queued; jobs queued before an
// enqueue error stay queued).
std::expected<FederationOpened, std::string> open_federation(const std::string& path,
                                                             const FederationHooks& hooks);
// The same through the installed hooks.
std::expected<FederationOpened, std::string> open_federation(const std::string& path);

} // namespace quovix::native_renderer::load
