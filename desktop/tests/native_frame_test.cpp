// The stand-in renderer on the recording GPU fake: the surface it configures, the clear pass in
// the theme's colour, the start marker cleared at the first presented frame, layouts without
// area, and a lost device reaching DEVICE_LOST.
#include "gpu/commands.hpp"
#include "gpu/fake.hpp"
#include "gpu/testing.hpp"
#include "lib/eula.hpp"
#include "lib/seams/native_frame.hpp"
#include "lib/seams/record.hpp"
#include "native_renderer/crash_guard.hpp"
#include "native_renderer/device.hpp"
#include "native_renderer/thread.hpp"
#include "saves_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quovix::native_frame_test {
namespace {

namespace fs = std::filesystem;
namespace nr = native_renderer;
using seams::native_frame::DARK_CLEAR;
using seams::native_frame::LIGHT_CLEAR;

// The top, bottom, advice, left and right strips stay fixed, so width and height are the values a
// test varies.
nr::layout::Layout window_layout(std::uint32_t width, std::uint32_t height) {
    nr::layout::Layout l;
    l.width = width;
    l.height = height;
    l.top = 48;
    l.bottom = 32;
    l.advice = 44;
    l.left = 44;
    // The two side strips take 44 + 44 = 88, so a 1400 wide window leaves 1312. The subtraction is
    // unsigned: without the guard a width of 80 would wrap to a huge viewport instead of giving 0.
    l.viewport_width = width > 88 ? width - 88 : 0;
    l.right = 44;
    return l;
}

// The clear colours of the render passes the renderer submitted, in order.
std::vector<gpu::Color> clear_passes(const gpu::fake::Journal& journal) {
    std::vector<gpu::Color> out;
    for (const auto& submission : journal.submissions)
        for (const auto& buffer : submission)
            for (const auto& command : buffer.commands)
                if (const auto* pass = std::get_if<gpu::cmd::BeginRenderPass>(&command)) {
                    // The function returns a value, so the fatal ASSERT macros cannot be used in
                    // it. The EXPECT checks record a failure and the walk goes on, which is why an
                    // empty attachment list is skipped before front() reads it.
                    EXPECT_EQ(pass->desc.label, seams::native_frame::PASS_LABEL);
                    EXPECT_EQ(pass->desc.color_attachments.size(), 1u);
                    if (pass->desc.color_attachments.empty()) continue;
                    const auto& a = pass->desc.color_attachments.front();
                    EXPECT_EQ(a.load_op, gpu::LoadOp::clear);
                    EXPECT_EQ(a.store_op, gpu::StoreOp::store);
                    out.push_back(a.clear_value);
                }
    return out;
}

class NativeFrameStandIn : public ::testing::Test {
protected:
    // The flag store, the blocked backends, the two counters and the seam record live outside the
    // fixture, so whatever ran earlier in the process could show through. Resetting them here lets
    // a test compare against exact values such as one presented frame. The config directory has to
    // exist before the flag store is opened on it.
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        fs::create_directories(config());
        eula::testing::reset_flag_store();
        eula::init_flag_store(config());
        nr::device::testing::reset_blocked_backends();
        nr::DEVICE_LOST = false;
        nr::PRESENTED_FRAMES = 0;
        seams::reset();
    }
    void TearDown() override {
        nr::device::testing::reset_blocked_backends();
        eula::testing::reset_flag_store();
        // ALostDeviceRaisesTheLossFlag leaves this raised, and tests outside this fixture do not
        // run its SetUp.
        nr::DEVICE_LOST = false;
    }

    fs::path config() const { return scratch_.path() / "config"; }
    fs::path marker() const { return config() / nr::device::START_FILE; }

    // Goes through the real create call, with the instance swapped for the recording fake and a
    // window that carries a size but no source or surface maker. On failure it reports the error
    // text and returns null, so callers assert on the pointer before using it.
    std::unique_ptr<nr::RendererOps> open(const nr::layout::Layout& layout) {
        nr::device::OpenOptions options;
        options.create_instance =
            [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
            return gpu::fake::create_instance();
        };
        platform::linux::NativeWindow window{
            .source = {}, .width = layout.width, .height = layout.height, .make_surface = {}};
        auto made = seams::native_frame::create(window, layout, nullptr, options);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        if (!made) return nullptr;
        return std::move(*made);
    }
    // The journal comes back by reference and keeps recording, so a test may fetch it once and
    // read the new counts after each render or resize.
    static const gpu::fake::Journal& journal(const nr::RendererOps& renderer) {
        const gpu::Device* device = seams::native_frame::testing::device_of(renderer);
        EXPECT_NE(device, nullptr);
        const gpu::fake::Journal* j = gpu::fake::journal(*device);
        EXPECT_NE(j, nullptr);
        return *j;
    }

    saves_test::ScratchDir scratch_;
};

