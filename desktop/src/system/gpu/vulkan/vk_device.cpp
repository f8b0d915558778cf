// The Vulkan device backend: objects made from checked descriptors, their release, queue writes
// (staged until the next submission) and mapping.
#include "system/gpu/vulkan/vk_common.hpp"

#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <cstring>

namespace quovix::gpu::vk {

// ---- conversions ------------------------------------------------------------------------------

VkFormat to_vk(TextureFormat f) {
    // There is no default label, so a compiler with switch warnings on can point at an enumerator
    // added without a case here. The other enum conversions below that list their cases keep the
    // same shape.
    switch (f) {
    case TextureFormat::undefined:
        return VK_FORMAT_UNDEFINED;
    case TextureFormat::r8_unorm:
        return VK_FORMAT_R8_UNORM;
    case TextureFormat::r16_float:
        return VK_FORMAT_R16_SFLOAT;
    case TextureFormat::r32_float:
        return VK_FORMAT_R32_SFLOAT;
    case TextureFormat::r32_uint:
        return VK_FORMAT_R32_UINT;
    case TextureFormat::rg16_float:
        return VK_FORMAT_R16G16_SFLOAT;
    case TextureFormat::rg32_float:
        return VK_FORMAT_R32G32_SFLOAT;
    case TextureFormat::rgba8_unorm:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::rgba8_unorm_srgb:
        return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::bgra8_unorm:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::bgra8_unorm_srgb:
        return VK_FORMAT_B8G8R8A8_SRGB;
    // Vulkan names packed formats from the most significant bit down, so A2B10G10R10 keeps red in
    // the lowest ten bits. That is the same layout as rgb10a2, although the letters run the other
    // way.
    case TextureFormat::rgb10a2_unorm:
        return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::rgba16_float:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::rgba32_float:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case TextureFormat::depth16_unorm:
        return VK_FORMAT_D16_UNORM;
    case TextureFormat::depth32_float:
        return VK_FORMAT_D32_SFLOAT;
    }
    // Reached only by a value outside the enumerators. VK_FORMAT_UNDEFINED is also what an
    // undefined format gives, so a caller cannot tell the two apart.
    return VK_FORMAT_UNDEFINED;
}

// Inverts to_vk for six colour formats only; it is not a full inverse. VK_FORMAT_R8_UNORM, for
// example, is a result of to_vk for r8_unorm but comes back from here as undefined, as does every
// depth format. A caller has to treat undefined as a format this layer does not offer here.
TextureFormat from_vk(VkFormat f) {
    switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM:
        return TextureFormat::rgba8_unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
        return TextureFormat::rgba8_unorm_srgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
        return TextureFormat::bgra8_unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
        return TextureFormat::bgra8_unorm_srgb;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        return TextureFormat::rgb10a2_unorm;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return TextureFormat::rgba16_float;
    default:
        return TextureFormat::undefined;
    }
}

// Gives exactly one aspect, depth or colour, and never stencil. The result is stored in each
// texture and reused for the subresource range of its views, so a format with a stencil part would
// need more than this test.
VkImageAspectFlags aspect_of(TextureFormat f) {
    return is_depth(f) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

VkCompareOp to_vk(CompareFunction f) {
    switch (f) {
    case CompareFunction::never:
        return VK_COMPARE_OP_NEVER;
    case CompareFunction::less:
        return VK_COMPARE_OP_LESS;
    case CompareFunction::equal:
        return VK_COMPARE_OP_EQUAL;
    case CompareFunction::less_equal:
        return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::greater:
        return VK_COMPARE_OP_GREATER;
    case CompareFunction::not_equal:
        return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::greater_equal:
        return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case CompareFunction::always:
        return VK_COMPARE_OP_ALWAYS;
    }
    // Falls back to a comparison that always passes, for a value outside the enumerators.
    return VK_COMPARE_OP_ALWAYS;
}

std::string result_name(VkResult r) {
    switch (r) {
    case VK_SUCCESS:
        return "VK_SUCCESS";
    case VK_NOT_READY:
        return "VK_NOT_READY";
    case VK_TIMEOUT:
        return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
        return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
        return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT:
        return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
        return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_SURFACE_LOST_KHR:
        return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
        return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_SUBOPTIMAL_KHR:
        return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR:
        return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
        return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_FRAGMENTED_POOL:
        return "VK_ERROR_FRAGMENTED_POOL";
    default:
        // An unlisted result keeps its number, so it can still be looked up: a result of -13 with
        // no case here would read "VkResult -13".
        return "VkResult " + std::to_string(static_cast<int>(r));
    }
}

detail::Failure failure_of(VkResult r, std::string_view call, ErrorType other) {
    detail::Failure f;
    // The message joins the call and the result, for example "vkCreateImage failed:
    // VK_ERROR_OUT_OF_DEVICE_MEMORY". Some callers pass a phrase rather than a Vulkan function
    // name, such as "staging a buffer write", and it reads the same way.
    f.message = std::string(call) + " failed: " + result_name(r);
    // An exhausted descriptor pool counts as out of memory too. VK_ERROR_FRAGMENTED_POOL is not in
    // this list, so it gets the type the caller passed as the fallback.
    if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
        r == VK_ERROR_OUT_OF_POOL_MEMORY)
        f.type = ErrorType::out_of_memory;
    else if (r == VK_ERROR_DEVICE_LOST)
        f.type = ErrorType::internal, f.device_lost = true;
    else
        f.type = other;
    return f;
}

// ---- contexts and objects ---------------------------------------------------------------------

DeviceContext::~DeviceContext() {
    // The handle is still null when the context is dropped before a device was made; there is then
    // nothing to wait for or destroy.
    if (device == VK_NULL_HANDLE) return;
    // Every object made on the device holds a reference to this context, so by the time this runs
    // they have all been destroyed. What is left is to let the queue finish, then take down the
    // memory and the device.
    vkDeviceWaitIdle(device);
    // The allocator has to go by hand here. As a member it would otherwise be destroyed after this
    // body, when the device its memory belongs to no longer exists.
    allocator.reset();
    vkDestroyDevice(device, nullptr);
}

void DeviceContext::name(VkObjectType type, std::uint64_t handle, const std::string& label) const {
    // Naming is a debugging aid and quietly does nothing when the debug extension's function was
    // not loaded, when the label is empty or when there is no object. Callers can therefore call
    // it after each creation without checks of their own.
    if (instance->set_object_name == nullptr || label.empty() || handle == 0) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = label.c_str();
    instance->set_object_name(device, &info);
}

// This also runs for a buffer whose creation stopped halfway, which is how the failure paths of
// make_buffer clean up. The handle may then be null and the allocation still a default one, so the
// allocator's free has to accept an empty allocation. The buffer goes before the memory it is
// bound to.
BufferObject::~BufferObject() {
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(ctx->device, buffer, nullptr);
    ctx->allocator->free(memory);
}

// For an image made by create_texture the image is destroyed first and its memory returned after.
// A half-made texture passes through here as well, with a null image or an empty allocation.
TextureObject::~TextureObject() {
    if (swapchain) return; // the swapchain owns its images
    if (image != VK_NULL_HANDLE) vkDestroyImage(ctx->device, image, nullptr);
    ctx->allocator->free(memory);
}

