// The GPU layer: a small WebGPU-shaped API over Vulkan 1.3 (loaded at run time), and a recording
// fake behind the same API (gpu/fake.hpp).
//
// Shape. Every resource is a plain handle (a 32-bit id, 0 = none) made by a Device from a
// descriptor struct, and released with Device::destroy. A frame is a short list of calls: a
// CommandEncoder records passes and copies as data, finish() checks them and gives a
// CommandBuffer, Queue::submit runs it. There are no barrier or layout calls: the layer tracks
// the last use of every texture and buffer and orders the work itself. Handles are valid only on
// the device that made them.
//
// Errors follow WebGPU. A creation or a command list that breaks a rule, and a failed driver
// creation call, is a validation error; running out of memory is an out-of-memory error; both go
// to the innermost error scope that filters for their type, else to the uncaptured-error
// handler. The handle such a call returns is an error object: using it again is another
// validation error, destroying it is fine. The checks are the layer's own, so scopes work with
// or without the Vulkan validation layer. A lost device fires the device-lost callback once;
// after that every call succeeds quietly and does nothing.
//
// Threads. A device and everything made from it is used from one thread at a time; callbacks run
// on that thread, inside the call that completes them (Device::poll, Queue::submit, ...), except
// Adapter::memory_heaps, which any thread may call.
//
// Conventions kept from WebGPU: normalised device coordinates are y up and depth 0..1 (the
// layer flips Vulkan's viewport); texture and framebuffer coordinates start at the top left;
// new buffers and textures read as zero; limits are WebGPU's defaults, not the driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quovix::gpu {

// ---------------------------------------------------------------------------------------------
// Handles

template <class Tag>
struct Handle {
    std::uint32_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(Handle, Handle) = default;
};

using Buffer = Handle<struct BufferTag>;
using Texture = Handle<struct TextureTag>;
using TextureView = Handle<struct TextureViewTag>;
using Sampler = Handle<struct SamplerTag>;
using BindGroupLayout = Handle<struct BindGroupLayoutTag>;
using BindGroup = Handle<struct BindGroupTag>;
using PipelineLayout = Handle<struct PipelineLayoutTag>;
using ShaderModule = Handle<struct ShaderModuleTag>;
using RenderPipeline = Handle<struct RenderPipelineTag>;
using ComputePipeline = Handle<struct ComputePipelineTag>;
using QuerySet = Handle<struct QuerySetTag>;
using CommandBuffer = Handle<struct CommandBufferTag>;

// ---------------------------------------------------------------------------------------------
// Flags

template <class Bits>
struct Flags {
    std::uint32_t bits = 0;
    constexpr Flags() = default;
    constexpr Flags(Bits b) : bits(static_cast<std::uint32_t>(b)) {}
    constexpr explicit Flags(std::uint32_t b, int) : bits(b) {}
    constexpr bool has(Flags other) const { return (bits & other.bits) == other.bits; }
    constexpr bool any(Flags other) const { return (bits & other.bits) != 0; }
    constexpr bool empty() const { return bits == 0; }
    friend constexpr Flags operator|(Flags a, Flags b) { return Flags(a.bits | b.bits, 0); }
    friend constexpr Flags operator&(Flags a, Flags b) { return Flags(a.bits & b.bits, 0); }
    friend constexpr bool operator==(Flags, Flags) = default;
};

enum class BufferUsage : std::uint32_t {
    map_read = 1u << 0,
    map_write = 1u << 1,
    copy_src = 1u << 2,
    copy_dst = 1u << 3,
    index = 1u << 4,
    vertex = 1u << 5,
    uniform = 1u << 6,
    storage = 1u << 7,
    indirect = 1u << 8,
    query_resolve = 1u << 9,
};
using BufferUsages = Flags<BufferUsage>;
constexpr BufferUsages operator|(BufferUsage a, BufferUsage b) {
    return BufferUsages(a) | BufferUsages(b);
}

enum class TextureUsage : std::uint32_t {
    copy_src = 1u << 0,
    copy_dst = 1u << 1,
    texture_binding = 1u << 2,
    storage_binding = 1u << 3,
    render_attachment = 1u << 4,
};
using TextureUsages = Flags<TextureUsage>;
constexpr TextureUsages operator|(TextureUsage a, TextureUsage b) {
    return TextureUsages(a) | TextureUsages(b);
}

enum class ShaderStage : std::uint32_t { vertex = 1u << 0, fragment = 1u << 1, compute = 1u << 2 };
using ShaderStages = Flags<ShaderStage>;
constexpr ShaderStages operator|(ShaderStage a, ShaderStage b) {
    return ShaderStages(a) | ShaderStages(b);
}

enum class ColorWrite : std::uint32_t { red = 1, green = 2, blue = 4, alpha = 8, all = 15 };
using ColorWrites = Flags<ColorWrite>;
constexpr ColorWrites operator|(ColorWrite a, ColorWrite b) {
    return ColorWrites(a) | ColorWrites(b);
}

// ---------------------------------------------------------------------------------------------
// Formats

