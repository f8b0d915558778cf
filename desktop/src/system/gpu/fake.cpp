// The recording fake: backends that keep what they are sent instead of drawing it.
#include "system/gpu/fake.hpp"

#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <deque>
#include <map>

namespace quovix::gpu::fake {

namespace {

using detail::Failure;
using detail::Outcome;

// Builds the failure for an injected fault. Only device_lost sets the last flag, which separates a
// lost device from a single refused call. A value outside the three cases falls through to no
// failure.
Outcome fault_outcome(testing::Fault f) {
    switch (f) {
    case testing::Fault::validation:
        return Failure{ErrorType::validation, "the driver refused the call (injected)", false};
    case testing::Fault::out_of_memory:
        return Failure{ErrorType::out_of_memory, "out of device memory (injected)", false};
    case testing::Fault::device_lost:
        return Failure{ErrorType::internal, "the device was lost (injected)", true};
    }
    return std::nullopt;
}

// Entries are flagged, not removed, so the journal still shows what was made after its release.
// Those already flagged are left alone.
template <class Desc>
void mark_destroyed(std::vector<Made<Desc>>& list, std::uint32_t id) {
    for (auto& m : list)
        if (m.id == id && !m.destroyed) m.destroyed = true;
}

// Returns the first match, destroyed or not, so with duplicate labels the earliest object wins.
// The pointer leads into the vector and is invalid once a later creation makes that list grow.
template <class Desc>
const Made<Desc>* by_label(const std::vector<Made<Desc>>& list, std::string_view label) {
    for (const auto& m : list)
        if (m.desc.label == label) return &m;
    return nullptr;
}

// Searches from the back, so if an id occurs more than once the newest entry is found. With ids 3,
// 5, 3 in the list, asking for 3 gives the last one. The pointer has the same short life as one
// from by_label.
template <class Desc>
const Made<Desc>* by_id(const std::vector<Made<Desc>>& list, std::uint32_t id) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

// Device backend that writes its calls into a journal and imitates just enough behaviour for
// buffers: their bytes are really kept in contents and changed by writes, copies and clears.
// Textures, draws and dispatches are recorded without any result being computed.
class FakeDevice final : public detail::DeviceBackend {
public:
    Journal journal;
    std::map<std::uint32_t, std::vector<std::byte>> contents;
    // What the next acquisitions of a surface configured with this device end with.
    std::deque<std::pair<SurfaceStatus, std::string>> acquisitions;
    // The window's own size, which a surface configured with this device keeps to.
    std::optional<Extent3d> window_size;

    // Hands out the pending fault once: it is cleared before the return, so the call after the
    // failing one succeeds again. Creations, writes and submissions take it; mapping and polling
    // do not.
    Outcome take_fault() {
        if (!fault_) return std::nullopt;
        const testing::Fault f = *fault_;
        fault_.reset();
        return fault_outcome(f);
    }

    // Common path of all creations. The fault is taken first, so a refused object never appears in
    // the journal. The description is taken by value and moved in, which keeps the entry
    // independent of the caller's object.
    template <class Desc>
    Outcome record(std::vector<Made<Desc>>& list, std::uint32_t id, Desc desc) {
        if (Outcome o = take_fault()) return o;
        list.push_back(Made<Desc>{id, std::move(desc), false});
        return std::nullopt;
    }

    Outcome create_buffer(Buffer h, const BufferDesc& desc) override {
        Outcome o = record(journal.buffers, h.id, desc);
        // Buffers start zero-filled at their full size, and only when the creation was not
        // refused. Later writes and copies rely on this size, as they never grow the vector.
        if (!o) contents[h.id].assign(desc.size, std::byte{0});
        return o;
    }
    Outcome create_texture(Texture h, const TextureDesc& desc) override {
        return record(journal.textures, h.id, desc);
    }
    Outcome create_view(TextureView h, Texture texture, const TextureDesc&,
                        const TextureViewDesc& desc) override {
        return record(journal.views, h.id, ViewDesc{desc.label, texture, desc});
    }
    Outcome create_sampler(Sampler h, const SamplerDesc& desc) override {
        return record(journal.samplers, h.id, desc);
    }
    Outcome create_bind_group_layout(BindGroupLayout h, const BindGroupLayoutDesc& desc) override {
        return record(journal.bind_group_layouts, h.id, desc);
    }
    Outcome create_bind_group(BindGroup h, const BindGroupDesc& desc,
                              const BindGroupLayoutDesc&) override {
        return record(journal.bind_groups, h.id, desc);
    }
    Outcome create_pipeline_layout(PipelineLayout h, const PipelineLayoutDesc& desc) override {
        return record(journal.pipeline_layouts, h.id, desc);
    }
    Outcome create_shader_module(ShaderModule h, const ShaderModuleDesc&,
                                 const ShaderModuleInfo& info) override {
        return record(journal.shader_modules, h.id, info);
    }
    Outcome create_render_pipeline(RenderPipeline h, const RenderPipelineDesc& desc) override {
        return record(journal.render_pipelines, h.id, desc);
    }
    Outcome create_compute_pipeline(ComputePipeline h, const ComputePipelineDesc& desc) override {
        return record(journal.compute_pipelines, h.id, desc);
    }
    Outcome create_query_set(QuerySet h, const QuerySetDesc& desc) override {
        return record(journal.query_sets, h.id, desc);
    }

