// The bounding-sphere test, its settings from the environment and at run time (through the IPC
// body and the render inbox), and the far-level switch.
#include "../support/dispatch_support.hpp"
#include "../support/env_support.hpp"
#include "bridge/ipc/dispatcher.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/api.hpp"
#include "viewer/native_renderer/frame/culling.hpp"
#include "../support/saves_support.hpp"
#include "system/shell/test_shell.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quovix::culling_test {
namespace {

namespace culling = native_renderer::culling;
namespace packing = native_renderer::packing;
namespace api = native_renderer::api;
using culling::CullSettings;
using env_test::ScopedEnv;
using native_renderer::Mat4;
using native_renderer::RenderCommand;
using native_renderer::Vec3;

using Rows = std::array<std::array<float, 4>, 4>;

// The column-major matrix with these rows.
Mat4 from_rows(const Rows& rows) {
    // Rows are written as on paper, but element (r, c) lands at index c * 4 + r: rows[0][3], the x
    // translation, goes to m[12], and rows[3][2] goes to m[11].
    Mat4 m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[c * 4 + r] = rows[r][c];
    return m;
}

// An eye at the origin looking down -z, cot(fov / 2) = 1, square, depth 0 at z = -0.1 and 1 at
// z = -100.
Mat4 perspective() {
    // The last row makes w = -z, so w is the distance in front of the eye. At z = -100 the third
    // row gives about 100.1 - 0.1 = 100 and w = 100, hence depth 1; at z = -0.1 it gives 0.
    const float near = 0.1f, far = 100.0f;
    return from_rows({{{1, 0, 0, 0},
                       {0, 1, 0, 0},
                       {0, 0, far / (near - far), near * far / (near - far)},
                       {0, 0, -1, 0}}});
}

// Clip space is the world: x and y in -1..1, depth z in 0..1.
const Mat4 ORTHO = native_renderer::IDENTITY_MAT4;

// A matrix whose steep side planes keep a sphere whose centre lies 5 behind the eye (w = -5):
// only the perspective rule on spheres reaching the eye's plane can remove it.
Mat4 behind_the_eye() {
    // For the centre (0, 0, 5) this gives clip (0, 0, 0, -5). The left plane, w + x, has the row
    // (100, 0, -1, 0) of length about 100, so a radius of 1 tolerates a distance down to about
    // -100 and -5 passes. The third row repeats the steep x factor so that the near and far planes
    // let it through as well.
    return from_rows({{{100, 0, 0, 0}, {0, 100, 0, 0}, {100, 0, 0, 0}, {0, 0, -1, 0}}});
}

// One row of the table: a sphere, the view it is tested against and the verdict. A min_px of 0
// leaves the size test without effect, and frustum switches the plane tests separately, so a row
// can exercise either one alone.
struct SphereCase {
    std::string name;
    Vec3 centre;
    float radius;
    Mat4 matrix;
    bool frustum;
    // Chooses the size formula: orthographic size ignores distance, perspective size divides by
    // the distance to the sphere's near side.
    bool orthographic;
    float projection_scale;
    float pixel_scale;
    float min_px;
    bool culled;
};

// Thresholds are tested from both sides, because equality keeps the sphere. With ORTHO the left
// plane's distance is x + w = -3 + 1 = -2: radius 2 just touches and stays, radius 1.5 goes.
// Likewise 16 pixels stay at a threshold of 16 and go at 16.5.
TEST(NativeCulling, SpheresAreCulledByThePlanesAndByTheirSizeOnScreen) {
    // Plane rows of this matrix are not unit length, so the radius has to be scaled by the row's
    // length L. Beyond the far plane, at z = -200, w - z is only about -0.1, but L is about 0.001,
    // so a radius of 1 allows no more than -0.001 and the sphere is culled. An unscaled radius
    // would keep it.
    const Mat4 P = perspective();
    const std::vector<SphereCase> cases = {
        // Both tests off: nothing goes, not even what lies behind the eye or off screen.
        {"off behind the eye", {0, 0, 10}, 1, P, false, false, 1, 1000, 0, false},
        {"off far to the side", {20, 0, -10}, 1, P, false, false, 1, 1000, 0, false},
        {"beside the frustum", {20, 0, -10}, 1, P, true, false, 1, 1000, 0, true},
        {"behind the eye", {0, 0, 10}, 1, P, true, false, 1, 1000, 0, true},
        {"beyond the far plane", {0, 0, -200}, 1, P, true, false, 1, 1000, 0, true},
        {"in view", {0, 0, -10}, 1, P, true, false, 1, 1000, 0, false},
        // Touching a plane from outside (d = -radius * L) is kept; a little less radius is not.
        {"touching left", {-3, 0, 0.5f}, 2, ORTHO, true, true, 1, 1000, 0, false},
        {"outside left", {-3, 0, 0.5f}, 1.5f, ORTHO, true, true, 1, 1000, 0, true},
        {"touching right", {3, 0, 0.5f}, 2, ORTHO, true, true, 1, 1000, 0, false},
        {"touching near", {0, 0, -1}, 1, ORTHO, true, true, 1, 1000, 0, false},
        {"outside near", {0, 0, -1}, 0.5f, ORTHO, true, true, 1, 1000, 0, true},
        {"touching far", {0, 0, 2}, 1, ORTHO, true, true, 1, 1000, 0, false},
        // Orthographic size: 0.25 * 0.125 * 512 = 16 pixels.
        {"ortho at the threshold", {0, 0, 0.5f}, 0.25f, ORTHO, true, true, 0.125f, 512, 16, false},
        {"ortho below it", {0, 0, 0.5f}, 0.25f, ORTHO, true, true, 0.125f, 512, 16.5f, true},
        // Perspective size: (1 + |cy / cw|) * r / (cw - r) * 1000; centred, 0.1 at 10: 10.1 px.
        {"persp above", {0, 0, -10}, 0.1f, P, true, false, 1, 1000, 10, false},
        {"persp below", {0, 0, -10}, 0.1f, P, true, false, 1, 1000, 10.2f, true},
        // Off centre the same sphere counts larger: 1.5 * 0.1 / 9.9 * 1000 = 15.15 px.
        {"off centre above", {0, 5, -10}, 0.1f, P, true, false, 1, 1000, 15, false},
        {"off centre below", {0, 5, -10}, 0.1f, P, true, false, 1, 1000, 15.3f, true},
        // The size test alone still removes small spheres, on screen or not.
        {"size only", {20, 0, -10}, 0.001f, P, false, false, 1, 1000, 1, true},
        // A sphere holding the eye is never culled by its size.
        {"holds the eye", {0, 0, 0}, 1, P, true, false, 1, 1000, 64, false},
        {"behind, size only", {0, 0, 10}, 1, P, false, false, 1, 1000, 64, false},
        // Reaching the eye's plane with the frustum on: culled only when c.w < -radius.
        {"wholly behind", {0, 0, 5}, 1, behind_the_eye(), true, false, 1, 1000, 0, true},
        {"reaching past the eye", {0, 0, 5}, 6, behind_the_eye(), true, false, 1, 1000, 0, false},
        {"behind, frustum off", {0, 0, 5}, 1, behind_the_eye(), false, false, 1, 1000, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(culling::sphere_culled(c.centre, c.radius, c.matrix, c.frustum, c.orthographic,
                                         c.projection_scale, c.pixel_scale, c.min_px),
                  c.culled);
    }
}

// The whole text must be a finite decimal number that is not negative; anything else falls back to
// 0, which includes surrounding spaces, a unit suffix and hexadecimal. "1e39" is a valid number
// but exceeds the f32 range, so it also gives 0, while the subnormal 1e-40 survives. There is no
// upper limit on this path: 1e9 stays 1e9, unlike a change at run time.
TEST(NativeCulling, ThePixelThresholdComesFromTheEnvironmentAsAnF32) {
    struct Case {
        std::optional<std::string> value;
        float min_px;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0.0f}, {"2.5", 2.5f},  {"+2.5", 2.5f},     {"1e9", 1e9f},
        {"-3", 0.0f},         {"inf", 0.0f},  {"-inf", 0.0f},     {"infinity", 0.0f},
        {"NaN", 0.0f},        {"1e39", 0.0f}, {"", 0.0f},         {" 2", 0.0f},
        {"2 ", 0.0f},         {"2px", 0.0f},  {"+-2", 0.0f},      {"0x10", 0.0f},
        {"0", 0.0f},          {"-0", 0.0f},   {"\xff\xfe", 0.0f}, {"1e-40", 1e-40f},
    };
    // Kept unset for the whole test, since the expected settings assume the frustum test is on,
    // its default.
    ScopedEnv frustum(std::string(culling::CULL_FRUSTUM_ENV), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        ScopedEnv px(std::string(culling::CULL_PX_ENV), c.value);
        EXPECT_EQ(CullSettings::from_env(), (CullSettings{c.min_px, true}));
    }
}

// The comparison is by text, not by meaning: "00", "false" and " 0" all leave the test on, and so
// does an empty value.
TEST(NativeCulling, OnlyTheExactTextZeroTurnsTheFrustumTestOff) {
    struct Case {
        std::optional<std::string> value;
        bool frustum;
    };
    const std::vector<Case> cases = {{std::nullopt, true}, {"0", false}, {"false", true},
                                     {"00", true},         {"1", true},  {"", true},
                                     {" 0", true},         {"off", true}};
    // With the threshold unset, min_px is 0 in each expected result and only the frustum flag
    // varies.
    ScopedEnv px(std::string(culling::CULL_PX_ENV), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        ScopedEnv frustum(std::string(culling::CULL_FRUSTUM_ENV), c.value);
        EXPECT_EQ(CullSettings::from_env(), (CullSettings{0.0f, c.frustum}));
    }
}

// Whole numbers print without a decimal part, 64 rather than 64.0. The log line checked further
// down contains this same text, so a change of format shows up there too. The last row also fixes
// the defaults: no threshold, frustum test on.
TEST(NativeCulling, TheDebugTextIsTheRecordForm) {
    EXPECT_EQ(culling::debug_text({2.5f, true}), "CullSettings { min_px: 2.5, frustum: true }");
    EXPECT_EQ(culling::debug_text({64.0f, false}), "CullSettings { min_px: 64, frustum: false }");
    EXPECT_EQ(culling::debug_text({}), "CullSettings { min_px: 0, frustum: true }");
}

// The run-time range is 0 to 64. Positive infinity clamps to 64 here, whereas the environment's
// "inf" is refused and gives 0. NaN needs its own row because comparisons with it are false, so a
// clamp built from comparisons alone would pass it through.
TEST(NativeCulling, ARunTimeChangeClampsThePixelThreshold) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, float>> cases = {
        {-3.0f, 0.0f},  {0.0f, 0.0f},   {2.5f, 2.5f},
        {64.0f, 64.0f}, {64.5f, 64.0f}, {1e9f, 64.0f},
        {inf, 64.0f},   {-inf, 0.0f},   {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (auto [given, stored] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(culling::clamp_min_px(given), stored);
    }
}

// The renderer thread as the Cull command meets it: the commands arriving in the inbox.
class CullInbox : public ::testing::Test {
protected:
    // The fixture keeps the receiving end, so the test plays the renderer thread and sees just
    // what a command sends. The sender has to be installed before a call is made, and the shell's
    // handler passes each invocation to the dispatcher that holds the culling commands.
    void SetUp() override {
        api::testing::reset();
        auto [tx, rx] = runtime::channel<RenderCommand>();
        api::set_render_tx(std::move(tx));
        rx_ = std::move(rx);
        culling::register_commands(dispatcher_);
        shell_.app().set_ipc_handler(
            [this](ipc::Invocation&& inv) { return dispatcher_.handle(std::move(inv)); });
    }
    // The sender is registered through a free function and not owned by the fixture, so it is
    // cleared here as well as in SetUp.
    void TearDown() override { api::testing::reset(); }

    // Takes one command without waiting. An empty inbox gives nullopt; a command of another kind
    // gives nullopt too, but also fails the test, so the two cannot be confused.
    std::optional<native_renderer::CullSettings> next_cull() {
        auto next = rx_.try_recv();
        if (!next) return std::nullopt;
        auto* cull = std::get_if<native_renderer::command::Cull>(&*next);
        EXPECT_TRUE(cull) << "another command than Cull";
        return cull ? std::optional(cull->settings) : std::nullopt;
    }

    // The reply as one text: the error, or "ok " and the JSON reply.
    std::string call(const std::string& args) {
        auto c = shell_.invoke_as(ipc::Caller{"main", "main", "quovix", true}, "native_spike_cull",
                                  ipc::JsonText{args});
        // The reply may come later than the call, so the shell runs until it is marked answered;
        // the reply is read only after that.
        EXPECT_TRUE(shell_.run_until([&] { return c->answered; }));
        if (c->reply.kind != ipc::Reply::Kind::error) return "ok " + c->reply.text;
        // Parsing without exceptions: an error that is a JSON string is returned unquoted, and one
        // that is not JSON, or not a string, is returned as it came.
        auto j = nlohmann::json::parse(c->reply.text, nullptr, false);
        return j.is_string() ? j.get<std::string>() : c->reply.text;
    }

    shell::TestShell shell_;
    ipc::Dispatcher dispatcher_;
    // Stands for the renderer's end of the channel. Assigning an empty receiver drops it, which
    // senders see as a stopped renderer.
    runtime::Receiver<RenderCommand> rx_;
};

// Follows one change along its whole way: the IPC call clamps 1e9 to 64 and sends it, the
// receiving side replaces and logs the settings, and the dispatcher stores them in the renderer's
// fields.
TEST_F(CullInbox, TheCommandStoresAndLogsTheClampedThreshold) {
    saves_test::ScratchDir logs;
    ASSERT_TRUE(logging::install(logs.path()));

    EXPECT_EQ(call(R"({"minPx":1e9,"frustum":false})"), "ok null");
    auto sent = next_cull();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->min_px, 64.0f);
    EXPECT_FALSE(sent->frustum);

    // The renderer thread's handling: the settings replaced whole, the change logged.
    native_renderer::CullSettings stored{2.5f, true};
    // Both fields differ between the old and the new settings, so a replacement that missed one of
    // them would fail the comparison.
    culling::replace_settings(stored, *sent);
    EXPECT_EQ(stored, (native_renderer::CullSettings{64.0f, false}));
    // Flushed first so that the line is in the file when it is read; the text is read before the
    // log is uninstalled.
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    logging::uninstall();
    EXPECT_NE(log.find("native cull CullSettings { min_px: 64, frustum: false }"),
              std::string::npos)
        << log;

    // And the dispatcher stores what arrives.
    dispatch_test::DispatchRenderer renderer;
    native_renderer::dispatch::handle_command(renderer, native_renderer::command::Cull{*sent});
    EXPECT_EQ(renderer.fields_.cull.min_px, 64.0f);
    EXPECT_FALSE(renderer.fields_.cull.frustum);
}

// Four refused calls come first: two with a key missing, two with a value of the wrong JSON type.
// A number in quotes is not converted, nor is 1 taken as true.
TEST_F(CullInbox, ArgumentsAreRequiredAndCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(call(R"({"frustum":true})"), "command native_spike_cull missing required key minPx");
    EXPECT_EQ(call(R"({"minPx":2})"), "command native_spike_cull missing required key frustum");
    // rfind with position 0 matches only at the start, so a result other than 0 means the reply is
    // an error.
    EXPECT_NE(call(R"({"minPx":"2","frustum":true})").rfind("ok", 0), 0u);
    EXPECT_NE(call(R"({"minPx":2,"frustum":1})").rfind("ok", 0), 0u);
    // One look suffices for all four calls: had any of them sent a command, it would still be
    // waiting here.
    EXPECT_FALSE(next_cull());

    // Out of range is not an error: -3 is accepted and arrives as 0.
    EXPECT_EQ(call(R"({"minPx":-3,"frustum":true})"), "ok null");
    EXPECT_EQ(next_cull(), (native_renderer::CullSettings{0.0f, true}));
    EXPECT_EQ(call(R"({"minPx":2.5,"frustum":true})"), "ok null");
    EXPECT_EQ(next_cull(), (native_renderer::CullSettings{2.5f, true}));
}

// Two failures with different texts: a sender whose receiver is gone reports "stopped", and no
// sender at all reports "not running".
TEST_F(CullInbox, WithoutARendererTheChangeFailsWithTheInboxText) {
    rx_ = {}; // the renderer thread has gone
    EXPECT_EQ(call(R"({"minPx":4,"frustum":true})"), "native renderer renderer stopped");
    api::set_render_tx(std::nullopt);
    EXPECT_EQ(call(R"({"minPx":4,"frustum":true})"), "native renderer renderer is not running");
    // The direct call takes the frustum flag first and returns the same error that the IPC reply
    // carries.
    EXPECT_EQ(culling::cull(true, 4.0f).error(), "native renderer renderer is not running");
}

// Three kinds of rule: FAR_LOD_ENV turns the level off only with "0", D29_TEST_ENV only with "1",
// and the other three by being set at all, even to "0" or to an empty value.
TEST(NativeCulling, TheFarLevelSwitchHoldsForItsExactValuesAndAnyPresence) {
    struct Case {
        std::string_view name;
        std::optional<std::string> value;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, true},
        {culling::FAR_LOD_ENV, "0", false},
        {culling::FAR_LOD_ENV, "off", true},
        {culling::FAR_LOD_ENV, "false", true},
        {culling::D29_TEST_ENV, "1", false},
        {culling::D29_TEST_ENV, "0", true},
        {culling::D29_TEST_ENV, "true", true},
        {culling::D22_RELOAD_TEST_ENV, "0", false},
        {culling::D22_STABLE_BATCHES_ENV, "", false},
        {culling::D27_LEGACY_CHUNKS_ENV, "no", false},
        {culling::D27_LEGACY_CHUNKS_ENV, "0", false},
    };
    const std::string_view all[] = {culling::FAR_LOD_ENV, culling::D29_TEST_ENV,
                                    culling::D22_RELOAD_TEST_ENV, culling::D22_STABLE_BATCHES_ENV,
                                    culling::D27_LEGACY_CHUNKS_ENV};
    // All five are unset for the length of the test, so that each row's answer depends on its own
    // variable alone.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    for (auto name : all)
        cleared.push_back(std::make_unique<ScopedEnv>(std::string(name), std::nullopt));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("<unset>"));
        // Stays empty for the row without a name, which checks the default with nothing set.
        std::optional<ScopedEnv> set;
        if (!c.name.empty()) set.emplace(std::string(c.name), c.value);
        EXPECT_EQ(packing::far_lod_from_env(), c.enabled);
    }
}

TEST(NativeCulling, TheFarLevelSwitchIsFixedAtItsFirstReading) {
    // The value may already have been read earlier in this process, so the test accepts either
    // answer and checks only that it stays.
    const bool first = packing::far_lod_enabled();
    // Turn the environment's answer the other way round.
    std::vector<std::unique_ptr<ScopedEnv>> flipped;
    // One variable is enough to turn the level off, but turning it on requires all five to be
    // unset, as any of them may be what holds it off.
    if (first) {
        flipped.push_back(std::make_unique<ScopedEnv>(std::string(culling::FAR_LOD_ENV), "0"));
    } else {
        for (auto name : {culling::FAR_LOD_ENV, culling::D29_TEST_ENV, culling::D22_RELOAD_TEST_ENV,
                          culling::D22_STABLE_BATCHES_ENV, culling::D27_LEGACY_CHUNKS_ENV})
            flipped.push_back(std::make_unique<ScopedEnv>(std::string(name), std::nullopt));
    }
    // Shows that the fresh reading really has changed; without this the next check could pass with
    // nothing cached.
    ASSERT_NE(packing::far_lod_from_env(), first);
    EXPECT_EQ(packing::far_lod_enabled(), first);
}

} // namespace
} // namespace quovix::culling_test
