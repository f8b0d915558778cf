// Device and queue: handle tables, descriptor checks before any backend call, error scopes and
// the device-lost state. Every create_* follows one shape: the handle is allocated first (an
// error object if anything fails), the descriptor is checked, then the backend makes the object.
#include "system/gpu/internal/device_state.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quovix::gpu {

using detail::DeviceState;

namespace detail {

DeviceState::~DeviceState() = default;

// With the adapter-specific feature enabled the adapter's answer is returned as it is. Otherwise a
// usage or flag survives only when both the baseline and the adapter have it, and the remaining
// fields come from the baseline.
TextureFormatFeatures DeviceState::format_features(TextureFormat format) const {
    const TextureFormatFeatures adapter_ff = adapter->format_features(format);
    if (features.has(Feature::texture_adapter_specific_format_features)) return adapter_ff;
    TextureFormatFeatures base = baseline_format_features(format);
    base.allowed_usages = base.allowed_usages & adapter_ff.allowed_usages;
    base.flags = base.flags & adapter_ff.flags;
    return base;
}

// Hands an error to the innermost open scope with a matching filter, else to the uncaptured
// handler, else to stderr. Once the device is lost errors are dropped, so the loss itself is the
// last thing a caller hears of.
void DeviceState::report(ErrorType type, std::string message) {
    if (lost) return;
    // The cast pairs values by number, so the enumerators of `ErrorType` and `ErrorFilter` must
    // stay in step.
    const auto filter = static_cast<ErrorFilter>(type);
    // Newest scope first. If scope A is opened and then B with another filter, an error matching A
    // passes over B and lands in A.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        if (it->filter != filter) continue;
        // A scope keeps its first error. Later matching ones are swallowed here and do not travel
        // on to outer scopes or the handler.
        if (!it->error) it->error = Error{type, std::move(message)};
        return;
    }
    if (on_error) {
        // Called through a copy, so a handler that installs another one does not destroy the
        // function that is still running.
        const UncapturedErrorHandler handler = on_error;
        handler(Error{type, std::move(message)});
    } else {
        std::fprintf(stderr, "gpu: uncaptured error: %s\n", message.c_str());
    }
}

// An empty outcome means success. A loss changes the device's state instead of being reported as
// an error, so no error scope can catch it.
bool DeviceState::accept(const Outcome& outcome) {
    if (!outcome) return true;
    if (outcome->device_lost) {
        lose(DeviceLostReason::unknown, outcome->message);
        return false;
    }
    report(outcome->type, outcome->message);
    return false;
}

// Only the first loss counts; a later reason or message does not replace it. The fields are set
// before the backend and the callback are called, so code they reach already sees a lost device.
void DeviceState::lose(DeviceLostReason reason, std::string message) {
    if (lost) return;
    lost = true;
    lost_reason = reason;
    lost_message = std::move(message);
    backend->abandon();
    // Without a callback `lost_told` stays false, which lets `set_device_lost_callback` deliver
    // the news later. It is set before the call, so a callback that registers another one does not
    // cause a second notice.
    if (on_lost && !lost_told) {
        lost_told = true;
        const DeviceLostCallback callback = on_lost;
        callback(lost_reason, lost_message);
    }
}

} // namespace detail

namespace {

// Builds the prefix of error texts: "create_buffer" and "vertices" give create_buffer "vertices":
// with a trailing space.
std::string where(std::string_view call, std::string_view label) {
    return std::string(call) + " \"" + std::string(label) + "\": ";
}

// Allocates, checks and makes one object; the caller's check returns the first broken rule.
template <class Registry, class EntryT, class CheckF, class MakeF>
std::uint32_t make_object(DeviceState& d, Registry& registry, EntryT entry, std::string_view call,
                          std::string_view label, CheckF&& check, MakeF&& make) {
    // The entry is stored before anything can fail, and every early return below hands out its id.
    // Nothing but the last step sets `valid`, so entries must arrive with it false.
    const std::uint32_t id = registry.insert(std::move(entry));
    // A lost device still hands out handles, silently and without checks or backend calls, so
    // callers need no special path for it.
    if (d.lost) return id;
    if (auto e = check()) {
        d.report(ErrorType::validation, where(call, label) + *e);
        return id;
    }
    // The backend receives the id and files its object under the same number, so later calls need
    // only the handle.
    detail::Outcome outcome = make(id);
    if (outcome) outcome->message = where(call, label) + outcome->message;
    // `valid` also tells `release` whether the backend has anything to free, so it must not be set
    // unless the backend succeeded.
    if (d.accept(outcome)) registry.find(id)->valid = true;
    return id;
}

} // namespace

