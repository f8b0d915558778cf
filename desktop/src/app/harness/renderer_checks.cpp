/*
 * Drives the native renderer with synthetic clicks and compares the entity its GPU pick publishes
 * with the one a CPU raycast returns, after each change of what is shown. A step reads
 * PICKS_COMPLETED as a base, clicks, waits until the counter reaches the base plus the click's
 * number, and only then reads SELECTED_ENTITY, where 0 stands for nothing selected. The steps work
 * on one live scene, so their order matters: each relies on the tool, visibility, section plane
 * and projection left by the one before. The first failing step ends a check with its text as the
 * error.
 */
#include "app/harness/renderer_checks.hpp"

#include "app/harness/dispatch.hpp"
#include "app/native_feedback/driver.hpp"
#include "base/logging/logging.hpp"
#include "state/panel_state/shared_state.hpp"
#include "system/shell/shell.hpp"
#include "state/renderer_settings/store.hpp"
#include "viewer/native_chunks/native_chunks.hpp"
#include "viewer/native_index/native_index.hpp"
#include "viewer/native_renderer/api_commands.hpp"
#include "viewer/native_renderer/api_scene.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/protocol.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/model.hpp"
#include "viewer/native_renderer/self_check/synthetic_input.hpp"
#include "viewer/native_residency/stats.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