enum class TextureFormat : std::uint8_t {
    undefined,
    r8_unorm,
    r16_float,
    r32_float,
    r32_uint,
    rg16_float,
    rg32_float,
    rgba8_unorm,
    rgba8_unorm_srgb,
    bgra8_unorm,
    bgra8_unorm_srgb,
    rgb10a2_unorm,
    rgba16_float,
    rgba32_float,
    depth16_unorm,
    depth32_float,
};

// The formats' names as logs print them ("Bgra8UnormSrgb", "Depth32Float", ...).
std::string_view format_name(TextureFormat format);
// Bytes of one texel (4 for the 8-bit RGBA formats, 16 for Rgba32Float, ...).
std::uint32_t texel_size(TextureFormat format);
bool is_depth(TextureFormat format);
bool is_srgb(TextureFormat format);
// Integer formats take no blending, no filtering and no multisample resolve.
bool is_integer(TextureFormat format);

enum class VertexFormat : std::uint8_t {
    uint8x2,
    uint8x4,
    unorm8x2,
    unorm8x4,
    snorm8x4,
    uint16x2,
    uint16x4,
    unorm16x2,
    unorm16x4,
    float16x2,
    float16x4,
    float32,
    float32x2,
    float32x3,
    float32x4,
    uint32,
    uint32x2,
    uint32x3,
    uint32x4,
    sint32,
};
std::uint32_t vertex_format_size(VertexFormat format);

enum class IndexFormat : std::uint8_t { uint16, uint32 };

// ---------------------------------------------------------------------------------------------
// Errors

enum class ErrorType : std::uint8_t { validation, out_of_memory, internal };
enum class ErrorFilter : std::uint8_t { validation, out_of_memory, internal };

struct Error {
    ErrorType type = ErrorType::validation;
    std::string message{};
    friend bool operator==(const Error&, const Error&) = default;
};

enum class DeviceLostReason : std::uint8_t { unknown, destroyed };

using DeviceLostCallback = std::function<void(DeviceLostReason, std::string_view message)>;
using UncapturedErrorHandler = std::function<void(const Error&)>;

// ---------------------------------------------------------------------------------------------
// Instance, adapter, features and limits

enum class Backend : std::uint8_t { vulkan, fake };

enum class BackendBit : std::uint32_t { vulkan = 1u << 0 };
using Backends = Flags<BackendBit>;

struct DebugMessage {
    enum class Severity : std::uint8_t { verbose, info, warning, error };
    Severity severity = Severity::info;
    std::string text{};
};

struct InstanceDesc {
    Backends backends = BackendBit::vulkan;
    // Turns on the Vulkan validation layer (core and synchronization checks) when it is
    // installed; its messages go to on_debug_message. Off by default.
    bool validation = false;
    std::function<void(const DebugMessage&)> on_debug_message;
};

enum class PowerPreference : std::uint8_t { none, low_power, high_performance };

enum class DeviceType : std::uint8_t { other, integrated_gpu, discrete_gpu, virtual_gpu, cpu };
// "integrated", "discrete", "virtual", "CPU" or "other".
std::string_view device_type_name(DeviceType type);

struct AdapterInfo {
    std::string name; // "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::uint32_t vendor = 0;
    std::uint32_t device = 0;
    DeviceType device_type = DeviceType::other;
    std::string driver{};    // "llvmpipe"
    std::string driver_info; // "Mesa 22.3.6 (LLVM 15.0.6)"
    Backend backend = Backend::vulkan;
};

// The two optional features: timestamp query sets and the adapter's own per-format capabilities
// (more sample counts than WebGPU's 1 and 4, for instance).
enum class Feature : std::uint32_t {
    timestamp_query = 1u << 0,
    texture_adapter_specific_format_features = 1u << 1,
};
using Features = Flags<Feature>;
constexpr Features operator|(Feature a, Feature b) {
    return Features(a) | Features(b);
}

enum class TextureFormatFeature : std::uint32_t {
    multisample_x2 = 1u << 0,
    multisample_x4 = 1u << 1,
    multisample_x8 = 1u << 2,
    multisample_x16 = 1u << 3,
    multisample_resolve = 1u << 4,
    filterable = 1u << 5,
    blendable = 1u << 6,
};
using TextureFormatFeatureFlags = Flags<TextureFormatFeature>;
constexpr TextureFormatFeatureFlags operator|(TextureFormatFeature a, TextureFormatFeature b) {
    return TextureFormatFeatureFlags(a) | TextureFormatFeatureFlags(b);
}

struct TextureFormatFeatures {
    TextureUsages allowed_usages{};
    TextureFormatFeatureFlags flags{};
    // True when the format allows this sample count (1 always does).
    bool supports_samples(std::uint32_t count) const;
};

