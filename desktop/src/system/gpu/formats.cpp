// Format facts, descriptor helpers and WebGPU's guaranteed format capabilities.
#include "system/gpu/internal/device_state.hpp"

namespace quovix::gpu {

namespace {

// One row of the table behind the five query functions below, so a format's name and facts are set
// in one place. Rows are filled by position and end in three bools in the order depth, srgb,
// integer; swapping two of them still compiles.
struct FormatFacts {
    std::string_view name;
    std::uint32_t size;
    bool depth;
    bool srgb;
    bool integer;
};

// The switch has no default label, which lets a compiler that warns about unhandled enumerators
// point at a format added to the enum but not here. Sizes are bytes per texel: rgba16_float has
// four channels of two bytes, hence 8.
FormatFacts facts(TextureFormat f) {
    switch (f) {
    case TextureFormat::undefined:
        return {"Undefined", 0, false, false, false};
    case TextureFormat::r8_unorm:
        return {"R8Unorm", 1, false, false, false};
    case TextureFormat::r16_float:
        return {"R16Float", 2, false, false, false};
    case TextureFormat::r32_float:
        return {"R32Float", 4, false, false, false};
    case TextureFormat::r32_uint:
        return {"R32Uint", 4, false, false, true};
    case TextureFormat::rg16_float:
        return {"Rg16Float", 4, false, false, false};
    case TextureFormat::rg32_float:
        return {"Rg32Float", 8, false, false, false};
    case TextureFormat::rgba8_unorm:
        return {"Rgba8Unorm", 4, false, false, false};
    case TextureFormat::rgba8_unorm_srgb:
        return {"Rgba8UnormSrgb", 4, false, true, false};
    case TextureFormat::bgra8_unorm:
        return {"Bgra8Unorm", 4, false, false, false};
    case TextureFormat::bgra8_unorm_srgb:
        return {"Bgra8UnormSrgb", 4, false, true, false};
    case TextureFormat::rgb10a2_unorm:
        return {"Rgb10a2Unorm", 4, false, false, false};
    case TextureFormat::rgba16_float:
        return {"Rgba16Float", 8, false, false, false};
    case TextureFormat::rgba32_float:
        return {"Rgba32Float", 16, false, false, false};
    case TextureFormat::depth16_unorm:
        return {"Depth16Unorm", 2, true, false, false};
    case TextureFormat::depth32_float:
        return {"Depth32Float", 4, true, false, false};
    }
    // Reached only by a value that matches no case, such as a bad cast; it then reads as
    // undefined, with size 0.
    return {"Undefined", 0, false, false, false};
}

} // namespace

std::string_view format_name(TextureFormat format) {
    return facts(format).name;
}
// Gives 0 for undefined, so a caller must not divide by the result without checking the format
// first.
std::uint32_t texel_size(TextureFormat format) {
    return facts(format).size;
}
bool is_depth(TextureFormat format) {
    return facts(format).depth;
}
bool is_srgb(TextureFormat format) {
    return facts(format).srgb;
}
bool is_integer(TextureFormat format) {
    return facts(format).integer;
}

// The size is the component count times the bytes per component: unorm16x4 is 4 * 2 = 8, float32x3
// is 3 * 4 = 12. Normalised and integer variants of the same shape therefore share a case.
std::uint32_t vertex_format_size(VertexFormat format) {
    switch (format) {
    case VertexFormat::uint8x2:
    case VertexFormat::unorm8x2:
        return 2;
    case VertexFormat::uint8x4:
    case VertexFormat::unorm8x4:
    case VertexFormat::snorm8x4:
    case VertexFormat::uint16x2:
    case VertexFormat::unorm16x2:
    case VertexFormat::float16x2:
    case VertexFormat::float32:
    case VertexFormat::uint32:
    case VertexFormat::sint32:
        return 4;
    case VertexFormat::uint16x4:
    case VertexFormat::unorm16x4:
    case VertexFormat::float16x4:
    case VertexFormat::float32x2:
    case VertexFormat::uint32x2:
        return 8;
    case VertexFormat::float32x3:
    case VertexFormat::uint32x3:
        return 12;
    case VertexFormat::float32x4:
    case VertexFormat::uint32x4:
        return 16;
    }
    // A value outside the enum yields 0 rather than an error.
    return 0;
}

std::string_view device_type_name(DeviceType type) {
    switch (type) {
    case DeviceType::integrated_gpu:
        return "integrated";
    case DeviceType::discrete_gpu:
        return "discrete";
    case DeviceType::virtual_gpu:
        return "virtual";
    case DeviceType::cpu:
        return "CPU";
    case DeviceType::other:
        return "other";
    }
    return "other";
}

// A count of 1 needs no flag, so it holds even for a format with no features at all. Other counts
// each depend on their own flag and imply nothing about lower ones: with only multisample_x4 set,
// 4 is accepted while 2 and 8 are refused. Counts such as 0, 3 or 32 are refused.
bool TextureFormatFeatures::supports_samples(std::uint32_t count) const {
    switch (count) {
    case 1:
        return true;
    case 2:
        return flags.has(TextureFormatFeature::multisample_x2);
    case 4:
        return flags.has(TextureFormatFeature::multisample_x4);
    case 8:
        return flags.has(TextureFormatFeature::multisample_x8);
    case 16:
        return flags.has(TextureFormatFeature::multisample_x16);
    default:
        return false;
    }
}

// This and the three builders after it set `kind` together with the one member that belongs to it,
// so the two can't disagree. The other kinds' members keep their defaults.
BindGroupLayoutEntry BindGroupLayoutEntry::of_buffer(std::uint32_t binding, ShaderStages visibility,
                                                     BufferBindingLayout layout) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.kind = Kind::buffer;
    e.buffer = layout;
    return e;
}

