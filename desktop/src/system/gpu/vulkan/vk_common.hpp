// The Vulkan backend's shared parts: the instance and device contexts, the objects behind each
// handle (reference counted, so work in flight and the objects that refer to them keep them
// alive), the usage tracking that orders work with barriers, and the device backend itself.
//
// Tracking. Every buffer, and every (mip level, layer) of every image, remembers its current
// layout, the stages and accesses of its last write and the reads since. Before each use the
// command translator asks `Tracker` for the barrier that use needs; barriers of one pass are
// issued together before it begins. A subresource never written reads as zero: the first use
// that does not overwrite it clears it first.
#pragma once

#include "system/gpu/internal/backend.hpp"
#include "system/gpu/vulkan/vk_memory.hpp"

#include <volk.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quovix::gpu::vk {

// ---- instance ---------------------------------------------------------------------------------

struct InstanceContext {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    PFN_vkDestroyDebugUtilsMessengerEXT destroy_messenger = nullptr;
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
    std::function<void(const DebugMessage&)> on_message;
    bool validation = false;
    bool xlib = false;
    bool wayland = false;
    ~InstanceContext();
};

VkFormat to_vk(TextureFormat format);
TextureFormat from_vk(VkFormat format);
VkImageAspectFlags aspect_of(TextureFormat format);
VkCompareOp to_vk(CompareFunction f);
std::string result_name(VkResult r);

// A driver result as the layer's failure: out-of-memory results to the out-of-memory scope, a
// lost device to the device-lost callback, anything else from a creation call to validation.
detail::Failure failure_of(VkResult r, std::string_view call,
                           ErrorType other = ErrorType::validation);

// ---- device -----------------------------------------------------------------------------------

struct DeviceContext {
    std::shared_ptr<InstanceContext> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkPhysicalDeviceProperties properties{};
    bool anisotropy = false;
    bool depth_bias_clamp = false;
    bool swapchain = false;
    std::unique_ptr<Allocator> allocator;
    ~DeviceContext();
    void name(VkObjectType type, std::uint64_t handle, const std::string& label) const;
};

struct Access {
    VkPipelineStageFlags2 stages = 0;
    VkAccessFlags2 access = 0;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    bool write = false;
};

struct SyncState {
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkPipelineStageFlags2 write_stages = 0;
    VkAccessFlags2 write_access = 0;
    VkPipelineStageFlags2 read_stages = 0;
    VkAccessFlags2 read_access = 0;
    bool initialized = false;
};

struct BufferObject {
    std::shared_ptr<DeviceContext> ctx;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation memory;
    VkDeviceSize size = 0;
    SyncState sync;
    std::uint64_t last_serial = 0; // the last submission that used it
    ~BufferObject();
};

struct Swapchain;

struct TextureObject {
    std::shared_ptr<DeviceContext> ctx;
    VkImage image = VK_NULL_HANDLE;
    Allocation memory; // none for a swapchain image
    TextureDesc desc;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = 0;
    std::vector<SyncState> sync; // mip * layers + layer
    bool can_clear = true;       // made with transfer-destination usage
    // A swapchain image: its swapchain, and the acquire semaphore the first use waits for.
    std::shared_ptr<Swapchain> swapchain;
    std::uint32_t image_index = 0;
    VkSemaphore acquired = VK_NULL_HANDLE;
    bool acquire_waited = false;
    ~TextureObject();
    SyncState& at(std::uint32_t mip, std::uint32_t layer) {
        return sync[mip * desc.size.depth_or_array_layers + layer];
    }
};

struct ViewObject {
    std::shared_ptr<DeviceContext> ctx;
    std::shared_ptr<TextureObject> texture;
    VkImageView view = VK_NULL_HANDLE;
    TextureViewDesc desc; // resolved
    ~ViewObject();
};

struct SamplerObject {
    std::shared_ptr<DeviceContext> ctx;
    VkSampler sampler = VK_NULL_HANDLE;
    ~SamplerObject();
};

struct SetLayoutObject {
    std::shared_ptr<DeviceContext> ctx;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    BindGroupLayoutDesc desc;
    ~SetLayoutObject();
};

struct DescriptorPool {
    std::shared_ptr<DeviceContext> ctx;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ~DescriptorPool();
};

struct BindGroupObject {
    std::shared_ptr<DeviceContext> ctx;
    std::shared_ptr<DescriptorPool> pool;
    std::shared_ptr<SetLayoutObject> layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Per layout entry, in the layout's order: the resource bound there.
    struct Resource {
        BindGroupLayoutEntry entry;
        std::shared_ptr<BufferObject> buffer;
        VkDeviceSize offset = 0;
        VkDeviceSize size = 0;
        std::shared_ptr<ViewObject> view;
        std::shared_ptr<SamplerObject> sampler;
    };
    std::vector<Resource> resources;
    ~BindGroupObject();
};

struct PipelineLayoutObject {
    std::shared_ptr<DeviceContext> ctx;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<SetLayoutObject>> groups;
    ~PipelineLayoutObject();
};

