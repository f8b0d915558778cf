// The layer's front half: the handle tables with each object's descriptor, the error scopes and
// the device-lost state, shared by both backends.
#pragma once

#include "system/gpu/internal/backend.hpp"

#include <vector>

namespace quovix::gpu {

struct Instance::State {
    std::shared_ptr<detail::InstanceBackend> backend;
};

struct Adapter::State {
    std::shared_ptr<detail::AdapterBackend> backend;
    std::shared_ptr<Instance::State> instance;
};

struct Surface::State {
    std::shared_ptr<detail::SurfaceBackend> backend;
    std::shared_ptr<Instance::State> instance;
    std::weak_ptr<detail::DeviceState> device;
    std::optional<SurfaceConfiguration> config;
    Texture current; // the acquired texture, until present
};

} // namespace quovix::gpu

namespace quovix::gpu::detail {

// Ids are a slot index in the low 24 bits and a generation in the high 8, so a released handle
// that comes back is told apart from the slot's next object.
inline constexpr std::uint32_t SLOT_MASK = 0x00FFFFFFu;
inline std::uint32_t slot_of(std::uint32_t id) {
    return id & SLOT_MASK;
}

template <class Entry>
class Registry {
public:
    Registry() { slots_.emplace_back(); } // slot 0 is "none"

    std::uint32_t insert(Entry entry) {
        std::uint32_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        Slot& s = slots_[slot];
        s.generation = (s.generation + 1) & 0xFFu;
        if (s.generation == 0) s.generation = 1;
        s.live = true;
        s.entry = std::move(entry);
        return (s.generation << 24) | slot;
    }
    Entry* find(std::uint32_t id) {
        const std::uint32_t slot = slot_of(id);
        if (slot == 0 || slot >= slots_.size()) return nullptr;
        Slot& s = slots_[slot];
        if (!s.live || s.generation != (id >> 24)) return nullptr;
        return &s.entry;
    }
    const Entry* find(std::uint32_t id) const { return const_cast<Registry*>(this)->find(id); }
    bool erase(std::uint32_t id) {
        if (find(id) == nullptr) return false;
        Slot& s = slots_[slot_of(id)];
        s.live = false;
        s.entry = Entry{};
        free_.push_back(slot_of(id));
        return true;
    }
    template <class F>
    void for_each(F&& f) {
        for (std::uint32_t i = 1; i < slots_.size(); ++i)
            if (slots_[i].live) f((slots_[i].generation << 24) | i, slots_[i].entry);
    }
    std::size_t live_count() const { return slots_.size() - 1 - free_.size(); }

private:
    struct Slot {
        std::uint32_t generation = 0;
        bool live = false;
        Entry entry{};
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
};

struct BufferEntry {
    BufferDesc desc;
    bool valid = false;
    enum class Map : std::uint8_t { unmapped, pending, mapped } map = Map::unmapped;
    MapMode mode = MapMode::read;
    std::uint64_t map_offset = 0;
    std::uint64_t map_size = 0;
    // Mapped at creation: the bytes the caller fills, written to the buffer at unmap.
    std::vector<std::byte> creation_bytes;
    bool mapped_at_creation = false;
    // The pending map's callback and a serial that tells a stale completion from the current.
    std::function<void(MapStatus)> map_callback;
    std::uint32_t map_serial = 0;
};

struct TextureEntry {
    TextureDesc desc;
    bool valid = false;
    bool surface = false; // a surface's image: usable until present
};

// A view's texture facts are copied in, so the view stays checkable after its texture's handle
// is released (the view keeps the texture alive).
struct ViewEntry {
    std::string label;
    bool valid = false;
    Texture texture;
    TextureDesc texture_desc;
    TextureViewDesc desc; // resolved
    bool surface = false; // a view of a surface texture: unusable once it is presented
};

template <class Desc>
struct Entry {
    Desc desc;
    bool valid = false;
};

struct BindGroupEntryRec {
    BindGroupDesc desc;
    bool valid = false;
    BindGroupLayoutDesc layout; // the layout's entries, sorted by binding
};

struct RenderPipelineRec {
    RenderPipelineDesc desc;
    bool valid = false;
    std::vector<BindGroupLayout> group_layouts;
    std::vector<BindGroupLayoutDesc> group_descs;
};

struct ComputePipelineRec {
    ComputePipelineDesc desc;
    bool valid = false;
    std::vector<BindGroupLayout> group_layouts;
    std::vector<BindGroupLayoutDesc> group_descs;
};

struct ShaderModuleRec {
    ShaderModuleInfo info;
    bool valid = false;
};

struct CommandBufferRec {
    bool valid = false;
    bool submitted = false;
    std::unique_ptr<Recording> recording;
    // Every buffer, view, texture and query set the commands name, to check they are still
    // held at submission.
    std::vector<Buffer> buffers;
    std::vector<TextureView> views;
    std::vector<Texture> textures;
    std::vector<BindGroup> bind_groups;
    std::vector<QuerySet> query_sets;
};

struct DeviceState {
    std::unique_ptr<DeviceBackend> backend;
    std::shared_ptr<AdapterBackend> adapter;
    std::shared_ptr<Instance::State> instance;
    AdapterInfo adapter_info;
    Features features;
    Limits limits;