struct Limits {
    std::uint32_t max_texture_dimension_1d = 8192;
    std::uint32_t max_texture_dimension_2d = 8192;
    std::uint32_t max_texture_dimension_3d = 2048;
    std::uint32_t max_texture_array_layers = 256;
    std::uint32_t max_bind_groups = 4;
    std::uint32_t max_bindings_per_bind_group = 1000;
    std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
    std::uint32_t max_sampled_textures_per_shader_stage = 16;
    std::uint32_t max_samplers_per_shader_stage = 16;
    std::uint32_t max_storage_buffers_per_shader_stage = 8;
    std::uint32_t max_storage_textures_per_shader_stage = 4;
    std::uint32_t max_uniform_buffers_per_shader_stage = 12;
    std::uint64_t max_uniform_buffer_binding_size = 64u << 10;
    std::uint64_t max_storage_buffer_binding_size = 128u << 20;
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint32_t min_storage_buffer_offset_alignment = 256;
    std::uint32_t max_vertex_buffers = 8;
    std::uint64_t max_buffer_size = 256u << 20;
    std::uint32_t max_vertex_attributes = 16;
    std::uint32_t max_vertex_buffer_array_stride = 2048;
    std::uint32_t max_inter_stage_shader_variables = 16;
    std::uint32_t max_color_attachments = 8;
    std::uint32_t max_color_attachment_bytes_per_sample = 32;
    std::uint32_t max_compute_workgroup_storage_size = 16384;
    std::uint32_t max_compute_invocations_per_workgroup = 256;
    std::uint32_t max_compute_workgroup_size_x = 256;
    std::uint32_t max_compute_workgroup_size_y = 256;
    std::uint32_t max_compute_workgroup_size_z = 64;
    std::uint32_t max_compute_workgroups_per_dimension = 65535;
    std::uint32_t max_query_set_count = 4096;
    friend bool operator==(const Limits&, const Limits&) = default;
};

// One memory heap of the adapter; budget and usage are 0 when the driver cannot tell them.
struct MemoryHeap {
    std::uint64_t size = 0;
    std::uint64_t budget = 0;
    std::uint64_t usage = 0;
    bool device_local = false;
};

enum class MemoryHints : std::uint8_t { performance, memory_usage };

// The device's own accounting of its memory: `allocated` is what live buffers and textures
// hold, `reserved` what the device took from the driver for them (whole blocks).
struct MemoryReport {
    std::uint64_t allocated = 0;
    std::uint64_t reserved = 0;
    bool operator==(const MemoryReport&) const = default;
};

struct DeviceDesc {
    std::string label{};
    Features required_features{};
    Limits required_limits{};
    MemoryHints memory_hints = MemoryHints::performance;
};

class Device;
class Surface;
class Instance;

class Adapter {
public:
    Adapter() = default;
    const AdapterInfo& info() const;
    Features features() const;
    // WebGPU's default limits, lowered where the driver offers less.
    const Limits& limits() const;
    TextureFormatFeatures texture_format_features(TextureFormat format) const;
    // The device-local and host heaps with the driver's budget when it reports one (at most
    // 16); none when there is no such query (the fake, unless told otherwise).
    std::optional<std::vector<MemoryHeap>> memory_heaps() const;
    // Fails when a required feature or limit is beyond the adapter.
    std::expected<Device, std::string> request_device(const DeviceDesc& desc) const;

    struct State;
    explicit Adapter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_{};
};

// ---------------------------------------------------------------------------------------------
// Surfaces: a window from the platform seam.

struct SurfaceSource {
    enum class Kind : std::uint8_t { xlib, wayland };
    Kind kind = Kind::xlib;
    void* display = nullptr;         // Display* or wl_display*
    std::uint64_t window = 0;        // the X11 Window (xlib)
    void* wayland_surface = nullptr; // wl_surface* (wayland)
};

struct RequestAdapterOptions {
    PowerPreference power_preference = PowerPreference::none;
    bool force_fallback_adapter = false;
    // When given, only adapters that can present to it.
    const Surface* compatible_surface = nullptr;
};

class Instance {
public:
    Instance() = default;
    // Loads Vulkan and opens an instance limited to the given backends; fails when none opens.
    static std::expected<Instance, std::string> create(const InstanceDesc& desc = {});

    std::expected<Surface, std::string> create_surface(const SurfaceSource& source) const;
    std::expected<Adapter, std::string> request_adapter(const RequestAdapterOptions& options) const;

    struct State;
    explicit Instance(std::shared_ptr<State> state) : state_(std::move(state)) {}
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_{};
};

// True when the Vulkan loader and the Khronos validation layer are installed.
bool validation_layer_available();

// ---------------------------------------------------------------------------------------------
// Resource descriptors

struct Extent3d {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth_or_array_layers = 1;
    friend bool operator==(const Extent3d&, const Extent3d&) = default;
};

struct Origin3d {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
    friend bool operator==(const Origin3d&, const Origin3d&) = default;
};

struct BufferDesc {
    std::string label{};
    std::uint64_t size = 0;
    BufferUsages usage{};
    bool mapped_at_creation = false;
    friend bool operator==(const BufferDesc&, const BufferDesc&) = default;
};

enum class TextureDimension : std::uint8_t { d2 };

struct TextureDesc {
    std::string label{};
    Extent3d size{};
    std::uint32_t mip_level_count = 1;
    std::uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::d2;
    TextureFormat format = TextureFormat::undefined;
    TextureUsages usage{};
    friend bool operator==(const TextureDesc&, const TextureDesc&) = default;
};

enum class TextureViewDimension : std::uint8_t { d2, d2_array };

// Empty fields mean "as the texture": its format, all its mip levels and layers from the base.
struct TextureViewDesc {
    std::string label{};
    std::optional<TextureViewDimension> dimension{};
    std::uint32_t base_mip_level = 0;
    std::optional<std::uint32_t> mip_level_count{};
    std::uint32_t base_array_layer = 0;
    std::optional<std::uint32_t> array_layer_count{};
    friend bool operator==(const TextureViewDesc&, const TextureViewDesc&) = default;
};

