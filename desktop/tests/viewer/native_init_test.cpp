// The renderer construction's decisions over the device: video memory, surface format, effect
// availability and sample count, the start pose's check, and the lines they log.
#include "system/gpu/fake.hpp"
#include "viewer/native_renderer/device/init.hpp"

#include <gtest/gtest.h>

namespace quovix::native_renderer::init {
namespace {

using gpu::TextureFormat;
// The shift yields a 32-bit value that is widened on initialisation, so products such as 16384 *
// MIB (16 GiB) are computed in 64 bits and do not wrap.
constexpr std::uint64_t MIB = 1u << 20;

TEST(NativeInit, VideoMemorySumsTheDeviceLocalHeapsAndPlansWithFourFifthsWithoutABudget) {
    // Three heaps with distinct figures show which ones count: the totals give 4096 + 256 = 4352,
    // the budgets 3000 + 100 = 3100 and the usages 200 + 10 = 210. The 16 GiB heap is not
    // device-local and adds nothing to any of them.
    const std::vector<gpu::MemoryHeap> budgeted = {
        {.size = 4096 * MIB, .budget = 3000 * MIB, .usage = 200 * MIB, .device_local = true},
        {.size = 256 * MIB, .budget = 100 * MIB, .usage = 10 * MIB, .device_local = true},
        {.size = 16384 * MIB, .budget = 9000 * MIB, .usage = 500 * MIB, .device_local = false}};
    const VideoMemory m = video_memory(budgeted);
    EXPECT_EQ(m.total, 4352 * MIB);
    EXPECT_EQ(m.budget, 3100 * MIB);
    EXPECT_EQ(m.in_use, 210 * MIB);
    EXPECT_EQ(video_memory_line(m),
              "native renderer VRAM: total 4352 MB, budget 3100 MB, in use 210 MB");

    // One 2 GiB heap that reports no budget, as lavapipe's: four fifths, nothing in use.
    const VideoMemory plain =
        video_memory({{.size = 2048 * MIB, .usage = 5 * MIB, .device_local = true}});
    // The division comes first, so the result is truncated to a multiple of four bytes: 2147483648
    // / 5 = 429496729, times 4 is 1717986916, which the line prints as 1638 MB. The 5 MiB of usage
    // is dropped as well, because a heap without a budget gives no usable figure for it.
    EXPECT_EQ(plain.budget, 2048 * MIB / 5 * 4);
    EXPECT_EQ(video_memory_line(plain),
              "native renderer VRAM: total 2048 MB, budget 1638 MB, in use 0 MB");

    EXPECT_EQ(video_memory_line(video_memory({})), std::nullopt) << "nothing to report";
}

TEST(NativeInit, TheSurfaceFormatIsTheFirstSrgbOneElseTheFirst) {
    // The order of the list decides between two sRGB formats: rgba8 comes before bgra8 here and
    // wins, although a non-sRGB format stands ahead of both.
    EXPECT_EQ(choose_surface_format({TextureFormat::bgra8_unorm, TextureFormat::rgba8_unorm_srgb,
                                     TextureFormat::bgra8_unorm_srgb}),
              TextureFormat::rgba8_unorm_srgb);
    EXPECT_EQ(choose_surface_format({TextureFormat::rgba8_unorm, TextureFormat::bgra8_unorm}),
              TextureFormat::rgba8_unorm);
    // An empty list is an error and not a default format. The ASSERT has to come before error(),
    // which may not be called on an expected that holds a value.
    auto none = choose_surface_format({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), NO_SURFACE_FORMAT);
}

struct SampleCase {
    const char* setting;
    std::uint32_t counts;  // the adapter's sample counts (bit n = 2^n)
    bool adapter_specific; // the device has the adapter's own per-format features
    std::uint32_t expected;
    const char* warning; // "" for none
};

class NativeInitSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(NativeInitSamples, TheSettingGivesTheCountTheDeviceCanDraw) {
    const SampleCase c = GetParam();
    gpu::fake::Options options;
    // Each bit's value equals the count it stands for, so 1 | 4 | 8 offers 1x, 4x and 8x.
    options.sample_counts = c.counts;
    gpu::Adapter adapter = gpu::fake::create_instance(options).request_adapter({}).value();
    // The device's features are passed apart from the adapter's, since a device can be created
    // without a feature that its adapter offers. The second row of the table relies on this: the
    // adapter lists 8x, yet the scene gets 4x.
    const gpu::Features device =
        c.adapter_specific ? gpu::Features(gpu::Feature::texture_adapter_specific_format_features)
                           : gpu::Features{};
    const auto available = effect_availability(adapter, device, TextureFormat::bgra8_unorm_srgb);
    const SampleCount s = scene_sample_count(c.setting, available, TextureFormat::bgra8_unorm_srgb);
    EXPECT_EQ(s.count, c.expected);
    EXPECT_EQ(s.warning.value_or(""), c.warning);
}

// A setting falls to the next lower count that can be drawn, and the warning names the count
// reached. 8x needs both its bit and the adapter-specific feature, while 4x needs just its bit, as
// the msaa4 row without the feature shows. With 1 | 4 and the feature, msaa8 gives 4; with 1 alone
// it gives 1. "off" asks for 1x and so has nothing to warn about, but fxaa ends at 1x with a
// warning.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeInitSamples,
    ::testing::Values(
        SampleCase{"msaa8", 1 | 4 | 8, true, 8, ""},
        SampleCase{"msaa8", 1 | 4 | 8, false, 4,
                   "native msaa8 is unavailable for Bgra8UnormSrgb; using 4x"},
        SampleCase{"msaa8", 1 | 4, true, 4,
                   "native msaa8 is unavailable for Bgra8UnormSrgb; using 4x"},
        SampleCase{"msaa8", 1, true, 1, "native msaa8 is unavailable for Bgra8UnormSrgb; using 1x"},
        SampleCase{"msaa4", 1 | 4, false, 4, ""},
        SampleCase{"msaa4", 1, true, 1, "native msaa4 is unavailable for Bgra8UnormSrgb; using 1x"},
        SampleCase{"off", 1 | 4 | 8, true, 1, ""}, SampleCase{"off", 1, false, 1, ""},
        SampleCase{"fxaa", 1 | 4 | 8, true, 1,
                   "native fxaa is unavailable for Bgra8UnormSrgb; using 1x"}));

TEST(NativeInit, SsaoIsWarnedAboutOnlyWhenAskedForAndMissing) {
    EffectAvailability a;
    EXPECT_EQ(ssao_warning(false, a), std::nullopt);
    // A default EffectAvailability has SSAO missing. The warning names Rgba32Float, not the
    // surface format, which is why the call takes no format.
    EXPECT_EQ(ssao_warning(true, a), "native SSAO is unavailable for Rgba32Float; using off");
    a.ssao = true;
    EXPECT_EQ(ssao_warning(true, a), std::nullopt);
}

TEST(NativeInit, TheFakeAdapterOffersEveryEffect) {
    gpu::Adapter adapter = gpu::fake::create_instance().request_adapter({}).value();
    // Passing the adapter's own features stands for a device created with everything on offer, so
    // the feature behind adapter_specific is present too.
    const auto a =
        effect_availability(adapter, adapter.features(), TextureFormat::bgra8_unorm_srgb);
    EXPECT_TRUE(a.ssao);
    EXPECT_TRUE(a.oit);
    EXPECT_TRUE(a.color_x8 && a.depth_x8 && a.adapter_specific);
    EXPECT_EQ(gpu_line(adapter.info()), "native renderer GPU: Quovix fake adapter (Vulkan, CPU)");
}

// A valid pose apart from the requested size, so that each test can spoil one field and know which
// check answered.
CameraPoseV1 pose(std::uint32_t w, std::uint32_t h) {
    CameraPoseV1 p;
    p.eye = {10, -10, 10};
    p.target = {0, 0, 0};
    p.vertical_fov_radians = 0.9f;
    p.viewport = {w, h};
    return p;
}

TEST(NativeInit, AStartPoseMustBeForTheCentreViewportAndValid) {
    // The message puts the pose's own size first and the size it was checked against second.
    auto other = check_start_pose(pose(800, 600), 1312, 776);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "native camera pose requires a 800x600 viewport, got 1312x776");
    EXPECT_TRUE(check_start_pose(pose(1312, 776), 1312, 776));
    CameraPoseV1 flat = pose(1312, 776);
    // With eye and target equal there is no viewing direction. The viewport matches here, so the
    // error can come only from the pose's validity.
    flat.target = flat.eye;
    auto invalid = check_start_pose(flat, 1312, 776);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), POSE_EYE_TARGET);

    EXPECT_EQ(pose_applied_line(pose(1312, 776)),
              "native camera pose: applied perspective projection at 1312x776");
    CameraPoseV1 ortho = pose(640, 480);
    ortho.projection = CameraProjection::orthographic;
    EXPECT_EQ(pose_applied_line(ortho),
              "native camera pose: applied orthographic projection at 640x480");
}