// The body runs before the members are released, so the view is destroyed while its texture
// reference still holds the image. No null check is needed, because Vulkan's destroy functions
// ignore VK_NULL_HANDLE; the short destructors below rely on the same rule.
ViewObject::~ViewObject() {
    vkDestroyImageView(ctx->device, view, nullptr);
}
SamplerObject::~SamplerObject() {
    vkDestroySampler(ctx->device, sampler, nullptr);
}
SetLayoutObject::~SetLayoutObject() {
    vkDestroyDescriptorSetLayout(ctx->device, layout, nullptr);
}
DescriptorPool::~DescriptorPool() {
    vkDestroyDescriptorPool(ctx->device, pool, nullptr);
}
BindGroupObject::~BindGroupObject() {
    // Returning a single set is allowed only because create_bind_group makes its pools with the
    // free-descriptor-set flag. The group's own reference to the pool keeps it alive until this
    // call is done, even if the device has already dropped its list of pools.
    if (set != VK_NULL_HANDLE) vkFreeDescriptorSets(ctx->device, pool->pool, 1, &set);
}
PipelineLayoutObject::~PipelineLayoutObject() {
    vkDestroyPipelineLayout(ctx->device, layout, nullptr);
}
ShaderModuleObject::~ShaderModuleObject() {
    for (VkShaderModule m : modules) vkDestroyShaderModule(ctx->device, m, nullptr);
}
// Both name and stage must match, since one SPIR-V module may hold entry points of the same name
// for different stages. The first match in the order of loading wins. Without a match the result
// is a null handle, which the caller passes on into the pipeline description.
VkShaderModule ShaderModuleObject::find(const std::string& name, ShaderStageKind stage) const {
    for (const auto& [entry, index] : entries)
        if (entry.name == name && entry.stage == stage) return modules[index];
    return VK_NULL_HANDLE;
}
PipelineObject::~PipelineObject() {
    vkDestroyPipeline(ctx->device, pipeline, nullptr);
}
QuerySetObject::~QuerySetObject() {
    vkDestroyQueryPool(ctx->device, pool, nullptr);
}

// The swapchain is destroyed in the body, before the surface reference is released with the
// members. A surface must outlive the swapchains made on it, so that order matters.
Swapchain::~Swapchain() {
    for (VkSemaphore s : present_semaphores) vkDestroySemaphore(ctx->device, s, nullptr);
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(ctx->device, swapchain, nullptr);
}

// ---- device -----------------------------------------------------------------------------------