BindGroupLayoutEntry BindGroupLayoutEntry::of_sampler(std::uint32_t binding,
                                                      ShaderStages visibility,
                                                      SamplerBindingType type) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.kind = Kind::sampler;
    e.sampler.type = type;
    return e;
}

BindGroupLayoutEntry BindGroupLayoutEntry::of_texture(std::uint32_t binding,
                                                      ShaderStages visibility,
                                                      TextureBindingLayout layout) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.kind = Kind::texture;
    e.texture = layout;
    return e;
}

BindGroupLayoutEntry BindGroupLayoutEntry::of_storage_texture(std::uint32_t binding,
                                                              ShaderStages visibility,
                                                              StorageTextureBindingLayout layout) {
    BindGroupLayoutEntry e;
    e.binding = binding;
    e.visibility = visibility;
    e.kind = Kind::storage_texture;
    e.storage_texture = layout;
    return e;
}

// The entry carries no kind: each builder sets just one resource handle and leaves the others at
// their defaults. An absent size is passed on as absent, and neither offset nor size is checked
// here.
BindGroupEntry BindGroupEntry::of_buffer(std::uint32_t binding, Buffer buffer, std::uint64_t offset,
                                         std::optional<std::uint64_t> size) {
    BindGroupEntry e;
    e.binding = binding;
    e.buffer = buffer;
    e.offset = offset;
    e.size = size;
    return e;
}

BindGroupEntry BindGroupEntry::of_sampler(std::uint32_t binding, Sampler sampler) {
    BindGroupEntry e;
    e.binding = binding;
    e.sampler = sampler;
    return e;
}

BindGroupEntry BindGroupEntry::of_view(std::uint32_t binding, TextureView view) {
    BindGroupEntry e;
    e.binding = binding;
    e.texture_view = view;
    return e;
}

// Relies on the default member values of BlendState, so changing those defaults changes this mode
// too.
BlendState BlendState::replace() {
    return BlendState{};
}

// For colours not yet multiplied by their alpha. Source 0.8 at alpha 0.25 over 0.4 gives 0.8 *
// 0.25 + 0.4 * 0.75 = 0.5.
BlendState BlendState::alpha_blending() {
    BlendState b;
    b.color = {BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha, BlendOperation::add};
    // The source factor is one, not src_alpha, so that coverage isn't scaled twice: alpha 0.25
    // over an opaque target gives 0.25 + 0.75 = 1, where src_alpha would leave 0.8125.
    b.alpha = {BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOperation::add};
    return b;
}

// The source colour already contains its alpha, so it is added unscaled: 0.2 at alpha 0.25 over
// 0.4 gives 0.2 + 0.3 = 0.5. Using alpha_blending for such colours would darken them.
BlendState BlendState::premultiplied() {
    BlendState b;
    b.color = {BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOperation::add};
    b.alpha = b.color;
    return b;
}

} // namespace quovix::gpu