TEST(NativeInit, TheResourcesLineNamesEachEffectAndItsMemory) {
    // 41.6 ms is rounded to 42, not cut to 41. The 16 MB of shadow memory equals 2048 x 2048
    // texels at four bytes each.
    ResourcesReady r{.elapsed_ms = 41.6,
                     .sample_count = 4,
                     .edges = true,
                     .shadows = true,
                     .shadow_side = 2048,
                     .ao = true,
                     .viewport_width = 1312,
                     .viewport_height = 776,
                     .oit = true};
    EXPECT_EQ(resources_ready_line(r),
              "native renderer init: resources ready in 42 ms; scene MSAA=4x; edges=crease; "
              "shadows=directional-2k; shadow_mb=16; ao=ssao-24-bilateral; ao_mb=25.2; oit=true");
    // Shadows off report 0 MB whatever the map's side; the same label at any side when on.
    ResourcesReady off{
        .elapsed_ms = 3, .shadow_side = 4096, .viewport_width = 1312, .viewport_height = 776};
    EXPECT_EQ(resources_ready_line(off),
              "native renderer init: resources ready in 3 ms; scene MSAA=1x; edges=off; "
              "shadows=off; shadow_mb=0; ao=off; ao_mb=0.0; oit=false");
    // Half the side is a quarter of the texels, so 16 MB becomes 4 MB.
    r.shadow_side = 1024;
    EXPECT_NE(resources_ready_line(r).find("shadows=directional-2k; shadow_mb=4;"),
              std::string::npos);
}

TEST(NativeInit, TheVisibilitySideIsThePowerOfTwoAtOrAboveTheLargerSide) {
    // An empty viewport still gives a side of 1, so a caller does not get a zero-sized target.
    // Exact powers stay as they are (1024 gives 1024), and either argument may be the larger: 1025
    // as the height gives 2048.
    EXPECT_EQ(visibility_side(0, 0), 1u);
    EXPECT_EQ(visibility_side(1, 1), 1u);
    EXPECT_EQ(visibility_side(2, 1), 2u);
    EXPECT_EQ(visibility_side(1024, 3), 1024u);
    EXPECT_EQ(visibility_side(1312, 776), 2048u);
    EXPECT_EQ(visibility_side(3, 1025), 2048u);
}

} // namespace
} // namespace quovix::native_renderer::init