enum class AddressMode : std::uint8_t { clamp_to_edge, repeat, mirror_repeat };
enum class FilterMode : std::uint8_t { nearest, linear };
enum class CompareFunction : std::uint8_t {
    never,
    less,
    equal,
    less_equal,
    greater,
    not_equal,
    greater_equal,
    always,
};

struct SamplerDesc {
    std::string label{};
    AddressMode address_mode_u = AddressMode::clamp_to_edge;
    AddressMode address_mode_v = AddressMode::clamp_to_edge;
    AddressMode address_mode_w = AddressMode::clamp_to_edge;
    FilterMode mag_filter = FilterMode::nearest;
    FilterMode min_filter = FilterMode::nearest;
    FilterMode mipmap_filter = FilterMode::nearest;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    std::optional<CompareFunction> compare{}; // set for a comparison sampler
    std::uint16_t max_anisotropy = 1;
    friend bool operator==(const SamplerDesc&, const SamplerDesc&) = default;
};

enum class BufferBindingType : std::uint8_t { uniform, storage, read_only_storage };
struct BufferBindingLayout {
    BufferBindingType type = BufferBindingType::uniform;
    bool has_dynamic_offset = false;
    std::uint64_t min_binding_size = 0;
    friend bool operator==(const BufferBindingLayout&, const BufferBindingLayout&) = default;
};

enum class SamplerBindingType : std::uint8_t { filtering, non_filtering, comparison };
struct SamplerBindingLayout {
    SamplerBindingType type = SamplerBindingType::filtering;
    friend bool operator==(const SamplerBindingLayout&, const SamplerBindingLayout&) = default;
};

enum class TextureSampleType : std::uint8_t { float_, unfilterable_float, depth, sint, uint };
struct TextureBindingLayout {
    TextureSampleType sample_type = TextureSampleType::float_;
    TextureViewDimension view_dimension = TextureViewDimension::d2;
    bool multisampled = false;
    friend bool operator==(const TextureBindingLayout&, const TextureBindingLayout&) = default;
};

enum class StorageTextureAccess : std::uint8_t { write_only, read_only, read_write };
struct StorageTextureBindingLayout {
    StorageTextureAccess access = StorageTextureAccess::write_only;
    TextureFormat format = TextureFormat::undefined;
    TextureViewDimension view_dimension = TextureViewDimension::d2;
    friend bool operator==(const StorageTextureBindingLayout&,
                           const StorageTextureBindingLayout&) = default;
};

struct BindGroupLayoutEntry {
    enum class Kind : std::uint8_t { buffer, sampler, texture, storage_texture };
    std::uint32_t binding = 0;
    ShaderStages visibility{};
    Kind kind = Kind::buffer;
    BufferBindingLayout buffer{};                  // kind buffer
    SamplerBindingLayout sampler{};                // kind sampler
    TextureBindingLayout texture{};                // kind texture
    StorageTextureBindingLayout storage_texture{}; // kind storage_texture
    friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;

    static BindGroupLayoutEntry of_buffer(std::uint32_t binding, ShaderStages visibility,
                                          BufferBindingLayout layout);
    static BindGroupLayoutEntry of_sampler(std::uint32_t binding, ShaderStages visibility,
                                           SamplerBindingType type);
    static BindGroupLayoutEntry of_texture(std::uint32_t binding, ShaderStages visibility,
                                           TextureBindingLayout layout);
    static BindGroupLayoutEntry of_storage_texture(std::uint32_t binding, ShaderStages visibility,
                                                   StorageTextureBindingLayout layout);
};

struct BindGroupLayoutDesc {
    std::string label{};
    std::vector<BindGroupLayoutEntry> entries{};
    friend bool operator==(const BindGroupLayoutDesc&, const BindGroupLayoutDesc&) = default;
};

// One resource of a bind group: a buffer range, a sampler or a texture view (exactly one set).
struct BindGroupEntry {
    std::uint32_t binding = 0;
    Buffer buffer{};
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size{}; // none: the rest of the buffer
    Sampler sampler{};
    TextureView texture_view{};
    friend bool operator==(const BindGroupEntry&, const BindGroupEntry&) = default;

    static BindGroupEntry of_buffer(std::uint32_t binding, Buffer buffer, std::uint64_t offset = 0,
                                    std::optional<std::uint64_t> size = std::nullopt);
    static BindGroupEntry of_sampler(std::uint32_t binding, Sampler sampler);
    static BindGroupEntry of_view(std::uint32_t binding, TextureView view);
};

struct BindGroupDesc {
    std::string label{};
    BindGroupLayout layout{};
    std::vector<BindGroupEntry> entries{};
    friend bool operator==(const BindGroupDesc&, const BindGroupDesc&) = default;
};

struct PipelineLayoutDesc {
    std::string label{};
    std::vector<BindGroupLayout> bind_group_layouts{};
    friend bool operator==(const PipelineLayoutDesc&, const PipelineLayoutDesc&) = default;
};