namespace {

using vk::to_vk;

// Stores an object in the slot its handle names. The low 24 bits of the id are the slot and the
// top eight are ignored: ids 0x00000005 and 0x02000005 both lead to slot 5. The table grows with
// null entries up to the slot when needed, and whatever the slot held before loses this reference.
template <class T>
void put(std::vector<std::shared_ptr<T>>& table, std::uint32_t id, std::shared_ptr<T> object) {
    const std::uint32_t slot = id & 0x00FFFFFFu;
    if (table.size() <= slot) table.resize(slot + 1);
    table[slot] = std::move(object);
}

// Looks up by the same low 24 bits as put. A slot beyond the table and a released slot both give
// null. The result is a shared reference, so the object stays alive for the caller even if its
// handle is released meanwhile.
template <class T>
std::shared_ptr<T> get(const std::vector<std::shared_ptr<T>>& table, std::uint32_t id) {
    const std::uint32_t slot = id & 0x00FFFFFFu;
    return slot < table.size() ? table[slot] : nullptr;
}

// Empties the slot but never shrinks the table, so the other slots keep their positions. The
// object itself dies here only if the table held the last reference. Releasing an id beyond the
// table, or one already released, does nothing.
template <class T>
void drop(std::vector<std::shared_ptr<T>>& table, std::uint32_t id) {
    const std::uint32_t slot = id & 0x00FFFFFFu;
    if (slot < table.size()) table[slot].reset();
}

VkFilter to_vk(FilterMode m) {
    return m == FilterMode::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

VkSamplerAddressMode to_vk(AddressMode m) {
    switch (m) {
    case AddressMode::clamp_to_edge:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::repeat:
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::mirror_repeat:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    }
    // An unknown mode clamps, which needs no device feature.
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Builds the mask bit by bit rather than copying it, so the layer's stage bits may be numbered
// differently from Vulkan's. A binding visible to no stage gives zero.
VkShaderStageFlags to_vk(ShaderStages s) {
    VkShaderStageFlags out = 0;
    if (s.any(ShaderStage::vertex)) out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (s.any(ShaderStage::fragment)) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (s.any(ShaderStage::compute)) out |= VK_SHADER_STAGE_COMPUTE_BIT;
    return out;
}

// Used both for the set layout and for the descriptor writes, and it must stay the single source
// for both: Vulkan requires the type of a write to equal the type in the layout it was made from.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& e) {
    switch (e.kind) {
    case BindGroupLayoutEntry::Kind::buffer:
        if (e.buffer.type == BufferBindingType::uniform)
            return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                               : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        // Every buffer type other than uniform ends here, read-only storage included, because
        // Vulkan has one storage buffer type and leaves read-only access to the shader.
        return e.buffer.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                           : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindGroupLayoutEntry::Kind::sampler:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindGroupLayoutEntry::Kind::texture:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindGroupLayoutEntry::Kind::storage_texture:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

// These formats describe how vertex attributes are fetched. The integer formats reach the shader
// as integers, while the unorm and snorm ones are scaled to floats: a unorm8 byte of 255 arrives
// as 1.0.
VkFormat to_vk(VertexFormat f) {
    switch (f) {
    case VertexFormat::uint8x2:
        return VK_FORMAT_R8G8_UINT;
    case VertexFormat::uint8x4:
        return VK_FORMAT_R8G8B8A8_UINT;
    case VertexFormat::unorm8x2:
        return VK_FORMAT_R8G8_UNORM;
    case VertexFormat::unorm8x4:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case VertexFormat::snorm8x4:
        return VK_FORMAT_R8G8B8A8_SNORM;
    case VertexFormat::uint16x2:
        return VK_FORMAT_R16G16_UINT;
    case VertexFormat::uint16x4:
        return VK_FORMAT_R16G16B16A16_UINT;
    case VertexFormat::unorm16x2:
        return VK_FORMAT_R16G16_UNORM;
    case VertexFormat::unorm16x4:
        return VK_FORMAT_R16G16B16A16_UNORM;
    case VertexFormat::float16x2:
        return VK_FORMAT_R16G16_SFLOAT;
    case VertexFormat::float16x4:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case VertexFormat::float32:
        return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::float32x2:
        return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::float32x3:
        return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::float32x4:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::uint32:
        return VK_FORMAT_R32_UINT;
    case VertexFormat::uint32x2:
        return VK_FORMAT_R32G32_UINT;
    case VertexFormat::uint32x3:
        return VK_FORMAT_R32G32B32_UINT;
    case VertexFormat::uint32x4:
        return VK_FORMAT_R32G32B32A32_UINT;
    case VertexFormat::sint32:
        return VK_FORMAT_R32_SINT;
    }
    return VK_FORMAT_UNDEFINED;
}

VkPrimitiveTopology to_vk(PrimitiveTopology t) {
    switch (t) {
    case PrimitiveTopology::point_list:
        return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveTopology::line_list:
        return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveTopology::line_strip:
        return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case PrimitiveTopology::triangle_list:
        return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case PrimitiveTopology::triangle_strip:
        return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// The plain src, dst and constant factors map to the COLOR variants for the alpha equation too. In
// that slot Vulkan takes the alpha component of a COLOR factor, so one table serves both the
// colour and the alpha half of a blend state.
VkBlendFactor to_vk(BlendFactor f) {
    switch (f) {
    case BlendFactor::zero:
        return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::one:
        return VK_BLEND_FACTOR_ONE;
    case BlendFactor::src:
        return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::one_minus_src:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::src_alpha:
        return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::one_minus_src_alpha:
        return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::dst:
        return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::one_minus_dst:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::dst_alpha:
        return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::one_minus_dst_alpha:
        return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case BlendFactor::src_alpha_saturated:
        return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case BlendFactor::constant:
        return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case BlendFactor::one_minus_constant:
        return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    }
    return VK_BLEND_FACTOR_ONE;
}

VkBlendOp to_vk(BlendOperation o) {
    switch (o) {
    case BlendOperation::add:
        return VK_BLEND_OP_ADD;
    case BlendOperation::subtract:
        return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::reverse_subtract:
        return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::min:
        return VK_BLEND_OP_MIN;
    case BlendOperation::max:
        return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

VkStencilOp to_vk(StencilOperation o) {
    switch (o) {
    case StencilOperation::keep:
        return VK_STENCIL_OP_KEEP;
    case StencilOperation::zero:
        return VK_STENCIL_OP_ZERO;
    case StencilOperation::replace:
        return VK_STENCIL_OP_REPLACE;
    case StencilOperation::invert:
        return VK_STENCIL_OP_INVERT;
    case StencilOperation::increment_clamp:
        return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case StencilOperation::decrement_clamp:
        return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case StencilOperation::increment_wrap:
        return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case StencilOperation::decrement_wrap:
        return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return VK_STENCIL_OP_KEEP;
}

VkStencilOpState to_vk(const StencilFaceState& s) {
    VkStencilOpState out{};
    out.failOp = to_vk(s.fail_op);
    out.passOp = to_vk(s.pass_op);
    out.depthFailOp = to_vk(s.depth_fail_op);
    out.compareOp = to_vk(s.compare);
    return out;
}

} // namespace

// Creates the pool all command buffers of this device come from. The reset flag lets each command
// buffer be reset by itself, which recycling them one submission at a time needs; without it only
// the whole pool could be reset. The pool is tied to the family of the queue the work is submitted
// to.
VulkanDevice::VulkanDevice(std::shared_ptr<DeviceContext> ctx, float timestamp_period)
    : ctx_(std::move(ctx)), timestamp_period_(timestamp_period) {
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = ctx_->queue_family;
    vkCreateCommandPool(ctx_->device, &info, nullptr, &command_pool_);
}

// Ends the device's work before taking anything apart: after the wait no command buffer, fence or
// semaphore is in use and all may be destroyed. Completion callbacks and map callbacks still
// waiting are dropped without being called.
VulkanDevice::~VulkanDevice() {
    vkDeviceWaitIdle(ctx_->device);
    for (InFlight& f : in_flight_) {
        // Objects kept only for this submission die here. Its fence and semaphores move to the
        // spare lists, so that one pass over those lists below destroys both the idle ones and
        // those that were in flight.
        f.keep.clear();
        spare_commands_.emplace_back(f.commands, f.fence);
        for (VkSemaphore s : f.semaphores) spare_semaphores_.push_back(s);
    }
    in_flight_.clear();
    uploads_.clear();
    staging_.clear();
    maps_.clear();
    // Only the fences need destroying one by one; the command buffers are freed together with
    // their pool just after. The object tables are members and are released after this body, each
    // object still reaching the device through its own context reference.
    for (auto& [cb, fence] : spare_commands_) vkDestroyFence(ctx_->device, fence, nullptr);
    vkDestroyCommandPool(ctx_->device, command_pool_, nullptr);
    for (VkSemaphore s : spare_semaphores_) vkDestroySemaphore(ctx_->device, s, nullptr);
}

std::unique_ptr<VulkanDevice> make_device(std::shared_ptr<DeviceContext> ctx,
                                          float timestamp_period) {
    return std::make_unique<VulkanDevice>(std::move(ctx), timestamp_period);
}

// An injected fault works once: it is cleared before it is turned into a result, so the call after
// the failing one goes to the driver again. The result then passes through failure_of like a real
// one, so an injected out_of_memory ends as the out-of-memory failure type and device_lost sets
// the lost flag.
std::optional<VkResult> VulkanDevice::take_fault() {
    if (!fault_) return std::nullopt;
    const testing::Fault f = *fault_;
    fault_.reset();
    switch (f) {
    case testing::Fault::validation:
        return VK_ERROR_INITIALIZATION_FAILED;
    case testing::Fault::out_of_memory:
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    case testing::Fault::device_lost:
        return VK_ERROR_DEVICE_LOST;
    }
    return std::nullopt;
}

// The lookups return an empty pointer for a handle with no object behind it, so a caller that has
// not had the handle checked must test the result.
std::shared_ptr<BufferObject> VulkanDevice::buffer(Buffer h) const {
    return get(buffers_, h.id);
}
std::shared_ptr<TextureObject> VulkanDevice::texture(Texture h) const {
    return get(textures_, h.id);
}
std::shared_ptr<ViewObject> VulkanDevice::view(TextureView h) const {
    return get(views_, h.id);
}
std::shared_ptr<BindGroupObject> VulkanDevice::bind_group(BindGroup h) const {
    return get(bind_groups_, h.id);
}
std::shared_ptr<PipelineObject> VulkanDevice::render_pipeline(RenderPipeline h) const {
    return get(render_pipelines_, h.id);
}
std::shared_ptr<PipelineObject> VulkanDevice::compute_pipeline(ComputePipeline h) const {
    return get(compute_pipelines_, h.id);
}
std::shared_ptr<QuerySetObject> VulkanDevice::query_set(QuerySet h) const {
    return get(query_sets_, h.id);
}

// Creates a buffer, allocates its memory and binds the two; shared by create_buffer and the
// staging chunks. The result is handed to out only when all steps succeeded. On an early return
// the local reference is the last one, so the destructor gives back whatever was already made.
detail::Outcome VulkanDevice::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                          MemoryUse use, const std::string& label,
                                          std::shared_ptr<BufferObject>& out) {
    auto b = std::make_shared<BufferObject>();
    b->ctx = ctx_;
    // The size recorded is the one asked for, not the padded one, so an empty buffer still reports
    // zero.
    b->size = size;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan has no empty buffers; a zero-sized one gets four bytes nobody reads.
    info.size = std::max<VkDeviceSize>(size, 4);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Only this driver call goes through call(), so an injected fault shows up as a failed
    // vkCreateBuffer and never as a failed allocation or binding.
    VkResult r = call([&] { return vkCreateBuffer(ctx_->device, &info, nullptr, &b->buffer); });
    if (r != VK_SUCCESS) {
        // The contents of an output handle are not to be relied on after a failure. Setting it to
        // null keeps the destructor from destroying a handle that was never made.
        b->buffer = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateBuffer");
    }
    // Size, alignment and the allowed memory types are known only once the buffer exists, so
    // allocation has to come after creation. The memory must be bound before the buffer is used by
    // any command or descriptor.
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(ctx_->device, b->buffer, &req);
    r = ctx_->allocator->allocate(req, use, true, b->memory);
    if (r != VK_SUCCESS) return failure_of(r, "vkAllocateMemory");
    r = vkBindBufferMemory(ctx_->device, b->buffer, b->memory.memory, b->memory.offset);
    if (r != VK_SUCCESS) return failure_of(r, "vkBindBufferMemory");
    ctx_->name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(b->buffer), label);
    out = std::move(b);
    return std::nullopt;
}

detail::Outcome VulkanDevice::create_buffer(Buffer handle, const BufferDesc& desc) {
    VkBufferUsageFlags usage = 0;
    const BufferUsages u = desc.usage;
    if (u.any(BufferUsage::map_read) || u.any(BufferUsage::copy_src) ||
        u.any(BufferUsage::map_write))
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    // Every buffer can be a copy destination: queue writes, zeroing and resolves land by copy.
    usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (u.any(BufferUsage::index)) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (u.any(BufferUsage::vertex)) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (u.any(BufferUsage::uniform)) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (u.any(BufferUsage::storage)) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (u.any(BufferUsage::indirect)) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // Reading decides first: a buffer with both map_read and map_write gets readback memory.
    // Without either it goes to device memory, and data reaches it through staging.
    const MemoryUse use = u.any(BufferUsage::map_read)    ? MemoryUse::readback
                          : u.any(BufferUsage::map_write) ? MemoryUse::upload
                                                          : MemoryUse::device;
    std::shared_ptr<BufferObject> b;
    if (auto f = make_buffer(desc.size, usage, use, desc.label, b)) return f;
    // New buffers must read as zero. Memory the CPU can see is cleared on the spot over the whole
    // allocation, which covers the padding as well. Other memory needs the GPU, so a clear is
    // queued with the uploads.
    if (b->memory.mapped != nullptr) {
        std::memset(b->memory.mapped, 0, b->memory.size);
    } else if (desc.size > 0 && !desc.mapped_at_creation) {
        Upload z{Upload::Kind::zero_buffer, {}, b, 0, desc.size, {}, {}, {}};
        // The clear is queued before the handle is entered in the table, so no write to this
        // buffer can stand ahead of it in the queue. The upload holds its own reference: releasing
        // the buffer before the next submission does not leave the clear without a target.
        uploads_.push_back(std::move(z));
    }
    put(buffers_, handle.id, std::move(b));
    return std::nullopt;
}

// Creates the image, then its memory, then binds them, with the same cleanup by destructor as
// make_buffer. The contents are not cleared here; the tracking states start out as not
// initialized, which marks the image as still to be cleared.
detail::Outcome VulkanDevice::create_texture(Texture handle, const TextureDesc& desc) {
    auto t = std::make_shared<TextureObject>();
    t->ctx = ctx_;
    t->desc = desc;
    t->format = to_vk(desc.format);
    t->aspect = aspect_of(desc.format);
    // One state for each mip level of each layer, in the order TextureObject::at expects. Three
    // levels with two layers give six states, and level 2 of layer 1 is number 2 * 2 + 1 = 5. The
    // product is formed in size_t, so it does not wrap at 32 bits.
    t->sync.resize(std::size_t{desc.mip_level_count} * desc.size.depth_or_array_layers);
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = t->format;
    // Images are 2D with a depth of one; the third size of the descriptor always becomes array
    // layers, as set two lines below.
    info.extent = {desc.size.width, desc.size.height, 1};
    info.mipLevels = desc.mip_level_count;
    info.arrayLayers = desc.size.depth_or_array_layers;
    // The cast works because each Vulkan sample-count flag has the value of its count: 4 samples
    // is the flag with value 4. The count must therefore be a power of two that Vulkan knows.
    info.samples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer both ways always: first uses clear the image, reads copy out of it.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (desc.usage.any(TextureUsage::texture_binding)) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.usage.any(TextureUsage::storage_binding)) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Attachment usage depends on the format: the depth flag is not valid for a colour image, nor
    // the colour flag for a depth one.
    if (desc.usage.any(TextureUsage::render_attachment))
        info.usage |= is_depth(desc.format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                            : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Matches the layout a fresh SyncState starts with, so the first barrier issued for a
    // subresource names the layout the image is really in.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = call([&] { return vkCreateImage(ctx_->device, &info, nullptr, &t->image); });
    if (r != VK_SUCCESS) {
        t->image = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateImage");
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(ctx_->device, t->image, &req);
    r = ctx_->allocator->allocate(req, MemoryUse::device, false, t->memory);
    if (r != VK_SUCCESS) return failure_of(r, "vkAllocateMemory");
    r = vkBindImageMemory(ctx_->device, t->image, t->memory.memory, t->memory.offset);
    if (r != VK_SUCCESS) return failure_of(r, "vkBindImageMemory");
    ctx_->name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(t->image), desc.label);
    put(textures_, handle.id, std::move(t));
    return std::nullopt;
}

// The descriptor must be resolved beforehand: the dimension and both counts are optionals read
// here without a test. The texture description passed alongside is not needed, as the texture
// object carries its format and aspect.
detail::Outcome VulkanDevice::create_view(TextureView handle, Texture texture_handle,
                                          const TextureDesc&, const TextureViewDesc& desc) {
    auto v = std::make_shared<ViewObject>();
    v->ctx = ctx_;
    // The view keeps a reference to its texture, so the image stays alive as long as a view or a
    // bind group using the view does, even after the texture's own handle is released.
    v->texture = get(textures_, texture_handle.id);
    v->desc = desc;
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = v->texture->image;
    // Any dimension other than d2 becomes a 2D array view. The distinction matters even for one
    // layer, since the view type has to agree with how the shader declares the texture.
    info.viewType = *desc.dimension == TextureViewDimension::d2 ? VK_IMAGE_VIEW_TYPE_2D
                                                                : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    info.format = v->texture->format;
    info.subresourceRange = {v->texture->aspect, desc.base_mip_level, *desc.mip_level_count,
                             desc.base_array_layer, *desc.array_layer_count};
    const VkResult r =
        call([&] { return vkCreateImageView(ctx_->device, &info, nullptr, &v->view); });
    if (r != VK_SUCCESS) {
        v->view = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateImageView");
    }
    ctx_->name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(v->view), desc.label);
    put(views_, handle.id, std::move(v));
    return std::nullopt;
}

detail::Outcome VulkanDevice::create_sampler(Sampler handle, const SamplerDesc& desc) {
    auto s = std::make_shared<SamplerObject>();
    s->ctx = ctx_;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = to_vk(desc.mag_filter);
    info.minFilter = to_vk(desc.min_filter);
    info.mipmapMode = desc.mipmap_filter == FilterMode::linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                               : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = to_vk(desc.address_mode_u);
    info.addressModeV = to_vk(desc.address_mode_v);
    info.addressModeW = to_vk(desc.address_mode_w);
    // Both conditions are needed: enabling anisotropy on a device without the feature is invalid,
    // and a maximum of 1 asks for none. If it is off, Vulkan ignores the maximum set next.
    info.anisotropyEnable = desc.max_anisotropy > 1 && ctx_->anisotropy;
    // Limits the request to what the device can do instead of failing: 16 asked for with a device
    // limit of 8 gives 8. The common float type is spelled out because std::min needs both
    // arguments to have one type.
    info.maxAnisotropy =
        std::min<float>(desc.max_anisotropy, ctx_->properties.limits.maxSamplerAnisotropy);
    // A sampler with a compare function is a comparison sampler. Without one the operation below
    // is only a placeholder, which Vulkan ignores while comparison is off.
    info.compareEnable = desc.compare.has_value();
    info.compareOp = desc.compare ? to_vk(*desc.compare) : VK_COMPARE_OP_ALWAYS;
    info.minLod = desc.lod_min_clamp;
    info.maxLod = desc.lod_max_clamp;
    // Has no effect on sampling as things stand, because none of the address modes to_vk can
    // return reads the border colour.
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    const VkResult r =
        call([&] { return vkCreateSampler(ctx_->device, &info, nullptr, &s->sampler); });
    if (r != VK_SUCCESS) {
        s->sampler = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateSampler");
    }
    ctx_->name(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<std::uint64_t>(s->sampler), desc.label);
    put(samplers_, handle.id, std::move(s));
    return std::nullopt;
}

detail::Outcome VulkanDevice::create_bind_group_layout(BindGroupLayout handle,
                                                       const BindGroupLayoutDesc& desc) {
    auto l = std::make_shared<SetLayoutObject>();
    l->ctx = ctx_;
    // The description is copied into the object, so the entries remain available to whatever holds
    // the layout after the caller's descriptor is gone.
    l->desc = desc;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const BindGroupLayoutEntry& e : desc.entries) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = e.binding;
        b.descriptorType = descriptor_type(e);
        // Each entry is a single descriptor; arrays of bindings do not occur. The descriptor
        // writes in create_bind_group use the same count.
        b.descriptorCount = 1;
        b.stageFlags = to_vk(e.visibility);
        bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    const VkResult r =
        call([&] { return vkCreateDescriptorSetLayout(ctx_->device, &info, nullptr, &l->layout); });
    if (r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateDescriptorSetLayout");
    }
    ctx_->name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(l->layout),
               desc.label);
    put(set_layouts_, handle.id, std::move(l));
    return std::nullopt;
}

// Allocates a descriptor set, fills it from the entries and records the bound resources. Entry i
// of the descriptor is taken to belong to entry i of the layout, so both lists must have the same
// length and order on arrival, and each buffer entry must have its size resolved.
detail::Outcome VulkanDevice::create_bind_group(BindGroup handle, const BindGroupDesc& desc,
                                                const BindGroupLayoutDesc& layout) {
    auto g = std::make_shared<BindGroupObject>();
    g->ctx = ctx_;
    g->layout = get(set_layouts_, desc.layout.id);
    // The fault is taken here and not around the allocation itself. In the loop below a failed
    // allocation only moves on to the next pool, so an injected failure would be swallowed instead
    // of reported.
    if (auto f = take_fault()) return failure_of(*f, "vkAllocateDescriptorSets");
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &g->layout->layout;
    // Starting from a failure makes the very first group, with no pools yet, go straight to
    // creating one.
    VkResult r = VK_ERROR_OUT_OF_POOL_MEMORY;
    // Tries the newest pool first, as it is the likeliest to have room, then the older ones, which
    // gain room again when groups are destroyed. Any error moves on to the next pool, not only
    // exhaustion.
    for (auto it = pools_.rbegin(); it != pools_.rend() && r != VK_SUCCESS; ++it) {
        alloc.descriptorPool = (*it)->pool;
        r = vkAllocateDescriptorSets(ctx_->device, &alloc, &g->set);
        if (r == VK_SUCCESS) g->pool = *it;
    }
    if (r != VK_SUCCESS) {
        // A fresh pool, sized for many groups of a few bindings each.
        constexpr std::uint32_t sets = 256;
        // The counts are totals for the pool, not limits for each set. With 256 * 4 = 1024 sampled
        // images, groups of eight textures are sure to fit only 128 times, after which a new pool
        // is made although fewer than 256 sets exist. A single group needing more than a fresh
        // pool holds cannot be allocated at all.
        const VkDescriptorPoolSize sizes[] = {
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets * 2},
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, sets},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets * 4},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, sets},
            {VK_DESCRIPTOR_TYPE_SAMPLER, sets * 2},
            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets * 4},
            {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, sets},
        };
        auto pool = std::make_shared<DescriptorPool>();
        pool->ctx = ctx_;
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        // Without this flag the destructor of a bind group would not be allowed to free its set,
        // and a pool's room would never come back.
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        info.maxSets = sets;
        info.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
        info.pPoolSizes = sizes;
        r = vkCreateDescriptorPool(ctx_->device, &info, nullptr, &pool->pool);
        if (r != VK_SUCCESS) {
            pool->pool = VK_NULL_HANDLE;
            return failure_of(r, "vkCreateDescriptorPool");
        }
        // The pool joins the list before it is known whether this set fits, so it stays available
        // to later groups even if the allocation just below fails.
        pools_.push_back(pool);
        alloc.descriptorPool = pool->pool;
        r = vkAllocateDescriptorSets(ctx_->device, &alloc, &g->set);
        if (r != VK_SUCCESS) return failure_of(r, "vkAllocateDescriptorSets");
        g->pool = pool;
    }

    // All three vectors get their full size at once. The writes point into the two info vectors
    // until vkUpdateDescriptorSets has run, and growing those in the loop would move the elements
    // and leave the pointers dangling.
    std::vector<VkWriteDescriptorSet> writes(layout.entries.size());
    std::vector<VkDescriptorBufferInfo> buffer_infos(layout.entries.size());
    std::vector<VkDescriptorImageInfo> image_infos(layout.entries.size());
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const BindGroupLayoutEntry& le = layout.entries[i];
        const BindGroupEntry& e = desc.entries[i];
        // The set itself does not keep anything alive in Vulkan. These records do, and they also
        // tell later code which buffers and views the group touches and through which kind of
        // binding.
        BindGroupObject::Resource res;
        res.entry = le;
        VkWriteDescriptorSet& w = writes[i];
        w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = g->set;
        w.dstBinding = le.binding;
        w.descriptorCount = 1;
        w.descriptorType = descriptor_type(le);
        switch (le.kind) {
        case BindGroupLayoutEntry::Kind::buffer:
            res.buffer = get(buffers_, e.buffer.id);
            res.offset = e.offset;
            res.size = *e.size;
            // For a binding with a dynamic offset this is the base: Vulkan adds the offset given
            // at bind time to it, and the size stays the range seen from there.
            buffer_infos[i] = {res.buffer->buffer, e.offset, *e.size};
            w.pBufferInfo = &buffer_infos[i];
            break;
        case BindGroupLayoutEntry::Kind::sampler:
            res.sampler = get(samplers_, e.sampler.id);
            image_infos[i].sampler = res.sampler->sampler;
            w.pImageInfo = &image_infos[i];
            break;
        case BindGroupLayoutEntry::Kind::texture:
            res.view = get(views_, e.texture_view.id);
            image_infos[i].imageView = res.view->view;
            // The descriptor promises the layout the image will be in when a shader reads it, so
            // the barriers before such a use must bring it to exactly this one, with depth
            // textures apart from colour ones.
            image_infos[i].imageLayout = is_depth(res.view->texture->desc.format)
                                             ? VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL
                                             : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            w.pImageInfo = &image_infos[i];
            break;
        case BindGroupLayoutEntry::Kind::storage_texture:
            res.view = get(views_, e.texture_view.id);
            image_infos[i].imageView = res.view->view;
            // Vulkan requires the general layout for storage images that shaders load from or
            // store to.
            image_infos[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            w.pImageInfo = &image_infos[i];
            break;
        }
        g->resources.push_back(std::move(res));
    }
    vkUpdateDescriptorSets(ctx_->device, static_cast<std::uint32_t>(writes.size()), writes.data(),
                           0, nullptr);
    ctx_->name(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<std::uint64_t>(g->set), desc.label);
    put(bind_groups_, handle.id, std::move(g));
    return std::nullopt;
}