namespace quovix::gpu::detail {

// Starts from the usages common to nearly all formats, then the switch adds flags and storage use
// per format. Undefined leaves early with a default-constructed result.
TextureFormatFeatures baseline_format_features(TextureFormat format) {
    using F = TextureFormatFeature;
    TextureFormatFeatures out;
    if (format == TextureFormat::undefined) return out;
    out.allowed_usages = TextureUsage::copy_src | TextureUsage::copy_dst;
    out.allowed_usages = out.allowed_usages | TextureUsage::texture_binding;
    out.allowed_usages = out.allowed_usages | TextureUsage::render_attachment;
    const TextureFormatFeatureFlags colour_all = F::multisample_x4 |
                                                 TextureFormatFeatureFlags(F::multisample_resolve) |
                                                 F::filterable | F::blendable;
    switch (format) {
    case TextureFormat::r8_unorm:
    case TextureFormat::r16_float:
    case TextureFormat::rg16_float:
    case TextureFormat::rgba8_unorm_srgb:
    case TextureFormat::bgra8_unorm:
    case TextureFormat::bgra8_unorm_srgb:
    case TextureFormat::rgb10a2_unorm:
        out.flags = colour_all;
        break;
    case TextureFormat::rgba8_unorm:
    case TextureFormat::rgba16_float:
        out.flags = colour_all;
        out.allowed_usages = out.allowed_usages | TextureUsage::storage_binding;
        break;
    case TextureFormat::r32_float:
    case TextureFormat::r32_uint:
        // Four samples are allowed, but without resolve, filtering or blending.
        out.flags = F::multisample_x4;
        out.allowed_usages = out.allowed_usages | TextureUsage::storage_binding;
        break;
    case TextureFormat::rg32_float:
    case TextureFormat::rgba32_float:
        // Flags are left untouched here, so these formats gain no multisampling from this table.
        out.allowed_usages = out.allowed_usages | TextureUsage::storage_binding;
        break;
    case TextureFormat::depth16_unorm:
        out.flags = F::multisample_x4;
        break;
    case TextureFormat::depth32_float:
        out.flags = F::multisample_x4;
        // Assigns instead of adding, which drops the copy_dst set above; depth16_unorm keeps it.
        out.allowed_usages = TextureUsage::copy_src | TextureUsage::texture_binding;
        out.allowed_usages = out.allowed_usages | TextureUsage::render_attachment;
        break;
    case TextureFormat::undefined:
        break;
    }
    return out;
}

// Each side halves per level, rounding down, and stops at 1: 100 x 3 at level 2 becomes 25 x 1.
// The layer count is not reduced. The level must be below 32, since a wider shift of a 32-bit
// value is undefined.
Extent3d mip_extent(const TextureDesc& desc, std::uint32_t mip_level) {
    Extent3d e = desc.size;
    e.width = std::max(1u, e.width >> mip_level);
    e.height = std::max(1u, e.height >> mip_level);
    return e;
}

// Returns the end position of the copy in the buffer, layout.offset included, so it compares
// directly with the buffer's size. An error text is returned when the layout can't describe the
// copy.
std::expected<std::uint64_t, std::string> required_copy_bytes(TextureFormat format, Extent3d size,
                                                              const TexelCopyBufferLayout& layout) {
    // Widened before multiplying, because a large width times 16 bytes could overflow 32 bits.
    const std::uint64_t row = std::uint64_t{size.width} * texel_size(format);
    if (size.height > 1 || size.depth_or_array_layers > 1) {
        if (!layout.bytes_per_row)
            return std::unexpected("bytes_per_row is needed to copy more than one row");
    }
    // A stride that is given must hold a full row even when only one row is copied.
    if (layout.bytes_per_row && *layout.bytes_per_row < row)
        return std::unexpected("bytes_per_row " + std::to_string(*layout.bytes_per_row) +
                               " is less than a row of " + std::to_string(row) + " bytes");
    if (size.depth_or_array_layers > 1) {
        if (!layout.rows_per_image)
            return std::unexpected("rows_per_image is needed to copy more than one layer");
    }
    if (layout.rows_per_image && *layout.rows_per_image < size.height)
        return std::unexpected("rows_per_image " + std::to_string(*layout.rows_per_image) +
                               " is less than the copy's " + std::to_string(size.height) + " rows");
    // Comes after the layout checks, so an empty copy with a bad layout still fails. It must
    // precede the formula below, where a height or layer count of 0 minus 1 would wrap around.
    if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0)
        return layout.offset;
    // The fallbacks can't affect the result: a missing bytes_per_row means one row in one layer,
    // and a missing rows_per_image means one layer, so the terms using them are multiplied by 0.
    const std::uint64_t bpr = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row));
    const std::uint64_t rpi = layout.rows_per_image.value_or(size.height);
    // The last row counts only its texels, not its padding. For rgba8_unorm at 10 x 4 with 2
    // layers, bytes_per_row 256, rows_per_image 4 and offset 0: 1024 + 768 + 40 = 1832, not 2048.
    return layout.offset + bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (size.height - 1) +
           row;
}

} // namespace quovix::gpu::detail
