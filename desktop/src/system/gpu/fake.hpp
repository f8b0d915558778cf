// The recording fake: a second backend behind the GPU layer's API. It draws nothing; it keeps
// every object the device was asked to make (its descriptor and label), every queue write and
// every submitted command list, so a test reads what was sent to the device. Its adapter offers
// what the options say (formats, sample counts, features), and faults are injected through
// gpu/testing.hpp as on the real backend.
#pragma once

#include "system/gpu/commands.hpp"
#include "system/gpu/gpu.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quovix::gpu::fake {

struct Options {
    AdapterInfo info{.name = "Quovix fake adapter",
                     .vendor = 0,
                     .device = 0,
                     .device_type = DeviceType::cpu,
                     .driver = "fake",
                     .driver_info = "recording",
                     .backend = Backend::fake};
    Features features =
        Feature::timestamp_query | Features(Feature::texture_adapter_specific_format_features);
    // Sample counts every renderable, non-integer format allows (bit n = 2^n samples), with
    // resolve; integer and depth formats allow the same without resolve.
    std::uint32_t sample_counts = 1u | 2u | 4u | 8u;
    std::vector<TextureFormat> surface_formats{TextureFormat::bgra8_unorm_srgb,
                                               TextureFormat::bgra8_unorm};
    std::vector<PresentMode> present_modes{PresentMode::fifo, PresentMode::immediate};
    std::vector<CompositeAlphaMode> alpha_modes{CompositeAlphaMode::opaque};
    std::optional<std::vector<MemoryHeap>> memory_heaps{};
    // Text of the adapter request's failure; empty: an adapter is found.
    std::string no_adapter{};
};

Instance create_instance(Options options = {});

template <class Desc>
struct Made {
    std::uint32_t id = 0;
    Desc desc{};
    bool destroyed = false;
    const std::string& label() const { return desc.label; }
};

struct ViewDesc {
    std::string label{};
    Texture texture{};
    TextureViewDesc view{};
};

struct BufferWrite {
    Buffer buffer{};
    std::uint64_t offset = 0;
    std::vector<std::byte> data{};
};

struct TextureWrite {
    TexelCopyTextureInfo destination{};
    TexelCopyBufferLayout layout{};
    Extent3d size{};
    std::size_t bytes = 0;
};

struct SubmittedCommands {
    std::string label{};
    std::vector<cmd::Command> commands{};
};

// Everything the fake device received, in order per kind. Error objects never reach it.
struct Journal {
    std::vector<Made<BufferDesc>> buffers{};
    std::vector<Made<TextureDesc>> textures{};
    std::vector<Made<ViewDesc>> views{};
    std::vector<Made<SamplerDesc>> samplers{};
    std::vector<Made<BindGroupLayoutDesc>> bind_group_layouts{};
    std::vector<Made<BindGroupDesc>> bind_groups{};
    std::vector<Made<PipelineLayoutDesc>> pipeline_layouts{};
    std::vector<Made<ShaderModuleInfo>> shader_modules{};
    std::vector<Made<RenderPipelineDesc>> render_pipelines{};
    std::vector<Made<ComputePipelineDesc>> compute_pipelines{};
    std::vector<Made<QuerySetDesc>> query_sets{};
    std::vector<BufferWrite> buffer_writes{};
    std::vector<TextureWrite> texture_writes{};
    std::vector<std::vector<SubmittedCommands>> submissions{};
    std::vector<SurfaceConfiguration> surface_configurations{};
    std::size_t presents = 0;

    // The first object made with this label, or null.
    const Made<RenderPipelineDesc>* render_pipeline(std::string_view label) const;
    const Made<ComputePipelineDesc>* compute_pipeline(std::string_view label) const;
    const Made<TextureDesc>* texture(std::string_view label) const;
    const Made<BufferDesc>* buffer(std::string_view label) const;
    const Made<BindGroupLayoutDesc>* bind_group_layout(std::string_view label) const;
    const Made<BindGroupDesc>* bind_group(std::string_view label) const;
    const Made<PipelineLayoutDesc>* pipeline_layout(std::string_view label) const;
    const Made<SamplerDesc>* sampler(std::string_view label) const;
    // By handle, whatever the label.
    const Made<BindGroupLayoutDesc>* bind_group_layout(BindGroupLayout handle) const;
    const Made<PipelineLayoutDesc>* pipeline_layout(PipelineLayout handle) const;
    const Made<TextureDesc>* texture(Texture handle) const;
};

// The journal of a device made by a fake instance; null for a device of another backend.
const Journal* journal(const Device& device);

// The next acquisition of the current texture of a surface configured with `device` ends with
// `status` (and `message`, what a validation failure reports); queued ones are used in order,
// after them acquisition succeeds again. Nothing for a device of another backend.
void queue_surface_status(const Device& device, SurfaceStatus status, std::string message = {});

// The size of the window behind a surface configured with `device`: from now on such a surface
// is configured at that size whatever size it is asked for, as a window system keeps a swapchain
// to its window's size. Nothing: any size asked for (the start). The journal keeps the sizes
// asked for. Nothing for a device of another backend.
void set_window_size(const Device& device, std::optional<Extent3d> size);

// The contents the fake keeps for a buffer: zeroes, then its writes (queue writes, the mapped
// range at creation, buffer-to-buffer copies), so mapping it reads them back.
std::vector<std::byte> buffer_contents(const Device& device, Buffer buffer);

} // namespace quovix::gpu::fake
