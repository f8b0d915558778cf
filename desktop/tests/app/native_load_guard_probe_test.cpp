// The renderer leaves the guard a video-memory probe that repeats the driver's query: a load's
// admission reads what the device reports then, not what it reported at start.
#include "system/gpu/fake.hpp"
#include "app/eula/eula.hpp"
#include "viewer/native_renderer/load/memory.hpp"
#include "viewer/native_renderer/load/load_state.hpp"
#include "viewer/native_renderer/thread.hpp"
#include "../support/saves_support.hpp"
#include "../support/fake_renderer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quovix;
using namespace quovix::native_renderer;

namespace {

constexpr std::uint64_t MiB = 1048576;

TEST(NativeLoadGuardProbe, TheRenderersProbeRepeatsTheDriversQuery) {
    saves_test::ScratchDir scratch;
    std::filesystem::create_directories(scratch.path() / "config");
    eula::testing::reset_flag_store();
    eula::init_flag_store(scratch.path() / "config");
    native_renderer::testing::reset_load_state();
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe.reset();
    }
    // A driver without the budget query: four fifths of the 2 GiB heap, nothing in use.
    quovix::gpu::fake::Options fake;
    fake.memory_heaps = std::vector<quovix::gpu::MemoryHeap>{
        {.size = 2048 * MiB, .budget = 0, .usage = 0, .device_local = true},
        {.size = 8192 * MiB, .budget = 0, .usage = 0, .device_local = false}};
    layout::Layout l;
    l.width = 300;
    l.height = 200;
    l.viewport_width = 300;
    auto made = test_support::open_fake_renderer(l, {}, fake);
    ASSERT_TRUE(made) << made.error();
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        ASSERT_TRUE(VRAM_PROBE.probe);
        EXPECT_TRUE(VRAM_PROBE.probe->query);
    }
    const auto info = load::vram_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->total_mb, 2048.0);
    EXPECT_EQ(info->budget_mb, double(2048 * MiB / 5 * 4) / double(MiB)); // "1638 MB"
    EXPECT_EQ(info->used_mb, 0.0);
    made->reset();
    {
        std::lock_guard lock(VRAM_PROBE.mutex);
        VRAM_PROBE.probe.reset();
    }
    native_renderer::testing::reset_load_state();
    eula::testing::reset_flag_store();
}

} // namespace