    Registry<BufferEntry> buffers;
    Registry<TextureEntry> textures;
    Registry<ViewEntry> views;
    Registry<Entry<SamplerDesc>> samplers;
    Registry<Entry<BindGroupLayoutDesc>> bind_group_layouts;
    Registry<BindGroupEntryRec> bind_groups;
    Registry<Entry<PipelineLayoutDesc>> pipeline_layouts;
    Registry<ShaderModuleRec> shader_modules;
    Registry<RenderPipelineRec> render_pipelines;
    Registry<ComputePipelineRec> compute_pipelines;
    Registry<Entry<QuerySetDesc>> query_sets;
    Registry<CommandBufferRec> command_buffers;

    struct Scope {
        ErrorFilter filter;
        std::optional<Error> error;
    };
    std::vector<Scope> scopes;
    UncapturedErrorHandler on_error;
    DeviceLostCallback on_lost;
    bool lost = false;
    bool lost_told = false;
    DeviceLostReason lost_reason = DeviceLostReason::unknown;
    std::string lost_message;
    // Callbacks due at the next poll (failed maps, aborted maps, work done on a lost device).
    std::vector<std::function<void()>> deferred;

    ~DeviceState();

    // The format's capabilities as this device offers them.
    TextureFormatFeatures format_features(TextureFormat format) const;

    // Sends an error to the innermost scope of its type, else to the handler.
    void report(ErrorType type, std::string message);
    // Routes a backend's outcome; true on success.
    bool accept(const Outcome& outcome);
    void lose(DeviceLostReason reason, std::string message);
};

// Descriptor checks (validate.cpp): the first broken rule, or none.
using Check = std::optional<std::string>;
Check check_buffer(const DeviceState& d, const BufferDesc& desc);
Check check_texture(const DeviceState& d, const TextureDesc& desc);
Check check_view(const DeviceState& d, const TextureEntry& texture, TextureViewDesc& desc);
Check check_sampler(const DeviceState& d, const SamplerDesc& desc);
Check check_bind_group_layout(const DeviceState& d, const BindGroupLayoutDesc& desc);
// Sorts desc's entries into the layout's order and fills in their sizes.
Check check_bind_group(const DeviceState& d, BindGroupDesc& desc, BindGroupLayoutDesc& layout);
Check check_pipeline_layout(const DeviceState& d, const PipelineLayoutDesc& desc);
Check check_render_pipeline(const DeviceState& d, const RenderPipelineDesc& desc);
Check check_compute_pipeline(const DeviceState& d, const ComputePipelineDesc& desc);
Check check_query_set(const DeviceState& d, const QuerySetDesc& desc);
Check check_texture_write(const DeviceState& d, const TexelCopyTextureInfo& destination,
                          std::size_t data_size, const TexelCopyBufferLayout& layout,
                          Extent3d size);
// Command list checks (validate_commands.cpp); fills the lists of what the commands name.
Check check_recording(const DeviceState& d, const Recording& recording, CommandBufferRec& out);

// Entry points of SPIR-V words (spirv.cpp), or what is wrong with them.
std::expected<std::vector<EntryPoint>, std::string>
spirv_entry_points(std::span<const std::uint32_t> words);

// The size in bytes a copy of this extent needs in a buffer with this layout, or an error.
std::expected<std::uint64_t, std::string> required_copy_bytes(TextureFormat format, Extent3d size,
                                                              const TexelCopyBufferLayout& layout);
// The extent of a mip level.
Extent3d mip_extent(const TextureDesc& desc, std::uint32_t mip_level);
// WebGPU's guaranteed capabilities of a format (used without the adapter-specific feature).
TextureFormatFeatures baseline_format_features(TextureFormat format);

} // namespace quovix::gpu::detail