// A shader module is one or more SPIR-V modules taken as one: its entry points are the union of
// theirs (each SPIR-V module may carry one entry point, named as the pipelines name it). The
// words are copied; they need to live only for the call.
struct ShaderModuleDesc {
    std::string label{};
    std::vector<std::span<const std::uint32_t>> spirv{};
};

enum class ShaderStageKind : std::uint8_t { vertex, fragment, compute };
struct ResourceBinding {
    std::uint32_t group = 0;
    std::uint32_t binding = 0;
    auto operator<=>(const ResourceBinding&) const = default;
};

struct EntryPoint {
    std::string name{};
    ShaderStageKind stage = ShaderStageKind::vertex;
    // The (group, binding) pairs it uses, which a pipeline's layout must provide to its stage.
    std::vector<ResourceBinding> bindings{};
    friend bool operator==(const EntryPoint&, const EntryPoint&) = default;
};

// What the layer keeps of a shader module (the fake's journal shows it).
struct ShaderModuleInfo {
    std::string label{};
    std::vector<EntryPoint> entry_points{};
    std::size_t words = 0;
    friend bool operator==(const ShaderModuleInfo&, const ShaderModuleInfo&) = default;
};

enum class VertexStepMode : std::uint8_t { vertex, instance };

struct VertexAttribute {
    VertexFormat format = VertexFormat::float32x4;
    std::uint64_t offset = 0;
    std::uint32_t shader_location = 0;
    friend bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};

struct VertexBufferLayout {
    std::uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::vertex;
    std::vector<VertexAttribute> attributes{};
    friend bool operator==(const VertexBufferLayout&, const VertexBufferLayout&) = default;
};

struct VertexState {
    ShaderModule module{};
    std::string entry_point{};
    std::vector<VertexBufferLayout> buffers{};
    friend bool operator==(const VertexState&, const VertexState&) = default;
};

enum class PrimitiveTopology : std::uint8_t {
    point_list,
    line_list,
    line_strip,
    triangle_list,
    triangle_strip,
};
enum class FrontFace : std::uint8_t { ccw, cw };
enum class CullMode : std::uint8_t { none, front, back };

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::triangle_list;
    std::optional<IndexFormat> strip_index_format{};
    FrontFace front_face = FrontFace::ccw;
    CullMode cull_mode = CullMode::none;
    friend bool operator==(const PrimitiveState&, const PrimitiveState&) = default;
};

enum class StencilOperation : std::uint8_t {
    keep,
    zero,
    replace,
    invert,
    increment_clamp,
    decrement_clamp,
    increment_wrap,
    decrement_wrap,
};

struct StencilFaceState {
    CompareFunction compare = CompareFunction::always;
    StencilOperation fail_op = StencilOperation::keep;
    StencilOperation depth_fail_op = StencilOperation::keep;
    StencilOperation pass_op = StencilOperation::keep;
    friend bool operator==(const StencilFaceState&, const StencilFaceState&) = default;
};

struct DepthBiasState {
    std::int32_t constant = 0;
    float slope_scale = 0.0f;
    float clamp = 0.0f;
    friend bool operator==(const DepthBiasState&, const DepthBiasState&) = default;
};

struct DepthStencilState {
    TextureFormat format = TextureFormat::depth32_float;
    bool depth_write_enabled = false;
    CompareFunction depth_compare = CompareFunction::always;
    StencilFaceState stencil_front{};
    StencilFaceState stencil_back{};
    std::uint32_t stencil_read_mask = 0;
    std::uint32_t stencil_write_mask = 0;
    DepthBiasState bias{};
    friend bool operator==(const DepthStencilState&, const DepthStencilState&) = default;
};

struct MultisampleState {
    std::uint32_t count = 1;
    std::uint32_t mask = 0xFFFFFFFFu;
    bool alpha_to_coverage_enabled = false;
    friend bool operator==(const MultisampleState&, const MultisampleState&) = default;
};

enum class BlendFactor : std::uint8_t {
    zero,
    one,
    src,
    one_minus_src,
    src_alpha,
    one_minus_src_alpha,
    dst,
    one_minus_dst,
    dst_alpha,
    one_minus_dst_alpha,
    src_alpha_saturated,
    constant,
    one_minus_constant,
};
enum class BlendOperation : std::uint8_t { add, subtract, reverse_subtract, min, max };

struct BlendComponent {
    BlendFactor src_factor = BlendFactor::one;
    BlendFactor dst_factor = BlendFactor::zero;
    BlendOperation operation = BlendOperation::add;
    friend bool operator==(const BlendComponent&, const BlendComponent&) = default;
};

struct BlendState {
    BlendComponent color{};
    BlendComponent alpha{};
    friend bool operator==(const BlendState&, const BlendState&) = default;

    static BlendState replace();        // one, zero, add for both
    static BlendState alpha_blending(); // colour src-alpha, 1 - src-alpha; alpha one, 1 - src-alpha
    static BlendState premultiplied();  // one, 1 - src-alpha for both
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::undefined;
    std::optional<BlendState> blend{};
    ColorWrites write_mask = ColorWrite::all;
    friend bool operator==(const ColorTargetState&, const ColorTargetState&) = default;
};

struct FragmentState {
    ShaderModule module{};
    std::string entry_point{};
    std::vector<ColorTargetState> targets{};
    friend bool operator==(const FragmentState&, const FragmentState&) = default;
};

