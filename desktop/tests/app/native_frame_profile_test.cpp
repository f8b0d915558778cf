// The frame's own measurements on the recording fake: the phases a profiled frame records and
// their order, nothing kept or made without profiling, the GPU pass timestamps of the occluder
// and main passes with their resolve and readback, the 120-frame GPU line, the slow-frame line,
// the frame cost of every presented frame for the recovery, and the camera input instant the
// frame metrics take once; a frame in flight keeps its input and its targets.
#include "system/gpu/commands.hpp"
#include "system/gpu/fake.hpp"
#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/layout.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/scene/fitting.hpp"
#include "../support/saves_support.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;
namespace cmd = ::quovix::gpu::cmd;
using namespace std::chrono_literals;
using test_support::window_layout;

constexpr std::uint32_t MODEL = 7301;

template <class T>
std::vector<T> all_of(const std::vector<cmd::Command>& commands) {
    std::vector<T> out;
    for (const auto& c : commands)
        if (const auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
}

std::vector<cmd::Command> last_submission(const gpu::fake::Journal& journal) {
    std::vector<cmd::Command> out;
    if (journal.submissions.empty()) return out;
    for (const auto& buffer : journal.submissions.back())
        out.insert(out.end(), buffer.commands.begin(), buffer.commands.end());
    return out;
}

std::optional<cmd::BeginRenderPass> pass_named(const std::vector<cmd::Command>& commands,
                                               std::string_view label) {
    for (const auto& p : all_of<cmd::BeginRenderPass>(commands))
        if (p.desc.label == label) return p;
    return std::nullopt;
}

class FrameProfileInTheFrame : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "config");
        eula::testing::reset_flag_store();
        eula::init_flag_store(scratch_.path() / "config");
        device::testing::reset_blocked_backends();
        profile::testing::reset();
        (void)profile::take_recent_frame_cost_ms();
    }
    void TearDown() override {
        renderer_.reset();
        if (model_added_) entities::shared_entity_index()->write()->release_model(MODEL);
        profile::testing::override_profiling(std::nullopt);
        profile::testing::reset();
        (void)profile::take_recent_frame_cost_ms();
        if (logging::installed()) logging::uninstall();
        device::testing::reset_blocked_backends();
        eula::testing::reset_flag_store();
    }

    // The renderer on the fake, on a clock that moves `step_` at every reading.
    NativeRenderer* open(bool profiling, gpu::fake::Options fake = {},
                         layout::Layout l = window_layout(300, 200)) {
        profile::testing::override_profiling(profiling);
        CreateOptions options;
        options.config.dark_theme = true;
        options.config.unlit = true;
        options.clock = [this] { return at_ += step_; };
        auto made = test_support::open_fake_renderer(l, std::move(options), fake);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        renderer_ = std::move(*made);
        return renderer_.get();
    }
    // One box, so that the frame has draw items and an occluder pass.
    void add_box() {
        model_added_ = true;
        batch_intake::SceneBatch batch;
        batch.model = MODEL;
        batch_intake::append_box(batch, {0, 0, 0}, {1, 1, 1}, {255, 0, 0, 255}, 0);
        renderer_->add_batch(batch_intake::upload(renderer_->device(), batch), batch.slots);
    }
    const gpu::fake::Journal& journal() const { return *gpu::fake::journal(renderer_->device()); }
    std::string log_text() {
        logging::flush();
        return saves_test::read_file(logging::file());
    }

    saves_test::ScratchDir scratch_;
    saves_test::ScratchDir logs_;
    std::unique_ptr<NativeRenderer> renderer_;
    bool model_added_ = false;
    std::chrono::steady_clock::time_point at_{};
    std::chrono::steady_clock::duration step_ = 1ms;
};