    // The journal entry stays, marked destroyed, but the bytes go, so buffer_contents returns an
    // empty vector afterwards. Spans from mapped become invalid too.
    void release_buffer(Buffer h) override {
        mark_destroyed(journal.buffers, h.id);
        contents.erase(h.id);
    }
    void release_texture(Texture h) override { mark_destroyed(journal.textures, h.id); }
    void release_view(TextureView h) override { mark_destroyed(journal.views, h.id); }
    void release_sampler(Sampler h) override { mark_destroyed(journal.samplers, h.id); }
    void release_bind_group_layout(BindGroupLayout h) override {
        mark_destroyed(journal.bind_group_layouts, h.id);
    }
    void release_bind_group(BindGroup h) override { mark_destroyed(journal.bind_groups, h.id); }
    void release_pipeline_layout(PipelineLayout h) override {
        mark_destroyed(journal.pipeline_layouts, h.id);
    }
    void release_shader_module(ShaderModule h) override {
        mark_destroyed(journal.shader_modules, h.id);
    }
    void release_render_pipeline(RenderPipeline h) override {
        mark_destroyed(journal.render_pipelines, h.id);
    }
    void release_compute_pipeline(ComputePipeline h) override {
        mark_destroyed(journal.compute_pipelines, h.id);
    }
    void release_query_set(QuerySet h) override { mark_destroyed(journal.query_sets, h.id); }

    // The buffer must exist and the range must fit, as nothing is checked or resized here: 8 bytes
    // at offset 4 fill bytes 4 to 11 and need a buffer of at least 12. A pending fault leaves both
    // the journal and the bytes untouched.
    Outcome write_buffer(Buffer buffer, std::uint64_t offset,
                         std::span<const std::byte> data) override {
        if (Outcome o = take_fault()) return o;
        journal.buffer_writes.push_back(
            BufferWrite{buffer, offset, std::vector<std::byte>(data.begin(), data.end())});
        auto& bytes = contents[buffer.id];
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return std::nullopt;
    }

    // Keeps where the data went, its layout and its byte count, but not the bytes themselves, so
    // the journal cannot be used to compare texel values.
    Outcome write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) override {
        if (Outcome o = take_fault()) return o;
        journal.texture_writes.push_back(TextureWrite{destination, layout, size, data.size()});
        return std::nullopt;
    }

    // One call becomes one journal entry holding the label and a copy of the commands of each
    // command buffer, so it outlives the recordings. Commands are applied in list order, which
    // lets a later copy see the bytes an earlier one wrote. A fault stops the submission before
    // anything is recorded or applied.
    Outcome submit(std::span<const detail::Submitted> list) override {
        if (Outcome o = take_fault()) return o;
        std::vector<SubmittedCommands> out;
        for (const detail::Submitted& s : list) {
            out.push_back(SubmittedCommands{s.recording->label, s.recording->commands});
            for (const cmd::Command& c : s.recording->commands) apply(c);
        }
        journal.submissions.push_back(std::move(out));
        return std::nullopt;
    }

