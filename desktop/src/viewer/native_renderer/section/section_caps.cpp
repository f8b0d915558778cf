// The section caps on the renderer thread: noticing a changed section or scene, starting the cap
// job (section_cap_job.cpp), adopting what it sends back, and drawing the caps.
//
// Everything on screen belongs to the current section generation. Moving the plane, toggling
// the caps or changing the loaded geometry cancels the running job, bumps the generation and
// drops the caps at once; a job's result is adopted only if its generation is still current, so
// after several quick plane moves only the last one's caps ever appear.
#include "viewer/native_renderer/renderer.hpp"
#include "viewer/native_renderer/section/section_cap_job.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quovix::native_renderer {
namespace {

constexpr std::string_view CAPS_BUFFER_LABEL = "native section caps";
// The scene vertex as the cap buffer holds it: six four-byte words.
constexpr std::size_t FLOATS_PER_VERTEX = sizeof(native_section::CapVertex) / sizeof(float);
static_assert(FLOATS_PER_VERTEX == 6);

// A key no frame ever forms (a NaN plane never compares equal), so the next refresh counts as a
// change whatever the section then is.
native_section::RefreshKey forgotten_key() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {.plane = {nan, nan, nan, nan},
            .geometry_revision = std::numeric_limits<std::uint64_t>::max(),
            .wanted = false};
}

// Elements that stand for empty volume, not material: IfcOpeningElement with its IFC4 subtype
// IfcOpeningStandardCase (the void a wall or slab leaves, whose cap would fill the very hole the
// cut wall's cap leaves open), and IfcSpace (a room's air, whose cap would cover the storey's
// plan in one slab over the walls' caps).
bool is_void(std::string_view ifc_type) {
    return ifc_type.starts_with("IfcOpening") || ifc_type == "IfcSpace";
}

} // namespace

NativeRenderer::CapsJobCancel::~CapsJobCancel() {
    // A job still running when the renderer goes (a device loss, the end) sends nothing.
    if (flag) flag->store(true, std::memory_order_relaxed);
}

void NativeRenderer::release_caps() {
    if (caps_buffer_) gpu_.device.destroy(caps_buffer_);
    caps_buffer_ = {};
    caps_vertex_count_ = 0;
    cap_geometry_.reset();
    fields_.section_cap_vertices = 0;
}

void NativeRenderer::note_caps_refresh(const native_section::Refresh& refresh) {
    caps_cancel_.flag = refresh.cancel;
    fields_.section_cap_revision = refresh.generation;
}

void NativeRenderer::refresh_caps() {
    const section::ResolvedSection r = resolved_section();
    const bool plane_active = (r.flags & section::PLANE_ACTIVE) != 0;
    const native_section::RefreshKey key{.plane = r.plane,
                                         .geometry_revision = scene_revision_,
                                         .wanted = section_.caps() && plane_active,
                                         .type_revision = index_->read()->type_changes()};
    const std::optional<native_section::Refresh> refresh = caps_refresh_.changed(key);
    if (!refresh) return;
    note_caps_refresh(*refresh);
    release_caps();
    fields_.section_caps_dirty = refresh->wanted;
    if (!refresh->wanted) {
        // Nothing to wait for: no caps are the right caps.
        caps_applied_ = refresh->generation;
        return;
    }

    const native_section::Plane plane{{r.plane[0], r.plane[1], r.plane[2]}, r.plane[3]};
    native_section::SegmentMap segments = native_section::collect_segments(scene_geometry_, plane);
    {
        const auto index = index_->read();
        std::erase_if(segments,
                      [&](const auto& entry) { return is_void(index->type_name(entry.first)); });
    }
    cap_job::start(std::move(segments), plane, refresh->cancel, refresh->generation);
}

void NativeRenderer::drop_section_caps() {
    // A section command: a job running for the old section, or a result of it still on its way,
    // must never be shown, and the next frame starts over whatever the section now resolves to.
    if (const auto refresh = caps_refresh_.changed(forgotten_key())) note_caps_refresh(*refresh);
    release_caps();
}

void NativeRenderer::upload_section_caps(std::span<const float> vertices,
                                         std::shared_ptr<const SceneGeometry> triangles) {
    release_caps();
    ++caps_writes_; // new caps cast new shadows, even in a buffer whose handle comes back
    caps_applied_ = caps_refresh_.generation();
    fields_.section_caps_dirty = false;
    const std::size_t count = vertices.size() / FLOATS_PER_VERTEX;
    if (count != 0) {
        const std::span<const float> whole = vertices.first(count * FLOATS_PER_VERTEX);
        caps_buffer_ = gpu_.device.create_buffer(
            gpu::BufferDesc{.label = std::string(CAPS_BUFFER_LABEL),
                            .size = whole.size_bytes(),
                            .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst,
                            .mapped_at_creation = false});
        queue_.write_buffer(caps_buffer_, 0, std::as_bytes(whole));
        caps_vertex_count_ = static_cast<std::uint32_t>(count);
        fields_.section_cap_vertices = count;
    }
    // Adopted whole: the ray queries never see a half-built cap geometry.
    cap_geometry_ = std::move(triangles);
}

void NativeRenderer::draw_section_caps(gpu::RenderPassEncoder& pass, gpu::RenderPipeline pipeline) {
    if (!caps_buffer_ || caps_vertex_count_ == 0) return;
    // The caps are scene vertices of the full layout, three per triangle, not indexed.
    pass.set_pipeline(pipeline);
    pass.set_vertex_buffer(0, caps_buffer_);
    pass.draw(caps_vertex_count_, 1, 0, 0);
}

const SceneGeometry& NativeRenderer::cap_geometry() const {
    static const SceneGeometry NONE;
    return cap_geometry_ ? *cap_geometry_ : NONE;
}

} // namespace quovix::native_renderer