detail::Outcome VulkanDevice::create_pipeline_layout(PipelineLayout handle,
                                                     const PipelineLayoutDesc& desc) {
    auto l = std::make_shared<PipelineLayoutObject>();
    l->ctx = ctx_;
    std::vector<VkDescriptorSetLayout> sets;
    for (BindGroupLayout g : desc.bind_group_layouts) {
        // The position in the list is the set number used by the shaders. Holding the layout
        // objects keeps them alive for the pipeline layout after their handles are released.
        l->groups.push_back(get(set_layouts_, g.id));
        sets.push_back(l->groups.back()->layout);
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    const VkResult r =
        call([&] { return vkCreatePipelineLayout(ctx_->device, &info, nullptr, &l->layout); });
    if (r != VK_SUCCESS) {
        l->layout = VK_NULL_HANDLE;
        return failure_of(r, "vkCreatePipelineLayout");
    }
    ctx_->name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(l->layout),
               desc.label);
    put(pipeline_layouts_, handle.id, std::move(l));
    return std::nullopt;
}

// One module may be made of several SPIR-V binaries; each becomes its own Vulkan module, and the
// entry points are listed with the index of the binary they came from. If a later binary fails,
// the return drops the object and its destructor destroys the modules made before.
detail::Outcome VulkanDevice::create_shader_module(ShaderModule handle,
                                                   const ShaderModuleDesc& desc,
                                                   const ShaderModuleInfo&) {
    auto m = std::make_shared<ShaderModuleObject>();
    m->ctx = ctx_;
    for (std::size_t i = 0; i < desc.spirv.size(); ++i) {
        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan wants bytes while the code is held in 32-bit words: 500 words give a size of
        // 2000.
        info.codeSize = desc.spirv[i].size() * sizeof(std::uint32_t);
        info.pCode = desc.spirv[i].data();
        VkShaderModule module = VK_NULL_HANDLE;
        const VkResult r =
            call([&] { return vkCreateShaderModule(ctx_->device, &info, nullptr, &module); });
        if (r != VK_SUCCESS) return failure_of(r, "vkCreateShaderModule");
        m->modules.push_back(module);
        ctx_->name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(module),
                   desc.label);
        auto entries = detail::spirv_entry_points(desc.spirv[i]);
        // If the entry points cannot be read the module is still kept, but find will not lead to
        // it. The index i is also its position in modules, because each pass either appends one
        // module or returns.
        if (entries)
            for (EntryPoint& e : *entries) m->entries.emplace_back(std::move(e), i);
    }
    put(shader_modules_, handle.id, std::move(m));
    return std::nullopt;
}