// layout is required: bind_group_layout(pipeline, i) answers its layouts.
struct RenderPipelineDesc {
    std::string label{};
    PipelineLayout layout{};
    VertexState vertex{};
    PrimitiveState primitive{};
    std::optional<DepthStencilState> depth_stencil{};
    MultisampleState multisample{};
    std::optional<FragmentState> fragment{};
    friend bool operator==(const RenderPipelineDesc&, const RenderPipelineDesc&) = default;
};

struct ComputePipelineDesc {
    std::string label{};
    PipelineLayout layout{};
    ShaderModule module{};
    std::string entry_point{};
    friend bool operator==(const ComputePipelineDesc&, const ComputePipelineDesc&) = default;
};

enum class QueryType : std::uint8_t { timestamp };
struct QuerySetDesc {
    std::string label{};
    QueryType type = QueryType::timestamp;
    std::uint32_t count = 0;
    friend bool operator==(const QuerySetDesc&, const QuerySetDesc&) = default;
};

// ---------------------------------------------------------------------------------------------
// Commands

struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class LoadOp : std::uint8_t { clear, load };
enum class StoreOp : std::uint8_t { store, discard };

struct RenderPassColorAttachment {
    TextureView view{};
    TextureView resolve_target{}; // none: no resolve
    LoadOp load_op = LoadOp::clear;
    StoreOp store_op = StoreOp::store;
    Color clear_value{};
    friend bool operator==(const RenderPassColorAttachment&,
                           const RenderPassColorAttachment&) = default;
};

struct RenderPassDepthStencilAttachment {
    TextureView view{};
    LoadOp depth_load_op = LoadOp::clear;
    StoreOp depth_store_op = StoreOp::store;
    float depth_clear_value = 1.0f;
    bool depth_read_only = false; // then no load or store op applies
    friend bool operator==(const RenderPassDepthStencilAttachment&,
                           const RenderPassDepthStencilAttachment&) = default;
};

// The pass writes a timestamp into query beginning_index as it starts and end_index as it ends.
struct PassTimestampWrites {
    QuerySet query_set{};
    std::optional<std::uint32_t> beginning_index{};
    std::optional<std::uint32_t> end_index{};
    friend bool operator==(const PassTimestampWrites&, const PassTimestampWrites&) = default;
};

struct RenderPassDesc {
    std::string label{};
    std::vector<RenderPassColorAttachment> color_attachments{};
    std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment{};
    std::optional<PassTimestampWrites> timestamp_writes{};
    friend bool operator==(const RenderPassDesc&, const RenderPassDesc&) = default;
};

struct ComputePassDesc {
    std::string label{};
    std::optional<PassTimestampWrites> timestamp_writes{};
    friend bool operator==(const ComputePassDesc&, const ComputePassDesc&) = default;
};

struct TexelCopyBufferLayout {
    std::uint64_t offset = 0;
    std::optional<std::uint32_t> bytes_per_row{};  // needed when more than one row is copied
    std::optional<std::uint32_t> rows_per_image{}; // needed when more than one layer is copied
    friend bool operator==(const TexelCopyBufferLayout&, const TexelCopyBufferLayout&) = default;
};

struct TexelCopyBufferInfo {
    Buffer buffer{};
    TexelCopyBufferLayout layout{};
    friend bool operator==(const TexelCopyBufferInfo&, const TexelCopyBufferInfo&) = default;
};

struct TexelCopyTextureInfo {
    Texture texture{};
    std::uint32_t mip_level = 0;
    Origin3d origin{};
    friend bool operator==(const TexelCopyTextureInfo&, const TexelCopyTextureInfo&) = default;
};

// Buffer-texture copies in a command encoder need bytes_per_row in multiples of this.
inline constexpr std::uint32_t COPY_BYTES_PER_ROW_ALIGNMENT = 256;
// Offsets and sizes of buffer copies, writes and clears are multiples of this.
inline constexpr std::uint64_t COPY_BUFFER_ALIGNMENT = 4;

namespace detail {
struct Recording;
struct DeviceState;
} // namespace detail

class CommandEncoder;

class RenderPassEncoder {
public:
    void set_pipeline(RenderPipeline pipeline);
    void set_bind_group(std::uint32_t index, BindGroup group,
                        std::span<const std::uint32_t> dynamic_offsets = {});
    void set_vertex_buffer(std::uint32_t slot, Buffer buffer, std::uint64_t offset = 0,
                           std::optional<std::uint64_t> size = std::nullopt);
    void set_index_buffer(Buffer buffer, IndexFormat format, std::uint64_t offset = 0,
                          std::optional<std::uint64_t> size = std::nullopt);
    // In framebuffer pixels from the top left; normalised y still points up inside it.
    void set_viewport(float x, float y, float width, float height, float min_depth,
                      float max_depth);
    void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height);
    void set_blend_constant(Color color);
    void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1,
              std::uint32_t first_vertex = 0, std::uint32_t first_instance = 0);
    void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1,
                      std::uint32_t first_index = 0, std::int32_t base_vertex = 0,
                      std::uint32_t first_instance = 0);
    // 16-byte records: vertex count, instance count, first vertex, first instance.
    void draw_indirect(Buffer indirect, std::uint64_t offset);
    // 20-byte records: index count, instance count, first index, base vertex, first instance.
    void draw_indexed_indirect(Buffer indirect, std::uint64_t offset);
    void end();

    RenderPassEncoder(RenderPassEncoder&&) noexcept;
    RenderPassEncoder& operator=(RenderPassEncoder&&) noexcept;
    ~RenderPassEncoder();

