// The GPU layer's start-up and pipeline costs on lavapipe, printed as `name: value` lines:
// instance, adapter and device in milliseconds (the steps the renderer logs at start), a render
// pipeline at 1 and 4 samples, and one cleared 1280 x 720 frame read back. Run by hand:
// `ninja quovix_gpu_bench && <build>/desktop/quovix_gpu_bench`.
#include "system/gpu/gpu.hpp"
#include "system/gpu/readback.hpp"
#include "quovix_gpu_test_shaders.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace quovix::gpu;
using Clock = std::chrono::steady_clock;

// Milliseconds since the given point. The steps in main set t again after each print, so the
// printing is not counted in the next figure.
double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

} // namespace

// The two variables are set with overwrite 0, so values already in the environment win. They have
// to be in place before the instance is created, since the Vulkan loader and the driver read them
// from there.
int main() {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ::setenv("LP_NUM_THREADS", "2", 0);
    auto t = Clock::now();
    auto instance = Instance::create({});
    if (!instance) {
        std::fprintf(stderr, "no Vulkan: %s\n", instance.error().c_str());
        return 1;
    }
    std::printf("gpu_instance_ms: %.1f\n", ms(t));
    t = Clock::now();
    auto adapter = instance->request_adapter({PowerPreference::high_performance, false, nullptr});
    if (!adapter) return 1;
    std::printf("gpu_adapter_ms: %.1f\n", ms(t));
    t = Clock::now();
    DeviceDesc desc;
    desc.label = "Quovix native renderer device";
    // Asks for exactly what the adapter reports, so the request names no feature it lacks.
    desc.required_features = adapter->features();
    desc.memory_hints = MemoryHints::memory_usage;
    auto device = adapter->request_device(desc);
    if (!device) return 1;
    std::printf("gpu_device_ms: %.1f\n", ms(t));

    ShaderModuleDesc shaders;
    shaders.label = "bench shaders";
    // Both stages go into one module; the pipeline below picks them by entry point, vs_main and
    // fs_main.
    shaders.spirv = {quovix::gpu_test_shaders::triangle_vs, quovix::gpu_test_shaders::triangle_fs};
    t = Clock::now();
    const ShaderModule module = device->create_shader_module(shaders);
    std::printf("gpu_shader_module_ms: %.2f\n", ms(t));
    const BindGroupLayout layout = device->create_bind_group_layout(
        {"paint", {BindGroupLayoutEntry::of_buffer(0, ShaderStage::fragment, {})}});
    const PipelineLayout pl = device->create_pipeline_layout({"paint", {layout}});
    for (std::uint32_t samples : {1u, 4u}) {
        // The figure is the mean of eight rounds, so anything that only the first creation has to
        // do is spread over all of them.
        constexpr int runs = 8;
        t = Clock::now();
        for (int i = 0; i < runs; ++i) {
            RenderPipelineDesc p;
            p.label = "bench pipeline";
            p.layout = pl;
            // One vertex buffer with a stride of 8 bytes, which a single pair of 32-bit floats at
            // offset 0 fills.
            p.vertex = {module,
                        "vs_main",
                        {{8, VertexStepMode::vertex, {{VertexFormat::float32x2, 0, 0}}}}};
            p.multisample.count = samples;
            DepthStencilState depth;
            depth.depth_write_enabled = true;
            depth.depth_compare = CompareFunction::less_equal;
            p.depth_stencil = depth;
            p.fragment =
                FragmentState{module,
                              "fs_main",
                              {{TextureFormat::bgra8_unorm_srgb, BlendState::alpha_blending()}}};
            // Destroyed at once so that pipelines do not pile up. Filling in the description and
            // this call are part of the time.
            device->destroy(device->create_render_pipeline(p));
        }
        std::printf("gpu_render_pipeline_ms_%ux: %.2f\n", samples, ms(t) / runs);
    }

    // Needs both usages: render_attachment for the clear and copy_src for reading the pixels back.
    const Texture target =
        device->create_texture({"bench target",
                                {1280, 720, 1},
                                1,
                                1,
                                TextureDimension::d2,
                                TextureFormat::bgra8_unorm_srgb,
                                TextureUsage::render_attachment | TextureUsage::copy_src});
    const TextureView view = device->create_view(target);
    // The first round takes the one-time costs of a first frame; only the second is printed.
    for (int warm = 0; warm < 2; ++warm) {
        t = Clock::now();
        CommandEncoder e = device->create_command_encoder({"bench frame"});
        RenderPassDesc pass;
        pass.color_attachments = {{view, {}, LoadOp::clear, StoreOp::store, {0.2, 0.3, 0.4, 1}}};
        // The pass draws nothing: beginning it with LoadOp::clear and ending it is enough to fill
        // the target.
        e.begin_render_pass(pass).end();
        device->queue().submit(e.finish());
        // The clock stops only once the pixels are back, so the figure covers recording,
        // submission, the clear and the copy.
        const auto image = read_texture(*device, target);
        if (!image) return 1;
        if (warm == 1) std::printf("gpu_clear_and_read_back_720p_ms: %.1f\n", ms(t));
    }
    return 0;
}
