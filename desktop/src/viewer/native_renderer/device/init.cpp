/*
 * Turns adapter queries and settings into plain decisions and log lines, creating no GPU objects
 * and keeping no state. effect_availability gathers the format capabilities into one record, and
 * the sample count and the SSAO warning are then chosen from that record, so it must have been
 * built for the same surface format. Refusals and warnings come back as values, and logging them
 * is left to the caller.
 */
#include "viewer/native_renderer/device/init.hpp"

#include <algorithm>
#include <cstdio>

namespace quovix::native_renderer::init {
namespace {

constexpr double MIB = 1048576.0;

// snprintf returns the length the whole text would have had, so a longer text is cut to the 511
// characters that fit, and a formatting error gives an empty string. The values go through C
// varargs, so their types must match the format: hence the casts to double at the callers.
std::string printed(const char* format, auto... values) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, values...);
    if (n < 0) return {};
    return std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

bool renders_and_samples(const gpu::Adapter& adapter, gpu::TextureFormat format) {
    return adapter.texture_format_features(format).allowed_usages.has(
        gpu::TextureUsage::texture_binding | gpu::TextureUsage::render_attachment);
}

} // namespace

VideoMemory video_memory(const std::vector<gpu::MemoryHeap>& heaps) {
    VideoMemory m;
    for (const gpu::MemoryHeap& heap : heaps) {
        if (!heap.device_local) continue;
        m.total += heap.size;
        m.budget += heap.budget;
        m.in_use += heap.usage;
    }
    // The test is on the sum, so one heap with a budget is enough to keep the reported figures.
    // Dividing before multiplying cannot overflow and loses at most a few bytes: a total of 1003
    // gives 200 * 4 = 800.
    if (m.budget == 0) {
        m.budget = m.total / 5 * 4;
        m.in_use = 0;
    }
    return m;
}

std::optional<std::string> video_memory_line(const VideoMemory& m) {
    if (m.total == 0) return std::nullopt;
    return printed("native renderer VRAM: total %.0f MB, budget %.0f MB, in use %.0f MB",
                   double(m.total) / MIB, double(m.budget) / MIB, double(m.in_use) / MIB);
}

std::string gpu_line(const gpu::AdapterInfo& info) {
    return "native renderer GPU: " + info.name + " (" + std::string(BACKEND_NAME) + ", " +
           std::string(gpu::device_type_name(info.device_type)) + ")";
}

std::expected<gpu::TextureFormat, std::string>
choose_surface_format(const std::vector<gpu::TextureFormat>& formats) {
    if (formats.empty()) return std::unexpected(std::string(NO_SURFACE_FORMAT));
    // The surface's own order decides between several sRGB formats.
    for (gpu::TextureFormat f : formats)
        if (gpu::is_srgb(f)) return f;
    return formats.front();
}

EffectAvailability effect_availability(const gpu::Adapter& adapter, gpu::Features device_features,
                                       gpu::TextureFormat surface_format) {
    using F = gpu::TextureFormatFeature;
    const auto color = adapter.texture_format_features(surface_format).flags;
    const auto depth = adapter.texture_format_features(gpu::TextureFormat::depth32_float).flags;
    EffectAvailability a;
    // Colour must also support resolve at that sample count; depth is asked for the sample count
    // alone.
    a.color_x4 = color.has(F::multisample_x4 | F::multisample_resolve);
    a.color_x8 = color.has(F::multisample_x8 | F::multisample_resolve);
    a.depth_x4 = depth.has(F::multisample_x4);
    a.depth_x8 = depth.has(F::multisample_x8);
    a.adapter_specific =
        device_features.has(gpu::Feature::texture_adapter_specific_format_features);
    a.ssao = renders_and_samples(adapter, gpu::TextureFormat::rgba32_float);
    // All three formats must qualify, as the technique needs them together; one missing format
    // turns it off.
    a.oit = renders_and_samples(adapter, gpu::TextureFormat::rgba16_float) &&
            renders_and_samples(adapter, gpu::TextureFormat::r16_float) &&
            renders_and_samples(adapter, gpu::TextureFormat::depth32_float);
    return a;
}