private:
    friend class CommandEncoder;
    explicit RenderPassEncoder(detail::Recording* recording);
    bool live(const char* what);
    detail::Recording* recording_ = nullptr;
    bool ended_ = false;
};

class ComputePassEncoder {
public:
    void set_pipeline(ComputePipeline pipeline);
    void set_bind_group(std::uint32_t index, BindGroup group,
                        std::span<const std::uint32_t> dynamic_offsets = {});
    void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
    // 12-byte records: x, y, z.
    void dispatch_workgroups_indirect(Buffer indirect, std::uint64_t offset);
    void end();

    ComputePassEncoder(ComputePassEncoder&&) noexcept;
    ComputePassEncoder& operator=(ComputePassEncoder&&) noexcept;
    ~ComputePassEncoder();

private:
    friend class CommandEncoder;
    explicit ComputePassEncoder(detail::Recording* recording);
    bool live(const char* what);
    detail::Recording* recording_ = nullptr;
    bool ended_ = false;
};

// Records passes and copies; one pass at a time, and nothing else while a pass is open. The
// pass encoders it hands out must end before finish() and must not outlive it.
class CommandEncoder {
public:
    RenderPassEncoder begin_render_pass(const RenderPassDesc& desc);
    ComputePassEncoder begin_compute_pass(const ComputePassDesc& desc = {});
    void copy_buffer_to_buffer(Buffer source, std::uint64_t source_offset, Buffer destination,
                               std::uint64_t destination_offset, std::uint64_t size);
    void copy_buffer_to_texture(const TexelCopyBufferInfo& source,
                                const TexelCopyTextureInfo& destination, Extent3d size);
    void copy_texture_to_buffer(const TexelCopyTextureInfo& source,
                                const TexelCopyBufferInfo& destination, Extent3d size);
    void copy_texture_to_texture(const TexelCopyTextureInfo& source,
                                 const TexelCopyTextureInfo& destination, Extent3d size);
    // Zeroes a range of a buffer (none: to its end).
    void clear_buffer(Buffer buffer, std::uint64_t offset = 0,
                      std::optional<std::uint64_t> size = std::nullopt);
    // Writes the queries' 64-bit values (raw ticks; Queue::timestamp_period converts them) at
    // destination_offset, a multiple of 256; queries no pass wrote read as 0.
    void resolve_query_set(QuerySet query_set, std::uint32_t first_query, std::uint32_t query_count,
                           Buffer destination, std::uint64_t destination_offset);
    // Checks what was recorded; a broken list gives a validation error and an error object.
    CommandBuffer finish();

    CommandEncoder(CommandEncoder&&) noexcept;
    CommandEncoder& operator=(CommandEncoder&&) noexcept;
    ~CommandEncoder();

private:
    friend class Device;
    CommandEncoder(std::shared_ptr<detail::DeviceState> device, std::string label);
    bool open(const char* what);
    std::shared_ptr<detail::DeviceState> device_{};
    std::unique_ptr<detail::Recording> recording_{};
};

// ---------------------------------------------------------------------------------------------
// Device and queue

struct CommandEncoderDesc {
    std::string label{};
};

enum class MapMode : std::uint8_t { read, write };
enum class MapStatus : std::uint8_t { success, validation_error, device_lost, aborted };

class Queue {
public:
    Queue() = default;
    void submit(std::span<const CommandBuffer> command_buffers);
    void submit(CommandBuffer command_buffer) { submit(std::span(&command_buffer, 1)); }
    // Runs before any command buffer submitted after it; data is copied at once.
    void write_buffer(Buffer buffer, std::uint64_t offset, std::span<const std::byte> data);
    void write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                       const TexelCopyBufferLayout& layout, Extent3d size);
    // The callback runs once everything submitted so far has finished (see Device::poll).
    void on_submitted_work_done(std::function<void()> callback);
    // Nanoseconds per timestamp tick.
    float timestamp_period() const;

    explicit Queue(std::shared_ptr<detail::DeviceState> device) : device_(std::move(device)) {}

private:
    std::shared_ptr<detail::DeviceState> device_{};
};

class Device {
public:
    Device() = default;
    explicit operator bool() const { return state_ != nullptr; }

    Queue queue() const;
    Features features() const;
    const Limits& limits() const;
    // The adapter's per-format capabilities when the device has the adapter-specific feature,
    // else WebGPU's guaranteed ones (samples 1 and 4 where the format allows multisampling).
    TextureFormatFeatures texture_format_features(TextureFormat format) const;
    const AdapterInfo& adapter_info() const;

    void set_device_lost_callback(DeviceLostCallback callback);
    void set_uncaptured_error_handler(UncapturedErrorHandler handler);
    void push_error_scope(ErrorFilter filter);
    // The first error the innermost scope caught, if any; popping with no scope open fails.
    std::expected<std::optional<Error>, std::string> pop_error_scope();
    bool is_lost() const;

