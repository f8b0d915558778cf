// The layer's own descriptor checks: WebGPU's rules for the objects this layer offers, checked
// before any driver call, so a broken descriptor becomes a validation error (and an error object)
// whether or not the Vulkan validation layer is loaded.
#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

namespace quovix::gpu::detail {

namespace {

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}
// The 64-bit parameter takes the 32-bit limits and counts as well as the byte sizes, so messages
// are built one way.
std::string num(std::uint64_t v) {
    return std::to_string(v);
}

bool is_strip(PrimitiveTopology t) {
    return t == PrimitiveTopology::line_strip || t == PrimitiveTopology::triangle_strip;
}

bool is_line_or_point(PrimitiveTopology t) {
    return t == PrimitiveTopology::point_list || t == PrimitiveTopology::line_list ||
           t == PrimitiveTopology::line_strip;
}

// Every resource the entry point uses is in the pipeline layout, visible to its stage.
Check check_bindings(const DeviceState& d, const EntryPoint& e, PipelineLayout layout,
                     std::string_view what) {
    // Both pipeline checks run check_layout_handle before they get here, and that is where a
    // missing layout gets its message.
    const auto* pl = d.pipeline_layouts.find(layout.id);
    if (pl == nullptr) return std::nullopt; // refused on its own
    const ShaderStage stage = e.stage == ShaderStageKind::vertex     ? ShaderStage::vertex
                              : e.stage == ShaderStageKind::fragment ? ShaderStage::fragment
                                                                     : ShaderStage::compute;
    // The list holds the resources that spirv_entry_points found in functions reachable from the
    // entry point, so a global that is declared but not used there asks nothing of the layout.
    for (const ResourceBinding& r : e.bindings) {
        const std::string at = std::string(what) + " entry point \"" + e.name + "\" uses group " +
                               num(r.group) + " binding " + num(r.binding);
        // The group number is an index into the pipeline layout's list, so it is tested before the
        // lookup. With two bind group layouts, groups 0 and 1 pass and group 2 is refused.
        if (r.group >= pl->desc.bind_group_layouts.size())
            return at + ", past the pipeline layout's " + num(pl->desc.bind_group_layouts.size()) +
                   " groups";
        const auto* g = d.bind_group_layouts.find(pl->desc.bind_group_layouts[r.group].id);
        if (g == nullptr) return std::nullopt;
        const auto it =
            std::find_if(g->desc.entries.begin(), g->desc.entries.end(),
                         [&](const BindGroupLayoutEntry& b) { return b.binding == r.binding; });
        if (it == g->desc.entries.end())
            return at + ", which layout " + quoted(g->desc.label) + " lacks";
        // An entry with the right number is not enough: a binding visible only to the fragment
        // stage is refused when the vertex entry point uses it.
        if (!it->visibility.any(stage))
            return at + ", which layout " + quoted(g->desc.label) + " hides from that stage";
    }
    return std::nullopt;
}

// Finds the named entry point in a module and then checks its resources against the layout. The
// text in what names the stage and opens the messages, so it has to agree with the stage argument.
Check find_entry_point(const DeviceState& d, ShaderModule module, std::string_view name,
                       ShaderStageKind stage, std::string_view what, PipelineLayout layout = {}) {
    const ShaderModuleRec* m = d.shader_modules.find(module.id);
    // A handle that finds no record and a record marked invalid are told apart, so the message
    // shows whether the module is gone or failed when it was created.
    if (m == nullptr) return std::string(what) + " shader module is not a live handle";
    if (!m->valid) return std::string(what) + " shader module is an error object";
    for (const EntryPoint& e : m->info.entry_points) {
        if (e.name != name) continue;
        if (e.stage != stage)
            return std::string(what) + " entry point " + quoted(name) + " of shader module " +
                   quoted(m->info.label) + " is not a " + std::string(what) + " entry point";
        // The look-up goes from the shader to the layout, so a layout may hold more bindings than
        // the shader uses, and several pipelines can share it.
        return check_bindings(d, e, layout, what);
    }
    return std::string(what) + " entry point " + quoted(name) + " is not in shader module " +
           quoted(m->info.label);
}

// The count is first held to 1, 2, 4, 8 or 16 and then to what the format supports. A count of 3
// gets the first message, and a count of 8 on a format that stops at 4 gets the second.
Check check_sample_count(const DeviceState& d, TextureFormat format, std::uint32_t count) {
    if (count != 1 && count != 2 && count != 4 && count != 8 && count != 16)
        return "sample count " + num(count) + " is not a power of two up to 16";
    if (!d.format_features(format).supports_samples(count))
        return std::string(format_name(format)) + " does not allow " + num(count) + " samples";
    return std::nullopt;
}

std::uint32_t max_mips(std::uint32_t w, std::uint32_t h) {
    // The bit width of the longer side is the length of the full mip chain: 5 x 3 has bit width 3,
    // for the levels 5 x 3, 2 x 1 and 1 x 1. A size of zero would give 0 levels, so check_texture
    // refuses zero sides before it calls this.
    return static_cast<std::uint32_t>(std::bit_width(std::max(w, h)));
}

} // namespace

