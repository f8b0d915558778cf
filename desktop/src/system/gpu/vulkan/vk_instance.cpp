// The Vulkan instance and its adapters: loading Vulkan through volk, the validation layer when
// asked for, choosing a physical device, what it offers (features, per-format capabilities,
// limits, memory heaps) and opening a device on it.
#include "system/gpu/vulkan/vk_common.hpp"

#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quovix::gpu::vk {

namespace {

// A function-local static is built on first use and is shared by the whole process.
// create_vulkan_instance holds this mutex while it reads and rewrites volk's function pointers,
// which are globals rather than per-instance state.
std::mutex& loader_mutex() {
    static std::mutex m;
    return m;
}

// volkInitialize runs once per process and its result is kept, failures included. If the loader
// was absent on the first call, every later call returns the same error until the process
// restarts. Concurrent first callers wait in call_once and then read the finished result.
VkResult load_vulkan() {
    static VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    static std::once_flag once;
    std::call_once(once, [] { result = volkInitialize(); });
    return result;
}

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

// A null layer lists what the loader and drivers offer globally, while a layer name lists the
// extensions that layer itself provides. The first call fetches the count and the second fills the
// buffer. The final resize trims to the number of entries really written, which may be smaller.
std::vector<VkExtensionProperties> instance_extensions(const char* layer) {
    std::uint32_t n = 0;
    vkEnumerateInstanceExtensionProperties(layer, &n, nullptr);
    std::vector<VkExtensionProperties> out(n);
    vkEnumerateInstanceExtensionProperties(layer, &n, out.data());
    out.resize(n);
    return out;
}

// Needs a successful load_vulkan first, because the enumeration function is a volk pointer that
// stays null until then.
bool has_validation_layer() {
    std::uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    layers.resize(n);
    return std::any_of(layers.begin(), layers.end(), [](const VkLayerProperties& l) {
        return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    });
}

// The user pointer is the InstanceContext that create_vulkan_instance put in pUserData. Vulkan may
// call this on whichever thread made the offending call, so on_message has to cope with that.
// Returning VK_FALSE lets the triggering Vulkan call go ahead; VK_TRUE would ask the layer to
// abort it.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                        VkDebugUtilsMessageTypeFlagsEXT,
                                        const VkDebugUtilsMessengerCallbackDataEXT* data,
                                        void* user) {
    const auto* ctx = static_cast<const InstanceContext*>(user);
    if (!ctx->on_message) return VK_FALSE;
    DebugMessage m;
    // Tested from the most severe down. The messenger subscribes to warnings and errors, so the
    // info and verbose branches matter only if messageSeverity is widened in
    // create_vulkan_instance.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        m.severity = DebugMessage::Severity::error;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        m.severity = DebugMessage::Severity::warning;
    else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT)
        m.severity = DebugMessage::Severity::info;
    else
        m.severity = DebugMessage::Severity::verbose;
    // The message pointer is checked because building a std::string from null is undefined
    // behaviour.
    m.text = data->pMessage != nullptr ? data->pMessage : "";
    ctx->on_message(m);
    return VK_FALSE;
}

DeviceType device_type(VkPhysicalDeviceType t) {
    switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return DeviceType::integrated_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return DeviceType::discrete_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return DeviceType::virtual_gpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return DeviceType::cpu;
    default:
        return DeviceType::other;
    }
}

// The constructor of VulkanAdapter queries these formats once each. A format missing here keeps
// its value-initialized entry in format_features_. The enum value is used as an index into that
// 32-entry array, so a new format needs a line here and a value below 32.
constexpr TextureFormat ALL_FORMATS[] = {
    TextureFormat::r8_unorm,         TextureFormat::r16_float,        TextureFormat::r32_float,
    TextureFormat::r32_uint,         TextureFormat::rg16_float,       TextureFormat::rg32_float,
    TextureFormat::rgba8_unorm,      TextureFormat::rgba8_unorm_srgb, TextureFormat::bgra8_unorm,
    TextureFormat::bgra8_unorm_srgb, TextureFormat::rgb10a2_unorm,    TextureFormat::rgba16_float,
    TextureFormat::rgba32_float,     TextureFormat::depth16_unorm,    TextureFormat::depth32_float,
};

} // namespace

