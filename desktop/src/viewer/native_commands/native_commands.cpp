/*
 * Connects page commands to the native renderer and to the IFCX composer. A body registered at the
 * end decodes the arguments and calls a wrapper or a command builder; builders check their values
 * and return a command that sent() then passes to the renderer, while wrappers call the renderer's
 * interface themselves. Results come back as std::expected and are turned into a null reply, a
 * JSON reply or the error text. Cancelling a load is the exception: it works directly on the
 * shared load state, under several mutexes whose order matters.
 */
#include "viewer/native_commands/native_commands.hpp"

#include "bridge/ipc/dispatcher.hpp"
#include "bridge/path_registry/path_registry.hpp"
#include "models/native_ifcx/stack_summary.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "state/panel_state/shared_state.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quovix::native_commands {
namespace {

namespace api = native_renderer::api;
using ipc::Args;
using ipc::BodyResult;
using ipc::CallContext;

// A record's JSON text; a record that has no JSON form (a path that is not UTF-8, say) is an
// error carrying the writer's message.
std::expected<std::string, std::string> json_text(const nlohmann::ordered_json& value) {
    // The default dump is strict and throws on a string that is not UTF-8. Catching it here keeps
    // the exception from leaving a function whose callers expect failures as values.
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

BodyResult null_reply(Done done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return ipc::reply_null();
}

// Takes text that is already JSON, such as the output of json_text or the literal null of a missed
// ray, and passes it on without encoding it again.
BodyResult json_reply(std::expected<std::string, std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return ipc::Reply::json(std::move(*text));
}

// For a command that has already been sent: its result becomes the reply. A Done argument picks
// this overload rather than the template below, because a plain function wins over an equally good
// template match.
BodyResult sent(Done done) {
    return null_reply(std::move(done));
}

// For a command that has been built but not yet sent. An error from the checks is replied and the
// renderer gets nothing; otherwise the command is moved out and sent.
template <class Command>
BodyResult sent(std::expected<Command, std::string> command) {
    if (!command) return std::unexpected(std::move(command.error()));
    return null_reply(api::send_render(std::move(*command)));
}

} // namespace

// Accepts both ends of the range: 0.001 and 1.0 pass, 0.0005 and 1.5 are refused, and so are NaN
// and the infinities. With cancel set the range is not checked at all, so the command may then
// carry any value.
std::expected<native_renderer::command::PointCheck, std::string> point_check_command(float range_m,
                                                                                     bool cancel) {
    // Compared in f32, the type the range arrives in, so that 0.001 from the page passes.
    if (!cancel && (!std::isfinite(range_m) || range_m < 0.001f || range_m > 1.0f))
        return std::unexpected(std::string(POINT_CHECK_RANGE_ERROR));
    return native_renderer::command::PointCheck{range_m, cancel};
}

// One non-finite coordinate refuses the whole point. An absent point skips the loop and is sent on
// as an empty pivot.
std::expected<native_renderer::command::FocusPivot, std::string>
focus_pivot_command(std::optional<Vec3> point) {
    if (point)
        for (float v : *point)
            if (!std::isfinite(v)) return std::unexpected(std::string(FOCUS_PIVOT_ERROR));
    return native_renderer::command::FocusPivot{point};
}

// The finite test is needed beside the comparison, since NaN < 0 is false and NaN would otherwise
// pass as a margin.
std::expected<native_renderer::command::ClipSelection, std::string>
clip_selection_command(float margin, bool capture) {
    if (!std::isfinite(margin) || margin < 0.0f) // -0.0 < 0.0 is false: negative zero passes
        return std::unexpected(std::string(CLIP_MARGIN_ERROR));
    return native_renderer::command::ClipSelection{margin, capture};
}

// The result has two layers: the outer one says whether the query worked, the inner one whether
// the ray hit something. A miss is therefore a success with the text null, and the hit is read
// through both layers.
std::expected<std::string, std::string> native_renderer_raycast(float x, float y) {
    auto hit = api::raycast(x, y);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (!*hit) return std::string("null");
    return json_text(native_renderer::ray_info_to_json(**hit));
}

Done native_renderer_section(std::string_view action, std::optional<std::uint8_t> axis,
                             std::optional<float> fraction, std::optional<bool> flip) {
    return api::section(action, axis, fraction, flip);
}

// The fraction is passed on in both cases, even when a point anchors the plane.
Done native_renderer_oriented_section(Vec3 normal, std::optional<Vec3> point, float fraction,
                                      bool flip, bool caps) {
    if (point) return api::anchored_section(normal, *point, fraction, flip, caps);
    return api::oriented_section(normal, fraction, flip, caps);
}

Done native_renderer_entities(std::string_view action, std::vector<std::uint32_t> ids,
                              std::optional<Rgb> rgb, std::optional<std::uint32_t> model) {
    return api::entities_in(action, std::move(ids), rgb, model);
}

std::expected<std::string, std::string> native_renderer_screenshot(std::string_view path) {
    // The renderer's own refusals come first, so an empty or non-PNG path reads as such.
    auto target = api::screenshot_target(path);
    if (!target) return std::unexpected(std::move(target.error()));
    // The registry is asked about the target that screenshot_target returned, not about the raw
    // argument, and the same value goes to the capture below. The path that was checked is thus
    // the path that is used.
    if (!PathRegistry::global().allows(*target)) return std::unexpected(path_not_allowed(*target));
    auto info = api::screenshot(*target);
    if (!info) return std::unexpected(std::move(info.error()));
    return json_text(native_renderer::screenshot_info_to_json(*info));
}

std::expected<std::string, std::string> native_renderer_camera_pose_get() {
    auto pose = api::camera_pose_get();
    if (!pose) return std::unexpected(std::move(pose.error()));
    return json_text(native_renderer::camera_pose_to_json(*pose));
}

// Like the BCF command below, decodes completely before calling the renderer, so a malformed
// record cannot be applied in part.
Done native_renderer_camera_pose_set(const nlohmann::json& pose) {
    auto decoded = native_renderer::camera_pose_from_json(pose);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return api::camera_pose_set(*decoded);
}

Done native_bcf_apply(const nlohmann::json& scene) {
    auto decoded = native_renderer::bcf_scene_from_json(scene);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return api::bcf_apply(std::move(*decoded));
}

std::expected<nlohmann::json, std::string>
native_ifcx_metadata(const std::string& path, const std::vector<panel_state::IfcxLayer>& layers) {
    // The page names every file here, the stack's and its layers' alike: each must be one the
    // user gave before anything looks at it, so the answer says nothing of files never given.
    if (!PathRegistry::global().allows(path)) return std::unexpected(path_not_allowed(path));
    // This loop finishes before the document is opened, so one refused layer stops the whole
    // request even when the stack's own path is allowed.
    for (const auto& layer : layers)
        if (!PathRegistry::global().allows(layer.path))
            return std::unexpected(path_not_allowed(layer.path));
    auto document = ::quovix::native_ifcx::open_document(path, layers);
    if (!document) return std::unexpected(std::move(document.error()));
    // Success without a document is a case of its own: the page gets an empty object and not an
    // error.
    if (!*document) return nlohmann::json::object();
    return (*document)->metadata;
}

Done native_load_cancel(std::uint64_t epoch) {
    using namespace native_renderer;
    {
        // Held to the end of the block, so the epoch that is compared here is still the current
        // one when the progress is rewritten. The locks nest in the order progress, cancel flags,
        // app handle; code that takes them in another order could deadlock with this.
        std::lock_guard progress_lock(LOAD_PROGRESS.mutex);
        auto& progress = LOAD_PROGRESS.progress;
        // A stale request counts as success. A page that cancels a batch which has just finished,
        // or cancels the same batch twice, gets a null reply and changes nothing.
        if (!progress || !progress->busy || progress->epoch != epoch) return {};

        // fetch_add returns the value before the addition, hence the + 1: a counter at 7 becomes 8
        // and next is 8.
        const std::uint64_t next = QUEUE_EPOCH.fetch_add(1) + 1;
        // A failed exchange reloads this variable with the value now stored. With next at 8 and 5
        // read here, another thread storing 9 makes the exchange fail, 9 is loaded and the loop
        // ends without lowering it.
        std::uint64_t cleared = CLEARED_EPOCH.load();
        // Another clear may raise it meanwhile; it never goes back.
        while (cleared < next && !CLEARED_EPOCH.compare_exchange_weak(cleared, next)) {
        }

        // Keeps the list of loads unchanged while the flags are set and the model numbers are
        // gathered, so the command names the same loads that were told to stop.
        std::lock_guard flags_lock(CANCEL_FLAGS.mutex);
        std::vector<std::uint32_t> models;
        models.reserve(CANCEL_FLAGS.loads.size());
        for (const auto& load : CANCEL_FLAGS.loads) {
            // A load without a flag cannot be told to stop here, but its model is still listed for
            // the renderer.
            if (load.cancel) load.cancel->store(true);
            models.push_back(load.model);
        }
        // Sent before the progress fields change, so a failed send can return with them untouched.
        // The epochs and flags raised above stay raised in that case.
        if (auto sent = api::send_render(command::CancelLoads{std::move(models)}); !sent)
            return sent;

        // With busy cleared and the epoch moved to next, a second cancel carrying the old epoch
        // stops at the check at the top. These fields change together under the progress lock, and
        // the revision rises with them.
        progress->busy = false;
        progress->cancelled = true;
        progress->epoch = next;
        ++progress->revision;
        progress->message = std::string(LOADING_STOPPED);
        shell::App* app = nullptr;
        {
            // Guards just the reading of the pointer and is released before publishing. The
            // pointer may be null, in which case the progress is updated but not published.
            std::lock_guard app_lock(APP_HANDLE.mutex);
            app = APP_HANDLE.app;
        }
        // Emission is posted to the main loop, so publishing under these locks waits for nobody.
        if (app)
            panel_state::publish_renderer_value(*app, "loadProgress",
                                                load_progress_json(*progress));
    }
    // Taken once, empty, so that a worker between its check and its wait cannot miss the wake.
    { std::lock_guard slots(load::LOAD_SLOTS); }
    // Wakes every waiter, since more than one worker may be waiting for a slot. The state they
    // look at was changed above, before the wake.
    load::LOAD_SLOTS_CV.notify_all();
    return {};
}

void register_commands(ipc::Dispatcher& d) {
    d.register_body("native_spike_section", [](const Args& a, const CallContext&) -> BodyResult {
        return null_reply(
            native_renderer_section(a.get<std::string>("action"), a.optional<std::uint8_t>("axis"),
                                    a.optional<float>("fraction"), a.optional<bool>("flip")));
    });
    d.register_body("native_spike_oriented_section",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return null_reply(native_renderer_oriented_section(
                            a.get<Vec3>("normal"), a.optional<Vec3>("point"),
                            a.get<float>("fraction"), a.get<bool>("flip"), a.get<bool>("caps")));
                    });
    d.register_body("native_spike_entities", [](const Args& a, const CallContext&) -> BodyResult {
        return null_reply(native_renderer_entities(
            a.get<std::string>("action"), a.get<std::vector<std::uint32_t>>("ids"),
            a.optional<Rgb>("rgb"), a.optional<std::uint32_t>("model")));
    });
    d.register_body("native_load_cancel", [](const Args& a, const CallContext&) -> BodyResult {
        return null_reply(native_load_cancel(a.get<std::uint64_t>("epoch")));
    });
    d.register_body("native_point_check", [](const Args& a, const CallContext&) -> BodyResult {
        return sent(point_check_command(a.get<float>("range"), a.get<bool>("cancel")));
    });
    d.register_body("native_spike_focus_pivot",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return sent(focus_pivot_command(a.optional<Vec3>("point")));
                    });
    d.register_body("native_spike_clip_model", [](const Args&, const CallContext&) -> BodyResult {
        // ClipModel has no arguments to check, so it is sent at once and the plain overload of
        // sent() turns the result into the reply.
        return sent(api::send_render(native_renderer::command::ClipModel{}));
    });
    d.register_body(
        "native_spike_clip_selection", [](const Args& a, const CallContext&) -> BodyResult {
            return sent(clip_selection_command(a.get<float>("margin"), a.get<bool>("capture")));
        });
    d.register_body("native_spike_tool", [](const Args& a, const CallContext&) -> BodyResult {
        return sent(api::tool(a.get<std::string>("action")));
    });
    d.register_body("native_spike_frame_bounds",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return sent(api::frame_bounds(a.get<Vec3>("min"), a.get<Vec3>("max")));
                    });
    d.register_body("native_spike_clip_box", [](const Args& a, const CallContext&) -> BodyResult {
        return sent(api::clip_explicit(a.get<Vec3>("min"), a.get<Vec3>("max")));
    });
    d.register_body("native_spike_clash_overlay",
                    [](const Args& a, const CallContext&) -> BodyResult {
                        return sent(api::clash_overlay(a.get<std::vector<float>>("vertices")));
                    });
    // These wait for the renderer: asynchronous rows, run on the pool. Their argument errors
    // read as every asynchronous body's do.
    d.register_body(
        "native_spike_screenshot",
        [](const Args& a, const CallContext&) -> BodyResult {
            // The wrapper returns finished JSON text, so this body and the two after it use
            // json_reply instead of sent().
            return json_reply(native_renderer_screenshot(a.get<std::string>("path")));
        },
        ipc::ArgErrors::wrapped);
    d.register_body(
        "native_spike_camera_pose_get",
        [](const Args&, const CallContext&) -> BodyResult {
            return json_reply(native_renderer_camera_pose_get());
        },
        ipc::ArgErrors::wrapped);
    d.register_body(
        "native_spike_raycast",
        [](const Args& a, const CallContext&) -> BodyResult {
            return json_reply(native_renderer_raycast(a.get<float>("x"), a.get<float>("y")));
        },
        ipc::ArgErrors::wrapped);
}

} // namespace quovix::native_commands
