/*
 * Drives the live renderer through a fixed sequence and fails at the first step that does not
 * hold. smoke_new_features makes a selection and takes a snapshot, body changes the scene and
 * compares it with that snapshot, and the restore steps run before body's outcome is returned.
 * Renderer state settles some time after a command, so the steps poll the tool report, the pending
 * job count or the shared hub. The waits sleep on the calling thread.
 */
#include "app/harness/new_features.hpp"

#include "app/harness/dispatch.hpp"
#include "app/harness/probes.hpp"
#include "base/logging/logging.hpp"
#include "models/native_files/open_queue.hpp"
#include "state/panel_state/publishers.hpp"
#include "state/panel_state/shared_state.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/load/entry.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"

#include <array>
#include <optional>
#include <thread>

namespace quovix::harness {
namespace {

namespace nr = native_renderer;
using Json = panel_state::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto SCENE_WAIT = 30s;
constexpr auto SCENE_POLL = 50ms;
constexpr auto REPLY_WAIT = 10s;

// An empty result means either that the app has no shared state or that the hub holds nothing
// under the key; the callers here treat the two alike.
std::optional<Json> hub_value(shell::App& app, std::string_view key) {
    auto state = panel_state::shared_state(app);
    if (!state) return std::nullopt;
    return state->with_hub([&](const panel_state::StateHub& hub) { return hub.value(key); });
}

// A tool report that did not arrive counts as "not yet".
template <class Pred>
bool tools_hold(Pred pred) {
    auto tools = nr::api::inspect_tools();
    return tools && *tools && pred(**tools);
}

// Scaling happens here because features_wait takes its limit as given: a wait scale of 2 turns the
// 30 s into 60 s, while the poll step stays at 50 ms.
std::expected<void, std::string> wait_scene(std::function<bool()> holds) {
    return features_wait(holds, scaled_limit(SCENE_WAIT), SCENE_POLL);
}

std::expected<void, std::string> wait_ready() {
    return wait_scene([] {
        // This local keeps the report alive while the raw pointer into it is read. A failed or
        // empty reply becomes null, which features_ready takes as not ready.
        auto tools = nr::api::inspect_tools();
        const Json* report = tools && *tools ? tools->get() : nullptr;
        return features_ready(nr::PENDING_JOBS.load(), report);
    });
}

// Command must be constructible from a single answer sender; what the renderer sends through it is
// the verdict. REPLY_WAIT is passed unscaled, unlike the scene waits.
template <class Command>
std::expected<void, std::string> self_check(std::string_view timed_out) {
    return nr::api::ask<void>(
        [](nr::AnswerSender answer) { return nr::RenderCommand{Command{std::move(answer)}}; },
        REPLY_WAIT, timed_out);
}

// The pose and the selection are only compared against, while detail and tools are what the
// restore writes back.
struct Saved {
    nr::CameraPoseV1 pose;
    std::optional<Json> selection;
    std::string detail;
    Json tools;
};

std::expected<void, std::string> body(shell::App& app, const Saved& saved) {
    // Each pass compares with the same snapshot and not with the pass before, so small drifts
    // cannot add up unnoticed over the three changes. The wait has to come before the two reads,
    // or they could describe a scene that is still loading.
    for (const char* level : {"highest", "low", "highest"}) {
        if (auto set = native_files::detail_set(app, level); !set)
            return std::unexpected(set.error());
        if (auto ready = wait_ready(); !ready) return ready;
        auto pose = nr::api::camera_pose_get();
        if (!pose) return std::unexpected(pose.error());
        if (!same_view(*pose, saved.pose)) return std::unexpected(std::string(DETAIL_MOVED_CAMERA));
        if (hub_value(app, "selection") != saved.selection)
            return std::unexpected(std::string(DETAIL_LOST_SELECTION));
    }
    // The first normal lies along one axis. The second is tilted between two and has length √2, so
    // it is handed over without being normalised.
    for (const nr::Vec3 normal : {nr::Vec3{0.0f, 0.0f, 1.0f}, nr::Vec3{0.0f, 1.0f, 1.0f}}) {
        if (auto cut = nr::api::oriented_section(normal, 0.5f, false, true); !cut) return cut;
        if (auto caps = wait_scene([] { return tools_hold(caps_complete); }); !caps) return caps;
    }
    if (auto picked = self_check<nr::command::SectionPickSmoke>(FACE_PICK_TIMED_OUT); !picked)
        return picked;
    if (auto plane = wait_scene([] {
            return tools_hold([](const Json& t) {
                const auto it = t.find("plane");
                return it != t.end() && !it->is_null();
            });
        });
        !plane)
        return plane;
    if (auto clear = nr::api::section("clear_plane", std::nullopt, std::nullopt, std::nullopt);
        !clear)
        return clear;
    return wait_scene([] { return tools_hold(plane_cleared); });
}

} // namespace

// Exactly two models must be ready: one or three give false, and so does a count stored as 2.0,
// since only JSON integers are accepted.
bool features_ready(std::uint64_t pending_jobs, const Json* tools) {
    if (pending_jobs != 0 || tools == nullptr || !tools->is_object()) return false;
    const auto it = tools->find("readyModels");
    return it != tools->end() && it->is_number_integer() && it->get<std::int64_t>() == 2;
}

bool multi_selected(const Json& selection) {
    if (!selection.is_object()) return false;
    const auto it = selection.find("multi");
    return it != selection.end() && it->is_array() && it->size() >= 2;
}

bool caps_complete(const Json& tools) {
    if (!tools.is_object()) return false;
    const auto complete = tools.find("capComplete");
    const auto vertices = tools.find("capVertices");
    return complete != tools.end() && complete->is_boolean() && complete->get<bool>() &&
           vertices != tools.end() && vertices->is_number_integer() &&
           vertices->get<std::int64_t>() > 0;
}

// This is not the opposite of caps_complete: a report without capVertices fails both, so a missing
// figure keeps the caller polling instead of passing as zero.
bool plane_cleared(const Json& tools) {
    if (!tools.is_object()) return false;
    const auto plane = tools.find("plane");
    const auto vertices = tools.find("capVertices");
    return (plane == tools.end() || plane->is_null()) && vertices != tools.end() &&
           vertices->is_number_integer() && vertices->get<std::int64_t>() == 0;
}

// No tolerance is applied, so a change in the last bit of one component counts as a move.
bool same_view(const nr::CameraPoseV1& a, const nr::CameraPoseV1& b) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!(a.eye[i] == b.eye[i]) || !(a.target[i] == b.target[i])) return false;
    return true;
}