// Asked in two places: request_adapter uses it to pick a queue family that can present, and
// can_present repeats it later for the family that was picked.
bool surface_supported(const detail::SurfaceBackend& surface, VkPhysicalDevice physical,
                       std::uint32_t family);

// One physical device together with the queue family chosen for it. The constructor takes a
// snapshot of properties, limits, format capabilities and extensions, and the const accessors
// return that snapshot. Memory heaps are the exception: they are read again on each call, since
// budget and usage change while the program runs.
class VulkanAdapter final : public detail::AdapterBackend {
public:
    // Expects a device that request_adapter has accepted, meaning Vulkan 1.3 and a valid family
    // index, since the index is used below without a range check. Order matters inside:
    // properties_ and integer_sample_counts_ must be set before query_format runs, because it
    // reads both.
    VulkanAdapter(std::shared_ptr<InstanceContext> instance, VkPhysicalDevice physical,
                  std::uint32_t family)
        : instance_(std::move(instance)), physical_(physical), family_(family) {
        VkPhysicalDeviceDriverProperties driver{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
        VkPhysicalDeviceMaintenance4Properties m4{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
        VkPhysicalDeviceVulkan12Properties p12{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
        // The chain runs from props to driver to m4 to p12, so a single query fills all four
        // structures. A structure left out of the chain would keep its zeros.
        driver.pNext = &m4;
        m4.pNext = &p12;
        VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        props.pNext = &driver;
        vkGetPhysicalDeviceProperties2(physical, &props);
        properties_ = props.properties;
        // Sample counts for integer colour attachments are not part of VkPhysicalDeviceLimits, so
        // they are saved separately for query_format.
        integer_sample_counts_ = p12.framebufferIntegerColorSampleCounts;
        info_.name = properties_.deviceName;
        info_.vendor = properties_.vendorID;
        info_.device = properties_.deviceID;
        info_.device_type = device_type(properties_.deviceType);
        info_.driver = driver.driverName;
        info_.driver_info = driver.driverInfo;
        info_.backend = Backend::vulkan;

        std::uint32_t n = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &n, nullptr);
        std::vector<VkQueueFamilyProperties> families(n);
        vkGetPhysicalDeviceQueueFamilyProperties(physical, &n, families.data());
        // timestampComputeAndGraphics promises timestamps on all graphics and compute queues. When
        // it is false this particular family can still have them, which its count of valid bits
        // shows.
        const bool timestamps = properties_.limits.timestampComputeAndGraphics ||
                                families[family].timestampValidBits > 0;
        // Offered on each adapter, because format_features reports what the driver itself supports
        // and not just the WebGPU baseline.
        features_ = Feature::texture_adapter_specific_format_features;
        // The period is the number of nanoseconds per tick. With a period of zero, ticks could not
        // be turned into time, so the feature is withheld.
        if (timestamps && properties_.limits.timestampPeriod > 0.0f)
            features_ = features_ | Feature::timestamp_query;

        const VkPhysicalDeviceLimits& l = properties_.limits;
        // limits_ starts from the defaults of Limits, and this can only reduce a field. If a field
        // holds 8192, a driver value of 16384 leaves it at 8192 and a driver value of 4096 brings
        // it down to 4096. An adapter therefore never advertises more than the defaults, however
        // capable the hardware is.
        const auto lower = [](auto& field, auto driver_value) {
            using T = std::remove_reference_t<decltype(field)>;
            field = std::min<T>(field, static_cast<T>(driver_value));
        };
        lower(limits_.max_texture_dimension_1d, l.maxImageDimension1D);
        // A 2D texture may also be a render attachment, so the framebuffer width and height bound
        // it as well. A driver with 16384 images but 8192 framebuffers gives 8192.
        lower(limits_.max_texture_dimension_2d,
              std::min({l.maxImageDimension2D, l.maxFramebufferWidth, l.maxFramebufferHeight}));
        lower(limits_.max_texture_dimension_3d, l.maxImageDimension3D);
        lower(limits_.max_texture_array_layers, l.maxImageArrayLayers);
        lower(limits_.max_bind_groups, l.maxBoundDescriptorSets);
        lower(limits_.max_dynamic_uniform_buffers_per_pipeline_layout,
              l.maxDescriptorSetUniformBuffersDynamic);
        lower(limits_.max_dynamic_storage_buffers_per_pipeline_layout,
              l.maxDescriptorSetStorageBuffersDynamic);
        lower(limits_.max_sampled_textures_per_shader_stage, l.maxPerStageDescriptorSampledImages);
        lower(limits_.max_samplers_per_shader_stage, l.maxPerStageDescriptorSamplers);
        lower(limits_.max_storage_buffers_per_shader_stage, l.maxPerStageDescriptorStorageBuffers);
        lower(limits_.max_storage_textures_per_shader_stage, l.maxPerStageDescriptorStorageImages);
        lower(limits_.max_uniform_buffers_per_shader_stage, l.maxPerStageDescriptorUniformBuffers);
        lower(limits_.max_uniform_buffer_binding_size, l.maxUniformBufferRange);
        lower(limits_.max_storage_buffer_binding_size, l.maxStorageBufferRange);
        // Alignments go the other way: the larger value is the stricter one, so the maximum is
        // taken. With 256 in the field and 64 from the driver the result is 256, and offsets that
        // are multiples of 256 satisfy both.
        limits_.min_uniform_buffer_offset_alignment =
            std::max<std::uint32_t>(limits_.min_uniform_buffer_offset_alignment,
                                    static_cast<std::uint32_t>(l.minUniformBufferOffsetAlignment));
        limits_.min_storage_buffer_offset_alignment =
            std::max<std::uint32_t>(limits_.min_storage_buffer_offset_alignment,
                                    static_cast<std::uint32_t>(l.minStorageBufferOffsetAlignment));
        lower(limits_.max_vertex_buffers, l.maxVertexInputBindings);
        // A zero would mean that no buffer of any size is allowed, so it is treated as no answer
        // and the default stays.
        if (m4.maxBufferSize > 0) lower(limits_.max_buffer_size, m4.maxBufferSize);
        lower(limits_.max_vertex_attributes, l.maxVertexInputAttributes);
        lower(limits_.max_vertex_buffer_array_stride, l.maxVertexInputBindingStride);
        // Vulkan counts scalar components, while the limit here counts variables of up to four
        // components each. A driver value of 64 becomes 16.
        lower(limits_.max_inter_stage_shader_variables, l.maxVertexOutputComponents / 4);
        lower(limits_.max_color_attachments, l.maxColorAttachments);
        lower(limits_.max_compute_workgroup_storage_size, l.maxComputeSharedMemorySize);
        lower(limits_.max_compute_invocations_per_workgroup, l.maxComputeWorkGroupInvocations);
        lower(limits_.max_compute_workgroup_size_x, l.maxComputeWorkGroupSize[0]);
        lower(limits_.max_compute_workgroup_size_y, l.maxComputeWorkGroupSize[1]);
        lower(limits_.max_compute_workgroup_size_z, l.maxComputeWorkGroupSize[2]);
        // Vulkan gives one count per axis but this limit covers all three, so the smallest axis
        // decides.
        lower(limits_.max_compute_workgroups_per_dimension,
              std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1],
                        l.maxComputeWorkGroupCount[2]}));

