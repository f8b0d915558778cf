// The frame's GPU pass profile on lavapipe, offscreen: with profiling on, 122 frames of a box
// drawn by the program's renderer read their pass timestamps back a frame later and log the
// 120-frame averages, with real (non-zero) times for the passes that ran and the validation
// layer silent.
#include "../support/saves_support.hpp"
#include "../support/fake_renderer.hpp"

#include "app/eula/eula.hpp"
#include "base/logging/logging.hpp"
#include "viewer/native_renderer/scene/batch_intake.hpp"
#include "viewer/native_renderer/device/crash_guard.hpp"
#include "viewer/native_renderer/scene/entities.hpp"
#include "viewer/native_renderer/profiling/profile.hpp"
#include "viewer/native_renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quovix::native_renderer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t MODEL = 7302;

// The milliseconds after "name=" on the line, or a negative value when it is not there.
double value_after(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1.0;
    return std::strtod(line.c_str() + at + name.size() + 2, nullptr);
}

TEST(NativeFrameProfileGui, ProfiledFramesOnLavapipeLogTheGpuPassProfile) {
    saves_test::ScratchDir scratch;
    fs::create_directories(scratch.path() / "config");
    eula::testing::reset_flag_store();
    eula::init_flag_store(scratch.path() / "config");
    device::testing::reset_blocked_backends();
    profile::testing::reset();
    profile::testing::override_profiling(true);
    struct Restore {
        ~Restore() {
            profile::testing::override_profiling(std::nullopt);
            profile::testing::reset();
            logging::uninstall();
            entities::shared_entity_index()->write()->release_model(MODEL);
            eula::testing::reset_flag_store();
        }
    } restore;

    auto messages = std::make_shared<std::vector<std::string>>();
    CreateOptions options;
    options.config.dark_theme = true;
    options.config.unlit = true;
    auto made = test_support::open_lavapipe_renderer(test_support::window_layout(320, 240),
                                                     std::move(options), messages);
    if (!made) GTEST_SKIP() << made.error();
    std::unique_ptr<NativeRenderer> r = std::move(*made);
    ASSERT_TRUE(logging::install(scratch.path() / "logs"));

    batch_intake::SceneBatch batch;
    batch.model = MODEL;
    batch_intake::append_box(batch, {-1, -1, -1}, {1, 1, 1}, {200, 60, 40, 255},
                             entities::shared_entity_index()->write()->assign_in(MODEL, 1));
    r->add_batch(batch_intake::upload(r->device(), batch), batch.slots);

    // Each frame's results are read by a later one; waiting for the GPU after each frame makes
    // that the next, so 122 frames read at least 120.
    for (std::uint32_t i = 0; i < profile::PROFILE_FRAMES + 2; ++i) {
        ASSERT_TRUE(r->render());
        r->device().poll(true);
    }
    ASSERT_NE(r->gpu_pass_profiler(), nullptr) << "lavapipe offers timestamp queries";
    logging::flush();
    const std::string log = saves_test::read_file(logging::file());
    const auto at = log.find("native gpu profile (ms/frame over 120): total=");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    std::printf("%s\n", line.c_str());
    // The occluder and main passes ran every frame and took time; no translucent surface, so
    // the transparency passes stayed 0, and the filter passes take no timestamps.
    EXPECT_GT(value_after(line, "total"), 0.0) << line;
    EXPECT_GT(value_after(line, "main"), 0.0) << line;
    EXPECT_GE(value_after(line, "hiz"), 0.0) << line;
    for (const char* idle : {"ao_blur", "oit_depth", "oit_accum", "oit_comp"})
        EXPECT_EQ(value_after(line, idle), 0.0) << idle << ": " << line;
    EXPECT_NE(log.find("native frame profile (ms/frame over 120): total="), std::string::npos);
    EXPECT_TRUE(messages->empty()) << messages->front();
}

} // namespace
} // namespace quovix::native_renderer
