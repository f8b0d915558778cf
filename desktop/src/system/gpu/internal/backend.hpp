// What a backend (Vulkan, or the recording fake) does for the GPU layer. The layer's front half
// (device.cpp, validate*.cpp) owns the handles, checks every descriptor and command list, and
// routes errors; a backend only ever sees valid, live objects and answers success or the driver's
// failure.
#pragma once

#include "system/gpu/commands.hpp"
#include "system/gpu/gpu.hpp"
#include "system/gpu/testing.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quovix::gpu::detail {

// A driver failure: its error type, and whether the device is lost with it.
struct Failure {
    ErrorType type = ErrorType::internal;
    std::string message;
    bool device_lost = false;
};
using Outcome = std::optional<Failure>; // none: success

// A command buffer at submission: its recording and its label.
struct Submitted {
    const Recording* recording = nullptr;
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;

    virtual Outcome create_buffer(Buffer handle, const BufferDesc& desc) = 0;
    virtual Outcome create_texture(Texture handle, const TextureDesc& desc) = 0;
    // The view's fields are resolved (no empty optionals).
    virtual Outcome create_view(TextureView handle, Texture texture,
                                const TextureDesc& texture_desc, const TextureViewDesc& desc) = 0;
    virtual Outcome create_sampler(Sampler handle, const SamplerDesc& desc) = 0;
    virtual Outcome create_bind_group_layout(BindGroupLayout handle,
                                             const BindGroupLayoutDesc& desc) = 0;
    // The entries come in the layout's order, with their sizes resolved.
    virtual Outcome create_bind_group(BindGroup handle, const BindGroupDesc& desc,
                                      const BindGroupLayoutDesc& layout) = 0;
    virtual Outcome create_pipeline_layout(PipelineLayout handle,
                                           const PipelineLayoutDesc& desc) = 0;
    virtual Outcome create_shader_module(ShaderModule handle, const ShaderModuleDesc& desc,
                                         const ShaderModuleInfo& info) = 0;
    virtual Outcome create_render_pipeline(RenderPipeline handle,
                                           const RenderPipelineDesc& desc) = 0;
    virtual Outcome create_compute_pipeline(ComputePipeline handle,
                                            const ComputePipelineDesc& desc) = 0;
    virtual Outcome create_query_set(QuerySet handle, const QuerySetDesc& desc) = 0;

    // The handle is gone from the layer; the object may live on while work uses it.
    virtual void release_buffer(Buffer handle) = 0;
    virtual void release_texture(Texture handle) = 0;
    virtual void release_view(TextureView handle) = 0;
    virtual void release_sampler(Sampler handle) = 0;
    virtual void release_bind_group_layout(BindGroupLayout handle) = 0;
    virtual void release_bind_group(BindGroup handle) = 0;
    virtual void release_pipeline_layout(PipelineLayout handle) = 0;
    virtual void release_shader_module(ShaderModule handle) = 0;
    virtual void release_render_pipeline(RenderPipeline handle) = 0;
    virtual void release_compute_pipeline(ComputePipeline handle) = 0;
    virtual void release_query_set(QuerySet handle) = 0;

    virtual Outcome write_buffer(Buffer buffer, std::uint64_t offset,
                                 std::span<const std::byte> data) = 0;
    virtual Outcome write_texture(const TexelCopyTextureInfo& destination,
                                  std::span<const std::byte> data,
                                  const TexelCopyBufferLayout& layout, Extent3d size) = 0;
    virtual Outcome submit(std::span<const Submitted> command_buffers) = 0;
    virtual void on_submitted_work_done(std::function<void()> callback) = 0;

    // The callback runs from poll() once the buffer's work is done, with the outcome.
    virtual void map(Buffer buffer, MapMode mode, std::uint64_t offset, std::uint64_t size,
                     std::function<void(Outcome)> callback) = 0;
    // The mapped bytes of the buffer (valid between a successful map and unmap).
    virtual std::span<std::byte> mapped(Buffer buffer, std::uint64_t offset,
                                        std::uint64_t size) = 0;
    virtual void unmap(Buffer buffer) = 0;
    virtual Outcome poll(bool wait) = 0;
    virtual std::optional<MemoryReport> memory_report() const { return std::nullopt; }

    virtual float timestamp_period() const = 0;
    virtual void inject(testing::Fault fault) = 0;
    // Called once the device is lost: drop pending callbacks (they run with the loss).
    virtual void abandon() = 0;
};

class SurfaceBackend;
struct DeviceState;

class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;
    virtual const AdapterInfo& info() const = 0;
    virtual Features features() const = 0;
    virtual const Limits& limits() const = 0;
    virtual TextureFormatFeatures format_features(TextureFormat format) const = 0;
    virtual std::optional<std::vector<MemoryHeap>> memory_heaps() const = 0;
    virtual std::expected<std::unique_ptr<DeviceBackend>, std::string>
    request_device(const DeviceDesc& desc) = 0;
    virtual bool can_present(const SurfaceBackend& surface) const = 0;
};

class SurfaceBackend {
public:
    virtual ~SurfaceBackend() = default;
    virtual SurfaceCapabilities capabilities(const AdapterBackend& adapter) const = 0;
    // Config is checked against the capabilities already; its size becomes the one the window
    // allows (clamped to the driver's extents).
    virtual Outcome configure(const std::shared_ptr<DeviceState>& device,
                              SurfaceConfiguration& config) = 0;
    // Acquires the next image as the given texture handle of the configured device; a driver
    // failure (a lost device) comes back in failure.
    virtual SurfaceStatus acquire(Texture handle, std::string& message, Outcome& failure) = 0;
    virtual Outcome present(Texture handle) = 0;
    // The configured device goes away or is lost.
    virtual void unconfigure() = 0;
};

class InstanceBackend {
public:
    virtual ~InstanceBackend() = default;
    virtual std::expected<std::shared_ptr<SurfaceBackend>, std::string>
    create_surface(const SurfaceSource& source) = 0;
    virtual std::expected<std::shared_ptr<AdapterBackend>, std::string>
    request_adapter(const RequestAdapterOptions& options, const SurfaceBackend* surface) = 0;
};

// The Vulkan backend's instance (vulkan/vk_instance.cpp).
std::expected<std::shared_ptr<InstanceBackend>, std::string>
create_vulkan_instance(const InstanceDesc& desc);

} // namespace quovix::gpu::detail