// ---- device -----------------------------------------------------------------------------------

Queue Device::queue() const {
    // The queue works on the same `DeviceState`, so a loss or error met through one is visible
    // through the other.
    return Queue(state_);
}
Features Device::features() const {
    return state_->features;
}
// A reference into the shared state; it must not be kept longer than the device.
const Limits& Device::limits() const {
    return state_->limits;
}
TextureFormatFeatures Device::texture_format_features(TextureFormat format) const {
    return state_->format_features(format);
}
const AdapterInfo& Device::adapter_info() const {
    return state_->adapter_info;
}

void Device::set_device_lost_callback(DeviceLostCallback callback) {
    DeviceState& d = *state_;
    d.on_lost = std::move(callback);
    // If the loss came before any callback was set, the new one is called at once, inside this
    // function. Across both paths a device announces its loss one time.
    if (d.lost && !d.lost_told && d.on_lost) {
        d.lost_told = true;
        const DeviceLostCallback cb = d.on_lost;
        cb(d.lost_reason, d.lost_message);
    }
}

void Device::set_uncaptured_error_handler(UncapturedErrorHandler handler) {
    state_->on_error = std::move(handler);
}

void Device::push_error_scope(ErrorFilter filter) {
    state_->scopes.push_back({filter, {}});
}

// Two kinds of nothing: an error text when no scope is open, and an empty optional when the scope
// closed without catching an error.
std::expected<std::optional<Error>, std::string> Device::pop_error_scope() {
    DeviceState& d = *state_;
    if (d.scopes.empty()) return std::unexpected("pop_error_scope: no error scope is open");
    // Moved out first, because `pop_back` destroys the scope that holds it.
    std::optional<Error> error = std::move(d.scopes.back().error);
    d.scopes.pop_back();
    return error;
}

bool Device::is_lost() const {
    return state_->lost;
}

Buffer Device::create_buffer(const BufferDesc& desc) {
    DeviceState& d = *state_;
    detail::BufferEntry entry;
    entry.desc = desc;
    const std::uint32_t id = make_object(
        d, d.buffers, std::move(entry), "create_buffer", desc.label,
        [&] { return detail::check_buffer(d, desc); },
        [&](std::uint32_t h) { return d.backend->create_buffer(Buffer{h}, desc); });
    // The limit keeps an oversized request from allocating that many bytes here. Such a buffer
    // stays unmapped, so `mapped_range_mut` then reports an error and returns an empty span.
    if (desc.mapped_at_creation && desc.size <= d.limits.max_buffer_size) {
        // Mapped at creation even as an error object, so the caller's writes land somewhere.
        detail::BufferEntry& e = *d.buffers.find(id);
        e.map = detail::BufferEntry::Map::mapped;
        e.mode = MapMode::write;
        e.map_offset = 0;
        e.map_size = desc.size;
        e.mapped_at_creation = true;
        // The mapping is plain memory on this side until `unmap` uploads it whole, so bytes the
        // caller leaves untouched reach the buffer as zeros.
        e.creation_bytes.assign(desc.size, std::byte{0});
    }
    return Buffer{id};
}

Buffer Device::create_buffer_init(std::string label, BufferUsages usage,
                                  std::span<const std::byte> contents) {
    BufferDesc desc;
    desc.label = std::move(label);
    // Rounded up to a multiple of 4: 5 bytes give 8, 8 stay 8 and 0 stays 0. The padding is zero
    // because the creation bytes start out zeroed.
    desc.size = (contents.size() + 3) / 4 * 4;
    desc.usage = usage;
    desc.mapped_at_creation = true;
    const Buffer buffer = create_buffer(desc);
    const std::span<std::byte> range = mapped_range_mut(buffer, 0, desc.size);
    // The range is empty when the buffer could not be mapped, and then nothing may be copied into
    // it.
    if (range.size() >= contents.size()) std::copy(contents.begin(), contents.end(), range.begin());
    // This is the step that sends the contents to the backend; for an error object it just
    // discards them.
    unmap(buffer);
    return buffer;
}

Texture Device::create_texture(const TextureDesc& desc) {
    DeviceState& d = *state_;
    detail::TextureEntry entry;
    entry.desc = desc;
    return Texture{make_object(
        d, d.textures, std::move(entry), "create_texture", desc.label,
        [&] { return detail::check_texture(d, desc); },
        [&](std::uint32_t h) { return d.backend->create_texture(Texture{h}, desc); })};
}