// As in the other checks here, the first broken rule ends the check and its message is returned,
// while nullopt means that the descriptor is accepted.
Check check_buffer(const DeviceState& d, const BufferDesc& desc) {
    if (desc.usage.empty()) return "usage is empty";
    const auto bit = [](BufferUsage u) { return static_cast<std::uint32_t>(u); };
    // The mask clears the two permitted bits, and anything left over is refused. A buffer that
    // asks for both map-read and map-write fails here, because map-write is outside this mask.
    if (desc.usage.has(BufferUsage::map_read) &&
        (desc.usage.bits & ~(bit(BufferUsage::map_read) | bit(BufferUsage::copy_dst))) != 0)
        return "a map-read buffer may only also be a copy destination";
    if (desc.usage.has(BufferUsage::map_write) &&
        (desc.usage.bits & ~(bit(BufferUsage::map_write) | bit(BufferUsage::copy_src))) != 0)
        return "a map-write buffer may only also be a copy source";
    // The limit itself is accepted, and so is a size of 0, which breaks none of the rules in this
    // function.
    if (desc.size > d.limits.max_buffer_size)
        return "size " + num(desc.size) + " is above the limit of " +
               num(d.limits.max_buffer_size) + " bytes";
    // A size of 10 is refused and 12 is accepted. The rule holds only for mapping at creation, so
    // other buffers may have sizes that are not multiples of 4.
    if (desc.mapped_at_creation && desc.size % 4 != 0)
        return "a buffer mapped at creation needs a size that is a multiple of 4";
    return std::nullopt;
}

Check check_texture(const DeviceState& d, const TextureDesc& desc) {
    // An undefined format has to go first, because the sample count and usage rules below ask the
    // device what the format can do.
    if (desc.format == TextureFormat::undefined) return "format is undefined";
    if (desc.usage.empty()) return "usage is empty";
    const Extent3d& s = desc.size;
    if (s.width == 0 || s.height == 0 || s.depth_or_array_layers == 0)
        return "size " + num(s.width) + " x " + num(s.height) + " x " +
               num(s.depth_or_array_layers) + " has a zero side";
    if (s.width > d.limits.max_texture_dimension_2d || s.height > d.limits.max_texture_dimension_2d)
        return "size " + num(s.width) + " x " + num(s.height) + " is above the limit of " +
               num(d.limits.max_texture_dimension_2d);
    // The third size is held to the array layer limit, since textures here are treated as
    // two-dimensional with layers and not as volumes.
    if (s.depth_or_array_layers > d.limits.max_texture_array_layers)
        return num(s.depth_or_array_layers) + " layers are above the limit of " +
               num(d.limits.max_texture_array_layers);
    // A texture may have fewer levels than the full chain but not more. For 256 x 64 the longer
    // side gives 9 levels, so counts 1 to 9 pass and 10 is refused.
    if (desc.mip_level_count == 0 || desc.mip_level_count > max_mips(s.width, s.height))
        return "mip level count " + num(desc.mip_level_count) + " is not in 1.." +
               num(max_mips(s.width, s.height));
    if (auto e = check_sample_count(d, desc.format, desc.sample_count)) return e;
    const TextureFormatFeatures ff = d.format_features(desc.format);
    if (!ff.allowed_usages.has(desc.usage))
        return std::string(format_name(desc.format)) + " does not allow the usage asked for";
    // These rules go beyond what the format allows: a texture with 4 samples and 2 mip levels is
    // refused even when its format supports 4 samples. Single-sampled textures skip the block.
    if (desc.sample_count > 1) {
        if (desc.mip_level_count != 1 || s.depth_or_array_layers != 1)
            return "a multisampled texture has one mip level and one layer";
        if (!desc.usage.has(TextureUsage::render_attachment))
            return "a multisampled texture needs render-attachment usage";
        if (desc.usage.any(TextureUsage::storage_binding))
            return "a multisampled texture cannot be a storage texture";
    }
    return std::nullopt;
}

