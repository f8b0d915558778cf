// The GPU visibility passes on the Vulkan driver at hand (lavapipe here) for a 1000 x 700
// viewport (a 1024 square, 11 levels): the depth pyramid's build alone, the culling of 10,000
// items alone (frustum and size) and both with occlusion, each the median over 30 submissions
// waited for, the occluder depth cleared to 0.5 (a wall over the whole view) so that the items
// behind it are hidden.
// Printed as `name: value` lines. Run by hand: `ninja quovix_visibility_bench &&
// <build>/desktop/quovix_visibility_bench`.
#include "viewer/native_renderer/device/init.hpp"
#include "viewer/native_renderer/frame/native_visibility.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

using namespace quovix::native_renderer;
namespace gpu = quovix::gpu;

namespace {

using Clock = std::chrono::steady_clock;
namespace nv = native_visibility;

constexpr std::uint32_t WIDTH = 1000;
constexpr std::uint32_t HEIGHT = 700;
constexpr std::size_t ITEMS = 10'000;
constexpr int RUNS = 30;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    constexpr const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(lavapipe))
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    auto instance = gpu::Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan instance: %s\n", instance.error().c_str());
        return 1;
    }
    auto adapter = instance->request_adapter({});
    if (!adapter) {
        std::fprintf(stderr, "no Vulkan adapter: %s\n", adapter.error().c_str());
        return 1;
    }
    auto made = adapter->request_device({.label = "visibility bench"});
    if (!made) {
        std::fprintf(stderr, "no Vulkan device: %s\n", made.error().c_str());
        return 1;
    }
    gpu::Device device = *made;
    gpu::Queue queue = device.queue();
    std::printf("adapter: %s\n", adapter->info().name.c_str());

    nv::Visibility v = nv::Visibility::create(device, init::visibility_side(WIDTH, HEIGHT));
    std::printf("side: %u\nlevels: %u\n", v.side(), v.levels());
    // Items over the whole view and a little beyond, at every depth and size.
    std::mt19937 rng(84);
    std::uniform_real_distribution<float> pos(-1.1f, 1.1f), depth(0.05f, 0.95f),
        radius(0.0005f, 0.05f);
    std::vector<frame::DrawItem> items;
    for (std::size_t i = 0; i < ITEMS; ++i)
        items.push_back({.centre = {pos(rng), pos(rng), depth(rng)},
                         .radius = radius(rng),
                         .index_count = 36,
                         .instance_count = 1,
                         .zero = 0,
                         .visible = 1});
    const nv::ViewportInfo viewport{float(WIDTH), float(HEIGHT), 1.0f};

    auto frame = [&](bool occlusion, std::size_t n) {
        const auto start = Clock::now();
        gpu::CommandEncoder encoder = device.create_command_encoder({.label = "bench frame"});
        if (occlusion) {
            // The wall: the occluder depth cleared to 0.5 (everything behind it is hidden).
            gpu::RenderPassDesc desc;
            desc.label = "occluders";
            desc.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                .view = v.hiz_depth(), .depth_clear_value = 0.5f};
            encoder.begin_render_pass(desc).end();
        }
        v.prepare(device, queue, std::span(items).first(n), IDENTITY_MAT4, viewport, occlusion,
                  true);
        v.encode(encoder, n, occlusion);
        queue.submit(encoder.finish());
        device.poll(true);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    struct Case {
        const char* name;
        bool occlusion;
        std::size_t items;
    };
    for (const Case& c :
         {Case{"pyramid build ms", true, 0}, Case{"cull 10000 items ms", false, ITEMS},
          Case{"pyramid and occlusion cull 10000 items ms", true, ITEMS},
          Case{"empty frame ms", false, 0}}) {
        frame(c.occlusion, c.items); // the first run pays for pipeline compilation
        std::vector<double> ms;
        for (int r = 0; r < RUNS; ++r) ms.push_back(frame(c.occlusion, c.items));
        std::printf("%s: %.3f\n", c.name, median(ms));
    }
    v.release(device);
    device.poll(true);
    return 0;
}