// Translates the whole render state into one Vulkan pipeline. The create structures point into
// local vectors and into the descriptor, so all of them must stay in place, and the vectors must
// not grow, until the driver call returns.
detail::Outcome VulkanDevice::create_render_pipeline(RenderPipeline handle,
                                                     const RenderPipelineDesc& desc) {
    auto p = std::make_shared<PipelineObject>();
    p->ctx = ctx_;
    p->layout = get(pipeline_layouts_, desc.layout.id);
    p->bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    const auto vertex_module = get(shader_modules_, desc.vertex.module.id);
    VkPipelineShaderStageCreateInfo vs{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    vs.stage = VK_SHADER_STAGE_VERTEX_BIT;
    vs.module = vertex_module->find(desc.vertex.entry_point, ShaderStageKind::vertex);
    // Points at the descriptor's own string, which therefore has to outlive the creation call. The
    // pipeline object keeps the layout but not the shader modules, because Vulkan needs those only
    // while the pipeline is being created.
    vs.pName = desc.vertex.entry_point.c_str();
    stages.push_back(vs);
    // Declared outside the branch so that the reference lasts until the pipeline is created, not
    // just to the end of the block.
    std::shared_ptr<ShaderModuleObject> fragment_module;
    if (desc.fragment) {
        fragment_module = get(shader_modules_, desc.fragment->module.id);
        VkPipelineShaderStageCreateInfo fs{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        fs.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        fs.module = fragment_module->find(desc.fragment->entry_point, ShaderStageKind::fragment);
        fs.pName = desc.fragment->entry_point.c_str();
        stages.push_back(fs);
    }

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (std::size_t i = 0; i < desc.vertex.buffers.size(); ++i) {
        const VertexBufferLayout& b = desc.vertex.buffers[i];
        // The position of a buffer in the descriptor is its binding number, and its attributes
        // refer back to it. An attribute at location 3 and offset 12 in the second buffer becomes
        // location 3, binding 1, offset 12.
        bindings.push_back({static_cast<std::uint32_t>(i),
                            static_cast<std::uint32_t>(b.array_stride),
                            b.step_mode == VertexStepMode::instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                    : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const VertexAttribute& a : b.attributes)
            attributes.push_back({a.shader_location, static_cast<std::uint32_t>(i), to_vk(a.format),
                                  static_cast<std::uint32_t>(a.offset)});
    }
    VkPipelineVertexInputStateCreateInfo vertex_input{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertex_input.pVertexBindingDescriptions = bindings.data();
    vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = to_vk(desc.primitive.topology);
    // WebGPU always cuts strips at the highest index value, so restart is on for both strip
    // topologies. It stays off for lists, where Vulkan does not allow it without an extra feature.
    assembly.primitiveRestartEnable = desc.primitive.topology == PrimitiveTopology::line_strip ||
                                      desc.primitive.topology == PrimitiveTopology::triangle_strip;

    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given. The rectangles are dynamic state, so the pointers stay null and
    // the recording must set a viewport and a scissor before drawing.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = desc.primitive.cull_mode == CullMode::none    ? VK_CULL_MODE_NONE
                      : desc.primitive.cull_mode == CullMode::front ? VK_CULL_MODE_FRONT_BIT
                                                                    : VK_CULL_MODE_BACK_BIT;
    // The viewport is flipped (y up), which keeps WebGPU's winding as Vulkan reads it.
    raster.frontFace = desc.primitive.front_face == FrontFace::ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                   : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    if (desc.depth_stencil) {
        const DepthBiasState& bias = desc.depth_stencil->bias;
        // The clamp alone does not switch the bias on, since with both other terms zero there is
        // nothing to clamp.
        raster.depthBiasEnable = bias.constant != 0 || bias.slope_scale != 0.0f;
        raster.depthBiasConstantFactor = static_cast<float>(bias.constant);
        raster.depthBiasSlopeFactor = bias.slope_scale;
        // A clamp other than zero is valid only with the device feature; without it the bias
        // applies unclamped.
        raster.depthBiasClamp = ctx_->depth_bias_clamp ? bias.clamp : 0.0f;
    }

    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc.multisample.count);
    // Vulkan reads one 32-bit mask word for each 32 samples, rounded up, so two words cover every
    // possible count up to 64. At 32 samples or fewer only the first is read.
    const VkSampleMask masks[2] = {desc.multisample.mask, desc.multisample.mask};
    multisample.pSampleMask = masks;
    multisample.alphaToCoverageEnable = desc.multisample.alpha_to_coverage_enabled;

    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    if (desc.depth_stencil) {
        const DepthStencilState& ds = *desc.depth_stencil;
        // The test is on whenever there is a depth state, because Vulkan also skips depth writes
        // while the test is off. A pipeline that wants no test uses the always comparison. Without
        // a depth state the structure stays zeroed, with test and writes off.
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = ds.depth_write_enabled;
        depth.depthCompareOp = to_vk(ds.depth_compare);
        depth.front = to_vk(ds.stencil_front);
        depth.back = to_vk(ds.stencil_back);
        depth_format = to_vk(ds.format);
    }

    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> colour_formats;
    if (desc.fragment) {
        for (const ColorTargetState& t : desc.fragment->targets) {
            VkPipelineColorBlendAttachmentState b{};
            if (t.blend) {
                // Without a blend state the zeroed attachment leaves blending off, and the
                // shader's output replaces the target within the write mask.
                b.blendEnable = VK_TRUE;
                b.srcColorBlendFactor = to_vk(t.blend->color.src_factor);
                b.dstColorBlendFactor = to_vk(t.blend->color.dst_factor);
                b.colorBlendOp = to_vk(t.blend->color.operation);
                b.srcAlphaBlendFactor = to_vk(t.blend->alpha.src_factor);
                b.dstAlphaBlendFactor = to_vk(t.blend->alpha.dst_factor);
                b.alphaBlendOp = to_vk(t.blend->alpha.operation);
            }
            // The bits are copied unchanged, so the layer's mask must number its channels as
            // Vulkan does: red 1, green 2, blue 4, alpha 8.
            b.colorWriteMask = t.write_mask.bits;
            blends.push_back(b);
            // Filled in step with the blend states, so index i means the same colour attachment in
            // both and the two counts agree. Without a fragment stage both are empty, which makes
            // a pipeline that writes depth only.
            colour_formats.push_back(to_vk(t.format));
        }
    }
    VkPipelineColorBlendStateCreateInfo blend{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = static_cast<std::uint32_t>(blends.size());
    blend.pAttachments = blends.data();

    // What is listed here is not part of the pipeline and has to be set in each command buffer
    // that draws with it.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = static_cast<std::uint32_t>(std::size(dynamic_states));
    dynamic.pDynamicStates = dynamic_states;

    // The pipeline is made for dynamic rendering: this structure gives the attachment formats in
    // place of a render pass, which stays null. The formats must match the attachments of the pass
    // it is used in; an undefined depth format means there is no depth attachment.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = static_cast<std::uint32_t>(colour_formats.size());
    rendering.pColorAttachmentFormats = colour_formats.data();
    rendering.depthAttachmentFormat = depth_format;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = p->layout->layout;
    const VkResult r = call([&] {
        return vkCreateGraphicsPipelines(ctx_->device, VK_NULL_HANDLE, 1, &info, nullptr,
                                         &p->pipeline);
    });
    if (r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateGraphicsPipelines");
    }
    ctx_->name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(p->pipeline), desc.label);
    put(render_pipelines_, handle.id, std::move(p));
    return std::nullopt;
}

// Follows the same pattern as the render pipeline with a single stage. The module reference is
// local and ends with the call, while the layout is kept by the pipeline object.
detail::Outcome VulkanDevice::create_compute_pipeline(ComputePipeline handle,
                                                      const ComputePipelineDesc& desc) {
    auto p = std::make_shared<PipelineObject>();
    p->ctx = ctx_;
    p->layout = get(pipeline_layouts_, desc.layout.id);
    p->bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
    const auto module = get(shader_modules_, desc.module.id);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage =
        VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module->find(desc.entry_point, ShaderStageKind::compute);
    info.stage.pName = desc.entry_point.c_str();
    info.layout = p->layout->layout;
    const VkResult r = call([&] {
        return vkCreateComputePipelines(ctx_->device, VK_NULL_HANDLE, 1, &info, nullptr,
                                        &p->pipeline);
    });
    if (r != VK_SUCCESS) {
        p->pipeline = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateComputePipelines");
    }
    ctx_->name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(p->pipeline), desc.label);
    put(compute_pipelines_, handle.id, std::move(p));
    return std::nullopt;
}

detail::Outcome VulkanDevice::create_query_set(QuerySet handle, const QuerySetDesc& desc) {
    auto q = std::make_shared<QuerySetObject>();
    q->ctx = ctx_;
    q->count = desc.count;
    // No query has a value at first. Reading back a query that was never written would not give a
    // defined result, so this record is needed to tell which ones may be resolved.
    q->written.assign(desc.count, false);
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // A Vulkan query pool must hold at least one query. An empty set gets a pool of one, while
    // count stays zero.
    info.queryCount = std::max<std::uint32_t>(desc.count, 1);
    const VkResult r =
        call([&] { return vkCreateQueryPool(ctx_->device, &info, nullptr, &q->pool); });
    if (r != VK_SUCCESS) {
        q->pool = VK_NULL_HANDLE;
        return failure_of(r, "vkCreateQueryPool");
    }
    ctx_->name(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<std::uint64_t>(q->pool), desc.label);
    put(query_sets_, handle.id, std::move(q));
    return std::nullopt;
}

// Gives up the table's reference only. Uploads, bind groups and submissions in flight may hold
// others, and the Vulkan buffer is destroyed when the last of them goes. The other release methods
// work the same way.
void VulkanDevice::release_buffer(Buffer h) {
    drop(buffers_, h.id);
}
void VulkanDevice::release_texture(Texture h) {
    drop(textures_, h.id);
}
void VulkanDevice::release_view(TextureView h) {
    drop(views_, h.id);
}
void VulkanDevice::release_sampler(Sampler h) {
    drop(samplers_, h.id);
}
// Bind groups and pipeline layouts made from this layout hold their own references and go on
// working.
void VulkanDevice::release_bind_group_layout(BindGroupLayout h) {
    drop(set_layouts_, h.id);
}
void VulkanDevice::release_bind_group(BindGroup h) {
    drop(bind_groups_, h.id);
}
void VulkanDevice::release_pipeline_layout(PipelineLayout h) {
    drop(pipeline_layouts_, h.id);
}
// Pipelines already created do not need the module any more, so this usually destroys it at once.
void VulkanDevice::release_shader_module(ShaderModule h) {
    drop(shader_modules_, h.id);
}
void VulkanDevice::release_render_pipeline(RenderPipeline h) {
    drop(render_pipelines_, h.id);
}
void VulkanDevice::release_compute_pipeline(ComputePipeline h) {
    drop(compute_pipelines_, h.id);
}
void VulkanDevice::release_query_set(QuerySet h) {
    drop(query_sets_, h.id);
}

// The caller has already built the object around a swapchain image, so nothing is created here. An
// object still in the slot is replaced and loses the table's reference.
void VulkanDevice::adopt_surface_texture(Texture handle, std::shared_ptr<TextureObject> texture) {
    put(textures_, handle.id, std::move(texture));
}

// ---- queue writes and mapping -----------------------------------------------------------------

StagingSlice VulkanDevice::stage(VkDeviceSize size) {
    // Rounds up to a multiple of 16: 20 bytes take 32. Each slice therefore starts at a multiple
    // of 16, which suits copies into images, whose staging offset must be a multiple of the texel
    // size, up to 16 bytes for rgba32_float.
    const VkDeviceSize aligned = (size + 15) / 16 * 16;
    for (StagingChunk& c : staging_) {
        // A chunk is recycled as a whole, once the last submission that reads it has completed.
        // With serial 7 on the chunk and 6 completed, its contents are still needed and new data
        // goes behind them; once 7 has completed it is filled from the start again.
        if (c.serial <= completed_serial_ && c.serial != next_serial_) c.used = 0;
        if (c.buffer->size - c.used < aligned) continue;
        StagingSlice s{c.buffer, c.used, c.buffer->memory.mapped + c.used};
        c.used += aligned;
        // Marks the chunk as read by the coming submission, so it cannot be rewound before that
        // one finishes, even if the slice is small.
        c.serial = next_serial_;
        return s;
    }
    std::shared_ptr<BufferObject> b;
    // Chunks are at least 4 MiB, so many small writes share one. A larger write gets a chunk of
    // its own size, for example 10 MiB for 10 MiB of data.
    const VkDeviceSize chunk = std::max<VkDeviceSize>(aligned, 4ull << 20);
    if (make_buffer(chunk, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUse::upload, "gpu layer staging",
                    b))
        return {};
    // The chunk starts with the requested slice already counted as used, so the next call
    // continues behind it.
    staging_.push_back(StagingChunk{b, aligned, next_serial_});
    return StagingSlice{b, 0, b->memory.mapped};
}

detail::Outcome VulkanDevice::write_buffer(Buffer buffer, std::uint64_t offset,
                                           std::span<const std::byte> data) {
    // Taking the fault before staging reports it as a failure of this write. Left in place, it
    // would hit the staging buffer's creation, or some later call if a chunk had room.
    if (auto f = take_fault()) return failure_of(*f, "staging a buffer write");
    StagingSlice s = stage(data.size());
    if (s.data == nullptr)
        return detail::Failure{ErrorType::out_of_memory, "no staging memory for a write", false};
    // The data is copied before returning, so the caller may reuse its memory at once. The buffer
    // itself changes only when the next submission runs the upload.
    std::memcpy(s.data, data.data(), data.size());
    uploads_.push_back(Upload{Upload::Kind::write_buffer,
                              std::move(s),
                              get(buffers_, buffer.id),
                              offset,
                              data.size(),
                              {},
                              {},
                              {}});
    return std::nullopt;
}

detail::Outcome VulkanDevice::write_texture(const TexelCopyTextureInfo& destination,
                                            std::span<const std::byte> data,
                                            const TexelCopyBufferLayout& layout, Extent3d size) {
    if (auto f = take_fault()) return failure_of(*f, "staging a texture write");
    auto t = get(textures_, destination.texture.id);
    // Rows are packed tightly in staging, so any source row pitch is fine.
    const std::uint64_t row = std::uint64_t{size.width} * texel_size(t->desc.format);
    const std::uint64_t bytes = row * size.height * size.depth_or_array_layers;
    StagingSlice s = stage(bytes);
    if (s.data == nullptr)
        return detail::Failure{ErrorType::out_of_memory, "no staging memory for a write", false};
    // A missing pitch means the source rows are packed, and a missing image height means the
    // layers follow each other directly.
    const std::uint64_t bpr = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row));
    const std::uint64_t rpi = layout.rows_per_image.value_or(size.height);
    std::byte* out = s.data;
    for (std::uint32_t z = 0; z < size.depth_or_array_layers; ++z)
        for (std::uint32_t y = 0; y < size.height; ++y) {
            // Skips the padding of the source. For a 4 by 2 image with four-byte texels and a
            // pitch of 256, the second row is read at layout.offset + 256 and written at 16 in
            // staging, and the upload is 32 bytes in all.
            std::memcpy(out, data.data() + layout.offset + (z * rpi + y) * bpr, row);
            out += row;
        }
    uploads_.push_back(
        Upload{Upload::Kind::write_texture, std::move(s), {}, 0, bytes, t, destination, size});
    return std::nullopt;
}