// Checks a view against its texture and fills in the fields the caller left out. The descriptor is
// written only after the last rule has passed, so a refused one keeps its original values.
Check check_view(const DeviceState&, const TextureEntry& texture, TextureViewDesc& desc) {
    if (!texture.valid) return "the texture is an error object";
    const TextureDesc& t = texture.desc;
    // This has to precede the subtraction below, which is unsigned and would wrap for a base past
    // the last level.
    if (desc.base_mip_level >= t.mip_level_count)
        return "base mip level " + num(desc.base_mip_level) + " is past the texture's " +
               num(t.mip_level_count) + " levels";
    // A missing count means the rest of the chain: with 5 levels and a base of 2, the view covers
    // 3.
    const std::uint32_t mips =
        desc.mip_level_count.value_or(t.mip_level_count - desc.base_mip_level);
    if (mips == 0 || desc.base_mip_level + mips > t.mip_level_count)
        return "mip levels " + num(desc.base_mip_level) + " + " + num(mips) +
               " are past the texture's " + num(t.mip_level_count);
    const std::uint32_t layers_total = t.size.depth_or_array_layers;
    // The same order as for the mip levels: the base is known to be in range before it is
    // subtracted from the total.
    if (desc.base_array_layer >= layers_total)
        return "base array layer " + num(desc.base_array_layer) + " is past the texture's " +
               num(layers_total) + " layers";
    const std::uint32_t layers =
        desc.array_layer_count.value_or(layers_total - desc.base_array_layer);
    if (layers == 0 || desc.base_array_layer + layers > layers_total)
        return "array layers " + num(desc.base_array_layer) + " + " + num(layers) +
               " are past the texture's " + num(layers_total);
    // The default follows the layers of the whole texture, not those of the view. A view of one
    // layer of a 6-layer texture becomes a 2D array view unless the caller asks for d2.
    const TextureViewDimension dim = desc.dimension.value_or(
        layers_total == 1 ? TextureViewDimension::d2 : TextureViewDimension::d2_array);
    if (dim == TextureViewDimension::d2 && layers != 1)
        return "a 2D view covers one layer, not " + num(layers);
    // check_bind_group dereferences the dimension and mip level count of a valid view without
    // testing them, so both must be filled in here.
    desc.dimension = dim;
    desc.mip_level_count = mips;
    desc.array_layer_count = layers;
    return std::nullopt;
}

Check check_sampler(const DeviceState&, const SamplerDesc& desc) {
    // The comparisons are written negated so that NaN is refused too: NaN >= 0 is false, and so is
    // a comparison of the upper clamp with NaN.
    if (!(desc.lod_min_clamp >= 0.0f)) return "lod_min_clamp is below 0";
    if (!(desc.lod_max_clamp >= desc.lod_min_clamp)) return "lod_max_clamp is below lod_min_clamp";
    if (desc.max_anisotropy < 1) return "max_anisotropy is below 1";
    // An anisotropy of 1 means none, so it goes with any filters. From 2 upwards a single nearest
    // filter is enough to be refused.
    if (desc.max_anisotropy > 1 &&
        (desc.mag_filter != FilterMode::linear || desc.min_filter != FilterMode::linear ||
         desc.mipmap_filter != FilterMode::linear))
        return "anisotropic filtering needs every filter linear";
    return std::nullopt;
}

