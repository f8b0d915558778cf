// The GPU layer's window surface on the stand-in X11 window: under Xvfb (the CTest entry
// quovix_gpu_surface runs these under xvfb-run), skipped without a display or a Vulkan driver.
#include "../support/gpu_support.hpp"

#include "system/gpu/readback.hpp"
#include "system/platform/surface.hpp"

#include <algorithm>

namespace quovix::gpu {
namespace {

// The order of setup is fixed: the surface needs the instance, and the device is opened with the
// surface in hand. Three frames are then drawn by clearing alone, the first is read back, and at
// the end a size that the window does not have is requested.
TEST(GpuSurface, PresentsFramesInTheFirstSrgbFormatOfTheWindow) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!std::filesystem::exists(test::Lavapipe::ICD)) GTEST_SKIP() << "no lavapipe";
    auto window = platform::linux::StandInWindow::open(64, 48);
    ASSERT_TRUE(window.has_value()) << window.error();

    test::Lavapipe lp;
    test::Lavapipe::use_lavapipe();
    InstanceDesc desc;
    desc.validation = validation_layer_available();
    auto messages = lp.messages;
    // The handler captures the pointer by value, so what it gathers lands in the same list that is
    // checked to be empty at the end.
    desc.on_debug_message = [messages](const DebugMessage& m) {
        if (m.severity >= DebugMessage::Severity::warning) messages->texts.push_back(m.text);
    };
    auto instance = Instance::create(desc);
    if (!instance) GTEST_SKIP() << instance.error();
    auto surface = platform::linux::create_surface(*instance, window->native());
    ASSERT_TRUE(surface.has_value()) << surface.error();
    const std::string why = lp.open_on(*instance, Feature::timestamp_query, &*surface);
    ASSERT_TRUE(why.empty()) << why;
    Device& device = lp.device;

    const SurfaceCapabilities caps = surface->capabilities(lp.adapter);
    const auto srgb = std::find_if(caps.formats.begin(), caps.formats.end(), is_srgb);
    ASSERT_NE(srgb, caps.formats.end());
    EXPECT_TRUE(caps.usages.has(TextureUsage::render_attachment | TextureUsage::copy_src));
    ASSERT_FALSE(caps.alpha_modes.empty());

    SurfaceConfiguration config;
    // Presenting needs render_attachment alone; copy_src is added because frame 0 is copied out by
    // read_texture.
    config.usage = TextureUsage::render_attachment | TextureUsage::copy_src;
    config.format = *srgb;
    config.width = 64;
    config.height = 48;
    config.present_mode = PresentMode::auto_vsync;
    config.alpha_mode = caps.alpha_modes.front();
    surface->configure(device, config);
    ASSERT_TRUE(surface->configuration().has_value());

    for (int frame = 0; frame < 3; ++frame) {
        const SurfaceTexture current = surface->get_current_texture();
        ASSERT_TRUE(current.status == SurfaceStatus::success ||
                    current.status == SurfaceStatus::suboptimal)
            << current.message;
        const TextureView view = device.create_view(current.texture, {.label = "frame view"});
        CommandEncoder e = device.create_command_encoder({"frame"});
        RenderPassDesc pass;
        pass.label = "native renderer pass";
        pass.color_attachments = {
            {view,
             {},
             LoadOp::clear,
             StoreOp::store,
             {0.006941255775099664, 0.007985828676399813, 0.010336017834127133, 1.0}}};
        e.begin_render_pass(pass).end();
        device.queue().submit(e.finish());
        // The readback comes before present(), while the texture still belongs to this frame. One
        // frame is enough to check the colour; the other two exercise the acquire and present
        // cycle.
        if (frame == 0) {
            const auto image = read_texture(device, current.texture);
            ASSERT_TRUE(image.has_value()) << image.error();
            // The bytes are compared as red, green, blue, alpha, even where the window's format is
            // BGRA. Linear 0.00694 is stored as 20 by the sRGB encoding; a format without it would
            // give 2.
            EXPECT_EQ(image->rgba8(5, 5), (std::array<std::uint8_t, 4>{20, 22, 26, 255}));
        }
        surface->present();
        // A new view is made for each frame's texture, so each is released before the next
        // acquire.
        device.destroy(view);
    }

    // The size follows the window: X11 surfaces take only the window's own extent.
    config.width = 32;
    config.height = 24;
    surface->configure(device, config);
    // configuration() reports the extent in force and not the one passed in: 32 was asked for, 64
    // stays.
    EXPECT_EQ(surface->configuration()->width, 64u);
    const SurfaceTexture resized = surface->get_current_texture();
    ASSERT_TRUE(resized.texture);
    EXPECT_EQ(device.describe(resized.texture)->size, (Extent3d{64, 48, 1}));
    surface->present(); // never drawn: presented as it is

    // Waiting for the submitted work first lets late messages arrive before the list is checked.
    device.poll(true);
    std::string all;
    for (const auto& m : lp.messages->texts) all += m + "\n";
    EXPECT_TRUE(lp.messages->texts.empty()) << all;
    EXPECT_TRUE(lp.sink.uncaptured.empty());
}

} // namespace
} // namespace quovix::gpu