TextureView Device::create_view(Texture texture, const TextureViewDesc& desc) {
    DeviceState& d = *state_;
    detail::ViewEntry entry;
    entry.label = desc.label;
    entry.texture = texture;
    entry.desc = desc;
    const detail::TextureEntry* t = d.textures.find(texture.id);
    if (t != nullptr) {
        // The view keeps its own copy of the texture's description and surface flag, so they can
        // still be read after the texture's handle is gone; `submit` depends on the flag.
        entry.texture_desc = t->desc;
        entry.surface = t->surface;
    }
    // The check and the backend work on this one copy, so the backend gets the descriptor as the
    // check left it. The entry takes it over only on success; an error object keeps what the
    // caller passed.
    TextureViewDesc resolved = desc;
    const std::uint32_t id = make_object(
        d, d.views, std::move(entry), "create_view", desc.label,
        [&]() -> detail::Check {
            const detail::TextureEntry* tex = d.textures.find(texture.id);
            if (tex == nullptr) return "the texture is not a live handle";
            return detail::check_view(d, *tex, resolved);
        },
        [&](std::uint32_t h) {
            // `t` is not null here: this step runs only after the check, which refuses a texture
            // that is not live.
            return d.backend->create_view(TextureView{h}, texture, t->desc, resolved);
        });
    if (detail::ViewEntry* v = d.views.find(id); v != nullptr && v->valid) v->desc = resolved;
    return TextureView{id};
}