struct ShaderModuleObject {
    std::shared_ptr<DeviceContext> ctx;
    std::vector<VkShaderModule> modules;
    std::vector<std::pair<EntryPoint, std::size_t>> entries; // entry point -> module index
    ~ShaderModuleObject();
    VkShaderModule find(const std::string& name, ShaderStageKind stage) const;
};

struct PipelineObject {
    std::shared_ptr<DeviceContext> ctx;
    std::shared_ptr<PipelineLayoutObject> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    ~PipelineObject();
};

struct QuerySetObject {
    std::shared_ptr<DeviceContext> ctx;
    VkQueryPool pool = VK_NULL_HANDLE;
    std::uint32_t count = 0;
    std::vector<bool> written; // a value is there to resolve
    ~QuerySetObject();
};

// A ring of host-visible staging memory for queue writes, recycled by submission.
struct StagingChunk {
    std::shared_ptr<BufferObject> buffer;
    VkDeviceSize used = 0;
    std::uint64_t serial = 0; // the last submission that reads it
};

struct StagingSlice {
    std::shared_ptr<BufferObject> buffer;
    VkDeviceSize offset = 0;
    std::byte* data = nullptr;
};

// Queue writes wait here until the next submission, which runs them first.
struct Upload {
    enum class Kind : std::uint8_t { write_buffer, write_texture, zero_buffer } kind;
    StagingSlice staging;
    std::shared_ptr<BufferObject> buffer;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    std::shared_ptr<TextureObject> texture;
    TexelCopyTextureInfo destination;
    Extent3d extent;
};

// One submission in flight.
struct InFlight {
    std::uint64_t serial = 0;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> keep;
    std::vector<VkSemaphore> semaphores; // acquire semaphores to recycle
    std::vector<std::function<void()>> done;
};

class Translator;

class VulkanDevice final : public detail::DeviceBackend {
public:
    VulkanDevice(std::shared_ptr<DeviceContext> ctx, float timestamp_period);
    ~VulkanDevice() override;

    detail::Outcome create_buffer(Buffer handle, const BufferDesc& desc) override;
    detail::Outcome create_texture(Texture handle, const TextureDesc& desc) override;
    detail::Outcome create_view(TextureView handle, Texture texture,
                                const TextureDesc& texture_desc,
                                const TextureViewDesc& desc) override;
    detail::Outcome create_sampler(Sampler handle, const SamplerDesc& desc) override;
    detail::Outcome create_bind_group_layout(BindGroupLayout handle,
                                             const BindGroupLayoutDesc& desc) override;
    detail::Outcome create_bind_group(BindGroup handle, const BindGroupDesc& desc,
                                      const BindGroupLayoutDesc& layout) override;
    detail::Outcome create_pipeline_layout(PipelineLayout handle,
                                           const PipelineLayoutDesc& desc) override;
    detail::Outcome create_shader_module(ShaderModule handle, const ShaderModuleDesc& desc,
                                         const ShaderModuleInfo& info) override;
    detail::Outcome create_render_pipeline(RenderPipeline handle,
                                           const RenderPipelineDesc& desc) override;
    detail::Outcome create_compute_pipeline(ComputePipeline handle,
                                            const ComputePipelineDesc& desc) override;
    detail::Outcome create_query_set(QuerySet handle, const QuerySetDesc& desc) override;

    void release_buffer(Buffer h) override;
    void release_texture(Texture h) override;
    void release_view(TextureView h) override;
    void release_sampler(Sampler h) override;
    void release_bind_group_layout(BindGroupLayout h) override;
    void release_bind_group(BindGroup h) override;
    void release_pipeline_layout(PipelineLayout h) override;
    void release_shader_module(ShaderModule h) override;
    void release_render_pipeline(RenderPipeline h) override;
    void release_compute_pipeline(ComputePipeline h) override;
    void release_query_set(QuerySet h) override;

    detail::Outcome write_buffer(Buffer buffer, std::uint64_t offset,
                                 std::span<const std::byte> data) override;
    detail::Outcome write_texture(const TexelCopyTextureInfo& destination,
                                  std::span<const std::byte> data,
                                  const TexelCopyBufferLayout& layout, Extent3d size) override;
    detail::Outcome submit(std::span<const detail::Submitted> list) override;
    void on_submitted_work_done(std::function<void()> callback) override;
    void map(Buffer buffer, MapMode mode, std::uint64_t offset, std::uint64_t size,
             std::function<void(detail::Outcome)> callback) override;
    std::span<std::byte> mapped(Buffer buffer, std::uint64_t offset, std::uint64_t size) override;
    void unmap(Buffer buffer) override;
    detail::Outcome poll(bool wait) override;
    std::optional<MemoryReport> memory_report() const override {
        return MemoryReport{ctx_->allocator->bytes_in_use(), ctx_->allocator->bytes_reserved()};
    }
    float timestamp_period() const override { return timestamp_period_; }
    void inject(testing::Fault fault) override { fault_ = fault; }
    void abandon() override;