// Does not map anything itself; it queues the callback with the serial to wait for. Mode and range
// are not used, because the place of the memory was decided when the buffer was created and
// mapped() takes the range again.
void VulkanDevice::map(Buffer buffer, MapMode, std::uint64_t, std::uint64_t,
                       std::function<void(detail::Outcome)> callback) {
    auto b = get(buffers_, buffer.id);
    // Ready once every submission that may touch it has finished; pending writes go first.
    if (!uploads_.empty())
        if (auto f = submit({}); f && !pending_failure_) pending_failure_ = std::move(f);
    // The serial is read after the flush above, so it can include the submission that carries
    // pending writes to this buffer. It is also safe to move the buffer in the same list, because
    // braces evaluate their elements from left to right and the serial comes first.
    maps_.push_back(PendingMap{b->last_serial, std::move(b), std::move(callback)});
}

// Returns a view into the allocation's standing mapping, without copying. It is empty for an
// unknown handle or for memory the CPU cannot see. The range is not checked here, so it has to lie
// within the buffer.
std::span<std::byte> VulkanDevice::mapped(Buffer buffer, std::uint64_t offset, std::uint64_t size) {
    auto b = get(buffers_, buffer.id);
    if (!b || b->memory.mapped == nullptr) return {};
    return std::span(b->memory.mapped + offset, size);
}

// Nothing to undo, since mapped() only hands out a pointer into a mapping that lasts as long as
// the allocation.
void VulkanDevice::unmap(Buffer) {}

// Queue writes made before this call count as submitted work, so they are flushed first and the
// callback then waits for them too. If that flush fails, the first such failure is kept for the
// next poll rather than lost, as in map().
void VulkanDevice::on_submitted_work_done(std::function<void()> callback) {
    if (!uploads_.empty())
        if (auto f = submit({}); f && !pending_failure_) pending_failure_ = std::move(f);
    // The callback is attached to the newest submission, or set aside if nothing is running.
    // Either way it is not called from inside this method, so the caller need not expect it before
    // the call returns.
    if (in_flight_.empty())
        done_without_work_.push_back(std::move(callback));
    else
        in_flight_.back().done.push_back(std::move(callback));
}

} // namespace quovix::gpu::vk