TEST_F(NativeFrameStandIn, PresentsTheDarkClearColourOverTheWholeSurface) {
    auto renderer = open(window_layout(1400, 900));
    ASSERT_TRUE(renderer);
    // SetUp cleared the seam record, so the count covers this one open.
    EXPECT_EQ(seams::count("native_frame::create"), 1u);
    const auto& j = journal(*renderer);
    ASSERT_EQ(j.surface_configurations.size(), 1u);
    const gpu::SurfaceConfiguration& c = j.surface_configurations.front();
    EXPECT_EQ(c.width, 1400u);
    EXPECT_EQ(c.height, 900u);
    EXPECT_EQ(c.format, gpu::TextureFormat::bgra8_unorm_srgb) << "linear colours need sRGB";
    EXPECT_TRUE(fs::exists(marker())) << "the open leaves its start marker";

    ASSERT_TRUE(renderer->render());
    EXPECT_EQ(j.presents, 1u);
    EXPECT_EQ(nr::PRESENTED_FRAMES.load(), 1u);
    EXPECT_EQ(clear_passes(j), std::vector<gpu::Color>{DARK_CLEAR});
    EXPECT_FALSE(fs::exists(marker())) << "cleared at the first presented frame";
}

TEST_F(NativeFrameStandIn, TheThemeFlagPicksTheClearColour) {
    auto renderer = open(window_layout(1400, 900));
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->render());
    // The theme is read per frame: changing the field between two renders is enough, with no
    // reopening or resizing, and the journal then holds one dark and one light clear in that
    // order.
    renderer->fields().dark_theme = false;
    ASSERT_TRUE(renderer->render());
    // The session carries the theme to a renderer built after a device loss.
    EXPECT_FALSE(renderer->export_session().dark_theme);
    EXPECT_EQ(clear_passes(journal(*renderer)), (std::vector<gpu::Color>{DARK_CLEAR, LIGHT_CLEAR}));
}

TEST_F(NativeFrameStandIn, ALayoutWithoutAreaDrawsNothingAndKeepsTheSurface) {
    auto renderer = open(window_layout(1400, 900));
    ASSERT_TRUE(renderer);
    const auto& j = journal(*renderer);
    // A height of 0 must not reach the surface, so the configuration count stays at the 1 made by
    // the open.
    renderer->resize(window_layout(1400, 0)); // minimised
    EXPECT_EQ(j.surface_configurations.size(), 1u);
    // Rendering without area is a success that presents nothing, so a true result does not mean
    // that a frame was shown.
    ASSERT_TRUE(renderer->render());
    EXPECT_EQ(j.presents, 0u);
    EXPECT_EQ(nr::PRESENTED_FRAMES.load(), 0u);
    renderer->resize(window_layout(1000, 600));
    ASSERT_EQ(j.surface_configurations.size(), 2u);
    EXPECT_EQ(j.surface_configurations.back().width, 1000u);
    EXPECT_EQ(j.surface_configurations.back().height, 600u);
    EXPECT_EQ(renderer->layout().height, 600u);
    ASSERT_TRUE(renderer->render());
    EXPECT_EQ(j.presents, 1u);
}

TEST_F(NativeFrameStandIn, ALostDeviceRaisesTheLossFlag) {
    auto renderer = open(window_layout(1400, 900));
    ASSERT_TRUE(renderer);
    const gpu::Device* device = seams::native_frame::testing::device_of(*renderer);
    ASSERT_NE(device, nullptr);
    // The fault goes in after a successful open, so the loss is met by a running renderer and not
    // by create.
    gpu::testing::inject_fault(*device, gpu::testing::Fault::device_lost);
    (void)renderer->render(); // the submission meets the lost device
    // The flag is read after both the render and the poll, so the test does not depend on which of
    // the two notices the loss.
    renderer->poll_device();
    EXPECT_TRUE(nr::DEVICE_LOST.load());
}

TEST_F(NativeFrameStandIn, AFailedOpenIsTheDeviceOpeningsError) {
    nr::device::OpenOptions options;
    options.create_instance =
        [](const gpu::InstanceDesc&) -> std::expected<gpu::Instance, std::string> {
        return gpu::fake::create_instance({.no_adapter = "no adapter here"});
    };
    platform::linux::NativeWindow window{
        .source = {}, .width = 800, .height = 600, .make_surface = {}};
    auto made = seams::native_frame::create(window, window_layout(800, 600), nullptr, options);
    // This has to be fatal, because reading error() from an expected that holds a value is
    // undefined.
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("no adapter here"), std::string::npos) << made.error();
    // The message must start with the shared prefix and still carry the adapter's own reason
    // somewhere after it.
    EXPECT_TRUE(made.error().starts_with(nr::device::NO_USABLE_BACKEND_PREFIX)) << made.error();
}

} // namespace
} // namespace quovix::native_frame_test
