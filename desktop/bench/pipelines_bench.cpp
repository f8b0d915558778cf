// Pipeline creation of the renderer's scene sets on the Vulkan driver at hand (lavapipe here),
// at one and four scene samples, printed as `name: value` lines: the scene shader module, each
// set of three pipelines in creation order, and their total. Mesa's shader cache is off unless
// the caller sets MESA_SHADER_CACHE_DISABLE, so every run measures a cold compile. Run by hand:
// `ninja quovix_pipelines_bench && <build>/desktop/quovix_pipelines_bench`.
#include "viewer/native_renderer/device/pipelines.hpp"
#include "viewer/native_renderer/device/targets.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace quovix::native_renderer;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main() {
    namespace g = gpu;
    constexpr const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (std::getenv("VK_ICD_FILENAMES") == nullptr && std::filesystem::exists(lavapipe))
        ::setenv("VK_ICD_FILENAMES", lavapipe, 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);

    auto instance = g::Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan instance: %s\n", instance.error().c_str());
        return 1;
    }
    auto adapter = instance->request_adapter({});
    if (!adapter) {
        std::fprintf(stderr, "no Vulkan adapter: %s\n", adapter.error().c_str());
        return 1;
    }
    g::DeviceDesc desc;
    desc.label = "Quovix native renderer device";
    auto device = adapter->request_device(desc);
    if (!device) {
        std::fprintf(stderr, "no Vulkan device: %s\n", device.error().c_str());
        return 1;
    }
    std::printf("adapter: %s\n", adapter->info().name.c_str());

    auto start = Clock::now();
    g::SceneProgram program;
    program.module = g::create_scene_shader_module(*device);
    std::printf("scene shader module ms: %.2f\n", millis(Clock::now() - start));
    auto camera_layout = g::create_camera_layout(*device);
    auto shadow_layout = g::create_shadow_scene_state_layout(*device);
    program.pipeline_layout = g::create_scene_pipeline_layout(*device, camera_layout);
    program.shadow_layout = g::create_shadow_pipeline_layout(*device, shadow_layout);
    program.surface_format = g::TextureFormat::bgra8_unorm_srgb;

    for (std::uint32_t samples : {1u, 4u}) {
        program.scene_sample_count = samples;
        double total = 0.0;
        for (const auto& spec : g::scene_pipeline_table()) {
            auto t0 = Clock::now();
            auto set = g::create_pipeline_set(*device, program, spec);
            double ms = millis(Clock::now() - t0);
            total += ms;
            std::printf("samples %u, %.*s ms: %.1f\n", samples, int(spec.label.size()),
                        spec.label.data(), ms);
            for (auto p : {set.full, set.compact, set.dictionary}) device->destroy(p);
        }
        auto t0 = Clock::now();
        auto lines = g::create_oit_overlay_lines(*device, program);
        double ms = millis(Clock::now() - t0);
        total += ms;
        device->destroy(lines);
        std::printf("samples %u, native OIT overlay lines ms: %.1f\n", samples, ms);
        std::printf("samples %u, all sets ms: %.1f\n", samples, total);
    }
    return 0;
}