SampleCount scene_sample_count(std::string_view antialiasing, const EffectAvailability& a,
                               gpu::TextureFormat surface_format) {
    // Colour and depth are drawn in the same pass and need the same sample count, so each step
    // requires both. Eight samples also need the adapter-specific feature. For example, "msaa8"
    // with both x4 flags but without that feature gives 4 and a warning that ends in "using 4x".
    const bool four = a.color_x4 && a.depth_x4;
    SampleCount s;
    if (antialiasing == "msaa8")
        s.count = a.adapter_specific && a.color_x8 && a.depth_x8 ? 8 : four ? 4 : 1;
    else if (antialiasing == "msaa4")
        s.count = four ? 4 : 1;
    // The setting is compared with the name rebuilt from the chosen count, so "msaa4" at 4 samples
    // stays silent. An unknown name is drawn at 1 sample and does get the warning.
    if (antialiasing != "off" && antialiasing != "msaa" + std::to_string(s.count))
        s.warning = "native " + std::string(antialiasing) + " is unavailable for " +
                    std::string(gpu::format_name(surface_format)) + "; using " +
                    std::to_string(s.count) + "x";
    return s;
}

std::optional<std::string> ssao_warning(bool requested, const EffectAvailability& a) {
    if (!requested || a.ssao) return std::nullopt;
    return "native SSAO is unavailable for " +
           std::string(gpu::format_name(gpu::TextureFormat::rgba32_float)) + "; using off";
}

std::expected<void, std::string> check_start_pose(const CameraPoseV1& pose,
                                                  std::uint32_t viewport_width,
                                                  std::uint32_t viewport_height) {
    // The size is compared first, so a pose for another viewport is reported as such even when
    // validate would refuse it too.
    if (pose.viewport.width != viewport_width || pose.viewport.height != viewport_height)
        return std::unexpected(printed("native camera pose requires a %ux%u viewport, got %ux%u",
                                       pose.viewport.width, pose.viewport.height, viewport_width,
                                       viewport_height));
    return validate(pose);
}

std::string pose_applied_line(const CameraPoseV1& pose) {
    return printed("native camera pose: applied %s projection at %ux%u",
                   pose.projection == CameraProjection::orthographic ? "orthographic"
                                                                     : "perspective",
                   pose.viewport.width, pose.viewport.height);
}

std::string resources_ready_line(const ResourcesReady& r) {
    // Four bytes per shadow texel: a side of 2048 gives 16 MB. The sides become doubles before
    // they are multiplied, so the product cannot wrap at 32 bits.
    const double shadow_mb =
        r.shadows ? double(r.shadow_side) * double(r.shadow_side) * 4.0 / MIB : 0.0;
    // Counted as 26 bytes per viewport pixel: 1920 by 1080 gives about 51.4 MB.
    const double ao_mb =
        r.ao ? double(r.viewport_width) * double(r.viewport_height) * 26.0 / MIB : 0.0;
    return printed("native renderer init: resources ready in %.0f ms; scene MSAA=%ux; edges=%s; "
                   "shadows=%s; shadow_mb=%.0f; ao=%s; ao_mb=%.1f; oit=%s",
                   r.elapsed_ms, r.sample_count, r.edges ? "crease" : "off",
                   r.shadows ? "directional-2k" : "off", shadow_mb,
                   r.ao ? "ssao-24-bilateral" : "off", ao_mb, r.oit ? "true" : "false");
}

std::uint32_t visibility_side(std::uint32_t viewport_width, std::uint32_t viewport_height) {
    // Doubling from 1, a 1920 by 1080 viewport gives 2048, and a larger side of exactly 2048 also
    // gives 2048. The bound at 2^31 ends the loop for still larger sides: one more shift would
    // wrap to 0 and the loop would never finish.
    const std::uint32_t larger = std::max(viewport_width, viewport_height);
    std::uint32_t side = 1;
    while (side < larger && side < (1u << 31)) side <<= 1;
    return side;
}

} // namespace quovix::native_renderer::init