    // Only buffer copies and clears change stored bytes; other commands, including those that copy
    // to or from textures, pass without effect. Ranges must already fit the buffers.
    void apply(const cmd::Command& c) {
        if (const auto* copy = std::get_if<cmd::CopyBufferToBuffer>(&c)) {
            const auto& src = contents[copy->source.id];
            // This lookup may insert into the map, but std::map keeps references to existing
            // elements valid, so src stays usable.
            auto& dst = contents[copy->destination.id];
            std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(copy->source_offset), copy->size,
                        dst.begin() + static_cast<std::ptrdiff_t>(copy->destination_offset));
        } else if (const auto* clear = std::get_if<cmd::ClearBuffer>(&c)) {
            auto& dst = contents[clear->buffer.id];
            // Without a size the clear runs to the end of the buffer: 64 bytes with offset 16
            // clears the last 48.
            const std::uint64_t size = clear->size.value_or(dst.size() - clear->offset);
            std::fill_n(dst.begin() + static_cast<std::ptrdiff_t>(clear->offset), size,
                        std::byte{0});
        }
    }

    // The callback waits for the next poll even though submitted commands are applied at once, so
    // callers must poll to see the work reported as done.
    void on_submitted_work_done(std::function<void()> callback) override {
        done_.push_back(std::move(callback));
    }

    // Mode and range are ignored here; only the callback is kept until poll. The range comes into
    // play when mapped is called.
    void map(Buffer buffer, MapMode, std::uint64_t, std::uint64_t,
             std::function<void(Outcome)> callback) override {
        maps_.push_back({buffer, std::move(callback)});
    }

    // The span leads straight into the stored bytes, so writing through it changes the buffer at
    // once and unmap has nothing to copy back. Offset plus size must lie within the buffer.
    std::span<std::byte> mapped(Buffer buffer, std::uint64_t offset, std::uint64_t size) override {
        return std::span(contents[buffer.id]).subspan(offset, size);
    }
    void unmap(Buffer) override {}

    // Both lists are moved out before a callback runs. A callback may therefore request another
    // map or completion: it lands in the member list and waits for the next poll, without
    // disturbing these loops. Map callbacks run before completion callbacks.
    Outcome poll(bool) override {
        auto maps = std::move(maps_);
        maps_.clear();
        auto done = std::move(done_);
        done_.clear();
        // After abandon, waiting maps still get their callback, but with a device-lost failure, so
        // no caller is left waiting. Completion callbacks run either way.
        for (auto& m : maps)
            m.callback(lost_ ? fault_outcome(testing::Fault::device_lost) : Outcome{});
        for (auto& f : done) f();
        return std::nullopt;
    }

    float timestamp_period() const override { return 1.0f; }
    // There is room for one fault only; injecting a second before the first is taken replaces it.
    void inject(testing::Fault fault) override { fault_ = fault; }
    void abandon() override { lost_ = true; }

private:
    // A map request waiting for poll, which answers it by calling the callback.
    struct PendingMap {
        Buffer buffer;
        std::function<void(Outcome)> callback;
    };
    std::optional<testing::Fault> fault_;
    std::vector<PendingMap> maps_;
    std::vector<std::function<void()>> done_;
    // Set by abandon and read only by poll. An injected device_lost fault does not set it.
    bool lost_ = false;
};

// Adapter whose info, features, heaps and sample counts come from the shared options, while its
// limits are the defaults of Limits.
class FakeAdapter final : public detail::AdapterBackend {
public:
    explicit FakeAdapter(std::shared_ptr<const Options> options) : options_(std::move(options)) {}

    const AdapterInfo& info() const override { return options_->info; }
    Features features() const override { return options_->features; }
    const Limits& limits() const override { return limits_; }

    // Starts from the baseline features and replaces only the multisample flags, so the options
    // decide which sample counts are offered. Formats that cannot be render attachments, and the
    // two 32-bit float formats named below, end up with none.
    TextureFormatFeatures format_features(TextureFormat format) const override {
        TextureFormatFeatures f = detail::baseline_format_features(format);
        constexpr std::uint32_t sample_bits =
            static_cast<std::uint32_t>(TextureFormatFeature::multisample_x2) |
            static_cast<std::uint32_t>(TextureFormatFeature::multisample_x4) |
            static_cast<std::uint32_t>(TextureFormatFeature::multisample_x8) |
            static_cast<std::uint32_t>(TextureFormatFeature::multisample_x16);
        f.flags.bits &= ~sample_bits;
        const bool renders = f.allowed_usages.has(TextureUsage::render_attachment);
        const bool multisamples =
            renders && format != TextureFormat::rg32_float && format != TextureFormat::rgba32_float;
        if (multisamples) {
            // Each bit has the value of the sample count it stands for, so 6 (2 + 4) offers x2 and
            // x4. Bit 1 is not looked at, since single sampling has no flag here.
            const std::uint32_t s = options_->sample_counts;
            std::uint32_t bits = 0;
            if (s & 2u) bits |= static_cast<std::uint32_t>(TextureFormatFeature::multisample_x2);
            if (s & 4u) bits |= static_cast<std::uint32_t>(TextureFormatFeature::multisample_x4);
            if (s & 8u) bits |= static_cast<std::uint32_t>(TextureFormatFeature::multisample_x8);
            if (s & 16u) bits |= static_cast<std::uint32_t>(TextureFormatFeature::multisample_x16);
            f.flags = f.flags | TextureFormatFeatureFlags(Flags<TextureFormatFeature>(bits, 0));
        }
        return f;
    }

