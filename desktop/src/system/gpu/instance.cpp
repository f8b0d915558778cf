// Instance, adapter and surface: the backend-neutral halves. Device requests check the asked-for
// features and limits against the adapter; surface configuration is checked against the
// surface's capabilities before the backend builds a swapchain.
#include "system/gpu/internal/device_state.hpp"

#include <algorithm>

namespace quovix::gpu {

using detail::DeviceState;

// Builds the whole chain from the top: the backend comes first, and only a working one is wrapped
// in a State, so an Instance made here has a non-null backend. The failure text of the backend is
// passed on unchanged.
std::expected<Instance, std::string> Instance::create(const InstanceDesc& desc) {
    if (!desc.backends.has(BackendBit::vulkan)) return std::unexpected("no backend is asked for");
    auto backend = detail::create_vulkan_instance(desc);
    if (!backend) return std::unexpected(backend.error());
    auto state = std::make_shared<State>();
    state->backend = std::move(*backend);
    return Instance(std::move(state));
}

std::expected<Surface, std::string> Instance::create_surface(const SurfaceSource& source) const {
    auto backend = state_->backend->create_surface(source);
    if (!backend) return std::unexpected(backend.error());
    auto state = std::make_shared<Surface::State>();
    state->backend = std::move(*backend);
    // The surface shares ownership of the instance's state, so the instance backend stays alive
    // for as long as a surface made from it, even if the caller drops the Instance first. Adapters
    // and devices hold it the same way.
    state->instance = state_;
    return Surface(std::move(state));
}

std::expected<Adapter, std::string>
Instance::request_adapter(const RequestAdapterOptions& options) const {
    // Stays null when no compatible surface is named or the named one holds no state; the backend
    // then gets no surface to match the adapter against.
    const detail::SurfaceBackend* surface = nullptr;
    if (options.compatible_surface != nullptr && options.compatible_surface->state())
        surface = options.compatible_surface->state()->backend.get();
    auto backend = state_->backend->request_adapter(options, surface);
    if (!backend) return std::unexpected(backend.error());
    auto state = std::make_shared<Adapter::State>();
    state->backend = std::move(*backend);
    state->instance = state_;
    return Adapter(std::move(state));
}

// Hands out the backend's own reference, so it must not be kept past the adapter. A device takes
// its own copy in request_device.
const AdapterInfo& Adapter::info() const {
    return state_->backend->info();
}
Features Adapter::features() const {
    return state_->backend->features();
}
const Limits& Adapter::limits() const {
    return state_->backend->limits();
}
TextureFormatFeatures Adapter::texture_format_features(TextureFormat format) const {
    return state_->backend->format_features(format);
}
std::optional<std::vector<MemoryHeap>> Adapter::memory_heaps() const {
    return state_->backend->memory_heaps();
}

namespace {

// The first limit the request asks beyond what the adapter has, by name.
std::optional<std::string> limit_beyond(const Limits& want, const Limits& have) {
// The macro returns from the enclosing function, so the first failing field in the order below is
// the one named. An equal value passes. Wanting 8 max_bind_groups where the adapter has 4 gives
// "max_bind_groups 8 is above the adapter's 4". A new maximum limit needs its own line here, or a
// request beyond it goes unnoticed.
#define QUOVIX_GPU_MAX_LIMIT(field)                                                                \
    if (want.field > have.field)                                                                   \
        return std::string(#field) + " " + std::to_string(want.field) +                            \
               " is above the adapter's " + std::to_string(have.field);
    QUOVIX_GPU_MAX_LIMIT(max_texture_dimension_1d)
    QUOVIX_GPU_MAX_LIMIT(max_texture_dimension_2d)
    QUOVIX_GPU_MAX_LIMIT(max_texture_dimension_3d)
    QUOVIX_GPU_MAX_LIMIT(max_texture_array_layers)
    QUOVIX_GPU_MAX_LIMIT(max_bind_groups)
    QUOVIX_GPU_MAX_LIMIT(max_bindings_per_bind_group)
    QUOVIX_GPU_MAX_LIMIT(max_dynamic_uniform_buffers_per_pipeline_layout)
    QUOVIX_GPU_MAX_LIMIT(max_dynamic_storage_buffers_per_pipeline_layout)
    QUOVIX_GPU_MAX_LIMIT(max_sampled_textures_per_shader_stage)
    QUOVIX_GPU_MAX_LIMIT(max_samplers_per_shader_stage)
    QUOVIX_GPU_MAX_LIMIT(max_storage_buffers_per_shader_stage)
    QUOVIX_GPU_MAX_LIMIT(max_storage_textures_per_shader_stage)
    QUOVIX_GPU_MAX_LIMIT(max_uniform_buffers_per_shader_stage)
    QUOVIX_GPU_MAX_LIMIT(max_uniform_buffer_binding_size)
    QUOVIX_GPU_MAX_LIMIT(max_storage_buffer_binding_size)
    QUOVIX_GPU_MAX_LIMIT(max_vertex_buffers)
    QUOVIX_GPU_MAX_LIMIT(max_buffer_size)
    QUOVIX_GPU_MAX_LIMIT(max_vertex_attributes)
    QUOVIX_GPU_MAX_LIMIT(max_vertex_buffer_array_stride)
    QUOVIX_GPU_MAX_LIMIT(max_inter_stage_shader_variables)
    QUOVIX_GPU_MAX_LIMIT(max_color_attachments)
    QUOVIX_GPU_MAX_LIMIT(max_color_attachment_bytes_per_sample)
    QUOVIX_GPU_MAX_LIMIT(max_compute_workgroup_storage_size)
    QUOVIX_GPU_MAX_LIMIT(max_compute_invocations_per_workgroup)
    QUOVIX_GPU_MAX_LIMIT(max_compute_workgroup_size_x)
    QUOVIX_GPU_MAX_LIMIT(max_compute_workgroup_size_y)
    QUOVIX_GPU_MAX_LIMIT(max_compute_workgroup_size_z)
    QUOVIX_GPU_MAX_LIMIT(max_compute_workgroups_per_dimension)
    QUOVIX_GPU_MAX_LIMIT(max_query_set_count)
#undef QUOVIX_GPU_MAX_LIMIT
    for (auto [name, w, h] : {std::tuple{"min_uniform_buffer_offset_alignment",
                                         want.min_uniform_buffer_offset_alignment,
                                         have.min_uniform_buffer_offset_alignment},
                              std::tuple{"min_storage_buffer_offset_alignment",
                                         want.min_storage_buffer_offset_alignment,
                                         have.min_storage_buffer_offset_alignment}}) {
        // Alignments run the other way: a smaller one asks more of the adapter. With 256 on the
        // adapter, 128 is refused as too small and 512 passes. 384 is refused too, because 384 &
        // 383 is 256, not 0, so it is no power of two.
        if (w < h || (w & (w - 1)) != 0)
            return std::string(name) + " " + std::to_string(w) +
                   " is not a power of two at or above the adapter's " + std::to_string(h);
    }
    return std::nullopt;
}

} // namespace

// Both checks run before the backend is asked, so it never sees a request beyond the adapter. A
// refusal comes back as the returned string, since there is no device yet to report an error to.
std::expected<Device, std::string> Adapter::request_device(const DeviceDesc& desc) const {
    const Features have = state_->backend->features();
    if (!have.has(desc.required_features))
        return std::unexpected("the adapter lacks a required feature");
    if (auto beyond = limit_beyond(desc.required_limits, state_->backend->limits()))
        return std::unexpected("required limit " + *beyond);
    auto backend = state_->backend->request_device(desc);
    if (!backend) return std::unexpected(backend.error());
    auto d = std::make_shared<DeviceState>();
    d->backend = std::move(*backend);
    // The device shares ownership of the adapter backend and the instance state, so the caller may
    // drop both handles. Surface configuration also reads the adapter from here.
    d->adapter = state_->backend;
    d->instance = state_->instance;
    d->adapter_info = state_->backend->info();
    // The device is held to what was asked for, not to what the adapter could do. If the adapter
    // allows 2D textures of 16384 and the request said 8192, a surface 10000 wide is refused
    // later.
    d->features = desc.required_features;
    d->limits = desc.required_limits;
    return Device(std::move(d));
}

// ---- surface ----------------------------------------------------------------------------------

SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const {
    return state_->backend->capabilities(*adapter.state()->backend);
}

// Empty until a configure succeeds. The size can differ from the one asked for, as the backend may
// adjust it.
std::optional<SurfaceConfiguration> Surface::configuration() const {
    return state_->config;
}

namespace {

// Gives up an acquired texture without presenting it. If the device is already gone, its texture
// table went with it and only the handle is left to clear. The erase result guards the release, so
// a handle no longer in the table is not released again.
void drop_current(Surface::State& s) {
    if (!s.current) return;
    if (auto d = s.device.lock()) {
        if (d->textures.erase(s.current.id)) d->backend->release_texture(s.current);
    }
    s.current = Texture{};
}

} // namespace

void Surface::configure(const Device& device, const SurfaceConfiguration& config) {
    State& s = *state_;
    DeviceState& d = *device.state();
    // This comes before the checks, so a refused configuration also ends the current texture,
    // while the stored configuration stays as it was.
    drop_current(s);
    if (d.lost) return;
    const SurfaceCapabilities caps = s.backend->capabilities(*d.adapter);
    const auto has = [](const auto& list, auto value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    // The first broken rule wins. The auto present and alpha modes pass without being in the
    // surface's lists.
    std::string problem;
    if (!has(caps.formats, config.format))
        problem = std::string(format_name(config.format)) + " is not a format of the surface";
    else if (config.width == 0 || config.height == 0)
        problem = "the size has a zero side";
    else if (config.width > d.limits.max_texture_dimension_2d ||
             config.height > d.limits.max_texture_dimension_2d)
        problem = "the size is above the texture limit";
    else if (!caps.usages.has(config.usage) || config.usage.empty())
        problem = "the usage is not one the surface allows";
    else if (config.present_mode != PresentMode::auto_vsync &&
             config.present_mode != PresentMode::auto_no_vsync &&
             !has(caps.present_modes, config.present_mode))
        problem = "the present mode is not one of the surface";
    else if (config.alpha_mode != CompositeAlphaMode::auto_ &&
             !has(caps.alpha_modes, config.alpha_mode))
        problem = "the alpha mode is not one of the surface";
    else if (config.desired_maximum_frame_latency == 0)
        problem = "the frame latency is 0";
    if (!problem.empty()) {
        d.report(ErrorType::validation, "configure surface: " + problem);
        return;
    }
    // A copy, because the backend writes the allowed size back into it. If 800x600 is asked for
    // and the window allows 800x580, then 800x580 is stored, and get_current_texture describes its
    // textures with that.
    SurfaceConfiguration actual = config;
    detail::Outcome outcome = s.backend->configure(device.state(), actual);
    if (outcome) outcome->message = "configure surface: " + outcome->message;
    if (!d.accept(outcome)) return;
    s.config = actual;
    // Held weakly, so a configured surface does not keep its device alive.
    s.device = device.state();
}

// The early returns set only the message and leave the status at its default. They report nothing
// to the device.
SurfaceTexture Surface::get_current_texture() {
    State& s = *state_;
    SurfaceTexture out;
    const auto d = s.device.lock();
    if (!s.config || !d) {
        out.message = "the surface is not configured";
        return out;
    }
    if (d->lost) {
        out.message = "the device is lost";
        return out;
    }
    if (s.current) {
        out.message = "the surface texture is acquired and not yet presented";
        return out;
    }
    // The entry goes into the table before the acquire, because the backend needs a handle to bind
    // the image to. Each path that yields no image must therefore erase it again.
    detail::TextureEntry entry;
    entry.desc.label = "surface texture";
    entry.desc.size = Extent3d{s.config->width, s.config->height, 1};
    entry.desc.format = s.config->format;
    entry.desc.usage = s.config->usage;
    entry.valid = true;
    entry.surface = true;
    const Texture handle{d->textures.insert(std::move(entry))};
    detail::Outcome failure;
    out.status = s.backend->acquire(handle, out.message, failure);
    if (failure) {
        d->textures.erase(handle.id);
        d->accept(failure);
        out.status = SurfaceStatus::validation;
        out.message = failure->message;
        return out;
    }
    // A suboptimal image is still usable and is handed out like a good one.
    if (out.status == SurfaceStatus::success || out.status == SurfaceStatus::suboptimal) {
        s.current = handle;
        out.texture = handle;
    } else {
        // Erasing makes the handle stale for good use: if it was slot 5 with generation 2, id
        // 0x02000005, the next texture in that slot gets 0x03000005.
        d->textures.erase(handle.id);
    }
    return out;
}

void Surface::present() {
    State& s = *state_;
    const auto d = s.device.lock();
    if (!d) return;
    if (!s.current) {
        d->report(ErrorType::validation, "present: no surface texture is acquired");
        return;
    }
    // Cleared before the backend call, so a failed present does not block the next acquire.
    const Texture current = s.current;
    s.current = Texture{};
    detail::Outcome outcome;
    // A lost device skips the backend's present, but the texture is still erased and released
    // below. The release has to follow the present, which names the image by this handle.
    if (!d->lost) outcome = s.backend->present(current);
    if (d->textures.erase(current.id)) d->backend->release_texture(current);
    if (outcome) outcome->message = "present: " + outcome->message;
    d->accept(outcome);
}

} // namespace quovix::gpu