std::expected<void, std::string> features_wait(const std::function<bool()>& holds,
                                               std::chrono::milliseconds limit,
                                               std::chrono::milliseconds poll) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The condition is tested before the clock, so a limit of zero still gets one test and a
        // state reached during the last sleep still passes.
        if (holds()) return {};
        if (Clock::now() > deadline) return std::unexpected(std::string(FEATURES_TIMED_OUT));
        std::this_thread::sleep_for(poll);
    }
}

std::expected<void, std::string> smoke_new_features(shell::App& app) {
    if (auto ready = wait_ready(); !ready) return ready;
    if (auto marquee = self_check<nr::command::MarqueeSmoke>(MARQUEE_TIMED_OUT); !marquee)
        return marquee;
    if (auto multi = wait_scene([&app] {
            auto selection = hub_value(app, "selection");
            return selection && multi_selected(*selection);
        });
        !multi)
        return multi;
    // Taken only once the multi-selection is in the hub; an earlier snapshot could hold the old
    // selection, and the comparison in body would then fail.
    auto pose = nr::api::camera_pose_get();
    if (!pose) return std::unexpected(pose.error());
    Saved saved{*pose, hub_value(app, "selection"), nr::load::current_detail(),
                hub_value(app, "native.tools").value_or(panel_state::native_tool_defaults())};

    auto outcome = body(app, saved);

    // Put back what the body changed before its outcome counts; a failure here replaces it.
    panel_state::set_shared(app, "native.tools", saved.tools);
    if (auto clear = nr::api::section("clear_plane", std::nullopt, std::nullopt, std::nullopt);
        !clear)
        return clear;
    if (auto level = native_files::detail_set(app, saved.detail); !level)
        return std::unexpected(level.error());
    // The detail change can queue loads, so the run ends only when they have drained. The count of
    // ready models is not tested again here.
    if (auto idle = wait_scene([] { return nr::PENDING_JOBS.load() == 0; }); !idle) return idle;
    if (!outcome) return outcome;
    logging::info(LOG_TARGET, FEATURES_PASSED);
    return {};
}

} // namespace quovix::harness