    std::optional<std::vector<MemoryHeap>> memory_heaps() const override {
        return options_->memory_heaps;
    }

    // The description is ignored and each call makes a new device, with an empty journal and no
    // queued acquisitions.
    std::expected<std::unique_ptr<detail::DeviceBackend>, std::string>
    request_device(const DeviceDesc&) override {
        return std::make_unique<FakeDevice>();
    }

    bool can_present(const detail::SurfaceBackend&) const override { return true; }

private:
    std::shared_ptr<const Options> options_;
    Limits limits_;
};

// Surface that takes its behaviour from the device it was last configured with: the window size,
// the queued statuses and the journal all belong to that device.
class FakeSurface final : public detail::SurfaceBackend {
public:
    explicit FakeSurface(std::shared_ptr<const Options> options) : options_(std::move(options)) {}

    SurfaceCapabilities capabilities(const detail::AdapterBackend&) const override {
        SurfaceCapabilities c;
        c.formats = options_->surface_formats;
        c.present_modes = options_->present_modes;
        c.alpha_modes = options_->alpha_modes;
        c.usages = TextureUsage::render_attachment | TextureUsage::copy_src;
        c.usages = c.usages | TextureUsage::copy_dst;
        return c;
    }

    Outcome configure(const std::shared_ptr<detail::DeviceState>& device,
                      SurfaceConfiguration& config) override {
        // The cast gives null for any other backend, and the surface then counts as unconfigured.
        // The pointer does not own the device, which must stay alive until unconfigure or the next
        // configure.
        device_ = dynamic_cast<FakeDevice*>(device->backend.get());
        if (device_ == nullptr)
            return Failure{ErrorType::validation, "the device is not a fake device", false};
        // The journal gets the configuration as requested, before the window size replaces it.
        // With a request of 800x600 and a window of 640x480, the journal shows 800x600 while the
        // caller's config becomes 640x480.
        device_->journal.surface_configurations.push_back(config);
        if (device_->window_size) {
            config.width = device_->window_size->width;
            config.height = device_->window_size->height;
        }
        return std::nullopt;
    }

    // Each call uses up one queued status, oldest first, and an empty queue means success. The
    // Outcome argument is left as it came in, and message changes only when a queued entry is
    // used.
    SurfaceStatus acquire(Texture, std::string& message, Outcome&) override {
        if (device_ == nullptr || device_->acquisitions.empty()) return SurfaceStatus::success;
        // The pair is moved into locals before pop_front destroys the element; binding by
        // reference would leave status and text dangling.
        auto [status, text] = std::move(device_->acquisitions.front());
        device_->acquisitions.pop_front();
        message = std::move(text);
        return status;
    }

    // Counts only while a fake device is configured; after unconfigure, presenting still succeeds
    // but leaves no trace.
    Outcome present(Texture) override {
        if (device_ != nullptr) ++device_->journal.presents;
        return std::nullopt;
    }

    void unconfigure() override { device_ = nullptr; }

private:
    std::shared_ptr<const Options> options_;
    FakeDevice* device_ = nullptr;
};

// The options become one shared, constant copy that surfaces and adapters hold as well, so these
// stay usable after the instance is gone.
class FakeInstance final : public detail::InstanceBackend {
public:
    explicit FakeInstance(Options options)
        : options_(std::make_shared<const Options>(std::move(options))) {}

    std::expected<std::shared_ptr<detail::SurfaceBackend>, std::string>
    create_surface(const SurfaceSource&) override {
        return std::make_shared<FakeSurface>(options_);
    }