TEST_F(FrameProfileInTheFrame, AProfiledFrameRecordsItsPhasesInTheFrameOrder) {
    NativeRenderer* r = open(true);
    ASSERT_NE(r, nullptr);
    add_box();
    ASSERT_TRUE(r->render());
    ASSERT_TRUE(r->last_frame_profile());
    std::vector<std::string_view> frame, residency;
    bool residency_in_place = true;
    for (const auto& [name, took] : r->last_frame_profile()->phases()) {
        if (name.starts_with("res_")) {
            residency.push_back(name);
            // The residency pass marks its own steps between "pre_residency" and "cull".
            residency_in_place =
                residency_in_place && !frame.empty() && frame.back() == "pre_residency";
        } else {
            frame.push_back(name);
        }
        EXPECT_GT(took, 0ms) << name << ": every mark reads the clock once more";
    }
    // Nothing translucent was accumulated: no "oit" phase.
    EXPECT_EQ(frame, (std::vector<std::string_view>{
                         "setup", "walk", "hover", "overlay", "entity_state", "acquire",
                         "pre_residency", "cull", "draw_items", "hiz", "visibility", "shadows",
                         "main_pass", "ui", "submit", "capture", "present", "after"}));
    EXPECT_FALSE(residency.empty());
    EXPECT_TRUE(residency_in_place);
}

TEST_F(FrameProfileInTheFrame, WithoutProfilingTheFrameKeepsNoProfileAndMakesNoTimestamps) {
    NativeRenderer* r = open(false);
    ASSERT_NE(r, nullptr);
    add_box();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->last_frame_profile());
    EXPECT_TRUE(journal().query_sets.empty());
    EXPECT_FALSE(journal().buffer(profile::GPU_STAGING_LABEL));
    const auto commands = last_submission(journal());
    for (const auto& p : all_of<cmd::BeginRenderPass>(commands))
        EXPECT_FALSE(p.desc.timestamp_writes) << p.desc.label;
    EXPECT_TRUE(all_of<cmd::ResolveQuerySet>(commands).empty());
}

TEST_F(FrameProfileInTheFrame, WithoutTimestampQueriesTheFrameProfileStillRuns) {
    gpu::fake::Options fake;
    fake.features = gpu::Features(gpu::Feature::texture_adapter_specific_format_features);
    NativeRenderer* r = open(true, fake);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(logging::install(logs_.path()));
    add_box();
    for (std::uint32_t i = 0; i < profile::PROFILE_FRAMES + 2; ++i) ASSERT_TRUE(r->render());
    EXPECT_TRUE(journal().query_sets.empty());
    const std::string log = log_text();
    EXPECT_NE(log.find("native frame profile (ms/frame over 120): total="), std::string::npos)
        << log;
    EXPECT_EQ(log.find("native gpu profile"), std::string::npos) << log;
}

TEST_F(FrameProfileInTheFrame, TheTimedPassesWriteTheirQueriesUntilTheReadbackIsDue) {
    NativeRenderer* r = open(true);
    ASSERT_NE(r, nullptr);
    add_box();
    ASSERT_TRUE(r->render());
    ASSERT_EQ(journal().query_sets.size(), 1u);
    const gpu::QuerySet queries{journal().query_sets[0].id};
    auto commands = last_submission(journal());
    const auto occluders = pass_named(commands, "native same-frame occluder depth");
    const auto main = pass_named(commands, "native renderer pass");
    ASSERT_TRUE(occluders && main);
    EXPECT_EQ(
        occluders->desc.timestamp_writes,
        (gpu::PassTimestampWrites{.query_set = queries, .beginning_index = 0, .end_index = 1}));
    EXPECT_EQ(
        main->desc.timestamp_writes,
        (gpu::PassTimestampWrites{.query_set = queries, .beginning_index = 8, .end_index = 9}));
    // All 16 queries resolved and the 128 bytes copied to the staging buffer, after the passes.
    const auto resolves = all_of<cmd::ResolveQuerySet>(commands);
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].first_query, 0u);
    EXPECT_EQ(resolves[0].query_count, 16u);
    const auto* staging = journal().buffer(profile::GPU_STAGING_LABEL);
    ASSERT_NE(staging, nullptr);
    const auto copies = all_of<cmd::CopyBufferToBuffer>(commands);
    EXPECT_TRUE(std::ranges::any_of(copies, [&](const cmd::CopyBufferToBuffer& c) {
        return c.destination == gpu::Buffer{staging->id} && c.size == 128u;
    }));
    // The readback was asked for after the submission; the next frame reads it (the fake maps
    // at its poll) and so writes timestamps again.
    EXPECT_EQ(r->gpu_pass_profiler()->map_state(), profile::MapState::mapping);
    ASSERT_TRUE(r->render());
    commands = last_submission(journal());
    EXPECT_TRUE(pass_named(commands, "native renderer pass")->desc.timestamp_writes);
    EXPECT_EQ(r->gpu_pass_profiler()->times().frames, 1u);
}