Sampler Device::create_sampler(const SamplerDesc& desc) {
    DeviceState& d = *state_;
    return Sampler{make_object(
        d, d.samplers, detail::Entry<SamplerDesc>{desc, false}, "create_sampler", desc.label,
        [&] { return detail::check_sampler(d, desc); },
        [&](std::uint32_t h) { return d.backend->create_sampler(Sampler{h}, desc); })};
}

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDesc& desc) {
    DeviceState& d = *state_;
    BindGroupLayoutDesc sorted = desc;
    // Entries are checked, stored and passed on in binding order, so the order the caller lists
    // them in has no effect. Duplicates become neighbours: 2, 0, 2 turns into 0, 2, 2.
    std::sort(sorted.entries.begin(), sorted.entries.end(),
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    return BindGroupLayout{make_object(
        d, d.bind_group_layouts, detail::Entry<BindGroupLayoutDesc>{sorted, false},
        "create_bind_group_layout", desc.label,
        [&] { return detail::check_bind_group_layout(d, sorted); },
        [&](std::uint32_t h) {
            return d.backend->create_bind_group_layout(BindGroupLayout{h}, sorted);
        })};
}

BindGroup Device::create_bind_group(const BindGroupDesc& desc) {
    DeviceState& d = *state_;
    BindGroupDesc resolved = desc;
    // Empty until the check has run; the backend call and the stored entry below both use it
    // afterwards.
    BindGroupLayoutDesc layout;
    detail::BindGroupEntryRec entry;
    entry.desc = desc;
    const std::uint32_t id = make_object(
        d, d.bind_groups, std::move(entry), "create_bind_group", desc.label,
        [&] { return detail::check_bind_group(d, resolved, layout); },
        [&](std::uint32_t h) {
            return d.backend->create_bind_group(BindGroup{h}, resolved, layout);
        });
    // Only a valid group takes over the resolved entries and the layout. `submit` later walks
    // those entries to find mapped buffers.
    if (detail::BindGroupEntryRec* g = d.bind_groups.find(id); g != nullptr && g->valid) {
        g->desc = std::move(resolved);
        g->layout = std::move(layout);
    }
    return BindGroup{id};
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDesc& desc) {
    DeviceState& d = *state_;
    return PipelineLayout{make_object(
        d, d.pipeline_layouts, detail::Entry<PipelineLayoutDesc>{desc, false},
        "create_pipeline_layout", desc.label,
        [&] { return detail::check_pipeline_layout(d, desc); },
        [&](std::uint32_t h) {
            return d.backend->create_pipeline_layout(PipelineLayout{h}, desc);
        })};
}

ShaderModule Device::create_shader_module(const ShaderModuleDesc& desc) {
    DeviceState& d = *state_;
    ShaderModuleInfo info;
    info.label = desc.label;
    // Found while the modules are read but returned through the check below, so it is reported
    // like any other descriptor error, after the handle exists and not on a lost device.
    detail::Check problem;
    for (std::size_t i = 0; i < desc.spirv.size() && !problem; ++i) {
        info.words += desc.spirv[i].size();
        auto entries = detail::spirv_entry_points(desc.spirv[i]);
        if (!entries) {
            problem = "SPIR-V module " + std::to_string(i) + ": " + entries.error();
            break;
        }
        for (EntryPoint& e : *entries) {
            // Name and stage together must be unique across all the modules given: "main" for
            // vertex and "main" for fragment can coexist, two vertex "main" cannot, even in
            // different modules.
            for (const EntryPoint& seen : info.entry_points)
                if (seen.name == e.name && seen.stage == e.stage)
                    problem = "entry point \"" + e.name + "\" appears twice";
            info.entry_points.push_back(std::move(e));
        }
    }
    // The loop does not run for an empty list, so this case needs its own message.
    if (desc.spirv.empty()) problem = "no SPIR-V is given";
    return ShaderModule{make_object(
        d, d.shader_modules, detail::ShaderModuleRec{info, false}, "create_shader_module",
        desc.label, [&] { return problem; },
        [&](std::uint32_t h) {
            return d.backend->create_shader_module(ShaderModule{h}, desc, info);
        })};
}

namespace {

template <class Rec>
void fill_group_layouts(const DeviceState& d, PipelineLayout layout, Rec& rec) {
    // Copies the layouts' descriptions into the pipeline record, so `bind_group_layout` can answer
    // after the layouts have been released. A pipeline layout that is not live leaves the record
    // without groups.
    const auto* l = d.pipeline_layouts.find(layout.id);
    if (l == nullptr) return;
    rec.group_layouts = l->desc.bind_group_layouts;
    for (BindGroupLayout g : l->desc.bind_group_layouts) {
        const auto* gl = d.bind_group_layouts.find(g.id);
        // A released layout leaves an empty description in its place, so position i in
        // `group_descs` still belongs to group i.
        rec.group_descs.push_back(gl != nullptr ? gl->desc : BindGroupLayoutDesc{});
    }
}

} // namespace

RenderPipeline Device::create_render_pipeline(const RenderPipelineDesc& desc) {
    DeviceState& d = *state_;
    detail::RenderPipelineRec rec;
    rec.desc = desc;
    // Done before the record is moved into the registry. Filling it from a bad layout does no
    // harm, as the pipeline then has to pass its check.
    fill_group_layouts(d, desc.layout, rec);
    return RenderPipeline{make_object(
        d, d.render_pipelines, std::move(rec), "create_render_pipeline", desc.label,
        [&] { return detail::check_render_pipeline(d, desc); },
        [&](std::uint32_t h) {
            return d.backend->create_render_pipeline(RenderPipeline{h}, desc);
        })};
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDesc& desc) {
    DeviceState& d = *state_;
    detail::ComputePipelineRec rec;
    rec.desc = desc;
    fill_group_layouts(d, desc.layout, rec);
    return ComputePipeline{make_object(
        d, d.compute_pipelines, std::move(rec), "create_compute_pipeline", desc.label,
        [&] { return detail::check_compute_pipeline(d, desc); },
        [&](std::uint32_t h) {
            return d.backend->create_compute_pipeline(ComputePipeline{h}, desc);
        })};
}

QuerySet Device::create_query_set(const QuerySetDesc& desc) {
    DeviceState& d = *state_;
    return QuerySet{make_object(
        d, d.query_sets, detail::Entry<QuerySetDesc>{desc, false}, "create_query_set", desc.label,
        [&] { return detail::check_query_set(d, desc); },
        [&](std::uint32_t h) { return d.backend->create_query_set(QuerySet{h}, desc); })};
}

CommandEncoder Device::create_command_encoder(const CommandEncoderDesc& desc) {
    return CommandEncoder(state_, desc.label);
}

namespace {

template <class Rec>
BindGroupLayout layout_of(Device& device, DeviceState& d, const Rec* rec, std::uint32_t index) {
    // The order matters: `valid` may be read only from a live record, and the index counts only
    // for a valid one. With two groups, 0 and 1 pass and 2 is refused.
    if (rec == nullptr || !rec->valid || index >= rec->group_descs.size()) {
        if (!d.lost) {
            d.report(ErrorType::validation,
                     rec == nullptr ? "bind_group_layout: the pipeline is not a live handle"
                     : !rec->valid  ? "bind_group_layout: the pipeline is an error object"
                                    : "bind_group_layout: group " + std::to_string(index) +
                                         " is past the pipeline's layout");
        }
        // A failed request still yields a new handle, to an error object, which the caller can
        // release like any other.
        return BindGroupLayout{d.bind_group_layouts.insert({})};
    }
    // A handle of its own, so the caller may release it whatever becomes of the pipeline's.
    return device.create_bind_group_layout(rec->group_descs[index]);
}

} // namespace

BindGroupLayout Device::bind_group_layout(RenderPipeline pipeline, std::uint32_t index) {
    return layout_of(*this, *state_, state_->render_pipelines.find(pipeline.id), index);
}

BindGroupLayout Device::bind_group_layout(ComputePipeline pipeline, std::uint32_t index) {
    return layout_of(*this, *state_, state_->compute_pipelines.find(pipeline.id), index);
}

// Answers for each live handle, error objects included, with the description as stored; a released
// or unknown handle gives nothing.
std::optional<BufferDesc> Device::describe(Buffer buffer) const {
    const detail::BufferEntry* e = state_->buffers.find(buffer.id);
    if (e == nullptr) return std::nullopt;
    return e->desc;
}

std::optional<TextureDesc> Device::describe(Texture texture) const {
    const detail::TextureEntry* e = state_->textures.find(texture.id);
    if (e == nullptr) return std::nullopt;
    return e->desc;
}

// ---- mapping ----------------------------------------------------------------------------------

void Device::map_async(Buffer buffer, MapMode mode, std::uint64_t offset, std::uint64_t size,
                       std::function<void(MapStatus)> callback) {
    DeviceState& d = *state_;
    // Refusals are answered from the deferred list, which `poll` runs, so the caller's callback is
    // not entered while `map_async` is still executing.
    const auto later = [&](MapStatus status) {
        d.deferred.push_back([callback, status] {
            if (callback) callback(status);
        });
    };
    if (d.lost) return later(MapStatus::device_lost);
    detail::BufferEntry* e = d.buffers.find(buffer.id);
    std::string problem;
    // Each test relies on the ones before it, and the first broken rule is the one reported.
    // Offset 8 with size 4 is aligned; offset 4 is not.
    if (e == nullptr)
        problem = "the buffer is not a live handle";
    else if (!e->valid)
        problem = "the buffer is an error object";
    else if (e->map != detail::BufferEntry::Map::unmapped)
        problem = "the buffer is mapped or being mapped";
    else if (!e->desc.usage.has(mode == MapMode::read ? BufferUsage::map_read
                                                      : BufferUsage::map_write))
        problem = std::string("the buffer lacks ") +
                  (mode == MapMode::read ? "map-read" : "map-write") + " usage";
    else if (offset % 8 != 0 || size % 4 != 0)
        problem = "offset is a multiple of 8 and size of 4";
    else if (offset + size > e->desc.size)
        problem = "the range runs past the buffer";
    if (!problem.empty()) {
        d.report(ErrorType::validation,
                 where("map_async", e != nullptr ? e->desc.label : "") + problem);
        return later(MapStatus::validation_error);
    }
    // The pending state bars a second mapping and any submission that uses the buffer. All the
    // fields are filled in before the backend is called, because the completion compares them.
    e->map = detail::BufferEntry::Map::pending;
    e->mode = mode;
    e->map_offset = offset;
    e->map_size = size;
    e->map_callback = std::move(callback);
    // Tells this request from earlier ones. After map, unmap and map again, the completion of
    // request 1 may arrive while request 2 is pending; the serials differ, so it is ignored.
    const std::uint32_t serial = ++e->map_serial;
    // The completion must not own the state, or an outstanding request would keep the device
    // alive.
    std::weak_ptr<DeviceState> weak = state_;
    d.backend->map(buffer, mode, offset, size, [weak, buffer, serial](detail::Outcome outcome) {
        const auto strong = weak.lock();
        if (!strong) return;
        detail::BufferEntry* entry = strong->buffers.find(buffer.id);
        // A request that `unmap` or `destroy` has cancelled ends here; they have already queued
        // its callback as aborted.
        if (entry == nullptr || entry->map_serial != serial ||
            entry->map != detail::BufferEntry::Map::pending)
            return;
        // Taken out of the entry first, since the callback may map, unmap or destroy the same
        // buffer. The entry is not touched after the callback has run.
        auto cb = std::move(entry->map_callback);
        entry->map_callback = nullptr;
        if (!outcome) {
            entry->map = detail::BufferEntry::Map::mapped;
            if (cb) cb(MapStatus::success);
            return;
        }
        entry->map = detail::BufferEntry::Map::unmapped;
        const bool lost = outcome->device_lost;
        // The error or loss is recorded before the callback runs, so the callback finds the device
        // in its final state.
        strong->accept(outcome);
        if (cb) cb(lost ? MapStatus::device_lost : MapStatus::validation_error);
    });
}

std::span<const std::byte> Device::mapped_range(Buffer buffer, std::uint64_t offset,
                                                std::uint64_t size) const {
    // Shares the checks and the lookup of the writable version; only the returned span is
    // read-only.
    return const_cast<Device*>(this)->mapped_range_mut(buffer, offset, size);
}

std::span<std::byte> Device::mapped_range_mut(Buffer buffer, std::uint64_t offset,
                                              std::uint64_t size) {
    DeviceState& d = *state_;
    detail::BufferEntry* e = d.buffers.find(buffer.id);
    if (e == nullptr || e->map != detail::BufferEntry::Map::mapped) {
        d.report(ErrorType::validation, "mapped_range: the buffer is not mapped");
        return {};
    }
    // Offsets count from the start of the buffer, not of the mapping. With bytes 256 to 512
    // mapped, offset 256 is the first allowed and offset 0 is refused.
    if (offset < e->map_offset || offset + size > e->map_offset + e->map_size) {
        d.report(ErrorType::validation,
                 where("mapped_range", e->desc.label) + "the range is outside the mapping");
        return {};
    }
    // Must come before the next test, so that error objects and buffers of a lost device can still
    // be written to. This mapping starts at 0, so the offset indexes the bytes directly.
    if (e->mapped_at_creation) return std::span(e->creation_bytes).subspan(offset, size);
    if (d.lost || !e->valid) return {};
    return d.backend->mapped(buffer, offset, size);
}

void Device::unmap(Buffer buffer) {
    DeviceState& d = *state_;
    detail::BufferEntry* e = d.buffers.find(buffer.id);
    if (e == nullptr) return;
    using Map = detail::BufferEntry::Map;
    // Cancels a request that has not completed. The backend is not told; its completion later
    // finds the entry no longer pending and returns. The callback hears of it from the next
    // `poll`.
    if (e->map == Map::pending) {
        e->map = Map::unmapped;
        if (e->map_callback) {
            auto cb = std::exchange(e->map_callback, nullptr);
            d.deferred.push_back([cb] { cb(MapStatus::aborted); });
        }
        return;
    }
    if (e->map != Map::mapped) return;
    e->map = Map::unmapped;
    if (e->mapped_at_creation) {
        e->mapped_at_creation = false;
        // Moved to a local, so the memory is freed when this block ends and not kept for the
        // buffer's lifetime.
        std::vector<std::byte> bytes = std::move(e->creation_bytes);
        e->creation_bytes.clear();
        if (e->valid && !d.lost) {
            // Goes to the backend directly, so a buffer mapped at creation does not need the
            // copy-destination usage that `Queue::write_buffer` demands.
            detail::Outcome outcome = d.backend->write_buffer(buffer, 0, bytes);
            if (outcome) outcome->message = where("unmap", e->desc.label) + outcome->message;
            d.accept(outcome);
        }
        return;
    }
    if (e->valid && !d.lost) d.backend->unmap(buffer);
}

void Device::poll(bool wait) {
    DeviceState& d = *state_;
    // The list is taken over before it runs, because a callback may add to it, for example by
    // unmapping a buffer. What is added now waits for the next `poll`.
    auto deferred = std::move(d.deferred);
    d.deferred.clear();
    for (auto& f : deferred) f();
    // A lost device is still polled but not waited for, and its outcome is ignored below.
    const detail::Outcome outcome = d.backend->poll(wait && !d.lost);
    if (!d.lost) d.accept(outcome);
}

std::optional<MemoryReport> Device::memory_report() const {
    if (state_->lost) return std::nullopt;
    return state_->backend->memory_report();
}

// ---- release ----------------------------------------------------------------------------------

namespace {

template <class Registry, class Release>
void release(Registry& registry, std::uint32_t id, Release&& r) {
    auto* e = registry.find(id);
    if (e == nullptr) return;
    // Read before the erase, which ends the life of `e`. Error objects have no backend
    // counterpart, so for them only the entry goes. Releasing an unknown handle, or the same one
    // twice, does nothing.
    const bool valid = e->valid;
    registry.erase(id);
    if (valid) r();
}

} // namespace

void Device::destroy(Buffer h) {
    DeviceState& d = *state_;
    if (detail::BufferEntry* e = d.buffers.find(h.id)) {
        // A callback still waiting would vanish with the entry, so it is queued as aborted first.
        if (e->map_callback) {
            auto cb = std::exchange(e->map_callback, nullptr);
            d.deferred.push_back([cb] { cb(MapStatus::aborted); });
        }
    }
    release(d.buffers, h.id, [&] { d.backend->release_buffer(h); });
}

void Device::destroy(Texture h) {
    DeviceState& d = *state_;
    // A surface texture is refused and stays live; its handle ends with presentation.
    if (const detail::TextureEntry* e = d.textures.find(h.id); e != nullptr && e->surface) {
        d.report(ErrorType::validation, "destroy: a surface texture goes with present()");
        return;
    }
    release(d.textures, h.id, [&] { d.backend->release_texture(h); });
}

// Recorded command buffers may still name the view. That is not checked here; `submit` finds out
// when it looks the handle up.
void Device::destroy(TextureView h) {
    release(state_->views, h.id, [&] { state_->backend->release_view(h); });
}
void Device::destroy(Sampler h) {
    release(state_->samplers, h.id, [&] { state_->backend->release_sampler(h); });
}
void Device::destroy(BindGroupLayout h) {
    release(state_->bind_group_layouts, h.id,
            [&] { state_->backend->release_bind_group_layout(h); });
}
void Device::destroy(BindGroup h) {
    release(state_->bind_groups, h.id, [&] { state_->backend->release_bind_group(h); });
}
void Device::destroy(PipelineLayout h) {
    release(state_->pipeline_layouts, h.id, [&] { state_->backend->release_pipeline_layout(h); });
}
void Device::destroy(ShaderModule h) {
    release(state_->shader_modules, h.id, [&] { state_->backend->release_shader_module(h); });
}
void Device::destroy(RenderPipeline h) {
    release(state_->render_pipelines, h.id, [&] { state_->backend->release_render_pipeline(h); });
}
void Device::destroy(ComputePipeline h) {
    release(state_->compute_pipelines, h.id, [&] { state_->backend->release_compute_pipeline(h); });
}
void Device::destroy(QuerySet h) {
    release(state_->query_sets, h.id, [&] { state_->backend->release_query_set(h); });
}
void Device::destroy(CommandBuffer h) {
    // No backend call is needed, since the entry is just a recording kept on this side.
    state_->command_buffers.erase(h.id);
}

// ---- queue ------------------------------------------------------------------------------------

void Queue::submit(std::span<const CommandBuffer> command_buffers) {
    DeviceState& d = *device_;
    // Each way out of `submit` uses up the handles, failure and a lost device included, so a
    // refused command buffer cannot be submitted again.
    const auto consume = [&] {
        for (CommandBuffer cb : command_buffers) d.command_buffers.erase(cb.id);
    };
    if (d.lost) return consume();
    std::vector<detail::Submitted> list;
    std::string problem;
    // The whole list is checked before the backend sees any of it: one bad command buffer means
    // none of them run. Handles are looked up now because resources may have been released or
    // mapped since recording.
    for (CommandBuffer cb : command_buffers) {
        const detail::CommandBufferRec* rec = d.command_buffers.find(cb.id);
        if (rec == nullptr) {
            problem = "a command buffer is not a live handle (each is submitted once)";
            break;
        }
        const std::string name = "command buffer \"" + rec->recording->label + "\" ";
        if (!rec->valid) {
            problem = name + "is an error object";
            break;
        }
        for (Buffer b : rec->buffers) {
            const detail::BufferEntry* e = d.buffers.find(b.id);
            if (e == nullptr)
                problem = name + "uses a released buffer";
            else if (e->map != detail::BufferEntry::Map::unmapped)
                problem = name + "uses buffer \"" + e->desc.label + "\" while it is mapped";
            if (!problem.empty()) break;
        }
        for (Texture t : rec->textures)
            if (problem.empty() && d.textures.find(t.id) == nullptr)
                problem = name + "uses a released texture (or a presented surface texture)";
        for (TextureView v : rec->views) {
            if (!problem.empty()) break;
            // The view's own copy of the surface flag is used, since the texture's entry may be
            // gone. A missing texture is an error here only for surface views.
            const detail::ViewEntry* e = d.views.find(v.id);
            if (e == nullptr)
                problem = name + "uses a released view";
            else if (e->surface && d.textures.find(e->texture.id) == nullptr)
                problem = name + "uses a view of a presented surface texture";
        }
        for (BindGroup g : rec->bind_groups) {
            if (!problem.empty()) break;
            const detail::BindGroupEntryRec* e = d.bind_groups.find(g.id);
            if (e == nullptr) {
                problem = name + "uses a released bind group";
                break;
            }
            // Buffers reached through a bind group are tested for mapping too. Entries that hold
            // another kind of resource have no buffer and are passed over.
            for (const BindGroupEntry& entry : e->desc.entries) {
                const detail::BufferEntry* b = d.buffers.find(entry.buffer.id);
                if (entry.buffer && b != nullptr && b->map != detail::BufferEntry::Map::unmapped)
                    problem = name + "binds buffer \"" + b->desc.label + "\" while it is mapped";
            }
        }
        for (QuerySet q : rec->query_sets)
            if (problem.empty() && d.query_sets.find(q.id) == nullptr)
                problem = name + "uses a released query set";
        if (!problem.empty()) break;
        // Only a pointer into the record, so the records must outlive the backend call.
        list.push_back(detail::Submitted{rec->recording.get()});
    }
    if (!problem.empty()) {
        d.report(ErrorType::validation, "submit: " + problem);
        return consume();
    }
    detail::Outcome outcome = d.backend->submit(list);
    if (outcome) outcome->message = "submit: " + outcome->message;
    // After the backend has read the recordings, but before `accept`, which may run the caller's
    // error handler; that handler then finds the handles already used up.
    consume();
    d.accept(outcome);
}

void Queue::write_buffer(Buffer buffer, std::uint64_t offset, std::span<const std::byte> data) {
    DeviceState& d = *device_;
    if (d.lost) return;
    const detail::BufferEntry* e = d.buffers.find(buffer.id);
    std::string problem;
    // In a 12-byte buffer, 8 bytes at offset 4 end exactly at 12 and pass; at offset 8 they would
    // end at 16 and are refused.
    if (e == nullptr)
        problem = "the buffer is not a live handle";
    else if (!e->valid)
        problem = "the buffer is an error object";
    else if (!e->desc.usage.has(BufferUsage::copy_dst))
        problem = "the buffer lacks copy-destination usage";
    else if (offset % 4 != 0 || data.size() % 4 != 0)
        problem = "offset and size are multiples of 4";
    else if (offset + data.size() > e->desc.size)
        problem = "the write runs past the buffer";
    else if (e->map != detail::BufferEntry::Map::unmapped)
        problem = "the buffer is mapped";
    if (!problem.empty()) {
        d.report(ErrorType::validation,
                 where("write_buffer", e != nullptr ? e->desc.label : "") + problem);
        return;
    }
    // An empty write is still checked in full, then ends without a backend call.
    if (data.empty()) return;
    detail::Outcome outcome = d.backend->write_buffer(buffer, offset, data);
    if (outcome) outcome->message = where("write_buffer", e->desc.label) + outcome->message;
    d.accept(outcome);
}

void Queue::write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) {
    DeviceState& d = *device_;
    if (d.lost) return;
    const detail::TextureEntry* t = d.textures.find(destination.texture.id);
    // Stays empty for a texture that is not live, so the error text can be built either way.
    const std::string label = t != nullptr ? t->desc.label : "";
    if (auto e = detail::check_texture_write(d, destination, data.size(), layout, size)) {
        d.report(ErrorType::validation, where("write_texture", label) + *e);
        return;
    }
    // Tested after the check, so a copy of no texels still reports a bad destination or layout.
    if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
    detail::Outcome outcome = d.backend->write_texture(destination, data, layout, size);
    if (outcome) outcome->message = where("write_texture", label) + outcome->message;
    d.accept(outcome);
}

void Queue::on_submitted_work_done(std::function<void()> callback) {
    DeviceState& d = *device_;
    // No work will finish on a lost device, so the callback goes to the next `poll`; without this,
    // code waiting for it could wait forever.
    if (d.lost) {
        d.deferred.push_back(std::move(callback));
        return;
    }
    d.backend->on_submitted_work_done(std::move(callback));
}

float Queue::timestamp_period() const {
    return device_->backend->timestamp_period();
}

} // namespace quovix::gpu