    std::expected<std::shared_ptr<detail::AdapterBackend>, std::string>
    request_adapter(const RequestAdapterOptions&, const detail::SurfaceBackend*) override {
        // A non-empty no_adapter text serves both as the switch that makes the request fail and as
        // the error message returned.
        if (!options_->no_adapter.empty()) return std::unexpected(options_->no_adapter);
        return std::make_shared<FakeAdapter>(options_);
    }

private:
    std::shared_ptr<const Options> options_;
};

} // namespace

Instance create_instance(Options options) {
    auto state = std::make_shared<Instance::State>();
    state->backend = std::make_shared<FakeInstance>(std::move(options));
    return Instance(std::move(state));
}

// Statuses queue on the device, so only a surface configured with that device sees them, in the
// order they were added. A device without state or with another backend is ignored.
void queue_surface_status(const Device& device, SurfaceStatus status, std::string message) {
    if (!device.state()) return;
    if (auto* fake = dynamic_cast<FakeDevice*>(device.state()->backend.get()))
        fake->acquisitions.emplace_back(status, std::move(message));
}

// Takes effect at the next configure, not on a surface already configured. Passing nullopt lets
// surfaces keep the requested size again.
void set_window_size(const Device& device, std::optional<Extent3d> size) {
    if (!device.state()) return;
    if (auto* fake = dynamic_cast<FakeDevice*>(device.state()->backend.get()))
        fake->window_size = size;
}

// Gives a view into the live backend, not a snapshot: entries appear as calls arrive, and the
// pointer must not be used after the device backend is gone. Null means there is no state or the
// backend is not a fake.
const Journal* journal(const Device& device) {
    if (!device.state()) return nullptr;
    const auto* fake = dynamic_cast<const FakeDevice*>(device.state()->backend.get());
    return fake != nullptr ? &fake->journal : nullptr;
}

// Returns a copy, so later writes do not change it. Using find instead of operator[] keeps a query
// for an unknown or released buffer from adding an empty entry.
std::vector<std::byte> buffer_contents(const Device& device, Buffer buffer) {
    if (!device.state()) return {};
    auto* fake = dynamic_cast<FakeDevice*>(device.state()->backend.get());
    if (fake == nullptr) return {};
    const auto it = fake->contents.find(buffer.id);
    return it != fake->contents.end() ? it->second : std::vector<std::byte>{};
}

const Made<RenderPipelineDesc>* Journal::render_pipeline(std::string_view label) const {
    return by_label(render_pipelines, label);
}
const Made<ComputePipelineDesc>* Journal::compute_pipeline(std::string_view label) const {
    return by_label(compute_pipelines, label);
}
const Made<TextureDesc>* Journal::texture(std::string_view label) const {
    return by_label(textures, label);
}
const Made<BufferDesc>* Journal::buffer(std::string_view label) const {
    return by_label(buffers, label);
}
const Made<BindGroupLayoutDesc>* Journal::bind_group_layout(std::string_view label) const {
    return by_label(bind_group_layouts, label);
}
const Made<BindGroupDesc>* Journal::bind_group(std::string_view label) const {
    return by_label(bind_groups, label);
}
const Made<PipelineLayoutDesc>* Journal::pipeline_layout(std::string_view label) const {
    return by_label(pipeline_layouts, label);
}
const Made<SamplerDesc>* Journal::sampler(std::string_view label) const {
    return by_label(samplers, label);
}
// Looking up by handle follows the id that another description refers to, such as a pipeline
// layout's bind group layout, and works without a label or when labels repeat.
const Made<BindGroupLayoutDesc>* Journal::bind_group_layout(BindGroupLayout handle) const {
    return by_id(bind_group_layouts, handle.id);
}
const Made<PipelineLayoutDesc>* Journal::pipeline_layout(PipelineLayout handle) const {
    return by_id(pipeline_layouts, handle.id);
}
const Made<TextureDesc>* Journal::texture(Texture handle) const {
    return by_id(textures, handle.id);
}

} // namespace quovix::gpu::fake

namespace quovix::gpu::testing {

// Goes through the backend interface without a cast to FakeDevice. On the fake, the fault waits
// there for the next creation, write or submission; a device without state is skipped.
void inject_fault(const Device& device, Fault fault) {
    if (device.state()) device.state()->backend->inject(fault);
}

} // namespace quovix::gpu::testing