TEST_F(FrameProfileInTheFrame, ThePassProfileIsLoggedEvery120ReadFrames) {
    NativeRenderer* r = open(true);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(logging::install(logs_.path()));
    add_box();
    // The first frame's results are read by the second: 121 frames read 120.
    for (std::uint32_t i = 0; i < profile::PROFILE_FRAMES; ++i) ASSERT_TRUE(r->render());
    EXPECT_EQ(log_text().find("native gpu profile"), std::string::npos);
    ASSERT_TRUE(r->render());
    const std::string log = log_text();
    EXPECT_NE(log.find("native gpu profile (ms/frame over 120): total=0.00 hiz=0.00 shadows=0.00 "
                       "ao=0.00 ao_blur=0.00 main=0.00 oit_depth=0.00 oit_accum=0.00 "
                       "oit_comp=0.00"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("native frame profile (ms/frame over 120): total="), std::string::npos);
}

TEST_F(FrameProfileInTheFrame, ASlowFrameIsLoggedWithItsPhasesInTheFrameOrder) {
    // At 10 ms a clock reading every frame passes the default 100 ms.
    step_ = 10ms;
    NativeRenderer* r = open(true);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(logging::install(logs_.path()));
    ASSERT_TRUE(r->render());
    const std::string log = log_text();
    const auto at = log.find("native slow frame: ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // The total with one decimal, then every phase of at least 1 ms in the frame's order; the
    // walk reads the clock once, so it took one step exactly.
    EXPECT_TRUE(std::regex_search(
        line, std::regex(R"(^native slow frame: \d+\.\d ms setup=\d+\.\d walk=10\.0 hover=)")))
        << line;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"( present=\d+\.\d after=\d+\.\d$)"))) << line;
}

TEST_F(FrameProfileInTheFrame, EveryPresentedFrameRecordsItsCostForTheRecovery) {
    NativeRenderer* r = open(false);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->render());
    ASSERT_TRUE(r->render());
    // Two costs are too few for a median, and reading empties the ring.
    EXPECT_FALSE(profile::take_recent_frame_cost_ms());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r->render());
    const auto cost = profile::take_recent_frame_cost_ms();
    ASSERT_TRUE(cost);
    // The clock moves 1 ms a reading, and a frame reads it more than once.
    EXPECT_GE(*cost, 2.0f);
    EXPECT_FALSE(profile::take_recent_frame_cost_ms());
}

TEST_F(FrameProfileInTheFrame, AFrameWithNowhereToDrawRecordsNoCost) {
    layout::Layout minimised = window_layout(300, 200);
    NativeRenderer* r = open(true, {}, minimised);
    ASSERT_NE(r, nullptr);
    minimised.height = 0;
    r->resize(minimised);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(r->render());
    EXPECT_FALSE(profile::take_recent_frame_cost_ms());
    EXPECT_FALSE(r->last_frame_profile());
}

TEST_F(FrameProfileInTheFrame, TheCameraInputInstantIsTakenByOnePresentedFrame) {
    NativeRenderer* r = open(false);
    ASSERT_NE(r, nullptr);
    const auto at = NativeInput::Clock::time_point{} + 5s;
    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, 100, 100}});
    r->pointer_input(
        NativeInput{NativeInput::Motion{false, false, true, false, false, 120, 100, at}});
    ASSERT_EQ(r->last_camera_input(), at);
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->last_camera_input());
}