    // For the surface: a swapchain image becomes the texture of this handle; present runs the
    // last transition and hands the image to the presentation engine.
    void adopt_surface_texture(Texture handle, std::shared_ptr<TextureObject> texture);
    detail::Outcome present(Texture handle, VkSemaphore signal);
    VkSemaphore take_semaphore();
    void give_back(VkSemaphore semaphore) { spare_semaphores_.push_back(semaphore); }
    const std::shared_ptr<DeviceContext>& context() const { return ctx_; }
    // Waits for the device to be idle and runs what finished.
    void wait_idle();

    // Looked up by handle; the layer's checks ensure they exist when asked for.
    template <class T>
    static T* lookup(std::vector<std::shared_ptr<T>>& table, std::uint32_t id) {
        const std::uint32_t slot = id & 0x00FFFFFFu;
        return slot < table.size() ? table[slot].get() : nullptr;
    }
    std::shared_ptr<BufferObject> buffer(Buffer h) const;
    std::shared_ptr<TextureObject> texture(Texture h) const;
    std::shared_ptr<ViewObject> view(TextureView h) const;
    std::shared_ptr<BindGroupObject> bind_group(BindGroup h) const;
    std::shared_ptr<PipelineObject> render_pipeline(RenderPipeline h) const;
    std::shared_ptr<PipelineObject> compute_pipeline(ComputePipeline h) const;
    std::shared_ptr<QuerySetObject> query_set(QuerySet h) const;

    // Staging memory for this submission.
    StagingSlice stage(VkDeviceSize size);

private:
    friend class Translator;
    // The injected fault replaces the next driver call's result.
    std::optional<VkResult> take_fault();
    template <class F>
    VkResult call(F&& f) {
        if (auto r = take_fault()) return *r;
        return f();
    }
    detail::Outcome make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, MemoryUse use,
                                const std::string& label, std::shared_ptr<BufferObject>& out);
    // One submission: pending uploads, the recordings, then (for present) the surface image's
    // last transition, signalling the given semaphore.
    detail::Outcome run(std::span<const detail::Submitted> list, TextureObject* present,
                        VkSemaphore signal);
    void retire(InFlight& f);
    detail::Outcome check_fences(bool wait);
    std::pair<VkCommandBuffer, VkFence> take_commands();

    std::shared_ptr<DeviceContext> ctx_;
    float timestamp_period_ = 1.0f;
    std::optional<testing::Fault> fault_;
    bool abandoned_ = false;
    // A failure of a submission made on the caller's behalf (flushing queue writes before a
    // map), told at the next poll.
    detail::Outcome pending_failure_;

    std::vector<std::shared_ptr<BufferObject>> buffers_;
    std::vector<std::shared_ptr<TextureObject>> textures_;
    std::vector<std::shared_ptr<ViewObject>> views_;
    std::vector<std::shared_ptr<SamplerObject>> samplers_;
    std::vector<std::shared_ptr<SetLayoutObject>> set_layouts_;
    std::vector<std::shared_ptr<BindGroupObject>> bind_groups_;
    std::vector<std::shared_ptr<PipelineLayoutObject>> pipeline_layouts_;
    std::vector<std::shared_ptr<ShaderModuleObject>> shader_modules_;
    std::vector<std::shared_ptr<PipelineObject>> render_pipelines_;
    std::vector<std::shared_ptr<PipelineObject>> compute_pipelines_;
    std::vector<std::shared_ptr<QuerySetObject>> query_sets_;

    std::vector<std::shared_ptr<DescriptorPool>> pools_;
    VkCommandPool command_pool_ = VK_NULL_HANDLE;
    std::vector<std::pair<VkCommandBuffer, VkFence>> spare_commands_;
    std::vector<VkSemaphore> spare_semaphores_;
    std::deque<InFlight> in_flight_;
    std::uint64_t next_serial_ = 1;
    std::uint64_t completed_serial_ = 0;
    std::vector<StagingChunk> staging_;
    std::vector<Upload> uploads_;
    std::vector<std::function<void()>> done_without_work_;
    struct PendingMap {
        std::uint64_t serial;
        std::shared_ptr<BufferObject> buffer;
        std::function<void(detail::Outcome)> callback;
    };
    std::vector<PendingMap> maps_;
};

VkPhysicalDevice physical_of(const detail::AdapterBackend& adapter);

std::unique_ptr<VulkanDevice> make_device(std::shared_ptr<DeviceContext> ctx,
                                          float timestamp_period);

// ---- surface ----------------------------------------------------------------------------------

// The window surface; swapchains hold it, so it outlives every swapchain made on it.
struct SurfaceHandle {
    std::shared_ptr<InstanceContext> instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ~SurfaceHandle();
};

struct Swapchain {
    std::shared_ptr<DeviceContext> ctx;
    std::shared_ptr<SurfaceHandle> surface;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkSemaphore> present_semaphores; // one per image
    SurfaceConfiguration config;
    ~Swapchain();
};

} // namespace quovix::gpu::vk