        for (TextureFormat f : ALL_FORMATS)
            format_features_[static_cast<std::size_t>(f)] = query_format(f);

        std::uint32_t count = 0;
        // The list is kept because request_device looks for the swapchain extension in it and
        // memory_heaps looks for the memory budget one.
        vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
        extensions_.resize(count);
        vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions_.data());
        extensions_.resize(count);
    }

    const AdapterInfo& info() const override { return info_; }
    Features features() const override { return features_; }
    const Limits& limits() const override { return limits_; }
    TextureFormatFeatures format_features(TextureFormat format) const override {
        return format_features_[static_cast<std::size_t>(format)];
    }

    // Budget and usage are filled in only when the driver has the memory budget extension;
    // otherwise those two fields keep their MemoryHeap defaults. The optional always holds a value
    // here.
    std::optional<std::vector<MemoryHeap>> memory_heaps() const override {
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
        VkPhysicalDeviceMemoryProperties2 props{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2};
        const bool has_budget = has_extension(extensions_, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
        // The budget structure may be chained only if the device supports its extension. Both
        // queries share heap indices, so entry i of heapBudget and heapUsage belongs to
        // memoryHeaps[i].
        if (has_budget) props.pNext = &budget;
        vkGetPhysicalDeviceMemoryProperties2(physical_, &props);
        std::vector<MemoryHeap> out;
        // The heap and budget arrays have 16 entries each, so the clamp keeps the loop inside
        // them.
        const std::uint32_t n = std::min<std::uint32_t>(props.memoryProperties.memoryHeapCount, 16);
        for (std::uint32_t i = 0; i < n; ++i) {
            const VkMemoryHeap& h = props.memoryProperties.memoryHeaps[i];
            MemoryHeap heap;
            heap.size = h.size;
            heap.device_local = (h.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
            if (has_budget) {
                heap.budget = budget.heapBudget[i];
                heap.usage = budget.heapUsage[i];
            }
            out.push_back(heap);
        }
        return out;
    }

    std::expected<std::unique_ptr<detail::DeviceBackend>, std::string>
    request_device(const DeviceDesc& desc) override;

    // Answers for the family fixed at construction, which is the one request_device opens its
    // queue on. Another family of the same device might give a different answer.
    bool can_present(const detail::SurfaceBackend& surface) const override {
        return surface_supported(surface, physical_, family_);
    }

    VkPhysicalDevice physical() const { return physical_; }

private:
    // Translates the driver's capabilities for one format into WebGPU usages and flags. Only
    // optimal tiling is looked at; linear tiling can support less, so these results say nothing
    // about it.
    TextureFormatFeatures query_format(TextureFormat f) const {
        using F = TextureFormatFeature;
        TextureFormatFeatures out;
        const VkFormat vf = to_vk(f);
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(physical_, vf, &fp);
        const VkFormatFeatureFlags of = fp.optimalTilingFeatures;
        std::uint32_t usage = 0;
        const auto add = [&](TextureUsage u) { usage |= static_cast<std::uint32_t>(u); };
        if (of & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) add(TextureUsage::copy_src);
        if (of & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) add(TextureUsage::copy_dst);
        if (of & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) add(TextureUsage::texture_binding);
        if (of & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) add(TextureUsage::storage_binding);
        // Depth and colour formats report attachment support through different bits. The result
        // decides the render_attachment usage and also whether sample counts are queried at all.
        const bool attachment = is_depth(f) ? (of & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
                                            : (of & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
        if (attachment) add(TextureUsage::render_attachment);
        // Only the usages WebGPU knows for the format.
        out.allowed_usages = TextureUsages(Flags<TextureUsage>(usage, 0)) &
                             detail::baseline_format_features(f).allowed_usages;
        std::uint32_t flags = 0;
        // Depth formats are left out even when the driver reports linear filtering for them, and
        // integer formats cannot be filtered.
        if ((of & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) && !is_depth(f) &&
            !is_integer(f))
            flags |= static_cast<std::uint32_t>(F::filterable);
        if ((of & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) && !is_integer(f))
            flags |= static_cast<std::uint32_t>(F::blendable);
        if (attachment) {
            VkImageFormatProperties ip{};
            const VkImageUsageFlags iu = is_depth(f) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            // Starts with no counts, so if the image query fails, no multisample flag is set and
            // the format is still reported with its other capabilities.
            VkSampleCountFlags counts = 0;
            if (vkGetPhysicalDeviceImageFormatProperties(physical_, vf, VK_IMAGE_TYPE_2D,
                                                         VK_IMAGE_TILING_OPTIMAL, iu, 0,
                                                         &ip) == VK_SUCCESS)
                counts = ip.sampleCounts;
            const VkPhysicalDeviceLimits& l = properties_.limits;
            // A count must be allowed both for this format and for framebuffers in general. If the
            // format allows 1, 2, 4 and 8 samples and the framebuffer limit allows 1 and 4, then 1
            // and 4 remain, which gives multisample_x4 and, for a non-integer colour format,
            // multisample_resolve.
            counts &= is_depth(f) ? l.framebufferDepthSampleCounts
                                  : (is_integer(f) ? integer_sample_counts_
                                                   : l.framebufferColorSampleCounts);
            if (counts & VK_SAMPLE_COUNT_2_BIT)
                flags |= static_cast<std::uint32_t>(F::multisample_x2);
            if (counts & VK_SAMPLE_COUNT_4_BIT)
                flags |= static_cast<std::uint32_t>(F::multisample_x4);
            if (counts & VK_SAMPLE_COUNT_8_BIT)
                flags |= static_cast<std::uint32_t>(F::multisample_x8);
            if (counts & VK_SAMPLE_COUNT_16_BIT)
                flags |= static_cast<std::uint32_t>(F::multisample_x16);
            // Resolving makes sense only when some count above one survived, so the single-sample
            // bit is masked out before the test.
            if ((counts & ~VK_SAMPLE_COUNT_1_BIT) != 0 && !is_depth(f) && !is_integer(f))
                flags |= static_cast<std::uint32_t>(F::multisample_resolve);
        }
        out.flags = TextureFormatFeatureFlags(Flags<TextureFormatFeature>(flags, 0));
        return out;
    }

    // A VkPhysicalDevice belongs to its VkInstance and has no destroy call of its own. Sharing the
    // context keeps the handle valid for as long as the adapter lives.
    std::shared_ptr<InstanceContext> instance_;
    VkPhysicalDevice physical_;
    std::uint32_t family_;
    VkPhysicalDeviceProperties properties_{};
    VkSampleCountFlags integer_sample_counts_ = VK_SAMPLE_COUNT_1_BIT;
    AdapterInfo info_;
    Features features_;
    Limits limits_;
    // Indexed by the numeric value of TextureFormat, filled once in the constructor and only read
    // afterwards.
    TextureFormatFeatures format_features_[32]{};
    std::vector<VkExtensionProperties> extensions_;
};

// Opens a logical device with one queue from family_. Features are copied from what the driver
// reports, then the device, queue and allocator are created in that order and handed to
// make_device. If vkCreateDevice fails, its result name goes back to the caller as text.
std::expected<std::unique_ptr<detail::DeviceBackend>, std::string>
VulkanAdapter::request_device(const DeviceDesc& desc) {
    // vkCreateDevice fails with VK_ERROR_FEATURE_NOT_PRESENT when asked for something the driver
    // lacks. That is why the optional features below are copied from this query and not simply
    // switched on.
    VkPhysicalDeviceFeatures available{};
    vkGetPhysicalDeviceFeatures(physical_, &available);

    // Needed here for maintenance4 alone.
    VkPhysicalDeviceVulkan13Features has13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 has{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    has.pNext = &has13;
    vkGetPhysicalDeviceFeatures2(physical_, &has);
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    // Dynamic rendering and synchronization2 can be requested without a check, because
    // request_adapter already refuses devices that lack either.
    f13.dynamicRendering = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    // SPIR-V for Vulkan 1.3 gives compute shaders their workgroup size by id.
    f13.maintenance4 = has13.maintenance4;
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &f13;
    VkPhysicalDeviceFeatures& f = features.features;
    // What WebGPU takes for granted, where the driver has it.
    f.independentBlend = available.independentBlend;
    f.samplerAnisotropy = available.samplerAnisotropy;
    f.depthBiasClamp = available.depthBiasClamp;
    f.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
    f.robustBufferAccess = available.robustBufferAccess;
    f.sampleRateShading = available.sampleRateShading;
    f.drawIndirectFirstInstance = available.drawIndirectFirstInstance;
    f.imageCubeArray = available.imageCubeArray;
    // No block-compressed format appears in ALL_FORMATS, so this stays off even where the driver
    // has it.
    f.textureCompressionBC = VK_FALSE;

    std::vector<const char*> extensions;
    // The swapchain is optional: a device without it still opens for off-screen work, and
    // ctx->swapchain records which case applies.
    const bool swapchain = has_extension(extensions_, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (swapchain) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueFamilyIndex = family_;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // Features travel through the pNext chain as VkPhysicalDeviceFeatures2, so pEnabledFeatures
    // has to stay null; Vulkan forbids using both. The structures, the priority and the extension
    // list are locals that must live until vkCreateDevice returns.
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    // The context takes a share of the instance, so the VkInstance outlives the device even if the
    // caller drops the instance and adapter first.
    auto ctx = std::make_shared<DeviceContext>();
    ctx->instance = instance_;
    ctx->physical = physical_;
    ctx->queue_family = family_;
    ctx->properties = properties_;
    // This flag and depth_bias_clamp match the features enabled above, so holders of the context
    // can tell whether they may use them.
    ctx->anisotropy = available.samplerAnisotropy == VK_TRUE;
    ctx->depth_bias_clamp = available.depthBiasClamp == VK_TRUE;
    ctx->swapchain = swapchain;
    const VkResult r = vkCreateDevice(physical_, &info, nullptr, &ctx->device);
    if (r != VK_SUCCESS) return std::unexpected("vkCreateDevice failed: " + result_name(r));
    vkGetDeviceQueue(ctx->device, family_, 0, &ctx->queue);
    // Low memory use: small blocks released as soon as they empty.
    const bool low = desc.memory_hints == MemoryHints::memory_usage;
    // Created after vkCreateDevice because it needs the device handle. 8 << 20 is 8 MiB, used for
    // the memory_usage hint; in other cases the blocks are 64 MiB, and the last argument flips
    // along with the size.
    ctx->allocator = std::make_unique<Allocator>(ctx->device, physical_,
                                                 low ? (8ull << 20) : (64ull << 20), !low);
    ctx->name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(ctx->device), desc.label);
    std::unique_ptr<detail::DeviceBackend> device =
        make_device(std::move(ctx), properties_.limits.timestampPeriod);
    return device;
}

// Gives VK_NULL_HANDLE for an adapter of another backend. Casting a pointer instead of a reference
// makes a mismatch return null rather than throw.
VkPhysicalDevice physical_of(const detail::AdapterBackend& adapter) {
    const auto* a = dynamic_cast<const VulkanAdapter*>(&adapter);
    return a != nullptr ? a->physical() : VK_NULL_HANDLE;
}

namespace {

// Owns one share of the InstanceContext. Adapters get a share as well, so destroying this object
// does not destroy the VkInstance while any of them remains.
class VulkanInstance final : public detail::InstanceBackend {
public:
    explicit VulkanInstance(std::shared_ptr<InstanceContext> ctx) : ctx_(std::move(ctx)) {}

    std::expected<std::shared_ptr<detail::SurfaceBackend>, std::string>
    create_surface(const SurfaceSource& source) override;

    // Filters the physical devices in stages: API version, required 1.3 features, the fallback
    // request, then a usable queue family. Survivors are ranked by device type. A null surface
    // means presentation is not needed and is not checked.
    std::expected<std::shared_ptr<detail::AdapterBackend>, std::string>
    request_adapter(const RequestAdapterOptions& options,
                    const detail::SurfaceBackend* surface) override {
        std::uint32_t n = 0;
        VkResult r = vkEnumeratePhysicalDevices(ctx_->instance, &n, nullptr);
        if (r != VK_SUCCESS)
            return std::unexpected("vkEnumeratePhysicalDevices failed: " + result_name(r));
        std::vector<VkPhysicalDevice> devices(n);
        vkEnumeratePhysicalDevices(ctx_->instance, &n, devices.data());
        devices.resize(n);
        if (devices.empty()) return std::unexpected("no Vulkan device is installed");

        struct Candidate {
            VkPhysicalDevice device;
            std::uint32_t family;
            int rank;
        };
        std::vector<Candidate> candidates;
        // Collects one reason for each refused device, joined with "; ", for the final error.
        // Devices skipped by force_fallback_adapter add no reason, so the error can come without
        // the bracketed list.
        std::string refused;
        for (VkPhysicalDevice d : devices) {
            VkPhysicalDeviceProperties p{};
            vkGetPhysicalDeviceProperties(d, &p);
            const std::string name = p.deviceName;
            // A device can be older than the loader, so each is checked on its own: one reporting
            // 1.2 is refused, one reporting 1.3 or 1.4 goes on. This must precede the next query,
            // whose Vulkan 1.3 structure older devices do not know.
            if (VK_API_VERSION_MAJOR(p.apiVersion) == 1 && VK_API_VERSION_MINOR(p.apiVersion) < 3) {
                refused += (refused.empty() ? "" : "; ") + name + " lacks Vulkan 1.3";
                continue;
            }
            VkPhysicalDeviceVulkan13Features f13{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
            VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
            f2.pNext = &f13;
            vkGetPhysicalDeviceFeatures2(d, &f2);
            // request_device turns both on unconditionally, so a device lacking either is dropped
            // here, with a readable reason, instead of failing in vkCreateDevice.
            if (!f13.dynamicRendering || !f13.synchronization2) {
                refused += (refused.empty() ? "" : "; ") + name +
                           " lacks dynamic rendering or synchronization2";
                continue;
            }
            if (options.force_fallback_adapter && p.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
                continue;
            std::uint32_t fc = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(d, &fc, nullptr);
            std::vector<VkQueueFamilyProperties> families(fc);
            vkGetPhysicalDeviceQueueFamilyProperties(d, &fc, families.data());
            std::optional<std::uint32_t> family;
            // Takes the lowest-numbered family that qualifies and stops there. Graphics and
            // compute must be in the same family because only one queue is opened. Flags for
            // graphics, compute and transfer pass the mask; transfer alone does not.
            for (std::uint32_t i = 0; i < fc && !family; ++i) {
                const VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
                if ((families[i].queueFlags & want) != want) continue;
                // With a surface, the same family must also be able to present, so an earlier
                // graphics family can be passed over for a later one.
                if (surface != nullptr && !surface_supported(*surface, d, i)) continue;
                family = i;
            }
            if (!family) {
                refused += (refused.empty() ? "" : "; ") + name +
                           (surface != nullptr ? " cannot present to the surface"
                                               : " has no graphics and compute queue");
                continue;
            }
            // The power preference only swaps discrete and integrated: 4 and 3 normally, 3 and 4
            // for low power. Virtual, CPU and other devices stay below both. It is a preference
            // and not a filter, so a lone discrete GPU is still returned for a low-power request.
            int rank = 0;
            const bool low = options.power_preference == PowerPreference::low_power;
            switch (p.deviceType) {
            case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
                rank = low ? 3 : 4;
                break;
            case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
                rank = low ? 4 : 3;
                break;
            case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
                rank = 2;
                break;
            case VK_PHYSICAL_DEVICE_TYPE_CPU:
                rank = 1;
                break;
            default:
                rank = 0;
                break;
            }
            candidates.push_back({d, *family, rank});
        }
        if (candidates.empty())
            return std::unexpected(refused.empty() ? "no suitable Vulkan device"
                                                   : "no suitable Vulkan device (" + refused + ")");
        // The best rank, the driver's order among equals.
        const auto best = std::max_element(
            candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
        return std::make_shared<VulkanAdapter>(ctx_, best->device, best->family);
    }

    const std::shared_ptr<InstanceContext>& context() const { return ctx_; }

private:
    std::shared_ptr<InstanceContext> ctx_;
};

} // namespace

std::expected<std::shared_ptr<detail::SurfaceBackend>, std::string>
create_vulkan_surface(const std::shared_ptr<InstanceContext>& ctx, const SurfaceSource& source);

std::expected<std::shared_ptr<detail::SurfaceBackend>, std::string>
VulkanInstance::create_surface(const SurfaceSource& source) {
    return create_vulkan_surface(ctx_, source);
}

// The messenger is a child of the instance and must go first. Null handles are skipped, which
// covers a context whose vkCreateInstance failed. With validation on, the messenger chained at
// creation can still call on_debug during vkDestroyInstance; on_message is still alive then, since
// members are destroyed after this body ends.
InstanceContext::~InstanceContext() {
    if (messenger != VK_NULL_HANDLE && destroy_messenger != nullptr)
        destroy_messenger(instance, messenger, nullptr);
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

} // namespace quovix::gpu::vk

namespace quovix::gpu {

bool validation_layer_available() {
    // Loading comes first because has_validation_layer calls through a pointer that volk fills in.
    if (vk::load_vulkan() != VK_SUCCESS) return false;
    return vk::has_validation_layer();
}

namespace detail {

// Creates the VkInstance with the surface and validation extensions that are available, then wraps
// its context in a VulkanInstance. Missing surface extensions or a missing validation layer are
// not errors; the context flags record what was enabled.
std::expected<std::shared_ptr<InstanceBackend>, std::string>
create_vulkan_instance(const InstanceDesc& desc) {
    using namespace vk;
    if (load_vulkan() != VK_SUCCESS)
        return std::unexpected("the Vulkan loader (libvulkan.so.1) is not installed");
    // Held until the function returns, so two threads cannot interleave their calls to
    // volkLoadInstance. load_vulkan needs no lock, having its own once_flag.
    std::lock_guard lock(loader_mutex());
    if (volkGetInstanceVersion() < VK_API_VERSION_1_3)
        return std::unexpected("the Vulkan loader is older than Vulkan 1.3");

    auto ctx = std::make_shared<InstanceContext>();
    // Must be set before vkCreateInstance, since the messenger chained into that call can already
    // invoke on_debug.
    ctx->on_message = desc.on_debug_message;
    const std::vector<VkExtensionProperties> available = instance_extensions(nullptr);
    std::vector<const char*> extensions;
    // The Xlib and Wayland extensions both depend on VK_KHR_surface, so they are considered only
    // when it is present. Both can be enabled together, and without any of them the instance still
    // works off-screen.
    if (has_extension(available, VK_KHR_SURFACE_EXTENSION_NAME)) {
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        if (has_extension(available, "VK_KHR_xlib_surface")) {
            extensions.push_back("VK_KHR_xlib_surface");
            ctx->xlib = true;
        }
        if (has_extension(available, "VK_KHR_wayland_surface")) {
            extensions.push_back("VK_KHR_wayland_surface");
            ctx->wayland = true;
        }
    }
    std::vector<const char*> layers;
    // Asking for validation on a machine without the layer is not an error: the instance is
    // created without it and ctx->validation is not set.
    const bool validation = desc.validation && has_validation_layer();
    VkValidationFeatureEnableEXT enables[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = on_debug;
    // A raw pointer into the shared context. It stays valid when ctx is moved into VulkanInstance,
    // because moving a shared_ptr does not move the object it points to.
    messenger.pUserData = ctx.get();
    const void* next = nullptr;
    // Chaining the messenger into the create info reports problems inside vkCreateInstance and
    // vkDestroyInstance, which no separately created messenger can cover. The chain is features
    // then messenger, or the messenger alone when the layer does not offer validation features.
    if (validation) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        const auto layer_ext = instance_extensions("VK_LAYER_KHRONOS_validation");
        // This extension is looked up in the layer's own list. Requesting it where it is not
        // offered would make vkCreateInstance fail with VK_ERROR_EXTENSION_NOT_PRESENT.
        if (has_extension(layer_ext, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME)) {
            extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
            features.pNext = &messenger;
            next = &features;
        } else {
            next = &messenger;
        }
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        ctx->validation = true;
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Quovix";
    app.pEngineName = "Quovix GPU layer";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pNext = next;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    const VkResult r = vkCreateInstance(&info, nullptr, &ctx->instance);
    if (r != VK_SUCCESS) return std::unexpected("vkCreateInstance failed: " + result_name(r));
    // Fills in volk's instance-level functions. The physical device calls in VulkanAdapter and
    // request_adapter go through these pointers, so nothing of that kind may run before this line.
    volkLoadInstance(ctx->instance);
    // This messenger covers the time between creation and destruction of the instance. The
    // functions are fetched by name and may come back null, so creation is guarded here and
    // destruction is guarded in ~InstanceContext.
    if (validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(ctx->instance, "vkCreateDebugUtilsMessengerEXT"));
        ctx->destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(ctx->instance, "vkDestroyDebugUtilsMessengerEXT"));
        ctx->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(ctx->instance, "vkSetDebugUtilsObjectNameEXT"));
        if (create != nullptr) create(ctx->instance, &messenger, nullptr, &ctx->messenger);
    }
    return std::make_shared<VulkanInstance>(std::move(ctx));
}

} // namespace detail

} // namespace quovix::gpu