// A resize asked for while a frame is in flight leaves that frame's targets alone and waits for
// its present, without waiting for the GPU; the next frame is drawn at the latest size asked.
TEST_F(FrameProfileInTheFrame, AResizeWhileAFrameIsInFlightWaitsForItsPresent) {
    NativeRenderer* r = open(false, {}, window_layout(300, 200));
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->submit_frame());
    ASSERT_TRUE(r->frame_in_flight());
    const std::size_t configured = journal().surface_configurations.size();
    r->resize(window_layout(400, 250));
    EXPECT_TRUE(r->frame_in_flight()) << "not presented by the resize";
    EXPECT_EQ(journal().surface_configurations.size(), configured)
        << "the surface the frame draws into stays as it is";
    EXPECT_EQ(r->layout().width, 400u) << "the layout asked for is the one told";
    // A fit taken before the present frames the scene for the shape the next frame has.
    EXPECT_FLOAT_EQ(r->aspect_ratio(), fitting::aspect_ratio(window_layout(400, 250)));
    EXPECT_NE(r->aspect_ratio(), fitting::aspect_ratio(window_layout(300, 200)));
    ASSERT_TRUE(r->present_frame());
    ASSERT_GT(journal().surface_configurations.size(), configured) << "resized once presented";
    EXPECT_EQ(journal().surface_configurations.back().width, 400u);
    EXPECT_EQ(journal().surface_configurations.back().height, 250u);

    // Two panel changes in quick succession can both land during one flight: the frame after it
    // is drawn at the second layout, and the first is never configured.
    const std::size_t resized = journal().surface_configurations.size();
    ASSERT_TRUE(r->submit_frame());
    r->resize(window_layout(500, 300));
    r->resize(window_layout(360, 240));
    EXPECT_EQ(r->layout().width, 360u);
    ASSERT_TRUE(r->present_frame());
    ASSERT_EQ(journal().surface_configurations.size(), resized + 1);
    EXPECT_EQ(journal().surface_configurations.back().width, 360u);
    EXPECT_EQ(journal().surface_configurations.back().height, 240u);
    // Back to the size in use while a frame flies: nothing is rebuilt after its present.
    ASSERT_TRUE(r->submit_frame());
    r->resize(window_layout(300, 200));
    r->resize(window_layout(360, 240));
    ASSERT_TRUE(r->present_frame());
    EXPECT_EQ(journal().surface_configurations.size(), resized + 1);
    EXPECT_EQ(r->layout().width, 360u);
}

// Input handled while a frame is in flight is not in that frame: the next one takes it.
TEST_F(FrameProfileInTheFrame, InputWhileAFrameIsInFlightIsTakenByTheNextFrame) {
    NativeRenderer* r = open(false);
    ASSERT_NE(r, nullptr);
    r->pointer_input(NativeInput{NativeInput::Button{0, true, false, 100, 100}});
    const auto first = NativeInput::Clock::time_point{} + 5s;
    r->pointer_input(
        NativeInput{NativeInput::Motion{false, false, true, false, false, 120, 100, first}});
    ASSERT_TRUE(r->submit_frame());
    ASSERT_TRUE(r->frame_in_flight());
    EXPECT_FALSE(r->last_camera_input()) << "the submitted frame took the first move";
    const auto second = first + 1s;
    r->pointer_input(
        NativeInput{NativeInput::Motion{false, false, true, false, false, 140, 100, second}});
    ASSERT_TRUE(r->present_frame());
    EXPECT_FALSE(r->frame_in_flight());
    EXPECT_EQ(r->last_camera_input(), second) << "the move during the flight waits for its frame";
    ASSERT_TRUE(r->render());
    EXPECT_FALSE(r->last_camera_input());
}

} // namespace
} // namespace quovix::native_renderer