// Two kinds of totals are kept: dynamic buffers count once for the whole layout, while the other
// counts are kept for each stage that sees the entry. The limits are compared after the loop, when
// the totals are complete.
Check check_bind_group_layout(const DeviceState& d, const BindGroupLayoutDesc& desc) {
    std::set<std::uint32_t> seen;
    std::uint32_t dyn_uniform = 0, dyn_storage = 0;
    struct PerStage {
        std::uint32_t sampled = 0, samplers = 0, storage_buffers = 0, storage_textures = 0,
                      uniforms = 0;
    } stage[3];
    for (const BindGroupLayoutEntry& e : desc.entries) {
        const std::string at = "binding " + num(e.binding) + ": ";
        // Binding numbers must be unique, and check_bind_group relies on that when it matches
        // entries by number.
        if (!seen.insert(e.binding).second) return at + "appears twice";
        // The limit applies to the number itself and not to how many entries there are. With a
        // limit of 1000, a lone entry with binding 1000 is refused and 999 is the highest allowed.
        if (e.binding >= d.limits.max_bindings_per_bind_group)
            return at + "is above the limit of " + num(d.limits.max_bindings_per_bind_group);
        const bool vertex = e.visibility.any(ShaderStage::vertex);
        switch (e.kind) {
        case BindGroupLayoutEntry::Kind::buffer:
            if (e.buffer.type == BufferBindingType::storage && vertex)
                return at + "a writable storage buffer cannot be visible to the vertex stage";
            // Any buffer type other than uniform counts as storage, so a read-only storage buffer
            // takes from the same dynamic allowance as a writable one.
            if (e.buffer.has_dynamic_offset) {
                if (e.buffer.type == BufferBindingType::uniform)
                    ++dyn_uniform;
                else
                    ++dyn_storage;
            }
            break;
        // A sampler entry has no rule of its own here, but it still counts towards the stage
        // limits below.
        case BindGroupLayoutEntry::Kind::sampler:
            break;
        case BindGroupLayoutEntry::Kind::texture:
            if (e.texture.multisampled) {
                if (e.texture.sample_type == TextureSampleType::float_)
                    return at + "a multisampled texture cannot be filterable";
                if (e.texture.view_dimension != TextureViewDimension::d2)
                    return at + "a multisampled texture binding is 2D";
            }
            break;
        case BindGroupLayoutEntry::Kind::storage_texture: {
            const TextureFormat f = e.storage_texture.format;
            if (!d.format_features(f).allowed_usages.has(TextureUsage::storage_binding))
                return at + std::string(format_name(f)) + " cannot be a storage texture";
            // Only the two 32-bit single-channel formats may be read and written through one
            // binding. Other storage formats have to choose read-only or write-only access.
            if (e.storage_texture.access == StorageTextureAccess::read_write &&
                f != TextureFormat::r32_float && f != TextureFormat::r32_uint)
                return at + "read-write storage needs R32Float or R32Uint";
            // Read-only storage textures stay available to the vertex stage, in line with the rule
            // for storage buffers above.
            if (vertex && e.storage_texture.access != StorageTextureAccess::read_only)
                return at + "a writable storage texture cannot be visible to the vertex stage";
            break;
        }
        }
        // Index s stands for the visibility bit 1 << s. A uniform buffer visible to two stages
        // adds one to the count of each, and an entry visible to none adds to no stage count.
        for (int s = 0; s < 3; ++s) {
            if (!e.visibility.any(ShaderStage(static_cast<ShaderStage>(1u << s)))) continue;
            switch (e.kind) {
            case BindGroupLayoutEntry::Kind::buffer:
                if (e.buffer.type == BufferBindingType::uniform)
                    ++stage[s].uniforms;
                else
                    ++stage[s].storage_buffers;
                break;
            case BindGroupLayoutEntry::Kind::sampler:
                ++stage[s].samplers;
                break;
            case BindGroupLayoutEntry::Kind::texture:
                ++stage[s].sampled;
                break;
            case BindGroupLayoutEntry::Kind::storage_texture:
                ++stage[s].storage_textures;
                break;
            }
        }
    }
    const Limits& l = d.limits;
    // These limits are for a whole pipeline layout, so a bind group layout that exceeds one by
    // itself could not be used in any. check_pipeline_layout applies them again to the sum over
    // its groups.
    if (dyn_uniform > l.max_dynamic_uniform_buffers_per_pipeline_layout)
        return "too many dynamic uniform buffers";
    if (dyn_storage > l.max_dynamic_storage_buffers_per_pipeline_layout)
        return "too many dynamic storage buffers";
    for (const PerStage& s : stage) {
        if (s.sampled > l.max_sampled_textures_per_shader_stage)
            return "too many sampled textures in one stage";
        if (s.samplers > l.max_samplers_per_shader_stage) return "too many samplers in one stage";
        if (s.storage_buffers > l.max_storage_buffers_per_shader_stage)
            return "too many storage buffers in one stage";
        if (s.storage_textures > l.max_storage_textures_per_shader_stage)
            return "too many storage textures in one stage";
        if (s.uniforms > l.max_uniform_buffers_per_shader_stage)
            return "too many uniform buffers in one stage";
    }
    return std::nullopt;
}