namespace quovix::harness {

namespace nr = native_renderer;
using namespace std::chrono_literals;

namespace {

// Builds the error arm of CheckStatus. A function with another value type, such as viewer_layout,
// has to build std::unexpected itself, since a CheckStatus does not convert to its result.
CheckStatus fail(std::string text) {
    return std::unexpected(std::move(text));
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Tests the condition first, then the clock, polling every `poll`.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
    // The steady clock keeps a change of the wall clock from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        // Reached only after a failed test, so even a limit of zero tests the condition once. The
        // wait can overrun the limit by about one poll plus the time the condition itself takes.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

// Subtraction that stops at zero: 3 minus 5 gives 0, where plain unsigned arithmetic would wrap to
// 4294967294 and send a click far outside the window.
std::uint32_t clamped_minus(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

// The viewer's layout now, when its window runs.
std::expected<nr::layout::Layout, std::string> viewer_layout() {
    // The window and its layout can be absent independently, so both are tested and give the same
    // message. The layout is returned by value: a centre computed from it does not follow a later
    // resize.
    if (!nr::layout::viewer_window())
        return std::unexpected(std::string("native renderer window is not running"));
    const std::optional<nr::layout::Layout> layout = nr::layout::current_layout();
    if (!layout) return std::unexpected(std::string("native renderer window is not running"));
    return *layout;
}

void info(const std::string& line) {
    logging::info(LOG_TARGET, line);
}

// The atomic carries the bit pattern of a float in its low 32 bits. The bits are reinterpreted,
// not converted: 0x3F800000 reads as 1.0, not as 1065353216.
float measured_distance() {
    return std::bit_cast<float>(std::uint32_t(nr::MEASURE_DISTANCE_BITS.load() & 0xFFFFFFFFu));
}

// Text of the check's lines: whole numbers as they are, `fixed` with a number of decimals, and a
// float in its shortest exact form (NaN for not-a-number).
std::string str(std::uint64_t v) {
    return std::to_string(v);
}
// snprintf cuts a text that does not fit instead of writing past the array. The largest float has
// 39 digits before the point, so it fits even with three decimals.
std::string fixed(double v, int decimals) {
    char out[64];
    std::snprintf(out, sizeof out, "%.*f", decimals, v);
    return out;
}
std::string decimal(float v) {
    if (std::isnan(v)) return "NaN";
    char out[64];
    // to_chars writes no terminating zero, so the string has to be built from the end pointer. 64
    // characters are ample for the shortest form of a float.
    const auto end = std::to_chars(out, out + sizeof out, v).ptr;
    return std::string(out, end);
}

// The two measure clicks at `c` and `m2`, each awaited through the measurement's point count.
CheckStatus measure_pair(std::array<std::uint32_t, 2> c, std::array<std::uint32_t, 2> m2,
                         std::string_view prefix) {
    // The first wait accepts a count other than 0, so the pair has to start with no point placed;
    // points left from an earlier measurement would let it pass before the click was handled.
    // pick_steps sends clear_measure between its two pairs for this reason.
    nr::synthetic::click_native(int(c[0]), int(c[1]));
    if (!poll_until([] { return nr::MEASURE_POINTS.load() != 0; }, 5s, 25ms))
        return fail(std::string(prefix) + "measure click 1 did not register a point");
    nr::synthetic::click_native(int(m2[0]), int(m2[1]));
    // Waiting for the second point here is what lets the caller read the distance straight after a
    // successful return.
    if (!poll_until([] { return nr::MEASURE_POINTS.load() >= 2; }, 5s, 25ms))
        return fail(std::string(prefix) + "measure click 2 did not register a point");
    return {};
}

// The target is an absolute counter value, not a number of picks to wait for. With a base of 7,
// the third click waits for 10.
CheckStatus click_and_wait(std::array<std::uint32_t, 2> at, std::uint64_t target) {
    nr::synthetic::click_native(int(at[0]), int(at[1]));
    return wait_for_pick(target);
}

// A missing state, a missing value and a value that is not a boolean all read as false, and false
// is then what pick_steps writes back at its end. The type is tested before get<bool>, which
// throws on another type.
bool saved_precise(shell::App& app) {
    const auto state = panel_state::shared_state(app);
    if (!state) return false;
    const panel_state::JsonPtr value =
        state->with_hub([](panel_state::StateHub& hub) { return hub.value_ptr("precise"); });
    return value && value->is_boolean() && value->get<bool>();
}

constexpr std::string_view PICK_ORIGIN = "native-pick-test";

} // namespace

// Compares with >= because the counter may move past the target between two polls; a test for
// equality would then wait out the whole limit and report a pick that did complete as missing.
CheckStatus wait_for_pick(std::uint64_t target, const std::atomic<std::uint64_t>& picks,
                          std::chrono::milliseconds limit) {
    if (poll_until([&] { return picks.load() >= target; }, limit, 25ms)) return {};
    return fail(std::string(PICK_NOT_COMPLETED));
}

CheckStatus wait_for_pick(std::uint64_t target) {
    return wait_for_pick(target, nr::PICKS_COMPLETED);
}

// For a width of 1000 with panels of 200 and 100, x is 200 + 700 / 2 = 550. For a height of 800
// with top 40, bottom 20 and advice 30, y is 70 + 710 / 2 = 425. When the panels take more than
// the window has, the remainder is 0 and the result falls on the viewport's left or upper edge.
std::array<std::uint32_t, 2> viewport_centre(const nr::layout::Layout& l) {
    const std::uint32_t cx = l.left + clamped_minus(clamped_minus(l.width, l.left), l.right) / 2;
    const std::uint32_t cy =
        l.top + l.advice +
        clamped_minus(clamped_minus(clamped_minus(l.height, l.top), l.bottom), l.advice) / 2;
    return {cx, cy};
}

// Both the NaN test and the range tests have to come before the cast, since converting a float
// outside the int range is undefined. The int maximum rounds up to 2147483648 as a float, so >=
// also catches that value, which no longer fits. 12.9 becomes 12 and -0.7 becomes 0.
int click_pixel(float v) {
    if (std::isnan(v)) return 0;
    if (v >= float(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= float(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}

// Uses ordered_json, so the keys appear in the order written here. "gpu" stays null when no
// renderer settings are active, and "memoryMib" is null when the size is not known.
nlohmann::ordered_json pick_report(const CheckStatus& outcome) {
    nlohmann::ordered_json gpu = nullptr;
    if (const auto a = renderer_settings::active()) {
        gpu = nlohmann::ordered_json{
            {"backend", a->backend},
            {"adapter", a->adapter},
            {"memoryMib", a->memory_mib ? nlohmann::ordered_json(*a->memory_mib) : nullptr},
            {"setting", a->setting},
            {"antialiasing", a->antialiasing},
            {"edgeEnhancement", a->edge_enhancement},
            {"shadows", a->shadows},
            {"ambientOcclusion", a->ambient_occlusion}};
    }
    // The upload and residency figures are read at this call. run_pick_test calls it after the
    // steps have ended, so they reflect the state after the last step, also when a step failed.
    return nlohmann::ordered_json{
        {"chunkUploads", native_chunks::stats()},
        {"error",
         outcome ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(outcome.error())},
        {"gpu", gpu},
        {"indexUploads", native_index::stats()},
        {"inputInjection", "renderer command queue; AppKit requires interactive validation"},
        {"residency", native_residency::residency_stats()},
        {"scope",
         "GPU/CPU pick, distance, hide/isolate, section and perspective/orthographic test"},
        {"success", bool(outcome)}};
}

namespace {

// Returns at the first failure with that step's text. The success arm carries no value; what was
// measured goes to the log only.
CheckStatus pick_steps(shell::App& app) {
    // 1-4: the model, the window and its centre.
    if (!poll_until([] { return nr::MODEL_READY.load() && nr::PENDING_JOBS.load() == 0; }, 120s,
                    100ms))
        return fail("model and query geometry did not become ready");
    sleep_ms(500);
    auto layout = viewer_layout();
    if (!layout) return std::unexpected(layout.error());
    const std::array<std::uint32_t, 2> c = viewport_centre(*layout);
    // The check passes only on a view where the corner shows empty space and both measuring points
    // lie on geometry. For a centre of (550, 425) the second point is (575, 435).
    const std::array<std::uint32_t, 2> corner{layout->left + 3, 3};
    const std::array<std::uint32_t, 2> m2{c[0] + 25, c[1] + 10};
    const float cx = float(c[0]), cy = float(c[1]);
    // One base serves the six selecting clicks up to the restored section, as p0 + 1 to p0 + 6. A
    // click added among them shifts the later targets; if these stay as they are, a wait can end
    // on the pick before and read an old selection. The measure clicks are awaited through
    // MEASURE_POINTS and have no number here.
    const std::uint64_t p0 = nr::PICKS_COMPLETED.load();

    // 5-8: a centre click picks E, the corner nothing, and the rays agree.
    if (auto w = click_and_wait(c, p0 + 1); !w) return w;
    const std::uint64_t e = nr::SELECTED_ENTITY.load();
    if (e == 0) return fail("centre click did not hit any element");
    info("native renderer pick test: centre click selected entity " + str(e));
    sleep_ms(300);
    // The selection still holds e at this point, so a 0 afterwards shows that a click on empty
    // space clears it.
    if (auto w = click_and_wait(corner, p0 + 2); !w) return w;
    if (const std::uint64_t s = nr::SELECTED_ENTITY.load(); s != 0)
        return fail("corner click selected entity " + str(s) + ", expected none");
    // The result has two layers: the outer one fails when the query itself fails, the inner one is
    // empty when the ray meets nothing. They are tested in that order here and after the later
    // rays.
    auto ray = nr::api::raycast(cx, cy);
    if (!ray) return std::unexpected(ray.error());
    if (!*ray) return fail("raycast missed where the GPU pick hit");
    if ((*ray)->entity != e)
        return fail("raycast entity " + str((*ray)->entity) + " disagrees with GPU pick " + str(e));
    info("native renderer pick test: raycast agrees (entity " + str((*ray)->entity) +
         ", t=" + fixed((*ray)->distance, 3) + " m, snap=" + (*ray)->snap_kind + ")");
    auto empty = nr::api::raycast(float(layout->left) + 3.0f, 3.0f);
    if (!empty) return std::unexpected(empty.error());
    if (*empty) return fail("raycast hit empty space in the viewport corner");

    // 9-12: a measurement between two snapped points.
    const bool precise = saved_precise(app);
    // The user's value was read just before this overwrites it, and is written back after the
    // orthographic measurement.
    panel_state::set_shared(app, "precise", true, PICK_ORIGIN);
    if (auto t = nr::api::tool("measure"); !t) return t;
    sleep_ms(200);
    if (auto m = measure_pair(c, m2, ""); !m) return m;
    const float d = measured_distance();
    // Written as a negated comparison so that NaN fails too; d <= 0 would be false for NaN and let
    // it through.
    if (!(d > 0.0f)) return fail("measured distance " + decimal(d) + " is not positive");
    info("native renderer pick test: measured " + fixed(d, 3) + " m between two snapped points");
    if (auto t = nr::api::tool("clear_measure"); !t) return t;
    // The clicks that follow are awaited as picks, so the select tool has to be back before them.
    if (auto t = nr::api::tool("select"); !t) return t;

    // 13-18: hidden, then isolated, then all shown.
    const auto id = std::uint32_t(e);
    if (auto h = nr::api::entities_in("hide", {id}, std::nullopt, std::nullopt); !h) return h;
    // A fixed pause, not a signal from the renderer, separates the scene change from the click
    // that has to see it.
    sleep_ms(300);
    if (auto w = click_and_wait(c, p0 + 3); !w) return w;
    // Another entity behind the hidden one may now be selected, so only e itself counts as a
    // failure.
    if (nr::SELECTED_ENTITY.load() == e)
        return fail("entity " + str(e) + " was hidden but is still pickable");
    auto hidden = nr::api::raycast(cx, cy);
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden && (*hidden)->entity == e)
        return fail("entity " + str(e) + " was hidden but the raycast still hits it");
    info("native renderer pick test: hid entity " + str(e) + "; same pixel now -> " +
         str(nr::SELECTED_ENTITY.load()));
    if (auto i = nr::api::entities_in("isolate", {id}, std::nullopt, std::nullopt); !i) return i;
    sleep_ms(300);
    if (auto w = click_and_wait(c, p0 + 4); !w) return w;
    // No show_all comes between hide and isolate, and both e and 0 pass. Only a different entity
    // shows that isolate left something else exposed.
    if (const std::uint64_t s = nr::SELECTED_ENTITY.load(); s != e && s != 0)
        return fail("isolate(" + str(e) + ") still exposed entity " + str(s));
    info("native renderer pick test: isolate(" + str(e) + ") -> " +
         str(nr::SELECTED_ENTITY.load()));
    // Everything has to be visible again before the section step. Otherwise a 0 there could come
    // from the isolation and would prove nothing about the plane.
    if (auto s = nr::api::entities_in("show_all", {}, std::nullopt, std::nullopt); !s) return s;

    // 19-23: a plane below everything clips it all; cleared, picking is back.
    if (auto s = nr::api::section("plane", 2, -0.2f, false); !s) return s;
    sleep_ms(300);
    if (auto w = click_and_wait(c, p0 + 5); !w) return w;
    if (const std::uint64_t s = nr::SELECTED_ENTITY.load(); s != 0)
        return fail("section plane left entity " + str(s) + " pickable");
    auto clipped = nr::api::raycast(cx, cy);
    if (!clipped) return std::unexpected(clipped.error());
    if (*clipped) return fail("section plane clipped everything but the raycast still hits");
    if (auto s = nr::api::section("clear_plane", std::nullopt, std::nullopt, std::nullopt); !s)
        return s;
    sleep_ms(300);
    if (auto w = click_and_wait(c, p0 + 6); !w) return w;
    // Accepts any element, not just e: the step asks only whether picking works again.
    if (nr::SELECTED_ENTITY.load() == 0)
        return fail("clearing the section plane did not restore picking");
    info("native renderer pick test: section plane clip + restore ok");

    // 24-29: the same in the orthographic view.
    nr::api::hub_projection(true);
    sleep_ms(300);
    // A fresh base for the orthographic part, which makes its target independent of the numbering
    // above.
    const std::uint64_t p1 = nr::PICKS_COMPLETED.load();
    if (auto w = click_and_wait(c, p1 + 1); !w) return w;
    const std::uint64_t o = nr::SELECTED_ENTITY.load();
    if (o == 0) return fail("orthographic centre click did not hit any element");
    // The half pixel aims the ray at the middle of the clicked pixel instead of its corner: a
    // click at 550 is compared with a ray at 550.5.
    auto ortho = nr::api::raycast(cx + 0.5f, cy + 0.5f);
    if (!ortho) return std::unexpected(ortho.error());
    if (!*ortho) return fail("orthographic raycast missed where the GPU pick hit");
    // Compared with o and not with e, since the other projection may show a different element at
    // the centre.
    if ((*ortho)->entity != o)
        return fail("orthographic raycast entity " + str((*ortho)->entity) +
                    " disagrees with GPU pick " + str(o));
    if (auto t = nr::api::tool("measure"); !t) return t;
    sleep_ms(200);
    if (auto m = measure_pair(c, m2, "orthographic "); !m) return m;
    const float d2 = measured_distance();
    if (!(d2 > 0.0f))
        return fail("orthographic measured distance " + decimal(d2) + " is not positive");
    if (auto t = nr::api::tool("clear_measure"); !t) return t;
    if (auto t = nr::api::tool("select"); !t) return t;
    // Leaves the orthographic view before the last step, so the Ctrl-click runs in perspective
    // again.
    nr::api::hub_projection(false);
    panel_state::set_shared(app, "precise", precise, PICK_ORIGIN);
    info("native renderer pick test: orthographic pick/raycast/measure passed (" + fixed(d2, 3) +
         " m)");

    // 30-31: Ctrl-click on the selected element takes it out of the selection.
    const std::uint64_t p2 = nr::PICKS_COMPLETED.load();
    nr::synthetic::ctrl_click_native(int(c[0]), int(c[1]));
    if (auto w = wait_for_pick(p2 + 1); !w) return w;
    // The pick's completion is awaited first, then the selection itself gets up to 5 s to reach 0.
    // This step needs the centre element to be selected when it starts.
    if (!poll_until([] { return nr::SELECTED_ENTITY.load() == 0; }, 5s, 25ms))
        return fail("Ctrl-click did not toggle the selected element off");
    info("native renderer pick test: Ctrl-click selection toggle passed");
    return {};
}

} // namespace

// The report is written for a pass and a failure alike, but only when the environment variable
// names a path. Writing it never changes the outcome returned.
CheckStatus run_pick_test(shell::App& app) {
    CheckStatus outcome = pick_steps(app);
    if (outcome) info("native renderer pick test passed");
    if (const char* path = std::getenv(std::string(PICK_REPORT_ENV).c_str())) {
        // Written beside, then renamed, so a reader never sees half a report; failures ignored.
        const std::filesystem::path target(path);
        // += appends to the file name without a separator, so report.json becomes report.json.part
        // in the same folder, and the rename stays within one directory.
        std::filesystem::path part = target;
        part += ".part";
        {
            // The enclosing block closes the stream, and with it flushes the text, before the
            // rename. Without it the renamed file could still lack buffered text.
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out << pick_report(outcome).dump(2) << '\n';
        }
        std::error_code ignored;
        std::filesystem::rename(part, target, ignored);
    }
    return outcome;
}

// The renderer names both the pixel and the entity expected there, so the comparisons can demand
// that exact entity. All four clicks go to this one pixel, which holds only while the camera stays
// still.
CheckStatus run_instance_test(shell::App&) {
    if (!poll_until([] { return nr::MODEL_READY.load(); }, 120s, 100ms))
        return fail("model did not become ready");
    sleep_ms(1000);
    if (!nr::layout::viewer_window()) return fail("native renderer window is not running");
    // The command carries the sending end of the reply. An error means that no usable answer came
    // within 3 s; an empty optional means the renderer answered but has no instanced occurrence on
    // screen.
    auto probed = nr::api::request<std::optional<nr::InstancePixel>>(
        [](nr::ReplyTo<std::optional<nr::InstancePixel>> tx) {
            return nr::RenderCommand{nr::command::ProbeInstancePixel{std::move(tx)}};
        },
        3s, "probe timed out");
    if (!probed) return std::unexpected(probed.error());
    if (!*probed) return fail("no instanced occurrence is on screen to probe");
    const float x = (*probed)->x, y = (*probed)->y;
    const std::uint64_t e = (*probed)->id;
    // The click needs whole pixels while the rays keep the fraction: for x = 412.7 the click goes
    // to 412 and the ray through 412.7.
    const int px = click_pixel(x), py = click_pixel(y);
    info("native renderer instance test: probing entity " + str(e) + " at (" + fixed(x, 0) + ", " +
         fixed(y, 0) + ")");
    const std::uint64_t p0 = nr::PICKS_COMPLETED.load();
    // n is the click's number since p0, not an increment, so the calls have to run as 1, 2, 3, 4
    // without a gap.
    const auto click = [&](std::uint64_t n) {
        nr::synthetic::click_native(px, py);
        return wait_for_pick(p0 + n);
    };

    if (auto w = click(1); !w) return w;
    if (const std::uint64_t s = nr::SELECTED_ENTITY.load(); s != e)
        return fail("GPU pick over the occurrence gave " + str(s) + ", expected " + str(e));
    auto ray = nr::api::raycast(x, y);
    if (!ray) return std::unexpected(ray.error());
    if (!*ray) return fail("raycast missed the occurrence");
    if ((*ray)->entity != e)
        return fail("raycast gave " + str((*ray)->entity) + ", expected " + str(e));
    info("native renderer instance test: GPU pick and raycast agree on entity " + str(e) +
         " (t=" + fixed((*ray)->distance, 3) + " m)");

    if (auto h = nr::api::entities_in("hide", {std::uint32_t(e)}, std::nullopt, std::nullopt); !h)
        return h;
    sleep_ms(300);
    if (auto w = click(2); !w) return w;
    if (nr::SELECTED_ENTITY.load() == e) return fail("hidden occurrence is still pickable");
    auto hidden = nr::api::raycast(x, y);
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden && (*hidden)->entity == e)
        return fail("hidden occurrence is still hit by the raycast");

    if (auto s = nr::api::entities_in("show_all", {}, std::nullopt, std::nullopt); !s) return s;
    sleep_ms(300);
    if (auto w = click(3); !w) return w;
    // Stricter than the restore step of the pick check: the very entity that was hidden has to
    // come back.
    if (nr::SELECTED_ENTITY.load() != e) return fail("occurrence was not restored by show-all");

    if (auto s = nr::api::section("plane", 2, -0.5f, false); !s) return s;
    sleep_ms(300);
    if (auto w = click(4); !w) return w;
    if (nr::SELECTED_ENTITY.load() != 0)
        return fail("section plane did not clip the instanced occurrence");
    auto clipped = nr::api::raycast(x, y);
    if (!clipped) return std::unexpected(clipped.error());
    if (*clipped) return fail("section plane did not clip the instanced occurrence");
    // No click follows, but the plane still has to go: run_residency_pressure_test runs this check
    // and later compares a picture of the scene with one taken before it.
    if (auto s = nr::api::section("clear_plane", std::nullopt, std::nullopt, std::nullopt); !s)
        return s;
    info("native renderer instance test passed");
    return {};
}

// The orthographic camera a hair inside a wall, looking at its front face from behind it: the
// near plane must not clip that face away, for the CPU ray nor the GPU pick. The pose read
// first is put back whatever happens; its failure counts only when everything else passed.
std::expected<void, std::string> feedback_orthographic_zoom(shell::App& app, nr::Vec3 back,
                                                            nr::Vec3 front) {
    // Nothing has been changed yet, so a pose that cannot be read returns at once with nothing to
    // put back.
    auto before = nr::api::camera_pose_get();
    if (!before) return std::unexpected(before.error());
    // The steps sit in a lambda so that each early return leaves only the lambda and still reaches
    // the restoring call below it.
    const auto steps = [&]() -> CheckStatus {
        nr::CameraPoseV1 pose = *before;
        for (int k = 0; k < 3; ++k) pose.target[k] = (back[k] + front[k]) / 2.0f;
        // The eye stands 0.35 from the middle along x and looks back toward it. With back at x = 0
        // and front at x = 1 the target is 0.5 and the eye 0.85, so the front face lies 0.15
        // behind the eye. The eye is inside the wall only when the wall is more than 0.7 thick
        // along x.
        pose.eye = {pose.target[0] + 0.35f, pose.target[1], pose.target[2]};
        pose.projection = nr::CameraProjection::orthographic;
        if (auto set = nr::api::camera_pose_set(pose); !set) return set;
        // The window shell answers on the main loop only; this runs on the smoke thread.
        bool window = false;
        // The lambda writes a local by reference and the value is read right after, which relies
        // on on_main returning only once the lambda has run.
        native_feedback::on_main(app, [&] {
            window = static_cast<bool>(app.window(std::string(nr::layout::VIEWER_WINDOW)));
        });
        if (!window) return fail("native window missing");
        const std::optional<nr::layout::Layout> layout = nr::layout::current_layout();
        if (!layout) return fail("native layout missing");
        const std::array<std::uint32_t, 2> c = viewport_centre(*layout);
        // The window is looked up again on the main loop instead of being kept from the first
        // visit. A focus call that fails does not fail the check.
        native_feedback::on_main(app, [&] {
            if (auto w = app.window(std::string(nr::layout::VIEWER_WINDOW))) (void)w->focus();
        });
        sleep_ms(200);
        auto ray = nr::api::raycast(float(c[0]), float(c[1]));
        if (!ray) return std::unexpected(ray.error());
        if (!*ray) return fail("close orthographic CPU ray missed wall");
        // The tolerance of 0.01 absorbs rounding: with front at x = 1, a hit at 0.995 passes and
        // one at 0.98 counts as the rear cap.
        if ((*ray)->point[0] < front[0] - 0.01f)
            return fail("orthographic ray was clipped at the eye and hit the rear cap");
        const std::uint64_t n = nr::PICKS_COMPLETED.load();
        nr::synthetic::click_native(int(c[0]), int(c[1]));
        if (auto picked = wait_for_pick(n + 1); !picked) return picked;
        if (nr::SELECTED_ENTITY.load() != (*ray)->entity)
            return fail("orthographic close-zoom GPU pick disagrees with CPU ray");
        info("native feedback 8 GUI smoke passed: close orthographic eye inside wall, front cap "
             "behind eye remains CPU/GPU pickable");
        return {};
    };
    CheckStatus outcome = steps();
    auto restored = nr::api::camera_pose_set(*before);
    if (!outcome) return outcome;
    if (!restored) return std::unexpected(restored.error());
    return {};
}

} // namespace quovix::harness