    Buffer create_buffer(const BufferDesc& desc);
    // A buffer whose contents start as the given bytes (size = their length, rounded up to 4).
    Buffer create_buffer_init(std::string label, BufferUsages usage,
                              std::span<const std::byte> contents);
    Texture create_texture(const TextureDesc& desc);
    TextureView create_view(Texture texture, const TextureViewDesc& desc = {});
    Sampler create_sampler(const SamplerDesc& desc);
    BindGroupLayout create_bind_group_layout(const BindGroupLayoutDesc& desc);
    BindGroup create_bind_group(const BindGroupDesc& desc);
    PipelineLayout create_pipeline_layout(const PipelineLayoutDesc& desc);
    ShaderModule create_shader_module(const ShaderModuleDesc& desc);
    RenderPipeline create_render_pipeline(const RenderPipelineDesc& desc);
    ComputePipeline create_compute_pipeline(const ComputePipelineDesc& desc);
    QuerySet create_query_set(const QuerySetDesc& desc);
    CommandEncoder create_command_encoder(const CommandEncoderDesc& desc = {});

    // The layout a pipeline's group index uses (from its pipeline layout), or an error object.
    BindGroupLayout bind_group_layout(RenderPipeline pipeline, std::uint32_t index);
    BindGroupLayout bind_group_layout(ComputePipeline pipeline, std::uint32_t index);

    // The descriptor an object was made from (error objects included), or none for a handle
    // this device does not hold.
    std::optional<BufferDesc> describe(Buffer buffer) const;
    std::optional<TextureDesc> describe(Texture texture) const;

    // Mapping. The callback runs from poll() once the GPU no longer uses the buffer.
    void map_async(Buffer buffer, MapMode mode, std::uint64_t offset, std::uint64_t size,
                   std::function<void(MapStatus)> callback);
    std::span<const std::byte> mapped_range(Buffer buffer, std::uint64_t offset,
                                            std::uint64_t size) const;
    std::span<std::byte> mapped_range_mut(Buffer buffer, std::uint64_t offset, std::uint64_t size);
    void unmap(Buffer buffer);

    // Runs the callbacks of finished work; with wait, first waits for all submitted work.
    void poll(bool wait);
    // None when the backend keeps no accounting (the fake) or the device is lost.
    std::optional<MemoryReport> memory_report() const;

    // Released objects that work in flight still uses live until that work is done; a view
    // keeps its texture alive, a bind group its resources.
    void destroy(Buffer handle);
    void destroy(Texture handle);
    void destroy(TextureView handle);
    void destroy(Sampler handle);
    void destroy(BindGroupLayout handle);
    void destroy(BindGroup handle);
    void destroy(PipelineLayout handle);
    void destroy(ShaderModule handle);
    void destroy(RenderPipeline handle);
    void destroy(ComputePipeline handle);
    void destroy(QuerySet handle);
    void destroy(CommandBuffer handle);

    explicit Device(std::shared_ptr<detail::DeviceState> state) : state_(std::move(state)) {}
    const std::shared_ptr<detail::DeviceState>& state() const { return state_; }

private:
    std::shared_ptr<detail::DeviceState> state_{};
};

// ---------------------------------------------------------------------------------------------
// Surface

enum class PresentMode : std::uint8_t {
    auto_vsync,    // fifo-relaxed when offered, else fifo
    auto_no_vsync, // immediate, else mailbox, else fifo
    fifo,
    fifo_relaxed,
    immediate,
    mailbox,
};
enum class CompositeAlphaMode : std::uint8_t {
    auto_,
    opaque,
    pre_multiplied,
    post_multiplied,
    inherit,
};

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats{}; // in the driver's order of preference
    std::vector<PresentMode> present_modes{};
    std::vector<CompositeAlphaMode> alpha_modes{};
    TextureUsages usages{};
};

struct SurfaceConfiguration {
    TextureUsages usage = TextureUsage::render_attachment;
    TextureFormat format = TextureFormat::undefined;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    PresentMode present_mode = PresentMode::auto_vsync;
    std::uint32_t desired_maximum_frame_latency = 2;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::auto_;
    friend bool operator==(const SurfaceConfiguration&, const SurfaceConfiguration&) = default;
};

enum class SurfaceStatus : std::uint8_t {
    success,
    suboptimal,
    timeout,
    outdated,
    lost,
    occluded,
    validation, // not configured, or the device is lost; see message
};

struct SurfaceTexture {
    Texture texture; // valid until present() (none unless success or suboptimal)
    SurfaceStatus status = SurfaceStatus::validation;
    std::string message{};
};

class Surface {
public:
    Surface() = default;
    SurfaceCapabilities capabilities(const Adapter& adapter) const;
    // Errors (an unsupported format, size 0, ...) go to the device's error handling. The size is
    // kept within what the window allows; configuration() tells the size in use.
    void configure(const Device& device, const SurfaceConfiguration& config);
    std::optional<SurfaceConfiguration> configuration() const;
    SurfaceTexture get_current_texture();
    void present();

    struct State;
    explicit Surface(std::shared_ptr<State> state) : state_(std::move(state)) {}
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_{};
};

} // namespace quovix::gpu