// Checks a bind group against its layout and returns two results through the parameters: layout
// becomes a copy of the layout's descriptor sorted by binding, and on success desc.entries is put
// in the same order with buffer sizes filled in. Afterwards entry i of one belongs to entry i of
// the other.
Check check_bind_group(const DeviceState& d, BindGroupDesc& desc, BindGroupLayoutDesc& layout) {
    const auto* l = d.bind_group_layouts.find(desc.layout.id);
    if (l == nullptr) return "the layout is not a live handle";
    if (!l->valid) return "the layout is an error object";
    layout = l->desc;
    // The sort works on the caller's copy, so the layout record held by the device keeps its own
    // order.
    std::sort(layout.entries.begin(), layout.entries.end(),
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    // Equal counts, together with unique layout bindings that must each find an entry, make the
    // match one to one. For a layout with bindings 0 and 1, the entries 0 and 0 pass this test but
    // fail below, because binding 1 has no entry.
    if (desc.entries.size() != layout.entries.size())
        return num(desc.entries.size()) + " entries for a layout of " + num(layout.entries.size());
    std::vector<BindGroupEntry> sorted;
    sorted.reserve(layout.entries.size());
    for (const BindGroupLayoutEntry& le : layout.entries) {
        const auto it =
            std::find_if(desc.entries.begin(), desc.entries.end(),
                         [&](const BindGroupEntry& e) { return e.binding == le.binding; });
        const std::string at = "binding " + num(le.binding) + ": ";
        if (it == desc.entries.end()) return at + "has no entry";
        // This is a copy, so filling in the size below leaves the caller's entry alone until the
        // whole group has passed.
        BindGroupEntry e = *it;
        // An entry has a slot for each kind of resource and exactly one may be set. Both an empty
        // entry and one with a buffer and a sampler are refused, with the number in the message.
        const int kinds = (e.buffer ? 1 : 0) + (e.sampler ? 1 : 0) + (e.texture_view ? 1 : 0);
        if (kinds != 1) return at + "names " + num(kinds) + " resources instead of one";
        switch (le.kind) {
        case BindGroupLayoutEntry::Kind::buffer: {
            if (!e.buffer) return at + "the layout asks for a buffer";
            const BufferEntry* b = d.buffers.find(e.buffer.id);
            if (b == nullptr) return at + "the buffer is not a live handle";
            if (!b->valid) return at + "the buffer is an error object";
            const bool uniform = le.buffer.type == BufferBindingType::uniform;
            if (!b->desc.usage.has(uniform ? BufferUsage::uniform : BufferUsage::storage))
                return at + "buffer " + quoted(b->desc.label) + " lacks " +
                       (uniform ? "uniform" : "storage") + " usage";
            // Uniform and storage bindings have separate alignments. If the uniform one is 256, an
            // offset of 512 passes and 300 is refused.
            const std::uint32_t align = uniform ? d.limits.min_uniform_buffer_offset_alignment
                                                : d.limits.min_storage_buffer_offset_alignment;
            if (e.offset % align != 0)
                return at + "offset " + num(e.offset) + " is not a multiple of " + num(align);
            // This keeps the subtraction on the next step from wrapping. An offset equal to the
            // buffer's size gets through, but with no explicit size it leaves 0 bytes and is
            // refused as an empty binding.
            if (e.offset > b->desc.size) return at + "offset is past the end of the buffer";
            // A missing size means the rest of the buffer: 1024 bytes with an offset of 256 binds
            // 768. The rules below then treat a default size just like a given one.
            const std::uint64_t size = e.size.value_or(b->desc.size - e.offset);
            if (size == 0) return at + "binds zero bytes";
            if (e.offset + size > b->desc.size)
                return at + "range " + num(e.offset) + " + " + num(size) +
                       " is past the buffer's " + num(b->desc.size) + " bytes";
            if (uniform && size > d.limits.max_uniform_buffer_binding_size)
                return at + "binds more than the uniform binding limit";
            if (!uniform && size > d.limits.max_storage_buffer_binding_size)
                return at + "binds more than the storage binding limit";
            // This also applies to a default size, so a 10-byte storage buffer bound whole is
            // refused, while binding its first 8 bytes passes.
            if (!uniform && size % 4 != 0)
                return at + "a storage binding's size is a multiple of 4";
            if (size < le.buffer.min_binding_size)
                return at + "binds less than the layout's minimum size";
            // The resolved size is stored, so accepted buffer entries carry an explicit size.
            e.size = size;
            break;
        }
        case BindGroupLayoutEntry::Kind::sampler: {
            if (!e.sampler) return at + "the layout asks for a sampler";
            const auto* s = d.samplers.find(e.sampler.id);
            if (s == nullptr) return at + "the sampler is not a live handle";
            if (!s->valid) return at + "the sampler is an error object";
            const bool comparison = s->desc.compare.has_value();
            // The two must agree in both directions: a sampler has a compare function exactly when
            // the layout asks for a comparison sampler.
            if ((le.sampler.type == SamplerBindingType::comparison) != comparison)
                return at + (comparison ? "a comparison sampler where the layout wants another"
                                        : "the layout wants a comparison sampler");
            // One linear filter is enough to make a sampler filtering. The reverse is allowed: a
            // layout that wants a filtering sampler also accepts one with nearest filters.
            if (le.sampler.type == SamplerBindingType::non_filtering &&
                (s->desc.mag_filter == FilterMode::linear ||
                 s->desc.min_filter == FilterMode::linear ||
                 s->desc.mipmap_filter == FilterMode::linear))
                return at + "a filtering sampler where the layout wants a non-filtering one";
            break;
        }
        case BindGroupLayoutEntry::Kind::texture:
        case BindGroupLayoutEntry::Kind::storage_texture: {
            if (!e.texture_view) return at + "the layout asks for a texture view";
            const ViewEntry* v = d.views.find(e.texture_view.id);
            if (v == nullptr) return at + "the view is not a live handle";
            if (!v->valid) return at + "the view is an error object";
            // The view record carries the description of its texture, so usage, format and sample
            // count are read from there and the texture handle is not looked up.
            const TextureDesc& t = v->texture_desc;
            if (le.kind == BindGroupLayoutEntry::Kind::texture) {
                if (!t.usage.has(TextureUsage::texture_binding))
                    return at + "texture " + quoted(t.label) + " lacks texture-binding usage";
                if (*v->desc.dimension != le.texture.view_dimension)
                    return at + "the view's dimension differs from the layout's";
                if ((t.sample_count > 1) != le.texture.multisampled)
                    return at + (le.texture.multisampled ? "the layout wants a multisampled view"
                                                         : "a multisampled view where the layout "
                                                           "wants a single-sampled one");
                // The order of the cases matters: depth formats are settled before the filterable
                // flag is asked for, so a depth texture does not match a filterable float binding
                // whatever that flag says. A filterable colour format may also be bound as
                // unfilterable, but a format without the flag may not be bound as filterable.
                const TextureSampleType st = le.texture.sample_type;
                bool ok;
                if (is_depth(t.format))
                    ok = st == TextureSampleType::depth ||
                         st == TextureSampleType::unfilterable_float;
                else if (t.format == TextureFormat::r32_uint)
                    ok = st == TextureSampleType::uint;
                else if (d.format_features(t.format).flags.has(TextureFormatFeature::filterable))
                    ok = st == TextureSampleType::float_ ||
                         st == TextureSampleType::unfilterable_float;
                else
                    ok = st == TextureSampleType::unfilterable_float;
                if (!ok)
                    return at + std::string(format_name(t.format)) +
                           " does not match the layout's sample type";
            } else {
                if (!t.usage.has(TextureUsage::storage_binding))
                    return at + "texture " + quoted(t.label) + " lacks storage-binding usage";
                // A storage texture must have exactly the layout's format, whereas a sampled one
                // only has to fit the sample type.
                if (t.format != le.storage_texture.format)
                    return at + "the view's format differs from the layout's";
                // The count was filled in by check_view, so a view that left it out on a texture
                // with several levels is refused here.
                if (*v->desc.mip_level_count != 1) return at + "a storage view has one mip level";
                if (*v->desc.dimension != le.storage_texture.view_dimension)
                    return at + "the view's dimension differs from the layout's";
            }
            break;
        }
        }
        sorted.push_back(e);
    }
    // The entries are replaced only now, when each of them has passed.
    desc.entries = std::move(sorted);
    return std::nullopt;
}

Check check_pipeline_layout(const DeviceState& d, const PipelineLayoutDesc& desc) {
    if (desc.bind_group_layouts.size() > d.limits.max_bind_groups)
        return num(desc.bind_group_layouts.size()) + " bind group layouts are above the limit of " +
               num(d.limits.max_bind_groups);
    // The sums run over all the groups. With a limit of 8, two bind group layouts with 5 dynamic
    // uniform buffers each pass on their own, but together they make 10 and are refused.
    std::uint32_t dyn_uniform = 0, dyn_storage = 0;
    for (std::size_t i = 0; i < desc.bind_group_layouts.size(); ++i) {
        const auto* l = d.bind_group_layouts.find(desc.bind_group_layouts[i].id);
        // The message gives the position in the list, because a dead handle has no label to show.
        if (l == nullptr) return "bind group layout " + num(i) + " is not a live handle";
        if (!l->valid) return "bind group layout " + num(i) + " is an error object";
        for (const auto& e : l->desc.entries) {
            if (e.kind != BindGroupLayoutEntry::Kind::buffer || !e.buffer.has_dynamic_offset)
                continue;
            if (e.buffer.type == BufferBindingType::uniform)
                ++dyn_uniform;
            else
                ++dyn_storage;
        }
    }
    if (dyn_uniform > d.limits.max_dynamic_uniform_buffers_per_pipeline_layout)
        return "too many dynamic uniform buffers";
    if (dyn_storage > d.limits.max_dynamic_storage_buffers_per_pipeline_layout)
        return "too many dynamic storage buffers";
    return std::nullopt;
}

namespace {

// Makes sure that the layout and the bind group layouts it names can be looked up. Both pipeline
// checks call it first, because check_bindings returns nullopt for a handle it cannot find, which
// would pass for success.
Check check_layout_handle(const DeviceState& d, PipelineLayout layout) {
    if (!layout) return "a pipeline layout is required";
    const auto* l = d.pipeline_layouts.find(layout.id);
    if (l == nullptr) return "the pipeline layout is not a live handle";
    if (!l->valid) return "the pipeline layout is an error object";
    // The pipeline layout refers to its bind group layouts by handle, so each is looked up again
    // at the time a pipeline is made.
    for (BindGroupLayout g : l->desc.bind_group_layouts)
        if (d.bind_group_layouts.find(g.id) == nullptr)
            return "a bind group layout of the pipeline layout is no longer held";
    return std::nullopt;
}

} // namespace

// Goes from the layout to the vertex stage, the fragment stage and its targets, and then depth and
// multisampling. Later steps rely on earlier ones: the entry points need a live layout, and the
// format rules need a sample count that is already known to be well formed.
Check check_render_pipeline(const DeviceState& d, const RenderPipelineDesc& desc) {
    if (auto e = check_layout_handle(d, desc.layout)) return e;
    if (auto e = find_entry_point(d, desc.vertex.module, desc.vertex.entry_point,
                                  ShaderStageKind::vertex, "vertex", desc.layout))
        return e;
    const Limits& l = d.limits;
    if (desc.vertex.buffers.size() > l.max_vertex_buffers)
        return num(desc.vertex.buffers.size()) + " vertex buffers are above the limit of " +
               num(l.max_vertex_buffers);
    // The set is shared by all the vertex buffers, so two buffers cannot both feed location 0.
    std::set<std::uint32_t> locations;
    std::size_t attributes = 0;
    for (std::size_t i = 0; i < desc.vertex.buffers.size(); ++i) {
        const VertexBufferLayout& b = desc.vertex.buffers[i];
        const std::string at = "vertex buffer " + num(i) + ": ";
        if (b.array_stride > l.max_vertex_buffer_array_stride)
            return at + "stride " + num(b.array_stride) + " is above the limit of " +
                   num(l.max_vertex_buffer_array_stride);
        // A stride of 0 passes this test and is treated separately for the attribute bounds below.
        if (b.array_stride % 4 != 0) return at + "stride is not a multiple of 4";
        for (const VertexAttribute& a : b.attributes) {
            ++attributes;
            const std::uint32_t size = vertex_format_size(a.format);
            // The alignment is the attribute's size, but at most 4: a 2-byte format needs an even
            // offset, and a 12-byte one needs a multiple of 4.
            if (a.offset % std::min<std::uint32_t>(4, size) != 0)
                return at + "attribute at location " + num(a.shader_location) + " is not aligned";
            // With a stride of 0 there is no stride to stay within, so the stride limit bounds the
            // attribute instead. With a stride of 16, a 12-byte attribute fits at offset 4, ending
            // at 16, but not at offset 8, where it would end at 20.
            const std::uint64_t end =
                b.array_stride == 0 ? l.max_vertex_buffer_array_stride : b.array_stride;
            if (a.offset + size > end)
                return at + "attribute at location " + num(a.shader_location) +
                       " runs past the stride";
            if (a.shader_location >= l.max_vertex_attributes)
                return at + "location " + num(a.shader_location) + " is above the limit";
            if (!locations.insert(a.shader_location).second)
                return at + "location " + num(a.shader_location) + " is used twice";
        }
    }
    if (attributes > l.max_vertex_attributes) return "too many vertex attributes";
    if (desc.primitive.strip_index_format && !is_strip(desc.primitive.topology))
        return "a strip index format is only for strip topologies";

    // The count is checked here without a format, because a pipeline with neither colour targets
    // nor depth never reaches check_sample_count.
    const std::uint32_t samples = desc.multisample.count;
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8 && samples != 16)
        return "sample count " + num(samples) + " is not a power of two up to 16";
    // The fragment stage is optional, and a pipeline without one skips the colour target rules
    // altogether.
    if (desc.fragment) {
        if (auto e = find_entry_point(d, desc.fragment->module, desc.fragment->entry_point,
                                      ShaderStageKind::fragment, "fragment", desc.layout))
            return e;
        if (desc.fragment->targets.size() > l.max_color_attachments)
            return "too many colour targets";
        std::uint32_t bytes = 0;
        for (std::size_t i = 0; i < desc.fragment->targets.size(); ++i) {
            const ColorTargetState& t = desc.fragment->targets[i];
            const std::string at = "colour target " + num(i) + ": ";
            const TextureFormatFeatures ff = d.format_features(t.format);
            // Each slot in the list has to name a real colour format, so an undefined format
            // cannot be used to leave a gap between targets.
            if (t.format == TextureFormat::undefined || is_depth(t.format) ||
                !ff.allowed_usages.has(TextureUsage::render_attachment))
                return at + std::string(format_name(t.format)) + " is not a colour target format";
            if (t.blend && !ff.flags.has(TextureFormatFeature::blendable))
                return at + std::string(format_name(t.format)) + " cannot blend";
            // The mask has one bit for each of the four colour channels, so 15 is the largest
            // value.
            if (t.write_mask.bits > 15) return at + "write mask has unknown bits";
            if (auto e = check_sample_count(d, t.format, samples)) return at + *e;
            const std::uint32_t size = texel_size(t.format);
            // The running total is rounded up to the target's alignment, its size but at most 4,
            // before the size is added. A 1-byte target followed by an 8-byte one takes 4 + 8 = 12
            // bytes, while the reverse order takes 8 + 1 = 9, so the order of targets can decide
            // whether the limit is met.
            bytes =
                (bytes + std::min(size, 4u) - 1) / std::min(size, 4u) * std::min(size, 4u) + size;
        }
        if (bytes > l.max_color_attachment_bytes_per_sample)
            return "colour targets take " + num(bytes) + " bytes per sample, above the limit of " +
                   num(l.max_color_attachment_bytes_per_sample);
    }
    if (desc.depth_stencil) {
        const DepthStencilState& ds = *desc.depth_stencil;
        if (!is_depth(ds.format))
            return std::string(format_name(ds.format)) + " is not a depth format";
        // The depth format must support the same sample count as the colour targets, since one
        // count serves the whole pipeline.
        if (auto e = check_sample_count(d, ds.format, samples)) return "depth: " + *e;
        // Any non-zero part counts as bias. NaN compares unequal to zero, so it counts as well,
        // and for triangles it is then refused as not finite.
        const bool bias =
            ds.bias.constant != 0 || ds.bias.slope_scale != 0.0f || ds.bias.clamp != 0.0f;
        if (bias && is_line_or_point(desc.primitive.topology))
            return "depth bias applies to triangles only";
        if (!std::isfinite(ds.bias.slope_scale) || !std::isfinite(ds.bias.clamp))
            return "depth bias is not finite";
    }
    if (desc.multisample.alpha_to_coverage_enabled) {
        // Alpha to coverage turns the alpha of a colour output into a sample mask, so it needs
        // several samples and a target to take the alpha from.
        if (samples == 1) return "alpha to coverage needs more than one sample";
        if (!desc.fragment || desc.fragment->targets.empty())
            return "alpha to coverage needs a colour target";
    }
    return std::nullopt;
}

Check check_compute_pipeline(const DeviceState& d, const ComputePipelineDesc& desc) {
    // The layout comes first for the same reason as in a render pipeline: the entry point check
    // does not report a missing layout.
    if (auto e = check_layout_handle(d, desc.layout)) return e;
    return find_entry_point(d, desc.module, desc.entry_point, ShaderStageKind::compute, "compute",
                            desc.layout);
}

Check check_query_set(const DeviceState& d, const QuerySetDesc& desc) {
    // Only timestamp queries depend on a device feature. Other types go straight to the count,
    // where 0 passes.
    if (desc.type == QueryType::timestamp && !d.features.has(Feature::timestamp_query))
        return "timestamp queries need the timestamp-query feature";
    if (desc.count > d.limits.max_query_set_count)
        return "count " + num(desc.count) + " is above the limit of " +
               num(d.limits.max_query_set_count);
    return std::nullopt;
}

// Checks a write of CPU data into one mip level. The texture is settled first, then the region
// within the level, and last whether the data is long enough, because the byte count needs a
// format and size already known to fit.
Check check_texture_write(const DeviceState& d, const TexelCopyTextureInfo& dst,
                          std::size_t data_size, const TexelCopyBufferLayout& layout,
                          Extent3d size) {
    const TextureEntry* t = d.textures.find(dst.texture.id);
    if (t == nullptr) return "the texture is not a live handle";
    if (!t->valid) return "the texture is an error object";
    const TextureDesc& td = t->desc;
    if (!td.usage.has(TextureUsage::copy_dst))
        return "texture " + quoted(td.label) + " lacks copy-destination usage";
    if (td.sample_count != 1) return "a multisampled texture cannot be written";
    if (td.format == TextureFormat::depth32_float) return "Depth32Float cannot be written to";
    if (dst.mip_level >= td.mip_level_count) return "mip level is past the texture's levels";
    const Extent3d m = mip_extent(td, dst.mip_level);
    // Each sum is made in 64 bits. In 32 bits an origin of 4294967295 plus a width of 2 would wrap
    // to 1 and seem to fit.
    if (dst.origin.x + std::uint64_t{size.width} > m.width ||
        dst.origin.y + std::uint64_t{size.height} > m.height ||
        dst.origin.z + std::uint64_t{size.depth_or_array_layers} > m.depth_or_array_layers)
        return "the write runs past the texture";
    // Depth levels cannot be written in part: the origin must be zero on each axis, the layer
    // included, and the width and height must equal those of the level.
    if (is_depth(td.format) &&
        (dst.origin != Origin3d{} || size.width != m.width || size.height != m.height))
        return "a depth write covers the whole level";
    const auto need = required_copy_bytes(td.format, size, layout);
    // The byte count can itself fail for a layout that does not suit the region, and that message
    // is passed on unchanged.
    if (!need) return need.error();
    // The data may be longer than needed, and only too few bytes are refused.
    if (*need > data_size)
        return "the write needs " + num(*need) + " bytes, " + num(data_size) + " are given";
    return std::nullopt;
}

} // namespace quovix::gpu::detail
